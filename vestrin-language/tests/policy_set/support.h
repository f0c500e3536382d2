#pragma once
// Parses a source through the whole front end and writes the outcome on lines: each condition
// body of each policy as an S-expression, or the error with its location.
#include <string>

#include "support/ast_sexpr.h"
#include "vestrin_language/policy_set/parsed_policy_set.h"

namespace vestrin_language::policy_set::testing {

inline std::string located(const error::SourceLoc& loc) {
  return "@" + std::to_string(loc.span.offset) + ".." + std::to_string(loc.span.offset + loc.span.length);
}

inline std::string outcome(std::string_view text, std::string macros = "") {
  service_schema::ServiceSchema schema;
  schema.macros = std::move(macros);
  auto parsed = ParsedPolicySet::parse(text, schema);
  if (!parsed) {
    const api::Error& e = parsed.error();
    if (auto* p = e.as<api::Error::Parse>()) {
      std::string out;
      for (const auto& pe : p->errors.errors()) out += "parse: " + pe.message() + located(pe.loc()) + "\n";
      return out;
    }
    if (auto* m = e.as<api::Error::Macro>()) return "macro: " + m->error.message() + located(m->error.loc()) + "\n";
    return "other: " + e.display() + "\n";
  }
  std::string out;
  for (const ast::Policy& p : parsed->policy_set.policies) {
    for (const ast::Cond& c : p.conds) out += ast::testing::to_sexpr(c.body) + "\n";
  }
  if (!parsed->policy_set.macros.empty()) out += "macros left\n";
  return out;
}

}  // namespace vestrin_language::policy_set::testing
