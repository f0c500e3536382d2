#pragma once
// Shared by the temporal validation tests: a validated schema read from schema text, and a
// hoisted temporal field built from block text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/validator/schema/validator_schema.h"
#include "vestrin_language/api/lower/lower.h"
// After the schema headers: the reader declares an `ast` namespace beside theirs.
#include "orvane_policy_core/validator/orvane_schema/from_text.h"

namespace vestrin_language::extension::temporal::validate::testing {

// Admin and User may be members of Group; Admin and User disagree on `level`; Color is an
// enumeration; `view` has an `input` record; `ro` lives in namespace Ns; `q"x` has a quote in
// its id.
inline const std::string kSchema = R"(
entity Group;
entity Admin in [Group] { name: String, level: Long, rec: { inner: Long } };
entity User in [Group] { name: String, level: String };
entity Color enum ["a", "b"];
namespace Ns {
  entity Doc;
  action "ro" appliesTo { principal: [Doc], resource: [Doc], context: { input: { d: decimal } } };
}
action "view" appliesTo {
  principal: [Admin, User], resource: [Group],
  context: { input: { amount: Long, who: User, tags: Set<Long>, when: ipaddr }, flag: Bool }
};
action "q\"x" appliesTo { principal: [User], resource: [Group], context: { input: { n: Long } } };
action "none" appliesTo { principal: [Admin], resource: [Group], context: {} };
)";

inline std::shared_ptr<const orvane_policy_core::validator::schema::ValidatorSchema> schema_from(
    const std::string& text = kSchema) {
  namespace vs = orvane_policy_core::validator::schema;
  auto converted = orvane_policy_core::validator::orvane_schema::from_orvaneschema_str(text);
  if (!converted) {
    ADD_FAILURE() << converted.error().message();
    return vs::ValidatorSchema::empty();
  }
  auto schema = vs::ValidatorSchema::from_fragment(converted->fragment,
                                                   orvane_policy_core::extensions::Extensions::all_available());
  if (!schema) {
    ADD_FAILURE() << schema.error().message();
    return vs::ValidatorSchema::empty();
  }
  return *schema;
}

using orvaneify::ScopeConstraint;
inline ScopeConstraint any() { return {ScopeConstraint::Any{}}; }
inline ScopeConstraint is(std::string t) { return {ScopeConstraint::Is{std::move(t)}}; }
inline ScopeConstraint entity(std::string t, bool in) { return {ScopeConstraint::Entity{std::move(t), in}}; }

// A field over the block text `text` placed at `start` in the policy text.
inline api::TemporalField field(const std::string& text, std::vector<api::ActionRef> actions = {{"view", {}}},
                                ScopeConstraint principal = any(), ScopeConstraint resource = any(),
                                std::uint64_t start = 100) {
  auto parsed = Temporal::parse(text, error::Span{start, start + text.size()});
  if (!parsed) {
    ADD_FAILURE() << text << ": " << parsed.error().message();
    // A node made directly, not read: the stand-in cannot fail as the text did.
    parsed = Temporal{ast::Condition(ast::Sigil{"s"}), error::Span{start, start + text.size()}};
  }
  return api::TemporalField{"f", std::move(actions), api::ActionScope{}, std::move(principal), std::move(resource),
                            std::move(*parsed)};
}

}  // namespace vestrin_language::extension::temporal::validate::testing
