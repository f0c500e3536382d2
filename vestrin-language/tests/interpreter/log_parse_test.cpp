#include "vestrin_language/interpreter/log_parse.h"

#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <cstdint>
#include <optional>
#include <random>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "interpreter/text_walk.h"
#include "orvane_policy_core/kernel/utf8.h"

namespace {

using namespace vestrin_language::interpreter::log_parse;
using namespace vestrin_language::interpreter::value;

// A compact rendering of a value, so tables can state whole outcomes.
std::string show(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return *v.get_if<bool>() ? "true" : "false";
    case Kind::Long: return "L" + std::to_string(*v.get_if<std::int64_t>());
    case Kind::Decimal: return "D" + v.get_if<Decimal>()->text;
    case Kind::String: return "S<" + *v.get_if<std::string>() + ">";
    case Kind::Entity: return "E<" + v.get_if<EntityRef>()->type + "|" + v.get_if<EntityRef>()->id + ">";
    case Kind::Set: {
      std::string out = "[";
      for (const auto& item : *v.get_if<Value::Set>()) out += show(item) + " ";
      return out + "]";
    }
    case Kind::Record: {
      std::string out = "{";
      for (const auto& [k, item] : *v.get_if<Record>()) out += k + "=" + show(item) + " ";
      return out + "}";
    }
  }
  return "?";
}

TEST(TraceValue, ReadsEveryForm) {
  struct Case {
    std::string text, expected;
  };
  const std::vector<Case> cases = {
      {"null", "null"}, {" true ", "true"}, {"false", "false"},
      {"5", "L5"}, {"+5", "L5"}, {"+-5", "S<+-5>"}, {"-9223372036854775808", "L-9223372036854775808"}, {"-12", "L-12"}, {"9223372036854775808", "S<9223372036854775808>"},
      {"5.0", "D5.0"}, {"2.5e3", "D2.5e3"}, {"-.5", "D-.5"}, {"5.", "D5."}, {"1.5E-2", "D1.5E-2"},
      {"1e5", "S<1e5>"}, {"1_000", "S<1_000>"}, {"-", "S<->"}, {".", "S<.>"}, {"1.2.3", "S<1.2.3>"},
      {"", "S<>"}, {"hello world", "S<hello world>"},
      {"[]", "[]"}, {"[,]", "[]"}, {"{}", "{}"}, {"[1", "S<[1>"},
      {"[1, [2, 3], \"a,b\"]", "[L1 [L2 L3 ] S<a,b> ]"},
      {"{\"k\": 1, b: {c: true}}", "{b={c=true } k=L1 }"},
      {"\"a\\\"\"", "S<a\">"}, {"\"x\\u{41}\"", "S<xA>"},
      {"Ns::User::\"alice\"", "E<Ns::User|alice>"},
      {"Ns::User::\"a\\\"b\"", "E<Ns::User|a\"b>"},
      {"A::\"x\" ::\"y\"", "E<A::\"x\" |y>"},  // the first `::"` whose quote ends the text
      {"A::\"x\"y\"", "S<A::\"x\"y\">"},
      {"\"A::\\\"x\\\"\"", "S<A::\"x\">"},
      {"A::\"\"", "E<A|>"},
  };
  std::string faults;
  for (const auto& c : cases) {
    auto v = parse_value_depth(c.text, 0);
    std::string got = v ? show(*v) : "error: " + v.error();
    if (got != c.expected) faults += c.text + " -> " + got + " (want " + c.expected + ")\n";
  }
  EXPECT_EQ(faults, "");
}

// The integer reading as the standard library's parser does it, the road the reader once took.
std::optional<std::int64_t> reference_long(std::string_view token) {
  const bool signed_text = !token.empty() && (token.front() == '+' || token.front() == '-');
  const std::string_view digits = signed_text ? token.substr(1) : token;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  if (token.front() == '+') token.remove_prefix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), n);
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return n;
}

// Integers at and past the 64-bit edges, with signs, leading zeros and stray characters, and
// random digit runs around the edge lengths: a logged integer is a Long exactly when the
// standard parser reads it, with its value.
TEST(TraceValue, IntegersReadAsTheStandardParserReadsThem) {
  std::vector<std::string> tokens = {
      "0", "-0", "+0", "00", "007", "9223372036854775807", "+9223372036854775807", "-9223372036854775807",
      "-9223372036854775808", "9223372036854775808", "-9223372036854775809", "00009223372036854775807",
      "-00009223372036854775808", "18446744073709551615", "18446744073709551616", "99999999999999999999",
      "92233720368547758070", "+", "-", "--1", "+-1", "1-", "1+1", "12a", "a12", "1 2", "\u0663"};
  std::mt19937 random(5);
  for (int round = 0; round < 400; ++round) {
    std::string token = round % 3 == 0 ? "-" : round % 3 == 1 ? "+" : "";
    const std::size_t length = 17 + random() % 5;  // around the 19 digits of the edge
    token += static_cast<char>('1' + random() % 9);
    for (std::size_t i = 1; i < length; ++i) token += static_cast<char>('0' + random() % 10);
    tokens.push_back(token);
  }
  std::string faults;
  std::size_t longs = 0;
  for (const std::string& token : tokens) {
    const auto expected = reference_long(token);
    auto value = parse_value_depth(token, 0);
    const std::string got = value ? show(*value) : "error";
    const bool as_expected = expected ? got == "L" + std::to_string(*expected) : !got.starts_with("L");
    longs += expected.has_value();
    if (!as_expected) faults += token + " -> " + got + "\n";
  }
  EXPECT_EQ(faults, "");
  EXPECT_GT(longs, 150u);  // both outcomes are well represented
  EXPECT_LT(longs, tokens.size() - 100);
}

TEST(TraceValue, NestingLimit) {
  auto nest = [](int levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); };
  EXPECT_TRUE(parse_value_depth(nest(128), 0));
  auto deep = parse_value_depth(nest(129), 0);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "logged value nested deeper than the limit of 128");
  EXPECT_FALSE(parse_value_depth("x", 129));
}

