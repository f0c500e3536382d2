/*
 * Checks how events are keyed, kept and queried. Values are encoded to texts, the texts of an
 * event's partition keys name its partition, and evaluation runs the prepared fields over the
 * partition of the last observed event. The encoding tests hold the texts against literals,
 * against domain equality and against a plain recursive rendering. The engine tests then mix
 * prepare, observe and evaluate: preparing keeps the stored events, while setting partition keys
 * drops them. The last test asks which parts of an event a condition reads. Table tests gather
 * mismatches in one string, so a failing run names its bad cases together.
 */
#include "vestrin_language/engine/temporal_engine.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/temporal_trees.h"

namespace {

using namespace temporal_trees;
using namespace vestrin_language::engine;
using vestrin_language::interpreter::value::Record;

Value L(std::int64_t n) { return Value::long_(n); }
Value S(std::string s) { return Value::string(std::move(s)); }

// A text is a kind tag, the payload's length in bytes, a colon and the payload. The length lets
// texts be joined without escaping: the set of 1 and "a" has the payload i1:1s1:a, 8 bytes, hence
// a8:i1:1s1:a.
TEST(PartitionText, EncodesEveryVariant) {
  struct Case {
    Value value;
    std::string text;
  };
  Record one;
  one.insert("k", L(1));
  Record nested;
  // Put in as b, then a, but expected as a, then b: a record's text follows key order, not
  // insertion order. Its payload is 1:a (3 bytes), the inner record (10), 1:b (3) and a0: (3),
  // which makes the 19 of the expected text.
  nested.insert("b", Value::set({}));
  nested.insert("a", Value::record(one));
  const std::vector<Case> cases = {
      {Value::boolean(true), "b4:true"},
      {Value::boolean(false), "b5:false"},
      {L(-12), "i3:-12"},
      {Value::decimal("1.50"), "d3:1.5"},
      {Value::decimal("2.000"), "d1:2"},
      {Value::decimal("5"), "d1:5"},
      {Value::decimal("2.5e3"), "d5:2.5e3"},
      {S("ab"), "s2:ab"},
      {S(""), "s0:"},
      {Value::entity("Ns::User", "alice"), "e17:Ns::User::\"alice\""},
      {Value::entity("U", "a\"b"), "e8:U::\"a\"b\""},  // neither type nor id escaped
      {Value::set({L(1), S("a")}), "a8:i1:1s1:a"},
      {Value::record(one), "o7:1:ki1:1"},
      {Value::null(), "n0:"},
      {Value::record(nested), "o19:1:ao7:1:ki1:11:ba0:"},
  };
  std::string faults;
  for (const auto& c : cases) {
    std::string got = encode_partition_value(c.value);
    if (got != c.text) faults += c.text + " -> " + got + "\n";
  }
  EXPECT_EQ(faults, "");
  // Equal values give equal texts; element order matters; decimals share a text, a long does not.
  EXPECT_EQ(encode_partition_value(Value::decimal("1.5")), encode_partition_value(Value::decimal("1.500")));
  // Only the tag parts these two: i1:1 against d1:1.
  EXPECT_NE(encode_partition_value(L(1)), encode_partition_value(Value::decimal("1.0")));
  EXPECT_NE(encode_partition_value(Value::set({L(1), L(2)})), encode_partition_value(Value::set({L(2), L(1)})));
}

// Two values share a domain key exactly when they are domain-equal, for every pair of a table
// that mixes the cases where domain and value equality part (decimals, alone and nested).
TEST(PartitionText, DomainKeysFollowDomainEquality) {
  Record r1;
  r1.insert("k", Value::decimal("1.5"));
  Record r2;
  r2.insert("k", Value::decimal("1.50"));
  Record r3;
  r3.insert("k2", Value::decimal("1.5"));
  // Near misses on purpose: a string spelled like a decimal, a string that looks like a framed
  // text, entities whose type and id split at different places, and decimals that differ in a
  // trailing or leading zero.
  const std::vector<Value> values = {
      Value::null(), Value::boolean(true), Value::boolean(false), L(1), L(-1), L(15000),
      Value::decimal("1.5"), Value::decimal("1.50"), Value::decimal("1.0"), Value::decimal("1"),
      Value::decimal("1.23456"), Value::decimal("1.234560"), Value::decimal("5"), Value::decimal("-0.5"),
      Value::decimal("-.5"), S(""), S("1.5"), S("a"), S("e3:a"), Value::entity("A", "b"), Value::entity("A::b", ""),
      Value::entity("A", "b\""), Value::set({}), Value::set({L(1), L(2)}), Value::set({L(2), L(1)}),
      Value::set({Value::decimal("1.5")}), Value::set({Value::decimal("1.50")}), Value::record({}),
      Value::record(r1), Value::record(r2), Value::record(r3)};
  std::string faults;
  // All ordered pairs, the diagonal included, so a value is also held against itself and an
  // equality that depends on the side would show.
  for (std::size_t a = 0; a < values.size(); ++a) {
    for (std::size_t b = 0; b < values.size(); ++b) {
      bool same_key = domain_key(values[a]) == domain_key(values[b]);
      // The expected answer comes from dom_eq, not from the table, so a value can be added without
      // saying what it equals.
      if (same_key != values[a].dom_eq(values[b])) {
        faults += std::to_string(a) + " vs " + std::to_string(b) + ": " + domain_key(values[a]) + " / " +
                  domain_key(values[b]) + "\n";
      }
    }
  }
  EXPECT_EQ(faults, "");
}

// The texts as the encoding defines them, written the plain way (each level's text framed by its
// length), beside the encoder's single text, for values of every kind nested in every way: a set
// of records of sets, many-digit lengths, keys of every length, decimals in both key kinds.
std::string framed_reference(const Value& v, bool domain) {
  // The length of a level counts the frames of its children too, so a payload must be complete
  // before it is framed. Turning the size into a string first makes the plus signs join text; a
  // char plus a number would add as integers.
  auto framed = [](char tag, const std::string& payload) { return tag + std::to_string(payload.size()) + ":" + payload; };
  if (const auto* set = v.get_if<Value::Set>()) {
    std::string payload;
    for (const Value& item : *set) payload += framed_reference(item, domain);
    return framed('a', payload);
  }
  if (const auto* record = v.get_if<Record>()) {
    std::string payload;
    // Keys carry a length but no tag, and they are written alike in both key kinds; only the
    // values below them depend on the domain flag.
    for (const auto& [key, item] : *record) payload += std::to_string(key.size()) + ":" + key + framed_reference(item, domain);
    return framed('o', payload);
  }
  // A scalar's own text is checked by the table above: here only its place among the others.
  return domain ? domain_key(v) : encode_partition_value(v);
}

TEST(PartitionText, NestedValuesEncodeAsTheirFramedLevels) {
  Record wide;
  // Key lengths run from 1 (k = 0, just "0") to 35 (k = 11, 33 letters and "11"), so the length
  // prefixes have one digit and two.
  for (int k = 0; k < 12; ++k) wide.insert(std::string(static_cast<std::size_t>(k * 3), 'k') + std::to_string(k), L(k * 1000 - 7));
  Record mixed;
  mixed.insert("d", Value::decimal("1.50"));
  mixed.insert("e", Value::entity("Ns::U", "x"));
  // The empty key must still leave its mark, as 0:, and the string of 120 needs a three-digit
  // length.
  mixed.insert("", Value::set({Value::null(), Value::boolean(false), S(std::string(120, 'z'))}));
  mixed.insert("w", Value::record(wide));
  Value::Set many;
  for (int i = 0; i < 40; ++i) many.push_back(i % 3 == 0 ? Value::record(mixed) : Value::set({L(i), Value::set({}), S("s")}));
  Value deep = Value::set({Value::decimal("2.000")});
  // Thirty levels, sets at even depths and records at odd ones, around one decimal. The lambda
  // runs at once and copies the old deep into its record before the assignment replaces it.
  for (int depth = 0; depth < 30; ++depth) deep = depth % 2 == 0 ? Value::set({deep, L(depth)}) : Value::record([&] {
    Record r;
    r.insert("n", deep);
    return r;
  }());
  const std::vector<Value> values = {Value::set({}), Value::record({}), Value::record(mixed), Value::set(many), deep,
                                     Value::set({Value::set({Value::set({})})})};
  std::string faults;
  for (std::size_t n = 0; n < values.size(); ++n) {
    for (bool domain : {false, true}) {
      const std::string got = domain ? domain_key(values[n]) : encode_partition_value(values[n]);
      if (got != framed_reference(values[n], domain)) faults += std::to_string(n) + (domain ? " domain\n" : " partition\n");
      // The string starts filled to show that write_domain_key replaces what it is given;
      // appending would leave the old words in front and fail the comparison.
      std::string written = "left over";
      if (domain) write_domain_key(values[n], written);
      if (domain && written != got) faults += std::to_string(n) + " written\n";
    }
  }
  EXPECT_EQ(faults, "");
}

TEST(PartitionText, JoinsKeysAndMarksMissingFields) {
  Record group;
  group.insert("id", L(1));
  Event e = Event::from_action_parts({"A"}, "x", "request");
  e.data.fields.insert("name", S("a"));
  e.data.fields.insert("group", Value::record(group));
  // The second path steps through the record in group to its id.
  std::vector<PartitionKey> keys = {{{"name"}, {}, 0}, {{"group", "id"}, {}, 0}};
  // A hex escape takes in as many hex digits as follow it. It ends here because i is none; before
  // a text tagged a, b, d or e the literal would have to be split.
  EXPECT_EQ(partition_value_of(e, keys), "s1:a\x1Fi1:1");
  // Three ways to find nothing: an empty path, an absent field, and a step below a string, which
  // has no fields. Each still fills its place between the separators, so the number of keys shows
  // in the text.
  std::vector<PartitionKey> missing = {{{}, {}, 0}, {{"nope"}, {}, 0}, {{"name", "x"}, {}, 0}};
  EXPECT_EQ(partition_value_of(e, missing), "<none>\x1F<none>\x1F<none>");
  EXPECT_EQ(partition_value_of(e, {}), "");
}

// The default id matches the predicate of history_has; an event with another id is stored but not
// counted.
Event by(std::string principal, std::string id = "x") {
  return Event::builder("A::" + id, "request").principal("U::\"" + principal + "\"").take();
}

// A field that counts the events of the current history: `count(formerly(A::"x" && tp(t))) == n`.
PreparedField history_has(std::string name, std::int64_t n) {
  // The timepoint is bound and counted, so equal events at two timepoints count as two. No
  // timestamp is set by the helper above, and the expected counts rely on a whole history lying
  // within this window.
  auto body = formerly(within(1), and_(pred({"A"}, "x"), tp("t")));
  return {std::move(name), cmp(count(std::move(body), {tp_binder("t")}), ast::CmpOp::Eq, lng(n))};
}

TEST(TemporalEngine, FlatHistory) {
  InMemoryTemporalEngine engine;
  // Without an event there is no current point to evaluate at, which is an error and not an empty
  // answer.
  EXPECT_EQ(engine.evaluate().error(), "no event observed");
  ASSERT_TRUE(engine.prepare({}));
  engine.observe(by("alice"));
  EXPECT_EQ(engine.evaluate().value().size(), 0u);  // no fields: an empty map

  std::vector<PreparedField> fields;
  fields.push_back(history_has("two", 2));
  fields.push_back(history_has("one", 1));
  ASSERT_TRUE(engine.prepare(std::move(fields)));
  engine.observe(by("bob"));  // another principal, same flat history
  auto results = engine.evaluate();
  ASSERT_TRUE(results);
  // Alice's event came before these fields were prepared and still counts, which makes two.
  EXPECT_EQ(*results, (FieldResults{{"one", false}, {"two", true}}));

  // A later field of the same name wins; preparing again keeps the events.
  std::vector<PreparedField> twice;
  // With two events stored the first f would hold and the second would not, so the false below
  // shows which one was kept.
  twice.push_back(history_has("f", 2));
  twice.push_back(history_has("f", 3));
  ASSERT_TRUE(engine.prepare(std::move(twice)));
  EXPECT_EQ(engine.evaluate().value(), (FieldResults{{"f", false}}));
  engine.observe(by("carol"));
  EXPECT_EQ(engine.evaluate().value(), (FieldResults{{"f", true}}));
  EXPECT_EQ(engine.stored_events(), 3u);
}

// One array refilled by every evaluation, as an authorizer keeps it, holds exactly what the
// ordered map of the answers held, field by field in field order, a later field of a name
// winning: across observations and across preparations that bring other names.
TEST(TemporalEngine, RefilledAnswersAreTheOrderedMapsOfEachEvaluation) {
  InMemoryTemporalEngine engine;
  // A name that no set below contains: it must be gone after the first refill.
  FieldResults kept{{"stale", true}};
  const std::vector<std::vector<std::pair<std::string, std::int64_t>>> sets = {
      {{"z", 2}, {"a", 1}, {"z", 3}, {"m", 2}, {"a", 4}},
      {{"b", 3}},
      {},
      {{"y", 5}, {"x", 5}, {"w", 6}, {"x", 6}},
  };
  std::string faults;
  std::int64_t observed = 0;
  for (const auto& set : sets) {
    std::vector<PreparedField> fields;
    for (const auto& [name, n] : set) fields.push_back(history_has(name, n));
    ASSERT_TRUE(engine.prepare(std::move(fields)));
    // Two rounds per preparation, so the array is refilled both with the same names and after a
    // change of names.
    for (int step = 0; step < 2; ++step) {
      engine.observe(by("alice"));
      ++observed;
      std::map<std::string, bool, std::less<>> reference;
      // All events here match and share one flat history, so the count equals the number observed.
      // In the first set, after two events, m holds, while z does not because its later 3 replaced
      // the 2.
      for (const auto& [name, n] : set) reference.insert_or_assign(name, observed == n);
      std::string expected;
      for (const auto& [name, holds] : reference) expected += name + (holds ? "=1 " : "=0 ");
      ASSERT_TRUE(engine.evaluate_into(kept));
      std::string got;
      for (const auto& [name, holds] : kept) got += name + (holds ? "=1 " : "=0 ");
      if (got != expected) faults += "after " + std::to_string(observed) + ": " + got + "| " + expected + "\n";
      if (!(engine.evaluate().value() == kept)) faults += "a fresh evaluation differs after " + std::to_string(observed) + "\n";
    }
  }
  EXPECT_EQ(faults, "");
}

TEST(TemporalEngine, PartitionedHistory) {
  InMemoryTemporalEngine engine;
  engine.observe(by("alice"));
  std::vector<PreparedField> fields;
  fields.push_back(history_has("one", 1));
  fields.push_back(history_has("two", 2));
  ASSERT_TRUE(engine.prepare(std::move(fields)));
  // Changing the keys empties the store, as events kept so far were not filed under them. The
  // prepared fields stay, as the evaluations below use them without another prepare.
  engine.set_partition_keys({{{"callerPrincipal"}, {"principal"}, 'p'}});
  EXPECT_EQ(engine.stored_events(), 0u);
  EXPECT_EQ(engine.evaluate().error(), "no event observed");

  engine.observe(by("alice"));
  engine.observe(by("bob"));
  engine.observe(by("alice"));
  // The last event is Alice's, so only her two events are counted, not Bob's between them.
  EXPECT_EQ(engine.evaluate().value(), (FieldResults{{"one", false}, {"two", true}}));
  engine.observe(by("bob", "y"));
  // Bob's partition holds one x event and the current y event.
  EXPECT_EQ(engine.evaluate().value(), (FieldResults{{"one", true}, {"two", false}}));
  EXPECT_EQ(engine.current_key(), std::optional<std::string>("e8:U::\"bob\""));

  Event anonymous = Event::from_action_parts({"A"}, "x", "request");
  engine.observe(anonymous);
  engine.observe(anonymous);
  EXPECT_EQ(engine.evaluate().value(), (FieldResults{{"one", false}, {"two", true}}));
  EXPECT_EQ(engine.partition_sizes(),
            (std::map<std::string, std::size_t>{{"<none>", 2}, {"e10:U::\"alice\"", 2}, {"e8:U::\"bob\"", 2}}));
  EXPECT_EQ(engine.stored_events(), 6u);
}

TEST(TemporalEngine, PartitionsByDecimalValueAndEmptyKeys) {
  InMemoryTemporalEngine engine;
  engine.set_partition_keys({{{"amount"}, {}, 0}});
  // Three spellings of one number must land in one partition, d3:1.5.
  for (const char* text : {"1.5", "1.50", "1.500"}) {
    Event e = Event::from_action_parts({"A"}, "x", "request");
    e.data.fields.insert("amount", Value::decimal(text));
    engine.observe(e);
  }
  Event whole = Event::from_action_parts({"A"}, "x", "request");
  whole.data.fields.insert("amount", L(1));
  engine.observe(whole);
  // The same local event is changed after it was observed; the stored one must keep its long, so
  // i1:1 and d1:1 end up with one event each.
  whole.data.fields.insert("amount", Value::decimal("1.0"));
  engine.observe(whole);
  EXPECT_EQ(engine.partition_sizes(), (std::map<std::string, std::size_t>{{"d1:1", 1}, {"d3:1.5", 3}, {"i1:1", 1}}));

  InMemoryTemporalEngine keyless;
  // An empty key list is not the same as no keys set: the engine counts as partitioned, with all
  // events under the empty text.
  keyless.set_partition_keys({});
  keyless.observe(by("alice"));
  keyless.observe(by("bob"));
  EXPECT_EQ(keyless.partition_sizes(), (std::map<std::string, std::size_t>{{"", 2}}));
  EXPECT_TRUE(keyless.partitioned());
}

TEST(TemporalEngine, InternalErrorsOfTheInterpreterPassThrough) {
  InMemoryTemporalEngine engine;
  std::vector<PreparedField> fields;
  // A macro call that was never expanded. Preparing accepts it, and the failure comes only when
  // the field is evaluated.
  fields.push_back({"bad", cond(ast::Call{"m", {}, {}})});
  ASSERT_TRUE(engine.prepare(std::move(fields)));
  engine.observe(by("alice"));
  auto result = engine.evaluate_detailed();
  ASSERT_FALSE(result);
  ASSERT_TRUE(result.error().internal());
  EXPECT_EQ(result.error().text(), "internal error: eval reached unresolved macro call `m` — expansion did not run");
  // Through the engine's trait the same failure is its text.
  auto text = engine.evaluate();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), result.error().text());
}

