#pragma once
// Lowered policy text must be real policy text: each printed policy reads back through the
// policy parser (both of its conversions) and prints to the same text.
#include <string>

#include "orvane_policy_core/ast/policy_set.h"
#include "orvane_policy_core/est/policy.h"
#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"

namespace vestrin_language::api::round_trip {

// Every policy of `set` whose text does not read back to itself, with what went wrong; empty
// when all do.
inline std::string unread_policies(const orvane_policy_core::ast::PolicySet& set) {
  namespace opc = orvane_policy_core;
  std::string faults;
  for (const auto& [id, policy] : set.policies()) {
    auto tree = opc::est::from_ast(policy);
    auto text = tree ? opc::est::to_text(*tree) : std::expected<std::string, opc::est::PrintError>();
    if (!tree || !text) {
      faults += "policy `" + id.to_string() + "` does not print\n";
      continue;
    }
    auto read = opc::parser::cst_to_ast::parse_policy_or_template_to_est_and_ast(id, *text);
    if (!read) {
      faults += *text + "\n  does not read back: " + read.error().message() + "\n";
      continue;
    }
    auto again = opc::est::to_text(read->first);
    if (!again || *again != *text) faults += *text + "\n  reads back as: " + again.value_or("(unprintable)") + "\n";
  }
  return faults;
}

}  // namespace vestrin_language::api::round_trip
