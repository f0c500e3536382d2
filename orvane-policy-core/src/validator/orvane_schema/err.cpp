// The messages of schema-text parse errors, and their diagnostics.
#include "orvane_policy_core/validator/orvane_schema/err.h"

#include "orvane_policy_core/kernel/message_template.h"
#include "orvane_policy_core/kernel/stack_guard.h"

namespace orvane_policy_core::validator::orvane_schema::err {

namespace {

// The message table; "{}" is the one placeholder where a message has one.
constexpr std::string_view reserved_identifier_message = "`{}` is a reserved identifier";
// This message has no placeholder, so the report shows where the bad escapes are only through the
// label that to_diagnostic adds.
constexpr std::string_view string_escape_message = "Invalid escape codes";
constexpr std::string_view duplicate_annotations_message = "duplicate annotations: `{}`";
constexpr std::string_view invalid_token_message = "invalid token";
constexpr std::string_view unexpected_eof_message = "unexpected end of input";
constexpr std::string_view unexpected_token_message = "unexpected token `{}`";
constexpr std::string_view extra_token_message = "extra token `{}`";

// Passes exactly one argument, so it suits only the messages above that hold one placeholder; the
// fixed messages are copied out without it.
std::string fill(std::string_view message, std::string_view argument) {
  return kernel::fill_template(message, {argument});
}

// A missing location is accepted: the diagnostic then keeps its message and simply gains no label.
void label(kernel::Diagnostic& d, const std::optional<Loc>& loc) {
  if (loc) d.with_label(*loc);
}

}  // namespace

// Picks the text by the type of the alternative held in kind. The last branch is a catch-all that
// answers with the recursion limit message, so an alternative added to kind needs its own branch
// before it, or it compiles and reports the wrong text.
std::string UserError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ReservedIdentifierUsed>) {
          return fill(reserved_identifier_message, e.ident.node);
        } else if constexpr (std::is_same_v<E, StringEscape>) {
          return std::string(string_escape_message);
        } else if constexpr (std::is_same_v<E, DuplicateAnnotations>) {
          return fill(duplicate_annotations_message, e.key.as_str());
        } else {
          return std::string(kernel::recursion_limit_message);
        }
      },
      kind);
}

// Token errors are worded here from the table, while user and internal errors word themselves. For
// an UnexpectedToken whose text is foo the result is: unexpected token `foo`.
std::string ParseError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, InvalidToken>) {
          return std::string(invalid_token_message);
        } else if constexpr (std::is_same_v<E, UnexpectedEof>) {
          return std::string(unexpected_eof_message);
        } else if constexpr (std::is_same_v<E, UnexpectedToken>) {
          return fill(unexpected_token_message, e.text);
        } else if constexpr (std::is_same_v<E, ExtraToken>) {
          return fill(extra_token_message, e.text);
        } else if constexpr (std::is_same_v<E, UserError>) {
          return e.message();
        } else {
          // What is left is the internal error, which parse.cpp stores when the driver or the
          // result type fails.
          return e.message();
        }
      },
      err_);
}

// Starts from message() and then adds labels according to the kind of error. An internal error
// matches no branch below, so its diagnostic has a message and no label.
kernel::Diagnostic ParseError::to_diagnostic() const {
  kernel::Diagnostic d(message());
  // Token errors carry bare offsets, so a Loc over src_ is made here; user errors already hold
  // optional Locs and go through label() instead.
  const auto span = [&](std::size_t start, std::size_t end) { d.with_label(Loc::make(start, end, src_)); };
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, InvalidToken>) {
          // Equal start and end give an empty span, which marks a point: the error knows where it
          // happened but covers no text.
          span(e.location, e.location);
        } else if constexpr (std::is_same_v<E, UnexpectedEof>) {
          span(e.location, e.location);
        } else if constexpr (std::is_same_v<E, UnexpectedToken> || std::is_same_v<E, ExtraToken>) {
          // The end is exclusive: a three-character token at offset 7 has the span 7 to 10.
          span(e.start, e.end);
        } else if constexpr (std::is_same_v<E, UserError>) {
          std::visit(
              [&](const auto& u) {
                using U = std::decay_t<decltype(u)>;
                if constexpr (std::is_same_v<U, UserError::ReservedIdentifierUsed>) {
                  label(d, u.ident.loc);
                } else if constexpr (std::is_same_v<U, UserError::StringEscape>) {
                  label(d, u.errs.loc);
                } else if constexpr (std::is_same_v<U, UserError::DuplicateAnnotations>) {
                  // Both places are labelled, the earlier annotation first. Each location is
                  // optional by itself, so there may be two labels, one or none.
                  label(d, u.first);
                  label(d, u.second);
                } else {
                  label(d, u.loc);
                }
              },
              e.kind);
        }
      },
      err_);
  return d;
}

// Gives one diagnostic for each error and keeps their order.
std::vector<kernel::Diagnostic> ParseErrors::to_diagnostics() const {
  std::vector<kernel::Diagnostic> out;
  out.reserve(errors_.size());
  for (const auto& error : errors_) out.push_back(error.to_diagnostic());
  return out;
}

}  // namespace orvane_policy_core::validator::orvane_schema::err
