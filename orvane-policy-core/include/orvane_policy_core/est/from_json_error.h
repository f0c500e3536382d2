#pragma once
// Why a policy tree could not be turned back into the data model. Nothing in the system performs
// that conversion; the error exists for the public error surface (`PolicyFromJsonError` carries
// one) and for the printer, whose broken-call and extension-lookup failures are two of its kinds.
//
// Twelve kinds, in a fixed order (`index()`). A kind that carries another error displays that
// error's text; the others have texts of their own (`from_json_error_texts`). The debug form, the
// kind's name followed by what it carries, is what internal-error reports quote.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane_policy_core/entities/json_err.h"
#include "orvane_policy_core/kernel/unescape.h"
#include "orvane_policy_core/parser/err.h"
#include "orvane_policy_core/parser/to_ast_error.h"

namespace orvane_policy_core::est {

class FromJsonError {
 public:
  struct JsonDeserializationError { entities::json::JsonDeserializationError error; };
  struct TemplateToPolicy { parser::parse_errors::ExpectedStaticPolicy error; };
  struct PolicyToTemplate { parser::parse_errors::ExpectedTemplate error; };
  struct InvalidSlotName {};
  struct ActionSlot {};
  struct SlotsInConditionClause { parser::parse_errors::SlotsInConditionClause error; };
  struct MissingOperator {};
  struct MultipleOperators { std::vector<std::string> ops; };
  // Never empty: every fault of the text, in text order.
  struct UnescapeError { parser::UnescapeErrors errors; };
  struct InvalidEntityType { parser::ParseErrors errors; };
  // The function name as the tree holds it (a text: it may not even read as a name).
  struct UnknownExtensionFunction { std::string name; };
  struct InvalidActionType { parser::parse_errors::InvalidActionType error; };

  using Variant = std::variant<JsonDeserializationError, TemplateToPolicy, PolicyToTemplate, InvalidSlotName,
                               ActionSlot, SlotsInConditionClause, MissingOperator, MultipleOperators, UnescapeError,
                               InvalidEntityType, UnknownExtensionFunction, InvalidActionType>;

  template <class V>
    requires std::constructible_from<Variant, V>
  FromJsonError(V value) : value_(std::move(value)) {}

  const Variant& variant() const { return value_; }
  template <class V>
  const V* as() const { return std::get_if<V>(&value_); }
  std::size_t index() const { return value_.index(); }
  // The kind's name as written above.
  std::string_view kind_name() const;

  // The display.
  std::string message() const;
  // "MissingOperator", "MultipleOperators { ops: [f, g] }", "UnknownExtensionFunction(f)", ...
  std::string debug_form() const;

 private:
  Variant value_;
};

// The texts of the kinds that have their own, in kind order ("" for a kind that shows its
// carried error), for tests to read beside the kinds.
struct FromJsonErrorText {
  std::string_view kind;
  std::string_view text;  // `{}`: the names (MultipleOperators) or the name (UnknownExtensionFunction)
};
extern const FromJsonErrorText from_json_error_texts[12];

}  // namespace orvane_policy_core::est
