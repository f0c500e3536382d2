// Relativization: the worked shapes of `previous` and `since`, the numbering of fresh names, the
// guard's placement, spans, refused author names and deep input.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "support.h"
#include "support/tight_stack.h"
#include "vestrin_language/event_schema/pin.h"
#include "vestrin_language/event_schema/relativize.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::event_schema;
namespace testing = vestrin_language::event_schema::testing;

using namespace testing;

const std::vector<UniversalPin> principal_pin = {{{"callerPrincipal"}, {"principal"}, false}};

// One event only, so that `mu` is one predicate.
DerivedEventSchema one_event_schema() {
  DerivedEventSchema schema;
  schema.events.push_back(event({"Action"}, "read", "request",
                                {scope_pin({"callerPrincipal"}, {"principal"})},
                                {{"callerPrincipal", entities({"User"})}}));
  return schema;
}

const std::string mu_one = R"((pred Action::"read" request (callerPrincipal (scope principal))))";

// The rewrite written in its expanded form (`shape`, `sexpr`), which the shapes below state as
// the rewrite defines them, and as the keyed nodes the rewrite makes (`keyed`).
struct Rewrite {
  std::string shape;
  std::string sexpr;
  std::uint64_t counter = 0;
  std::string keyed;
};

Rewrite rewritten(std::string_view text, const DerivedEventSchema& schema) {
  tast::Condition condition = condition_of(text);
  inject_pins(condition, schema);
  Cx cx(schema, principal_pin);
  auto out = cx.rewrite(condition);
  if (!out) return {"error: " + out.error().message, "", cx.counter(), ""};
  const tast::Condition expanded = expand_keyed(*out);
  return {shape(expanded), tast::to_sexpr(expanded), cx.counter(), shape(*out)};
}

// Every distinct span written in a debug form.
std::set<std::string> spans_in(const std::string& sexpr) {
  std::set<std::string> out;
  for (std::size_t i = 0; i < sexpr.size();) {
    std::size_t end = span_end(sexpr, i);
    if (end > i) {
      out.insert(sexpr.substr(i, end - i));
      i = end;
    } else {
      ++i;
    }
  }
  return out;
}

TEST(Relativize, WorkedExampleOfPrevious) {
  const DerivedEventSchema schema = default_like_schema();
  const std::string_view text = R"(previous within 1h (Action::"read"::request { requestId: "r" }))";
  const Rewrite out = rewritten(text, schema);
  EXPECT_EQ(out.counter, 3u);

  std::string mu = R"((pred Action::"read" request (callerPrincipal (scope principal))))";
  bool first = true;
  for (const DerivedEvent& e : schema.events) {
    const std::string branch = "(pred Action::\"" + e.action + "\" " + e.kind +
                               " (callerPrincipal (scope principal)))";
    mu = first ? branch : "(or " + mu + " " + branch + ")";
    first = false;
  }
  const std::string p =
      R"((pred Action::"read" request (requestId (string "r")) (callerPrincipal (scope principal))))";
  const std::string f1 = "(formerly 1h (and " + p + " (tp __pin_tj1)))";
  const std::string f2 = "(formerly 1h (and " + mu + " (tp __pin_tk2)))";
  const std::string expected =
      "(exists (__pin_ti0: Timepoint) (exists (__pin_tj1: Timepoint) (and (and (and (tp "
      "__pin_ti0) " + f1 + ") (cmp < (var __pin_tj1) (var __pin_ti0))) (not (exists (__pin_tk2: "
      "Timepoint) (and (and (and (and " + f2 + " " + f1 + ") (tp __pin_ti0)) (cmp < (var "
      "__pin_tj1) (var __pin_tk2))) (cmp < (var __pin_tk2) (var __pin_ti0))))))))";
  EXPECT_EQ(out.shape, expected);
  // Everything built carries the span of the `previous` node; only the copied predicate keeps
  // its own.
  EXPECT_EQ(spans_in(out.sexpr), (std::set<std::string>{"0..63", "20..62"}));
}

