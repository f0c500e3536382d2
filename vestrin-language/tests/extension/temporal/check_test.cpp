// The static checks: every message with the cases that reach it and the near cases that pass,
// run through the block parse entry (which runs the three checks in order), then the variable
// sets and helpers the checks are made of, on trees parsed without checks.
#include "vestrin_language/extension/temporal/check.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "vestrin_language/extension/temporal/temporal.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::extension;
using namespace vestrin_language::extension::temporal;

using check::Names;

std::string outcome(std::string_view text) {
  auto parsed = Temporal::parse(text, {100, 100 + text.size()});
  if (!parsed) return parsed.error().message();
  EXPECT_EQ(parsed->span, (error::Span{100, 100 + text.size()})) << text;
  return "ok";
}

struct Case {
  std::string_view text;
  std::string expected;
};

template <std::size_t N>
void check_all(const Case (&cases)[N]) {
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << "text: " << c.text;
}

std::string reserved(std::string_view name) {
  return "`" + std::string(name) +
         "` is a reserved word and cannot be used as a binder name; `principal`, `action`, "
         "`resource`, and `context` are the Orvane request variables — rename the `exists` / "
         "`for` / `tp` variable";
}

TEST(TemporalChecks, ReservedBinderNames) {
  const Case cases[] = {
      {R"(exists (context: Long). A::"a"::ev { f: context })", reserved("context")},
      {R"(exists (x: T). tp(principal) && A::"a"::ev { f: x })", reserved("principal")},
      {R"(exists (n: Long). (count for (resource: T). where A::"a"::ev { f: resource }) == n)",
       reserved("resource")},
      // Reserved even where the range check is skipped for macro material.
      {"exists (action: T). f()", reserved("action")},
      // Case and prefixes differ from the reserved words.
      {R"(exists (Context: T). A::"a"::ev { f: Context })", "ok"},
      {R"(exists (act: T). A::"a"::ev { f: act })", "ok"},
      {R"(exists (principals: T). tp(principals))", "ok"},
  };
  check_all(cases);
}

std::string existential(std::string_view x) {
  std::string n(x);
  return "existential variable `" + n +
         "` is not range-restricted by any positive atom in the `exists` body; bind it with a "
         "predicate field (`P{ f: " +
         n + " }`), a `tp(" + n + ")`, or an equality (`(count …) == " + n + "`)";
}

TEST(TemporalChecks, ExistentialVariablesMustBeRangeRestricted) {
  const Case cases[] = {
      {R"(exists (x: T). !A::"a"::ev { f: x })", existential("x")},
      {R"(exists (x: T). A::"a"::ev {} && x > 3)", existential("x")},
      {R"(exists (x: T). A::"a"::ev { f: x } since within 5m B::"b"::ev {})", existential("x")},
      {R"(exists (x: T). x == *)", existential("x")},
      {R"(exists (x: T). A::"a"::ev { f: x })", "ok"},
      {R"(exists (x: T). A::"a"::ev { f: [x] } && x == 1)", "ok"},
      {"exists (t: Timepoint). tp(t)", "ok"},
      // A macro call in the body skips the range check (expansion runs the checks again).
      {"exists (x: T). f(x)", "ok"},
      // A macro parameter as the binder is left to expansion, which reports it as stray.
      {R"(exists (?x: T). A::"a"::ev { f: ?x })", "ok"},
      // Macro material elsewhere in the block does not excuse a body without any.
      {R"((exists (x: T). !A::"a"::ev { f: x }) && f())", existential("x")},
      {R"(f() && exists (x: T). A::"a"::ev {} && x > 3)", existential("x")},
  };
  check_all(cases);
}

