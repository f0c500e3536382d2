/*
 * Builds small event histories and condition trees by hand and checks two entry points against
 * them: eval_condition, which says whether a condition holds at an event, and match_occurrences,
 * which lists the variable bindings that satisfy it. Most tests fill a table of cases; run decides
 * them at the last event of their history, turns rows into text through show_rows, and gathers the
 * mismatches into one string so that a single run shows them together. The two answers are checked
 * separately because they can differ by design, as when an unbound variable makes a comparison
 * false yet still yields a binding row. Conditions that macro expansion should have removed get
 * their own test, which expects internal errors. The last two tests take very deep trees: general
 * nesting must end in a reported error, while long chains and runs must finish on a small stack.
 */
#include <gtest/gtest.h>

#include <limits>

#include "support/temporal_trees.h"
#include "support/tight_stack.h"
#include "vestrin_language/interpreter/eval.h"

namespace {

using namespace temporal_trees;
using namespace vestrin_language::interpreter::eval;
using vestrin_language::interpreter::value::Event;
using vestrin_language::interpreter::value::EventBuilder;
using Op = ast::CmpOp;
using Unit = ast::TimeUnit;

// The extremes serve as timestamps, window lengths and amounts, where plain 64-bit arithmetic
// would overflow: max64 - min64 is 2^64 - 1.
constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();

// An event of action A::"<id>" at a timestamp, with optional top-level fields.
Event ev(std::string id, std::int64_t ts, std::vector<std::pair<std::string, Value>> fields = {}) {
  // The type path {"A"} and the kind "request" are the same as in `on` below, so the id and the
  // fields are what tells events apart in these tests.
  Event e = Event::from_action_parts({"A"}, std::move(id), "request");
  e.timestamp = ts;
  for (auto& [name, v] : fields) e.data.fields.insert(name, std::move(v));
  return e;
}
// Matches events made by `ev` with the same id. An argument such as {"a", var("a")} also reads
// that field into a variable, which is how most rows below get their bindings.
C on(std::string id, std::vector<std::pair<std::string, T>> args = {}) {
  return pred({"A"}, std::move(id), "request", std::move(args));
}
// A runtime value, for event fields and environments; `lng` is its counterpart for terms inside
// conditions.
Value L(std::int64_t n) { return Value::long_(n); }

// Two results look alike but differ: no rows at all give "", while one row without bindings gives
// "[]". Two rows that bind a to 5 and 7 give "[(a,5)][(a,7)]".
std::string show_rows(const std::vector<BindingRow>& rows) {
  std::string out;
  for (const auto& row : rows) {
    out += "[";
    for (const auto& [name, v] : row) {
      out += "(" + name + ",";
      // Longs and strings are printed; a value of another type shows as "?", so such rows can't be
      // told apart by their text.
      if (const auto* n = v.get_if<std::int64_t>()) out += std::to_string(*n);
      else if (const auto* s = v.get_if<std::string>()) out += *s;
      else out += "?";
      out += ")";
    }
    out += "]";
  }
  return out;
}

// `env` holds the outer bindings in force before the condition is looked at. The "-" default can't
// be mistaken for a result, as show_rows gives either an empty string or text starting with "[".
struct Case {
  std::string name;
  std::vector<Event> history;
  C condition;
  bool holds;
  std::string rows = "-";  // the expected match_occurrences rows at the last index, "-" to skip
  Env env = {};
};

// Every case is decided at the last index of its history; all faults print at once.
void run(const std::vector<Case>& cases) {
  std::string faults;
  for (const auto& c : cases) {
    Events h;
    for (const auto& e : c.history) h.add(e);
    auto holds = eval_condition(h.view, h.last(), c.env, c.condition);
    // An internal error is a fault whatever the case expects, and its rows are then not compared.
    if (!holds) {
      faults += c.name + ": internal error " + holds.error().detail() + "\n";
      continue;
    }
    if (*holds != c.holds) faults += c.name + ": holds is " + (*holds ? "true" : "false") + "\n";
    // Rows are compared even where the condition doesn't hold: `x == 4` with x unbound is false
    // for eval_condition but gives the row (x,4).
    if (c.rows != "-") {
      auto rows = match_occurrences(h.view, h.last(), c.env, c.condition);
      // A failure becomes text starting with "error", which no expected rows equal, so it is
      // reported like any other mismatch.
      std::string got = rows ? show_rows(*rows) : "error " + rows.error().detail();
      if (got != c.rows) faults += c.name + ": rows " + got + "\n";
    }
  }
  EXPECT_EQ(faults, "");
}

// An event is in a window when the time from it to the current event is at least zero and at most
// the window's length.
TEST(RuleConditions, WindowsAtTheirBounds) {
  std::vector<Case> cases;
  const std::vector<Event> same_time = {ev("x", 0), ev("y", 0), ev("y", 0)};
  // Windows measure time, not positions: the three events share stamp 0, so x, two places back,
  // has an elapsed time of 0 and is inside.
  cases.push_back({"equal timestamps: 1s sees the whole history", same_time, formerly(within(1), on("x")), true, "[]"});
  cases.push_back({"0s window holds the current event", {ev("y", 5), ev("x", 7)}, formerly(within(0), on("x")), true});
  cases.push_back({"0s window misses one second back", {ev("x", 6), ev("y", 7)}, formerly(within(0), on("x")), false});
  // The window is 60 seconds and 100 - 40 = 60, so the edge itself counts; in the next case 100 -
  // 39 = 61 falls outside.
  cases.push_back({"window edge included", {ev("x", 40), ev("y", 100)}, formerly(within(1, Unit::Minutes), on("x")), true});
  cases.push_back({"one past the edge", {ev("x", 39), ev("y", 100)}, formerly(within(1, Unit::Minutes), on("x")), false});
  const std::vector<Event> out_of_order = {ev("x", 100), ev("y", 200), ev("y", 150)};
  // The previous event is stamped 200 and the current one 150. The elapsed time is -50, which fits
  // no window, however long.
  cases.push_back({"later-stamped previous event is in no window", out_of_order, previous(within(1, Unit::Days), on("y")),
                   false, ""});
  cases.push_back({"formerly still finds earlier stamps", out_of_order, formerly(within(1, Unit::Days), on("x")), true});
  const std::vector<Event> negative = {ev("x", 0), ev("x", 0)};
  // Even an event at the current stamp is missed, since its elapsed time of 0 is more than -1. The
  // same holds for `previous` and `since` below.
  cases.push_back({"negative window: formerly", negative, formerly(within(-1), on("x")), false, ""});
  cases.push_back({"negative window: previous", negative, previous(within(-1), on("x")), false, ""});
  cases.push_back({"negative window: since", negative, since(on("x"), within(-1), on("x")), false, ""});
  cases.push_back({"previous at index 0", {ev("x", 0)}, previous(within(1), on("x")), false, ""});
  const std::vector<Event> gaps = {ev("x", 95), ev("y", 50), ev("z", 100)};
  // The event one back is y at 50, which is 50 seconds old and outside the 20. The operand would
  // hold at x, only 5 seconds old, so a search that skipped y would wrongly give true.
  cases.push_back({"previous looks only one back", gaps, previous(within(20), not_(on("q"))), false, ""});
  // Stamps need not rise with position, so a scan can't stop at the first event outside the
  // window: y at 50 is too old, but x before it, at 95, is inside.
  cases.push_back({"formerly reaches the older event", gaps, formerly(within(20), on("x")), true});
  cases.push_back({"previous inside its window", {ev("x", 0), ev("y", 10)}, previous(within(10), on("x")), true, "[]"});
  // Both the window in seconds and the elapsed time overflow and clamp to max64, so the event lies
  // exactly on the edge. With a window of max64 - 1 seconds, the next case puts the same clamped
  // elapsed time one past it.
  cases.push_back({"saturating window length", {ev("x", min64), ev("y", max64)},
                   formerly(within(max64, Unit::Days), on("x")), true});
  cases.push_back({"saturating elapsed time", {ev("x", min64), ev("y", max64)}, formerly(within(max64 - 1), on("x")),
                   false});
  run(cases);
}

TEST(RuleConditions, Since) {
  std::vector<Case> cases;
  // Holds when some event inside the window satisfies `b` and `a` holds at each event after it, up
  // to and including the current one.
  auto a_since_b = since(on("a"), within(1, Unit::Days), on("b"));
  // The current event is the anchor, so there is no later event at which `a` would have to hold.
  cases.push_back({"anchor at the current event, A false", {ev("a", 0), ev("b", 1)}, a_since_b, true, "[]"});
  cases.push_back({"A holds after the anchor, not at it", {ev("b", 0), ev("a", 1), ev("a", 2)}, a_since_b, true, "[]"});
  cases.push_back({"A fails at the current event", {ev("b", 0), ev("a", 1), ev("c", 2)}, a_since_b, false, ""});
  cases.push_back({"A fails in between", {ev("b", 0), ev("c", 1), ev("a", 2)}, a_since_b, false, ""});
  cases.push_back({"an earlier anchor rescues", {ev("b", 0), ev("a", 1), ev("b", 2), ev("c", 3), ev("a", 4)},
                   since(not_(on("z")), within(1, Unit::Days), on("b")), true});
  // The anchor is 100 seconds old and the window is 10, so it doesn't count even though `a` holds
  // after it.
  cases.push_back({"anchor outside the window", {ev("b", 0), ev("a", 100)}, since(on("a"), within(10), on("b")), false});
  // Anchor rows: A sees the anchor's binding, and the rows are the anchors', deduplicated. Under
  // eval_condition A sees only env, so its `u` binds afresh and the stop of user 2 ends it.
  const std::vector<Event> users = {ev("b", 0, {{"u", L(1)}}), ev("b", 0, {{"u", L(1)}}), ev("b", 0, {{"u", L(2)}}),
                                    ev("stop", 0, {{"u", L(2)}})};
  // The anchors at indexes 0 and 1 bind u to 1, and the stop of user 2 doesn't match that, so both
  // survive and collapse into one row. The anchor at index 2 binds u to 2, and the stop at index 3
  // rules it out.
  cases.push_back({"anchor bindings reach A", users,
                   since(not_(on("stop", {{"u", var("u")}})), within(1), on("b", {{"u", var("u")}})), false, "[(u,1)]"});
  // Bindings of B do not reach A under eval_condition: A's `u` is unbound there and binds.
  cases.push_back({"eval: A binds afresh", {ev("b", 0, {{"u", L(2)}}), ev("a", 0, {{"u", L(1)}})},
                   since(on("a", {{"u", var("u")}}), within(1), on("b", {{"u", var("u")}})), true, ""});
  run(cases);
}

TEST(RuleConditions, TimepointsAndComparisons) {
  std::vector<Case> cases;
  const std::vector<Event> three = {ev("x", 0), ev("x", 0), ev("x", 0)};
  // `tp` stands for the zero-based index of the event being looked at, here 2 in a history of
  // three.
  cases.push_back({"tp unbound", three, tp("t"), true, "[(t,2)]"});
  // A t that is already bound is compared with the index, and the row lists it all the same.
  cases.push_back({"tp bound here", three, tp("t"), true, "[(t,2)]", Env{{"t", L(2)}}});
  cases.push_back({"tp bound elsewhere", three, tp("t"), false, "", Env{{"t", L(0)}}});
  // A decimal 2.0 is not the long 2, so the types must agree as well as the amounts.
  cases.push_back({"tp bound to a decimal", three, tp("t"), false, "", Env{{"t", Value::decimal("2.0")}}});
  struct Cmp {
    const char* name;
    T lhs;
    Op op;
    T rhs;
    bool holds;
  };
  // Ordering works on longs and is false for decimals and strings. Equality compares decimals by
  // value, so 1.5 equals 1.50, also inside arrays, but a long never equals a decimal here. A side
  // that can't be resolved makes the comparison false, even for `!=`.
  const std::vector<Cmp> cmps = {
      {"< on decimals", dec("1.0"), Op::Lt, dec("2.0"), false},
      {"== on decimals", dec("1.5"), Op::Eq, dec("1.50"), true},
      {"!= on decimals", dec("1.5"), Op::Ne, dec("1.50"), false},
      {"long vs decimal", lng(1), Op::Eq, dec("1.0"), false},
      {"< on longs", lng(1), Op::Lt, lng(2), true},
      {">= on longs", lng(3), Op::Ge, lng(3), true},
      {"> on longs", lng(3), Op::Gt, lng(3), false},
      {"<= on strings", str("a"), Op::Le, str("b"), false},
      {"!= with a missing side", ctx({"none"}), Op::Ne, lng(1), false},
      {"== of two missing sides", ctx({"none"}), Op::Eq, ctx({"none"}), false},
      {"arrays", arr({lng(1), dec("2.0")}), Op::Eq, arr({lng(1), dec("2.00")}), true},
  };
  for (const auto& c : cmps) {
    // None of these comparisons has a variable to bind, so one that holds gives a single empty row
    // and one that fails gives no row.
    cases.push_back({c.name, three, cmp(c.lhs, c.op, c.rhs), c.holds, c.holds ? "[]" : ""});
  }
  // The `==` binding rule, whichever side the unbound variable stands on.
  cases.push_back({"== binds the left variable", three, cmp(var("x"), Op::Eq, lng(4)), false, "[(x,4)]"});
  // eval_condition finds no value for x and answers false, while match_occurrences takes x from
  // the other side. The two results differ on purpose.
  cases.push_back({"== binds the right variable", three, cmp(lng(4), Op::Eq, var("x")), false, "[(x,4)]"});
  // Neither side has a value to give to the other, so there is nothing to bind; an unresolvable
  // field in the next case leaves x unbound in the same way.
  cases.push_back({"== of two unbound variables", three, cmp(var("x"), Op::Eq, var("y")), false, ""});
  cases.push_back({"== with an unresolvable side", three, cmp(var("x"), Op::Eq, ctx({"none"})), false, ""});
  // With x already in the environment this is a plain comparison, and the row stays empty; a bound
  // `tp` variable, by contrast, is listed.
  cases.push_back({"== of a bound variable", three, cmp(var("x"), Op::Eq, lng(4)), true, "[]", Env{{"x", L(4)}}});
  cases.push_back({"< never binds", three, cmp(var("x"), Op::Lt, lng(4)), false, ""});
  run(cases);
}

TEST(RuleConditions, BindingsFlowThroughChains) {
  std::vector<Case> cases;
  const std::vector<Event> pay = {ev("pay", 0, {{"amount", L(10)}})};
  auto binds_x = on("pay", {{"amount", var("x")}});
  auto x_is_10 = cmp(var("x"), Op::Eq, lng(10));
  cases.push_back({"predicate then comparison", pay, and_(binds_x, x_is_10), true, "[(x,10)]"});
  // What stands directly left of the comparison is now an `&&`, not a predicate, so eval_condition
  // doesn't pass x on and answers false. match_occurrences joins the rows of the operands and
  // keeps x as 10.
  auto chain = and_(and_(binds_x, on("pay")), x_is_10);
  cases.push_back({"third conjunct sees x unbound", pay, chain, false, "[(x,10)]"});
  // `exists` is decided through the rows of its body, and there x is 10, so the same chain that is
  // false on its own holds here.
  cases.push_back({"inside exists it sees x", pay, exists("y", chain), true, "[(x,10)]"});
  cases.push_back({"inside a count it sees x", pay, cmp(count(chain, {}), Op::Eq, lng(1)), true, "[]"});
  // The unresolved call would be an internal error if it were reached, so a plain false shows that
  // the right operand was left alone. The `||` case below uses the same trick.
  cases.push_back({"a failing predicate stops the chain", pay, and_(on("other"), cond(ast::Call{"m", {}, {}})), false, ""});
  cases.push_back({"or short-circuits", pay, or_(on("pay"), cond(ast::Call{"m", {}, {}})), true});
  // Exists of x over `count(...) == x && x == 2`: binds x to the count; an outer x is not seen.
  const std::vector<Event> two_pays = {ev("pay", 0), ev("other", 0), ev("pay", 0)};
  // The pays stand at indexes 0 and 2, and `tp` gives them different values of t, so the count is
  // 2.
  auto counted = count(formerly(within(1), and_(on("pay"), tp("t"))), {tp_binder("t")});
  cases.push_back({"exists binds x to a count", two_pays,
                   exists("x", and_(cmp(counted, Op::Eq, var("x")), cmp(var("x"), Op::Eq, lng(2)))), true, "[]",
                   Env{{"x", L(99)}}});
  // And rows combine each left row with each right row, in nested order.
  const std::vector<Event> mixed = {ev("pay", 0, {{"a", L(1)}}), ev("pay", 0, {{"a", L(2)}}), ev("ask", 0, {{"u", L(7)}})};
  // The left side has rows for a = 1 and a = 2, the right side one row with u = 7 and t = 2. That
  // makes two rows, in the order of the left side, with the left bindings first.
  cases.push_back({"and rows in nested order", mixed,
                   and_(formerly(within(1), on("pay", {{"a", var("a")}})), formerly(within(1), and_(on("ask", {{"u", var("u")}}), tp("t")))),
                   true, "[(a,1)(u,7)(t,2)][(a,2)(u,7)(t,2)]"});
  run(cases);
}

TEST(RuleConditions, OrRowsAndExistsRows) {
  std::vector<Case> cases;
  const std::vector<Event> pays = {ev("pay", 0, {{"a", L(5)}}), ev("pay", 0, {{"a", L(5)}}), ev("pay", 0, {{"a", L(7)}})};
  // Gives one row per matching event, oldest first and without removing duplicates: 5, 5, 7.
  auto all_amounts = formerly(within(1), on("pay", {{"a", var("a")}}));
  auto current_amount = on("pay", {{"a", var("a")}});
  // The left rows 5, 5, 7 are kept as they are; the right row 7 is already listed and adds
  // nothing.
  cases.push_back({"or keeps left duplicates", pays, or_(all_amounts, current_amount), true, "[(a,5)][(a,5)][(a,7)]"});
  // Starts with 7 from the left. From the right the first 5 is new, the second 5 is by then
  // listed, and so is 7.
  cases.push_back({"or drops listed right rows", pays, or_(current_amount, all_amounts), true, "[(a,7)][(a,5)]"});
  // A negation that holds has no bindings to offer, but it must still give one row, or a join with
  // it would come out empty.
  cases.push_back({"not gives one empty row", pays, not_(on("zz")), true, "[]"});
  // The body's rows are (5,0), (5,1) and (7,2) for a and t. Without t the first two become equal
  // and merge.
  cases.push_back({"exists drops its binder and duplicates", pays,
                   exists("t", formerly(within(1), and_(on("pay", {{"a", var("a")}}), tp("t")))), true,
                   "[(a,5)][(a,7)]"});
  run(cases);
}

TEST(RuleConditions, Aggregates) {
  std::vector<Case> cases;
  const std::vector<Event> pays = {ev("pay", 0, {{"a", L(5)}}), ev("other", 0), ev("pay", 0, {{"a", L(5)}}),
                                   ev("pay", 0, {{"a", Value::string("x")}})};
  // For `pays` the rows of a and t are (5,0), (5,2) and ("x",3). The cases below count or add up
  // these rows after reducing them to the listed binders and removing duplicates.
  auto body = formerly(within(1), and_(on("pay", {{"a", var("a")}}), tp("t")));
  cases.push_back({"count of positions", pays, cmp(count(body, {tp_binder("t")}), Op::Eq, lng(3)), true});
  // Reduced to a, the rows leave 5 and "x". The string counts although the binder is declared as a
  // long.
  cases.push_back({"count of distinct amounts", pays, cmp(count(body, {long_binder("a")}), Op::Eq, lng(2)), true});
  // With t in the list the two fives stay apart and give 10; the string adds nothing. Without t,
  // in the next case, they merge and the sum is 5.
  cases.push_back({"sum per position", pays, cmp(sum("a", body, {long_binder("a"), tp_binder("t")}), Op::Eq, lng(10)), true});
  cases.push_back({"sum per distinct amount", pays, cmp(sum("a", body, {long_binder("a")}), Op::Eq, lng(5)), true});
  cases.push_back({"sum of an unbound name", pays, cmp(sum("zz", body, {long_binder("a")}), Op::Eq, lng(0)), true});
  auto nothing = formerly(within(1), and_(on("none", {{"a", var("a")}}), tp("t")));
  // No rows give the number 0 rather than a missing value, which would make `==` false.
  cases.push_back({"count of no rows", pays, cmp(count(nothing, {tp_binder("t")}), Op::Eq, lng(0)), true});
  cases.push_back({"sum of no rows", pays, cmp(sum("a", nothing, {long_binder("a"), tp_binder("t")}), Op::Eq, lng(0)), true});
  const std::vector<Event> huge = {ev("pay", 0, {{"a", L(max64)}}), ev("pay", 0, {{"a", L(max64)}})};
  cases.push_back({"sum clamps above", huge, cmp(sum("a", body, {long_binder("a"), tp_binder("t")}), Op::Eq, lng(max64)), true});
  const std::vector<Event> tiny = {ev("pay", 0, {{"a", L(min64)}}), ev("pay", 0, {{"a", L(min64)}}), ev("pay", 0, {{"a", L(5)}})};
  // The exact total is 2 * min64 + 5, far below the range, so it clamps to min64. Clamping after
  // each addition would give min64 + 5.
  cases.push_back({"sum clamps below", tiny, cmp(sum("a", body, {long_binder("a"), tp_binder("t")}), Op::Eq, lng(min64)), true});
  const std::vector<Event> back = {ev("pay", 0, {{"a", L(max64)}}), ev("pay", 0, {{"a", L(max64)}}), ev("pay", 0, {{"a", L(min64)}})};
  // Exactly, 2 * max64 + min64 is max64 - 1. Clamping after the second amount would lose the
  // excess and end at -1.
  cases.push_back({"sum is exact before clamping", back,
                   cmp(sum("a", body, {long_binder("a"), tp_binder("t")}), Op::Eq, lng(max64 - 1)), true});
  // The for-list variables are bound afresh by the body, whatever the outer env holds.
  cases.push_back({"for-list shadows the outer env", pays, cmp(count(body, {tp_binder("t")}), Op::Eq, lng(3)), true, "-",
                   Env{{"t", L(0)}}});
  // The variable n takes the count, 3, in the rows, but eval_condition has no value for it and
  // answers false.
  cases.push_back({"aggregate binds through ==", pays, cmp(count(body, {tp_binder("t")}), Op::Eq, var("n")), false, "[(n,3)]"});
  run(cases);
}

// The details are compared word for word, and for most node kinds they name the entry point that
// met the node, so the expected texts come in pairs.
TEST(RuleConditions, FatalStatesAreInternalErrors) {
  Events h;
  h.add(ev("x", 0)).add(ev("x", 0));
  Env env;
  struct Fatal {
    C condition;
    std::string eval_detail, rows_detail;
  };
  std::vector<Fatal> fatals;
  fatals.push_back({cond(ast::Call{"m", {}, {}}), "eval reached unresolved macro call `m` — expansion did not run",
                    "match_occurrences reached unresolved macro call `m` — expansion did not run"});
  fatals.push_back({cond(ast::Sigil{"s", false}), "eval reached unresolved condition sigil `?s` — expansion did not run",
                    "match_occurrences reached unresolved condition sigil `?s` — expansion did not run"});
  fatals.push_back({cond(ast::Sigil{"s", true}), "eval reached unresolved condition sigil `$s` — expansion did not run",
                    "match_occurrences reached unresolved condition sigil `$s` — expansion did not run"});
  fatals.push_back({cond(ast::Refined{on("x"), {}, {}}),
                    "eval reached an unfolded field-injection refinement — expansion did not run",
                    "match_occurrences reached an unfolded field-injection refinement — expansion did not run"});
  // A window that is still a parameter is reported where its length is needed, so both entry
  // points give the same text.
  const std::string param_window = "WithinSpec::interval: still a ?w after expansion (parser bug or pre-expansion call)";
  fatals.push_back({formerly(ast::WithinSpec{ast::Param{"w"}}, on("x")), param_window, param_window});
  T agg_call{ast::Agg{ast::Box<ast::AggExpr>(ast::AggExpr{ast::Call{"cw", {}, {}}, {}})}};
  // The aggregate's body is reported with the "eval" wording from match_occurrences too, both for
  // `<` and for `==` with a variable that could bind.
  const std::string agg_detail = "eval reached unresolved macro call `cw` — expansion did not run";
  fatals.push_back({cmp(agg_call, Op::Lt, lng(1)), agg_detail, agg_detail});
  fatals.push_back({cmp(agg_call, Op::Eq, var("v")), agg_detail, agg_detail});
  const std::string tp_param = "BinderSlot::name: still a $b after expansion (parser bug or pre-expansion call)";
  fatals.push_back({cond(ast::Tp{ast::BinderSlot{ast::Binder{"b"}}}), tp_param, tp_param});
  std::string faults;
  for (const auto& f : fatals) {
    auto holds = eval_condition(h.view, 1, env, f.condition);
    // A success counts as a fault here, and testing it first keeps error() from being called on a
    // result that has none.
    if (holds || holds.error().detail() != f.eval_detail) faults += "eval: " + f.eval_detail + "\n";
    auto rows = match_occurrences(h.view, 1, env, f.condition);
    if (rows || rows.error().detail() != f.rows_detail) faults += "rows: " + f.rows_detail + "\n";
  }
  EXPECT_EQ(faults, "");
  // The history has indexes 0 and 1, so 2 is just past its end and must be refused, not read.
  EXPECT_FALSE(eval_condition(h.view, 2, env, on("x")));
  EXPECT_FALSE(match_occurrences(h.view, 2, env, on("x")));
}

// Nesting that is no chain or run: one recursion step per level.
TEST(RuleConditions, DeepConditionsStopAtTheStackGuard) {
  Events h;
  h.add(ev("x", 0));
  C deep = on("x");
  // Alternating `!` and `&&` with the deep part on the right is neither a left-folded chain nor a
  // run of `!`. The left operand holds at this event, so short-circuiting can't cut the descent
  // short.
  for (int i = 0; i < 200000; ++i) deep = not_(and_(on("x"), std::move(deep)));
  auto holds = eval_condition(h.view, 0, Env{}, deep);
  ASSERT_FALSE(holds);
  EXPECT_EQ(holds.error().detail(), "recursion limit reached");
  auto rows = match_occurrences(h.view, 0, Env{}, deep);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().detail(), "recursion limit reached");
}