TEST(Relativize, LongFormOfSince) {
  const std::string_view text =
      R"(Action::"read"::request { a: 1 } since within 1h Action::"read"::request { b: 2 })";
  const Rewrite out = rewritten(text, one_event_schema());
  EXPECT_EQ(out.counter, 6u);
  const std::string q = R"((pred Action::"read" request (a (long 1)) (callerPrincipal (scope principal))))";
  const std::string p = R"((pred Action::"read" request (b (long 2)) (callerPrincipal (scope principal))))";
  const std::string f1 = "(formerly 1h (and " + p + " (tp __pin_tj1)))";
  auto counted = [&](const std::string& body, const std::string& tk) {
    return "(and (and (and (and (formerly 1h (and " + body + " (tp " + tk + "))) " + f1 +
           ") (tp __pin_ti0)) (cmp < (var __pin_tj1) (var " + tk + "))) (cmp <= (var " + tk +
           ") (var __pin_ti0)))";
  };
  const std::string expected =
      "(exists (__pin_ti0: Timepoint) (exists (__pin_tj1: Timepoint) (exists (__pin_n4: Long) "
      "(exists (__pin_n5: Long) (and (and (and (and (tp __pin_ti0) " + f1 +
      ") (cmp == (count (for (__pin_tk_all2: Timepoint)) " + counted(mu_one, "__pin_tk_all2") +
      ") (var __pin_n4))) (cmp == (count (for (__pin_tk_left3: Timepoint)) " +
      counted("(and " + mu_one + " " + q + ")", "__pin_tk_left3") +
      ") (var __pin_n5))) (cmp == (var __pin_n4) (var __pin_n5)))))))";
  EXPECT_EQ(out.shape, expected);
}

TEST(Relativize, NumberingOfFreshNames) {
  const DerivedEventSchema schema = one_event_schema();
  // Operands first: the inner `since` takes 0 to 5, the outer `previous` 6 to 8, and its body
  // is guarded because the rewritten `since` does not imply the key.
  const Rewrite nested = rewritten(
      R"(previous within 1h (Action::"read"::request {} since within 2h Action::"read"::request { b: 1 }))",
      schema);
  EXPECT_EQ(nested.counter, 9u);
  for (std::string_view name : {"__pin_ti0", "__pin_tj1", "__pin_tk_all2", "__pin_tk_left3",
                                "__pin_n4", "__pin_n5", "__pin_ti6", "__pin_tj7", "__pin_tk8"}) {
    EXPECT_NE(nested.shape.find(name), std::string::npos) << name;
  }
  EXPECT_NE(nested.shape.find("(formerly 1h (and (and " + mu_one +
                              " (exists (__pin_ti0: Timepoint)"),
            std::string::npos)
      << nested.shape;

  // A second `previous` after the first continues the count; the short form of `since` draws
  // nothing.
  const Rewrite two = rewritten(
      R"(previous within 1h (Action::"read"::request {}) && previous within 1h (Action::"read"::request {}) && !Action::"read"::request {} since within 1h Action::"read"::request {})",
      schema);
  EXPECT_EQ(two.counter, 6u);
  EXPECT_NE(two.shape.find("(exists (__pin_ti3: Timepoint) (exists (__pin_tj4: Timepoint)"),
            std::string::npos);
  EXPECT_NE(two.shape.find("(exists (__pin_tk5: Timepoint)"), std::string::npos);

  // Each field starts again at 0.
  const std::string_view field = R"(previous within 1h (Action::"read"::request {}))";
  EXPECT_EQ(rewritten(field, schema).shape, rewritten(field, schema).shape);
}