// The closer the table pairs with each opener, as offsets: the first byte after the opener where
// the walk's depth is back to what it was before it; quoted brackets pair with nothing.
TEST(TraceBrackets, PairsEachOpenerWithTheCloserTheWalkReturnsAt) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::size_t, std::optional<std::size_t>>> pairs;  // opener -> closer
  };
  const std::vector<Case> cases = {
      {"[1, [2], {a: (b)}]", {{0, 17}, {4, 6}, {9, 16}, {13, 15}}},
      {"(]", {{0, 1}}},                                   // any kind closes any kind
      {"] [x]", {{2, 4}}},                                // a stray closer first changes nothing after
      {"[\"]\" ]", {{0, 5}, {2, std::nullopt}}},          // a quoted closer does not count
      {"[\"\\\"]\" ]", {{0, 7}}},                         // nor one after an escaped quote
      {"[[1]", {{0, std::nullopt}, {1, 3}}},              // an opener left open
      {"{a: \"[\"}", {{0, 7}, {5, std::nullopt}}},
  };
  std::string faults;
  for (const Case& c : cases) {
    BracketTable table(c.text);
    for (const auto& [opener, closer] : c.pairs) {
      const char* found = table.closer(c.text.data() + opener);
      const std::optional<std::size_t> got =
          found == nullptr ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(found - c.text.data()));
      if (got != closer) {
        faults += "`" + c.text + "` at " + std::to_string(opener) + " -> " + (got ? std::to_string(*got) : "none") + "\n";
      }
    }
  }
  EXPECT_EQ(faults, "");
}

// The places a byte-by-byte `Walk` meets at top level among `targets`, and those the top-level
// finder meets for the same targets, with or without a table.
std::vector<std::size_t> walked_to(std::string_view text, std::string_view targets) {
  std::vector<std::size_t> out;
  Walk walk;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (walk.step(text[i]) && targets.find(text[i]) != std::string_view::npos) out.push_back(i);
  }
  return out;
}
template <char... Targets>
std::vector<std::size_t> found_at(std::string_view text, const BracketTable* table) {
  std::vector<std::size_t> out;
  for_each_top_level<Targets...>(text, table, [&](std::size_t i) {
    out.push_back(i);
    return false;
  });
  return out;
}

// The top-level finder meets the same places as a byte-by-byte `Walk`, with and without the
// bracket table, for every kind of target and for two at once; the group splitter cuts what
// `matching_paren` and `split_top_level` cut. Generated texts of brackets, quotes, backslashes
// (one may end the text), separators and wide characters.
TEST(TraceBrackets, TopLevelFinderMeetsWhatTheWalkMeets) {
  const std::vector<std::string> pieces = {"[", "]", "{", "}", "(", ")", ",", ":", "\"", "\\", "a", " ", "\u00e9"};
  std::mt19937_64 next(0x94D049BB133111EBu);
  std::string faults;
  std::size_t found = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    for (std::size_t count = next() % 30; count > 0; --count) text += pieces[next() % pieces.size()];
    const BracketTable table(text);
    for (const BracketTable* with : {static_cast<const BracketTable*>(nullptr), &table}) {
      const std::vector<std::pair<std::string, std::vector<std::size_t>>> met = {
          {",", found_at<','>(text, with)}, {":", found_at<':'>(text, with)}, {")", found_at<')'>(text, with)},
          {"{", found_at<'{'>(text, with)}, {",)", found_at<',', ')'>(text, with)}};
      for (const auto& [targets, at] : met) {
        const auto walked = walked_to(text, targets);
        found += walked.size();
        if (at != walked) faults += "`" + text + "` targets " + targets + (with ? " (table)\n" : "\n");
      }
    }
    std::vector<std::string_view> split;
    const auto close = split_to_closing_paren(text, split);
    if (close != matching_paren(text) || (close && split != split_top_level(std::string_view(text).substr(0, *close)))) {
      faults += "`" + text + "` group\n";
    }
  }
  EXPECT_EQ(faults, "");
  EXPECT_GT(found, 20000u);  // the targets are met often, at depth 0 and deeper
}

// Values read with the bracket table and by walking every level read the same, error for error,
// over a table of awkward texts and generated ones built from brackets, quotes, escapes, commas,
// colons and white space, well nested or not.
TEST(TraceBrackets, ValuesReadAsTheWalkReadsThem) {
  std::vector<std::string> texts = {
      "[[1, 2], [3, [4, 5]], {a: [6]}]", "{a: {b: {c: [1, \"x]\", 2]}}}", "[[1] x [2]]", "[[1], 2] x [3]]",
      "[(], x), y]", "[{a: 1], b: 2}]", "[\"[\", [\"]\"]]", "{a: [1, 2}, b: [3]}", "[[[,]], [ ], {}]",
      "{\"k:\": [1], k2: {x: [y, z]}}", "[[\"a\\\"]\"], [b]]", "[] x []", "[[[1]]]]", "[[[[1]]]",
      std::string(200, '[') + "1" + std::string(200, ']'), std::string(60, '[') + "1, 2" + std::string(60, ']')};
  // Nested values, then mutated by stray bytes dropped in at random places.
  const std::vector<std::string> strays = {"[", "]", "{", "}", "(", ")", ",", ":", "\"", "\\", " ", "x"};
  const std::vector<std::string> scalars = {"1", "a", "\"x,]\"", "U::\"u\"", "\"q\\\"[\"", "", " "};
  std::mt19937_64 next(0xD1B54A32D192ED03u);
  std::function<std::string(int)> nest = [&](int depth) -> std::string {
    const auto pick = depth > 5 ? 0 : next() % 3;
    if (pick == 0) return scalars[next() % scalars.size()];
    const std::size_t count = next() % 4;
    std::string out = pick == 1 ? "[" : "{";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) out += ", ";
      if (pick == 2) out += "k" + std::to_string(i) + ": ";
      out += nest(depth + 1);
    }
    return out + (pick == 1 ? "]" : "}");
  };
  for (int n = 0; n < 20000; ++n) {
    std::string text = "[" + nest(1) + ", " + nest(1) + "]";
    for (std::size_t strays_left = next() % 3; strays_left > 0; --strays_left) {
      text.insert(next() % (text.size() + 1), strays[next() % strays.size()]);
    }
    texts.push_back(std::move(text));
  }
  std::string faults;
  std::size_t nested = 0;
  for (const std::string& text : texts) {
    auto read = parse_value_depth(text, 0);
    auto walked = parse_value_walking(text, 0);
    const std::string got = read ? show(*read) : "error: " + read.error();
    const std::string want = walked ? show(*walked) : "error: " + walked.error();
    nested += got.starts_with("[[") || got.starts_with("{a=[[");
    if (got != want) faults += "`" + text + "` -> " + got + " (walked " + want + ")\n";
  }
  EXPECT_EQ(faults, "");
  EXPECT_GT(nested, 1000u);  // the generated texts reach nested levels, where the table is used
}

