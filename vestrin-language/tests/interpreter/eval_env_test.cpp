/*
 * Checks how a request event becomes the variable environment that rules read, and how terms,
 * predicates and projections work on it. Events are added to an `Events` history and addressed by
 * position; `request_env` flattens one into dotted keys, `resolve_term` and `match_predicate` read
 * an environment, and `project_dedup` reduces the resulting rows. Results often have two layers:
 * an outer one that fails on internal errors and an inner one that is empty when there is simply
 * no value or match. The table-driven tests collect mismatches in a `faults` string, so one run
 * reports every bad case.
 */
#include <gtest/gtest.h>

#include "support/temporal_trees.h"
#include "vestrin_language/interpreter/eval.h"

namespace {

using namespace temporal_trees;
using namespace vestrin_language::interpreter::eval;
using vestrin_language::interpreter::value::EntityRecord;
using vestrin_language::interpreter::value::Event;
using vestrin_language::interpreter::value::Record;

Value L(std::int64_t n) { return Value::long_(n); }
Value S(std::string s) { return Value::string(std::move(s)); }

// Prints longs and strings by content and every other kind as "?", so rows that differ only in,
// say, a decimal look the same here. Use `eq` or a row count for those.
std::string show_row(const BindingRow& row) {
  std::string out = "[";
  for (const auto& [name, v] : row) {
    out += "(" + name + ",";
    if (const auto* n = v.get_if<std::int64_t>()) out += std::to_string(*n);
    else if (const auto* s = v.get_if<std::string>()) out += *s;
    else out += "?";
    out += ")";
  }
  return out + "]";
}

// Rows are joined without a separator: one empty row gives "[]", while no rows at all give "".
std::string show_rows(const std::vector<BindingRow>& rows) {
  std::string out;
  for (const auto& row : rows) out += show_row(row);
  return out;
}

// The principal has an entity record and the resource has none, which covers both ways of seeding
// a scope entity. The record carries its own "id" but no "type", so one built-in attribute is
// overridden and the other still comes from the entity.
Event request_event() {
  Record tags;
  tags.insert("a", Value::boolean(true));
  Record input;
  input.insert("amount", L(5));
  input.insert("tags", Value::record(tags));
  Event e = Event::builder("Action::\"view\"", "request").principal(R"(Ns::User::"alice")").take();
  e.data.request_context.insert("input", Value::record(input));
  EntityRecord alice;
  alice.attributes.insert("id", S("custom-id"));
  alice.attributes.insert("dept", Value::record(input));
  // The map key must spell the entity exactly as the principal does, or the record's attributes
  // would not turn up under "@principal".
  e.data.entities.emplace(R"(Ns::User::"alice")", alice);
  e.scope.resource = Value::entity("Doc", "d1");
  return e;
}

TEST(RuleEnvironment, SeedsContextAndScope) {
  Events h;
  h.add(request_event());
  auto env = request_env(h.view, 0);
  ASSERT_TRUE(env);
  std::string keys;
  for (const auto& [k, v] : *env) keys += k + " ";
  // Each record is seeded under its own key as well as through its entries, so "context.input"
  // stands beside "context.input.amount". There is no bare "context" key. The string also pins the
  // iteration order of the environment.
  EXPECT_EQ(keys,
            "@principal @principal.dept @principal.dept.amount @principal.dept.tags @principal.dept.tags.a "
            "@principal.id @principal.type @resource @resource.id @resource.type context.input "
            "context.input.amount context.input.tags context.input.tags.a ");
  EXPECT_TRUE(env->at("@principal.id").eq(S("custom-id")));  // the record's own id wins
  EXPECT_TRUE(env->at("@principal.type").eq(S("Ns::User")));
  EXPECT_TRUE(env->at("@resource.id").eq(S("d1")));

  // Unwraps only the outer layer. The tests below then look at the inner one, where empty means
  // the term has no value.
  auto resolved = [&](const T& term) { return resolve_term(*env, term).value(); };
  EXPECT_TRUE(resolved(ctx({"input", "tags", "a"}))->eq(Value::boolean(true)));
  EXPECT_FALSE(resolved(ctx({"input", "missing"})));
  EXPECT_TRUE(resolved(scope({"principal", "dept", "amount"}))->eq(L(5)));
  // One item without a value leaves the whole array without one; the 1 is not kept as a partial
  // result.
  EXPECT_FALSE(resolved(arr({lng(1), ctx({"missing"})})));
  // An array term resolves to a set value.
  auto pair = resolved(arr({lng(1), lng(1)}));
  ASSERT_TRUE(pair);
  EXPECT_TRUE(pair->eq(Value::set({L(1), L(1)})));
  EXPECT_FALSE(resolved(wild()));
  EXPECT_TRUE(resolved(dec("1.50"))->eq(Value::decimal("1.50")));
  EXPECT_TRUE(resolved(entity("A", "x"))->eq(Value::entity("A", "x")));

  // A string principal seeds only "@principal"; no principal leaves every "@principal" key out.
  Event plain = Event::from_action_parts({"Action"}, "view", "request");
  plain.scope.principal = S("bob");
  h.add(plain);
  auto env2 = request_env(h.view, 1).value();
  EXPECT_EQ(env2.size(), 1u);
  EXPECT_TRUE(env2.at("@principal").eq(S("bob")));
  h.add(Event::from_action_parts({"Action"}, "view", "request"));
  auto env3 = request_env(h.view, 2).value();
  // An event with neither principal, resource nor context still yields an environment, just an
  // empty one. That differs from position 3 below, which is past the last of the three events and
  // yields none.
  EXPECT_TRUE(env3.empty());
  EXPECT_FALSE(resolve_term(env3, scope({"principal", "id"})).value());
  EXPECT_FALSE(request_env(h.view, 3));
}

// Both "a" holding "b" and the literal key "a.b" flatten to "k.a.b". The nested 1 is written first
// and the 2 from "a.b" replaces it.
TEST(RuleEnvironment, LaterPathSpellingTheSameKeyWins) {
  Env env;
  Record inner;
  inner.insert("b", L(1));
  Record outer;
  outer.insert("a", Value::record(inner));
  outer.insert("a.b", L(2));
  seed_env(env, "k", Value::record(outer));
  EXPECT_TRUE(env.at("k.a.b").eq(L(2)));
  // An empty record has no entries to flatten, yet its own key must still be present.
  seed_env(env, "e", Value::record({}));
  EXPECT_TRUE(env.at("e").eq(Value::record({})));
}

// These terms must fail in the outer layer instead of passing as a missing value, which a rule
// would quietly treat as no match. The messages are compared word for word, so rewording one means
// changing it here too.
TEST(RuleEnvironment, FatalTermsAreInternalErrors) {
  Env env;
  struct Case {
    T term;
    std::string detail;
  };
  std::vector<Case> cases;
  cases.push_back({param_term("w"), "resolve_term reached unresolved macro param `?w` — expansion did not run"});
  cases.push_back({binder_term("b"), "resolve_term reached unresolved macro binder `$b` — expansion did not run"});
  cases.push_back({count(pred({"A"}, "x"), {}),
                   "resolve_term reached an aggregate outside a comparison operand — validation did not run or "
                   "admitted an aggregate in a non-operand position"});
  // The failure of an item passes out through the array unchanged.
  cases.push_back({arr({param_term("w")}), "resolve_term reached unresolved macro param `?w` — expansion did not run"});
  for (const auto& c : cases) {
    auto r = resolve_term(env, c.term);
    ASSERT_FALSE(r) << c.detail;
    EXPECT_EQ(r.error().detail(), c.detail);
  }
  // The first item without a value ends an array before a later fatal item is reached.
  EXPECT_FALSE(resolve_term(env, arr({wild(), param_term("w")})).value());
}

// A match returns only the variables it newly binds. One already in the environment acts as a
// constraint and is left out of the row, so a match that binds nothing shows as "[]" and a failed
// match as "none".
TEST(RulePredicate, MatchesActionKindAndArguments) {
  // The builder keeps the quotes of a quoted id, so this event is made from its parts.
  Event e = vestrin_language::interpreter::value::EventBuilder(Event::from_action_parts({"Ns", "Action"}, "pay", "request"))
                .field("input", "from", S("acct"))
                .field("input", "to", S("acct"))
                .field("input", "other", S("x"))
                .take();
  Events h;
  h.add(e);
  Env env;
  struct Case {
    const char* name;
    C predicate;
    Env env;
    std::string expected;  // "none" or the bindings as a row
  };
  Env bound;
  bound.emplace("v", S("acct"));
  Env bound_other;
  bound_other.emplace("v", S("x"));
  std::vector<Case> cases;
  // The event has input fields the predicate does not mention; they do not stop the match.
  cases.push_back({"no arguments", pred({"Ns", "Action"}, "pay"), env, "[]"});
  cases.push_back({"other path", pred({"Other", "Action"}, "pay"), env, "none"});
  cases.push_back({"other kind", pred({"Ns", "Action"}, "pay", "response"), env, "none"});
  cases.push_back({"other id", pred({"Ns", "Action"}, "view"), env, "none"});
  // The first argument binds v to "acct"; the second finds v bound and compares, so v appears once
  // in the row.
  cases.push_back({"repeated var, equal fields",
                   pred({"Ns", "Action"}, "pay", "request", {{"input.from", var("v")}, {"input.to", var("v")}}), env,
                   "[(v,acct)]"});
  cases.push_back({"repeated var, unequal fields",
                   pred({"Ns", "Action"}, "pay", "request", {{"input.from", var("v")}, {"input.other", var("v")}}),
                   env, "none"});
  cases.push_back({"var bound outside, equal",
                   pred({"Ns", "Action"}, "pay", "request", {{"input.from", var("v")}, {"input.to", var("v")}}),
                   bound, "[]"});
  // v enters as "x" while input.from holds "acct", so the outer binding is kept and the match
  // fails.
  cases.push_back({"var bound outside, unequal", pred({"Ns", "Action"}, "pay", "request", {{"input.from", var("v")}}),
                   bound_other, "none"});
  // A wildcard accepts any value but still requires the field to exist.
  cases.push_back({"wildcard on a missing field", pred({"Ns", "Action"}, "pay", "request", {{"input.nope", wild()}}),
                   env, "none"});
  cases.push_back({"wildcard on a present field", pred({"Ns", "Action"}, "pay", "request", {{"input", wild()}}), env,
                   "[]"});
  cases.push_back({"literal", pred({"Ns", "Action"}, "pay", "request", {{"input.other", str("x")}}), env, "[]"});
  // v could bind to "x", but `zz` has no value in the empty environment, so the whole match fails
  // and the binding is dropped.
  cases.push_back({"unresolvable term", pred({"Ns", "Action"}, "pay", "request", {{"input.other", var("v")},
                                                                                   {"input.to", ctx({"zz"})}}),
                   env, "none"});
  // The empty piece between the dots is not skipped, so this does not read input.from.
  cases.push_back({"empty path piece", pred({"Ns", "Action"}, "pay", "request", {{"input..from", wild()}}), env,
                   "none"});
  std::string faults;
  for (const auto& c : cases) {
    auto m = match_predicate(h.view, 0, c.env, std::get<ast::Predicate>(c.predicate.kind));
    // A predicate that does not match is still a successful call; only an internal error would
    // stop the test here.
    ASSERT_TRUE(m) << c.name;
    std::string got = "none";
    if (*m) {
      BindingRow row(m->value().begin(), m->value().end());
      got = show_row(row);
    }
    if (got != c.expected) faults += std::string(c.name) + ": " + got + "\n";
  }
  EXPECT_EQ(faults, "");
}

// Rows 1 and 2 differ only in k, so projecting on t merges them. Rows 3 and 4 lack t and both
// become the empty row, which is kept once. First appearances set the output order.
TEST(RuleProjection, FollowsTheForListAndDeduplicates) {
  std::vector<BindingRow> rows = {{{"t", L(1)}, {"k", S("a")}}, {{"t", L(1)}, {"k", S("b")}}, {{"k", S("a")}}, {}};
  auto by_t = project_dedup(rows, std::vector{tp_binder("t")});
  EXPECT_EQ(show_rows(by_t.value()), "[(t,1)][]");
  // Columns come out as k, t, following the binder list, although the rows are written with t
  // first. Row 3 keeps just its k, so it stays distinct from the empty row. The text in k passes a
  // `long_binder`, so projection does not check values against binder types.
  auto by_kt = project_dedup(rows, std::vector{long_binder("k"), tp_binder("t")});
  EXPECT_EQ(show_rows(by_kt.value()), "[(k,a)(t,1)][(k,b)(t,1)][(k,a)][]");
  // Decimals that are domain-equal project to one row.
  std::vector<BindingRow> decimals = {{{"d", Value::decimal("1.5")}}, {{"d", Value::decimal("1.50")}}};
  // Counted instead of printed, because `show_row` would print any decimal as "?".
  EXPECT_EQ(project_dedup(decimals, std::vector{long_binder("d")}).value().size(), 1u);
  // A binder that is still a macro parameter has no name to project on, so the call fails instead
  // of dropping the column.
  std::vector<ast::TypedBinder> macro{{ast::BinderSlot{ast::Param{"p"}}, ast::Type{ast::Timepoint{}}}};
  auto bad = project_dedup(rows, macro);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().detail(), "BinderSlot::name: still a ?p after expansion (parser bug or pre-expansion call)");
}

}  // namespace

