// Lowered output is always real policy and schema text: no printer fallback form ever appears,
// whatever names, ids and annotation texts the sources hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/lower/corpus.h"
#include "api/lower/reads_back.h"
#include "vestrin_language/api/lower/lower.h"

namespace vestrin_language::api {
namespace {

std::string faults_of(const std::string& what, const std::string& text) {
  std::string out;
  for (std::string_view form : {"(invalid entity uid", "<invalid policy"}) {
    if (text.find(form) != std::string::npos) out += what + " holds `" + std::string(form) + "`:\n" + text + "\n";
  }
  return out;
}

TEST(LoweredOutput, HoldsNoInvalidForms) {
  std::vector<std::string> sources = {
      corpus::source(100),
      // Odd ids and names: escapes, quotes, non-ASCII text, the reserved namespace.
      "permit(principal == User::\"a\\\"b\\n\\u{1F600}\", action == Action::\"\\\\\", resource in Doc::\"\");",
      "permit(principal, action, resource) when { principal == __orvane::User::\"x\" };",
      "permit(principal == __orvane::User::\"x\", action, resource);",
      "permit(principal, action == __orvane::Action::\"view\", resource);",
      "@a(\"\\u{0}\\\"\") permit(principal, action, resource) when { context.x like \"\\*\\\\*\" };",
      "forbid(principal is User in Group::\"g\", action, resource is Doc in Folder::\"f\");",
      // Refused by the scope builder: a uid of another type in the action scope.
      "permit(principal, action == User::\"x\", resource);",
      "permit(principal, action in [User::\"a\", Action::\"view\"], resource);",
  };
  service_schema::ServiceSchema service;
  auto schema = policy_schema::PolicySchema::from_orvaneschema_str(corpus::schema);
  std::string faults;
  int lowered_count = 0;
  for (const std::string& source : sources) {
    auto set = policy_set::LoweredPolicySet::from_str(source, service, schema);
    if (!set) {
      // A refused source is fine; its message must not hold the forms either.
      faults += faults_of("error", set.error().display());
      continue;
    }
    ++lowered_count;
    auto text = policy_set_text(set->lowered());
    if (!text) faults += source + ": printing failed: " + text.error().display() + "\n";
    faults += faults_of("policies of " + source.substr(0, 60), text.value_or(""));
    faults += round_trip::unread_policies(*set->lowered().policy_set);
    auto schema_text = set->orvane_schema_str();
    if (!schema_text) faults += "schema of " + source.substr(0, 60) + ": " + schema_text.error().display() + "\n";
    faults += faults_of("schema of " + source.substr(0, 60), schema_text.value_or(""));
  }
  EXPECT_EQ(faults, "");
  // The corpus and the plain sources lower; the three naming the reserved namespace and the two
  // with non-action uids in the action scope are refused.
  EXPECT_EQ(lowered_count, 4);
}

TEST(LoweredOutput, TheBenchmarkCorpusLowersCompletely) {
  service_schema::ServiceSchema service;
  auto set = policy_set::LoweredPolicySet::from_str(corpus::source(100), service,
                                                    policy_schema::PolicySchema::from_orvaneschema_str(corpus::schema));
  ASSERT_TRUE(set.has_value()) << set.error().display();
  const Lowered& l = set->lowered();
  EXPECT_EQ(l.policy_ids.size(), 100u);
  EXPECT_EQ(l.policy_set->policies().size(), 100u);
  EXPECT_EQ(l.temporal_fields.size(), 17u);  // shapes 2 and 8
  EXPECT_EQ(l.provider_fields.size(), 16u);  // shapes 6 and 9
}

}  // namespace
}  // namespace vestrin_language::api