TEST(TraceText, Splitters) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_top_level(""), V{""});
  EXPECT_EQ(split_top_level("a,"), (V{"a", ""}));
  EXPECT_EQ(split_top_level("a, [b, c], {d: e}, \"f,\\\"g\", (h, i)"),
            (V{"a", " [b, c]", " {d: e}", " \"f,\\\"g\"", " (h, i)"}));
  EXPECT_EQ(split_top_level("(],x),y"), (V{"(]", "x),y"}));  // brackets count without matching kinds
  auto once = split_top_level_once("\"a:b\": {c: d}");
  ASSERT_TRUE(once);
  EXPECT_EQ(once->first, "\"a:b\"");
  EXPECT_EQ(once->second, " {c: d}");
  EXPECT_FALSE(split_top_level_once("[a:b]"));
  EXPECT_EQ(matching_paren("a (b) \")\" c) d"), std::optional<std::size_t>(11));
  EXPECT_EQ(matching_paren("a (b"), std::nullopt);
  EXPECT_EQ(matching_paren("\"\\"), std::nullopt);
  EXPECT_EQ(unquote("  \"a\\tb\"  "), "a\tb");
  EXPECT_EQ(unquote("plain"), "plain");
}

TEST(TraceText, ArgsAndRecordsRefuseDuplicates) {
  auto args = parse_args(" a: 1, b: [x, y], ");
  ASSERT_TRUE(args);
  EXPECT_EQ(show(Value::record(*args)), "{a=L1 b=[S<x> S<y> ] }");
  EXPECT_EQ(parse_args("").value().size(), 0u);
  EXPECT_EQ(parse_args("\"q\": 1").value().entries().front().first, "\"q\"");  // names are not unquoted
}

// Every message of a bad line, each reached through parse_trace.
TEST(TraceText, TheTwentyFiveMessages) {
  struct Case {
    std::string line, expected;
  };
  const std::string tail = R"(A::"x"::request())";
  const std::vector<Case> cases = {
      {"5 " + tail, "timepoint must start with `@`"},
      {"@5", "expected whitespace after timestamp"},
      {"@x " + tail, "bad timestamp `x`"},
      {"@ " + tail, "bad timestamp ``"},
      {"@99999999999999999999 " + tail, "bad timestamp `99999999999999999999`"},
      {"@1 scope(principal: a " + tail.substr(0, 16), "scope missing `)`"},
      {"@1 entities(A::\"b\": {} " + tail.substr(0, 16), "entities missing `)`"},
      {"@1 request_context(a: 1 A::\"x\"::request(", "request_context missing `)`"},
      {"@1 A::\"x\"::request", "event missing `(`"},
      {"@1 A::\"x\"::request(", "event missing `)`"},
      {"@1 ) A::\"x\"::request(", "event group `(` and `)` are out of order"},
      {"@1 A::x::request()", "event head `A::x::request` is missing a quoted action id"},
      {"@1 A::\"x(y\"::request()", "event head `A::\"x` has an unterminated action id"},
      {"@1 A::\"x\"()", "event head `A::\"x\"` is missing a `::kind` segment"},
      {"@1 A::\"x\":: ()", "event head `A::\"x\"::` is missing a `::kind` segment"},
      {"@1 A::\"x\"::request(a)", "argument `a` missing `:`"},
      {"@1 A::\"x\"::request(a: 1, a: 2)", "duplicate field `a`"},
      {"@1 A::\"x\"::request(a: {b})", "object field `b` missing `:`"},
      {"@1 A::\"x\"::request(a: {\"b\": 1, b: 2})", "record has a duplicate field `b`"},
      {"@1 A::\"x\"::request(a: " + std::string(130, '[') + std::string(130, ']') + ")",
       "logged value nested deeper than the limit of 128"},
      {"@1 entities(U::\"a\") " + tail, "entities entry `U::\"a\"` missing an attribute record `{ ... }`"},
      {"@1 entities(U::\"a\" {}) " + tail, "entities entry `U::\"a\" {}` missing `:` before `{`"},
      {"@1 entities(U::\"a\": {x: \"}\" ]) " + tail,
       "entities entry `U::\"a\": {x: \"}\" ]` has an unterminated `{ ... }`"},
      {"@1 entities(U::\"a\": {} of [G::\"g\"]) " + tail,
       "entities entry `U::\"a\"` has trailing text after its record; expected `in [ ... ]`, found `of [G::\"g\"]`"},
      {"@1 entities(U::\"a\": {} in G::\"g\") " + tail,
       "entities entry `U::\"a\"` parents must be a bracketed list `in [ ... ]`, found `G::\"g\"`"},
      {"@1 entities(U::\"a\": {} in [G::\"g\", 5]) " + tail,
       "entities entry `U::\"a\"` parent ` 5` is not an entity ref `Ns::Type::\"id\"`"},
      {"@1 entities(user: {}) " + tail, "entities entry `user` key is not an entity ref `Ns::Type::\"id\"`"},
      {"@1 entities(U::\"a\": {}, U::\"\\x61\": {}) " + tail, "entities envelope has a duplicate uid `U::\"\\x61\"`"},
  };
  std::string faults;
  std::set<std::string_view> seen;
  for (const auto& c : cases) {
    auto r = parse_trace(c.line);
    std::string got = r ? "parsed" : r.error();
    if (got != "line 1: " + c.expected) faults += c.line + "\n  -> " + got + "\n";
  }
  EXPECT_EQ(faults, "");
  // The table holds every message once, in the reading order.
  for (std::size_t i = 0; i < trace_message_count; ++i) seen.insert(trace_message_template(TraceMessage(i)));
  EXPECT_EQ(seen.size(), trace_message_count);
}

