// Pin injection, symmetric pins and universal pins.
#include <gtest/gtest.h>

#include "support.h"
#include "vestrin_language/event_schema/pin.h"
#include "vestrin_language/event_schema/relativize.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::event_schema;
namespace testing = vestrin_language::event_schema::testing;

using namespace testing;

// Turns condition text into a typed condition, lets inject_pins() add the schema's pins to it in
// place, and compares the printed shape. A second group of tests builds pins and events by hand
// and checks is_symmetric() on single pins, then universal_pins() on lists of events. The two
// groups share the helpers from support.h but no state, so each test stands alone.
std::string injected(std::string_view text, const DerivedEventSchema& schema) {
  tast::Condition condition = condition_of(text);
  inject_pins(condition, schema);
  return shape(condition);
}

// A pin is appended even when the text already sets the same field: the first case ends up with
// callerPrincipal twice, the written principal.boss first and the schema's principal after it.
// Injection reaches predicates under not, since, formerly, previous, exists and inside count and
// sum. The untouched cases matter as much, since they show that a predicate the schema cannot
// match is left alone and is not an error.
TEST(InjectPins, PinsFollowTheWrittenArgumentsWhereverPredicatesStand) {
  const DerivedEventSchema schema = default_like_schema();
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Raw strings keep the quotes of `Action::"read"` readable; the expected shapes list a
  // predicate's arguments in their final order.
  const Case cases[] = {
      {R"(Action::"read"::request { callerPrincipal: principal.boss })",
       R"((pred Action::"read" request (callerPrincipal (scope principal boss)) (callerPrincipal (scope principal))))"},
      // A kind the schema does not derive, or a path without `Action`, stays unchanged.
      {R"(Action::"read"::reply {})", R"((pred Action::"read" reply))"},
      {R"(Other::"read"::request {})", R"((pred Other::"read" request))"},
      {R"(formerly within 1h (Action::"read"::error {}))",
       R"((formerly 1h (pred Action::"read" error (callerPrincipal (scope principal)))))"},
      {R"(previous within 1h (!Action::"read"::error {}))",
       R"((previous 1h (not (pred Action::"read" error (callerPrincipal (scope principal))))))"},
      {R"(Action::"read"::request {} since within 1h Action::"write"::response {})",
       R"((since (pred Action::"read" request (callerPrincipal (scope principal))) 1h (pred Action::"write" response (callerPrincipal (scope principal)))))"},
      {R"(exists (x: Long). (Action::"read"::request { requestId: x }))",
       R"((exists (x: Long) (pred Action::"read" request (requestId (var x)) (callerPrincipal (scope principal)))))"},
      {R"((count for (t: Timepoint). where Action::"read"::request {} && tp(t)) == 2)",
       R"((cmp == (count (for (t: Timepoint)) (and (pred Action::"read" request (callerPrincipal (scope principal))) (tp t))) (long 2)))"},
      {R"(1 < (sum x for (x: Long). where Action::"write"::request { requestId: x }))",
       R"((cmp < (long 1) (sum x (for (x: Long)) (pred Action::"write" request (requestId (var x)) (callerPrincipal (scope principal))))))"},
      // A macro-call aggregate's arguments are not entered.
      {R"((m(Action::"read"::request {})) == 1)",
       R"((cmp == (agg-call (call m (pred Action::"read" request))) (long 1)))"},
  };
  for (const Case& c : cases) EXPECT_EQ(injected(c.text, schema), c.expected) << c.text;
}

// The written tenant "t" stays, then the two pins follow in the order the event lists them,
// context pin first. A nested field path is printed joined with a dot, so {"g", "owner"} becomes
// g.owner. The event's action type has a namespace, and the predicate names it in full.
TEST(InjectPins, ContextPinsBecomeContextFieldsInPinOrder) {
  DerivedEventSchema schema;
  schema.events.push_back(event({"Ns", "Action"}, "go", "request",
                                {context_pin({"tenant"}, {"org", "tenant"}),
                                 scope_pin({"g", "owner"}, {"resource", "owner"})}));
  EXPECT_EQ(injected(R"(Ns::Action::"go"::request { tenant: "t" })", schema),
            R"((pred Ns::Action::"go" request (tenant (string "t")) (tenant (context org tenant)) (g.owner (scope resource owner))))");
}

