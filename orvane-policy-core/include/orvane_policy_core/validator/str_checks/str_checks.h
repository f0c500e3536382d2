#pragma once
// The Unicode lints: every string literal, identifier and `like` pattern of every template is
// checked for bidirectional control characters, for identifier characters outside the General
// Security Profile (printable ASCII is always allowed), and for a mix of scripts. Each text gives
// at most one warning, the first test that fires deciding; the lints never give errors.
//
// Character data comes from ICU (script extensions). The allowed identifier characters are a
// table of 556 ranges generated once from Unicode 15.1 data (tools/unicode/
// gen_identifier_allowed.cpp) and checked in, searched by binary search. ICU's restriction
// levels are not used: they answer whether a whole identifier is restricted, not which
// character falls outside the profile.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/validator/diagnostics/validation_warning.h"

namespace orvane_policy_core::validator::str_checks {

using diagnostics::ValidationWarning;

// The lint warnings of the templates in the given order: per template, the nodes of its whole
// condition (scope and body) in walk order, per node its texts in order.
std::vector<ValidationWarning> confusable_string_checks(std::span<const ast::Template* const> templates);

std::optional<ValidationWarning> permissable_str(const std::optional<parser::Loc>& loc, const ast::PolicyID& id,
                                                 std::string_view text);
// A `like` pattern, judged from its characters (wildcards fit every script) as a string is, and
// shown in the warning as printed.
std::optional<ValidationWarning> permissable_pattern(const std::optional<parser::Loc>& loc, const ast::PolicyID& id,
                                                     std::span<const ast::PatternElem> pattern);
std::optional<ValidationWarning> permissable_ident(const std::optional<parser::Loc>& loc, const ast::PolicyID& id,
                                                   std::string_view text);

// U+202A to U+202E and U+2066 to U+2069.
bool is_bidi_char(char32_t c);
// Printable ASCII or identifier status Allowed.
bool is_allowed_identifier_char(char32_t c);
// Whether the intersection of the characters' augmented script sets (Common and Inherited count
// as every script) is non-empty; true for the empty text.
bool is_single_script(std::string_view text);
bool is_single_script(std::span<const ast::PatternElem> pattern);

// The generated table, for its tests.
std::span<const std::pair<char32_t, char32_t>> allowed_identifier_ranges();

}  // namespace orvane_policy_core::validator::str_checks