TEST(TraceText, LinesAndGroups) {
  const std::string text =
      "\xEF\xBB\xBF@10 scope(principal: U::\"alice\", resource: D::\"d\", other: 1) "
      "entities(U::\"alice\": {dept: \"x\", \"k\": [1, 2]} in [G::\"g\", G::\"h\"], D::\"d\": {}) "
      "request_context(input: {amount: 5}) Ns::Action::\"pay\\\"s\"::response(amount: 1.50, who: U::\"alice\") trailing\r\n"
      "\r\n"
      "   \n"
      "@+5\tApp::\"x\"::error()\n"
      "@-3 \u00a0A::\"y\"::  custom kind  (a: b)";
  auto parsed = parse_trace(text);
  ASSERT_TRUE(parsed) << parsed.error();
  const auto& events = *parsed;
  ASSERT_EQ(events.size(), 3u);
  const Event& e = events[0];
  EXPECT_EQ(e.timestamp, 10);
  EXPECT_EQ(e.data.action_path, (std::vector<std::string>{"Ns", "Action"}));
  EXPECT_EQ(e.data.action_id, "pay\"s");
  EXPECT_EQ(e.data.kind, "response");
  EXPECT_EQ(show(Value::record(e.data.fields)), "{amount=D1.50 who=E<U|alice> }");
  EXPECT_EQ(show(Value::record(e.data.request_context)), "{input={amount=L5 } }");
  EXPECT_EQ(show(*e.scope.principal), "E<U|alice>");
  EXPECT_EQ(show(*e.scope.resource), "E<D|d>");
  ASSERT_EQ(e.data.entities.size(), 2u);
  const auto& alice = e.data.entities.at("U::\"alice\"");
  EXPECT_EQ(show(Value::record(alice.attributes)), "{dept=S<x> k=[L1 L2 ] }");
  EXPECT_EQ(show(Value::set(alice.parents)), "[E<G|g> E<G|h> ]");
  EXPECT_EQ(events[1].timestamp, 5);
  EXPECT_EQ(events[1].data.kind, "error");
  EXPECT_FALSE(events[1].scope.principal);
  EXPECT_EQ(events[2].timestamp, -3);
  EXPECT_EQ(events[2].data.kind, "custom kind");
}

TEST(TraceText, EdgeCases) {
  EXPECT_EQ(parse_trace("").value().size(), 0u);
  EXPECT_EQ(parse_trace("\n  \n\t\n").value().size(), 0u);
  // A blank second line still counts.
  EXPECT_EQ(parse_trace("@1 A::\"x\"::request()\n\nbad").error(), "line 3: timepoint must start with `@`");
  // A scope group after the request-context group is not recognised; the head then fails.
  EXPECT_EQ(parse_trace("@1 request_context(a: 1) scope(principal: U::\"a\") A::\"x\"::request()").error(),
            "line 1: event head `scope` is missing a quoted action id");
  // A ")" inside a quoted scope value ends the group early; the rest joins the head.
  auto early = parse_trace("@1 scope(principal: \"a)b\") A::\"x\"::request()");
  ASSERT_TRUE(early);
  EXPECT_EQ(show(*(*early)[0].scope.principal), "S<\"a>");
  EXPECT_EQ((*early)[0].data.action_path, (std::vector<std::string>{"b\") A"}));
  // Time points keep their order even when they decrease; the scope adds no fields.
  auto two = parse_trace("@9 scope(principal: U::\"a\") A::\"x\"::request()\n@2 A::\"x\"::request()");
  ASSERT_TRUE(two);
  EXPECT_EQ((*two)[0].timestamp, 9);
  EXPECT_EQ((*two)[1].timestamp, 2);
  EXPECT_TRUE((*two)[0].data.fields.empty());
  // A text that ends with a line feed has no extra line; a text without one keeps its last line.
  EXPECT_EQ(parse_trace("@1 A::\"x\"::request()\n").value().size(), 1u);
}

}  // namespace

namespace {

// Trimming as a forward walk over the whole text: where the last character that is not white
// space ends, each character as the decoder reads it from the start.
std::string_view trim_end_by_walking(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (!is_unicode_whitespace(orvane_policy_core::kernel::decode_next(text, i))) end = i;
  }
  return text.substr(0, end);
}

TEST(TraceText, TrimEndReadsOnlyTheEnd) {
  // Every white-space character the reader knows, in UTF-8.
  const std::vector<std::string> white = {"\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00a0", "\u1680",
                                          "\u2000", "\u2005", "\u200a", "\u2028", "\u2029", "\u202f",
                                          "\u205f", "\u3000"};
  struct Case {
    std::string text, kept;
  };
  std::vector<Case> cases = {
      {"", ""},
      {"a", "a"},
      {" \t\r\n", ""},
      {"a b \r\n", "a b"},
      {"x\u00a0\u3000\u2028", "x"},
      {"caf\u00e9", "caf\u00e9"},                  // two bytes, the last in 0x80..0xBF like U+00A0's
      {"caf\u00e9 \u2029", "caf\u00e9"},
      {"\u20ac\u3000", "\u20ac"},                  // E2 82 AC: lead byte of U+2000.. but not white
      {"\U0001F600\u00a0", "\U0001F600"},          // four bytes before a two-byte space
      {"\u200b", "\u200b"},                        // zero-width space is not white space here
      {"\u180e", "\u180e"},
      {"a\\ ", "a\\"},                             // an escape's backslash stays
      {"\"a\\\"\" \t", "\"a\\\"\""},
      {"x\xC2", "x\xC2"},                          // a lone lead byte
      {"x\xA0", "x\xA0"},                          // a lone continuation byte that ends U+00A0
      {"x\x80\xA0", "x\x80\xA0"},
      {"x \xC2\xA0", "x"},
      {"x\xE2\x80\xA8 ", "x"},
      {"x\xE2\xC2\xA0", "x\xE2"},                  // a truncated lead, then a real U+00A0
      {"x\xF0\xE2\x80\xA8", "x\xF0"},              // a four-byte lead cut short by U+2028
      {"x\xE2\x80", "x\xE2\x80"},                  // a truncated U+2028
      {"x\xF0\x80\x80\xA0", "x\xF0\x80\x80\xA0"},  // an overlong form
      {"x\xC0\xA0", "x\xC0\xA0"},                  // an overlong space
      {"x\xED\xA0\x80 ", "x\xED\xA0\x80"},         // a surrogate
      {"\xA0\xA0", "\xA0\xA0"},
      {"\xC2\xA0", ""},
      {"\xE1\x9A\x80", ""},
  };
  for (const auto& w : white) cases.push_back({"v" + w + w, "v"});
  std::string faults;
  for (const auto& c : cases) {
    const std::string_view got = trim_end(c.text), walked = trim_end_by_walking(c.text);
    if (got != c.kept || walked != c.kept) {
      faults += "`" + c.text + "` -> `" + std::string(got) + "` (walked `" + std::string(walked) + "`)\n";
    }
  }
  EXPECT_EQ(faults, "");

  // Generated texts of white space, characters of every length and stray bytes agree with the walk.
  std::vector<std::string> pieces = {"a", "\\", "\"", "\u00e9", "\u20ac", "\U0001F600", "\xC2", "\xE2\x80", "\x80",
                                     "\xA0", "\xF0\x9F", "\xFF", "\xC0\xA0", "\xE0\x80\xA0"};
  pieces.insert(pieces.end(), white.begin(), white.end());
  std::mt19937_64 next(0x9E3779B97F4A7C15u);
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    const std::size_t count = next() % 8;
    for (std::size_t i = 0; i < count; ++i) text += pieces[next() % pieces.size()];
    if (trim_end(text) != trim_end_by_walking(text)) faults += "generated `" + text + "`\n";
  }
  EXPECT_EQ(faults, "");
}

