/*
 * Gives each kind of JSON reading error its name, its message and a debug text. A table row is
 * found through the index of the error's variant, and `Payload` then chooses between the row's own
 * text and the message of the error it carries. The table and the variant must therefore keep the
 * same order.
 */
#include "orvane_policy_core/est/from_json_error.h"

#include "orvane_policy_core/kernel/message_template.h"

namespace orvane_policy_core::est {

// A row's position is the index of its variant alternative, so a new kind goes in at the same
// place in both. Rows with an empty text take their message from the carried error; `{}` marks
// where `fill_template` puts the payload.
const FromJsonErrorText from_json_error_texts[12] = {
    {"JsonDeserializationError", ""},
    {"TemplateToPolicy", ""},
    {"PolicyToTemplate", ""},
    {"InvalidSlotName", "invalid slot name or slot used in wrong position"},
    {"ActionSlot", "the action scope cannot hold a template slot"},
    {"SlotsInConditionClause", ""},
    {"MissingOperator", "an extension call must name exactly one function, but names none"},
    {"MultipleOperators", "an extension call must name exactly one function, but names {}"},
    {"UnescapeError", ""},
    {"InvalidEntityType", ""},
    {"UnknownExtensionFunction", "extension function `{}` does not exist"},
    {"InvalidActionType", ""},
};

namespace {

// Checks the number of rows only; two swapped rows would still compile.
static_assert(std::variant_size_v<FromJsonError::Variant> == std::size(from_json_error_texts));

// The names `f` and `g` become "`f`, `g`", and an empty list gives an empty string.
std::string backticked_list(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  quoted.reserve(names.size());
  for (const std::string& name : names) quoted.push_back("`" + name + "`");
  return kernel::joined(quoted, ", ");
}

// What a kind carries, as its message: the carried error's text, or the filled own text.
struct Payload {
  std::string_view own;
  std::string operator()(const FromJsonError::JsonDeserializationError& e) const { return e.error.message(); }
  std::string operator()(const FromJsonError::TemplateToPolicy& e) const { return e.error.message(); }
  std::string operator()(const FromJsonError::PolicyToTemplate& e) const { return e.error.message(); }
  std::string operator()(const FromJsonError::InvalidSlotName&) const { return std::string(own); }
  std::string operator()(const FromJsonError::ActionSlot&) const { return std::string(own); }
  std::string operator()(const FromJsonError::SlotsInConditionClause& e) const { return e.error.message(); }
  std::string operator()(const FromJsonError::MissingOperator&) const { return std::string(own); }
  std::string operator()(const FromJsonError::MultipleOperators& e) const {
    // With `f` and `g` the message ends in "but names `f`, `g`".
    return kernel::fill_template(own, {backticked_list(e.ops)});
  }
  // The first fault, as a list of parse errors displays.
  std::string operator()(const FromJsonError::UnescapeError& e) const {
    // The list is tested first because `front` on an empty vector is undefined.
    return e.errors.empty() ? std::string() : e.errors.front().message();
  }
  std::string operator()(const FromJsonError::InvalidEntityType& e) const { return e.errors.message(); }
  std::string operator()(const FromJsonError::UnknownExtensionFunction& e) const {
    return kernel::fill_template(own, {e.name});
  }
  std::string operator()(const FromJsonError::InvalidActionType& e) const { return e.error.message(); }
};

}  // namespace

std::string_view FromJsonError::kind_name() const { return from_json_error_texts[value_.index()].kind; }

std::string FromJsonError::message() const {
  return std::visit(Payload{from_json_error_texts[value_.index()].text}, value_);
}

// Kinds without a payload give the bare name. Several operators give `MultipleOperators { ops: [f,
// g] }`, with the names unquoted, and the remaining kinds give the name with the message in
// parentheses. `PrintError::message` builds its text on this form.
std::string FromJsonError::debug_form() const {
  std::string out(kind_name());
  if (as<InvalidSlotName>() || as<ActionSlot>() || as<MissingOperator>()) return out;
  if (const auto* several = as<MultipleOperators>()) return out + " { ops: [" + kernel::joined(several->ops, ", ") + "] }";
  return out + "(" + message() + ")";
}

}  // namespace orvane_policy_core::est