// What a node restricts is kept per node and found from its operands': an inner `exists` hides
// its own name from the bodies around it, a `since` restricts by its anchor alone, and past the
// names kept per node (more than 64) the sets are walked again; each must say what the walk says.
TEST(TemporalChecks, RestrictedNamesOfNestedBodiesAnswerAsAWalk) {
  std::string wide_args;
  std::string wide_binders;
  for (int i = 0; i < 70; ++i) {
    wide_args += ", g" + std::to_string(i) + ": v" + std::to_string(i);
    wide_binders += "exists (v" + std::to_string(i) + ": T). ";
  }
  const std::string wide_hidden = wide_binders + "exists (x: T). (exists (x: T). A::\"a\"::ev { f: x" + wide_args + " })";
  const std::string wide_other = wide_binders + "exists (x: T). (exists (y: T). A::\"a\"::ev { f: x, h: y" + wide_args + " })";
  const Case cases[] = {
      {R"(exists (x: T). (exists (x: T). A::"a"::ev { f: x }) && B::"b"::ev {})", existential("x")},
      {R"(exists (x: T). exists (x: T). A::"a"::ev { f: x })", existential("x")},
      {R"(exists (x: T). formerly within 5m (exists (x: T). A::"a"::ev { f: x }))", existential("x")},
      {R"(exists (x: T). exists (y: T). A::"a"::ev { f: x, g: y })", "ok"},
      {R"(exists (x: T). formerly within 5m (exists (y: T). A::"a"::ev { f: y } && B::"b"::ev { g: x }))", "ok"},
      {R"(exists (x: T). B::"b"::ev { f: x } since within 5m (exists (x: T). A::"a"::ev { f: x }))", existential("x")},
      {R"(exists (x: T). B::"b"::ev {} since within 5m (exists (y: T). A::"a"::ev { f: x, g: y }))", "ok"},
      {R"(exists (t: Timepoint). formerly within 5m (exists (t: Timepoint). A::"a"::ev {} && tp(t)))", existential("t")},
      {R"(exists (t: Timepoint). formerly within 5m (exists (u: Timepoint). A::"a"::ev {} && tp(t) && tp(u)))", "ok"},
      {wide_hidden, existential("x")},
      {wide_other, "ok"},
  };
  check_all(cases);
}

const std::string nested_aggregate =
    "an aggregate (`sum`/`count`) may appear only as the immediate operand of a comparison, not "
    "as a predicate-argument value or nested in another term";

TEST(TemporalChecks, AggregatesStandOnlyAsWholeComparisonOperands) {
  const Case cases[] = {
      {R"(exists (x: T). A::"a"::ev { f: x, n: count for (y: T). where B::"b"::ev { g: y } })",
       nested_aggregate},
      {R"(exists (x: T). A::"a"::ev { f: x } && x == [1, [count for (y: T). where B::"b"::ev { g: y }]])",
       nested_aggregate},
      {R"(exists (x: T). A::"a"::ev { f: x, n: g(1) })", nested_aggregate},
      {R"(exists (n: Long). (count for (y: T). where B::"b"::ev { g: y }) == n)", "ok"},
      {R"((count for (y: T). where B::"b"::ev { g: y }) > (sum v for (v: Long). where C::"c"::ev { v: v }))",
       "ok"},
  };
  check_all(cases);
}