namespace {

// `request_value` must give exactly what `request_env` holds, for every key it holds (including
// keys spelled by two paths, where the later one wins) and nothing for keys it lacks.
TEST(RuleEnvironment, RequestValueReadsWhatTheEnvironmentHolds) {
  // The assertions at the end pick events by position: 1 is the one with dotted keys and 4 the one
  // with the quoted id. Add new events after these.
  std::vector<Event> events;
  events.push_back(request_event());
  {
    // Dotted keys: "a" holding "b", and "a.b" itself; an empty key; an empty record.
    Record inner;
    inner.insert("b", L(1));
    inner.insert("", L(7));
    Event e = request_event();
    e.data.request_context.insert("a", Value::record(inner));
    e.data.request_context.insert("a.b", L(2));
    e.data.request_context.insert("", Value::record(inner));
    e.data.request_context.insert("empty", Value::record({}));
    Record attrs;
    attrs.insert("x.y", S("dotted"));
    Record x;
    x.insert("y", S("nested"));
    attrs.insert("x", Value::record(x));
    attrs.insert("type", S("own-type"));
    // Spells the resource set by `request_event`, so these attributes are read under "@resource".
    // "x.y" and "x" holding "y" then compete for one key, and the record's "type" replaces the
    // entity's own.
    e.data.entities.insert_or_assign(R"(Doc::"d1")", EntityRecord{{}, attrs});
    events.push_back(std::move(e));
  }
  {
    // A principal that is not an entity; no resource.
    Event e = Event::from_action_parts({"A"}, "x", "request");
    e.scope.principal = S("text");
    events.push_back(std::move(e));
  }
  events.push_back(Event::from_action_parts({"A"}, "x", "request"));
  {
    // An entity without a record among the event's entities, an id that needs escaping.
    Event e = Event::from_action_parts({"A"}, "x", "request");
    e.scope.principal = Value::entity("Ns::User", "a\"b");
    events.push_back(std::move(e));
  }

  // Near misses: bare prefixes, a name that merely starts with "@principal", a trailing dot, and a
  // step below the text held at "@principal.id".
  const std::vector<std::string> absent = {"context",  "context.missing", "context.input.missing", "@",
                                           "@principalx", "@principal.", "@resource.nope", "x", "@principal.id.x"};
  std::string faults;
  for (std::size_t n = 0; n < events.size(); ++n) {
    // A fresh history for each event keeps it at position 0, while `request_value` reads the event
    // directly.
    Events h;
    h.add(events[n]);
    auto env = request_env(h.view, 0);
    ASSERT_TRUE(env);
    for (const auto& [key, value] : *env) {
      auto got = request_value(events[n], key);
      if (!got || !got->eq(value)) faults += "event " + std::to_string(n) + ": " + key + " differs\n";
    }
    for (const std::string& key : absent) {
      // A listed key that this event does hold was already compared in the loop above.
      if (env->contains(key)) continue;
      if (request_value(events[n], key)) faults += "event " + std::to_string(n) + ": " + key + " should be absent\n";
    }
  }
  EXPECT_EQ(faults, "");
  // The later spelling wins: "a.b" seeded after the entry "a" holding "b".
  EXPECT_TRUE(request_value(events[1], "context.a.b")->eq(L(2)));
  EXPECT_TRUE(request_value(events[1], "@resource.x.y")->eq(S("dotted")));  // "x.y" sorts after "x"
  EXPECT_TRUE(request_value(events[1], "@resource.type")->eq(S("own-type")));
  // The id comes back with its raw quote; escaping belongs only to the spelled-out entity text.
  EXPECT_TRUE(request_value(events[4], "@principal.id")->eq(S("a\"b")));
}

}  // namespace
