// The evaluator on conditions written as policy text: short circuits and the locations errors
// take, the operators' errors, attribute, tag and `in` access with their hints, partial
// evaluation with typed unknowns, and deep input.
#include "orvane_policy_core/evaluator/evaluator.h"

#include <gtest/gtest.h>

#include "eval_support.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/parser/text_to_cst.h"

namespace orvane_policy_core::evaluator {
namespace {

using namespace eval_support;

struct Case {
  std::string text;
  std::string expected;
};

// alice (in admins, in staff through the closure) views d1; entities with many, five, no
// attributes, and one with tags.
class EvaluatorTest : public ::testing::Test {
 protected:
  // The attribute counts sit on both sides of a limit: a hint names at most five attributes, so
  // those of `User::"five"` are listed in full, while `User::"many"` with seven gets a to e and "2
  // more". `User::"tagged"` has the attribute `t` and the tags `x` and `y`, with no name in
  // common. `User::"ghost"`, used in the tables, is not in the store.
  EvaluatorTest()
      : entities_(store({
            entity("User::\"alice\"", {"Group::\"admins\""}, {{"age", "30"}, {"dept", "\"eng\""}}),
            entity("Group::\"admins\"", {"Group::\"staff\""}),
            entity("Group::\"staff\""),
            entity("User::\"many\"", {}, {{"a", "1"}, {"b", "1"}, {"c", "1"}, {"d", "1"}, {"e", "1"}, {"f", "1"}, {"g", "1"}}),
            entity("User::\"five\"", {}, {{"a", "1"}, {"b", "1"}, {"c", "1"}, {"d", "1"}, {"e", "1"}}),
            entity("User::\"bare\""),
            entity("User::\"tagged\"", {}, {{"t", "1"}}, {{"x", "\"vx\""}, {"y", "2"}}),
        })),
        request_(request("User::\"alice\"", "Action::\"view\"", "Doc::\"d1\"",
                         context_of("{n: 1, flag: true, s: \"text\", rec: {x: 1}}"))),
        evaluator_(request_, entities_, registry()) {}

  void run(const std::vector<Case>& cases) {
    Faults faults;
    for (const Case& c : cases) faults.check(c.text, describe(evaluator_.partial_interpret(expr_of(c.text), {})), c.expected);
    EXPECT_EQ(faults.text(), "");
  }