TEST(TemporalChecks, AggregatesAgreeWithTheirForLists) {
  const Case cases[] = {
      {R"(exists (n: Long). (sum v for (w: Long), (t: Timepoint). where B::"b"::ev { g: w } && tp(t)) == n)",
       "aggregation sums `v`, which is not one of its `for` binders (w, t); the summed variable "
       "must appear in the `for` list (the sum is computed over the `for` columns)"},
      {R"(exists (n: Long). (count for (y: T). where B::"b"::ev { g: y, h: z, i: b }) == n)",
       "variable `b` is used in the aggregation body but is bound by neither the `for` list (y) "
       "nor an enclosing binder; add it to the `for` list"},
      {R"(exists (n: Long). (count for (y: T), (z: T). where B::"b"::ev { g: y }) == n)",
       "`for`-variable `z` does not occur in the aggregation body (y, z); a group-by variable "
       "must be used in the `where` body, otherwise the grouping ranges over an unbounded domain"},
      // Macro calls contribute no variables.
      {"exists (n: Long). (count for (y: T). where f(y)) == n",
       "`for`-variable `y` does not occur in the aggregation body (y); a group-by variable must "
       "be used in the `where` body, otherwise the grouping ranges over an unbounded domain"},
      {R"(exists (n: Long). (count for (y: T). where !B::"b"::ev { g: y }) == n)",
       "aggregation `for`-variable `y` is not range-restricted by any positive atom in the "
       "`where` body; bind it with a predicate field (`P{ f: y }`), a `tp(y)`, or an equality "
       "(`(count …) == y`) — an occurrence under a negation or in the left operand of a `since` "
       "does not restrict"},
      // Unlike `exists`, the range check of `for` variables runs even beside macro material.
      {"(count for (y: T). where f() && y > 1) > 0",
       "aggregation `for`-variable `y` is not range-restricted by any positive atom in the "
       "`where` body; bind it with a predicate field (`P{ f: y }`), a `tp(y)`, or an equality "
       "(`(count …) == y`) — an occurrence under a negation or in the left operand of a `since` "
       "does not restrict"},
      // A variable of an enclosing binder may be read in the body.
      {R"(exists (u: T). A::"a"::ev { f: u } && exists (n: Long). (count for (y: T). where B::"b"::ev { g: y, h: u }) == n)",
       "ok"},
      // Macro forms in a binding position are accepted unchecked.
      {"(count for ($t: Timepoint). where x > 1) > 0",
       "variable `x` is free in this temporal "
       "condition (bound by no `exists` binder or aggregation `for` list); a temporal condition "
       "must be closed — wrap it as `exists (x: <type>). (…)`, or use `*` to match any value"},
  };
  check_all(cases);
}

std::string filter(std::string_view x) {
  std::string n(x);
  return "variable `" + n +
         "` is used in a filter (a comparison or negation) that is not range-restricted by a "
         "preceding conjunct; place a conjunct that binds `" +
         n + "` (a predicate, `tp`, or a binding equality) before it";
}

TEST(TemporalChecks, ConditionsAreClosedAndChainsBindBeforeTheyFilter) {
  const Case cases[] = {
      {R"(A::"a"::ev { f: x, g: b })",
       "variable `b` is free in this temporal condition (bound by no `exists` binder or "
       "aggregation `for` list); a temporal condition must be closed — wrap it as `exists (b: "
       "<type>). (…)`, or use `*` to match any value"},
      // The first failing check decides: the reserved word, not the free variable.
      {R"(A::"a"::ev { f: z } && exists (context: T). tp(context))", reserved("context")},
      {R"(exists (x: T). x > 3 && A::"a"::ev { f: x })", filter("x")},
      {R"(exists (x: T). A::"a"::ev { f: x } && x > 3)", "ok"},
      {R"(exists (x: T). !B::"b"::ev { g: x } && A::"a"::ev { f: x })", filter("x")},
      {R"(exists (x: T). A::"a"::ev { f: x } && !B::"b"::ev { g: x })", "ok"},
      // Windows are looked through; the restriction inside counts for later conjuncts.
      {R"(exists (x: T). formerly within 1h (x > 3) && A::"a"::ev { f: x })", filter("x")},
      {R"(exists (x: T). formerly within 1h A::"a"::ev { f: x } && x > 3)", "ok"},
      {R"(exists (u: T). (exists (n: Long). (count for (y: T). where B::"b"::ev { g: y, h: u }) == n) && A::"a"::ev { f: u })",
       "the equality binding `n` reads `u` inside its aggregate operand (`u` is used in the "
       "aggregation body but not bound by its `for` list), and `u` is not range-restricted by a "
       "preceding conjunct; place the conjunct that binds `u` before the equality, widening the "
       "`exists` scope if needed"},
      {R"(exists (x: T). (B::"b"::ev { g: x } since within 5m C::"c"::ev {}) && A::"a"::ev { f: x })",
       "variable `x` is used in the left operand of a `since` but is restricted neither by the "
       "`since` anchor (its right operand) nor by a preceding conjunct; the left of a `since` is "
       "a per-step condition and cannot bind `x` — restrict it in the anchor or in a conjunct "
       "before the `since`"},
      {R"(exists (x: T). B::"b"::ev { g: x } since within 5m C::"c"::ev { g: x })", "ok"},
      {R"(exists (x: T). A::"a"::ev { f: x } && (B::"b"::ev { g: x } since within 5m C::"c"::ev {}))",
       "ok"},
      // A chain holding macro material is left to the check after expansion.
      {R"(exists (x: T). x > 3 && A::"a"::ev { f: x } && f())", "ok"},
      {R"(f() && (exists (x: T). x > 3 && A::"a"::ev { f: x }))", "ok"},
  };
  check_all(cases);
}

