/*
 * Represents the warnings a policy can raise without being invalid, such as odd characters or a
 * condition that is never true. Factory functions build one stored kind each, and the accessors
 * visit that kind to reach its location and policy. Messages come from a table of templates picked
 * by the kind's position in the variant, so table and variant must keep the same order. The
 * diagnostic and the hash both reuse the finished message.
 */
#include "orvane_policy_core/validator/diagnostics/validation_warning.h"

#include <array>
#include <string_view>

#include "orvane_policy_core/kernel/message_template.h"
#include "orvane_policy_core/kernel/text_escape.h"

namespace orvane_policy_core::validator::diagnostics {

namespace vw = validation_warnings;

namespace {
// One template per kind, in the kinds' order.
constexpr std::array<std::string_view, 6> kMessages = {
    "for policy `{}`, string `\"{}\"` contains mixed scripts",
    "for policy `{}`, string `\"{}\"` contains BIDI control characters",
    "for policy `{}`, identifier `{}` contains BIDI control characters",
    "for policy `{}`, identifier `{}` contains mixed scripts",
    "for policy `{}`, identifier `{}` contains the character `{}` which is not a printable ASCII character and falls "
    "outside of the General Security Profile for Identifiers",
    "for policy `{}`, policy is impossible: the policy expression evaluates to false for all valid requests",
};
}  // namespace

// The arguments are taken by value and moved, so a caller that passes temporaries pays for no copy
// of the text.
ValidationWarning ValidationWarning::mixed_script_string(std::optional<parser::Loc> loc, ast::PolicyID id,
                                                         std::string text) {
  return vw::MixedScriptString{std::move(loc), std::move(id), std::move(text)};
}
ValidationWarning ValidationWarning::bidi_chars_strings(std::optional<parser::Loc> loc, ast::PolicyID id,
                                                        std::string text) {
  return vw::BidiCharsInString{std::move(loc), std::move(id), std::move(text)};
}
ValidationWarning ValidationWarning::bidi_chars_identifier(std::optional<parser::Loc> loc, ast::PolicyID id,
                                                           std::string text) {
  return vw::BidiCharsInIdentifier{std::move(loc), std::move(id), std::move(text)};
}
ValidationWarning ValidationWarning::mixed_script_identifier(std::optional<parser::Loc> loc, ast::PolicyID id,
                                                             std::string text) {
  return vw::MixedScriptIdentifier{std::move(loc), std::move(id), std::move(text)};
}
// Keeps the offending character beside the whole identifier, because the message names both.
ValidationWarning ValidationWarning::confusable_identifier(std::optional<parser::Loc> loc, ast::PolicyID id,
                                                           std::string text, char32_t character) {
  return vw::ConfusableIdentifier{std::move(loc), std::move(id), std::move(text), character};
}
// Takes no text, since the warning concerns the policy as a whole.
ValidationWarning ValidationWarning::impossible_policy(std::optional<parser::Loc> loc, ast::PolicyID id) {
  return vw::ImpossiblePolicy{std::move(loc), std::move(id)};
}

// The explicit return type prevents a copy of the location; the reference lasts only as long as
// this warning keeps its value.
const std::optional<parser::Loc>& ValidationWarning::source_loc() const {
  return std::visit([](const auto& w) -> const std::optional<parser::Loc>& { return w.source_loc; }, value_);
}

const ast::PolicyID& ValidationWarning::policy_id() const {
  return std::visit([](const auto& w) -> const ast::PolicyID& { return w.policy_id; }, value_);
}

std::string ValidationWarning::message() const {
  // The variant index selects the template, so inserting or moving a kind without changing the
  // table in the same way would pair a warning with the wrong sentence.
  const std::string_view tpl = kMessages[value_.index()];
  const std::string& id = policy_id().as_str();
  return std::visit(
      [&](const auto& w) -> std::string {
        using W = std::decay_t<decltype(w)>;
        // The branches are resolved at compile time because the kinds have different fields: a
        // plain `if` would not compile for a kind that lacks `string` or `id`. Each branch passes
        // as many values as its template has `{}` slots, from one for an impossible policy to
        // three for a confusable identifier.
        if constexpr (std::is_same_v<W, vw::MixedScriptString> || std::is_same_v<W, vw::BidiCharsInString>) {
          return kernel::fill_template(tpl, {id, w.string});
        } else if constexpr (std::is_same_v<W, vw::ConfusableIdentifier>) {
          // Only this message escapes: the character it names is invisible or confusable.
          return kernel::fill_template(tpl, {id, kernel::escape_debug(w.id), kernel::escape_debug_char(w.confusable_character)});
        } else if constexpr (std::is_same_v<W, vw::ImpossiblePolicy>) {
          return kernel::fill_template(tpl, {id});
        } else {
          // Handles the two remaining identifier kinds, whose text is inserted as it stands.
          return kernel::fill_template(tpl, {id, w.id});
        }
      },
      value_);
}

kernel::Diagnostic ValidationWarning::to_diagnostic() const {
  kernel::Diagnostic d(message());
  // A warning without a location still gives a usable diagnostic, just without a label.
  if (const auto& loc = source_loc()) d.with_label(*loc);
  return d;
}

// Equal warnings have equal kinds, locations and messages; the message covers every other field.
void ValidationWarning::hash_into(ast::Hasher& hasher) const {
  // The index separates kinds even where their other data agree.
  hasher.write_u64(value_.index());
  const auto& loc = source_loc();
  // Writing the flag before the span keeps "no location" apart from an empty span at the start of
  // the text.
  hasher.write_bool(loc.has_value());
  if (loc) {
    hasher.write_u64(loc->span.offset);
    hasher.write_u64(loc->span.length);
  }
  hasher.write_str(message());
}

}  // namespace orvane_policy_core::validator::diagnostics
