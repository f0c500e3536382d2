// Every public error text that reaches users, each produced through the public operation that
// returns it where one can (the two request kinds no public request can reach are built from
// the core error they carry).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api_support.h"
#include "orvane_policy/api/engine.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/extensions/extensions.h"

namespace {

using orvane_policy::Context;
using orvane_policy::EntityUid;
using orvane_policy::Request;
using orvane_policy::RestrictedExpression;
using orvane_policy::Schema;

// One action, `view`, which takes a `User` or `Color` principal, a `Doc` resource and a context
// whose `n` is a Long. The refusal cases below each depart in one place from a request that fits
// this, such as `User::"u"`, `view`, `Doc::"d"` with `{n: 1}`, so the text can only be about that
// place.
constexpr const char* kSchemaText =
    "entity User;\n"
    "entity Doc;\n"
    "entity Color enum [\"red\", \"blue\"];\n"
    "action view appliesTo { principal: [User, Color], resource: Doc, context: { n: Long } };\n";

// Built on the first call and kept for the rest of the run, so the address handed to
// `Request::create` stays valid and the schema text is read once for both tests.
const Schema& schema() {
  static const Schema instance = Schema::from_orvaneschema_str(kSchemaText).value();
  return instance;
}

EntityUid uid(const std::string& text) { return EntityUid::from_str(text).value(); }

// Builds the context `{n: value}` without a schema, so a value of the wrong type passes here and
// is refused later by `Request::create`. The "context not valid" case needs this: it puts the
// string "x" where the schema wants a Long.
Context context_n(RestrictedExpression value) {
  std::vector<std::pair<std::string, RestrictedExpression>> pairs;
  pairs.emplace_back("n", std::move(value));
  return Context::from_pairs(std::move(pairs)).value();
}

// The text a request against the schema is refused with, or "(accepted)".
std::string refused(const std::string& principal, const std::string& action, const std::string& resource,
                    Context context = context_n(RestrictedExpression::new_long(1))) {
  auto request = Request::create(uid(principal), uid(action), uid(resource), std::move(context), &schema());
  return request ? "(accepted)" : request.error().message();
}

// Compares whole texts, not fragments, so a changed quote or backtick in a message counts as a
// fault.
TEST(PublicErrorTexts, EveryRequestKindAndTheWrappedTexts) {
  struct Case {
    const char* what;
    // A callable, so that each text is produced in the loop below and not while the table is being
    // built.
    std::function<std::string()> produce;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"undeclared principal type", [] { return refused("Nope::\"a\"", "Action::\"view\"", "Doc::\"d\""); },
       "principal type `Nope` is not declared in the schema"},
      {"undeclared resource type", [] { return refused("User::\"u\"", "Action::\"view\"", "Nope::\"d\""); },
       "resource type `Nope` is not declared in the schema"},
      {"undeclared action", [] { return refused("User::\"u\"", "Action::\"edit\"", "Doc::\"d\""); },
       "request's action `Action::\"edit\"` is not declared in the schema"},
      {"principal type not valid", [] { return refused("Doc::\"x\"", "Action::\"view\"", "Doc::\"d\""); },
       "principal type `Doc` is not valid for `Action::\"view\"`"},
      {"resource type not valid", [] { return refused("User::\"u\"", "Action::\"view\"", "User::\"v\""); },
       "resource type `User` is not valid for `Action::\"view\"`"},
      {"context not valid",
       [] { return refused("User::\"u\"", "Action::\"view\"", "Doc::\"d\"", context_n(RestrictedExpression::new_string("x"))); },
       "context `{n: \"x\"}` is not valid for `Action::\"view\"`"},
      {"id outside an enumerated type", [] { return refused("Color::\"green\"", "Action::\"view\"", "Doc::\"d\""); },
       "entity `Color::\"green\"` is of an enumerated entity type, but `\"green\"` is not declared as a valid eid"},
      {"unknown extension function",
       [] {
         // `nope` is a well-formed name that no extension declares, so the lookup fails and its
         // core error can be wrapped by hand. The `error()` call relies on that failure.
         auto lookup = orvane_policy_core::extensions::Extensions::all_available().func(
             orvane_policy_core::ast::Name::unqualified(
                 orvane_policy_core::ast::UnreservedId::try_from(orvane_policy_core::ast::Id("nope")).value()));
         return orvane_policy::RequestValidationError(lookup.error()).message();
       },
       "extension function `nope` does not exist"},
      {"schema construction", [] { return Schema::from_orvaneschema_str("entity A in [Nope];").error().message(); },
       "failed to resolve type: Nope"},
      {"context evaluation",
       [] {
         // `new_decimal` takes `1.2.3` without complaint. The failure comes when `from_pairs`
         // evaluates the constructor call, which is why the text speaks of evaluating.
         std::vector<std::pair<std::string, RestrictedExpression>> pairs;
         pairs.emplace_back("d", RestrictedExpression::new_decimal("1.2.3"));
         return Context::from_pairs(std::move(pairs)).error().message();
       },
       "error while evaluating `decimal` extension function: `1.2.3` is not a well-formed decimal value"},
  };
  // Mismatches are collected and asserted once after the loop, so one run shows every wrong text
  // together with what was produced instead.
  std::vector<std::string> faults;
  for (const Case& c : cases) {
    const std::string got = c.produce();
    if (got != c.text) faults.push_back(std::string(c.what) + ": [" + got + "]");
  }
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// One policy earns two warnings: it compares two different string literals, so its condition can
// never hold, and one of them contains a bidirectional control character.
TEST(PublicErrorTexts, ValidationWarningsShowTheirOwnText) {
  auto set = orvane_policy::PolicySet::try_from(
                 api_test::static_set({{"p0", "permit(principal, action, resource) when { \"a\u202eb\" == \"x\" };"}}))
                 .value();
  auto result = orvane_policy::Validator(schema()).validate(set);
  // Comparing the whole list fixes the number and the order of the warnings too: the impossible
  // policy first, then the control character.
  std::vector<std::string> texts;
  for (const auto& w : result.warnings) texts.push_back(w.message());
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "for policy `p0`, policy is impossible: the policy expression evaluates to false for all valid "
                       "requests",
                       "for policy `p0`, string `\"a\u202eb\"` contains BIDI control characters",
                   }));
}

}  // namespace