// ---- The operations the checks are made of ---------------------------------------------------

// A macro body that starts as a macro call is an aggregate: conditions that start with a call
// (`tp(t)` included) are written in parentheses here.
ast::Condition body(std::string_view text) {
  auto parsed = parse_macro_body(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().message());
  return std::get<ast::Condition>(*parsed);
}

ast::Term term(std::string_view text) {
  ast::Condition comparison = body("x == " + std::string(text));
  return std::get<ast::Comparison>(comparison.kind).rhs;
}

Names free(std::string_view text) {
  Names out;
  check::collect_free(body(text), out);
  return out;
}

Names restricted(std::string_view text) {
  Names out;
  check::collect_range_restricted(body(text), out);
  return out;
}

TEST(TemporalChecks, FreeAndRangeRestrictedVariables) {
  EXPECT_EQ(free("x == y && exists (y: T). tp(y) && z == [w, 1]"), (Names{"w", "x", "y", "z"}));
  EXPECT_EQ(free("exists ($y: T). tp($y) && tp(?z) && ?s && f(q)"), Names{});
  EXPECT_EQ(free("(sum v for (v: Long). where A::\"a\"::ev { v: v, u: u }) > 0"), Names{"u"});
  EXPECT_EQ(free("?s { f: r }"), Names{"r"});

  EXPECT_EQ(restricted("A::\"a\"::ev { f: x, g: [y], h: 1 } && tp(t) && n == 3 && m == k"),
            (Names{"n", "t", "x"}));
  EXPECT_EQ(restricted("!A::\"a\"::ev { f: x } && x < 3 && x != 1"), Names{});
  EXPECT_EQ(restricted("A::\"a\"::ev { f: x } since within 1m B::\"b\"::ev { g: y }"), Names{"y"});
  EXPECT_EQ(restricted("previous within 1m (tp(t)) && exists (x: T). A::\"a\"::ev { f: x, g: z }"),
            (Names{"t", "z"}));
  EXPECT_EQ(restricted("?s { f: r, g: 1 }"), Names{"r"});
  ast::Condition either{ast::Or{body("(tp(t))"), body("(tp(t))")}, {}};
  Names from_or;
  check::collect_range_restricted(either, from_or);
  EXPECT_EQ(from_or, Names{});
}