// Trace lines ending in white space of every kind, multi-byte characters and escapes read to the
// same events; bad lines keep their messages.
TEST(TraceText, LinesEndingInWhiteSpaceAndWideCharacters) {
  struct Case {
    std::string line, expected;  // the line's fields shown, or its error
  };
  const std::string head = "@1 A::\"x\"::request(";
  const std::vector<Case> cases = {
      {head + "a: 1) \t\r", "{a=L1 }"},
      {head + "a: 1)\u00a0\u3000\u2028\u2029\u0085", "{a=L1 }"},
      {head + "a: caf\u00e9 \u00a0)", "{a=S<caf\u00e9> }"},
      {head + "a: \u20ac\u2000)\u205f", "{a=S<\u20ac> }"},
      {head + "a: \"\u00e9\\\" \" \u3000)", "{a=S<\u00e9\" > }"},
      {head + "a: \"\\u{e9}\\t\"\u1680)", "{a=S<\u00e9\t> }"},
      {head + "a: [x\u00a0, \"y\\\\\"\u202f])", "{a=[S<x> S<y\\> ] }"},
      {head + "a: {\"k\\\"\u00a0\": 1\u00a0})", "{a={k\"\u00a0=L1 } }"},
      {head + "a: \"\U0001F600\"\u3000, b: 2)\u3000", "{a=S<\U0001F600> b=L2 }"},
      {head + "a: 1, a: 2)\u00a0", "error: line 1: duplicate field `a`"},
      {head + "a\u3000)\u3000", "error: line 1: argument `a` missing `:`"},
      {head + "\u00e9\u00a0", "error: line 1: event missing `)`"},
      {"@1\u00a0A::\"x\"::request()\u3000", "{}"},
      {"@1\u2028A::\"x\"::request()", "{}"},
      {"@x\u00a0A::\"x\"::request()", "error: line 1: bad timestamp `x`"},
      {"@1\u00e9 A::\"x\"::request()", "error: line 1: bad timestamp `1\u00e9`"},
  };
  std::string faults;
  for (const auto& c : cases) {
    auto parsed = parse_trace(c.line);
    std::string got = !parsed                ? "error: " + parsed.error()
                      : parsed->size() != 1 ? "events: " + std::to_string(parsed->size())
                                            : show(Value::record((*parsed)[0].data.fields));
    if (got != c.expected) faults += c.line + "\n  -> " + got + "\n  want " + c.expected + "\n";
  }
  EXPECT_EQ(faults, "");
}

// Records and argument lists read with the one-pass field reader read as the simple road reads
// them, entry for entry and error for error: generated lists of simple fields (strings, integers
// at the 64-bit edges, words, references, empty records and sets) with white space of every
// width around, then mutated with what the one-pass reader must decline: escapes, repeated names,
// empty pieces, decimals, signs, nesting, quoted names, stray bytes and characters that are
// not white space.
TEST(TraceEntities, SimpleFieldsReadAsTheSimpleRoadReadsThem) {
  const std::vector<std::string> names = {"a", "b", "owner", "k_1", "2", "title"};
  const std::vector<std::string> values = {
      "\"x\"", "\"\"", "\"a, b: [c]\"", "\"::\"", "5", "-5", "007", "9223372036854775807", "-9223372036854775808",
      "9223372036854775808", "true", "false", "null", "U::\"u\"", "Ns::U::\"a b\"", "::\"x\"", "{}", "[ ]", "{ }",
      "word", "5.5", "+5", "-", "\"a\\\"b\"", "[1, 2]", "{c: 1}", "truex", "U::\"a\"b\"", "U::\"\\x61\""};
  const std::vector<std::string> strays = {"\t", "\u3000", ",", ", ,", ":", "\"", "\\", "{", "]", " ", "x", "\"q\": 1",
                                           "\u00a0", "\u2028", "\r", "\x0b", "\u0085", "\u200b", "\xC2", "\xE3\x80", "\u3000,"};
  std::mt19937_64 next(0xBF58476D1CE4E5B9u);
  std::string faults;
  std::size_t read = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string fields;
    for (std::size_t count = next() % 6; count > 0; --count) {
      if (!fields.empty()) fields += next() % 4 == 0 ? " ,  " : next() % 5 == 0 ? "\u00a0,\u3000" : ", ";
      fields += names[next() % names.size()] + (next() % 5 == 0 ? " : " : ": ") + values[next() % values.size()];
    }
    if (next() % 3 == 0) fields.insert(next() % (fields.size() + 1), strays[next() % strays.size()]);
    if (next() % 4 == 0) fields = "  " + fields + " ";
    const std::string record = "{" + fields + "}";
    auto fast = parse_value_depth(record, n % 50 == 0 ? 128 : 0);
    auto simple = parse_value_walking(record, n % 50 == 0 ? 128 : 0);
    const std::string got = fast ? show(*fast) : "error: " + fast.error();
    const std::string want = simple ? show(*simple) : "error: " + simple.error();
    if (got != want) faults += "record `" + record + "` -> " + got + " (simple road: " + want + ")\n";
    auto args = parse_args(fields);
    auto simple_args = parse_args_walking(fields);
    const std::string got_args = args ? show(Value::record(*args)) : "error: " + args.error();
    const std::string want_args = simple_args ? show(Value::record(*simple_args)) : "error: " + simple_args.error();
    if (got_args != want_args) faults += "args `" + fields + "` -> " + got_args + " (simple road: " + want_args + ")\n";
    read += fast.has_value();
  }
  EXPECT_EQ(faults, "");
  EXPECT_GT(read, 8000u);
  EXPECT_LT(read, 19000u);  // and errors of every kind
}