TEST(Relativize, GuardPlacement) {
  const DerivedEventSchema schema = one_event_schema();
  const std::string p = R"((pred Action::"read" request (callerPrincipal (scope principal))))";
  struct Case {
    std::string_view text;
    std::string expected;  // "(same)": an equal copy, no names drawn
  };
  const Case cases[] = {
      {R"(Action::"read"::request {} && x == 1 && exists (y: Long). (y < 2))", "(same)"},
      {R"(formerly within 1h (Action::"read"::request {}))", "(same)"},
      {R"(formerly within 1h (Action::"read"::request {} && x == 1))", "(same)"},
      {R"(formerly within 1h (x == 1))", "(formerly 1h (and " + mu_one + " (cmp == (var x) (long 1))))"},
      {R"(formerly within 1h (!Action::"read"::request {}))",
       "(formerly 1h (and " + mu_one + " (not " + p + ")))"},
      {R"(!Action::"read"::request {} since within 1h Action::"read"::request {})",
       "(since (not " + p + ") 1h " + p + ")"},
      {R"(!(x == 1) since within 1h (formerly within 2h (x == 2)))",
       "(exists (__pin_ti0: Timepoint)"},
      // Aggregate bodies are rewritten but not guarded.
      {R"((count for (t: Timepoint). where formerly within 1h (x == 1) && x == 2) == 1)",
       "(cmp == (count (for (t: Timepoint)) (and (formerly 1h (and " + mu_one +
           " (cmp == (var x) (long 1)))) (cmp == (var x) (long 2)))) (long 1))"},
  };
  for (const Case& c : cases) {
    const Rewrite out = rewritten(c.text, schema);
    if (c.expected == "(same)") {
      tast::Condition original = condition_of(c.text);
      inject_pins(original, schema);
      EXPECT_EQ(out.sexpr, tast::to_sexpr(original)) << c.text;
      EXPECT_EQ(out.counter, 0u) << c.text;
    } else if (c.expected.starts_with("(exists")) {
      EXPECT_TRUE(out.shape.starts_with(c.expected)) << c.text << "\n  got: " << out.shape;
    } else {
      EXPECT_EQ(out.shape, c.expected) << c.text;
    }
  }

  // `previous` guards a negated body: G is mu && !P.
  const Rewrite negated = rewritten(R"(previous within 1h (!Action::"read"::request {}))", schema);
  EXPECT_NE(negated.shape.find("(formerly 1h (and (and " + mu_one + " (not " + p +
                               ")) (tp __pin_tj1)))"),
            std::string::npos)
      << negated.shape;

  // The guard and its `mu` carry the span of the guarded condition.
  const Rewrite spans = rewritten("formerly within 1h (x == 1)", schema);
  EXPECT_EQ(spans_in(spans.sexpr), (std::set<std::string>{"0..27", "20..26"}));
  EXPECT_NE(spans.sexpr.find("(formerly 0..27 1h (and 20..26 (pred 20..26"), std::string::npos)
      << spans.sexpr;
}

TEST(Relativize, MuJoinsOneBranchPerEventToTheLeft) {
  DerivedEventSchema schema;
  schema.events.push_back(event({"Action"}, "a", "x", {}));
  schema.events.push_back(event({"Ns", "Action"}, "b", "y", {}));
  schema.events.push_back(event({"Action"}, "c", "z", {}));
  const std::vector<UniversalPin> pins = {{{"t"}, {"t"}, true},
                                          {{"callerPrincipal"}, {"principal"}, false}};
  Cx cx(schema, pins);
  const std::string branch = " (t (context t)) (callerPrincipal (scope principal)))";
  EXPECT_EQ(tast::to_sexpr(cx.mu({3, 4})),
            "(or 3..4 (or 3..4 (pred 3..4 Action::\"a\" x" + branch + " (pred 3..4 Ns::Action::\"b\" y" +
                branch + ") (pred 3..4 Action::\"c\" z" + branch + ")");
}

