/*
 * Builds policy texts by cycling through fixed lists of scopes and conditions, with the loop index
 * choosing the parts and filling their `{n}` marks. The same count gives the same texts, so runs
 * are comparable. Nothing is parsed here; callers receive plain strings, each one a complete
 * policy.
 */
#pragma once
// A file of varied policies for the policy text benchmarks, one text per policy.
#include <cstddef>
#include <string>
#include <vector>

namespace orvane_policy_core::parser::bench {

// Policies in the shapes a real policy store holds: annotations, every scope form, conditions
// over attributes, sets, records, entity references, extension calls and comments.
inline std::vector<std::string> policy_file(std::size_t count) {
  const std::vector<std::string> scopes = {
      "principal, action, resource",
      "principal == User::\"user-{n}\", action == Action::\"view\", resource",
      "principal in Group::\"team-{n}\", action in [Action::\"read\", Action::\"list\"], resource is Document",
      "principal is User in Org::\"org-{n}\", action, resource in Folder::\"root/{n}\"",
      "principal == ?principal, action, resource in ?resource",
  };
  const std::vector<std::string> conditions = {
      "when { resource.owner == principal && resource.classification != \"secret\" }",
      "when { context.ip.isInRange(ip(\"10.0.0.0/8\")) || principal.department like \"eng-*\" }",
      "unless { resource has archived && resource.archived }",
      "when { principal.level >= {n} && resource.tags.containsAny([\"public\", \"shared\", \"t{n}\"]) }",
      "when { if context has mfa then context.mfa.verified else false }",
      "when { context.request.time < 17 * 3600 + {n} && -context.offset <= 60 }",
      "when { {kind: \"doc\", id: {n}, nested: {a: [1, 2, 3]}}.kind == resource.kind }",
      "unless { principal in Blocked::\"list-{n}\" || principal.suspended == true }",
  };
  auto fill = [](std::string text, std::size_t n) {
    const std::string number = std::to_string(n);
    // The search resumes after the inserted number, so replaced text is not scanned again. Only
    // the exact three characters `{n}` match, which leaves record braces alone: for 12, `id: {n}`
    // becomes `id: 12`.
    for (std::size_t at = text.find("{n}"); at != std::string::npos; at = text.find("{n}", at + number.size())) {
      text.replace(at, 3, number);
    }
    return text;
  };
  std::vector<std::string> policies;
  for (std::size_t n = 0; n < count; ++n) {
    std::string policy = "// policy " + std::to_string(n) + "\n";
    policy += "@id(\"policy-" + std::to_string(n) + "\")\n";
    if (n % 3 == 0) policy += "@advice(\"reviewed\")\n";
    // With five scopes, each forbid falls on the last one, the scope with slots.
    policy += (n % 5 == 4 ? "forbid" : "permit");
    policy += "(\n  " + fill(scopes[n % scopes.size()], n) + "\n)\n";
    // Steps of 3 through eight conditions never repeat one within a policy: policy 5 takes
    // conditions 5, 0 and 3.
    for (std::size_t c = 0; c < 1 + n % 3; ++c) {
      policy += fill(conditions[(n + c * 3) % conditions.size()], n) + "\n";
    }
    policy += ";\n";
    policies.push_back(std::move(policy));
  }
  return policies;
}

}  // namespace orvane_policy_core::parser::bench