// A shared event is held as it is, not copied, and only while it is the last observed: past
// events live on in the compact store.
TEST(TemporalEngine, SharedEventsAreStoredOnce) {
  InMemoryTemporalEngine engine;
  auto event = std::make_shared<const Event>(by("alice"));
  engine.observe(event);
  engine.observe(event);
  // One reference is the local one and one is the engine's, although the event was observed twice.
  EXPECT_EQ(event.use_count(), 2);
  EXPECT_EQ(engine.stored_events(), 2u);
  std::vector<PreparedField> fields;
  fields.push_back(history_has("two", 2));
  ASSERT_TRUE(engine.prepare(std::move(fields)));
  EXPECT_EQ(engine.evaluate().value(), (FieldResults{{"two", true}}));
  engine.observe(by("bob"));
  // Bob's event took the place of the last observed one, so the engine let go of its reference.
  EXPECT_EQ(event.use_count(), 1);
}

}  // namespace

namespace {

using namespace temporal_trees;
using vestrin_language::engine::PreparedField;

// What a condition reads of an event is found wherever it sits, however deep: the top-level
// field of each field test, the root of each scope term, a context term, and anything at all for
// an unexpanded macro form or a refinement.
TEST(EventFieldReads, FoundWhereverTheConditionReadsThem) {
  const auto view = pred({"Action"}, "view");
  // Builds the view predicate with a single field test; a dotted name is a path into the event.
  const auto at = [](std::string field, T value) {
    return pred({"Action"}, "view", "request", {{std::move(field), std::move(value)}});
  };
  struct Case {
    std::string name;
    C condition;
    std::string reads;  // "*" for everything, else "c" for the context, fields and scope roots
  };
  std::vector<Case> cases;
  cases.push_back({"bare predicate", view, ""});
  cases.push_back({"count of a bare predicate", cmp(count(formerly(within(3600), view), {}), ast::CmpOp::Gt, lng(3)), ""});
  cases.push_back({"and, or, not, since, previous", and_(or_(not_(view), previous(within(5), view)), since(view, within(9), view)), ""});
  cases.push_back({"exists over a timepoint", exists("t", and_(formerly(within(60), view), tp("t"))), ""});
  cases.push_back({"literals compared", cmp(arr({lng(1), str("a"), entity("U", "u"), boolean(true)}), ast::CmpOp::Eq, dec("1.5")), ""});
  // A wildcard accepts any value but still reads the field.
  cases.push_back({"field test", at("amount", wild()), "f:amount"});
  cases.push_back({"nested field test", at("input.amount", lng(3)), "f:input"});
  cases.push_back({"field test deep in a count", cmp(lng(1), ast::CmpOp::Lt, count(not_(and_(view, formerly(within(5), at("a", var("x"))))), {})), "f:a"});
  // One test, two reads: the field itself and the scope root it is compared with.
  cases.push_back({"pinned to the principal", at("callerPrincipal", scope({"principal"})), "f:callerPrincipal s:principal"});
  cases.push_back({"context term", and_(view, cmp(ctx({"input", "amount"}), ast::CmpOp::Gt, lng(3))), "c"});
  cases.push_back({"scope term in an array", or_(view, cmp(arr({lng(1), scope({"resource", "id"})}), ast::CmpOp::Eq, lng(1))), "s:resource"});
  cases.push_back({"sum", cmp(sum("a", formerly(within(5), at("a", var("a"))), {}), ast::CmpOp::Gt, lng(3)), "f:a"});
  cases.push_back({"macro parameter term", cmp(param_term("x"), ast::CmpOp::Eq, lng(1)), "*"});
  // The plain read of a is found as well, but one unexpanded form makes the whole answer
  // everything, since what will stand in its place is not known yet.
  cases.push_back({"macro binder term", and_(at("a", lng(1)), cmp(binder_term("x"), ast::CmpOp::Eq, lng(1))), "*"});
  cases.push_back({"sigil", and_(view, cond(ast::Sigil{"s", false})), "*"});
  cases.push_back({"window parameter", formerly(ast::WithinSpec{ast::Param{"w"}}, view), "*"});
  cases.push_back({"refined", cond(ast::Refined{view, {ast::NamedArg{"f", lng(1)}}, {}}), "*"});
  const auto shown = [](const EventReads& reads) {
    // Everything comes first and hides the rest, so a case marked with a star says nothing about
    // the single fields.
    if (reads.everything) return std::string("*");
    std::string out = reads.context ? "c" : "";
    for (const auto& field : reads.fields) out += (out.empty() ? "" : " ") + ("f:" + field);
    for (const auto& root : reads.scope) out += (out.empty() ? "" : " ") + ("s:" + root);
    return out;
  };
  std::string faults;
  for (const auto& c : cases) {
    std::vector<PreparedField> fields;
    // A first field that reads nothing, so the expected reads can come only from the second: the
    // answer must cover all prepared fields, not just the first.
    fields.push_back({"a", view});
    fields.push_back({"b", c.condition});
    const EventReads reads = event_reads(fields);
    if (shown(reads) != c.reads) faults += c.name + ": " + shown(reads) + "\n";
    // anything() must agree with the list: true for a star, a context, a field or a scope root,
    // false only for the empty text.
    if (reads.anything() != !c.reads.empty()) faults += c.name + ": anything\n";
  }
  EXPECT_EQ(faults, "");
  EXPECT_FALSE(event_reads(std::vector<PreparedField>{}).anything());
}

}  // namespace