TEST(Relativize, AuthorNamesOfTheGeneratedFormAreRefusedWithTheirPlace) {
  const DerivedEventSchema schema = one_event_schema();
  struct Case {
    std::string_view text;
    std::string_view name;  // "" when accepted
    tast::Span span;
  };
  const Case cases[] = {
      {R"(exists (__pin_ti0: Timepoint). (Action::"read"::request {}))", "__pin_ti0", {0, 59}},
      {R"(Action::"read"::request {} && tp(__pin_x))", "__pin_x", {30, 41}},
      {R"(1 < (count for (t: Timepoint), (__pin_c: Long). where x == 1))", "__pin_c", {5, 60}},
      {R"(1 < (sum __pin_v for (v: Long). where x == 1))", "__pin_v", {5, 44}},
      {R"(previous within 1h (x == 1 && Action::"read"::request { a: [1, (count for (__pin_t: Timepoint). where x == 1)] }))",
       "__pin_t", {64, 108}},
      {R"(exists (__pinx: Long). (x == 1) && exists (x__pin_: Long). (x == 1))", "", {}},
  };
  for (const Case& c : cases) {
    const tast::Condition condition = condition_of(c.text);
    auto out = relativize(condition, schema, principal_pin);
    if (c.name.empty()) {
      EXPECT_TRUE(out) << c.text << ": " << out.error().message;
      continue;
    }
    ASSERT_FALSE(out) << c.text;
    EXPECT_EQ(out.error().message,
              "`" + std::string(c.name) +
                  "` is reserved for variables generated by the temporal rewrite (names starting "
                  "with `__pin_`); rename the `exists` / `for` / `tp` / `sum` variable")
        << c.text;
    EXPECT_EQ(out.error().span, c.span) << c.text;
  }
}

TEST(Relativize, DeepInputDoesNotCrash) {
  const DerivedEventSchema schema = one_event_schema();
  // A long chain is rewritten by a loop.
  // Each link is a copy of one comparison read once: reading it anew per link costs the test
  // far more than the rewrite.
  const tast::Condition two = condition_of("x == 2");
  tast::Condition chain = condition_of("formerly within 1h (x == 1)");
  for (int i = 0; i < 100000; ++i) {
    chain = tast::Condition{tast::And{std::move(chain), two}, {}};
  }
  Cx cx(schema, principal_pin);
  EXPECT_TRUE(cx.rewrite(chain));
  // Deep nesting of another kind stops at the stack guard.
  tast::Condition deep = condition_of("x == 1");
  for (int i = 0; i < 200000; ++i) {
    deep = tast::Condition{tast::Not{tast::Condition{tast::And{two, std::move(deep)}, {}}}, {7, 8}};
  }
  auto out = cx.rewrite(deep);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "recursion limit reached");
}

