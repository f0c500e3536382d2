// The compiled conditions against the rule interpreter: a table of conditions decided after every
// event of several histories (timestamps rising with ties, rising with one step back and many
// late ones, all 0, out of order, at the 64-bit bounds), flat and partitioned, prepared before the events and in the
// middle of them. The table holds the conditions as written and as relativization rewrites them
// for a key of the principal. Every
// answer of `evaluate` must equal `evaluate_reference`, and each condition must be compiled, or
// left to the interpreter, as the table says (so the comparison is never vacuous).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <optional>

#include "differential.h"
#include "relativized.h"
#include "support/temporal_trees.h"
#include "support/tight_stack.h"
#include "vestrin_language/engine/temporal_engine.h"
#include "vestrin_language/event_schema/relativize.h"
#include "vestrin_language/extension/temporal/temporal.h"

namespace {

using namespace temporal_trees;
using namespace vestrin_language::engine;
using vestrin_language::interpreter::value::EntityRecord;
using vestrin_language::interpreter::value::Record;
using namespace engine_tests;

// The condition relativized for events keyed by `callerPrincipal = principal`, four of them.
C relativize_tree(const C& condition) { return engine_tests::relativized_for(condition, {"pay", "login", "logout", "view"}); }
C relativized(std::string_view text) { return relativize_tree(parsed(text)); }

// Value tests, sums and distinct counts, which the index answers from what it keeps beside its
// lists: windows holding every event, none, or a slice; keyed by literals, request values and
// bound values; decided at the current event and at earlier ones; values past 64-bit sums.
std::vector<Case> whole_window_cases() {
  std::vector<Case> out;
  auto add = [&](std::string text, bool compiled) { out.push_back({text, parsed(text), compiled}); };
  // A bound value required to equal a literal.
  add(R"(exists (x: Long). (formerly within 1h (App::"pay"::request { amount: x }) && x == 7))", true);
  add(R"(exists (x: Long). (formerly within 106751991167300d (App::"pay"::request { amount: x, callerPrincipal: principal }) && (5 == x && x > 0)))",
      true);
  add(R"(exists (x: Long). (formerly within 0s (App::"pay"::request { amount: x }) && x == 4))", true);
  add(R"(exists (x: Long). (formerly within 1m (App::"pay"::request { amount: x, copy: x }) && x == 1))", true);
  add(R"(exists (x: Long). (formerly within 1h (App::"pay"::request { amount: x }) && x == decimal("1.50")))", true);
  add(R"(exists (x: String). (formerly within 1h (App::"pay"::request { amount: x }) && (x == "x" && x == "y")))", true);
  add(R"(exists (x: Long). (previous within 1h (App::"pay"::request { amount: x }) && x == 9))", true);
  add(R"(formerly within 1m (exists (x: Long). App::"pay"::request { amount: x } && x == 4))", true);
  add(R"(formerly within 1m (App::"pay"::request { amount: x } && !(x == 3)))", true);
  add(R"(App::"pay"::request { copy: c } && formerly within 1h (App::"pay"::request { amount: x, group.id: c } && x == 2))", true);
  add(R"(formerly within 1h (App::"pay"::request { amount: 7, callerPrincipal: principal }))", true);
  // Sums over every position of a predicate.
  add(R"((sum a for (a: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { amount: a } && tp(t))) > 60)", true);
  add(R"((sum a for (a: Long), (t: Timepoint). where formerly within 106751991167300d (App::"pay"::request { amount: a } && tp(t))) < 100)",
      true);
  add(R"((sum a for (a: Long), (t: Timepoint). where formerly within 0s (App::"pay"::request { amount: a } && tp(t))) > 8)", true);
  add(R"((sum a for (a: Long), (t: Timepoint). where formerly within -5s (App::"pay"::request { amount: a } && tp(t))) == 0)", true);
  add(R"((sum a for (a: Long), (t: Timepoint). where formerly within 1m (App::"pay"::request { amount: a, copy: 1 } && tp(t))) >= 12)",
      true);
  add(R"((sum a for (a: Long), (t: Timepoint). where formerly within 1m (App::"pay"::request { amount: a, copy: context.limit } && tp(t))) >= 12)",
      true);
  add(R"(formerly within 1m ((sum a for (a: Long), (t: Timepoint). where formerly within 30s (App::"pay"::request { amount: a } && tp(t))) > 25))",
      true);
  add(R"((sum b for (b: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { big: b } && tp(t))) > 0)", true);
  add(R"((sum b for (b: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { big: b } && tp(t))) == 9223372036854775807)",
      true);
  add(R"((sum b for (b: Long), (t: Timepoint). where formerly within 1h (App::"view"::request { big: b } && tp(t))) < -9223372036854775806)",
      true);
  // Distinct values of one variable.
  add(R"((count for (a: Long). where formerly within 1h App::"pay"::request { amount: a }) >= 9)", true);
  add(R"((count for (c: Long). where formerly within 30s App::"pay"::request { copy: c, callerPrincipal: principal }) == 2)", true);
  add(R"((count for (p: String). where formerly within 106751991167300d App::"pay"::request { callerPrincipal: p }) >= 3)", true);
  add(R"((count for (a: Long). where formerly within 0s App::"pay"::request { amount: a }) >= 1)", true);
  add(R"((count for (a: Long). where formerly within -5s App::"pay"::request { amount: a }) >= 1)", true);
  add(R"((count for (a: Long), (w: Long). where formerly within 1h App::"pay"::request { amount: a, group.id: 1 }) > 6)", true);
  add(R"(formerly within 1m ((count for (a: Long). where formerly within 20s App::"pay"::request { amount: a }) >= 4))", true);
  add(R"(App::"pay"::request { copy: c } && (count for (a: Long). where formerly within 1h App::"pay"::request { amount: a, copy: c }) >= 8)",
      true);
  // The control: a count of positions.
  add(R"((count for (t: Timepoint). where formerly within 106751991167300d (App::"pay"::request {} && tp(t))) >= 30)", true);
  return out;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  auto add = [&](std::string text, bool compiled) { out.push_back({text, parsed(text), compiled}); };
  // Predicates at the current event.
  add(R"(App::"pay"::request {})", true);
  add(R"(App::"pay"::request { callerPrincipal: principal })", true);
  add(R"(App::"pay"::request { amount: a, copy: a })", true);
  add(R"(App::"pay"::request { amount: _, group.id: 1 })", true);
  add(R"(App::"pay"::request { amount: decimal("1.5") })", true);
  add(R"(App::"pay"::request { amount: context.input.amount })", true);
  add(R"(App::"pay"::request { tags: [context.limit, 1] })", true);
  // Windows.
  add(R"(formerly within 30s (App::"login"::request { callerPrincipal: principal }))", true);
  add(R"(formerly within 0s (App::"pay"::request {}))", true);
  add(R"(formerly within -5s (App::"pay"::request {}))", true);
  add(R"(formerly within 106751991167300d (App::"pay"::request { callerPrincipal: principal }))", true);
  add(R"(formerly within 1m (App::"pay"::request { amount: a } && !App::"pay"::request { callerPrincipal: principal }))", true);
  add(R"(formerly within 1m (App::"pay"::request {} && previous within 10s (App::"login"::request {})))", true);
  add(R"(formerly within 20s (!App::"pay"::request {}))", true);
  add(R"(previous within 15s (App::"pay"::request {}))", true);
  add(R"(previous within 0s (App::"login"::request { callerPrincipal: principal }))", true);
  // Since, with a negated and a plain left operand.
  add(R"(!App::"logout"::request { callerPrincipal: principal } since within 1m App::"login"::request { callerPrincipal: principal })",
      true);
  add(R"(!App::"logout"::request {} since within 40s App::"login"::request {})", true);
  add(R"(App::"pay"::request {} since within 1m App::"login"::request {})", true);
  add(R"(App::"pay"::request { copy: context.limit } since within 1m App::"login"::request {})", true);
  add(R"(App::"pay"::request {} since within 1m (!App::"view"::request {}))", true);
  add(R"(!formerly within 5s (App::"pay"::request { copy: context.limit }) since within 1m App::"login"::request {})", true);
  add(R"(!(App::"logout"::request {} && formerly within 5s (App::"pay"::request {})) since within 2m App::"login"::request { callerPrincipal: principal })",
      true);
  // Aggregates.
  add(R"((count for (t: Timepoint). where formerly within 30s (App::"pay"::request { callerPrincipal: principal } && tp(t))) >= 2)",
      true);
  add(R"((count for (t: Timepoint). where formerly within 1m (App::"pay"::request {} && tp(t))) < context.limit)", true);
  add(R"((count for (t: Timepoint). where formerly within 1m (App::"pay"::request { amount: context.input.amount } && tp(t))) >= 1)",
      true);
  add(R"((count for (t: Timepoint). where formerly within 1m (App::"pay"::request { amount: a } && tp(t))) == 3)", true);
  add(R"((sum a for (a: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { callerPrincipal: principal, amount: a } && tp(t))) > 60)",
      true);
  add(R"((sum a for (a: Long). where formerly within 1h (App::"pay"::request { amount: a } && tp(t))) > 40)", true);
  add(R"((sum t for (t: Timepoint). where formerly within 1h (App::"pay"::request {} && tp(t))) > 100)", true);
  add(R"((count for (a: Long). where formerly within 1h App::"pay"::request { amount: a }) >= 3)", true);
  add(R"(formerly within 1m ((count for (t: Timepoint). where formerly within 30s (App::"pay"::request { callerPrincipal: principal } && tp(t))) >= 2))",
      true);
  add(R"(previous within 2m ((count for (t: Timepoint). where formerly within 30s (App::"pay"::request { callerPrincipal: principal } && tp(t))) >= 1))",
      true);
  add(R"((count for (a: Long), (w: Long). where formerly within 1h App::"pay"::request { amount: a, callerPrincipal: w }) > 4)",
      true);
  add(R"((count for (t: Timepoint). where formerly within 1m (!App::"view"::request {} && tp(t))) > 4)", true);
  add(R"((count for (t: Timepoint). where formerly within 10s (App::"pay"::request {} && tp(t))) < (count for (t: Timepoint). where formerly within 1m (App::"login"::request {} && tp(t))))",
      true);
  // Comparisons of request values.
  add(R"(context.limit > 2)", true);
  add(R"(principal.id == "a" && context.input.amount != decimal("1.50"))", true);
  add(R"(principal == App::User::"a" && previous within 1h (App::"logout"::request {}))", true);
  // Variables read across `&&`, and `exists`.
  add(R"(App::"pay"::request { amount: a } && a > 35)", true);
  add(R"(App::"pay"::request { amount: a, copy: c } && (!(a == c) && !(a >= context.limit)))", true);
  add(R"(App::"pay"::request { amount: a, copy: c } && !(a == c) && !(a >= context.limit))", false);
  add(R"(exists (a: Long). App::"pay"::request { amount: a } && a > 35)", true);
  add(R"(formerly within 1m (exists (a: Long). App::"pay"::request { amount: a, callerPrincipal: principal } && a > 5))", true);
  add(R"(exists (a: Long). formerly within 20s (App::"pay"::request { amount: a }))", true);
  add(R"(exists (t: Timepoint). formerly within 20s (App::"login"::request {} && tp(t)))", true);
  add(R"((count for (t: Timepoint). where formerly within 1m ((exists (a: Long). App::"pay"::request { amount: a } && a < 4) && tp(t))) > 2)",
      true);
  // `exists` over a body that marks time points.
  add(R"(exists (t: Timepoint). formerly within 1m (App::"pay"::request { amount: a } && a > 5 && tp(t)))", true);
  add(R"(exists (t: Timepoint). previous within 30s (App::"view"::request { copy: c } && tp(t)))", true);
  add(R"(exists (t: Timepoint). tp(t))", true);
  // Variables bound by a predicate and read by predicates right of its `&&`: joins.
  add(R"(App::"pay"::request { copy: a } && App::"pay"::request { group.id: a })", true);
  add(R"(App::"pay"::request { amount: a } && formerly within 1m (App::"login"::request { copy: a }))", true);
  add(R"(App::"pay"::request { copy: c, callerPrincipal: principal } && formerly within 30s (App::"pay"::request { group.id: c, callerPrincipal: principal } && !App::"view"::request {}))",
      true);
  add(R"(formerly within 1m (App::"pay"::request { amount: a } && formerly within 20s (App::"login"::request { amount: a })))", true);
  add(R"(App::"pay"::request { copy: c } && previous within 1m (App::"pay"::request { group.id: c }))", true);
  add(R"(App::"pay"::request { group.id: g } && (count for (t: Timepoint). where formerly within 1m (App::"pay"::request { copy: g } && tp(t))) >= 2)",
      true);
  add(R"(App::"pay"::request { copy: c } && (sum a for (a: Long), (t: Timepoint). where formerly within 1m (App::"pay"::request { amount: a, copy: c } && tp(t))) > 20)",
      true);
  add(R"(App::"pay"::request { copy: c } && formerly within 1m (App::"pay"::request { amount: a } && a > c))", true);
  add(R"((count for (t: Timepoint), (c: Long). where formerly within 30s (App::"pay"::request { copy: c } && App::"pay"::request { callerPrincipal: principal } && tp(t))) >= 3)",
      true);
  // Tallied where a compound body holds: short windows, so their edges fall inside the history.
  add(R"((count for (c: Long). where formerly within 30s (App::"pay"::request { copy: c } && previous within 1h (App::"view"::request {}))) >= 2)",
      true);
  add(R"((count for (g: Long). where formerly within 20s (App::"pay"::request { group.id: g, callerPrincipal: principal } && !App::"view"::request { copy: 1 })) == 1)",
      true);
  add(R"((sum a for (a: Long), (t: Timepoint). where formerly within 30s (App::"pay"::request { amount: a } && !App::"login"::request {} && tp(t))) > 5)",
      true);
  add(R"(App::"pay"::request { copy: c } && (!App::"logout"::request { copy: c } since within 1m App::"login"::request { copy: c }))",
      true);
  add(R"(App::"view"::request { copy: c } && formerly within 1m (App::"pay"::request { copy: c } && formerly within 1m (App::"login"::request { copy: c, group.id: c })))",
      true);
  // ... with names the inner forms unbind again.
  add(R"(App::"pay"::request { copy: a } && (count for (a: Long). where formerly within 1m App::"pay"::request { amount: a }) >= 3)", true);
  add(R"(App::"pay"::request { copy: a } && exists (a: Long). formerly within 20s (App::"login"::request { amount: a } && a > 3))", true);
  // Aggregates over a join.
  add(R"((count for (t: Timepoint). where formerly within 1m (App::"pay"::request { amount: a } && App::"pay"::request { copy: a } && tp(t))) > 1)",
      true);
  add(R"((count for (t: Timepoint). where formerly within 1m (App::"pay"::request { amount: a } && formerly within 20s (App::"login"::request { amount: a }) && tp(t))) >= 2)",
      true);
  add(R"((count for (a: Long). where formerly within 1m (App::"pay"::request { amount: a } && formerly within 30s (App::"view"::request { copy: a }))) >= 2)",
      true);
  add(R"((count for (t: Timepoint), (a: Long). where formerly within 1m (App::"pay"::request { copy: a } && formerly within 10s (App::"pay"::request { amount: a }) && tp(t))) >= 2)",
      true);
  add(R"(exists (a: Long). App::"pay"::request { amount: a } && formerly within 30s (App::"view"::request { copy: a }))", true);
  // The past binder first, over a compound window operand: decided as the current one first.
  add(R"(exists (a: Long). formerly within 30s (App::"pay"::request { copy: a } && !App::"view"::request {}) && App::"view"::request { copy: a })",
      true);
  add(R"(exists (a: Long). previous within 1m (App::"pay"::request { group.id: a } && formerly within 10s (App::"login"::request { copy: a })) && App::"pay"::request { copy: a })",
      true);
  add(R"((count for (t: Timepoint). where formerly within 1m ((exists (a: Long). App::"pay"::request { copy: a } && formerly within 20s (App::"login"::request { group.id: a })) && tp(t))) >= 2)",
      true);
  // (Its rows bind u, which the for-list does not read: counted as positions where it holds.)
  add(R"((count for (t: Timepoint). where formerly within 1m ((exists (a: Long). App::"pay"::request { copy: a } && formerly within 20s (App::"login"::request { group.id: a } && tp(u))) && tp(t))) >= 2)",
      true);
  // ... not where the for-list reads u.
  add(R"((count for (t: Timepoint), (u: Timepoint). where formerly within 1m ((exists (a: Long). App::"pay"::request { copy: a } && formerly within 20s (App::"login"::request { group.id: a } && tp(u))) && tp(t))) >= 2)",
      false);
  add(R"(exists (a: Long). App::"pay"::request { copy: a } && exists (t: Timepoint). formerly within 30s (App::"view"::request { group.id: a } && tp(t)))",
      true);
  // A value named for the rest of an `exists` (the `bind` macro's form).
  add(R"(exists (n: Long). (count for (t: Timepoint). where formerly within 1m (App::"pay"::request {} && tp(t))) == n && (n > 2 && n < 6))",
      true);
  add(R"(exists (n: Long). n == (sum a for (a: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { amount: a } && tp(t))) && n > 40)",
      true);
  add(R"(exists (n: Long). n == context.limit && formerly within 30s (App::"pay"::request { copy: n }))", true);
  add(R"(App::"pay"::request { copy: c } && exists (n: Long). c == n && n > 1)", true);
  add(R"(exists (n: Long). context.input.amount == n && !(n == 3))", true);
  // ... written as a flat chain of `&&`.
  add(R"(exists (n: Long). (count for (t: Timepoint). where formerly within 1m (App::"pay"::request {} && tp(t))) == n && n > 2 && n < 6)",
      true);
  add(R"(exists (n: Long). context.limit == n && App::"pay"::request { copy: n } && formerly within 30s (App::"login"::request { copy: n }))",
      true);
  add(R"(exists (n: Long). n == context.limit && n > 0 && !(n == 3) && App::"pay"::request { group.id: n })", true);
  // `tp` of a bound name: the position equals its value.
  add(R"(App::"pay"::request { copy: t } && formerly within 1m (App::"login"::request {} && tp(t)))", true);
  add(R"(exists (t: Timepoint). formerly within 1m (App::"pay"::request { copy: t } && tp(t)))", true);
  add(R"(exists (n: Long). n == 5 && formerly within 1h (App::"pay"::request {} && tp(n)))", true);
  // ... beside a `tp` of another name inside the same `exists`: its rows bind that name, so the
  // `exists` binds something and the count is left to the interpreter.
  add(R"((count for (u: Timepoint). where formerly within 1m ((exists (t: Timepoint). previous within 1h (App::"pay"::request {} && tp(t)) && tp(u)) && App::"view"::request {})) >= 2)",
      false);
  // A since whose left operand reads bound values: its failures are kept per those values.
  add(R"(App::"pay"::request { copy: c } && (App::"pay"::request { copy: c } since within 1m App::"login"::request {}))", true);
  add(R"(App::"pay"::request { copy: c, group.id: g } && ((App::"pay"::request { copy: c } && App::"pay"::request { group.id: g }) since within 1m App::"login"::request { group.id: g }))",
      true);
  // ... and takes several of them in one decision: a log found for one is not another's.
  add(R"(formerly within 1m (App::"pay"::request { copy: c } && (App::"pay"::request { copy: c } since within 1m App::"login"::request {})))",
      true);
  // A window over a predicate whose rows bind the right operand of `&&`, inside `exists`.
  add(R"(exists (a: Long). formerly within 1m (App::"pay"::request { amount: a }) && formerly within 1m (App::"view"::request { copy: a }))",
      true);
  add(R"(exists (a: Long). previous within 30s (App::"pay"::request { copy: a }) && App::"pay"::request { group.id: a })", true);
  add(R"(exists (c: Long). formerly within 1m (App::"pay"::request { copy: c, callerPrincipal: principal }) && formerly within 20s (App::"login"::request { group.id: c } && c > 0))",
      true);
  add(R"((count for (t: Timepoint). where formerly within 1m ((exists (a: Long). formerly within 30s (App::"pay"::request { amount: a }) && App::"login"::request { amount: a }) && tp(t))) >= 1)",
      true);
  // Outside `exists` the left operand binds nothing for the right one.
  add(R"(formerly within 1m (App::"pay"::request { amount: a }) && App::"pay"::request { amount: a })", true);
  // Left to the interpreter.
  add(R"(exists (n: Long). n == m && n > 2)", false);
  add(R"(App::"pay"::request { amount: a } && a > b)", false);
  // A for-list name bound inside the joined part.
  add(R"((count for (b: Long). where formerly within 1m (App::"pay"::request { amount: a } && formerly within 20s (App::"login"::request { amount: a, copy: b }))) >= 2)",
      false);
  // A left operand whose rows bind the right one, other than a window over a predicate.
  add(R"(exists (a: Long). formerly within 1m (App::"pay"::request { amount: a } && a > 2) && formerly within 1m (App::"view"::request { copy: a }))",
      false);
  // Hand-built: a disjunction of windows, and an unexpanded macro call (an internal error, the
  // same from both paths).
  out.push_back({"or of windows",
                 or_(formerly(within(5), pred({"App"}, "login")), since(not_(pred({"App"}, "pay")), within(30), pred({"App"}, "view"))),
                 true});
  out.push_back({"tp at the top", and_(tp("x"), pred({"App"}, "pay")), true});
  out.push_back({"count over a disjunction",
                 cmp(count(formerly(within(1, ast::TimeUnit::Minutes),
                                    and_(or_(pred({"App"}, "pay"), pred({"App"}, "login")), tp("t"))),
                           {tp_binder("t")}),
                     ast::CmpOp::Gt, lng(2)),
                 true});
  for (Case& c : whole_window_cases()) out.push_back(std::move(c));
  return out;
}

// Relativized `previous` and `since`, nested, guarded, with a Bind, reading request values. The
// interpreter's cost of these grows with the cube of the history: they are decided over shorter
// ones.
std::vector<Case> relativized_cases() {
  std::vector<Case> out;
  auto relative = [&](std::string text, bool compiled) { out.push_back({text, relativized(text), compiled}); };
  relative(R"(previous within 15s (App::"pay"::request { callerPrincipal: principal }))", true);
  // A timepoint bound by one `tp` alone asks only that its position exist.
  relative(R"(exists (t: Timepoint). formerly within 1h ((formerly within 1h App::"view"::request {}) && tp(t)))", true);
  relative(R"(exists (t: Timepoint). formerly within 1h ((App::"view"::request {} since within 1h App::"pay"::request {}) && tp(t)))", true);
  relative(R"(previous within 1m (exists (t: Timepoint). formerly within 1h ((App::"pay"::request {}) && tp(t))))", true);
  relative(R"(App::"view"::request {} since within 1h (exists (t: Timepoint). previous within 1h (App::"pay"::request {} && tp(t))))", true);
  relative(R"(App::"view"::request {} since within 1h (exists (t: Timepoint). previous within 1h (App::"pay"::request {} && tp(t) && !App::"login"::request {})))", true);
  relative(R"((count for (u: Timepoint). where formerly within 1h ((exists (t: Timepoint). previous within 1h (App::"pay"::request {} && tp(t))) && tp(u))) >= 2)", true);
  relative(R"(exists (t: Timepoint). formerly within 1h (App::"pay"::request {} && tp(t)) && formerly within 1h (App::"view"::request {} && tp(t)))", true);
  // `exists` reaching to the end of a marked part: `exists (u). X && tp(t)` is `(exists (u). X) && tp(t)`.
  {
    auto both = [&](std::string text, bool compiled) {
      out.push_back({"as written " + text, parsed(text), compiled});
      relative(text, compiled);
    };
    both(R"(exists (t: Timepoint). App::"view"::request {} since within 1h (exists (u: Timepoint). previous within 1h (App::"pay"::request {} && tp(u) && !App::"login"::request {}) && tp(t)))", true);
    both(R"(exists (t: Timepoint). App::"view"::request {} since within 30s (exists (u: Timepoint). formerly within 1m (App::"pay"::request {} && tp(u)) && tp(t)))", true);
    both(R"(App::"view"::request {} since within 1h (exists (t: Timepoint). exists (u: Timepoint). previous within 1h (App::"pay"::request {} && tp(u)) && tp(t)))", true);
    both(R"((count for (t: Timepoint). where formerly within 1h (exists (u: Timepoint). previous within 1h (App::"pay"::request {} && tp(u)) && tp(t))) >= 2)", true);
    both(R"((count for (t: Timepoint). where formerly within 1m (exists (u: Timepoint). formerly within 30s (App::"login"::request {} && tp(u)) && tp(t))) < 3)", true);
    // A join reaching over the mark, or over a further test.
    both(R"(exists (t: Timepoint). formerly within 1h (exists (v: Long). App::"view"::request { copy: v } && formerly within 1h (App::"pay"::request { copy: v } && App::"pay"::request {}) && tp(t)))", true);
    both(R"(exists (t: Timepoint). previous within 1h (exists (v: Long). formerly within 1h (App::"pay"::request { copy: v }) && App::"view"::request { copy: v } && tp(t)))", true);
    both(R"((count for (t: Timepoint). where formerly within 1h (exists (v: Long). App::"view"::request { copy: v } && formerly within 30s (App::"pay"::request { copy: v }) && tp(t))) >= 2)", true);
    both(R"(exists (v: Long). App::"view"::request { copy: v } && formerly within 1h (App::"pay"::request { copy: v }) && App::"login"::request {} && !previous within 1h App::"pay"::request {})", true);
    // The further test reads what the join binds: no split.
    both(R"(formerly within 1h (exists (v: Long). App::"view"::request { copy: v, amount: a } && formerly within 1h (App::"pay"::request { copy: v }) && a > 3))", false);
    // The marked part names the mark itself: no row binds t alone.
    both(R"(exists (t: Timepoint). App::"view"::request {} since within 1h (exists (u: Timepoint). previous within 1h (App::"pay"::request {} && tp(u) && tp(t)) && tp(t)))", false);
  }
  relative(R"(previous within 1h (App::"view"::request {}))", true);
  relative(R"(previous within 30s (!App::"pay"::request { callerPrincipal: principal }))", true);
  relative(R"(previous within 0s (App::"login"::request { callerPrincipal: principal }))", true);
  relative(R"(previous within 1m (previous within 1m (App::"pay"::request { callerPrincipal: principal })))", true);
  relative(R"(previous within 1m (App::"pay"::request { callerPrincipal: principal, amount: a } && a > 5))", true);
  relative(R"(previous within 1m (App::"pay"::request { amount: context.input.amount, callerPrincipal: principal }))", true);
  relative(R"(previous within 1m (App::"pay"::request { copy: 1, callerPrincipal: principal }))", true);
  relative(R"(App::"pay"::request { callerPrincipal: principal } since within 1m App::"login"::request { callerPrincipal: principal })",
           true);
  relative(R"(App::"view"::request {} since within 1h App::"view"::request {})", true);
  relative(R"(App::"pay"::request { copy: context.limit } since within 1m App::"login"::request { callerPrincipal: principal })",
           true);
  relative(R"(!formerly within 10s (App::"logout"::request {}) since within 2m App::"login"::request { callerPrincipal: principal })",
           true);
  relative(R"(previous within 1m (App::"pay"::request {} since within 1m App::"login"::request {}))", true);
  relative(R"(!App::"logout"::request {} since within 1m App::"login"::request { callerPrincipal: principal })", true);
  relative(R"(formerly within 1m (App::"pay"::request { amount: a } && previous within 1m (App::"login"::request { copy: a })))",
           true);
  relative(R"(App::"pay"::request { copy: c } && previous within 1m (App::"pay"::request { group.id: c, callerPrincipal: principal }))", true);
  relative(R"(formerly within 1m (App::"pay"::request { copy: a } && previous within 1m (App::"pay"::request { group.id: a, callerPrincipal: principal })))",
           true);
  relative(R"(exists (c: Long). App::"pay"::request { copy: c } && previous within 1m (App::"pay"::request { group.id: c, callerPrincipal: principal }))",
           true);
  // A since's memo kept per bound values.
  relative(R"(App::"pay"::request { copy: c } && (App::"pay"::request { copy: c } since within 1m App::"pay"::request { callerPrincipal: principal }))",
           true);
  relative(R"(exists (c: Long). App::"view"::request { copy: c } && (App::"pay"::request { group.id: c } since within 1m App::"login"::request { callerPrincipal: principal }))",
           true);
  return out;
}

// Generated nestings of `since`, `previous`, `formerly`, `!` and `&&`: each form wrapped
// `depth` times around a predicate, with windows that meet the tests' time steps at their edges.
// Every nested operand is decided once per position and kept (`Memo::Truths`), so these show that
// a kept value is the one its position had, read at the right position and window.
std::string nested(const std::string& form, int depth) {
  const char* a = R"(App::"pay"::request {})";
  const char* b = R"(App::"login"::request { callerPrincipal: principal })";
  const char* windows[] = {"5s", "11s", "0s", "1m"};
  std::string text = a;
  for (int level = 0; level < depth; ++level) {
    const std::string w = windows[level % 4];
    if (form == "left since") {
      text = "(" + text + ") since within " + w + " " + b;
    } else if (form == "right since") {
      text = std::string(a) + " since within " + w + " (" + text + ")";
    } else if (form == "previous") {
      text = "previous within " + w + " (" + text + ")";
    } else if (form == "not since") {
      text = "!(" + std::string(a) + " since within " + w + " (" + text + "))";
    } else if (form == "formerly") {
      text = "formerly within " + w + " (!(" + text + "))";
    } else if (form == "mixed") {
      // `||` is written through `!` and `&&` (the readers take no `||`; relativization makes it).
      text = "!(!" + std::string(b) + " && !previous within " + w + " (" + text + ")) since within " + w + " (!" + a +
             " && formerly within " + w + " (" + text + "))";
    }
  }
  return text;
}

std::vector<Case> nested_cases(int max_depth, const std::vector<std::string>& forms) {
  std::vector<Case> out;
  for (const std::string& form : forms) {
    for (int depth = 1; depth <= max_depth; ++depth) {
      std::string text = nested(form, depth);
      out.push_back({form + " " + std::to_string(depth) + ": " + text, parsed(text), true});
    }
  }
  return out;
}

std::vector<Case> nested_relativized_cases(int max_depth) {
  std::vector<Case> out;
  for (const std::string form : {"left since", "right since", "previous", "not since"}) {
    for (int depth = 1; depth <= max_depth; ++depth) {
      std::string text = nested(form, depth);
      out.push_back({"relativized " + form + " " + std::to_string(depth), relativized(text), true});
    }
  }
  return out;
}

TEST(CompiledConditions, AnswerAsTheInterpreterDoes) { EXPECT_EQ(differences(cases(), 90), ""); }

// Long enough for time orders with blocks of 32 entries and more.
TEST(CompiledConditions, AnswerKeptAggregatesOverLongHistoriesAsTheInterpreterDoes) {
  EXPECT_EQ(differences(whole_window_cases(), 260), "");
}

TEST(CompiledConditions, AnswerRelativizedFormsAsTheInterpreterDoes) {
  EXPECT_EQ(differences(relativized_cases(), 24), "");
}

// The interpreter's cost grows with a power of the history per nesting level: short histories.
TEST(CompiledConditions, AnswerNestedTemporalFormsAsTheInterpreterDoes) {
  EXPECT_EQ(differences(nested_cases(3, {"left since", "right since", "not since", "formerly", "mixed"}), 26), "");
  EXPECT_EQ(differences(nested_cases(9, {"previous"}), 40), "");
}

// Joins nested in joins, three operators deep: an `exists` whose window's operand holds another
// `exists`, with the current event's binder first or the past one's, under `previous`, either
// operand of `since`, a count and a window; leaves keyed by nothing, the principal or a request
// value new on most events, binders over values met often (`copy`, `group.id`) or new on most
// events (`session`). Each inner join is kept decided per value of the outer binder it reads (or
// once, reading none), so these show its value read under the right value and caught up.
std::string join_now(const std::string& field, const std::string& var, const std::string& type, const std::string& window,
                     const std::string& body) {
  return "exists (" + var + ": " + type + "). App::\"pay\"::request { " + field + ": " + var + " } && formerly within " +
         window + " (App::\"pay\"::request { " + field + ": " + var + " } && (" + body + "))";
}
std::string join_past(const std::string& field, const std::string& var, const std::string& type, const std::string& window,
                      const std::string& body) {
  return "exists (" + var + ": " + type + "). formerly within " + window + " (App::\"pay\"::request { " + field + ": " + var +
         " } && (" + body + ")) && App::\"pay\"::request { " + field + ": " + var + " }";
}

std::vector<Case> nested_join_cases() {
  const std::string plain = R"(App::"pay"::request {})";
  const std::string scoped = R"(App::"pay"::request { callerPrincipal: principal })";
  const std::string session = R"(App::"pay"::request { session: context.session })";
  const std::vector<std::string> texts = {
      "previous within 1h (" + join_past("copy", "a", "Long", "11s", join_past("group.id", "b", "Long", "5s", plain)) + ")",
      "previous within 1h (" + join_past("copy", "a", "Long", "11s", join_now("group.id", "b", "Long", "1h", session)) + ")",
      "(" + join_now("copy", "a", "Long", "5s", join_now("copy", "b", "Long", "11s", session)) +
          R"() since within 1h App::"login"::request { callerPrincipal: principal })",
      "(count for (t: Timepoint). where formerly within 1h ((" +
          join_now("copy", "a", "Long", "11s", join_past("group.id", "b", "Long", "5s", scoped)) + ") && tp(t))) >= 2",
      R"(App::"view"::request { session: context.session } since within 1h ()" +
          join_past("group.id", "a", "Long", "11s", join_past("group.id", "b", "Long", "1h", scoped)) + ")",
      R"(App::"view"::request {} since within 1h ()" +
          join_now("session", "a", "String", "1h", join_past("copy", "b", "Long", "5s", scoped)) + ")",
      "formerly within 1m (" + join_now("session", "a", "String", "1h", join_now("copy", "b", "Long", "1h", plain)) + ")",
      // The inner join reads the outer binder: kept per its value.
      "previous within 1h (" +
          join_now("copy", "a", "Long", "11s", join_now("group.id", "b", "Long", "5s", R"(App::"pay"::request { amount: a })")) +
          ")",
      join_past("group.id", "a", "Long", "1h",
                join_past("copy", "b", "Long", "11s", R"(App::"pay"::request { group.id: a, session: context.session })")),
  };
  std::vector<Case> out;
  for (const std::string& text : texts) {
    out.push_back({text, parsed(text), true});
    out.push_back({"relativized " + text, relativized(text), true});
  }
  // An inner join's rows drop its own binder only: one naming another free name binds it in the
  // outer join's rows. A keyed `previous` reads none of its operand's rows (they are found again
  // under themselves), so it takes them; a keyed `since` whose left operand names that name reads
  // it under each row, and is left to the interpreter.
  const std::string open_join = join_past(
      "copy", "a", "Long", "11s", R"(exists (b: Long). App::"pay"::request { group.id: b } && App::"pay"::request { amount: c })");
  const std::string open = "previous within 1h (" + open_join + ")";
  out.push_back({"relativized " + open, relativized(open), true});
  const std::string reading = R"(App::"pay"::request { copy: c } since within 1h ()" + open_join + ")";
  out.push_back({"relativized " + reading, relativized(reading), false});
  return out;
}

// An engine copied mid-history keeps what its decisions learnt, and shares none of it: fed the
// same events on, the copy answers as a fresh engine does, and events fed to the copy alone
// leave the original's answers alone.
TEST(CompiledConditions, CopiedEnginesKeepWhatTheyLearntApart) {
  std::vector<PreparedField> fields;
  for (const Case& c : nested_cases(3, {"left since", "right since", "previous", "not since", "mixed"})) {
    fields.push_back({"f" + std::to_string(100 + fields.size()), c.condition});
  }
  // Tallies kept beside kept operands, and entries keyed by a bound variable.
  for (const char* text : {
           R"((sum a for (a: Long), (t: Timepoint). where formerly within 30s (App::"pay"::request { amount: a } && !App::"login"::request {} && tp(t))) > 5)",
           R"((count for (c: Long). where formerly within 30s (App::"pay"::request { copy: c } && previous within 1h (App::"view"::request {}))) >= 2)",
           R"(exists (a: Long). App::"view"::request { copy: a } && formerly within 30s (App::"pay"::request { copy: a } && !App::"login"::request {}))",
       }) {
    fields.push_back({"f" + std::to_string(100 + fields.size()), parsed(text)});
  }
  // Joins nested in joins, kept per value of the outer binder.
  for (const Case& c : nested_join_cases()) fields.push_back({"f" + std::to_string(100 + fields.size()), c.condition});
  const std::vector<Event> events = history(Times::SteppedBack, 40);
  // Prepared once: the copy shares the original's trimmed last event, which neither may refill.
  InMemoryTemporalEngine original(InMemoryTemporalEngine::Prepares::once), fresh(InMemoryTemporalEngine::Prepares::once);
  (void)original.prepare(fields);
  (void)fresh.prepare(fields);
  std::optional<InMemoryTemporalEngine> copy;
  for (std::size_t k = 0; k < events.size(); ++k) {
    original.observe(events[k]);
    fresh.observe(events[k]);
    const std::string answer = show(original.evaluate());
    ASSERT_EQ(answer, show(fresh.evaluate())) << "event " << k;
    if (k == events.size() / 2) copy.emplace(original);
    if (!copy || k == events.size() / 2) continue;
    // The copy sees an extra event first, then the same ones: its own history, not the original's.
    copy->observe(events[k]);
    EXPECT_EQ(show(copy->evaluate()), show(copy->evaluate_reference())) << "copy, event " << k;
    copy->observe(events[(k * 7) % events.size()]);
    (void)copy->evaluate();
  }
  EXPECT_EQ(show(original.evaluate()), show(original.evaluate_reference()));
}

// Conditions keyed by `context.session` (`sessions`: keys new on most events), alone and beside
// the principal or another request value, nested under windows and counts, as written and
// relativized for the principal.
std::vector<Case> session_cases() {
  const std::vector<std::string> texts = {
      R"(App::"view"::request { session: context.session } since within 1h App::"login"::request { session: context.session })",
      R"(!App::"logout"::request { session: context.session } since within 1h App::"login"::request { session: context.session })",
      R"(previous within 1h (App::"view"::request { session: context.session }))",
      R"(formerly within 1h (previous within 1h (App::"pay"::request { session: context.session })))",
      R"(formerly within 1h (App::"view"::request { session: context.session } since within 1h App::"login"::request { session: context.session, callerPrincipal: principal }))",
      R"((count for (t: Timepoint). where formerly within 1h ((App::"pay"::request { session: context.session } since within 1h App::"login"::request {}) && tp(t))) >= 2)",
      R"(App::"pay"::request { session: context.session } since within 1h (App::"login"::request { session: context.session } && previous within 1h (App::"view"::request {})))",
      R"(App::"pay"::request { session: context.session, copy: context.limit } since within 1m App::"login"::request { callerPrincipal: principal })",
      R"(previous within 1h (App::"pay"::request { copy: context.limit } since within 1h App::"login"::request { session: context.session }))",
      // Counts whose predicate no one list decides, and aggregates read at past positions.
      R"((count for (t: Timepoint). where formerly within 1h (App::"view"::request { session: context.session, callerPrincipal: principal } && tp(t))) >= 2)",
      R"((count for (t: Timepoint). where formerly within 1h (((count for (u: Timepoint). where formerly within 1h (App::"pay"::request { session: context.session } && tp(u))) >= 2) && tp(t))) >= 3)",
      R"(formerly within 1h ((count for (t: Timepoint). where formerly within 1h (App::"view"::request { session: context.session } && tp(t))) >= 2))",
      R"(App::"view"::request { session: context.session } since within 1h ((count for (t: Timepoint). where formerly within 30s (App::"pay"::request {} && tp(t))) >= 2))",
      R"(previous within 1h ((sum a for (a: Long), (t: Timepoint). where formerly within 1m (App::"pay"::request { amount: a, session: context.session } && tp(t))) > 4))",
      // Sums and distinct counts over bodies no index list answers for: tallied where they hold.
      R"((sum a for (a: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { amount: a, callerPrincipal: principal, session: context.session } && tp(t))) > 3)",
      R"((sum a for (a: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { amount: a } && App::"pay"::request { session: context.session } && tp(t))) > 4)",
      R"((sum b for (b: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { big: b } && !App::"pay"::request { session: context.session } && tp(t))) > 0)",
      R"((count for (c: Long). where formerly within 1h (App::"pay"::request { copy: c } && !App::"pay"::request { session: context.session })) >= 2)",
      R"((count for (c: Long). where formerly within 1h (App::"pay"::request { copy: c } && previous within 1h (App::"login"::request { session: context.session }))) >= 1)",
      R"(formerly within 1h ((count for (c: Long). where formerly within 30s (App::"pay"::request { copy: c, session: context.session } && App::"pay"::request { callerPrincipal: principal })) >= 2))",
      // Joins kept decided under windows and counts, per request value and per bound value.
      R"((count for (t: Timepoint). where formerly within 1h ((exists (c: Long). App::"pay"::request { copy: c, session: context.session } && formerly within 1h (App::"view"::request { copy: c } && previous within 1h (App::"login"::request {}))) && tp(t))) >= 1)",
      R"(formerly within 1h (exists (c: Long). App::"view"::request { copy: c } && formerly within 30s (App::"pay"::request { copy: c, session: context.session } && !App::"login"::request {})))",
      R"((exists (c: Long). formerly within 1m (App::"pay"::request { copy: c } && !App::"view"::request { session: context.session }) && App::"view"::request { copy: c }) since within 1h App::"login"::request {})",
  };
  std::vector<Case> out;
  for (const std::string& text : texts) {
    out.push_back({text, parsed(text), true});
    out.push_back({"relativized " + text, relativized(text), true});
  }
  return out;
}

TEST(CompiledConditions, AnswerForKeysNewOnMostEventsAsTheInterpreterDoes) {
  for (int length : {1, 3, 11}) EXPECT_EQ(differences(session_cases(), 24, sessions(length)), "") << "sessions of " << length;
}

// Counts, sums and distinct counts over a list keyed by a value new on most events, whose index
// keeps them small until the list's second entry: written and relativized, over sessions of one
// event (every list of one), two (each made whole at its second) and more.
std::vector<Case> session_aggregate_cases() {
  const std::vector<std::string> texts = {
      R"((count for (t: Timepoint). where formerly within 1h (App::"pay"::request { session: context.session } && tp(t))) >= 2)",
      R"((sum a for (a: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { amount: a, session: context.session } && tp(t))) > 4)",
      R"((sum a for (a: Long), (t: Timepoint). where formerly within 20s (App::"pay"::request { amount: a, session: context.session } && tp(t))) < 0)",
      R"((count for (a: Long). where formerly within 1h App::"pay"::request { amount: a, session: context.session }) >= 2)",
      R"((count for (c: Long). where formerly within 30s App::"view"::request { copy: c, session: context.session }) == 1)",
  };
  std::vector<Case> out;
  for (const std::string& text : texts) {
    out.push_back({text, parsed(text), true});
    out.push_back({"relativized " + text, relativized(text), true});
  }
  return out;
}

TEST(CompiledConditions, AnswerAggregatesKeyedByValuesNewOnMostEventsAsTheInterpreterDoes) {
  for (int length : {1, 2, 3, 11}) {
    EXPECT_EQ(differences(session_aggregate_cases(), 30, sessions(length)), "") << "sessions of " << length;
  }
}

// Distinct counts whose body reads a request value new on most events where no index list
// answers it: the entry for the session defers, below the first event its lists hold, to the entry
// without it, and a window reaching below counts the values of both (of three entries where two
// request values defer). Counted values new on most events too (the event's session), or few
// (`copy`); each threshold from 1 to 4, so every count is pinned, not only one side of a bound.
std::vector<Case> deferred_distinct_cases() {
  // `W` the aggregate's window: the whole history, or a short one starting well inside it.
  const std::vector<std::string> bodies = {
      R"((s: String). where formerly within W (App::"pay"::request { session: s } && previous within 1h (App::"login"::request { session: context.session })))",
      R"((s: String). where formerly within W (App::"pay"::request { session: s } && !formerly within 30s (App::"view"::request { session: context.session })))",
      R"((s: String). where formerly within W (App::"pay"::request { session: s } && (!App::"view"::request { session: context.session } since within 1h App::"login"::request {})))",
      R"((c: Long). where formerly within W (App::"pay"::request { copy: c } && !formerly within 20s (App::"view"::request { session: context.session })))",
      R"((s: String). where formerly within W (App::"pay"::request { session: s } && (previous within 1h (App::"view"::request { session: context.session }) && !previous within 1h (App::"login"::request { callerPrincipal: principal }))))",
  };
  std::vector<Case> out;
  for (const std::string& written : bodies) {
    for (const char* window : {"1h", "40s"}) {
      std::string body = written;
      body.replace(body.find(" W "), 3, std::string(" ") + window + " ");
      for (int at_least = 1; at_least <= 4; ++at_least) {
        const std::string text = "(count for " + body + ") >= " + std::to_string(at_least);
        out.push_back({text, parsed(text), true});
        out.push_back({"relativized " + text, relativized(text), true});
      }
    }
  }
  return out;
}

// An engine copied halfway through `events` answers as the interpreter does from there, fed other
// events than the original, which goes on alike: neither shares what it keeps with the other.
void expect_copy_goes_on(const std::vector<Case>& table, const std::vector<Event>& events) {
  std::vector<PreparedField> fields;
  for (const Case& c : table) fields.push_back({"f" + std::to_string(100 + fields.size()), c.condition});
  InMemoryTemporalEngine original(InMemoryTemporalEngine::Prepares::once);
  (void)original.prepare(fields);
  std::optional<InMemoryTemporalEngine> copy;
  for (std::size_t k = 0; k < events.size(); ++k) {
    original.observe(events[k]);
    (void)original.evaluate();
    if (k == events.size() / 2) copy.emplace(original);
    if (!copy || k == events.size() / 2) continue;
    copy->observe(events[(k * 7) % events.size()]);
    EXPECT_EQ(show(copy->evaluate()), show(copy->evaluate_reference())) << "copy, event " << k;
    EXPECT_EQ(show(original.evaluate()), show(original.evaluate_reference())) << "original, event " << k;
  }
}

TEST(CompiledConditions, CountDistinctValuesAcrossDeferredEntriesAsTheInterpreterDoes) {
  for (int length : {1, 3, 11}) {
    EXPECT_EQ(differences(deferred_distinct_cases(), 60, sessions(length)), "") << "sessions of " << length;
  }
  // An engine copied midway goes on as the interpreter does, its tallies its own.
  for (Times times : {Times::Zero, Times::SteppedBack}) expect_copy_goes_on(deferred_distinct_cases(), sessions(3)(times, 40));
}

// A value the deferred-to entry met many times since the base of the entry deferring to it: the
// latest occurrence below the base is found through the jumps of its chain of occurrences, and
// must be that one, not an earlier one the window has left (which would count the value twice).
TEST(CompiledConditions, FindAValuesLatestOccurrenceBelowADeferringEntrysBase) {
  std::vector<PreparedField> fields;
  for (const char* window : {"25s", "12s", "1h"}) {
    for (int at_least = 1; at_least <= 3; ++at_least) {
      const std::string text = std::string(R"((count for (c: Long). where formerly within )") + window +
                               R"( (App::"pay"::request { copy: c } && !formerly within 2s (App::"view"::request { session: context.session }))) >= )" +
                               std::to_string(at_least);
      fields.push_back({"f" + std::to_string(100 + fields.size()), parsed(text)});
    }
  }
  InMemoryTemporalEngine engine(InMemoryTemporalEngine::Prepares::once);
  (void)engine.prepare(fields);
  ASSERT_EQ(engine.compiled_fields(), fields.size());
  // Pays of copy 1 (a 2 now and then); views of the session "a" at 20 (the base of its entry)
  // and 45, asked for from 41 on.
  for (int k = 0; k < 60; ++k) {
    const bool view = k == 20 || k == 45;
    Event e = Event::from_action_parts({"App"}, view ? "view" : "pay", "request");
    e.data.fields.insert("copy", Value::long_(k % 13 == 5 ? 2 : 1));
    if (view) e.data.fields.insert("session", Value::string("a"));
    e.data.request_context.insert("session", Value::string(k > 40 ? "a" : "x"));
    e.timestamp = k;
    engine.observe(std::move(e));
    EXPECT_EQ(show(engine.evaluate()), show(engine.evaluate_reference())) << "event " << k;
  }
}

TEST(CompiledConditions, AnswerNestedRelativizedFormsAsTheInterpreterDoes) {
  EXPECT_EQ(differences(nested_relativized_cases(2), 12), "");
}

// The history with `copy` on every event, alternating two values: each value's lists pass
// the few positions decided afresh early on, so the joins keep entries per value of `copy`.
std::vector<Event> dense_copies(Times times, int n) {
  std::vector<Event> events = history(times, n);
  for (int k = 0; k < n; ++k) {
    events[k].data.fields.insert("copy", Value::long_(k % 2));
  }
  return events;
}

// `exists (t). formerly within W1 (A && tp(t)) && formerly within W2 (B && tp(t))`: one position
// inside both windows, read as `formerly within min(W1, W2) (A && B)` (`previous` where either
// is); windows that meet the tests' time steps at their edges, the shorter on either side. Left
// alone where t is named elsewhere, where A and B share a name, or where a side is a `since`.
std::vector<Case> same_position_cases() {
  std::vector<Case> out;
  auto add = [&](std::string text, bool compiled) { out.push_back({text, parsed(text), compiled}); };
  const std::string t = "exists (t: Timepoint). ";
  add(t + R"(formerly within 11s (App::"pay"::request {} && tp(t)) && formerly within 5s (App::"pay"::request { callerPrincipal: principal } && tp(t)))",
      true);
  add(t + R"(formerly within 5s (tp(t) && App::"pay"::request { amount: 3 }) && formerly within 11s (App::"pay"::request { copy: 1 } && tp(t)))",
      true);
  add(t + R"(formerly within 0s (App::"pay"::request { copy: 1 } && tp(t)) && formerly within 1m (tp(t) && App::"pay"::request { amount: a }))",
      true);
  add(t + R"(previous within 11s (App::"pay"::request {} && tp(t)) && formerly within 5s (App::"pay"::request { copy: 0 } && tp(t)))",
      true);
  add(t + R"(formerly within 1m (App::"login"::request { callerPrincipal: principal } && tp(t)) && previous within 5s (App::"login"::request {} && tp(t)))",
      true);
  add(t + R"(previous within 5s (App::"pay"::request { copy: 1 } && tp(t)) && previous within 11s (App::"pay"::request { amount: a } && tp(t)))",
      true);
  // Compound sides, one with a temporal operator of its own.
  add(t + R"(formerly within 1m (previous within 5s (App::"login"::request {}) && App::"pay"::request {} && tp(t)) && formerly within 11s (!App::"pay"::request { copy: 1 } && tp(t)))",
      true);
  add(t + R"(formerly within 11s ((App::"pay"::request { copy: 1 } since within 5s App::"login"::request {}) && tp(t)) && formerly within 1m (App::"pay"::request { group.id: 2 } && tp(t)))",
      true);
  // Left alone: t named elsewhere, a name shared.
  add(t + R"(formerly within 1m (App::"pay"::request { amount: t } && tp(t)) && formerly within 11s (App::"pay"::request {} && tp(t)))",
      false);
  add(t + R"(formerly within 1m (App::"pay"::request { copy: c } && tp(t)) && formerly within 11s (App::"login"::request { copy: c } && tp(t)))",
      false);
  // A `since` for a window is not read as one; its left operand only tests t, which the window
  // beside it binds, so the `exists` compiles as its body's rows.
  add(t + R"((App::"pay"::request {} && tp(t)) since within 1m App::"login"::request {} && formerly within 11s (App::"pay"::request {} && tp(t)))",
      true);
  return out;
}

TEST(CompiledConditions, AnswerJoinsAtOnePositionAsTheInterpreterDoes) {
  EXPECT_EQ(differences(same_position_cases(), 60), "");
  for (int length : {1, 3}) EXPECT_EQ(differences(same_position_cases(), 30, sessions(length)), "") << "sessions of " << length;
}

// `exists (v). formerly within W1 (A) && formerly within W2 (B)`, A and B each binding v: per value
// the latest position of each side, kept while timestamps rise (the other modes walk both
// windows). Windows meeting the tests' time steps at their edges, the shorter on either side, at
// 0 and at the 64-bit bound; `previous` on either side or both; compound sides, one with a
// temporal operator; values that are domain-equal but written apart (decimals 1.5 and 1.50);
// keyed by a scope entry or a request value new on most events (walked); nested in a window and a
// `since` (kept decided, in order). Left to the join that walks the left window where the sides
// share another name. Relativized, a `previous` is keyed, which no join of past windows takes.
std::vector<Case> past_join_cases() {
  std::vector<Case> out;
  auto add = [&](std::string text, bool compiled, bool relativized_compiled = true) {
    out.push_back({text, parsed(text), compiled});
    out.push_back({"relativized " + text, relativized(text), relativized_compiled});
  };
  auto join = [](const std::string& a, const std::string& b, const std::string& type = "Long") {
    return "exists (v: " + type + "). " + a + " && " + b;
  };
  add(join(R"(formerly within 11s (App::"pay"::request { copy: v }))", R"(formerly within 5s (App::"login"::request { group.id: v }))"),
      true);
  add(join(R"(formerly within 5s (App::"pay"::request { group.id: v }))", R"(formerly within 11s (App::"view"::request { copy: v }))"),
      true);
  add(join(R"(formerly within 0s (App::"pay"::request { copy: v }))", R"(formerly within 1m (App::"pay"::request { group.id: v }))"),
      true);
  add(join(R"(formerly within 106751991167300d (App::"login"::request { copy: v }))",
           R"(formerly within 5s (App::"pay"::request { group.id: v }))"),
      true);
  add(join(R"(formerly within 1m (App::"pay"::request { amount: v }))", R"(formerly within 11s (App::"login"::request { amount: v }))",
           "Decimal"),
      true);
  add(join(R"(previous within 11s (App::"pay"::request { copy: v }))", R"(formerly within 5s (App::"login"::request { group.id: v }))"),
      true, false);
  add(join(R"(formerly within 11s (App::"pay"::request { copy: v }))", R"(previous within 1m (App::"view"::request { group.id: v }))"),
      true);
  add(join(R"(previous within 1m (App::"pay"::request { copy: v }))", R"(previous within 5s (App::"pay"::request { group.id: v }))"),
      true, false);
  add(join(R"(formerly within 1m (App::"pay"::request { copy: v } && App::"pay"::request { amount: 3 }))",
           R"(formerly within 11s (App::"view"::request { copy: v }))"),
      true);
  add(join(R"(formerly within 1m (App::"pay"::request { copy: v } && previous within 5s (App::"login"::request {})))",
           R"(formerly within 11s (App::"pay"::request { group.id: v } && (App::"pay"::request {} since within 5s App::"login"::request {})))"),
      true);
  add(join(R"(formerly within 1m (App::"pay"::request { copy: v, amount: a } && a > 2))",
           R"(formerly within 11s (App::"login"::request { group.id: v }))"),
      true);
  add(join(R"(formerly within 1m (App::"pay"::request { copy: v, callerPrincipal: principal }))",
           R"(formerly within 11s (App::"login"::request { group.id: v }))"),
      true);
  add(join(R"(formerly within 1m (App::"pay"::request { group.id: v } && App::"pay"::request { session: context.session }))",
           R"(formerly within 11s (App::"view"::request { copy: v }))"),
      true);
  add(join(R"(formerly within 1m (App::"pay"::request { session: v }))", R"(formerly within 11s (App::"view"::request { session: v }))",
           "String"),
      true);
  add("formerly within 5s (" +
          join(R"(formerly within 11s (App::"pay"::request { copy: v }))", R"(formerly within 5s (App::"login"::request { group.id: v }))") +
          ")",
      true);
  add(R"(App::"pay"::request {} since within 1m ()" +
          join(R"(formerly within 1m (App::"view"::request { copy: v } && App::"view"::request { callerPrincipal: principal }))",
               R"(previous within 11s (App::"pay"::request { group.id: v }))") +
          ")",
      true, false);
  add(join(R"(formerly within 1m (App::"pay"::request { copy: v, amount: a }))",
           R"(formerly within 11s (App::"login"::request { group.id: v, amount: a }))"),
      true);
  return out;
}

TEST(CompiledConditions, AnswerJoinsOfTwoPastWindowsAsTheInterpreterDoes) {
  EXPECT_EQ(differences(past_join_cases(), 60), "");
  EXPECT_EQ(differences(past_join_cases(), 40, dense_copies), "");
  for (int length : {1, 3}) EXPECT_EQ(differences(past_join_cases(), 30, sessions(length)), "") << "sessions of " << length;
}

// Joins of two past windows whose sides read a request value (`context.session`, new on most
// events) only as the key of an index list: an entry for a session defers below the first event
// its lists hold to the entry without it, which keeps each side's positions and its best as it
// grew; a session held by no earlier event keeps no entry at all. The keyed leaf on the left, on
// the right, on both, in the binding predicate itself, under `formerly`, `previous`, `since` and
// `!` (true at every position after a session's event, or at every one before it); `previous` for
// a side; a second request value (a scope entry, a context value) deferred on through a chain of
// entries; joins over the session's own values; nested in a window and a `since`.
std::vector<Case> deferred_join_cases() {
  std::vector<Case> out;
  auto add = [&](const std::string& text, bool relativized_compiled = true) {
    out.push_back({text, parsed(text), true});
    out.push_back({"relativized " + text, relativized(text), relativized_compiled});
  };
  auto join = [](const std::string& a, const std::string& b, const std::string& type = "Long") {
    return "exists (v: " + type + "). " + a + " && " + b;
  };
  const std::string login = R"(formerly within 11s (App::"login"::request { group.id: v }))";
  add(join(R"(formerly within 1m (App::"pay"::request { copy: v } && App::"view"::request { session: context.session }))", login));
  add(join(R"(formerly within 1m (App::"pay"::request { copy: v } && formerly within 20s (App::"view"::request { session: context.session })))",
           login));
  add(join(R"(formerly within 11s (App::"pay"::request { copy: v } && !formerly within 20s (App::"pay"::request { session: context.session })))",
           R"(formerly within 1m (App::"view"::request { group.id: v }))"));
  add(join(R"(formerly within 1m (App::"pay"::request { copy: v } && (!App::"view"::request { session: context.session } since within 30s App::"login"::request {})))",
           login));
  add(join(R"(formerly within 1m (App::"pay"::request { copy: v } && previous within 1h (App::"login"::request { session: context.session })))",
           R"(formerly within 5s (App::"view"::request { group.id: v }))"));
  add(join(R"(formerly within 11s (App::"pay"::request { copy: v }))",
           R"(formerly within 1m (App::"view"::request { group.id: v } && formerly within 30s (App::"login"::request { session: context.session })))"));
  add(join(R"(formerly within 1m (App::"pay"::request { copy: v } && formerly within 15s (App::"view"::request { session: context.session })))",
           R"(formerly within 20s (App::"pay"::request { group.id: v } && !App::"login"::request { session: context.session }))"));
  add(join(R"(formerly within 1m (App::"pay"::request { copy: v, session: context.session }))", login));
  // Both sides at one event: with the session one holds there, without it the other.
  add(join(R"(formerly within 5s (App::"pay"::request { copy: v } && App::"pay"::request { session: context.session }))",
           R"(formerly within 0s (App::"pay"::request { group.id: v } && !App::"pay"::request { session: context.session }))"));
  add(join(R"(formerly within 0s (App::"pay"::request { copy: v } && formerly within 20s (App::"view"::request { session: context.session })))",
           R"(formerly within 106751991167300d (App::"pay"::request { group.id: v }))"));
  add(join(R"(previous within 1m (App::"pay"::request { copy: v } && formerly within 20s (App::"view"::request { session: context.session })))",
           login),
      false);
  add(join(R"(formerly within 1m (App::"pay"::request { copy: v } && formerly within 20s (App::"view"::request { session: context.session })))",
           R"(previous within 30s (App::"login"::request { group.id: v }))"),
      false);
  add(join(R"(formerly within 1m (App::"pay"::request { copy: v } && formerly within 20s (App::"view"::request { session: context.session }) && formerly within 30s (App::"login"::request { callerPrincipal: principal })))",
           login));
  add(join(R"(formerly within 1m (App::"pay"::request { copy: v } && formerly within 20s (App::"view"::request { session: context.session })))",
           R"(formerly within 30s (App::"login"::request { group.id: v } && App::"pay"::request { copy: context.limit }))"));
  add(join(R"(formerly within 1m (App::"pay"::request { session: v } && formerly within 20s (App::"view"::request { session: context.session })))",
           R"(formerly within 30s (App::"view"::request { session: v }))", "String"));
  add("formerly within 5s (" +
      join(R"(formerly within 1m (App::"pay"::request { copy: v } && formerly within 20s (App::"view"::request { session: context.session })))",
           login) +
      ")");
  // The left operand of a since per principal: each principal's log asks the entry without the
  // session at its own positions, below where the others have caught it up (walked there).
  add("(" +
      join(R"(formerly within 1m (App::"pay"::request { copy: v } && formerly within 20s (App::"view"::request { session: context.session })))",
           login) +
      R"() since within 1m App::"login"::request { callerPrincipal: principal })");
  add(R"(App::"pay"::request {} since within 1m ()" +
      join(R"(formerly within 1m (App::"view"::request { copy: v } && App::"pay"::request { session: context.session }))",
           R"(formerly within 11s (App::"pay"::request { group.id: v }))") +
      ")");
  return out;
}

TEST(CompiledConditions, AnswerJoinsDeferringOnRequestValuesAsTheInterpreterDoes) {
  EXPECT_EQ(differences(deferred_join_cases(), 40), "");
  for (int length : {1, 2, 3, 11}) {
    EXPECT_EQ(differences(deferred_join_cases(), 60, sessions(length)), "") << "sessions of " << length;
  }
  // An engine copied midway goes on as the interpreter does, its entries its own.
  expect_copy_goes_on(deferred_join_cases(), sessions(3)(Times::Rising, 60));
}

// One history, written out, where each part of a deferring join's entry shows: the entry without
// the session answers below the session's first event (at position 10, where the side fails with
// the session and holds without it) and never at it, even once caught up past it; a session's
// pairs stay in its own entry (b's pair at 14 and 15 is no pair of a's at 16). Each event is
// decided with the request's session.
TEST(CompiledConditions, DecideAJoinsDeferringEntryFromTheEntryBelowItsBase) {
  const std::vector<std::string> texts = {
      // The side fails at every pay of the session and after it, and holds there without it.
      R"(exists (v: Long). formerly within 5s (App::"pay"::request { copy: v } && !formerly within 1h (App::"pay"::request { session: context.session })) && formerly within 1m (App::"login"::request { copy: v }))",
      // The side holds after a view of the session only.
      R"(exists (v: Long). formerly within 5s (App::"pay"::request { copy: v } && formerly within 1h (App::"view"::request { session: context.session })) && formerly within 1m (App::"login"::request { copy: v }))",
  };
  std::vector<PreparedField> fields;
  for (const std::string& text : texts) fields.push_back({"f" + std::to_string(100 + fields.size()), parsed(text)});
  InMemoryTemporalEngine engine(InMemoryTemporalEngine::Prepares::once);
  (void)engine.prepare(fields);
  ASSERT_EQ(engine.compiled_fields(), fields.size());
  struct Step {
    const char* action;
    int copy;               // -1: none
    const char* session;    // the event's field, or null
    const char* requested;  // the request's session
  };
  std::vector<Step> steps = {{"pay", 1, nullptr, "x"}};
  for (int k = 1; k <= 8; ++k) steps.push_back({"logout", -1, nullptr, "x"});
  const std::vector<Step> rest = {
      {"login", 1, nullptr, "x"}, {"pay", 1, "a", "a"}, {"logout", -1, nullptr, "x"}, {"login", 1, nullptr, "a"},
      {"view", -1, "b", "b"},     {"pay", 2, nullptr, "b"}, {"login", 2, nullptr, "b"}, {"logout", -1, nullptr, "a"},
      {"logout", -1, nullptr, "b"},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  std::string answers;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    Event e = Event::from_action_parts({"App"}, steps[k].action, "request");
    if (steps[k].copy >= 0) e.data.fields.insert("copy", Value::long_(steps[k].copy));
    if (steps[k].session != nullptr) e.data.fields.insert("session", Value::string(steps[k].session));
    e.data.request_context.insert("session", Value::string(steps[k].requested));
    e.timestamp = static_cast<std::int64_t>(k);
    engine.observe(std::move(e));
    const std::string reference = show(engine.evaluate_reference());
    EXPECT_EQ(show(engine.evaluate()), reference) << "event " << k;
    answers += reference + ' ';
  }
  // The history shows what it is written for: a's first join false at 10 and 12 (true in the
  // entry without the session, which the request at 11 has caught up past a's base), b's second
  // true at 15 and a's false at 16.
  EXPECT_EQ(answers, "00 00 00 00 00 00 00 00 00 00 00 10 00 10 10 11 00 11 ");
}

// A value the entry without the session met many times since the session's base: the latest
// position below the base is found through the jumps of its chain of positions, and must be that
// one (5, inside the window), not an earlier one the window has left, nor one at or above the base.
TEST(CompiledConditions, FindAJoinsLatestPositionBelowADeferringEntrysBase) {
  std::vector<PreparedField> fields = {{"f", parsed(R"(exists (v: Long). formerly within 5s (App::"pay"::request { copy: v } && !formerly within 1h (App::"pay"::request { session: context.session })) && formerly within 1m (App::"login"::request { copy: v }))")}};
  InMemoryTemporalEngine engine(InMemoryTemporalEngine::Prepares::once);
  (void)engine.prepare(fields);
  ASSERT_EQ(engine.compiled_fields(), 1u);
  std::string answers;
  // Pays of copy 1 at times 0 to 4, then at 100: the one at 6 of session c; a login asked for by c
  // at 48, after 41 pays decided without c.
  for (int k = 0; k <= 48; ++k) {
    const bool login = k == 47 || k == 48;
    Event e = Event::from_action_parts({"App"}, login ? "login" : "pay", "request");
    e.data.fields.insert("copy", Value::long_(1));
    if (k == 6) e.data.fields.insert("session", Value::string("c"));
    e.data.request_context.insert("session", Value::string(k == 48 ? "c" : "x"));
    e.timestamp = k < 5 ? k : 100;
    engine.observe(std::move(e));
    const std::string reference = show(engine.evaluate_reference());
    EXPECT_EQ(show(engine.evaluate()), reference) << "event " << k;
    if (k >= 47) answers += reference;
  }
  EXPECT_EQ(answers, "11");
}

// An entry keeps its first few values in a short list and moves them to a table per side at the
// ninth: a value met before the move (copy 0, on the first side) still pairs after it.
TEST(CompiledConditions, KeepAJoinsValuesPastItsFirstFew) {
  std::vector<PreparedField> fields = {{"f", parsed(R"(exists (v: Long). formerly within 1h (App::"pay"::request { copy: v }) && formerly within 1h (App::"login"::request { copy: v }))")}};
  InMemoryTemporalEngine engine(InMemoryTemporalEngine::Prepares::once);
  (void)engine.prepare(fields);
  ASSERT_EQ(engine.compiled_fields(), 1u);
  std::string answers;
  for (int k = 0; k <= 12; ++k) {
    // Pays of copies 0 to 11, then a login of copy 0.
    Event e = Event::from_action_parts({"App"}, k == 12 ? "login" : "pay", "request");
    e.data.fields.insert("copy", Value::long_(k == 12 ? 0 : k));
    e.timestamp = k;
    engine.observe(std::move(e));
    const std::string reference = show(engine.evaluate_reference());
    EXPECT_EQ(show(engine.evaluate()), reference) << "event " << k;
    answers += reference;
  }
  EXPECT_EQ(answers, "0000000000001");
}

TEST(CompiledConditions, AnswerJoinsNestedInJoinsAsTheInterpreterDoes) {
  EXPECT_EQ(differences(nested_join_cases(), 60, dense_copies), "");
  for (int length : {1, 4}) EXPECT_EQ(differences(nested_join_cases(), 24, sessions(length)), "") << "sessions of " << length;
}

// Joins and counts nested in one another around a balanced `&&` body, each level's window body a
// chain that is compiled only read with its binding predicate first (regrouped on a copy sharing
// every subtree it leaves alone, nested regrouped bodies inside it): each shape at each depth is
// compiled (a join whose binder a `since` anchor binds too: no one else reads the binder) and
// answers as the interpreter does.
std::vector<Case> nested_class_cases() {
  auto balanced = [](auto& self, int leaves) -> std::string {
    if (leaves == 1) return R"(App::"pay"::request {})";
    return "(" + self(self, leaves / 2) + ") && (" + self(self, leaves - leaves / 2) + ")";
  };
  using Level = std::string (*)(const std::string& x, const std::string& inner);
  const std::vector<std::pair<std::string, Level>> shapes = {
      {"join",
       [](const std::string& x, const std::string& inner) {
         return "exists (" + x + ": T). formerly within 1h (App::\"view\"::request { callerPrincipal: " + x +
                " } && App::\"pay\"::request {} && (" + inner + "))";
       }},
      {"past first",
       [](const std::string& x, const std::string& inner) {
         return "exists (" + x + ": T). formerly within 1h (App::\"view\"::request { callerPrincipal: " + x +
                " }) && App::\"pay\"::request { callerPrincipal: " + x + " } && (" + inner + ")";
       }},
      {"now first",
       [](const std::string& x, const std::string& inner) {
         return "exists (" + x + ": T). App::\"pay\"::request { callerPrincipal: " + x +
                " } && formerly within 1h (App::\"view\"::request { callerPrincipal: " + x + " } && (" + inner + "))";
       }},
      {"since",
       [](const std::string& x, const std::string& inner) {
         return "exists (" + x + ": T). (App::\"pay\"::request {}) since within 1h (App::\"view\"::request { callerPrincipal: " +
                x + " } && App::\"pay\"::request {} && (" + inner + "))";
       }},
      {"count",
       [](const std::string& x, const std::string& inner) {
         return "(count for (" + x + ": Timepoint). where formerly within 1h ((" + inner + ") && tp(" + x + "))) >= 1";
       }},
  };
  std::vector<Case> out;
  for (const auto& [shape, level] : shapes) {
    for (int depth : {1, 2, 4}) {
      std::string text = balanced(balanced, 4);
      for (int d = 0; d < depth; ++d) text = level("x" + std::to_string(d), text);
      out.push_back({shape + " " + std::to_string(depth) + ": " + text, parsed(text), true});
    }
  }
  return out;
}

TEST(CompiledConditions, AnswerNestedJoinClassesAsTheInterpreterDoes) {
  EXPECT_EQ(differences(nested_class_cases(), 30), "");
  EXPECT_EQ(differences(nested_class_cases(), 16, sessions(4)), "");
}

// A keyed since keeps the key's failures of its left operand in a log, and a time order of that
// log once the index keeps orders; the order is caught up a step per decision and may be read
// only once it holds every failure. Here the failures pile up (one of them after the last anchor)
// while the history has one run, so none is ordered; the pays after them step back in time until
// the index builds its orders and hands them over, and the decision right then finds the log's
// order short by more than a step. Every decision must answer as the interpreter does; with one
// key in the history the relativized form means the written one, which the interpreter decides
// in a fraction of the time the rewrite's counts take it.
TEST(CompiledConditions, ReadAKeyedSinceLogThroughItsOrderOnlyOnceCaughtUp) {
  const Value alice = Value::entity("App::User", "alice");
  auto event = [&](const char* action, std::int64_t at) {
    Event e = Event::from_action_parts({"App"}, action, "request");
    e.scope.principal = alice;
    e.data.fields.insert("callerPrincipal", alice);
    e.data.fields.insert("copy", Value::long_(1));
    e.data.request_context.insert("limit", Value::long_(1));
    e.timestamp = at;
    return e;
  };
  std::vector<Event> events;
  // An anchor, failures, a second anchor, more failures: all at one time, one run.
  events.push_back(event("login", 10));
  for (int k = 0; k < 17; ++k) events.push_back(event("view", 10));
  events.push_back(event("login", 10));
  for (int k = 0; k < 4; ++k) events.push_back(event("view", 10));
  // Pays, every other one a step back: more runs than the index takes before it orders them.
  for (int k = 0; k < 30; ++k) events.push_back(event("pay", 20 - k % 2));
  static_assert(vestrin_language::engine::HistoryIndex::min_catch_up < 21);
  const std::vector<std::string> table = {
      R"(App::"pay"::request {} since within 1h App::"login"::request {})",
      R"(App::"pay"::request { callerPrincipal: principal } since within 1h App::"login"::request { callerPrincipal: principal })",
      R"(App::"pay"::request { copy: context.limit } since within 1h App::"login"::request {})",
      R"(previous within 1h (App::"pay"::request {} since within 1h App::"login"::request {}))",
  };
  for (const std::string& text : table) {
    InMemoryTemporalEngine engine(InMemoryTemporalEngine::Prepares::once), written;
    std::vector<PreparedField> fields;
    fields.push_back({"f", relativized(text)});
    (void)engine.prepare(std::move(fields));
    ASSERT_EQ(engine.compiled_fields(), 1u) << text;
    fields.clear();
    fields.push_back({"f", parsed(text)});
    (void)written.prepare(std::move(fields));
    for (std::size_t k = 0; k < events.size(); ++k) {
      engine.observe(events[k]);
      written.observe(events[k]);
      const std::string fast = show(engine.evaluate()), reference = show(written.evaluate_reference());
      if (fast == reference) continue;
      ADD_FAILURE() << text << "\nafter event " << k << ": " << fast << " vs " << reference;
      break;
    }
  }
}

// Deep nestings are compiled (so no decision falls back to the interpreter's walks), up to the
// depth the lowering accepts; a second engine fed the same events answers alike.
TEST(CompiledConditions, CompileDeepNestings) {
  for (const std::string form : {"left since", "right since", "previous", "not since", "formerly", "mixed"}) {
    // The mixed form doubles per level.
    for (int depth : form == "mixed" ? std::vector<int>{4, 8} : std::vector<int>{16, 64}) {
      InMemoryTemporalEngine engine;
      std::vector<PreparedField> fields;
      fields.push_back({"f", parsed(nested(form, depth))});
      (void)engine.prepare(std::move(fields));
      EXPECT_EQ(engine.compiled_fields(), 1u) << form << " " << depth;
    }
  }
  // Relativized, each level is a keyed node (and a guard where its operand does not imply the
  // key): nested as deep as the lowering takes them written (400 levels), they compile and answer
  // as the interpreter does.
  const C pay = parsed(R"(App::"pay"::request { callerPrincipal: principal })");
  for (const std::string form : {"previous", "left since", "right since"}) {
    C written = pay;
    for (int level = 1; level < 400; ++level) {
      C outer = parsed(form == "previous" ? R"(previous within 1m (App::"pay"::request {}))"
                                          : R"(App::"pay"::request {} since within 1m App::"login"::request {})");
      if (auto* previous = std::get_if<ast::Previous>(&outer.kind)) previous->body = std::move(written);
      if (auto* since = std::get_if<ast::Since>(&outer.kind)) (form == "left since" ? since->left : since->anchor) = std::move(written);
      written = std::move(outer);
    }
    InMemoryTemporalEngine engine;
    std::vector<PreparedField> fields;
    fields.push_back({"f", relativize_tree(written)});
    (void)engine.prepare(std::move(fields));
    EXPECT_EQ(engine.compiled_fields(), 1u) << "relativized " << form;
    for (const Event& e : history(Times::Rising, 6)) {
      engine.observe(e);
      EXPECT_EQ(show(engine.evaluate()), show(engine.evaluate_reference())) << "relativized " << form;
    }
  }
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A condition is decided as the conjunction of its top parts, each compiled on its own: long
// chains and runs at the top compile (as the lowering accepts them, whatever their length) and
// answer as the interpreter does; a part that cannot be compiled leaves the whole condition to
// the interpreter. Compiled and decided on a tight stack: no step takes a frame per link.
TEST(CompiledConditions, CompileTopChainsAndRunsAsTheirParts) {
  const std::string counted = R"((count for (t: Timepoint). where formerly within 1m (App::"pay"::request {} && tp(t))) >= )";
  std::string long_chain = counted + "1";
  for (int k = 0; k < 1500; ++k) long_chain += " && " + counted + std::to_string(k % 3);
  // The long rows cost their length at every decision of the reference, so they run over a short
  // history; the short rows over the usual one.
  std::vector<Case> long_rows;
  std::vector<Case> table;
  auto add_to = [&](std::vector<Case>& rows, std::string text, bool compiled) {
    rows.push_back({text.substr(0, 120), parsed(text), compiled});
  };
  auto add = [&](std::string text, bool compiled) { add_to(table, std::move(text), compiled); };
  add_to(long_rows, long_chain, true);
  add_to(long_rows, long_chain + " && " + counted + "4", true);
  add_to(long_rows, repeat("!", 20000) + R"(App::"pay"::request {})", true);
  add_to(long_rows, repeat("!", 20001) + R"(formerly within 30s (App::"login"::request {}))", true);
  add(R"(!!(App::"pay"::request {} && formerly within 1m (App::"login"::request {})))", true);
  add(R"(!(App::"pay"::request {} && formerly within 1m (App::"login"::request {})))", true);
  // The bottom link binds `a` for its right operand and stays one part; a later operand reads
  // `a` unbound, as the interpreter's chain does.
  add(R"(App::"pay"::request { amount: a } && a > 5 && !App::"login"::request {} && formerly within 1m (App::"view"::request {}))",
      true);
  add(R"(App::"pay"::request { amount: a } && App::"login"::request {} && a > 5)", false);
  add(R"(x > 1 && App::"pay"::request { amount: a } && a > 5)", false);
  tight_stack::TightStack tight(512 * 1024);
  EXPECT_EQ(differences(long_rows, 8), "");
  EXPECT_EQ(differences(table, 30), "");
}

// Sums of amounts at and past the 64-bit edges, decided after every event over rising, all-zero
// and shuffled timestamps, whole windows and slices: `sum == v` and `sum > v` answer as the
// interpreter does for the edges and for the true running total saturated once, at the end (so a
// total that passes an edge and comes back is exact, not stuck at the edge).
TEST(CompiledConditions, SumAmountsAtTheEdgesAsTheInterpreterDoes) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const std::vector<std::pair<std::string, std::vector<std::int64_t>>> sequences = {
      {"max alone", {max}},
      {"min alone", {min}},
      {"past max", {max, 1, 2}},
      {"past min", {min, -1, -2}},
      {"max then back", {max, 1, -1, -5}},
      {"min then back", {min, -1, 1, 5}},
      {"max and min", {max, min, max, min}},
      {"twice each", {max, max, min, min, 3}},
      {"exactly max", {max - 5, 5, 0}},
      {"one past max", {max - 5, 6, -1}},
      {"exactly min", {min + 5, -5, 0}},
      {"one past min", {min + 5, -6, 1}},
      {"outlier then small", {900000000000000, 3, -4, 5, 1, 2, 7, -9}},
  };
  std::string faults;
  for (const auto& [name, amounts] : sequences) {
    for (int times = 0; times < 3; ++times) {
      // The values a sum is compared with: the edges, and the saturated totals of every prefix and
      // of every window of two seconds.
      std::vector<std::int64_t> values = {min, min + 1, -1, 0, 1, max - 1, max};
      auto saturated = [](__int128 total) {
        return static_cast<std::int64_t>(std::clamp<__int128>(total, min, max));
      };
      const std::size_t n = amounts.size() * 5;  // each sequence, five times over
      std::vector<std::int64_t> stamps(n);
      for (std::size_t k = 0; k < n; ++k) stamps[k] = times == 0 ? static_cast<std::int64_t>(k) : times == 1 ? 0 : static_cast<std::int64_t>((k * 7) % n);
      for (std::size_t k = 0; k < n; ++k) {
        __int128 total = 0, recent = 0;
        for (std::size_t j = 0; j <= k; ++j) {
          total += amounts[j % amounts.size()];
          if (stamps[j] <= stamps[k] && stamps[k] - stamps[j] <= 2) recent += amounts[j % amounts.size()];
        }
        values.push_back(saturated(total));
        values.push_back(saturated(recent));
      }
      std::sort(values.begin(), values.end());
      values.erase(std::unique(values.begin(), values.end()), values.end());
      std::vector<PreparedField> fields;
      for (const char* window : {"106751991167300d", "2s"}) {
        for (std::int64_t v : values) {
          for (const char* op : {"==", ">"}) {
            const std::string text = std::string("(sum a for (a: Long), (t: Timepoint). where formerly within ") + window +
                                     R"( (App::"pay"::request { amount: a } && tp(t))) )" + op + " " + std::to_string(v);
            fields.push_back({"f" + std::to_string(10000 + fields.size()), parsed(text)});
          }
        }
      }
      InMemoryTemporalEngine engine;
      (void)engine.prepare(fields);
      if (engine.compiled_fields() != fields.size()) faults += name + ": not every sum was compiled\n";
      for (std::size_t k = 0; k < n; ++k) {
        Event e = Event::from_action_parts({"App"}, "pay", "request");
        e.data.fields.insert("amount", Value::long_(amounts[k % amounts.size()]));
        e.timestamp = stamps[k];
        engine.observe(std::move(e));
        const std::string fast = show(engine.evaluate()), reference = show(engine.evaluate_reference());
        if (fast != reference) faults += name + " times " + std::to_string(times) + " after event " + std::to_string(k) + "\n";
        if (fast.find('1') == std::string::npos) faults += name + ": no comparison held after event " + std::to_string(k) + "\n";
      }
    }
  }
  EXPECT_EQ(faults.substr(0, 2000), "");
}

// Conditions the interpreter refuses are left to it, so the error is its own.
TEST(CompiledConditions, LeaveInternalErrorsToTheInterpreter) {
  ast::Call call{"f", {}, {}};
  InMemoryTemporalEngine engine;
  std::vector<PreparedField> fields;
  fields.push_back({"a", formerly(within(5), pred({"App"}, "pay"))});
  fields.push_back({"b", cond(std::move(call))});
  (void)engine.prepare(std::move(fields));
  engine.observe(Event::from_action_parts({"App"}, "pay", "request"));
  EXPECT_EQ(engine.compiled_fields(), 1u);
  auto fast = engine.evaluate_detailed();
  auto reference = engine.evaluate_reference();
  ASSERT_FALSE(fast);
  ASSERT_FALSE(reference);
  EXPECT_EQ(fast.error(), reference.error());
  EXPECT_EQ(fast.error().text(), "internal error: eval reached unresolved macro call `f` — expansion did not run");
}

}  // namespace