// Sets read with the one-pass item reader read as the simple road reads them, item for item and
// error for error: generated lists of simple items (strings, integers at the 64-bit edges, words,
// references, empty records and sets) with white space of every width around, then mutated with
// what the one-pass reader must decline: escapes, empty pieces, decimals, signs, nesting, colons,
// stray bytes and characters that are not white space; at depths up to past the limit.
TEST(TraceEntities, SimpleItemsReadAsTheSimpleRoadReadsThem) {
  const std::vector<std::string> values = {
      "\"x\"", "\"\"", "\"a, b: [c]\"", "\"::\"", "\"a::\"", "5", "-5", "007", "9223372036854775807",
      "-9223372036854775808", "9223372036854775808", "true", "false", "null", "U::\"u\"", "Ns::U::\"a b\"",
      "::\"x\"", "{}", "[ ]", "{ }", "word", "5.5", "+5", "-", "\"a\\\"b\"", "[1, 2]", "{c: 1}", "truex",
      "U::\"a\"b\"", "U::\"\\x61\"", "a: 1", "\"x\"y", "5 6", "\"q\" \"r\""};
  const std::vector<std::string> strays = {"\t", "\u3000", ",", ", ,", ":", "\"", "\\", "{", "]", " ", "x", "[",
                                           "\u00a0", "\u2028", "\r", "\x0b", "\u0085", "\u200b", "\xC2", "\xE3\x80", "\u3000,"};
  std::mt19937_64 next(0x1B873593CC9E2D51u);
  std::string faults;
  std::size_t read = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string items;
    for (std::size_t count = next() % 7; count > 0; --count) {
      if (!items.empty()) items += next() % 4 == 0 ? " ,  " : next() % 5 == 0 ? "\t,\u2029" : ", ";
      items += values[next() % values.size()];
    }
    if (next() % 3 == 0) items.insert(next() % (items.size() + 1), strays[next() % strays.size()]);
    if (next() % 4 == 0) items = "  " + items + (next() % 2 ? " " : ", ");
    const std::string set = "[" + items + "]";
    const std::size_t depth = n % 50 == 0 ? 127 + next() % 3 : 0;
    auto fast = parse_value_depth(set, depth);
    auto simple = parse_value_walking(set, depth);
    const std::string got = fast ? show(*fast) : "error: " + fast.error();
    const std::string want = simple ? show(*simple) : "error: " + simple.error();
    if (got != want) faults += "set `" + set + "` -> " + got + " (simple road: " + want + ")\n";
    read += fast.has_value();
  }
  EXPECT_EQ(faults, "");
  EXPECT_GT(read, 15000u);
  EXPECT_LT(read, 19900u);  // and errors past the depth limit
}

// A uid text the short road reads gives the reference and canonical uid text the value reader
// gives; the texts it declines are left to the value reader. A table of edge cases and generated
// texts of types, separators, quotes, backslashes, escaped and wide characters.
TEST(TraceEntities, PlainRefsReadAsTheValueReaderReadsThem) {
  std::vector<std::string> texts = {
      "U::\"a\"", "Ns::U::\"a b\"", "U::\"\"", "U::\"a'b\"", "U::\"\\x61\"", "U::\"a\\\"\"", "A::\"x\" ::\"y\"",
      "A::\"x\"y\"", "A:::\"x\"", "::\"x\"", "U::\"", "U::\"\"\"", "U::\"\u00e9\"", "U::\"\x01\"", "U :: \"a\"",
      "[U::\"a\"]", "U::\"a\"]", "{U::\"a\""};
  const std::vector<std::string> pieces = {"U", "Ns", "::", ":", "\"", "\\", "'", " ", "a", "\u00e9", "\x7f", "{", "]"};
  std::mt19937_64 next(0x2545F4914F6CDD1Du);
  for (int n = 0; n < 20000; ++n) {
    std::string text = n % 2 == 0 ? "U::\"" : "";
    for (std::size_t count = next() % 7; count > 0; --count) text += pieces[next() % pieces.size()];
    if (n % 3 != 0) text += "\"";
    texts.push_back(trim(text).empty() ? "x" : std::string(trim(text)));
  }
  std::string faults;
  std::size_t plain = 0;
  for (const std::string& text : texts) {
    auto read = parse_value_depth(text, 0);
    ASSERT_TRUE(read) << text;
    const auto ref = plain_ref(text);
    if (!ref) continue;
    ++plain;
    const auto* want = read->get_if<EntityRef>();
    if (want == nullptr || want->type != ref->type || want->id != ref->id) {
      faults += "`" + text + "` -> " + ref->type + "|" + ref->id + " (value reader: " + show(*read) + ")\n";
    } else if (plain_ref_key(text, *plain_ref_parts(text)) != *value_uid_string(*read)) {
      faults += "`" + text + "` key " + plain_ref_key(text, *plain_ref_parts(text)) + " (value reader: " + *value_uid_string(*read) + ")\n";
    }
  }
  EXPECT_EQ(faults, "");
  EXPECT_GT(plain, 3000u);
  EXPECT_LT(plain, texts.size() - 3000);
}

// Entities in any order, repeated or not, land in the envelope in uid order, and the first repeat
// in reading order is the one reported, whether keys come in order or not.
TEST(TraceEntities, EntriesInAnyOrderAndTheFirstRepeat) {
  std::mt19937_64 next(0x9FB21C651E98DF25u);
  std::string faults;
  for (int round = 0; round < 300; ++round) {
    const std::size_t count = 1 + next() % 40;
    const bool ordered = round % 2 == 0;
    std::vector<std::size_t> ids;
    for (std::size_t i = 0; i < count; ++i) ids.push_back(ordered ? i * (round % 4 == 0 ? 1 : 2) / 2 : next() % (count * 2));
    std::string line = "@1 entities(";
    std::set<std::string> seen;
    std::string repeated;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string uid = "G::\"g" + std::to_string(1000 + ids[i]) + "\"";
      // Written with an escape now and then: the same uid, read by the value reader.
      const std::string written = i % 5 == 4 ? "G::\"\\x67" + std::to_string(1000 + ids[i]) + "\"" : uid;
      line += (i ? ", " : "") + written + ": {} in [G::\"root\"]";
      if (!seen.insert(uid).second && repeated.empty()) repeated = written;
    }
    line += ") A::\"x\"::request()";
    auto events = parse_trace(line);
    std::string got, want;
    if (!repeated.empty()) {
      want = "line 1: entities envelope has a duplicate uid `" + repeated + "`";
    } else {
      for (const std::string& uid : seen) want += uid + ";";
    }
    if (!events) {
      got = events.error();
    } else {
      for (const auto& [uid, record] : (*events)[0].data.entities) {
        got += uid + ";";
        if (record.parents.size() != 1 || show(record.parents[0]) != "E<G|root>") got += "(parents)";
      }
    }
    if (got != want) faults += line + "\n  -> " + got + "\n  want " + want + "\n";
  }
  EXPECT_EQ(faults, "");
}

