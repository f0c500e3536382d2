#pragma once
// The warnings validation returns beside its errors: texts that hide their meaning behind
// Unicode (bidirectional controls, characters outside the identifier profile, mixed scripts),
// and policies that can never apply. Six kinds, in this order; equality and hashing cover the
// kind and every field, the location included, so equal warnings merge.
#include <optional>
#include <string>
#include <variant>

#include "orvane_policy_core/ast/hashing.h"
#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/kernel/diagnostic.h"
#include "orvane_policy_core/kernel/loc.h"

namespace orvane_policy_core::validator::diagnostics {

namespace validation_warnings {
using SourceLoc = std::optional<parser::Loc>;

#define ORVANE_VALIDATION_WARNING_COMMON(Self) \
  SourceLoc source_loc;                        \
  ast::PolicyID policy_id;                     \
  friend bool operator==(const Self&, const Self&) = default;

struct MixedScriptString {
  ORVANE_VALIDATION_WARNING_COMMON(MixedScriptString)
  std::string string;
};
struct BidiCharsInString {
  ORVANE_VALIDATION_WARNING_COMMON(BidiCharsInString)
  std::string string;
};
struct BidiCharsInIdentifier {
  ORVANE_VALIDATION_WARNING_COMMON(BidiCharsInIdentifier)
  std::string id;
};
struct MixedScriptIdentifier {
  ORVANE_VALIDATION_WARNING_COMMON(MixedScriptIdentifier)
  std::string id;
};
struct ConfusableIdentifier {
  ORVANE_VALIDATION_WARNING_COMMON(ConfusableIdentifier)
  std::string id;
  char32_t confusable_character = 0;
};
struct ImpossiblePolicy {
  ORVANE_VALIDATION_WARNING_COMMON(ImpossiblePolicy)
};

#undef ORVANE_VALIDATION_WARNING_COMMON
}  // namespace validation_warnings

class ValidationWarning {
 public:
  using Variant = std::variant<validation_warnings::MixedScriptString, validation_warnings::BidiCharsInString,
                               validation_warnings::BidiCharsInIdentifier,
                               validation_warnings::MixedScriptIdentifier, validation_warnings::ConfusableIdentifier,
                               validation_warnings::ImpossiblePolicy>;

  template <class K>
    requires std::constructible_from<Variant, K>
  ValidationWarning(K kind) : value_(std::move(kind)) {}

  static ValidationWarning mixed_script_string(std::optional<parser::Loc> loc, ast::PolicyID id, std::string text);
  static ValidationWarning bidi_chars_strings(std::optional<parser::Loc> loc, ast::PolicyID id, std::string text);
  static ValidationWarning bidi_chars_identifier(std::optional<parser::Loc> loc, ast::PolicyID id, std::string text);
  static ValidationWarning mixed_script_identifier(std::optional<parser::Loc> loc, ast::PolicyID id,
                                                   std::string text);
  static ValidationWarning confusable_identifier(std::optional<parser::Loc> loc, ast::PolicyID id, std::string text,
                                                 char32_t character);
  static ValidationWarning impossible_policy(std::optional<parser::Loc> loc, ast::PolicyID id);

  const Variant& variant() const { return value_; }
  std::size_t kind_index() const { return value_.index(); }
  template <class K>
  const K* as() const { return std::get_if<K>(&value_); }

  const std::optional<parser::Loc>& source_loc() const;
  const ast::PolicyID& policy_id() const;
  std::string message() const;
  // Message and one unnamed label over the location when there is one (no warning has help).
  kernel::Diagnostic to_diagnostic() const;

  friend bool operator==(const ValidationWarning&, const ValidationWarning&) = default;
  void hash_into(ast::Hasher& hasher) const;

 private:
  Variant value_;
};

}  // namespace orvane_policy_core::validator::diagnostics

template <>
struct std::hash<orvane_policy_core::validator::diagnostics::ValidationWarning>
    : orvane_policy_core::ast::KeyedHash<orvane_policy_core::validator::diagnostics::ValidationWarning> {};