// Runs of `!` and chains of `&&` and `||` are rewritten by loops, on a tight stack: each `!` keeps
// its span, each chain its kind and links; a `formerly` over a long chain is guarded unless one
// conjunct (or every disjunct) is an event of the key.
TEST(Relativize, LongRunsAndChainsAreRewrittenByLoops) {
  const DerivedEventSchema schema = one_event_schema();
  constexpr std::size_t n = 100000;
  tast::Condition run = condition_of("formerly within 1h (x == 1)");
  for (std::size_t i = 0; i < n; ++i) run = tast::Condition{tast::Not{std::move(run)}, {i % 7, i % 7 + 1}};
  const tast::Condition read = condition_of(R"(Action::"read"::request {})");
  tast::Condition disjunction = read;
  for (std::size_t i = 0; i < n; ++i) {
    disjunction = tast::Condition{tast::Or{std::move(disjunction), read}, {3, 4}};
  }
  auto guarded = [&](const std::string& chain) {
    const tast::Condition formerly = condition_of("formerly within 1h (" + chain + ")");
    Cx cx(schema, principal_pin);
    auto out = cx.rewrite(formerly);
    EXPECT_TRUE(out);
    if (!out) return false;
    // The guard is `mu && body`, its right operand the chain as written.
    const auto& body = *std::get<tast::Formerly>(out->kind).body;
    return std::holds_alternative<tast::And>(std::get<tast::And>(body.kind).right->kind);
  };
  std::string comparisons = "x == 1";
  for (std::size_t i = 0; i < 20000; ++i) comparisons += " && x == 1";
  tight_stack::TightStack tight(512 * 1024);
  Cx cx(schema, principal_pin);
  auto rewritten_run = cx.rewrite(run);
  ASSERT_TRUE(rewritten_run) << rewritten_run.error().message;
  std::size_t length = 0;
  std::string spans_kept = "yes";
  const tast::Condition* at = &*rewritten_run;
  for (; std::holds_alternative<tast::Not>(at->kind); at = std::get<tast::Not>(at->kind).body.get(), ++length) {
    const std::size_t i = n - 1 - length;
    if (at->span != tast::Span{i % 7, i % 7 + 1}) spans_kept = "no";
  }
  EXPECT_EQ(length, n);
  EXPECT_EQ(spans_kept, "yes");
  EXPECT_NE(tast::to_sexpr(*at).find("(formerly"), std::string::npos);
  auto rewritten_disjunction = cx.rewrite(disjunction);
  ASSERT_TRUE(rewritten_disjunction);
  std::vector<const tast::Condition*> operands;
  tast::chain_operands(std::as_const(*rewritten_disjunction), operands);
  EXPECT_EQ(operands.size(), n + 1);
  EXPECT_TRUE(guarded(comparisons));
  EXPECT_FALSE(guarded(comparisons + R"( && Action::"read"::request {})"));
}

// `previous` and the long form of `since` become keyed nodes holding the guarded operand, the
// left operand and the key test once each.
TEST(Relativize, KeyedNodesHoldEachPartOnce) {
  const DerivedEventSchema schema = one_event_schema();
  const std::string p = R"((pred Action::"read" request (b (long 2)) (callerPrincipal (scope principal))))";
  const std::string q = R"((pred Action::"read" request (a (long 1)) (callerPrincipal (scope principal))))";
  EXPECT_EQ(rewritten(R"(previous within 1h (Action::"read"::request { b: 2 }))", schema).keyed,
            "(keyed-previous 1h " + p + " " + mu_one + ")");
  EXPECT_EQ(rewritten(R"(previous within 1h (x == 1))", schema).keyed,
            "(keyed-previous 1h (and " + mu_one + " (cmp == (var x) (long 1))) " + mu_one + ")");
  EXPECT_EQ(rewritten(R"(Action::"read"::request { a: 1 } since within 1h Action::"read"::request { b: 2 })", schema).keyed,
            "(keyed-since " + q + " 1h " + p + " " + mu_one + ")");
  // The short form stays a plain `since`.
  EXPECT_EQ(rewritten(R"(!Action::"read"::request { a: 1 } since within 1h Action::"read"::request { b: 2 })", schema).keyed,
            "(since (not " + q + ") 1h " + p + ")");
}

