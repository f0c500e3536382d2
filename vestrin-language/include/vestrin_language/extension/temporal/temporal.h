#pragma once
// The two doors into the temporal sublanguage, as the Vestrin front end uses them:
// `Temporal::parse` for the text between the braces of a `temporal { ... }` block (parsed, built
// and statically checked) and `parse_macro_body` for the body of a `def temporal` definition
// (parsed and built only; the checks run on the conditions after macro expansion). Both refuse a
// tree nested past `ast::max_nesting` levels, so what they accept is a function of the text.
//
// Both are pure functions of their text. A failure is one `TemporalError`: a message for the
// user, or an internal error (a defect of this program, never of the text), which callers report
// as such and never as a syntax error.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane_policy_core/kernel/diagnostic.h"
#include "vestrin_language/error/span.h"
#include "vestrin_language/extension/temporal/ast.h"

namespace vestrin_language::extension::temporal {

// Why a temporal text was refused.
class TemporalError {
 public:
  // A fault of the text. Messages carry no position; `span` (given by all but the static checks)
  // is where in the parsed text the fault lies: the front end reports it there, shifted into the
  // policy text, else at the whole block's or body's span ("in `def temporal` body: {}").
  explicit TemporalError(std::string message, std::optional<error::Span> span = std::nullopt)
      : message_(std::move(message)), span_(span) {}
  // A broken invariant of this program.
  explicit TemporalError(orvane_policy_core::kernel::InternalError internal)
      : message_(internal.message()), internal_(std::move(internal)) {}

  // The user's message; for an internal error, "internal error: <detail>".
  const std::string& message() const { return message_; }
  const std::optional<error::Span>& span() const { return span_; }
  bool is_internal() const { return internal_.has_value(); }
  const std::optional<orvane_policy_core::kernel::InternalError>& internal() const {
    return internal_;
  }

  friend bool operator==(const TemporalError&, const TemporalError&) = default;

 private:
  std::string message_;
  std::optional<error::Span> span_;
  std::optional<orvane_policy_core::kernel::InternalError> internal_;
};

// Why a tree nested past `ast::max_nesting` levels is refused, naming the limit: both entries
// refuse such a tree (located at its first node past the limit), and the lowering refuses an
// expanded condition that passed it, with this text.
std::string nested_too_deeply_message();

// One parsed `temporal { ... }` block.
struct Temporal {
  // The block's condition; it has passed the static checks. Its spans are offsets into the block
  // text (offset 0 is the first byte after the opening brace), not shifted by `span`.
  ast::Condition condition;
  // Where the block text lies in the whole policy text, as the caller gave it.
  error::Span span;

  // Parses `text` (the block text without its braces), builds the condition, refuses it past
  // `ast::max_nesting` levels and runs `check_condition`, `check_leaf_closed` and `check_chain`;
  // the first failure is the result.
  static std::expected<Temporal, TemporalError> parse(std::string_view text, error::Span span);
};

// `Temporal::parse` for a caller reading the many blocks of one source: it keeps from one block
// to the next the checks' work room and the room of one block of grammar nodes, so a block
// costs no fresh room of its own. A block's nodes are dropped before its result is returned (a
// large block's further room freed with them); the results hold nothing of the reader.
class BlockReader {
 public:
  BlockReader();
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // The result `Temporal::parse(text, span)` gives.
  std::expected<Temporal, TemporalError> parse(std::string_view text, error::Span span);

 private:
  struct Room;
  std::unique_ptr<Room> room_;  // made with the first block
};

// A `def temporal` body: a condition, or an aggregate (`count`/`sum` or a macro call used as one).
using MacroBody = std::variant<ast::Condition, ast::AggExpr>;

// Parses and builds `text` (the body without its braces). No static checks run here.
std::expected<MacroBody, TemporalError> parse_macro_body(std::string_view text);

}  // namespace vestrin_language::extension::temporal
