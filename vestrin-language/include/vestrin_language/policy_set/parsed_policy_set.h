#pragma once
// The front end's product: the policies of one source text with the macro library merged in and
// every macro call expanded, the service schema they were parsed with, and the source text.
//
// A source that starts with a byte-order mark is kept without it, so every span of the tree and
// of every located error points into `source` as it is held here.
#include <expected>
#include <string_view>

#include "vestrin_language/api/error.h"
#include "vestrin_language/api/service_schema.h"
#include "vestrin_language/ast/ast.h"
#include "vestrin_language/policy_set/default_macros.h"

namespace vestrin_language::policy_set {

struct ParsedPolicySet {
  service_schema::ServiceSchema service_schema;
  ast::PolicySet policy_set;  // expanded; no macro definitions left
  error::SourceText source;

  // Parses `text`, merges and checks the schema's macro library, expands every call. Fails with
  // `Parse` (every faulty policy or definition of the text, or of the library) or `Macro` (the
  // first failure of checking or expansion). `schema` is only read.
  static std::expected<ParsedPolicySet, api::Error> parse(std::string_view text,
                                                          const service_schema::ServiceSchema& schema);
};

// Library definitions whose name the policy does not define, appended after its own.
void merge_macro_library(std::vector<ast::MacroDef>& own, std::vector<ast::MacroDef> library);

// True when an array constant stands in a predicate argument, a comparison operand or a
// refinement field of the condition (aggregates that are not macro calls searched too).
bool condition_has_array(const extension::temporal::ast::Condition& condition);

// Refuses array constants in temporal blocks: `Orvaneify` at the first offending block.
std::expected<void, api::Error> reject_temporal_arrays(const ParsedPolicySet& set);

}  // namespace vestrin_language::policy_set