// Aggregates whose for-list values are bound not at the aggregated event but at the event a chain
// of `previous` reaches from it (one event each, so each position's row is fixed once recorded):
// sums, distinct counts and position counts, behind a plain, compound or keyed guard, a chain of
// two, windows shorter than the reach, values past 64-bit sums; as written and relativized.
std::vector<Case> reached_cases() {
  std::vector<Case> out;
  // Relativized, a `previous` is keyed, its operand's rows taken at every position from the key's
  // latest event: compiled (`keyed_reach_cases`), but for a chain of them.
  auto both = [&](std::string text, bool keyed_compiled) {
    out.push_back({text, parsed(text), true});
    out.push_back({"relativized " + text, relativized(text), keyed_compiled});
  };
  const std::string sum = "(sum a for (a: Long), (t: Timepoint). where formerly within ";
  both(sum + R"(1h ((App::"view"::request {} && previous within 20s (App::"pay"::request { amount: a })) && tp(t))) > 4)", true);
  both(sum + R"(1h ((App::"pay"::request {} && previous within 1h (App::"pay"::request { amount: a })) && tp(t))) < 20)", true);
  both(sum + R"(30s (previous within 1h (previous within 10s (App::"pay"::request { amount: a })) && tp(t))) >= 3)", false);
  both(sum + R"(1h (((!App::"view"::request {} && !App::"login"::request { callerPrincipal: principal }) && previous within 1m (App::"pay"::request { amount: a, copy: 1 })) && tp(t))) > 2)", true);
  both(sum + R"(1h ((App::"pay"::request { amount: context.limit } && formerly within 30s App::"login"::request {} && previous within 1h (App::"pay"::request { amount: a })) && tp(t))) > 0)", true);
  both(R"((sum b for (b: Long), (t: Timepoint). where formerly within 1h ((App::"pay"::request {} && previous within 1h (App::"pay"::request { big: b })) && tp(t))) > 0)", true);
  // The reached event keyed by a request value (its entries deferred below the key's first event).
  both(sum + R"(1h ((App::"view"::request {} && previous within 1h (App::"pay"::request { amount: a, copy: context.limit })) && tp(t))) > 2)", true);
  both(R"((count for (a: Long). where formerly within 1h (App::"pay"::request { group.id: context.limit } && previous within 1h (App::"pay"::request { amount: a, copy: context.limit }))) >= 2)", true);
  both(R"((count for (a: Long). where formerly within 1h (App::"view"::request {} && previous within 30s (App::"pay"::request { amount: a }))) >= 3)", true);
  both(R"((count for (c: Long). where formerly within 20s (App::"pay"::request { callerPrincipal: principal } && previous within 1h (App::"pay"::request { copy: c }))) == 2)", true);
  both(R"((count for (g: Long). where formerly within 1h (previous within 1h (previous within 1h (App::"login"::request { group.id: g })))) >= 2)", false);
  both(R"((count for (t: Timepoint). where formerly within 1h ((App::"view"::request {} && previous within 1h (App::"pay"::request { copy: c })) && tp(t))) >= 3)", true);
  // A guard whose rows bind names the chain does not read: joined on no shared name, its rows add
  // values the projection drops (relativized, its `previous` is keyed: the same rule). Each with
  // the case it must leave alone: the chain reading what the guard binds (the reached event then
  // depends on the guard's row), a guard whose rows are not shown to be non-empty where it holds.
  auto guarded = [&](std::string text, bool compiled) {
    out.push_back({text, parsed(text), compiled});
    out.push_back({"relativized " + text, relativized(text), compiled});
  };
  guarded(sum + R"(1h (((App::"pay"::request { amount: b } && b > 5) && previous within 20s (App::"pay"::request { amount: a })) && tp(t))) > 4)", true);
  guarded(sum + R"(1h ((formerly within 1m (App::"login"::request { amount: b }) && previous within 1h (App::"pay"::request { amount: a })) && tp(t))) > 0)", true);
  guarded(R"((count for (c: Long). where formerly within 1h (App::"view"::request { copy: b } && previous within 1h (App::"pay"::request { copy: c }))) >= 2)", true);
  guarded(R"((count for (c: Long). where formerly within 30s (((App::"pay"::request { amount: b } && b > 5) && App::"pay"::request {}) && previous within 1h (App::"pay"::request { copy: c }))) >= 1)", true);
  // ... not where the chain reads the guard's name,
  guarded(sum + R"(1h ((App::"view"::request { copy: b } && previous within 1h (App::"pay"::request { amount: a, copy: b })) && tp(t))) > 4)", false);
  guarded(R"((count for (c: Long). where formerly within 1h ((App::"pay"::request { amount: b } && b > 5) && previous within 1h (App::"pay"::request { copy: c, amount: b }))) >= 1)", false);
  // ... nor where the guard's rows are not those of where it holds (its left operand reads them).
  guarded(sum + R"(1h (((App::"view"::request { copy: b } since within 1h App::"pay"::request { copy: b }) && previous within 1h (App::"pay"::request { amount: a })) && tp(t))) > 0)", false);
  return out;
}

