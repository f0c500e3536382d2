/*
 * Turns policy text into a policy set with its macros expanded, kept together with the schema and
 * the source text. The policies are parsed first, then the schema's macro library is merged into
 * their own definitions, and expansion runs last over the combined set. The first step that fails
 * ends the work and returns its error.
 */
#include "vestrin_language/policy_set/parsed_policy_set.h"

#include <optional>
#include <set>

#include "vestrin_language/macros/expand.h"
#include "vestrin_language/parser/builders/policy_parser.h"

namespace vestrin_language::policy_set {

namespace {

api::Error parse_error(const std::vector<error::RawParseError>& raw, const error::SourceText& source) {
  return api::Error{api::Error::Parse{error::ParseErrors(api::parse_errors(raw, source))}};
}

api::Error macro_error(const macros::MacroFailure& failure, const error::SourceText& source) {
  return api::Error{api::Error::Macro{error::MacroError(failure.message, error::SourceLoc::make(failure.span, source))}};
}

// The built-in library's definitions, parsed and checked once: most schemas carry it unchanged,
// and reading it again for every source is a fixed cost that small sources feel.
const std::optional<std::vector<ast::MacroDef>>& default_library() {
  // A failed parse or check is cached too, as nullopt, so later calls don't try again.
  static const std::optional<std::vector<ast::MacroDef>> defs = []() -> std::optional<std::vector<ast::MacroDef>> {
    parser::ParsedPolicies library = parser::parse_policies(DEFAULT_MACROS);
    if (!library.result || !macros::check_defs(library.result->macros)) return std::nullopt;
    return std::move(library.result->macros);
  }();
  return defs;
}

}  // namespace

// Definitions in `own` win over library ones of the same name: own {a} with library {a, b} gives
// {a, b}. `names` isn't extended in the loop, so repeats within `library` are all appended.
void merge_macro_library(std::vector<ast::MacroDef>& own, std::vector<ast::MacroDef> library) {
  std::set<std::string, std::less<>> names;
  for (const ast::MacroDef& def : own) names.insert(def.name);
  for (ast::MacroDef& def : library) {
    if (!names.contains(def.name)) own.push_back(std::move(def));
  }
}

std::expected<ParsedPolicySet, api::Error> ParsedPolicySet::parse(std::string_view text,
                                                                  const service_schema::ServiceSchema& schema) {
  parser::ParsedPolicies parsed = parser::parse_policies(text);
  if (!parsed.result) return std::unexpected(parse_error(parsed.result.error(), parsed.source));
  ast::PolicySet set = std::move(*parsed.result);

  // If the built-in library failed to load, the same text falls through to the next branch, which
  // reports the error.
  if (schema.macros == DEFAULT_MACROS && default_library()) {
    // Passing by value copies the cached definitions, so the merge's moves leave them intact for
    // later calls.
    merge_macro_library(set.macros, *default_library());
  } else if (!parser::trim(schema.macros).empty()) {
    parser::ParsedPolicies library = parser::parse_policies(schema.macros);
    if (!library.result) return std::unexpected(parse_error(library.result.error(), library.source));
    if (auto checked = macros::check_defs(library.result->macros); !checked) {
      return std::unexpected(macro_error(checked.error(), library.source));
    }
    merge_macro_library(set.macros, std::move(library.result->macros));
  }

  if (auto expanded = macros::expand(set); !expanded) {
    return std::unexpected(macro_error(expanded.error(), parsed.source));
  }
  return ParsedPolicySet{schema, std::move(set), std::move(parsed.source)};
}

}  // namespace vestrin_language::policy_set
