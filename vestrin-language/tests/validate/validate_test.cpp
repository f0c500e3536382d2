// Validation of whole lowered policy sets: Orvane findings placed on the Vestrin source, then the
// temporal and the provider findings, in that order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orvane_policy/api/engine.h"
#include "orvane_policy_core/validator/orvane_schema/from_text.h"
#include "vestrin_language/validate/validate.h"

namespace vestrin_language::validate {
namespace {

const std::string kSchema =
    "entity User;\n"
    "entity Doc { owner: User };\n"
    "action \"view\" appliesTo { principal: [User], resource: [Doc], context: { ip: String } };\n";

// Each error as "<dialect or orvane>: <message> @ <spanned text>".
struct Shown {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// With `document`, the lowered set's schema document is replaced by that schema text's (the
// lowering itself refuses a schema that does not validate).
Shown validate_text(const std::string& text, const std::string& schema = kSchema,
                    std::optional<std::string> document = std::nullopt) {
  auto parsed = policy_set::ParsedPolicySet::parse(text, service_schema::ServiceSchema{});
  if (!parsed) {
    ADD_FAILURE() << parsed.error().display();
    return {};
  }
  auto lowered = api::lower(*parsed, schema);
  if (!lowered) {
    ADD_FAILURE() << lowered.error().display();
    return {};
  }
  if (document) {
    auto read = orvane_policy_core::validator::orvane_schema::from_orvaneschema_str(*document);
    if (!read) {
      ADD_FAILURE() << read.error().message();
      return {};
    }
    lowered->schema_fragment = std::make_shared<const api::SchemaDocument>(std::move(read->fragment));
    lowered->schema.reset();  // built from the replaced document; validation builds the new one
  }
  const auto result = validate_impl(*lowered);
  Shown out;
  for (const auto& error : result.errors) {
    const auto& e = error.finding();
    const auto* dialect = std::get_if<error::DialectFinding>(&error.variant());
    EXPECT_EQ(e.src, lowered->source);
    EXPECT_LE(e.span.offset + e.span.length, e.src->size());
    if (dialect) {
      EXPECT_EQ(e.related, nullptr);
    }
    out.errors.push_back((dialect ? dialect->dialect : "orvane") + ": " + e.message + " @ " +
                         std::string(e.src->substr(e.span.offset, e.span.length)));
  }
  for (const auto& w : result.warnings) out.warnings.push_back(w.display());
  return out;
}

TEST(Validate, EmptyPolicySetHasNoFindings) {
  const auto shown = validate_text("");
  EXPECT_TRUE(shown.errors.empty());
  EXPECT_TRUE(shown.warnings.empty());
}

TEST(Validate, OrvaneThenTemporalThenProviderFindings) {
  const std::string text =
      "permit(principal, action == Action::\"view\", resource) when {\n"
      "  temporal { Action::\"view\"::request {} && context.input.zz > 1 } && ns::p(1) > 2 && context.nope == 1 };\n"
      "forbid(principal, action == Action::\"view\", resource) when { resource.missing == 1 };";
  const auto shown = validate_text(text);
  EXPECT_EQ(shown.errors,
            (std::vector<std::string>{
                "orvane: for policy `policy_0`, unexpected type: expected Long but saw String @ ns::p(1)",
                "orvane: for policy `policy_0`, attribute `nope` in context for Action::\"view\" not found @ "
                "context.nope",
                "orvane: for policy `policy_1`, attribute `missing` on entity type `Doc` not found @ resource.missing",
                "temporal: action `view` has no context field `input` for `context.input` @ context.input.zz > 1",
                "temporal: this `when`/`unless` conjunct does not vary with the current timepoint; it monitors "
                "nothing @ context.input.zz > 1",
                "provider: provider `ns::p` is not present in the provider declarations @ ns::p(1)",
            }));
  EXPECT_TRUE(shown.warnings.empty());
}

TEST(Validate, OrvaneFindingsCarryTheReportOfTheirError) {
  // `related` is what a report facility is handed: the same message and help, and the label the
  // span was taken from.
  const std::string text =
      "permit(principal, action == Action::\"view\", resource) when { resource.missing == 1 && resource.owner.missing && context.ip > 1 };";
  const auto lowered = policy_set::LoweredPolicySet::from_str(text, {}, {kSchema});
  ASSERT_TRUE(lowered) << lowered.error().display();
  const auto result = validator::Validator{}.validate(*lowered);
  ASSERT_EQ(result.errors.size(), 3u);
  std::vector<std::string> helps;
  for (const auto& error : result.errors) {
    const auto& f = error.finding();
    ASSERT_NE(f.related, nullptr) << f.message;
    EXPECT_EQ(f.related->message(), f.message);
    EXPECT_EQ(f.related->help(), f.help) << f.message;
    ASSERT_EQ(f.related->labels().size(), 1u) << f.message;
    EXPECT_EQ(f.related->labels().front().loc.span.offset, f.span.offset) << f.message;
    EXPECT_EQ(f.related->labels().front().label, f.detail) << f.message;
    helps.push_back(f.message + " | " + f.help.value_or("(no help)"));
  }
  EXPECT_EQ(helps, (std::vector<std::string>{
                       "for policy `policy_0`, attribute `missing` on entity type `Doc` not found | did you mean `owner`?",
                       "for policy `policy_0`, attribute `missing` on entity type `User` not found | (no help)",
                       "for policy `policy_0`, unexpected type: expected Long but saw String | (no help)",
                   }));
}

TEST(Validate, UnlocatedFindingsCoverTheirPolicy) {
  const std::string text =
      "permit(principal, action, resource);\n"
      "permit(principal is Doc, action == Action::\"view\", resource);";
  EXPECT_EQ(validate_text(text).errors,
            (std::vector<std::string>{"orvane: for policy `policy_1`, unable to find an applicable action given the "
                                      "policy scope constraints @ permit(principal is Doc, action == "
                                      "Action::\"view\", resource);"}));
}

TEST(Validate, ASchemaThatDoesNotValidateIsOneFinding) {
  // Reported over the whole source; the policies are not checked against a broken schema.
  EXPECT_EQ(validate_text("permit(principal, action, resource);", kSchema, "entity A in [Nope];").errors,
            (std::vector<std::string>{"orvane: failed to resolve type: Nope @ permit(principal, action, resource);"}));
}

// The lowering's validated schema is the one policies are checked against: built once, never
// again from its document. Swapped for a schema whose `Doc` has no `owner`, the same lowered set
// reports the missing attribute that its own document declares.
TEST(Validate, ChecksAgainstTheSchemaTheLoweringBuilt) {
  const std::string text = "permit(principal, action == Action::\"view\", resource) when { resource.owner == principal };";
  auto lowered = policy_set::LoweredPolicySet::from_str(text, {}, {kSchema});
  ASSERT_TRUE(lowered) << lowered.error().display();
  EXPECT_TRUE(validator::Validator{}.validate(*lowered).passed());
  auto parsed = policy_set::ParsedPolicySet::parse(text, service_schema::ServiceSchema{});
  ASSERT_TRUE(parsed);
  auto swapped = api::lower(*parsed, kSchema);
  ASSERT_TRUE(swapped);
  swapped->schema = orvane_policy::Schema::from_orvaneschema_str(
                        "entity User; entity Doc;\n"
                        "action \"view\" appliesTo { principal: [User], resource: [Doc], context: { ip: String } };\n")
                        .value();
  const auto result = validate_impl(*swapped);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors.front().finding().message,
            "for policy `policy_0`, attribute `owner` on entity type `Doc` not found");
}

TEST(Validate, SpansAreClampedIntoTheSource) {
  struct Case {
    std::uint64_t start, end;
    std::size_t offset, length;
  };
  const std::vector<Case> cases{{2, 5, 2, 3}, {5, 2, 5, 0}, {8, 20, 8, 2}, {30, 40, 10, 0}, {0, 10, 0, 10}};
  for (const auto& c : cases) {
    const auto span = error::clamp_span(c.start, c.end, 10);
    EXPECT_EQ(span.offset, c.offset) << c.start << ".." << c.end;
    EXPECT_EQ(span.length, c.length) << c.start << ".." << c.end;
  }
}

TEST(Validate, WarningsDisplayAsTheirOrvaneWarning) {
  const std::string text = "permit(principal, action, resource) when { \"\u202e\" == \"x\" };";
  const auto result = validator::Validator{}.validate(policy_set::LoweredPolicySet::from_str(text, {}, {kSchema}).value());
  ASSERT_FALSE(result.warnings.empty());
  std::vector<std::string> shown;
  for (const auto& w : result.warnings) {
    const auto* orvane = std::get_if<error::OrvaneWarning>(&w.variant());
    ASSERT_NE(orvane, nullptr);
    shown.push_back(w.display());
    EXPECT_EQ(w.display(), orvane->display);
  }
  EXPECT_NE(shown.front().find("for policy `policy_0`"), std::string::npos) << shown.front();
  EXPECT_TRUE(result.passed());
}

}  // namespace
}  // namespace vestrin_language::validate