TEST(CompiledConditions, AnswerAggregatesBoundByAnEarlierEventAsTheInterpreterDoes) {
  EXPECT_EQ(differences(reached_cases(), 90), "");
}

namespace {

// `history` with the principal (and the `callerPrincipal` field most events hold, some an earlier
// principal's, some one of the history's own three or none) new every `length` events: a key new
// on most events, or shared by a run.
std::function<std::vector<Event>(Times, int)> principals(int length) {
  return [length](Times times, int n) {
    std::vector<Event> events = history(times, n);
    for (int k = 0; k < n; ++k) {
      const int who = k / length;
      const Value user = Value::entity("App::User", "u" + std::to_string(who));
      events[k].scope.principal = user;
      if (k % 5 == 4) continue;
      const int held = k % 7 == 3 && who > 0 ? who - 1 : who;
      events[k].data.fields.insert("callerPrincipal", Value::entity("App::User", "u" + std::to_string(held)));
    }
    return events;
  };
}

// Aggregates over a keyed `previous` (as relativization writes `(S) && previous within W (P)`):
// a position's rows are P's bindings at every event from the key's latest earlier one up to it.
// Sums (tallied per position: the distinct amounts there, totals past 64 bits), distinct counts
// and counts of (value, position) pairs (walked), behind guards that are plain, temporal, negated
// or a since; P implying the key or not; windows of the `previous` shorter and longer than the
// aggregate's, and of 0s (the key's event at the window's edge).
std::vector<Case> keyed_reach_cases() {
  std::vector<Case> out;
  auto add = [&](const std::string& text) { out.push_back({"relativized " + text, relativized(text), true}); };
  const std::string sum = "(sum a for (a: Long), (t: Timepoint). where formerly within ";
  const std::string pay = R"(App::"pay"::request { amount: a })";
  for (const std::string guard : {R"(App::"view"::request {})", R"(formerly within 20s (App::"login"::request {}))",
                                  R"(!App::"logout"::request {})",
                                  R"(App::"view"::request {} since within 1m App::"login"::request {})"}) {
    add(sum + "1h (((" + guard + ") && previous within 1h (" + pay + ")) && tp(t))) > 10");
    add(R"((count for (a: Long). where formerly within 1h (()" + guard + ") && previous within 1h (" + pay + "))) > 2");
  }
  add(sum + R"(30s ((App::"view"::request {} && previous within 1h (App::"pay"::request { amount: a, callerPrincipal: principal })) && tp(t))) > 3)");
  add(sum + R"(1h ((App::"view"::request {} && previous within 20s ()" + pay + R"()) && tp(t))) >= 6)");
  add(sum + R"(1h ((App::"view"::request {} && previous within 0s ()" + pay + R"()) && tp(t))) > 0)");
  add(sum + R"(20s (previous within 1h ()" + pay + R"() && tp(t))) < 4)");
  add(R"((sum b for (b: Long), (t: Timepoint). where formerly within 1h ((App::"view"::request {} && previous within 1h (App::"pay"::request { big: b })) && tp(t))) > 0)");
  add(R"((sum b for (b: Long), (t: Timepoint). where formerly within 1h ((App::"login"::request {} && previous within 1h (App::"pay"::request { big: b })) && tp(t))) < -9223372036854775806)");
  // Amounts repeated among a position's rows: each distinct one counted once there.
  for (const std::string bound : {"> 6", "< 12", "== 3"}) {
    add(R"((sum c for (c: Long), (t: Timepoint). where formerly within 1h ((App::"view"::request {} && previous within 1h (App::"pay"::request { copy: c })) && tp(t))) )" + bound);
  }
  // The rows' first event moving up with the `previous`'s window by small steps (behind a guard
  // that holds at half the positions and adds no key test, where the key has no event): the
  // totals of the last few positions (those tied with the current one) at several thresholds.
  for (const std::string bound : {"> 10", "> 25", "> 40", "> 60"}) {
    add(sum + R"(0s ((App::"pay"::request {} && previous within 20s ()" + pay + R"()) && tp(t))) )" + bound);
  }
  add(R"((sum t for (t: Timepoint). where formerly within 1h ((App::"view"::request {} && previous within 1h ()" + pay + R"()) && tp(t))) > 40)");
  add(R"((count for (a: Long), (t: Timepoint). where formerly within 1h ((App::"view"::request {} && previous within 1h ()" + pay + R"()) && tp(t))) >= 4)");
  add(R"((count for (a: Long). where formerly within 30s (App::"view"::request {} && previous within 1h (App::"pay"::request { amount: a, callerPrincipal: principal }))) >= 2)");
  add(R"((count for (c: Long). where formerly within 1h (App::"view"::request {} && previous within 0s (App::"pay"::request { copy: c }))) == 1)");
  add(R"((count for (a: Long). where formerly within 1h (App::"pay"::request { copy: context.limit } && previous within 1h ()" + pay + R"())) >= 2)");
  return out;
}

}  // namespace

