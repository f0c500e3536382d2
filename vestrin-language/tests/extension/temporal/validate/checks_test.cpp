// Term typing, display and compatibility; the timepoint, type and sum checks of one field.
#include <gtest/gtest.h>

#include "extension/temporal/validate/support.h"
#include "support/tight_stack.h"
#include "vestrin_language/extension/temporal/validate/checks.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::extension;
using namespace vestrin_language::extension::temporal;
using namespace vestrin_language::extension::temporal::validate;
namespace testing = vestrin_language::extension::temporal::validate::testing;
namespace ast = vestrin_language::extension::temporal::ast;

using namespace testing;

// The messages of `check`, each with the block text its span covers.
template <class Check>
std::vector<std::string> run(const api::TemporalField& f, Check check) {
  // The check appends its findings to `out`, and the messages come back in that order with repeats
  // kept. An expected vector therefore fixes the count and the order of the findings as well as
  // their wording.
  std::vector<LeafError> out;
  check(f, out);
  std::vector<std::string> shown;
  for (const auto& e : out) shown.push_back(e.message);
  return shown;
}

// Parses `text` as a whole temporal block and runs the timepoint check alone on it, so type or
// window problems in the text cannot show up here. An empty result means the check had nothing to
// report.
std::vector<std::string> timepoints(const std::string& text) {
  return run(field(text), [](const auto& f, auto& out) { check_timepoints(f, out); });
}

// Literals carry their type in themselves, so they can be typed with no action and no declared
// variables. Paths into the context cannot.
TEST(TemporalChecks, TermTypesOfLiterals) {
  auto lhs = [](const std::string& text) {
    // A bare term is not a condition, so it is made the left side of an equality and taken out
    // again below. With `[1, 2]` the block read is `[1, 2] == 0`; the `0` is there for the reader
    // and its type is never asked for.
    const auto f = field(text + " == 0");
    return term_type(std::get<ast::Comparison>(f.temporal.condition.kind).lhs, {}, std::nullopt, nullptr, nullptr);
  };
  // The namespace is dropped from the type: `Ns::User` gives `entity:User`, the same as a plain
  // `User` would.
  EXPECT_EQ(lhs(R"(Ns::User::"u")"), "entity:User");
  // An empty array has no element to take a type from, so it is plain `array`. That differs from
  // the `array<?>` two lines down, which stands for elements that disagree, and the compatibility
  // test treats the two differently.
  EXPECT_EQ(lhs("[]"), "array");
  EXPECT_EQ(lhs("[1, 2]"), "array<int>");
  EXPECT_EQ(lhs(R"([1, "a"])"), "array<?>");
  EXPECT_EQ(lhs("[[1], [2]]"), "array<array<int>>");
  EXPECT_EQ(lhs(R"(decimal("1.5"))"), "decimal");
  EXPECT_EQ(lhs("true"), "boolean");
  EXPECT_EQ(lhs("context.input.amount"), std::nullopt);  // no action handle
}

