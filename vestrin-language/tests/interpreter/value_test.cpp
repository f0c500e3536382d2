#include "vestrin_language/interpreter/value.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/small_stack.h"
#include "vestrin_language/interpreter/log_parse.h"

namespace {

// A thirty-second of a main thread's 8 MiB: a walk taking a frame per level of a deep tree
// overflows it within a few thousand levels, whatever stack the process was started with.
constexpr std::size_t deep_stack = std::size_t{256} << 10;

using namespace vestrin_language::interpreter::value;
using vestrin_language::interpreter::log_parse::unescape;

Value dec(const char* text) { return Value::decimal(text); }
Value lng(std::int64_t n) { return Value::long_(n); }
Value str(const char* text) { return Value::string(text); }

TEST(RuntimeValue, TwoEqualities) {
  struct Case {
    const char* name;
    Value a, b;
    bool eq, dom_eq;
  };
  Record r1, r2, r3;
  r1.insert("k", dec("1.50"));
  r2.insert("k", dec("1.5"));
  r3.insert("j", dec("1.5"));
  const std::vector<Case> cases = {
      {"1.50 vs 1.5", dec("1.50"), dec("1.5"), false, true},
      {"five fraction digits", dec("1.23456"), dec("1.234560"), false, false},
      {"same unparsable text", dec("5"), dec("5"), true, true},
      {"long vs decimal", lng(1), dec("1.0"), false, false},
      {"decimal vs long", dec("1.0"), lng(1), false, false},
      {"set order", Value::set({lng(1), lng(2)}), Value::set({lng(2), lng(1)}), false, false},
      {"set of decimals", Value::set({dec("2.0")}), Value::set({dec("2.00")}), false, true},
      {"set lengths", Value::set({lng(1)}), Value::set({lng(1), lng(1)}), false, false},
      {"record of decimals", Value::record(r1), Value::record(r2), false, true},
      {"record keys", Value::record(r2), Value::record(r3), false, false},
      {"entity", Value::entity("A", "x"), Value::entity("A", "x"), true, true},
      {"entity id", Value::entity("A", "x"), Value::entity("A", "y"), false, false},
      {"null", Value::null(), Value::null(), true, true},
      {"string vs entity", str("A::\"x\""), Value::entity("A", "x"), false, false},
      {"bool", Value::boolean(true), Value::boolean(false), false, false},
  };
  std::string faults;
  for (const auto& c : cases) {
    if (c.a.eq(c.b) != c.eq) faults += std::string(c.name) + ": eq\n";
    if (c.a.dom_eq(c.b) != c.dom_eq) faults += std::string(c.name) + ": dom_eq\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(RuntimeValue, BoxedEntitiesBehaveAsValues) {
  // A copy is independent: replacing the copy, or an entity inside a copied list, leaves the
  // original as it was.
  Value original = Value::entity("Ns::User", "alice");
  Value copy = original;
  copy = Value::entity("Ns::User", "bob");
  EXPECT_EQ(original.get_if<EntityRef>()->id, "alice");
  Value list = Value::set({original, Value::entity("Ns::Doc", "d1")});
  Value list_copy = list;
  (*list_copy.get_if<Value::Set>())[0] = Value::entity("Ns::Doc", "d2");
  EXPECT_TRUE((*list.get_if<Value::Set>())[0].eq(original));
  EXPECT_FALSE(list.eq(list_copy));

  // A move hands the reference over whole; the value moved from is still safe to read, copy,
  // compare and destroy (a dangling box would fault under the address sanitizer).
  Value from = Value::entity("Ns::User", "carol");
  Value to = std::move(from);
  EXPECT_EQ(to.get_if<EntityRef>()->type, "Ns::User");
  EXPECT_EQ(to.get_if<EntityRef>()->id, "carol");
  ASSERT_EQ(from.kind(), Kind::Entity);  // NOLINT(bugprone-use-after-move): the moved-from state
  EXPECT_EQ(from.get_if<EntityRef>()->id, "");
  Value from_copy = from;
  EXPECT_TRUE(from_copy.eq(from));
  EXPECT_FALSE(from.eq(to));
  to = std::move(original);
  EXPECT_EQ(to.get_if<EntityRef>()->id, "alice");
  Value self = Value::entity("T", "s");
  const Value& alias = self;
  self = alias;
  EXPECT_EQ(self.get_if<EntityRef>()->id, "s");

  // A list that grows moves its items to new buffers; every entity reads back as made.
  std::vector<Value> grown;
  for (int i = 0; i < 200; ++i) grown.push_back(Value::entity("T", "id" + std::to_string(i) + std::string(20, 'x')));
  std::string faults;
  for (int i = 0; i < 200; ++i) {
    if (grown[i].get_if<EntityRef>()->id != "id" + std::to_string(i) + std::string(20, 'x')) faults += std::to_string(i) + " ";
  }
  EXPECT_EQ(faults, "");

  // Entities made in place and by name are the same value, and other kinds see no entity.
  const Value in_place(std::in_place_type<EntityRef>, "T", "x");
  EXPECT_TRUE(in_place.eq(Value::entity("T", "x")));
  EXPECT_EQ(str("T::\"x\"").get_if<EntityRef>(), nullptr);
  EXPECT_EQ(Value::null().get_if<EntityRef>(), nullptr);
}

TEST(RuntimeValue, DecimalFixedPoint) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> units;
  };
  const std::vector<Case> cases = {
      {"12.5", 125000}, {"-0.5", -5000}, {"1.0000", 10000}, {"-1.5", -15000},
      {"1.23456", std::nullopt}, {".5", std::nullopt}, {"5", std::nullopt}, {"+1.5", std::nullopt},
      {"1.", std::nullopt}, {"9223372036854775807.0", std::nullopt}, {"1.5e3", std::nullopt},
      {"922337203685477.5807", 9223372036854775807}, {"-922337203685477.5808", INT64_MIN},
      {"-922337203685477.5809", std::nullopt}, {"--1.0", std::nullopt}, {"-.5", std::nullopt},
  };
  std::string faults;
  for (const auto& c : cases) {
    if (orvane_decimal_value(c.text) != c.units) faults += std::string(c.text) + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(RuntimeValue, UidTexts) {
  auto v = uid_to_value(R"(Ns::User::"a\"b")");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->get_if<EntityRef>()->type, "Ns::User");
  EXPECT_EQ(v->get_if<EntityRef>()->id, "a\"b");
  EXPECT_EQ(*value_uid_string(*v), R"(Ns::User::"a\"b")");
  EXPECT_TRUE(uid_to_value(*value_uid_string(*v))->eq(*v));

  EXPECT_FALSE(uid_to_value(R"(Ns::User::"abc)"));
  EXPECT_FALSE(uid_to_value(R"(Ns::User::abc")"));
  EXPECT_FALSE(uid_to_value(R"(User::")"));
  EXPECT_EQ(uid_to_value(R"(User::"")")->get_if<EntityRef>()->id, "");
  EXPECT_EQ(uid_to_value(R"( T ::"a"b")")->get_if<EntityRef>()->type, " T ");  // type verbatim
  EXPECT_EQ(uid_to_value(R"(T::"a"b")")->get_if<EntityRef>()->id, "a\"b");  // bare quote kept

  // Every escaped id reads back unchanged.
  for (std::string id : {std::string("tab\there"), std::string("nul\0x", 5), std::string("\u0301mark"),
                         std::string("line\u2028sep"), std::string("back\\slash'q")}) {
    auto text = value_uid_string(Value::entity("T", id));
    ASSERT_TRUE(text);
    EXPECT_EQ(uid_to_value(*text)->get_if<EntityRef>()->id, id) << *text;
  }
  EXPECT_EQ(*value_uid_string(Value::entity("T", "\u0301a\u0301")), "T::\"\\u{301}a\u0301\"");
  EXPECT_FALSE(value_uid_string(str("T::\"a\"")));
}

// The parts of a uid text, read in one scan, agree with a search for the first `::"` and a
// check of each id byte, over texts of the characters that matter at every length: separators,
// quotes, backslashes, bytes past ASCII.
TEST(RuntimeValue, UidPartsAgreeWithASearch) {
  std::uint64_t seed = 11;
  auto next = [&](std::uint64_t range) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((seed >> 33) % range);
  };
  const std::string alphabet = std::string(":\"\\ab") + '\xc3' + '\x80';
  std::string faults;
  for (int n = 0; n < 20000 && faults.size() < 2000; ++n) {
    std::string text;
    const std::size_t size = next(24);
    for (std::size_t i = 0; i < size; ++i) text += alphabet[next(alphabet.size())];
    if (n % 3 == 0) text = "T" + text.substr(0, size / 2) + "::\"" + text.substr(size / 2) + "\"";
    const auto got = vestrin_language::interpreter::value::uid_parts(text);
    const auto sep = text.find("::\"");
    const bool reads = sep != std::string::npos && sep + 3 < text.size() && text.back() == '"';
    if (got.has_value() != reads) {
      faults += "read: " + text + "\n";
      continue;
    }
    if (!got) continue;
    const std::string_view id = std::string_view(text).substr(sep + 3, text.size() - sep - 4);
    bool plain = true;
    for (const char c : id) plain = plain && c != '\\' && static_cast<unsigned char>(c) < 0x80;
    if (got->type != std::string_view(text).substr(0, sep) || got->escaped_id != id || got->plain != plain ||
        vestrin_language::interpreter::value::plain_id(id) != plain) {
      faults += "parts: " + text + "\n";
    }
  }
  EXPECT_EQ(faults.substr(0, 2000), "");
}

TEST(RuntimeValue, Unescape) {
  struct Case {
    std::string text, expected;
  };
  const std::vector<Case> cases = {
      {R"(\u{41})", "A"}, {R"(\x41)", "A"}, {R"(\x4)", "\x04"}, {R"(\xe9)", "\u00e9"},
      {R"(\u{D800})", R"(\u{D800})"}, {R"(\u{zz})", R"(\u{zz})"}, {R"(\q)", R"(\q)"},
      {R"(\u{41)", R"(\u{41)"}, {R"(\u{+41}x)", "Ax"}, {R"(\u{110000})", R"(\u{110000})"},
      {R"(\u{})", R"(\u{})"}, {R"(\u41)", R"(\u41)"}, {R"(\xg)", R"(\xg)"}, {"end\\", "end\\"},
      {R"(\"\'\\\0\n\r\t)", std::string("\"'\\\0\n\r\t", 7)}, {R"(\\u{41})", R"(\u{41})"},
      {R"(\u{1F600})", "\U0001F600"}, {R"(\u{000000041})", "A"}, {R"(\u{100000000})", R"(\u{100000000})"},
      {"", ""}, {"plain \"text\" \u00e9", "plain \"text\" \u00e9"},
  };
  std::string faults;
  for (const auto& c : cases) {
    if (unescape(c.text) != c.expected) faults += c.text + " -> " + unescape(c.text) + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(RuntimeEvent, BuilderSplitsTheActionAndFillsFields) {
  Event e = Event::builder("Ns::Sub::Action::\"view\"", "request")
                .principal(R"(Ns::User::"alice")")
                .resource("not a uid")
                .field("input", "amount", lng(5))
                .field("input", "amount", lng(6))
                .field("callerPrincipal", "x", lng(1))
                .request_context("input", "k", str("v"))
                .take();
  EXPECT_EQ(e.data.action_path, (std::vector<std::string>{"Ns", "Sub", "Action"}));
  EXPECT_EQ(e.data.action_id, "\"view\"");
  EXPECT_EQ(e.data.kind, "request");
  EXPECT_EQ(e.timestamp, 0);
  ASSERT_TRUE(e.scope.principal);
  EXPECT_TRUE(e.scope.principal->eq(Value::entity("Ns::User", "alice")));
  EXPECT_TRUE(e.data.field("callerPrincipal")->eq(Value::entity("Ns::User", "alice")));
  EXPECT_FALSE(e.scope.resource);
  EXPECT_EQ(e.data.field("callerResource"), nullptr);
  std::vector<std::string> amount{"input", "amount"};
  EXPECT_TRUE(e.data.field_path(amount)->eq(lng(6)));
  EXPECT_TRUE(e.data.request_context.find("input")->get_if<Record>()->find("k")->eq(str("v")));

  Event bare = Event::builder("view", "error").take();
  EXPECT_TRUE(bare.data.action_path.empty());
  EXPECT_EQ(bare.data.action_id, "view");
  Event empty_ns = Event::builder("::view", "request").take();
  EXPECT_EQ(empty_ns.data.action_path, (std::vector<std::string>{""}));

  // A later unparsable principal drops the earlier one but keeps its field.
  Event replaced = Event::builder("A::\"x\"", "request").principal(R"(U::"a")").principal("nope").take();
  EXPECT_FALSE(replaced.scope.principal);
  EXPECT_NE(replaced.data.field("callerPrincipal"), nullptr);
}

TEST(RuntimeEvent, Lookups) {
  Event e = Event::from_action_parts({"Action"}, "view", "request");
  Record inner;
  inner.insert("b", lng(2));
  Record outer;
  outer.insert("a", Value::record(inner));
  e.data.fields.insert("top", Value::record(outer));
  e.data.fields.insert("flat", lng(1));
  EntityRecord rec;
  rec.attributes.insert("type", str("custom"));
  rec.attributes.insert("dept", Value::record(inner));
  e.data.entities.emplace(uid_string("Ns::User", "al\"ice"), rec);

  using P = std::vector<std::string>;
  EXPECT_TRUE(e.data.field_path(P{"top", "a", "b"})->eq(lng(2)));
  EXPECT_EQ(e.data.field_path(P{}), nullptr);
  EXPECT_EQ(e.data.field_path(P{"flat", "x"}), nullptr);
  EXPECT_EQ(e.data.field_path(P{"top", "missing"}), nullptr);

  EXPECT_TRUE(e.data.resolve_entity_attr("Ns::User", "al\"ice", P{"type"})->eq(str("custom")));
  EXPECT_TRUE(e.data.resolve_entity_attr("Ns::User", "al\"ice", P{"id"})->eq(str("al\"ice")));
  EXPECT_TRUE(e.data.resolve_entity_attr("Ns::User", "al\"ice", P{"dept", "b"})->eq(lng(2)));
  EXPECT_FALSE(e.data.resolve_entity_attr("Ns::User", "al\"ice", P{"dept", "c"}));
  EXPECT_TRUE(e.data.resolve_entity_attr("Other", "x", P{"type"})->eq(str("Other")));
  EXPECT_FALSE(e.data.resolve_entity_attr("Other", "x", P{"type", "x"}));
  EXPECT_FALSE(e.data.resolve_entity_attr("Other", "x", P{}));
}

// On a 256 KiB stack with 6,400 levels: fewer bytes a level than 200,000 levels on a main
// thread's 8 MiB.
TEST(RuntimeValue, DeepValuesCompareCopyAndFreeWithoutRecursion) {
  orvane_policy_core::testing_support::on_small_stack(deep_stack, [&] {
    auto deep = [] {
      Value v = lng(1);
      for (int i = 0; i < 6400; ++i) {
        Value::Set wrapper;
        wrapper.push_back(std::move(v));
        v = Value::set(std::move(wrapper));
      }
      return v;
    };
    Value a = deep();
    Value b = deep();
    EXPECT_TRUE(a.eq(b));
    EXPECT_TRUE(a.dom_eq(b));
  });
}

TEST(RuntimeValue, RecordKeepsKeysOrderedAndUnique) {
  Record r;
  r.insert("b", lng(1));
  r.insert("ab", lng(2));
  r.insert("a", lng(3));
  r.insert("b", lng(4));
  std::string keys;
  for (const auto& [k, v] : r) keys += k + "=" + std::to_string(*v.get_if<std::int64_t>()) + " ";
  EXPECT_EQ(keys, "a=3 ab=2 b=4 ");
}

// A record made from its entries at once equals the record made by inserting them in order.
TEST(RuntimeValue, RecordFromEntriesEqualsInsertingThem) {
  using Entries = std::vector<Record::Entry>;
  auto entries = [](std::vector<std::pair<std::string, std::int64_t>> pairs) {
    Entries out;
    for (auto& [k, n] : pairs) out.emplace_back(k, lng(n));
    return out;
  };
  const std::vector<Entries> cases = {
      {},
      entries({{"a", 1}}),
      entries({{"b", 1}, {"a", 2}, {"c", 3}}),
      entries({{"c", 1}, {"b", 2}, {"a", 3}}),
      entries({{"b", 1}, {"ab", 2}, {"a", 3}, {"b", 4}}),
      entries({{"x", 1}, {"x", 2}, {"x", 3}}),
      entries({{"a", 1}, {"b", 2}, {"a", 3}, {"b", 4}, {"a", 5}}),
      entries({{"\xc3\xa9", 1}, {"z", 2}, {"", 3}, {"Z", 4}, {std::string("a\0b", 3), 5}, {"a", 6}}),
  };
  std::string faults;
  for (const auto& c : cases) {
    Record inserted;
    for (const auto& [k, v] : c) inserted.insert(k, v);
    Record made = Record::from_entries(c);
    auto keys = [](const Record& r) {
      std::string out;
      for (const auto& [k, v] : r) out += k + "=" + std::to_string(*v.get_if<std::int64_t>()) + " ";
      return out;
    };
    if (!Value::record(made).eq(Value::record(inserted)) || keys(made) != keys(inserted)) {
      faults += "want " + keys(inserted) + "got  " + keys(made) + "\n";
    }
  }
  EXPECT_EQ(faults, "");
}

}  // namespace

namespace {

std::string shown(const Record& r) {
  std::string out;
  for (const auto& [k, v] : r) {
    const auto* n = v.get_if<std::int64_t>();
    out += k + "=" + (n ? std::to_string(*n) : std::string(v.kind() == Kind::Record ? "{}" : "?")) + " ";
  }
  return out;
}

}  // namespace

// Copies of a record hold one set of entries until one of them changes; whatever way it changes
// (insert, replacing a value, a value changed through `find`, the entries edited directly), the
// other copy keeps what it held, and a record read only never copies.
TEST(RuntimeValue, RecordCopiesAreIndependentAfterAnyChange) {
  Record base;
  base.insert("a", lng(1));
  base.insert("b", lng(2));
  const std::vector<std::pair<std::string, std::function<void(Record&)>>> changes = {
      {"insert a new key", [](Record& r) { r.insert("c", lng(3)); }},
      {"replace a value", [](Record& r) { r.insert("a", lng(9)); }},
      {"change through find", [](Record& r) { *r.find("b") = lng(7); }},
      {"edit the entries", [](Record& r) { r.mutable_entries().pop_back(); }},
      {"reserve", [](Record& r) { r.reserve(10); }},
  };
  for (const auto& [label, change] : changes) {
    Record copy = base;
    EXPECT_TRUE(copy.shares_entries(base)) << label;
    const Record& read = copy;
    EXPECT_NE(read.find("a"), nullptr);
    EXPECT_TRUE(copy.shares_entries(base)) << label << ": a read made a copy";
    change(copy);
    EXPECT_FALSE(copy.shares_entries(base)) << label;
    EXPECT_EQ(shown(base), "a=1 b=2 ") << label;
    // The copy changed, and changes again without copying once it holds its own entries.
    const auto* own = &copy.entries();
    copy.insert("z", lng(0));
    EXPECT_EQ(&copy.entries(), own) << label;
  }
  // A value holding the record shares it, and a change to the record leaves the value as it was.
  Record held = base;
  Value value = Value::record(held);
  held.insert("a", lng(5));
  EXPECT_EQ(shown(*value.get_if<Record>()), "a=1 b=2 ");
  EXPECT_TRUE(value.eq(Value::record(base)));
  EXPECT_FALSE(value.eq(Value::record(held)));
  // An empty record holds no entries and equals one whose entries were all removed.
  Record emptied = base;
  emptied.mutable_entries().clear();
  EXPECT_TRUE(Value::record(Record()).eq(Value::record(emptied)));
  EXPECT_TRUE(Record().empty());
  EXPECT_EQ(Record().find("a"), nullptr);
}

// A chain of records far deeper than a stack could follow, held by two values: the first drop
// leaves the chain whole for the other, and the last frees it without recursion.
// On a 256 KiB stack with 6,400 levels: fewer bytes a level than 200,000 levels on a main
// thread's 8 MiB.
TEST(RuntimeValue, DeepSharedRecordsAreFreedWithoutRecursion) {
  orvane_policy_core::testing_support::on_small_stack(deep_stack, [&] {
    Value v = lng(1);
    for (int i = 0; i < 6400; ++i) {
      Record r;
      r.insert("k", std::move(v));
      if (i % 2 == 0) r.insert("s", Value::set({lng(i)}));
      v = Value::record(std::move(r));
    }
    Value other = v;
    v = lng(0);
    const Value* at = &other;
    int depth = 0;
    while (const Record* r = at->get_if<Record>()) {
      at = r->find("k");
      ++depth;
    }
    EXPECT_EQ(depth, 6400);
    EXPECT_TRUE(at->eq(lng(1)));
    other = lng(0);
  });
}