TEST(InjectPins, LongChainsAreWalkedWithoutRecursion) {
  tast::Condition chain = condition_of(R"(Action::"read"::request {})");
  // Each round makes the chain so far the left side of a new conjunction, so after the loop the
  // one predicate sits 200,000 levels down on the left. A walk that called itself for each level
  // could exhaust the stack here.
  for (int i = 0; i < 200000; ++i) {
    // The old chain is moved into the new node; copying it would duplicate the whole chain in each
    // round.
    chain = tast::Condition{
        tast::And{std::move(chain), tast::Condition{tast::Tp{tast::BinderSlot::plain("t")}, {}}},
        {}};
  }
  inject_pins(chain, default_like_schema());
  // Follows the left sides down in a loop as well, so that the check itself does not recurse.
  const tast::Condition* at = &chain;
  while (const auto* conjunction = std::get_if<tast::And>(&at->kind)) at = conjunction->left.get();
  // The predicate was written without arguments, so the one it holds now is the injected pin.
  EXPECT_EQ(std::get<tast::Predicate>(at->kind).args.size(), 1u);
}

// For a scope pin the table accepts two exact pairs: callerPrincipal with principal, and
// callerResource with resource. A longer path such as principal.id breaks the match, and so does
// another field name. A context pin is symmetric when field and value are the same path, compared
// element by element: the single element "org.tenant" is not equal to {"org", "tenant"}, although
// both print alike.
TEST(UniversalPins, SymmetryOfScopeAndContextPins) {
  struct Case {
    Pin pin;
    bool symmetric;
  };
  const Case cases[] = {
      {scope_pin({"callerPrincipal"}, {"principal"}), true},
      {scope_pin({"callerResource"}, {"resource"}), true},
      {scope_pin({"callerPrincipal"}, {"principal", "id"}), false},
      {scope_pin({"owner"}, {"principal"}), false},
      {scope_pin({"callerResource"}, {"principal"}), false},
      {context_pin({"tenant"}, {"tenant"}), true},
      {context_pin({"org", "tenant"}, {"org", "tenant"}), true},
      {context_pin({"tenant"}, {"org", "tenant"}), false},
      {context_pin({"org.tenant"}, {"org", "tenant"}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_symmetric(c.pin), c.symmetric)
        << text_of(c.pin.field) << " = " << text_of(c.pin.value) << " context " << c.pin.is_context;
  }
}

TEST(UniversalPins, OnlySymmetricPinsOnEveryEventAreUniversal) {
  const DerivedEventSchema defaults = default_like_schema();
  // The last value of a UniversalPin tells context pins (true) from scope pins (false).
  EXPECT_EQ(universal_pins(defaults.events),
            (std::vector<UniversalPin>{{{"callerPrincipal"}, {"principal"}, false}}));

  const Pin principal = scope_pin({"callerPrincipal"}, {"principal"});
  const Pin resource = scope_pin({"callerResource"}, {"resource"});
  const Pin tenant = context_pin({"tenant"}, {"tenant"});
  // Sets the same field as the pin above but takes its value from a different context path, so it
  // is not symmetric.
  const Pin moved = context_pin({"tenant"}, {"org", "tenant"});
  const Pin owner = scope_pin({"owner"}, {"principal"});
  // On one event only; pinned to another value elsewhere; not symmetric though everywhere.
  EXPECT_EQ(universal_pins({event({"Action"}, "a", "x", {principal, tenant}),
                            event({"Action"}, "b", "x", {context_pin({"tenant"}, {"t"})})}),
            std::vector<UniversalPin>{});
  // Both events hold both pins, in swapped order, and the result is still empty: being present
  // everywhere is not enough without symmetry.
  EXPECT_EQ(universal_pins({event({"Action"}, "a", "x", {owner, moved}),
                            event({"Action"}, "b", "x", {moved, owner})}),
            std::vector<UniversalPin>{});
  // Order of the first event; the others may hold them anywhere; duplicates are kept.
  EXPECT_EQ(universal_pins({event({"Action"}, "a", "x", {tenant, resource, tenant}),
                            event({"Action"}, "b", "x", {resource, owner, tenant})}),
            (std::vector<UniversalPin>{{{"tenant"}, {"tenant"}, true},
                                       {{"callerResource"}, {"resource"}, false},
                                       {{"tenant"}, {"tenant"}, true}}));
  // A single event: all of its symmetric pins.
  EXPECT_EQ(universal_pins({event({"Action"}, "a", "x", {owner, principal})}),
            (std::vector<UniversalPin>{{{"callerPrincipal"}, {"principal"}, false}}));
  // With no events there is no first event to take pins from, so the result is empty.
  EXPECT_EQ(universal_pins({}), std::vector<UniversalPin>{});
}

}  // namespace