  entities::Entities entities_;
  ast::Request request_;
  Evaluator evaluator_;
};

// A chain of `&&` (`||`) nested in left operands ends at the first operand that decides it: the
// value is the outermost link's, at its location, and no later operand is evaluated; a link of
// the other operator between them still evaluates its right operand.
TEST_F(EvaluatorTest, LeftNestedChainsEndAtTheirDecidingOperand) {
  // In `false && principal.nope || true` the `&&` ends at false, but the `||` around it must still
  // read its right operand and gives true. `&&` binds tighter, so `true || principal.nope &&
  // false` is decided by its first operand. In the long row the left part comes to false, `true &&
  // principal.nope` is then read, and its error is the result.
  const Case cases[] = {
      {"false && principal.nope && principal.nope && principal.nope", "value: false"},
      {"true || principal.nope || principal.nope", "value: true"},
      {"context.flag && false && principal.nope && principal.nope", "value: false"},
      {"false && principal.nope || true", "value: true"},
      {"true || principal.nope && false", "value: true"},
      {"(false || false) && principal.nope && principal.nope", "value: false"},
      {"false && principal.nope || false || true && principal.nope",
       "error: `User::\"alice\"` does not have the attribute `nope` [help: available attributes: [age,dept]] @ "
       "`principal.nope`"},
      {"1 && true && true", "error: type error: expected bool, got long @ `1`"},
  };
  Faults faults;
  for (const Case& c : cases) {
    const Expr e = expr_of(c.text);
    const auto r = evaluator_.partial_interpret(e, {});
    faults.check(c.text, describe(r), c.expected);
    // For `false && principal.nope || true` the value's snippet has to be that full text, not the
    // `true` that decided it. Errors are left out of this check because theirs point at the
    // failing operand, like the `1` of the last row, and `describe` has already shown that.
    if (r && r->is_value()) faults.check(c.text + " (location)", describe_loc(r->as_value()->loc()), "`" + c.text + "`");
  }
  EXPECT_EQ(faults.text(), "");
  // 100,000 links: decided by the first (every later one would fail), or taken to the end.
  for (const bool first : {false, true}) {
    // The first literal is the innermost left operand, and every turn puts another `&&` around it.
    // With false, the right operands are `principal.nope`, so reading one would give an error;
    // with true, they are all true and no link decides early. Both must give the value itself: a
    // recursion limit is not accepted here, so the length of such a chain must not count as
    // nesting.
    Expr chain = Expr(Expr::Lit{ast::Literal(first)});
    for (int i = 0; i < 100000; ++i) {
      chain = Expr(Expr::And{Expr::Ref::make(std::move(chain)),
                             Expr::Ref::make(first ? Expr(Expr::Lit{ast::Literal(true)}) : expr_of("principal.nope"))});
    }
    EXPECT_EQ(describe(evaluator_.partial_interpret(chain, {})), first ? "value: true" : "value: false");
  }
}

// A type error is located at the operand of the wrong type, not at the operator. Operands are read
// from left to right, so `principal.left` fails before `principal.right`, but record fields are
// read in the order of their names: in `{b: principal.second, a: principal.first}` the value of
// `a` fails first although it is written last.
TEST_F(EvaluatorTest, ShortCircuitsAndErrorLocations) {
  // The receiver of a method-style call counts as an argument, so `isInRange` with two in its
  // parentheses is reported as having three where two are expected, located at the whole call.
  // Sets drop duplicates, `[1, 1, 2, 1]` becoming `[1, 2]`, and records come out sorted by name.
  // `containsAll` of an empty set is true, and `containsAny` on an empty set is false.
  run({
      {"false && principal.nope", "value: false"},
      {"true || principal.nope", "value: true"},
      {"true && 1", "error: type error: expected bool, got long @ `1`"},
      {"false || \"s\"", "error: type error: expected bool, got string @ `\"s\"`"},
      {"1 && true", "error: type error: expected bool, got long @ `1`"},
      {"if 1 then true else false", "error: type error: expected bool, got long @ `1`"},
      {"if false then principal.nope else 2", "value: 2"},
      {"1 == principal.nope",
       "error: `User::\"alice\"` does not have the attribute `nope` [help: available attributes: [age,dept]] @ `principal.nope`"},
      {"principal.left == principal.right",
       "error: `User::\"alice\"` does not have the attribute `left` [help: available attributes: [age,dept]] @ `principal.left`"},
      {"{b: principal.second, a: principal.first}",
       "error: `User::\"alice\"` does not have the attribute `first` [help: available attributes: [age,dept]] @ `principal.first`"},
      {"[1, 1, 2, 1]", "value: [1, 2]"},
      {"{b: 1, a: 2}", "value: {a: 2, b: 1}"},
      {"[1].containsAll([])", "value: true"},
      {"[].containsAny([1])", "value: false"},
      {"[1, 2].contains(2)", "value: true"},
      {"1.contains(1)", "error: type error: expected set, got long @ `1`"},
      {"[1].containsAll(2)", "error: type error: expected set, got long @ `2`"},
      {"\"abc\" like \"a*\"", "value: true"},
      {"1 like \"a*\"", "error: type error: expected string, got long @ `1`"},
      {"principal is User", "value: true"},
      {"1 is User", "error: type error: expected (entity of type `any_entity_type`), got long @ `1`"},
      {"context.n + 1 == 2 && context.flag", "value: true"},
      {"context.rec.x", "value: 1"},
      {"decimal(\"1.5\").lessThan(decimal(\"2.0\"))", "value: true"},
      {"decimal(1)", "error: type error: expected string, got long @ `1`"},
      {"ip(\"1.2.3.4\").isInRange(ip(\"1.2.3.0/24\"), 1)",
       "error: wrong number of arguments provided to extension function `isInRange`: expected 2, got 3 @ "
       "`ip(\"1.2.3.4\").isInRange(ip(\"1.2.3.0/24\"), 1)`"},
  });
}

// A comparison picks the operand to blame by type. If only one side is of a comparable type, the
// other is reported wherever it stands, so `1 < "a"` and `"a" <= 1` both point at `"a"`, and `true
// < duration("1h")` points at `true`. If both are comparable but differ, the right one is measured
// against the left. If neither is, the left one is reported with the list of the three types.
TEST_F(EvaluatorTest, OperatorsOnValues) {
  // The integer rows work at the ends of the signed 64-bit range. The smallest value is reached as
  // `-9223372036854775807 - 1`; negating it or multiplying it by -1 would need
  // 9223372036854775808, one more than the largest, so both are errors. Adding 0 to the largest
  // value or multiplying it by 1 stays inside and must not be refused. The messages carry the
  // operands' values, the locations the whole operation.
  run({
      {"1 == \"1\"", "value: false"},
      {"[1, 2] == [2, 1]", "value: true"},
      {"1 < \"a\"", "error: type error: expected long, got string @ `\"a\"`"},
      {"\"a\" <= 1", "error: type error: expected long, got string @ `\"a\"`"},
      {"\"a\" < \"b\"",
       "error: type error: expected one of [long, datetime, duration], got string [help: Only types long, datetime, "
       "duration support comparison] @ `\"a\"`"},
      {"decimal(\"1.0\") < decimal(\"2.0\")",
       "error: type error: expected one of [long, datetime, duration], got decimal [help: Only types long, datetime, "
       "duration support comparison] @ `decimal(\"1.0\")`"},
      {"datetime(\"2020-01-01\") < duration(\"1h\")", "error: type error: expected datetime, got duration @ `duration(\"1h\")`"},
      {"true < duration(\"1h\")", "error: type error: expected duration, got bool @ `true`"},
      {"datetime(\"2020-01-01\") < datetime(\"2021-01-01\")", "value: true"},
      {"datetime(\"2021-01-01\") <= datetime(\"2021-01-01\")", "value: true"},
      {"3 <= 2", "value: false"},
      {"9223372036854775807 + 1",
       "error: integer overflow while attempting to add the values `9223372036854775807` and `1` @ `9223372036854775807 + 1`"},
      {"(-9223372036854775807 - 1) - 1",
       "error: integer overflow while attempting to subtract the values `-9223372036854775808` and `1` @ "
       "`(-9223372036854775807 - 1) - 1`"},
      {"(-9223372036854775807 - 1) * -1",
       "error: integer overflow while attempting to multiply the values `-9223372036854775808` and `-1` @ "
       "`(-9223372036854775807 - 1) * -1`"},
      {"-(-9223372036854775807 - 1)",
       "error: integer overflow while attempting to negate the value `-9223372036854775808` @ `-(-9223372036854775807 - 1)`"},
      {"-(9223372036854775807)", "value: -9223372036854775807"},
      {"9223372036854775807 + 0", "value: 9223372036854775807"},
      {"9223372036854775807 * 1", "value: 9223372036854775807"},
      {"\"a\" + 1", "error: type error: expected long, got string @ `\"a\"`"},
      {"1 - \"a\"", "error: type error: expected long, got string @ `\"a\"`"},
      {"[].isEmpty()", "value: true"},
      {"{}.isEmpty()", "error: type error: expected set, got record @ `{}`"},
      {"!1", "error: type error: expected bool, got long @ `1`"},
  });
}

// A set or record written of literals alone is made at once, not in steps: the same value as the
// steps make of the same container with one child computed, its names in byte-wise order, each
// element with its literal's location (of equal elements, the one written last).
TEST_F(EvaluatorTest, ContainersOfLiteralsAreWhatTheirStepsMake) {
  // Appends the offset of each element to the described container, in the container's own
  // iteration order; for a record the name goes before the offset. A result that is not a value is
  // only described, and an element without a location shows as "none".
  const auto shown = [&](const std::string& text) {
    auto result = evaluator_.partial_interpret(expr_of(text), {});
    if (!result || !result->is_value()) return describe(result);
    const Value& value = *result->as_value();
    std::string out = describe(result) + " at";
    // Offsets in the text given: the condition's own starts at the container's.
    const std::uint32_t base = value.loc() ? value.loc()->span.offset : 0;
    const auto at = [&](const Value& element) {
      auto loc = element.loc();
      out += loc ? " " + std::to_string(loc->span.offset - base) : " none";
    };
    if (const ast::Set* set = value.as_set()) {
      for (const Value& element : *set) at(element);
    }
    if (const ast::RecordMap* record = value.as_record()) {
      for (const auto& [name, element] : *record) {
        out += " " + std::string(name);
        at(element);
      }
    }
    return out;
  };
  // Offsets count bytes from the opening bracket. In `[2, 1, 2, 1]` the twos stand at 1 and 7 and
  // the ones at 4 and 10; the set lists 1 before 2 and keeps the later of each, hence "10 7". In
  // the first record `Z` sorts before `z` and both before the accented name, which takes two
  // bytes, so the 2 after it is at 13 and the 3 at 19.
  const std::vector<Case> cases = {
      {"[2, 1, 2, 1]", "value: [1, 2] at 10 7"},
      {"[\"b\", \"a\", true, false, 7]", "value: [false, true, 7, \"a\", \"b\"] at 17 11 24 6 1"},
      {"{z: 1, \"\u00e9\": 2, Z: 3}", "value: {Z: 3, z: 1, \"\u00e9\": 2} at Z 19 z 4 \u00e9 13"},
      {"{a: [2, 1], b: {}}", "value: {a: [1, 2], b: {}} at a 4 b 15"},
      {"[]", "value: [] at"},
      {"{}", "value: {} at"},
  };
  Faults faults;
  for (const Case& c : cases) faults.check(c.text, shown(c.text), c.expected);
  // The same containers with a child computed take the steps and give the same values.
  const std::vector<std::pair<std::string, std::string>> stepped = {
      {"[2, 1, 2, 1]", "[2, 1, 2, if true then 1 else 0]"},
      {"{z: 1, \"\u00e9\": 2, Z: 3}", "{z: 1, \"\u00e9\": 2, Z: if true then 3 else 0}"},
      {"{a: [2, 1], b: {}}", "{a: [2, 1], b: if true then {} else {}}"},
  };
  for (const auto& [literal, computed] : stepped) {
    faults.check(computed, describe(evaluator_.partial_interpret(expr_of(computed), {})),
                 describe(evaluator_.partial_interpret(expr_of(literal), {})));
  }
  EXPECT_EQ(faults.text(), "");
}

// An absent entity is an error for `.x` and `getTag` but plain false for `has` and `hasTag`, and
// `in` holds for equal uids, so `User::"ghost"` is in itself without being stored. Every element
// of a set to the right of `in` has to be an entity: `principal in [principal, 1]` fails on the 1
// although its first element matches.
TEST_F(EvaluatorTest, AttributeTagAndHierarchyAccess) {
  // Asking for an attribute under a tag's name, or the reverse, adds a note that the other kind
  // exists. An entity's names are listed bare, those of the record of two are quoted, and the
  // record of six gets a bare list cut after five with "1 more". A set or a record to the left of
  // `in` brings a help text; a long there gets the type error alone.
  run({
      {"User::\"many\".h",
       "error: `User::\"many\"` does not have the attribute `h` [help: available attributes: [a,b,c,d,e, ... (2 more "
       "attributes) ]] @ `User::\"many\".h`"},
      {"User::\"five\".z",
       "error: `User::\"five\"` does not have the attribute `z` [help: available attributes: [a,b,c,d,e]] @ `User::\"five\".z`"},
      {"User::\"bare\".z",
       "error: `User::\"bare\"` does not have the attribute `z` [help: `User::\"bare\"` does not have any attributes] @ "
       "`User::\"bare\".z`"},
      {"User::\"tagged\".getTag(\"t\")",
       "error: `User::\"tagged\"` does not have the tag `t` [help: available tags: [x,y]; note that an attribute (not a tag) "
       "named `t` does exist] @ `User::\"tagged\".getTag(\"t\")`"},
      {"User::\"tagged\".x",
       "error: `User::\"tagged\"` does not have the attribute `x` [help: available attributes: [t]; note that a tag (not an "
       "attribute) named `x` does exist] @ `User::\"tagged\".x`"},
      {"User::\"tagged\".getTag(\"x\")", "value: \"vx\""},
      {"User::\"tagged\".hasTag(\"t\")", "value: false"},
      {"User::\"tagged\" has x", "value: false"},
      {"User::\"tagged\" has t", "value: true"},
      {"User::\"tagged\".getTag(1)", "error: type error: expected string, got long @ `1`"},
      {"1.getTag(\"x\")", "error: type error: expected (entity of type `any_entity_type`), got long @ `1`"},
      {"{a: 1, b: 2}.c",
       "error: record does not have the attribute `c` [help: available attributes: [\"a\", \"b\"]] @ `{a: 1, b: 2}.c`"},
      {"{a: 1, b: 2, c: 3, d: 4, e: 5, f: 6}.z",
       "error: record does not have the attribute `z` [help: available attributes: [a,b,c,d,e, ... (1 more attributes) ]] @ "
       "`{a: 1, b: 2, c: 3, d: 4, e: 5, f: 6}.z`"},
      {"{}.z", "error: record does not have the attribute `z` [help: record does not have any attributes] @ `{}.z`"},
      {"{a: 1} has a", "value: true"},
      {"User::\"ghost\".x", "error: entity `User::\"ghost\"` does not exist @ `User::\"ghost\"`"},
      {"User::\"ghost\".getTag(\"x\")", "error: entity `User::\"ghost\"` does not exist @ `User::\"ghost\"`"},
      {"User::\"ghost\" has x", "value: false"},
      {"User::\"ghost\".hasTag(\"x\")", "value: false"},
      {"User::\"ghost\" in User::\"ghost\"", "value: true"},
      {"User::\"ghost\" in [User::\"ghost\"]", "value: true"},
      {"1.x", "error: type error: expected one of [record, (entity of type `any_entity_type`)], got long @ `1`"},
      {"1 has x", "error: type error: expected one of [record, (entity of type `any_entity_type`)], got long @ `1`"},
      {"principal in Group::\"staff\"", "value: true"},
      {"principal in [Doc::\"x\", Group::\"admins\"]", "value: true"},
      {"principal in []", "value: false"},
      {"principal in principal", "value: true"},
      {"Group::\"staff\" in principal", "value: false"},
      {"principal in [principal, 1]", "error: type error: expected (entity of type `any_entity_type`), got long @ `1`"},
      {"principal in 1", "error: type error: expected one of [set, (entity of type `any_entity_type`)], got long @ `1`"},
      {"[principal] in principal",
       "error: type error: expected (entity of type `any_entity_type`), got set [help: `in` is for checking the entity "
       "hierarchy; use `.contains()` to test set membership] @ `[principal]`"},
      {"{a: 1} in principal",
       "error: type error: expected (entity of type `any_entity_type`), got record [help: `in` is for checking the entity "
       "hierarchy; use `has` to test if a record has a key] @ `{a: 1}`"},
      {"1 in principal", "error: type error: expected (entity of type `any_entity_type`), got long @ `1`"},
  });
}

// Requests with unknown entries, built in code since policy text has no unknowns.
class PartialTest : public ::testing::Test {
 protected:
  // The uid is read only to get at its entity type, and the id `x` is dropped: `unknown("User")`
  // stands for some user whose id is not known.
  static ast::EntityUIDEntry unknown(std::string_view type) {
    return ast::EntityUIDEntry::unknown(uid(std::string(type) + "::\"x\"").entity_type());
  }
  static Expr unknown_expr(std::string name) { return Expr(Expr::Unknown{ast::Unknown{std::move(name), std::nullopt}}); }

