#pragma once
// The schema grammar's binding for the LR driver: what its stack holds and the reductions that
// build the syntax tree (binding.cpp). Internal to the parse entry.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane_policy_core/parser/lr_driver.h"
#include "orvane_policy_core/validator/orvane_schema/ast.h"
#include "orvane_policy_core/validator/orvane_schema/err.h"

namespace orvane_policy_core::validator::orvane_schema::binding {

// A shifted token: its terminal number (the text is a slice of the source by its span).
struct Tok {
  std::uint16_t terminal;
};

// One parsed annotation before the duplicate check: the key and its optional value.
struct ParsedAnnotation {
  ast::Node<ast::AnyId> key;
  std::optional<ast::Node<std::string>> value;
};

// Attribute and applies-to lists are right-recursive: each reduction adds the item before the
// rest, so they are built last item first and reversed once when the list is complete.
struct ReversedAttrs {
  std::vector<ast::Node<ast::Annotated<ast::AttrDecl>>> items;
  std::size_t nesting = 0;  // the deepest attribute type
};
struct ReversedAppDecls {
  std::vector<ast::Node<ast::AppDecl>> items;
};

// Values larger than a few words sit on the stack in a heap box of their own, so stack entries
// stay small: the stack deepens by one entry per attribute of a long attribute list.
template <class T>
using Box = std::unique_ptr<T>;

using Value = std::variant<Tok, Box<ast::Node<ast::AnyId>>, Box<ast::Node<ast::Id>>, Box<ast::Node<std::string>>,
                           Box<ast::Path>, Box<ast::Node<ast::Eid>>, Box<ast::Node<ast::QualName>>,
                           Box<ast::Node<ast::PR>>, Box<ast::Node<ast::Type>>, Box<ParsedAnnotation>, ReversedAttrs,
                           ReversedAppDecls, Box<ast::Node<ast::Declaration>>,
                           Box<ast::Annotated<ast::Node<ast::Declaration>>>, Box<ast::Annotated<ast::Namespace>>,
                           std::vector<ast::Node<ast::Id>>, std::vector<ast::Node<std::string>>,
                           std::vector<ast::Path>, std::vector<ast::Node<ast::Eid>>,
                           std::vector<ast::Node<ast::QualName>>, std::vector<ParsedAnnotation>,
                           std::vector<ast::Annotated<ast::Node<ast::Declaration>>>, ast::Schema>;

using Entry = parser::lr::StackEntry<Value>;

class Binding {
 public:
  using Value = binding::Value;
  using UserError = err::UserError;

  Binding(std::string_view text, parser::SourceText src) : text_(text), src_(std::move(src)) {}

  Value token_value(const parser::lr::Token& token) { return Tok{token.terminal}; }
  // The schema grammar has no error token: the driver never recovers.
  Value error_value(parser::lr::RecoveryEntry&&) { return Tok{0}; }
  std::expected<Value, parser::lr::ReduceFailure<UserError>> reduce(std::size_t production, std::span<Entry> popped,
                                                                    std::size_t start, std::size_t end);

  parser::Loc loc(std::size_t start, std::size_t end) const { return parser::Loc::make(start, end, src_); }
  std::string_view slice(std::size_t start, std::size_t end) const { return text_.substr(start, end - start); }

 private:
  std::string_view text_;
  parser::SourceText src_;
};

}  // namespace orvane_policy_core::validator::orvane_schema::binding
