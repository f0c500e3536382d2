// The policy-set error texts and the validation error's report data.
#include "orvane_policy/api/errors.h"

#include <array>
#include <string_view>
#include <type_traits>
#include <variant>

#include "orvane_policy_core/kernel/message_template.h"

namespace orvane_policy {
namespace {

namespace ve = orvane_policy_core::validator::diagnostics::validation_errors;

// Turns policy-set errors and core validation errors into what callers read. A policy-set error is
// a kind with one string of data, and the kind picks the table row that gives both the name for
// the debug form and the text for the message. A validation error wraps a core error and works out
// its public kind once, at construction. That kind then decides whether help is shown, while the
// labels and the source text are taken from the core error.
struct PolicySetText {
  std::string_view name;
  std::string_view text;  // "{}" stands for the policy id
};

// One row per kind, in kind order.
constexpr std::array<PolicySetText, 14> policy_set_texts{{
    {"AlreadyDefined", "duplicate template or policy id `{}`"},
    {"Linking", "unable to link template"},
    {"ExpectedStatic", "expected a static policy, but a template-linked policy was provided"},
    {"ExpectedTemplate", "expected a template, but a static policy was provided"},
    {"PolicyNonexistent", "unable to remove static policy `{}` because it does not exist"},
    {"TemplateNonexistent", "unable to remove template `{}` because it does not exist"},
    {"RemoveTemplateWithActiveLinks", "unable to remove policy template `{}` because it has active links"},
    {"RemoveTemplateNotTemplate", "unable to remove policy template `{}` because it is not a template"},
    {"LinkNonexistent", "unable to unlink policy `{}` because it does not exist"},
    {"UnlinkLinkNotLink", "unable to unlink `{}` because it is not a link"},
    {"FromJson", "error deserializing a policy/template from JSON"},
    {"ToJson", "Error serializing a policy/template to JSON"},
    {"JsonPolicySet", "error serializing/deserializing policy set to/from JSON"},
    {"PstConversion", "{}"},
}};

// The placeholder in a row's text doubles as the flag for whether the error's data is shown, so
// message and debug_form cannot disagree about it.
bool carries_data(std::string_view text) { return text.find("{}") != std::string_view::npos; }

// The choice goes by the type of the alternative and not by its index, so reordering the core's
// variant does not change the kinds.
ValidationError::Kind kind_of(const orvane_policy_core::validator::diagnostics::ValidationError& core) {
  using K = ValidationError::Kind;
  return std::visit(
      [](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ve::UnrecognizedEntityType>) return K::UnrecognizedEntityType;
        else if constexpr (std::is_same_v<E, ve::UnrecognizedActionId>) return K::UnrecognizedActionId;
        else if constexpr (std::is_same_v<E, ve::InvalidActionApplication>) return K::InvalidActionApplication;
        else if constexpr (std::is_same_v<E, ve::UnexpectedType>) return K::UnexpectedType;
        else if constexpr (std::is_same_v<E, ve::IncompatibleTypes>) return K::IncompatibleTypes;
        else if constexpr (std::is_same_v<E, ve::UnsafeAttributeAccess>) return K::UnsafeAttributeAccess;
        else if constexpr (std::is_same_v<E, ve::UnsafeOptionalAttributeAccess>) return K::UnsafeOptionalAttributeAccess;
        else if constexpr (std::is_same_v<E, ve::UnsafeTagAccess>) return K::UnsafeTagAccess;
        else if constexpr (std::is_same_v<E, ve::NoTagsAllowed>) return K::NoTagsAllowed;
        else if constexpr (std::is_same_v<E, ve::UndefinedFunction>) return K::UndefinedFunction;
        else if constexpr (std::is_same_v<E, ve::WrongNumberArguments>) return K::WrongNumberArguments;
        else if constexpr (std::is_same_v<E, ve::FunctionArgumentValidation>) return K::FunctionArgumentValidation;
        else if constexpr (std::is_same_v<E, ve::EmptySetForbidden>) return K::EmptySetForbidden;
        else if constexpr (std::is_same_v<E, ve::NonLitExtConstructor>) return K::NonLitExtConstructor;
        else if constexpr (std::is_same_v<E, ve::InternalInvariantViolation>) return K::InternalInvariantViolation;
        else if constexpr (std::is_same_v<E, ve::EntityDerefLevelViolation>) return K::EntityDerefLevelViolation;
        else if constexpr (std::is_same_v<E, ve::InvalidEnumEntity>) return K::InvalidEnumEntity;
        else {
          // Checked at compile time: a new alternative in the core's variant stops the build here
          // until it has a branch of its own, instead of being reported as RecursionLimit.
          static_assert(std::is_same_v<E, ve::RecursionLimit>);
          return K::RecursionLimit;
        }
      },
      core.variant());
}

// The kinds whose help the report shows; the others never show one.
bool offers_help(ValidationError::Kind kind) {
  using K = ValidationError::Kind;
  // The default shows help, so a kind added later offers it unless it is listed here.
  switch (kind) {
    case K::NoTagsAllowed:
    case K::UndefinedFunction:
    case K::WrongNumberArguments:
    case K::EmptySetForbidden:
    case K::EntityDerefLevelViolation:
    case K::RecursionLimit:
      return false;
    default:
      return true;
  }
}

}  // namespace