// Records and argument lists of many fields, in any order: the fields come out in key order and
// the first repeated key in reading order is the one reported, past a value error before it and
// before one after it.
TEST(TraceText, ManyFieldsInAnyOrder) {
  std::mt19937_64 next(88172645463325252u);
  std::string faults;
  for (int round = 0; round < 300; ++round) {
    const std::size_t count = 1 + next() % (round < 150 ? 12 : 200);
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i) keys.push_back("k" + std::to_string(next() % (count * 2)));
    // The reading-order outcome, worked out on its own: the first key met a second time.
    std::string repeated;
    std::map<std::string, std::string> sorted;
    for (std::size_t i = 0; i < count && repeated.empty(); ++i) {
      if (!sorted.emplace(keys[i], "L" + std::to_string(i)).second) repeated = keys[i];
    }
    const bool bad_value = round % 3 == 0;  // a value nested too deep at a random place
    const std::size_t bad_at = next() % count;
    std::string record_text = "{", args_text;
    for (std::size_t i = 0; i < count; ++i) {
      std::string value = bad_value && i == bad_at ? std::string(130, '[') + std::string(130, ']') : std::to_string(i);
      record_text += (i ? ", " : "") + keys[i] + ": " + value;
      args_text += (i ? ", " : "") + keys[i] + ": " + value;
    }
    record_text += "}";
    // The first failure in reading order: the deep value, or the repeat met before it.
    std::string want_record, want_args;
    std::size_t repeat_at = count;
    {
      std::set<std::string> seen;
      for (std::size_t i = 0; i < count; ++i) {
        if (!seen.insert(keys[i]).second) {
          repeat_at = i;
          break;
        }
      }
    }
    if (bad_value && bad_at <= repeat_at) {
      want_record = want_args = "error: logged value nested deeper than the limit of 128";
    } else if (!repeated.empty()) {
      want_record = "error: record has a duplicate field `" + repeated + "`";
      want_args = "error: duplicate field `" + repeated + "`";
    } else {
      want_record = want_args = "{";
      for (const auto& [k, v] : sorted) want_record += k + "=" + v + " ";
      want_record += "}";
      want_args = want_record;
    }
    auto record = parse_value_depth(record_text, 0);
    const std::string got_record = record ? show(*record) : "error: " + record.error();
    auto args = parse_args(args_text);
    const std::string got_args = args ? show(Value::record(*args)) : "error: " + args.error();
    if (got_record != want_record) faults += record_text + "\n  -> " + got_record + "\n  want " + want_record + "\n";
    if (got_args != want_args) faults += args_text + "\n  -> " + got_args + "\n  want " + want_args + "\n";
  }
  EXPECT_EQ(faults, "");
}

}  // namespace

namespace {

// An event as a text that states all of it, so readings can be compared whole.
std::string show_event(const Event& e) {
  std::string out = "@" + std::to_string(e.timestamp) + " ";
  for (const auto& segment : e.data.action_path) out += segment + "/";
  out += e.data.action_id + "::" + e.data.kind;
  out += " fields" + show(Value::record(e.data.fields));
  out += " context" + show(Value::record(e.data.request_context));
  out += " scope " + (e.scope.principal ? show(*e.scope.principal) : "-") + " " +
         (e.scope.resource ? show(*e.scope.resource) : "-");
  for (const auto& [uid, record] : e.data.entities) {
    out += " " + uid + show(Value::record(record.attributes)) + show(Value::set(record.parents));
  }
  return out;
}

// A line's reading on its own: the event, or the message without its line number.
std::string read_alone(const std::string& line) {
  auto events = parse_trace(line);
  if (!events) return "error: " + events.error().substr(events.error().find(": ") + 2);
  return events->empty() ? "blank" : show_event(events->front());
}

// Long lines of the shapes a trace's length may take: a long string, many set items, many record
// fields (in descending order), many entities, deep nesting, wide white space between fields.
std::vector<std::string> long_lines(std::size_t items) {
  const std::string head = "@1 scope(principal: User::\"u-1\", resource: Document::\"d\") request_context(input: {}) ";
  const std::string call = "Action::\"read\"::request(callerPrincipal: User::\"u-1\", ";
  std::string note, tags, fields, entities, deep, spaced;
  for (std::size_t n = 0; n < items; ++n) {
    note += "\u00e9,[";
    tags += (n ? ", " : "") + std::to_string(n % 10);
    fields += (n ? ", " : "") + std::string("k") + std::to_string(100000 - n) + ": " + std::to_string(n % 10);
    entities += (n ? ", " : "") + std::string("Group::\"g") + std::to_string(n) + "\": {a: [" + std::to_string(n) + "]}";
    spaced += "a" + std::to_string(n) + ": 1 \u3000\u00a0 , ";
  }
  deep = std::string(100, '[') + tags + std::string(100, ']');
  return {head + call + "note: \"" + note + "\")",
          head + call + "tags: [" + tags + "])",
          head + call + "data: {" + fields + "})",
          "@1 entities(" + entities + ") " + call + "x: 1)",
          head + call + "deep: " + deep + ")",
          head + call + spaced + "z: {" + fields + "}) \u2028 \u2028"};
}

// One reader over many lines reads each line as it reads alone, whatever lines came before:
// long lines of every shape, then short generated ones; and each bad line after all of them
// fails as it fails alone, numbered in the whole trace, after the same events.
TEST(TraceReader, EachLineReadsAsItDoesAlone) {
  std::vector<std::string> good = long_lines(1500);
  std::string many;  // a long set before a value that fails
  for (int n = 0; n < 1500; ++n) many += (n ? ", " : "") + std::to_string(n);
  std::vector<std::string> bad = {
      "@1 A::\"x\"::request(tags: [" + many + "], deep: " + std::string(130, '[') + std::string(130, ']') + ")",
      "@1 A::\"x\"::request(a: 1, b: {c: [1, 2, 3], d: {e}}, f: 2)",
      "@1 entities(U::\"a\": {x: [1, 2]}, U::\"b\": {y: \"}\" ]) A::\"x\"::request()",
      "@1 entities(U::\"a\": {}, U::\"a\": {}) A::\"x\"::request()", "@x A::\"x\"::request()", "@1 A::\"x\"::request"};
  for (const std::string& line : long_lines(40)) good.push_back(line);
  // Short lines around generated values with stray bytes: those that fail join the bad lines.
  const std::vector<std::string> strays = {"[", "]", "{", "}", ",", ":", "\"", "\\", " "};
  const std::vector<std::string> scalars = {"1", "a", "\"x,]\"", "U::\"u\"", "\"\\u{e9}\"", "", "{}", "[ ]", "-5"};
  std::mt19937_64 next(0x94D049BB133111EBu);
  std::function<std::string(int)> nest = [&](int depth) -> std::string {
    const auto pick = depth > 4 ? 0 : next() % 3;
    if (pick == 0) return scalars[next() % scalars.size()];
    std::string out = pick == 1 ? "[" : "{";
    for (std::size_t i = 0, count = next() % 5; i < count; ++i) {
      out += (i ? ", " : "") + (pick == 2 ? "k" + std::to_string(next() % 4) + ": " : "") + nest(depth + 1);
    }
    return out + (pick == 1 ? "]" : "}");
  };
  for (int n = 0; n < 600; ++n) {
    std::string value = nest(0);
    if (n % 2 == 0) value.insert(next() % (value.size() + 1), strays[next() % strays.size()]);
    std::string line = n % 3 == 0 ? "@" + std::to_string(n) + " entities(U::\"u\": {a: " + value + "}) A::\"x\"::request()"
                                  : "@" + std::to_string(n) + " A::\"x\"::request(v: " + value + ", w: 2)";
    (read_alone(line).starts_with("error") ? bad : good).push_back(std::move(line));
  }
  ASSERT_GT(bad.size(), 40u);
  ASSERT_GT(good.size(), 300u);

  std::vector<std::string> alone;
  std::string trace;
  for (const std::string& line : good) {
    alone.push_back(read_alone(line));
    trace += line + "\n";
  }
  std::string faults;
  for (const std::string& last : bad) {
    const std::string text = trace + last;  // the reader holds a view of it
    TraceReader reader(text);
    for (std::size_t i = 0; i < good.size(); ++i) {
      auto event = reader.next();
      const std::string got = !event ? "error: " + event.error() : *event ? show_event(**event) : "end";
      if (got != alone[i]) faults += "line " + std::to_string(i + 1) + " -> " + got.substr(0, 200) + "\n";
    }
    auto failed = reader.next();
    const std::string want = "line " + std::to_string(good.size() + 1) + ": " + read_alone(last).substr(7);
    if (failed || failed.error() != want) faults += last.substr(0, 200) + " did not fail as " + want + "\n";
    auto after = reader.next();
    if (!after || *after) faults += "the reader goes on after a bad line\n";
    if (!faults.empty()) break;
  }
  EXPECT_EQ(faults, "");
  // And the whole trace of good lines, read at once, is the same list.
  auto events = parse_trace(trace);
  ASSERT_TRUE(events) << events.error();
  ASSERT_EQ(events->size(), good.size());
  for (std::size_t i = 0; i < good.size(); ++i) EXPECT_EQ(show_event((*events)[i]), alone[i]) << i;
}

}  // namespace