  std::string eval(const ast::Request& request, const Expr& e) {
    Evaluator ev(request, entities_, registry());
    return describe(ev.partial_interpret(e, {}));
  }

  entities::Entities entities_ = store({entity("User::\"alice\"", {}, {{"age", "30"}})});
};

// The principal is some `User`, the resource some `Doc`, the action is known, and the context,
// given as `std::nullopt`, is unknown too. Entities of different types cannot be equal, so
// `principal == resource` is false without either id. Equal types decide nothing, and even
// `principal == principal` stays a residual.
TEST_F(PartialTest, TypedUnknownsDecideWhatTheirTypeDecides) {
  ast::Request req(unknown("User"), ast::EntityUIDEntry::known(uid("Action::\"view\"")), unknown("Doc"), std::nullopt);
  Faults faults;
  // After a residual left operand, a right one that would fail is kept as written: `principal.age
  // || 1` gives no type error. Under a residual condition the branches of an `if` are still
  // reduced, `1 + 1` becoming 2, and a failing one is kept. A field can be taken from a record
  // that also holds a bare unknown, but not from one with `principal + 1`, which could still fail
  // once the principal is known. `>` appears as a negated `<=`.
  const Case cases[] = {
      {"principal == Doc::\"x\"", "value: false"},
      {"Doc::\"x\" == principal", "value: false"},
      {"principal == User::\"alice\"", "residual: (unknown(\"principal\")) == User::\"alice\""},
      {"principal == resource", "value: false"},
      {"principal == principal", "residual: (unknown(\"principal\")) == (unknown(\"principal\"))"},
      {"principal is User", "value: true"},
      {"principal is Doc", "value: false"},
      {"principal.age", "residual: (unknown(\"principal\")).age"},
      {"principal has age", "residual: (unknown(\"principal\")) has age"},
      {"principal + 1", "residual: (unknown(\"principal\")) + 1"},
      {"!principal", "residual: !(unknown(\"principal\"))"},
      {"principal like \"a*\"", "residual: (unknown(\"principal\")) like \"a*\""},
      {"[principal, 1]", "residual: [unknown(\"principal\"), 1]"},
      {"{b: principal, a: 1}", "residual: {a: 1, b: unknown(\"principal\")}"},
      {"{a: 1, b: principal}.a", "value: 1"},
      {"{a: 1, b: principal} has b", "value: true"},
      {"{a: 1, b: principal}.c",
       "error: record does not have the attribute `c` [help: available attributes: [\"a\", \"b\"]] @ `{a: 1, b: principal}.c`"},
      {"{a: 1 + 1, b: principal}.a", "value: 2"},
      {"{a: 1, b: principal + 1}.a", "residual: {a: 1, b: (unknown(\"principal\")) + 1}.a"},
      {"{a: 1, b: principal + 1} has a", "residual: {a: 1, b: (unknown(\"principal\")) + 1} has a"},
      {"context.n", "residual: (unknown(\"context\")).n"},
      {"true && principal.age > 1", "residual: true && (!(((unknown(\"principal\")).age) <= 1))"},
      {"false || principal.age", "residual: false || ((unknown(\"principal\")).age)"},
      {"false && principal.age", "value: false"},
      {"principal.age && User::\"alice\".nope", "residual: ((unknown(\"principal\")).age) && (User::\"alice\".nope)"},
      {"principal.age || 1", "residual: ((unknown(\"principal\")).age) || 1"},
      {"if principal.age then 1 + 1 else User::\"alice\".nope",
       "residual: if ((unknown(\"principal\")).age) then 2 else (User::\"alice\".nope)"},
      {"if true then principal else 1", "residual: unknown(\"principal\")"},
      {"principal.getTag(\"t\")", "residual: (unknown(\"principal\")).getTag(\"t\")"},
      {"decimal(principal)", "residual: decimal(unknown(\"principal\"))"},
  };
  for (const Case& c : cases) faults.check(c.text, eval(req, expr_of(c.text)), c.expected);

  // Untyped unknowns and a call of no known function stay residual.
  ast::Request untyped(ast::EntityUIDEntry::unknown(), ast::EntityUIDEntry::unknown(), ast::EntityUIDEntry::unknown(),
                       ast::Context::empty());
  faults.check("untyped ==", eval(untyped, expr_of("principal == resource")),
               "residual: (unknown(\"principal\")) == (unknown(\"resource\"))");
  faults.check("untyped is", eval(untyped, expr_of("principal is User")), "residual: (unknown(\"principal\")) is User");
  Expr call = Expr::call_extension_fn(ast::Name::unqualified(*ast::UnreservedId::try_from(ast::Id("nofunc"))), {unknown_expr("u"), expr_of("1")});
  // With an unknown argument the call is kept, so the missing `nofunc` goes unnoticed. With values
  // only it has to be carried out, and the missing function becomes an error. That call is built
  // in code and not read from text, hence its "<no location>".
  faults.check("unknown function", eval(untyped, call), "residual: nofunc(unknown(\"u\"), 1)");
  Expr known_call = Expr::call_extension_fn(call.as<Expr::ExtensionFunctionApp>()->fn_name, {expr_of("1")});
  faults.check("unknown function on values", eval(untyped, known_call),
               "error: extension function `nofunc` does not exist @ <no location>");
  EXPECT_EQ(faults.text(), "");
}

TEST_F(PartialTest, ResidualsAndValuesCarryTheExpressionsLocation) {
  ast::Request req(unknown("User"), ast::EntityUIDEntry::known(uid("Action::\"view\"")), unknown("Doc"), std::nullopt);
  Evaluator ev(req, entities_, registry());
  Expr e = expr_of("principal.age");
  auto r = ev.partial_interpret(e, {});
  ASSERT_TRUE(r && !r->is_value());
  EXPECT_EQ(describe_loc(r->as_residual()->source_loc()), "`principal.age`");
  Expr v = expr_of("(1 + 2)");
  auto value = ev.partial_interpret(v, {});
  ASSERT_TRUE(value && value->is_value());
  // The parentheses are not part of the expression's location, so `(1 + 2)` gives `1 + 2`.
  EXPECT_EQ(describe_loc(value->as_value()->loc()), "`1 + 2`");
  // A residual becomes `NonValue` where a value is needed.
  auto strict = ev.interpret(e, {});
  ASSERT_FALSE(strict);
  EXPECT_EQ(describe(strict.error()),
            "error: the expression contains unknown(s): `(unknown(\"principal\")).age` [help: consider using the partial "
            "evaluation APIs] @ `principal.age`");
}

// The innermost expression under evaluation locates an error raised without one; the stack
// guard's error belongs to the parent of the node it refused.
TEST(DeepInput, NestedExpressionsGiveRecursionLimitOrAValue) {
  entities::Entities empty;
  ast::Request req = request("User::\"a\"", "Action::\"b\"", "Doc::\"c\"", ast::Context::empty());
  Evaluator ev(req, empty, registry());
  constexpr int depth = 100000;
  Expr nots = Expr(Expr::Lit{ast::Literal(true)});
  Expr ifs = Expr(Expr::Lit{ast::Literal(1)});
  Expr sets = Expr(Expr::Lit{ast::Literal(1)});
  // `nots` gets 100,000 negations, an even number, so its value is true again. In `ifs` the
  // growing part sits in the `then` branch under a true condition and has to be followed to the
  // end; the 2 of an `else` would show a wrong turn. `sets` is one-element sets nested just as
  // deep.
  for (int i = 0; i < depth; ++i) {
    nots = Expr(Expr::UnaryApp{ast::UnaryOp::Not, Expr::Ref::make(std::move(nots))});
    ifs = Expr(Expr::If{Expr::Ref::make(Expr(Expr::Lit{ast::Literal(true)})),
                        Expr::Ref::make(std::move(ifs)),
                        Expr::Ref::make(Expr(Expr::Lit{ast::Literal(2)}))});
    sets = Expr::set({std::move(sets)});
  }
  // Each either evaluates (an even number of negations of true, the innermost 1) or stops.
  const std::pair<const Expr*, std::string> cases[] = {{&nots, "value: true"}, {&ifs, "value: 1"}, {&sets, "deep set"}};
  for (const auto& [e, value] : cases) {
    std::string got = describe(ev.partial_interpret(*e, {}));
    // Either outcome passes, but an error has to be the recursion limit; the location after "@" is
    // not compared. "deep set" is only a marker: for that row a value is accepted without
    // comparing its text.
    if (got.starts_with("error")) {
      EXPECT_TRUE(got.starts_with("error: recursion limit reached @ ")) << got;
    } else if (value != "deep set") {
      EXPECT_EQ(got, value);
    }
  }
  RestrictedEvaluator restricted(registry());
  auto r = restricted.partial_interpret(ast::BorrowedRestrictedExpr::new_unchecked(sets));
  if (!r) EXPECT_EQ(r.error().message(), "recursion limit reached");
  else EXPECT_TRUE(r->is_value());
}

// Where the stack's bounds cannot be read (a process without `/proc`, a frame on a stack the
// guard does not know), shallow input parses and evaluates; the nesting counts still refuse
// deep input.
TEST(DeepInput, UnreadableStackBoundsStopOnlyDeepInput) {
  kernel::StackBoundsScope unreadable{kernel::StackBounds{}};
  // With empty bounds the stack check does not report a low stack, so it cannot be what refuses
  // the deep text below.
  ASSERT_FALSE(kernel::stack_is_low());
  entities::Entities empty;
  ast::Request req = request("User::\"a\"", "Action::\"b\"", "Doc::\"c\"", ast::Context::empty());
  Evaluator ev(req, empty, registry());
  EXPECT_EQ(describe(ev.partial_interpret(expr_of("1 + 1"), {})), "value: 2");
  EXPECT_EQ(describe(ev.partial_evaluate(policy_of("permit(principal, action, resource) when { 1 + 1 == 2 };"))),
            "value: true");
  const std::string deep = std::string(100000, '[') + "1" + std::string(100000, ']');
  auto cst = parser::parse_policy("permit(principal, action, resource) when { " + deep + " };");
  // Parsing the 100,000 nested brackets succeeds; the refusal comes from the next step, the
  // conversion to a template, so this text never gets as far as an evaluation.
  ASSERT_TRUE(cst.has_value());
  auto converted = parser::cst_to_ast::to_policy_template(*cst, ast::PolicyID("p"));
  ASSERT_FALSE(converted.has_value());
  EXPECT_EQ(converted.error().message(), "recursion limit reached");
}

// A parent chain of 100,000 entities: taken as given, checked, and walked by `in`.
TEST(DeepInput, LongParentChains) {
  constexpr int length = 100000;
  // Each uid is made once from the type and its id, for its entity and as the parent of the one
  // before: reading a uid's text costs more than the rest of building the chain that both stores
  // below are given.
  const ast::EntityType user = uid("User::\"u0\"").entity_type();
  std::vector<EntityUID> uids;
  uids.reserve(length);
  for (int i = 0; i < length; ++i) uids.emplace_back(user, ast::Eid("u" + std::to_string(i)));
  // Builds the list anew for each store, since the store takes it over. u0 has the parent u1, u1
  // has u2, and so on; the last, u99999, has none, which is why `i + 1` is tested before it is
  // used as an index. Only direct parents are given.
  auto chain = [&] {
    std::vector<Entity> list;
    list.reserve(length);
    for (int i = 0; i < length; ++i) {
      Entity::UidSet parents;
      if (i + 1 < length) parents.insert(uids[i + 1]);
      list.emplace_back(uids[i], Entity::AttrMap{}, Entity::UidSet{}, std::move(parents), Entity::AttrMap{});
    }
    return list;
  };
  // `Trust` does not fill in the missing ancestors, so `in` sees only what each entity was given:
  // u0 is in u1, its parent, but not in u99999, though the chain leads there.
  auto trusted = entities::Entities::from_entities(chain(), nullptr, entities::ClosureMode::Trust, registry());
  ASSERT_TRUE(trusted);
  ast::Request req = request("User::\"u0\"", "Action::\"b\"", "Doc::\"c\"", ast::Context::empty());
  Evaluator ev(req, *trusted, registry());
  EXPECT_EQ(describe(ev.partial_interpret(expr_of("principal in User::\"u1\""), {})), "value: true");
  EXPECT_EQ(describe(ev.partial_interpret(expr_of("principal in User::\"u99999\""), {})), "value: false");

  // `Verify` refuses the same list: u0 is under u1 and u1 under u2, but u0 was not given u2 as an
  // ancestor, so the hierarchy is not closed.
  auto verified = entities::Entities::from_entities(chain(), nullptr, entities::ClosureMode::Verify, registry());
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message(), "transitive closure computation/enforcement error");
}

}  // namespace
}  // namespace orvane_policy_core::evaluator