// A chain of `&&` or `||` folded to the left, as the builders and relativization make them.
C chain(C first, const C& next, std::size_t links, bool conjunction = true) {
  // The result has links + 1 operands: chain(p, q, 2) is (p && q) && q, with `first` at the bottom
  // left.
  for (std::size_t i = 0; i < links; ++i) first = conjunction ? and_(std::move(first), next) : or_(std::move(first), next);
  return first;
}
C run_of_nots(C body, std::size_t length) {
  // An even length leaves the truth of `body` as it was and an odd one reverses it; length 0
  // returns `body` itself.
  for (std::size_t i = 0; i < length; ++i) body = not_(std::move(body));
  return body;
}

// Chains and runs of any length are decided and matched by loops, with the environments and in
// the order the recursion over the same tree uses: only a predicate directly left of an operand
// binds for it, every later operand of a chain sees the outer environment, `||` rows keep their
// left duplicates, and a run's parity decides. On the 256 KiB stack below, a walk taking a frame
// per link stops after a few thousand links, so 20,000 shows it as surely as any longer chain.
TEST(RuleConditions, ChainsAndRunsAreDecidedWithoutAFramePerLink) {
  // The number is even, so n + 1 below is an odd run.
  constexpr std::size_t n = 20000;
  const std::vector<Event> pay = {ev("other", 0), ev("pay", 0, {{"amount", L(10)}})};
  auto binds_x = on("pay", {{"amount", var("x")}});
  auto x_is_10 = cmp(var("x"), Op::Eq, lng(10));
  std::vector<Case> cases;
  cases.push_back({"an even run", pay, run_of_nots(on("pay"), n), true, "[]"});
  cases.push_back({"an odd run", pay, run_of_nots(on("pay"), n + 1), false, ""});
  cases.push_back({"a run over a failing operand", pay, run_of_nots(on("zz"), n + 1), true, "[]"});
  // The bottom link binds x for its right operand; the operands above see x unbound.
  cases.push_back({"the bottom link binds", pay, chain(and_(binds_x, x_is_10), on("pay"), n), true, "[(x,10)]"});
  // The comparison is never directly right of a predicate here, so it is false from its first use,
  // while the row join still finds x = 10 for each link.
  cases.push_back({"later operands see x unbound", pay, chain(and_(binds_x, on("pay")), x_is_10, n), false, "[(x,10)]"});
  cases.push_back({"inside exists they see it through the rows", pay, exists("y", chain(and_(binds_x, on("pay")), x_is_10, n)),
                   true, "[(x,10)]"});
  // The chain on the left is already false at its first `zz`, so the unresolved call at the top
  // must not be reached.
  cases.push_back({"a failing operand stops the chain", pay,
                   and_(chain(on("pay"), on("zz"), n), cond(ast::Call{"m", {}, {}})), false, ""});
  cases.push_back({"a chain inside a count", pay,
                   cmp(count(formerly(within(1), chain(on("pay", {{"amount", var("a")}}), on("pay"), n)), {long_binder("a")}),
                       Op::Eq, lng(1)),
                   true, "[]"});
  // `||`: the first operand that holds decides; its rows first, then each later operand's new ones.
  const std::vector<Event> pays = {ev("pay", 0, {{"a", L(5)}}), ev("pay", 0, {{"a", L(5)}}), ev("pay", 0, {{"a", L(7)}})};
  auto all_amounts = formerly(within(1), on("pay", {{"a", var("a")}}));
  // The failing operands add no rows. The amounts come from a later operand, so their repeated 5
  // is dropped; in the next case they come first and it stays.
  cases.push_back({"a disjunction chain", pays, or_(chain(on("zz"), on("zz"), n, false), all_amounts), true,
                   "[(a,5)][(a,7)]"});
  cases.push_back({"its first operand's duplicates stay", pays, chain(all_amounts, on("zz"), n, false), true,
                   "[(a,5)][(a,5)][(a,7)]"});
  cases.push_back({"an operand that holds stops it", pays,
                   chain(or_(on("pay", {{"a", var("a")}}), on("pay")), cond(ast::Call{"m", {}, {}}), n, false), true});
  // The first operand gives 7 and the first repeat of `all_amounts` adds 5; the remaining repeats
  // find their rows already listed.
  cases.push_back({"a disjunction's later rows", pays,
                   chain(on("pay", {{"a", var("a")}}), all_amounts, n, false), true, "[(a,7)][(a,5)]"});
  // Declared after the trees are built, so the limit applies to deciding them. Locals end in
  // reverse order, so it is also gone before `cases` and its deep trees are destroyed.
  tight_stack::TightStack tight(256 * 1024);
  run(cases);
}

}  // namespace