TEST(CompiledConditions, AnswerAggregatesOverAKeyedPreviousAsTheInterpreterDoes) {
  EXPECT_EQ(differences(keyed_reach_cases(), 60), "");
  for (int length : {1, 3}) EXPECT_EQ(differences(keyed_reach_cases(), 40, principals(length)), "") << "principals of " << length;
}

// A marked `exists` reaching over `tp(t)` behind a guard binding nothing, its part's rows binding
// names besides its binder: the rows projected are those of `(G && exists (u). A) && tp(t)`,
// where no for-list name reads what A binds (relativization writes such a guard before a marked
// body); the same behind a right-nested chain of guards, a chain regrouped from its binding
// predicate, and an `exists` reaching over the marked one. Each with the cases it must leave
// alone.
std::vector<Case> loose_marked_cases() {
  std::vector<Case> out;
  auto both = [&](std::string text, bool compiled) {
    out.push_back({text, parsed(text), compiled});
    out.push_back({"relativized " + text, relativized(text), compiled});
  };
  both(R"((count for (t: Timepoint). where formerly within 1h (App::"view"::request {} && exists (u: Timepoint). formerly within 30s ((App::"pay"::request { amount: b } && b > 5) && tp(u)) && tp(t))) >= 2)", true);
  both(R"((count for (t: Timepoint). where formerly within 1h (!App::"login"::request {} && exists (u: Timepoint). formerly within 1m (App::"pay"::request { amount: b } && tp(u)) && tp(t))) >= 3)", true);
  both(R"((count for (t: Timepoint). where formerly within 1h (formerly within 30s App::"pay"::request {} && exists (v: Long). formerly within 1h (App::"pay"::request { group.id: v } && (App::"pay"::request { amount: b } && b > 5)) && formerly within 30s (App::"login"::request { copy: v }) && tp(t))) >= 2)", true);
  both(R"((count for (t: Timepoint). where formerly within 1h (exists (u: Timepoint). formerly within 1h ((App::"pay"::request { amount: b } && b > 5) && tp(u)) && tp(t))) >= 2)", true);
  // A guard before a chain, as relativization writes one, its first link binding nothing;
  both(R"((count for (t: Timepoint). where formerly within 1h (!App::"login"::request {} && (!App::"view"::request {} && exists (u: Timepoint). formerly within 1m (App::"pay"::request { amount: b } && tp(u)) && tp(t)))) >= 2)", true);
  // ... not where that link binds what the marked part reads.
  both(R"((count for (t: Timepoint). where formerly within 1h (!App::"login"::request {} && (App::"pay"::request { copy: b } && exists (u: Timepoint). formerly within 1m (App::"pay"::request { amount: b } && tp(u)) && tp(t)))) >= 2)", false);
  // A guarded chain regrouped from its predicate, `P && (B && exists (u). A && tp(t))` (as a window
  // body whose first part binds a value is read), each part seeing what P binds;
  both(R"((sum a for (a: Long), (t: Timepoint). where formerly within 30s (App::"pay"::request { amount: a } && (count for (c: Long). where formerly within 1h ((App::"pay"::request { session: context.session }) && App::"pay"::request { copy: c })) >= 1 && exists (u: Timepoint). formerly within 30s (App::"login"::request {} && tp(u)) && tp(t))) > 3)", true);
  both(R"((sum a for (a: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { amount: a } && (!App::"view"::request {} && exists (u: Timepoint). formerly within 30s (App::"login"::request { amount: a } && tp(u)) && tp(t)))) > 3)", true);
  // ... not where a later link binds what the marked part reads, nor where the for-list reads it,
  // nor where a later link is a predicate (naming P's value, it is taken as binding it).
  both(R"((count for (t: Timepoint). where formerly within 1h (App::"pay"::request { copy: c } && (App::"pay"::request { amount: c } && exists (v: Long). App::"view"::request { copy: v } && formerly within 30s (App::"pay"::request { copy: v }) && tp(t)))) >= 2)", false);
  both(R"((sum a for (a: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { amount: a } && (App::"view"::request { copy: b } && exists (u: Timepoint). formerly within 30s (App::"login"::request { copy: b } && tp(u)) && tp(t)))) > 3)", false);
  both(R"((sum a for (a: Long), (b: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { amount: a } && (!App::"view"::request {} && exists (u: Timepoint). formerly within 30s (App::"login"::request { copy: b } && tp(u)) && tp(t)))) > 3)", false);
  // Two `exists` reaching to the end, the first over the second (naming nothing its rows bind);
  both(R"((count for (t: Timepoint). where formerly within 1h (exists (v: Long). formerly within 1h (App::"pay"::request { group.id: v } && (App::"pay"::request { callerPrincipal: principal })) && formerly within 30s (App::"login"::request { copy: v }) && exists (u: Timepoint). formerly within 5s (App::"logout"::request {} && tp(u)) && tp(t))) >= 2)", true);
  both(R"((count for (t: Timepoint). where formerly within 1h (exists (u: Timepoint). formerly within 1h (App::"pay"::request {} && tp(u)) && exists (w: Timepoint). formerly within 30s (App::"login"::request { amount: b } && tp(w)) && tp(t))) >= 2)", true);
  // ... not where the second names the first's binder, or a name its rows bind.
  both(R"((count for (t: Timepoint). where formerly within 1h (exists (u: Long). formerly within 1h (App::"pay"::request { copy: u }) && exists (w: Timepoint). formerly within 30s (App::"login"::request {} && tp(w)) && !App::"view"::request { copy: u } && tp(t))) >= 1)", false);
  both(R"((count for (t: Timepoint). where formerly within 1h (exists (u: Long). formerly within 1h (App::"pay"::request { copy: u }) && exists (w: Timepoint). formerly within 30s (App::"login"::request { copy: u } && tp(w)) && tp(t))) >= 2)", false);
  both(R"((count for (t: Timepoint). where formerly within 1h (exists (u: Long). formerly within 1h (App::"pay"::request { copy: u, amount: b }) && exists (w: Timepoint). formerly within 30s (App::"login"::request { amount: b } && tp(w)) && tp(t))) >= 2)", false);
  // ... not where the for-list reads a name A binds.
  both(R"((count for (t: Timepoint), (b: Long). where formerly within 1h (App::"view"::request {} && exists (u: Timepoint). formerly within 30s ((App::"pay"::request { amount: b } && b > 5) && tp(u)) && tp(t))) >= 2)", false);
  both(R"((count for (t: Timepoint), (b: Long). where formerly within 1h (!App::"login"::request {} && exists (u: Timepoint). formerly within 1m (App::"pay"::request { amount: b } && tp(u)) && tp(t))) >= 2)", false);
  return out;
}

TEST(CompiledConditions, AnswerLooseMarkedPartsBehindAGuardAsTheInterpreterDoes) {
  EXPECT_EQ(differences(loose_marked_cases(), 60), "");
}