namespace {

// The one-pass reader's room comes from the commas before the first bracket; where a string or
// an empty pair hides the fields after it, its entries grow past that room. Many fields past such
// a value, with a repeat now and then, read as the simple road reads them, as records and as
// argument lists.
TEST(TraceText, FieldsPastAHiddenCountReadAsTheSimpleRoad) {
  const std::vector<std::string> hiders = {"{}", "[ ]", "\"[\"", "\"a, (b\"", "\"{\", m: []"};
  std::mt19937_64 next(0x5851F42D4C957F2Du);
  std::string faults;
  std::size_t repeats = 0;
  for (int round = 0; round < 400; ++round) {
    const std::size_t count = 1 + next() % 120;
    std::string fields = "h: " + hiders[next() % hiders.size()];
    for (std::size_t i = 0; i < count; ++i) {
      fields += ", k" + std::to_string(next() % (round % 2 == 0 ? count * 4 : 1000000)) + ": " + std::to_string(i);
    }
    const std::string record = "{" + fields + "}";
    auto fast = parse_value_depth(record, 0);
    auto simple = parse_value_walking(record, 0);
    const std::string got = fast ? show(*fast) : "error: " + fast.error();
    const std::string want = simple ? show(*simple) : "error: " + simple.error();
    if (got != want) faults += "record `" + record + "` -> " + got + "\n  simple road: " + want + "\n";
    auto args = parse_args(fields);
    auto simple_args = parse_args_walking(fields);
    const std::string got_args = args ? show(Value::record(*args)) : "error: " + args.error();
    const std::string want_args = simple_args ? show(Value::record(*simple_args)) : "error: " + simple_args.error();
    if (got_args != want_args) faults += "args `" + fields + "` -> " + got_args + "\n  simple road: " + want_args + "\n";
    repeats += !simple;
  }
  EXPECT_EQ(faults, "");
  EXPECT_GT(repeats, 50u);
  EXPECT_LT(repeats, 350u);
}

}  // namespace

namespace {

// Keys that share long beginnings, hold zero bytes, bytes past ASCII or nothing at all land in
// byte order, and the first repeat in reading order is the one reported: the order the record
// builder finds through the keys' first bytes is the keys' own.
TEST(TraceText, KeysInByteOrder) {
  const std::vector<std::string> pieces = {"a", "abcdefgh", "\\0", "\\u{e9}", "\\u{7f}", "z", "", "\\u{10ffff}", "\\x01"};
  std::mt19937_64 next(0x85EBCA6BC2B2AE35u);
  std::string faults;
  std::size_t ordered = 0;
  for (int round = 0; round < 400; ++round) {
    const std::size_t count = 9 + next() % 60;
    std::string text = "{";
    std::map<std::string, std::string> want_map;
    std::optional<std::string> repeated;  // the empty key may be the one
    for (std::size_t i = 0; i < count; ++i) {
      std::string key;
      for (std::size_t parts = next() % 4; parts > 0; --parts) key += pieces[next() % pieces.size()];
      if (round % 2 == 1) key += "\\u{e9}" + std::to_string(i);  // each key once
      text += (i ? ", \"" : "\"") + key + "\": " + std::to_string(i);
      if (!want_map.emplace(unquote("\"" + key + "\""), "L" + std::to_string(i)).second && !repeated) {
        repeated = unquote("\"" + key + "\"");
      }
    }
    text += "}";
    std::string want = "{";
    for (const auto& [k, v] : want_map) want += k + "=" + v + " ";
    want += "}";
    if (repeated) want = "error: record has a duplicate field `" + *repeated + "`";
    auto read = parse_value_depth(text, 0);
    const std::string got = read ? show(*read) : "error: " + read.error();
    if (got != want) faults += text + "\n  -> " + got + "\n  want " + want + "\n";
    ordered += !repeated;
  }
  EXPECT_EQ(faults, "");
  EXPECT_GT(ordered, 150u);
  EXPECT_LT(ordered, 350u);
}

}  // namespace
