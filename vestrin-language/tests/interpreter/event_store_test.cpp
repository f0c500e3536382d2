// The compact event store gives back what it was given: every value kind at every depth, the
// action, kind and timestamp, and each field path read as `EventData::field_path` reads it.
#include "vestrin_language/interpreter/event_store.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace vestrin_language::interpreter::value;

Value L(std::int64_t n) { return Value::long_(n); }
Value S(std::string s) { return Value::string(std::move(s)); }

Record record(std::vector<Record::Entry> entries) {
  Record out;
  for (auto& [key, value] : entries) out.insert(std::move(key), std::move(value));
  return out;
}

// Events whose fields cover every kind: scalars at the 64-bit bounds, texts with NUL bytes and
// multi-byte characters, decimals kept as written, entities with long and odd ids, empty and
// nested sets and records, keys that prefix one another.
std::vector<Event> events() {
  std::vector<Event> out;
  auto add = [&](std::vector<std::string> path, std::string id, std::string kind, std::int64_t timestamp,
                 Record fields) {
    Event e = Event::from_action_parts(std::move(path), std::move(id), std::move(kind));
    e.timestamp = timestamp;
    e.data.fields = std::move(fields);
    out.push_back(std::move(e));
  };
  add({"App"}, "pay", "request", 0,
      record({{"callerPrincipal", Value::entity("App::User", "alice")},
              {"amount", L(42)},
              {"input", Value::record(record({{"currency", S("EUR")}, {"amount", L(-7)}, {"note", Value::null()}}))}}));
  add({}, "\"quoted\"", "response", std::numeric_limits<std::int64_t>::min(),
      record({{"min", L(std::numeric_limits<std::int64_t>::min())},
              {"max", L(std::numeric_limits<std::int64_t>::max())},
              {"zero", L(0)},
              {"flags", Value::set({Value::boolean(true), Value::boolean(false)})},
              {"text", S(std::string("a\0b\xC3\xA9", 5))},
              {"empty", S("")}}));
  add({"Ns", "App"}, "pay", "request", std::numeric_limits<std::int64_t>::max(),
      record({{"d", Value::decimal("1.50")},
              {"e", Value::decimal("2.5e3")},
              {"who", Value::entity("Ns::Very::Long::Type::Name", std::string(300, 'x') + "\"\\\n")},
              {"a", Value::record({})},
              {"a.b", L(1)},
              {"ab", Value::set({})},
              {"nest",
               Value::record(record({{"inner", Value::record(record({{"deep", Value::set({L(1), Value::record(record({{"x", S("y")}}))})}}))},
                                     {"same", Value::entity("App::User", "alice")}}))}}));
  add({"App"}, "pay", "request", 5, Record());  // no fields at all
  add({"App"}, "pay", "response", -3, record({{"amount", S("not a number")}}));
  return out;
}

std::string show(const Value* v) { return v == nullptr ? "none" : std::to_string(static_cast<int>(v->kind())); }

TEST(EventStore, GivesBackEveryEventAsKept) {
  const std::vector<Event> table = events();
  EventStore store;
  for (const Event& e : table) store.append(e);
  ASSERT_EQ(store.size(), table.size());
  std::string faults;
  for (std::size_t k = 0; k < table.size(); ++k) {
    const Event& want = table[k];
    Event got = store.event(k);
    const std::string at = "event " + std::to_string(k) + ": ";
    if (got.timestamp != want.timestamp || store.timestamp(k) != want.timestamp) faults += at + "timestamp\n";
    if (got.data.action_path != want.data.action_path || got.data.action_id != want.data.action_id ||
        got.data.kind != want.data.kind) {
      faults += at + "action\n";
    }
    const EventStore::Action& action = store.action(k);
    if (action.path != want.data.action_path || action.id != want.data.action_id || action.kind != want.data.kind) {
      faults += at + "action table\n";
    }
    if (!Value::record(got.data.fields).eq(Value::record(want.data.fields))) faults += at + "fields\n";
    // Keys in the same order, not only equal sets of entries.
    std::string want_keys, got_keys;
    for (const auto& [key, value] : want.data.fields) want_keys += key + ",";
    for (const auto& [key, value] : got.data.fields) got_keys += key + ",";
    if (want_keys != got_keys) faults += at + "key order " + got_keys + "\n";
  }
  EXPECT_EQ(faults, "");
  // Equal actions share a number, distinct ones do not (kind and path count).
  EXPECT_EQ(store.action_number(0), store.action_number(3));
  EXPECT_NE(store.action_number(0), store.action_number(2));
  EXPECT_NE(store.action_number(0), store.action_number(4));
}