// Two things are covered: how internal type names are worded for messages, and which pairs of
// types may meet as a predicate argument or across an equality.
TEST(TemporalChecks, DisplayAndCompatibility) {
  EXPECT_EQ(display_type("array<?>"), "mixed-type array");
  EXPECT_EQ(display_type("entity:User"), "User");
  // The rewording reaches inside `array<...>`: the element `entity:User` becomes `User` here, and
  // an inner `array<?>` becomes `mixed-type array` in the next line. A bare `entity` has no name
  // after a colon to show, so it stays as it is.
  EXPECT_EQ(display_type("array<entity:User>"), "array<User>");
  EXPECT_EQ(display_type("array<array<?>>"), "array<mixed-type array>");
  EXPECT_EQ(display_type("entity"), "entity");
  EXPECT_EQ(display_type("int"), "int");
  // The two relations are held side by side because they part in one row: two different entity
  // types may be compared with each other, but one may not be passed where the other is expected.
  struct Case {
    const char* a;
    const char* b;
    bool argument;
    bool equality;
  };
  // A type without detail fits any detailed one of its kind: `entity` fits `entity:User`, and
  // `array` fits `array<int>` in either order, also one level down inside an array. `array<?>` is
  // no such wildcard and is refused against `array<int>`.
  const std::vector<Case> cases{
      {"entity:User", "entity:Group", false, true}, {"entity:User", "entity", true, true},
      {"array<int>", "array", true, true},          {"array", "array<int>", true, true},
      {"array<int>", "array<?>", false, false},     {"array<entity:A>", "array<entity>", true, true},
      {"int", "string", false, false},              {"int", "int", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(argument_compatible(c.a, c.b), c.argument) << c.a << " / " << c.b;
    EXPECT_EQ(equality_compatible(c.a, c.b), c.equality) << c.a << " / " << c.b;
  }
}

// A condition varies with the timepoint when something in it is tied to an event, such as a
// predicate or a variable that a predicate binds. A comparison over the request's context alone
// has no such tie and is reported.
TEST(TemporalChecks, Timepoints) {
  const std::string conjunct =
      "this `when`/`unless` conjunct does not vary with the current timepoint; it monitors nothing";
  const std::string body = "this temporal operator's body does not vary with the current timepoint; it monitors nothing";
  EXPECT_EQ(timepoints("context.input.amount > 5"), std::vector<std::string>{conjunct});
  // The static part is the operator's body, so the finding is about the body, and no second
  // finding about the enclosing conjunct is added.
  EXPECT_EQ(timepoints("formerly within 1h (context.input.flag == true)"), std::vector<std::string>{body});
  // `x > 3` mentions no event itself, but `x` is bound by the predicate before it, so the whole
  // conjunct counts as varying.
  EXPECT_EQ(timepoints(R"(exists (x: Long). A::"a"::ev { f: x } && x > 3)"), std::vector<std::string>{});
  EXPECT_EQ(timepoints("exists (x: Long). (x == 1)"), std::vector<std::string>{});
  EXPECT_EQ(timepoints(R"((count for (y: Long). where A::"a"::ev { g: y }) > 3)"), std::vector<std::string>{});
  // A variable bound only under a negation does not join the rule-wide set.
  EXPECT_EQ(collect_rule_wide_tp_binders(
                field(R"(exists (y: Long). A::"a"::ev { f: y } && !(exists (x: Long). B::"b"::ev { f: x }))")
                    .temporal.condition),
            (std::set<std::string>{"y"}));
  // Each side of `since` is judged by itself: the predicate on the left does not make up for a
  // right side that reads just the context.
  EXPECT_EQ(timepoints(R"(A::"a"::ev {} since within 1h (context.input.amount > 1))"),
            std::vector<std::string>{"the right side of `since` does not vary with the current timepoint; it monitors "
                                     "nothing"});
}

// Chains and runs inside a conjunct are looked at by loops (on a tight stack here), every operand
// reached: a chain varies where one of its conjuncts does, a run where its body does.
TEST(TemporalChecks, TimepointsOfLongChainsAndRuns) {
  const std::string conjunct =
      "this `when`/`unless` conjunct does not vary with the current timepoint; it monitors nothing";
  const std::string body = "this temporal operator's body does not vary with the current timepoint; it monitors nothing";
  // One comparison plus 20000 more gives a chain of 20001 operands, none of which varies, so an
  // answer can be given only after looking at the whole chain.
  std::string statics = "context.input.amount > 1";
  for (int i = 0; i < 20000; ++i) statics += " && context.input.amount > 1";
  // The length is odd, so the run as a whole still negates its body.
  const std::string bangs(20001, '!');
  // Where a predicate is present it comes last, after all the static operands, so a walk that
  // stopped early would report a finding the row does not expect. The static rows expect exactly
  // one message, not one for each operand.
  const std::vector<std::pair<api::TemporalField, std::vector<std::string>>> cases = {
      {field("exists (x: Long). (" + statics + R"( && A::"a"::ev { f: x }))"), {}},
      {field("!(" + statics + ")"), {conjunct}},
      {field(bangs + "(context.input.flag == true)"), {conjunct}},
      {field(bangs + R"((A::"a"::ev {}))"), {}},
      {field("formerly within 1h (" + statics + ")"), {body}},
      {field("formerly within 1h (" + bangs + "(" + statics + R"( && A::"a"::ev {})))"), {}},
  };
  // Set up after the cases are built, so parsing these long texts happens before it and the check
  // is what has to manage with little stack.
  tight_stack::TightStack tight(512 * 1024);
  std::string faults;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto got = run(cases[k].first, [](const auto& f, auto& out) { check_timepoints(f, out); });
    // The row's index stands for its text, which would be far too long to print.
    if (got != cases[k].second) faults += std::to_string(k) + ": " + (got.empty() ? "none" : got.front()) + "\n";
  }
  EXPECT_EQ(faults, "");
}

// Runs the type check on `text` as a block of a rule that covers `actions`. The default is the
// single action `view`, whose input fields give the context paths below their types.
std::vector<std::string> types(const std::string& text, std::vector<api::ActionRef> actions = {{"view", {}}}) {
  // The schema view is built on the first call and shared by the later ones. It is const, so no
  // call can affect the next.
  static const auto info = schema_info::SchemaInfo::from_validator_schema(schema_from());
  return run(field(text, std::move(actions)), [](const auto& f, auto& out) { check_types(f, info, out); });
}

