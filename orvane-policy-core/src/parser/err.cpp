// Messages of parse errors, and the conversion of the driver's errors into owned ones.
#include "orvane_policy_core/parser/err.h"

namespace orvane_policy_core::parser {
namespace {

// Copies the token's text so that the error does not depend on the source for it. The range is
// clamped to the source first, because substr throws when the start lies past the end, and
// clamping start first keeps the bounds of the second clamp in order. With 5 bytes of source, a
// token at 3 to 9 yields the 2 bytes from 3 to 5, while the stored offsets stay 3 and 9.
OwnedToken own(const lr::Token& token, const SourceText& src) {
  const std::string_view text = *src;
  const std::size_t start = std::min(token.start, text.size());
  const std::size_t end = std::clamp(token.end, start, text.size());
  return OwnedToken{token.start, std::string(text.substr(start, end - start)), token.end};
}

// Recovery produces just these two kinds, so when the first test fails the plain std::get cannot
// throw.
ToCSTError::Raw own_syntax_error(const std::variant<lr::UnrecognizedToken, lr::UnrecognizedEof>& error,
                                 const SourceText& src) {
  if (auto* token = std::get_if<lr::UnrecognizedToken>(&error)) {
    return ToCSTError::UnrecognizedToken{own(token->token, src), token->expected};
  }
  const auto& eof = std::get<lr::UnrecognizedEof>(error);
  return ToCSTError::UnrecognizedEof{eof.location, eof.expected};
}

}  // namespace

std::string ToCSTError::message() const {
  struct Visitor {
    std::string operator()(const InvalidToken&) const { return "invalid token"; }
    std::string operator()(const UnrecognizedEof&) const { return "unexpected end of input"; }
    std::string operator()(const UnrecognizedToken& e) const { return "unexpected token `" + e.token.text + "`"; }
    std::string operator()(const ExtraToken& e) const { return "extra token `" + e.token.text + "`"; }
    // A user error whose node has no value has no text to show and gives an empty message.
    std::string operator()(const User& e) const { return e.error.node ? *e.error.node : std::string(); }
    std::string operator()(const Internal& e) const { return e.message; }
  };
  return std::visit(Visitor{}, err);
}

// An invalid token and an unexpected end are known by a single offset, so their range is empty,
// with start equal to end. User errors bring their own location, and internal errors concern no
// place in the source.
std::optional<Loc> ToCSTError::loc() const {
  struct Visitor {
    const SourceText& src;
    std::optional<Loc> operator()(const InvalidToken& e) const { return Loc::make(e.location, e.location, src); }
    std::optional<Loc> operator()(const UnrecognizedEof& e) const { return Loc::make(e.location, e.location, src); }
    std::optional<Loc> operator()(const UnrecognizedToken& e) const {
      return Loc::make(e.token.start, e.token.end, src);
    }
    std::optional<Loc> operator()(const ExtraToken& e) const { return Loc::make(e.token.start, e.token.end, src); }
    std::optional<Loc> operator()(const User& e) const { return e.error.loc; }
    std::optional<Loc> operator()(const Internal&) const { return std::nullopt; }
  };
  return std::visit(Visitor{src}, err);
}

// The pointer refers into this error and lives no longer than it; it is null for the kinds that
// carry no expectation list.
const std::vector<std::string>* ToCSTError::expected() const {
  if (auto* eof = std::get_if<UnrecognizedEof>(&err)) return &eof->expected;
  if (auto* token = std::get_if<UnrecognizedToken>(&err)) return &token->expected;
  return nullptr;
}

ToCSTError ToCSTError::from_raw_err_recovery(const lr::RecoveryEntry& entry, SourceText src) {
  // The tokens are copied out of the source before src is moved into the result; the named local
  // fixes that order.
  Raw raw = own_syntax_error(entry.error, src);
  return ToCSTError{std::move(raw), std::move(src)};
}

// Covers the errors that end a parse, a wider set than recovery entries. Token texts are copied
// through own, and messages and user nodes are copied from the driver's error, which stays
// untouched.
ToCSTError ToCSTError::from_raw(const lr::DriverError<cst::Node<std::string>>& error, SourceText src) {
  struct Visitor {
    const SourceText& src;
    Raw operator()(const lr::LexError& e) const { return InvalidToken{e.location}; }
    Raw operator()(const lr::UnrecognizedToken& e) const {
      return UnrecognizedToken{own(e.token, src), e.expected};
    }
    Raw operator()(const lr::UnrecognizedEof& e) const { return UnrecognizedEof{e.location, e.expected}; }
    Raw operator()(const lr::ExtraToken& e) const { return ExtraToken{own(e.token, src)}; }
    Raw operator()(const cst::Node<std::string>& e) const { return User{e}; }
    Raw operator()(const lr::InternalError& e) const { return Internal{e.message}; }
  };
  Raw raw = std::visit(Visitor{src}, error);
  return ToCSTError{std::move(raw), std::move(src)};
}

std::string ParseError::message() const {
  return std::visit([](const auto& e) { return e.message(); }, error);
}

// Keeps this list's errors ahead of the new ones while moving just the shorter list. Appending [c,
// d, e] to [a, b] pushes b and then a onto the front of the longer list, giving [a, b, c, d, e],
// and then swaps the storage in.
void ParseErrors::append(ParseErrors&& more) {
  if (more.errors_.size() > errors_.size()) {
    for (auto it = errors_.rbegin(); it != errors_.rend(); ++it) more.errors_.push_front(std::move(*it));
    errors_.swap(more.errors_);
  } else {
    for (ParseError& error : more.errors_) errors_.push_back(std::move(error));
  }
  // After either branch the argument holds moved-from errors, so it is emptied rather than left
  // with hollow entries.
  more.errors_.clear();
}

// Joins the lists in order. No lists at all gives nullopt, which lets a caller tell "nothing
// failed" from a list of errors.
std::optional<ParseErrors> ParseErrors::flatten(std::vector<ParseErrors> lists) {
  std::optional<ParseErrors> joined;
  for (ParseErrors& list : lists) {
    if (joined) {
      joined->append(std::move(list));
    } else {
      joined.emplace(std::move(list));
    }
  }
  return joined;
}

}  // namespace orvane_policy_core::parser