TEST(TemporalChecks, HelpersOfTheChecks) {
  using check::eq_restricted_var;
  EXPECT_EQ(eq_restricted_var(term("x"), term("3")), "x");
  EXPECT_EQ(eq_restricted_var(term("3"), term("x")), "x");
  EXPECT_EQ(eq_restricted_var(term("x"), term("count for (y: T). where tp(y)")), "x");
  EXPECT_EQ(eq_restricted_var(term("x"), term("y")), std::nullopt);
  EXPECT_EQ(eq_restricted_var(term("x"), term("*")), std::nullopt);
  EXPECT_EQ(eq_restricted_var(term("_"), term("x")), std::nullopt);
  EXPECT_EQ(eq_restricted_var(term("1"), term("2")), std::nullopt);

  ast::Condition nested = body("(a() && b()) && (c() && (d()))");
  std::vector<std::string> names;
  for (const ast::Condition* conjunct : check::flatten_and(nested)) {
    names.push_back(std::get<ast::Call>(conjunct->kind).name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(check::flatten_and(body("(tp(t))")).size(), 1u);

  auto aggregate = parse_macro_body("count for (x: Long), (?p: T), ($b: Timepoint). where tp(x)");
  ASSERT_TRUE(aggregate);
  EXPECT_EQ(
      check::fmt_for_vars(std::get<ast::Count>(std::get<ast::AggExpr>(*aggregate).kind).binders),
      "x, ?p, $b");

  const std::pair<std::string_view, bool> material[] = {
      {"(tp(t)) && A::\"a\"::ev { f: [1, x] }", false},
      {"exists ($x: T). tp(t)", false},  // an exists slot does not count
      {"(tp($t))", true},
      {"(f())", true},
      {"?s", true},
      {"A::\"a\"::ev { f: [1, [?p]] }", true},
      {"x == $b", true},
      {"x == g(1)", true},
      {"(count for ($t: T). where tp(t)) > 0", false},  // neither do for lists
      {"(count for (t: T). where tp(t) && ?s) > 0", true},
      {"!formerly within 1h (y > 1 since within 1m tp($t))", true},
      {"A::\"a\"::ev {} { g: ?p }", true},
  };
  for (const auto& [text, expected] : material) {
    EXPECT_EQ(check::body_has_sigil(body(text)), expected) << text;
  }
  EXPECT_TRUE(check::term_has_sigil(term("[1, ?p]")));
  EXPECT_FALSE(check::term_has_sigil(term("[1, p]")));
}

TEST(TemporalChecks, PublicChecksTakeTheirStartingSets) {
  ast::Condition uses_y = body("(count for (x: T). where A::\"a\"::ev { f: x, g: y }) > 0");
  EXPECT_FALSE(check::check_condition(uses_y, {}));
  EXPECT_TRUE(check::check_condition(uses_y, {"y"}));

  ast::Condition filters_x = body("x > 3");
  EXPECT_EQ(check::check_demands(filters_x).error(), filter("x"));
  EXPECT_TRUE(check::check_chain(filters_x, {"x"}));

  auto aggregate = parse_macro_body("count for (x: T). where A::\"a\"::ev { f: x, g: y }");
  ASSERT_TRUE(aggregate);
  EXPECT_TRUE(check::check_aggregation(std::get<ast::AggExpr>(*aggregate), {"y"}));
  EXPECT_EQ(check::reject_nested_agg(term("[[count for (x: T). where tp(x)]]")).error(),
            nested_aggregate);
}

// One checker over many blocks: what a failing block leaves behind (names bound in a scope it did
// not close, whether it held macro material) must not reach the next block.
TEST(TemporalChecks, ABlockCheckerKeepsNothingOfTheBlockBefore) {
  const std::string unbound_z =
      "variable `z` is used in the aggregation body but is bound by neither the `for` list (y) nor "
      "an enclosing binder; add it to the `for` list";
  const std::string filters_x_early = R"(exists (x: T). x > 3 && A::"a"::ev { f: x })";
  const Case blocks[] = {
      // Fails inside the scopes of `x` and `n`.
      {R"(exists (x: T). A::"a"::ev { f: x } && exists (n: Long). (count for (y: T). where B::"b"::ev { g: y, h: z }) == n)",
       unbound_z},
      {filters_x_early, filter("x")},
      // Fails in an inner chain with `x` available.
      {R"(exists (x: T). A::"a"::ev { f: x } && (exists (y: T). y > 1 && B::"b"::ev { g: y }))", filter("y")},
      {filters_x_early, filter("x")},
      // Macro material leaves this block's chains alone, not the next block's.
      {R"(exists (x: T). x > 3 && A::"a"::ev { f: x } && f())", "ok"},
      {filters_x_early, filter("x")},
      {R"(exists (x: T). A::"a"::ev { f: x } && x > 3)", "ok"},
  };
  check::BlockChecker checker;
  for (const Case& block : blocks) {
    const ast::Condition condition = body(block.text);
    const check::CheckResult reused = checker.check(condition);
    const check::CheckResult fresh = check::check_block(condition);
    EXPECT_EQ(reused ? "ok" : reused.error(), block.expected) << block.text;
    EXPECT_EQ(fresh ? "ok" : fresh.error(), block.expected) << block.text;
  }
}

// The chain check leaves a block holding macro material anywhere to the check after expansion,
// a chain beside the material included: the two sides of an `Or` (made by hand; the text has no
// disjunction) stand in one chain of one conjunct.
TEST(TemporalChecks, MacroMaterialAnywhereLeavesTheChainsToExpansion) {
  const std::string_view filters_early = R"(exists (x: T). x > 3 && A::"a"::ev { f: x })";
  for (const std::string_view material : {"(f())", "?s", "(tp($t))", "A::\"a\"::ev { f: [?p] }"}) {
    const ast::Condition either{ast::Or{body(filters_early), body(material)}, {}};
    EXPECT_TRUE(check::check_demands(either)) << material;
    const ast::Condition other_way{ast::Or{body(material), body(filters_early)}, {}};
    EXPECT_TRUE(check::check_demands(other_way)) << material;
  }
  const ast::Condition neither{ast::Or{body("(tp(t))"), body(filters_early)}, {}};
  const check::CheckResult checked = check::check_demands(neither);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), filter("x"));
}