TEST(EventStore, ReadsFieldPathsAsTheEventDoes) {
  const std::vector<Event> table = events();
  EventStore store;
  for (const Event& e : table) store.append(e);
  const std::vector<std::vector<std::string>> paths = {
      {},
      {"amount"},
      {"callerPrincipal"},
      {"callerPrincipal", "id"},  // through an entity: no value
      {"input"},
      {"input", "currency"},
      {"input", "note"},
      {"input", "missing"},
      {"input", "currency", "more"},
      {"nope"},
      {"text"},
      {"min"},
      {"max"},
      {"flags"},
      {"a"},
      {"a", "b"},  // the key "a.b" is not the path a, b
      {"a.b"},
      {"ab"},
      {"d"},
      {"e"},
      {"who"},
      {"nest", "inner", "deep"},
      {"nest", "same"},
      {"nest", "inner", "deep", "x"},  // through a set: no value
  };
  std::string faults;
  for (std::size_t k = 0; k < table.size(); ++k) {
    for (const auto& path : paths) {
      const Value* want = table[k].data.field_path(path);
      std::optional<Value> got;
      const bool found = store.field_path(k, path, got);
      std::string where = "event " + std::to_string(k) + " path";
      for (const auto& name : path) where += " " + name;
      if (found != (want != nullptr)) {
        faults += where + ": found " + std::to_string(found) + ", want " + show(want) + "\n";
      } else if (found && !got->eq(*want)) {
        faults += where + ": different value\n";
      }
    }
  }
  EXPECT_EQ(faults, "");
  // An unread miss leaves the output alone.
  std::optional<Value> untouched = S("kept");
  EXPECT_FALSE(store.field_path(0, std::vector<std::string>{"nope"}, untouched));
  EXPECT_TRUE(untouched && untouched->eq(S("kept")));
}

// Values nested far past any stack's reach are packed, read and given back with work lists.
TEST(EventStore, NestsDeepWithoutRecursion) {
  // Made twice rather than copied: a copy of a value recurses along its nesting.
  auto make_deep = [] {
    Value deep = L(7);
    for (int i = 0; i < 20000; ++i) {
      if (i % 2 == 0) {
        Value::Set items;
        items.push_back(std::move(deep));
        items.push_back(S("s"));
        deep = Value::set(std::move(items));
      } else {
        Record entries;
        entries.insert("k", std::move(deep));
        entries.insert("z", L(i));
        deep = Value::record(std::move(entries));
      }
    }
    return deep;
  };
  const Value deep = make_deep();
  Event e = Event::from_action_parts({"App"}, "pay", "request");
  e.data.fields.insert("deep", make_deep());
  e.data.fields.insert("zz", S("after"));  // reached only by skipping the deep value
  EventStore store;
  store.append(e);
  store.append(e);
  std::optional<Value> got;
  ASSERT_TRUE(store.field_path(1, std::vector<std::string>{"deep"}, got));
  EXPECT_TRUE(got->eq(deep));
  ASSERT_TRUE(store.field_path(1, std::vector<std::string>{"zz"}, got));
  EXPECT_TRUE(got->eq(S("after")));
  const Event back = store.event(0);
  ASSERT_EQ(back.data.fields.size(), 2u);
  EXPECT_TRUE(back.data.fields.find("deep")->eq(deep));
}

// Many events fill several blocks; earlier ones stay readable as later ones arrive, and a copy
// of the store reads and grows on its own.
TEST(EventStore, GrowsAcrossBlocksAndCopies) {
  EventStore store;
  const std::string big(100000, 'b');  // larger than a block
  for (int k = 0; k < 5000; ++k) {
    Event e = Event::from_action_parts({"App"}, k % 2 ? "pay" : "view", "request");
    e.timestamp = k;
    e.data.fields.insert("n", L(k));
    e.data.fields.insert("who", Value::entity("App::User", "user-" + std::to_string(k % 97)));
    if (k % 1000 == 999) e.data.fields.insert("big", S(big));
    store.append(e);
  }
  EventStore copy = store;
  Event extra = Event::from_action_parts({"App"}, "pay", "request");
  extra.data.fields.insert("n", L(-1));
  copy.append(extra);
  std::string faults;
  for (int k = 0; k < 5000; ++k) {
    std::optional<Value> n, who, big_read;
    if (!store.field_path(k, std::vector<std::string>{"n"}, n) || !n->eq(L(k))) faults += "n at " + std::to_string(k) + "\n";
    if (!copy.field_path(k, std::vector<std::string>{"who"}, who) ||
        !who->eq(Value::entity("App::User", "user-" + std::to_string(k % 97)))) {
      faults += "who at " + std::to_string(k) + "\n";
    }
    if (store.field_path(k, std::vector<std::string>{"big"}, big_read) != (k % 1000 == 999)) faults += "big at " + std::to_string(k) + "\n";
    if (store.timestamp(k) != k) faults += "timestamp at " + std::to_string(k) + "\n";
  }
  EXPECT_EQ(faults, "");
  EXPECT_EQ(store.size(), 5000u);
  ASSERT_EQ(copy.size(), 5001u);
  std::optional<Value> n;
  ASSERT_TRUE(copy.field_path(5000, std::vector<std::string>{"n"}, n));
  EXPECT_TRUE(n->eq(L(-1)));
  store.clear();
  EXPECT_EQ(store.size(), 0u);
  store.append(extra);
  EXPECT_EQ(store.action_number(0), copy.action_number(1));  // numbers outlive a clear
}

TEST(TextTable, NumbersEachTextOnce) {
  TextTable table;
  std::vector<std::string> texts = {"", "a", std::string("a\0", 2), "b", "ab"};
  for (int i = 0; i < 200; ++i) texts.push_back("t" + std::to_string(i));
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(table.intern(texts[i]), i) << texts[i];
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(table.intern(texts[i]), i);
    EXPECT_EQ(table.find(texts[i]), std::optional<std::uint32_t>(i));
    EXPECT_EQ(table.text(static_cast<std::uint32_t>(i)), texts[i]);
  }
  EXPECT_EQ(table.size(), texts.size());
  EXPECT_EQ(table.find("absent"), std::nullopt);
  EXPECT_EQ(TextTable().find(""), std::nullopt);
}

}  // namespace