// Works for whichever error is held, as long as each alternative of the variant has a message
// method.
std::string PolicyToJsonError::message() const {
  return std::visit([](const auto& e) { return e.message(); }, error_);
}

std::string PolicySetError::message() const {
  // The kind's numeric value is the row index and nothing checks its range, so the enum and the
  // table must keep the same order and grow together.
  std::string_view text = policy_set_texts[static_cast<std::size_t>(kind_)].text;
  // A row without a placeholder, such as the one for Linking, drops the data even when some was
  // given.
  if (!carries_data(text)) return std::string(text);
  return orvane_policy_core::kernel::fill_template(text, {data_});
}

// With the data p1, AlreadyDefined gives AlreadyDefined(p1), while Linking gives just Linking.
std::string PolicySetError::debug_form() const {
  std::string out(policy_set_texts[static_cast<std::size_t>(kind_)].name);
  if (carries_data(policy_set_texts[static_cast<std::size_t>(kind_)].text)) out += "(" + data_ + ")";
  return out;
}

// kind_ is worked out from the member because the parameter has been moved from by then, so core_
// must be declared before kind_.
ValidationError::ValidationError(orvane_policy_core::validator::diagnostics::ValidationError core)
    : core_(std::move(core)), kind_(kind_of(core_)) {}

std::optional<std::string> ValidationError::help() const {
  // For the kinds refused here the core's help is not even asked for, so an empty result does not
  // tell whether the core had one.
  if (!offers_help(kind_)) return std::nullopt;
  return core_.help();
}

std::vector<LabeledSpan> ValidationError::labels() const { return core_.to_diagnostic().labels(); }

// Put together from this class's own help and labels, so a kind that offers_help refuses carries
// no help in the report either.
orvane_policy_core::kernel::Diagnostic ValidationError::to_diagnostic() const {
  orvane_policy_core::kernel::Diagnostic out(message());
  if (auto h = help()) out.with_help(*std::move(h));
  // labels() returns a vector of its own that lives for the whole loop, so its parts can be moved
  // out without touching core_.
  for (LabeledSpan& label : labels()) out.with_label(std::move(label.loc), std::move(label.label));
  return out;
}

std::optional<std::string> ValidationError::source_code() const {
  const auto& loc = core_.source_loc();
  // Two things can be absent, the location and the source it refers to, and both give nothing.
  // Otherwise all of the source is copied, not just the part the location marks.
  if (!loc || !loc->src) return std::nullopt;
  return std::string(*loc->src);
}

}  // namespace orvane_policy