// Long chains and deep nests are checked without recursion.
TEST(TemporalChecks, LongChainsAndDeepNests) {
  constexpr std::size_t n = 50000;
  std::string chain = "exists (x: T). A::\"a\"::ev { f: x }";
  for (std::size_t i = 0; i < n; ++i) chain += " && x > 1";
  EXPECT_EQ(outcome(chain), "ok");
  std::string bangs = "exists (x: T). A::\"a\"::ev { f: x } && " + std::string(n, '!') + "x > 1";
  EXPECT_EQ(outcome(bangs), "ok");
  std::string late = "exists (x: T). " + std::string(n, '!') + "x > 1 && A::\"a\"::ev { f: x }";
  EXPECT_EQ(outcome(late), filter("x"));
}

// The inner chains' sets are scoped: a `since` anchor widens its left operand's chain only, an
// `exists` narrows its body's chain only, and both are whole again for the conjuncts after.
TEST(TemporalChecks, InnerChainsSeeTheirOwnSetsOnly) {
  const Case cases[] = {
      {R"(exists (y: T). (B::"b"::ev {} && y > 1) since within 5m C::"c"::ev { g: y })", "ok"},
      {R"(exists (y: T). B::"b"::ev {} since within 5m (y > 1 && C::"c"::ev { g: y }))", filter("y")},
      {R"(exists (x: T). A::"a"::ev { f: x } && !(exists (x: T). (B::"b"::ev { g: x } && x > 1)) && x > 2)",
       "ok"},
      {R"(exists (x: T). A::"a"::ev { f: x } && !(exists (x: T). (x > 1 && B::"b"::ev { g: x })))", filter("x")},
      {R"(exists (x: T). A::"a"::ev { f: x } && (exists (n: Long). ((count for (x: T). where (x > 1 && B::"b"::ev { g: x })) == n)))",
       filter("x")},
      {R"(exists (x: T). A::"a"::ev { f: x } && (exists (n: Long). ((count for (y: T). where (x > 1 && B::"b"::ev { g: y, h: x })) == n)) && x > 2)",
       "ok"},
  };
  check_all(cases);
}

// A chain whose every conjunct binds a new name: the set grows in place, so the check costs what
// the conjuncts bind, not that times the chain's length (the release benchmark
// `vestrin-py/benches/bounded_inputs.py` runs 8,000).
TEST(TemporalChecks, ChainsThatBindANameEachStayLinear) {
  constexpr std::size_t n = 2000;
  std::string binders;
  std::string conjuncts;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string x = "x" + std::to_string(i);
    binders += (i == 0 ? "(" : ", (") + x + ": Long)";
    conjuncts += (i == 0 ? "" : " && ") + std::string("A::\"a\"::ev { f: ") + x + " }";
  }
  auto counted = [&](const std::string& body) {
    return "(count for " + binders + ". where (" + body + ")) > 1";
  };
  EXPECT_EQ(outcome(counted(conjuncts)), "ok");
  // Each filter reads the name bound just before it; the last reads one bound after it.
  std::string filters;
  for (std::size_t i = 0; i < n; ++i) {
    filters += (i == 0 ? "" : " && ") + std::string("A::\"a\"::ev { f: x") + std::to_string(i) + " }";
    if (i + 1 < n) filters += " && x" + std::to_string(i) + " > 0";
  }
  EXPECT_EQ(outcome(counted(filters)), "ok");
  const std::string last = "x" + std::to_string(n - 1);
  EXPECT_EQ(outcome(counted(last + " > 0 && " + filters)), filter(last));
}

}  // namespace