// Every keyed node and guard of a field refers to one key test, also in a copy of the tree: it
// carries the span of its first use (the innermost operator's guard), and a context makes it once.
TEST(Relativize, KeyTestsOfOneFieldAreOneNode) {
  const DerivedEventSchema schema = default_like_schema();
  tast::Condition condition = condition_of(R"(previous within 1h (previous within 1h (x == 1)))");
  Cx cx(schema, principal_pin);
  auto out = cx.rewrite(condition);
  ASSERT_TRUE(out) << out.error().message;
  for (const tast::Condition& tree : {*out, tast::Condition(*out)}) {
    const auto& outer = std::get<tast::Previous>(tree.kind);
    const auto& guard = std::get<tast::And>(outer.body->kind);
    const auto& inner = std::get<tast::Previous>(guard.right->kind);
    const auto& inner_guard = std::get<tast::And>(inner.body->kind);
    ASSERT_TRUE(outer.key && inner.key);
    EXPECT_EQ(guard.left.get(), inner.key->get());
    EXPECT_EQ(outer.key->get(), inner.key->get());
    EXPECT_EQ(inner_guard.left.get(), inner.key->get());
    EXPECT_NE(inner_guard.right->span, tree.span);
    EXPECT_EQ(tast::to_sexpr(**outer.key), tast::to_sexpr(cx.mu(inner_guard.right->span)));
  }
  // Another field's context makes its own.
  Cx other(schema, principal_pin);
  auto again = other.rewrite(condition);
  ASSERT_TRUE(again);
  EXPECT_NE(std::get<tast::Previous>(again->kind).key->get(), std::get<tast::Previous>(out->kind).key->get());
}

// The rewrite is linear in the text: each nested `previous` or `since` adds its key test and its
// operand's guard, nothing else.
TEST(Relativize, NestingGrowsTheRewriteLinearly) {
  const DerivedEventSchema schema = default_like_schema();
  const std::size_t key_test = tast::node_count(Cx(schema, principal_pin).mu({}));
  struct Nest {
    std::string_view name;
    std::string_view open;
    std::string_view close;
  };
  for (const Nest& nest : {Nest{"previous", "previous within 1h (", ")"},
                           Nest{"since", "x == 2 since within 1h (", ")"}}) {
    const tast::Condition level = condition_of(std::string(nest.open) + "x == 1" + std::string(nest.close));
    for (std::size_t depth : {1, 2, 10, 400}) {
      // Nested as a tree (the deepest is past what the reader's rule nesting takes as text).
      tast::Condition written = condition_of("x == 1");
      for (std::size_t i = 0; i < depth; ++i) {
        tast::Condition outer = level;
        if (auto* previous = std::get_if<tast::Previous>(&outer.kind)) previous->body = std::move(written);
        if (auto* since = std::get_if<tast::Since>(&outer.kind)) since->anchor = std::move(written);
        written = std::move(outer);
      }
      Cx cx(schema, principal_pin);
      auto out = cx.rewrite(written);
      ASSERT_TRUE(out) << nest.name << " " << depth << ": " << out.error().message;
      // Per level: the key test of the keyed node, and the guard `mu && ...` of its operand.
      EXPECT_EQ(tast::node_count(*out), tast::node_count(written) + depth * (2 * key_test + 1))
          << nest.name << " " << depth;
      EXPECT_EQ(cx.repeated(), depth * 2 * key_test) << nest.name << " " << depth;
      EXPECT_EQ(cx.counter(), depth * (nest.name == "previous" ? 3 : 6)) << nest.name << " " << depth;
    }
  }
}

// The bound counts the key test of every guard, so a long flat chain of windows is rewritten
// until the guards alone pass it.
TEST(Relativize, KeyTestsCountTowardsTheBound) {
  const DerivedEventSchema schema = default_like_schema();
  const std::size_t key_test = tast::node_count(Cx(schema, principal_pin).mu({}));
  const std::size_t fitting = max_repeated_nodes / key_test;
  const tast::Condition window = condition_of("formerly within 1h (x == 1)");
  auto chain = [&](std::size_t n) {
    tast::Condition out = window;
    for (std::size_t i = 1; i < n; ++i) out = tast::Condition{tast::And{std::move(out), window}, {}};
    return out;
  };
  Cx fits(schema, principal_pin);
  ASSERT_TRUE(fits.rewrite(chain(fitting)));
  EXPECT_EQ(fits.repeated(), fitting * key_test);
  Cx over(schema, principal_pin);
  auto out = over.rewrite(chain(fitting + 1));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().span, (tast::Span{0, std::string_view("formerly within 1h (x == 1)").size()}));
}

}  // namespace