TEST(TemporalChecks, Types) {
  // `declared` is the internal name of the type, not the one written in the rule: a variable
  // declared `Long` is reported as `int`.
  const auto tp = [](const char* declared) {
    return std::string("`tp(t)` binds `t` to the current timepoint, but `t` is declared `") + declared +
           "`; a `tp` variable must be declared `Timepoint`";
  };
  EXPECT_EQ(types("exists (t: Long). tp(t)"), std::vector<std::string>{tp("int")});
  EXPECT_EQ(types("exists (t: Timepoint). tp(t)"), std::vector<std::string>{});
  EXPECT_EQ(types("exists (u: Long). A::\"a\"::ev { f: u } && exists (t: Long). A::\"a\"::ev { f: t }"), std::vector<std::string>{});
  // Ordering works on `int` alone here: two decimals agree in type and are still refused, while
  // the equality below asks only that both sides agree.
  EXPECT_EQ(types(R"(A::"a"::ev {} && decimal("1.0") < decimal("2.0"))"),
            std::vector<std::string>{"comparison requires numeric operands on both sides, got `decimal` and `decimal`"});
  EXPECT_EQ(types(R"(A::"a"::ev {} && "a" == 1)"),
            std::vector<std::string>{"equality requires both sides to have the same type, got `string` and `int`"});
  // Context paths are typed through the rule's action.
  EXPECT_EQ(types(R"(A::"a"::ev {} && context.input.amount < "x")"),
            std::vector<std::string>{"comparison requires numeric operands on both sides, got `int` and `string`"});
  // The argument's declared type comes from the input of `view`, and both types are shown without
  // the `entity:` prefix. The next case passes a `User` and an integer for the same action and is
  // accepted.
  EXPECT_EQ(types(R"(Action::"view"::request { input.who: Group::"g" })"),
            std::vector<std::string>{"argument `input.who` of `view` expects `User` but got `Group`"});
  EXPECT_EQ(types(R"(Action::"view"::request { input.who: User::"g", input.amount: 3 })"), std::vector<std::string>{});
  EXPECT_EQ(types(R"(A::"a"::ev {} && principal.level == 1)"), std::vector<std::string>{});  // ambiguous: no type
  // `resource` can be typed because `view` has one resource type, `Group`. `principal.level` above
  // has no single type, so nothing is reported for it.
  EXPECT_EQ(types(R"(A::"a"::ev {} && resource == "g")"),
            std::vector<std::string>{"equality requires both sides to have the same type, got `Group` and `string`"});
  // Two actions giving the same finding at the same place: reported once.
  EXPECT_EQ(types(R"(A::"a"::ev {} && "a" == 1)", {{"view", {}}, {"q\\\"x", {}}}).size(), 1u);
  // An action that admits none of the rule's types is skipped; an unknown one still types literals.
  EXPECT_EQ(types(R"(A::"a"::ev {} && "a" == 1)", {{"nope", {}}}).size(), 1u);
}

TEST(TemporalChecks, Sums) {
  // Only the declared type of `v` changes between the cases; the binding predicate and the
  // comparison stay the same, so a difference in the message comes from the type.
  const auto sums = [](const std::string& type) {
    return run(field("(sum v for (v: " + type + R"(). where A::"a"::ev { f: v }) > 1)"),
               [](const auto& f, auto& out) { check_sums(f, out); });
  };
  // `Timepoint` and `decimal` each get a sentence of their own on why they cannot be summed. Any
  // other type, such as `Ns::String` below, gets the plain message with its name as written.
  EXPECT_EQ(sums("Timepoint"),
            std::vector<std::string>{"cannot sum `v`: sum requires a `Long` summand, but `v` is `Timepoint`. Timepoints "
                                     "are ordinal positions, not quantities — use a Timepoint in the `for (…)` binders "
                                     "to keep per-timepoint rows, not as the value being summed."});
  EXPECT_EQ(sums("decimal"),
            std::vector<std::string>{"cannot sum `v`: sum requires a `Long` summand, but `v` is `Decimal`. Vestrin "
                                     "arithmetic operates only on `Long` values, not decimals."});
  EXPECT_EQ(sums("Ns::String"),
            std::vector<std::string>{"cannot sum `v`: sum requires a `Long` summand, but `v` is `Ns::String`."});
  EXPECT_EQ(sums("Long"), std::vector<std::string>{});
}

}  // namespace
