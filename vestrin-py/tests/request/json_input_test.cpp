#include "vestrin_py/request/json_input.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "request/nested_text.h"
#include "support/counted_allocations.h"
#include "vestrin_language/api/lower/lower.h"
#include "vestrin_language/authorize/authorizer.h"
#include "vestrin_language/authorize/request.h"
#include "vestrin_language/service_schema/builder.h"
#include "vestrin_py/request/request_event.h"

namespace {

using vestrin_language::interpreter::value::Decimal;
using vestrin_language::interpreter::value::Record;
using vestrin_language::interpreter::value::Value;
using vestrin_py_native::float_text;
using vestrin_py_native::json_to_vestrin;
using vestrin_py_native::max_json_depth;
using vestrin_py_native::parse_json;
using nested_text::nested;

// A compact form that shows every variant apart: L for Long, D for Decimal.
std::string show(const Value& v) {
  struct Visitor {
    std::string operator()(vestrin_language::interpreter::value::Null) const { return "null"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t n) const { return "L" + std::to_string(n); }
    std::string operator()(const Decimal& d) const { return "D" + d.text; }
    std::string operator()(const std::string& s) const { return "\"" + s + "\""; }
    std::string operator()(const vestrin_language::interpreter::value::EntityBox& box) const {
      const auto& e = box.get();
      return e.type + "::\"" + e.id + "\"";
    }
    std::string operator()(const Value::Set& items) const {
      std::string out = "[";
      for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + show(items[i]);
      return out + "]";
    }
    std::string operator()(const Record& r) const {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : r) {
        out += (first ? "" : ", ") + k + ": " + show(v);
        first = false;
      }
      return out + "}";
    }
  };
  return std::visit(Visitor{}, v.payload());
}

TEST(FloatText, ShortestDigitsInTheFixedLayout) {
  struct Case {
    double value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {1.5, "1.5"},
      {100.0, "100.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {-2.25, "-2.25"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {18446744073709551616.0, "1.8446744073709552e19"},
  };
  std::string faults;
  for (const auto& c : cases) {
    const std::string got = float_text(c.value);
    if (got != c.text) faults += "expected " + c.text + ", got " + got + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(JsonToVestrin, ConvertsEveryKind) {
  struct Case {
    std::string json;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"null", "null"},
      {"true", "true"},
      {"false", "false"},
      {"0", "L0"},
      {"-0", "L0"},
      {"-0.0", "D-0.0"},
      {"9223372036854775807", "L9223372036854775807"},
      {"9223372036854775808", "D9223372036854775808"},
      {"18446744073709551615", "D18446744073709551615"},
      {"18446744073709551616", "D1.8446744073709552e19"},
      {"-9223372036854775808", "L-9223372036854775808"},
      {"-9223372036854775809", "D-9.223372036854776e18"},
      {"1.5", "D1.5"},
      {"1e2", "D100.0"},
      {"1.50", "D1.5"},
      {"2.5E-3", "D0.0025"},
      {"\"text\"", "\"text\""},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[1, 1, \"a\", 1]", "[L1, L1, \"a\", L1]"},
      {R"({"b": 1, "a": {"z": [true], "y": null}, "B": 2})", "{B: L2, a: {y: null, z: [true]}, b: L1}"},
      {R"({"k": 1, "k": 2})", "{k: L2}"},
  };
  std::string faults;
  for (const auto& c : cases) {
    auto json = parse_json(c.json);
    if (!json) {
      faults += c.json + ": unexpected error " + json.error() + "\n";
      continue;
    }
    const std::string got = show(json_to_vestrin(*json));
    if (got != c.value) faults += c.json + ": expected " + c.value + ", got " + got + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(ParseJson, RefusesBadDocumentsNamingTheirPosition) {
  struct Case {
    std::string json;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
           "expected '[', '{', or a literal"},
      {"{\"a\": 1,}", "parse error at line 1, column 9: syntax error while parsing object key - unexpected '}'; "
                      "expected string literal"},
      {"{} x", "parse error at line 1, column 4: syntax error while parsing value - invalid literal; last read: "
               "'{} x'; expected end of input"},
      {"{\n  \"a\": 1e400}", "parse error at line 2, column 8: number out of range"},
      {"[1e400", "parse error at line 1, column 2: number out of range"},
      {"-1e999", "parse error at line 1, column 1: number out of range"},
      {"[\n" + nested(max_json_depth, "[", "]") + "]",
       "parse error at line 2, column 128: nesting deeper than 128 levels"},
      {nested(max_json_depth + 1, "{\"k\":", "}"),
       "parse error at line 1, column 641: nesting deeper than 128 levels"},
      // The text is read by its length: a NUL is a character, and only white space may follow the value.
      {std::string("{\"amount\": 1}\0{\"amount\": 900}", 29),
       "parse error at line 1, column 14: syntax error while parsing value - invalid character U+0000 (NUL)"},
      {std::string("{\"amount\": 1}\0 garbage", 22),
       "parse error at line 1, column 14: syntax error while parsing value - invalid character U+0000 (NUL)"},
      {std::string("{}\n\0", 4),
       "parse error at line 2, column 1: syntax error while parsing value - invalid character U+0000 (NUL)"},
      {std::string("{\"a\": \0 1}", 10),
       "parse error at line 1, column 7: syntax error while parsing value - invalid character U+0000 (NUL)"},
      {std::string("{\"a\": \"x\0\"}", 11),
       "parse error at line 1, column 9: syntax error while parsing value - invalid string: control character "
       "U+0000 (NUL) must be escaped to \\u0000; last read: '\"x<U+0000>'"},
  };
  std::string faults;
  for (const auto& c : cases) {
    auto json = parse_json(c.json);
    if (json) {
      faults += c.json.substr(0, 40) + ": accepted\n";
    } else if (json.error() != c.error) {
      faults += c.json.substr(0, 40) + ": expected \"" + c.error + "\", got \"" + json.error() + "\"\n";
    }
  }
  EXPECT_EQ(faults, "");
}

TEST(ParseJson, AcceptsExactlyTheNestingLimit) {
  auto arrays = parse_json(nested(max_json_depth, "[", "]"));
  ASSERT_TRUE(arrays) << arrays.error();
  std::size_t depth = 0;
  const vestrin_py_native::Json* at = &*arrays;
  while (at->is_array()) {
    ++depth;
    if (at->empty()) break;
    at = &(*at)[0];
  }
  EXPECT_EQ(depth, max_json_depth);
  EXPECT_TRUE(parse_json(nested(max_json_depth, "{\"k\":", "}").replace(128 * 5, 0, "1")));
  // A deep document inside a string is only text.
  EXPECT_TRUE(parse_json("\"" + nested(1000, "[", "]") + "\""));
}

}  // namespace

namespace {

// An object of `n` distinct members.
std::string members(int n) {
  std::string text = "{";
  for (int i = 0; i < n; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

// What the full reader and the conversion make of an object text, shown; nothing when the text is
// refused or is not an object.
std::optional<std::string> full_reading(const std::string& text) {
  auto json = parse_json(text);
  if (!json || !json->is_object()) return std::nullopt;
  Record record;
  for (const auto& [name, member] : json->items()) record.insert(name, json_to_vestrin(member));
  return show(Value::record(std::move(record)));
}

}  // namespace

namespace {

using vestrin_py_native::read_input_object;

// The one-pass reading of `text` set against the full reader's: "" when they agree (or the
// one-pass reading declines), else what went wrong.
std::string disagreement(const std::string& text) {
  auto direct = read_input_object(text);
  if (!direct) return "";
  auto full = full_reading(text);
  if (!full) return "taken, but the full reader refuses it";
  const std::string mine = show(Value::record(*direct));
  return mine == *full ? "" : mine + " vs " + *full;
}

std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// `count` members, each an array nested `depth` deep whose innermost array holds the member's number.
std::string deep_members(std::size_t count, std::size_t depth) {
  std::string out = "{";
  for (std::size_t i = 0; i < count; ++i) {
    const std::string number = std::to_string(i % 3 == 0 ? 0 : i);
    out += (i ? ", \"m" : "\"m") + std::to_string(i) + "\": " + nested(depth, "[", "]").insert(depth, i % 3 == 2 ? "" : number);
  }
  return out + "}";
}

// A list of `n` items, numbers and strings by turns, with the lists `inner` holds at their places:
// long lists open inside long lists, so the reader's item stack grows past its first blocks while
// outer lists are still open, and shrinks and grows again as inner ones close.
std::string long_list(std::size_t n, const std::map<std::size_t, std::string>& inner = {}) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    if (auto found = inner.find(i); found != inner.end()) {
      out += found->second;
    } else {
      out += i % 2 ? "\"s" + std::to_string(i) + "\"" : std::to_string(i);
    }
  }
  return out + "]";
}

// The one-pass reading takes every shape the full reader takes (lists, nested records, escapes,
// numbers at the 64-bit edges) with the same values, and declines errors and a few rare texts.
TEST(ReadInputObject, AgreesWithTheFullReaderOrDeclines) {
  struct Case {
    std::string text;
    bool taken;
  };
  const std::vector<Case> cases = {
      {R"({"groups": ["a", "b", "c", "d", "e"], "department": "eng", "owner": "u-1", "level": 2, "amount": 4200})",
       true},
      {"{}", true},
      {" \t\r\n{ } \n", true},
      {R"({"a":true,"b":false,"c":null,"d":-17,"e":0,"f":"","g":"x y ~\u007f"})", true},
      {R"({"v": -0, "w": -0.0, "x": 0.0, "y": 1.50, "z": 2.5E-3, "q": 1e2, "r": 1E+2, "s": 5e-324})", true},
      {R"({"max": 9223372036854775807, "min": -9223372036854775808})", true},
      {R"({"u": 9223372036854775808, "umax": 18446744073709551615, "over": 18446744073709551616})", true},
      {R"({"small": -9223372036854775809, "huge": 1797693134862315708145274237317043567981e269})", true},
      {R"({"n": {"deep": [1, 2.5, [], {}, [[{"k": [null]}]]]}, "z": null})", true},
      {R"({"s": "caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t \u0000 \uFFFF"})", true},
      {"{\"s\": \"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xed\x9f\xbf \xf4\x8f\xbf\xbf\"}", true},
      {R"({"k": 1, "k": 2, "n": {"a": 1, "a": [3]}})", true},
      {R"({"b": 1, "a": {"z": [true], "y": null}, "B": 2, "": 3})", true},
      {members(33), true},
      {"{" + repeated(R"("k": 1, "j": 2, )", 40) + R"("k": 3})", true},
      {"{\"a\": " + long_list(15) + ", \"b\": " + long_list(16) + ", \"c\": " + long_list(17) + "}", true},
      {"{\"a\": " +
           long_list(70, {{20, long_list(40, {{3, long_list(100)}, {39, "[]"}})},
                          {60, long_list(300, {{299, long_list(33)}})}}) +
           ", \"b\": " + long_list(1000, {{0, long_list(17)}, {500, "{\"r\": " + long_list(64) + "}"}}) + "}",
       true},
      // Inner lists opening, and closing, on each side of where the reader's stack grows.
      {"{\"a\": " +
           long_list(140, {{14, long_list(1)}, {15, "[[]]"}, {16, long_list(2)}, {30, long_list(3)}, {31, "[]"},
                           {32, long_list(40, {{0, "[]"}, {39, long_list(70)}})}, {63, "[[1], [2]]"}, {64, long_list(17)},
                           {126, long_list(130)}, {127, long_list(1)}, {139, long_list(260)}}) + "}",
       true},
      {"{\"a\": " + nested(max_json_depth - 1, "[", "]") + "}", true},
      {"{\"a\": " + nested(max_json_depth, "[", "]") + "}", false},  // one level too deep
      {"{\"a\": " + nested(max_json_depth - 1, "{\"k\":", "}").replace(5 * (max_json_depth - 1), 0, "1") + "}", true},
      {deep_members(40, max_json_depth - 1), true},
      {"{\"a\": [" + repeated(nested(3, "[", "]") + ", ", 300) + "[[1]], [{}], {\"x\": [[]]}]}", true},
      {"{\"a\": [" + repeated("[1, [2, [3, []]], {\"k\": [[], {}]}], ", 200) + "7]}", true},
      {R"({"a": 1e400})", false},
      {R"({"a": -1e400})", false},
      {R"({"a": 1e-400})", false},  // the nearest float is 0: left to the full reader
      {"\xef\xbb\xbf{}", false},
      {R"({"s": "\ud83d"})", false},
      {R"({"s": "\ude00"})", false},
      {R"({"s": "\ud83d\u0041"})", false},
      {R"({"s": "\x"})", false},
      {R"({"s": "\u12"})", false},
      {R"({"s": "\u12G4"})", false},
      {"{\"s\": \"tab\there\"}", false},
      {"{\"s\": \"\xc0\xaf\"}", false},      // overlong
      {"{\"s\": \"\xed\xa0\x80\"}", false},  // an encoded surrogate
      {"{\"s\": \"\xf4\x90\x80\x80\"}", false},
      {"{\"s\": \"\xe2\x82\"}", false},      // cut short
      {"{\"s\": \"\x80\"}", false},
      {"{\"s\": \"\xff\"}", false},
      {R"({"a": 1,})", false},
      {R"({"a": [1,]})", false},
      {R"({"a": [,1]})", false},
      {R"({"a": [1 2]})", false},
      {R"({"a": {"b" 1}})", false},
      {R"({"a": {1: 1}})", false},
      {R"({"a": [1})", false},
      {R"({"a": {]})", false},
      {R"({"a" 1})", false},
      {R"({"a": tru})", false},
      {R"({"a": truex})", false},
      {R"({"a": 01})", false},
      {R"({"a": 1.})", false},
      {R"({"a": .5})", false},
      {R"({"a": 1e})", false},
      {R"({"a": +1})", false},
      {R"({"a": -})", false},
      {R"({"a": 1} x)", false},
      {R"({"a": 1} {})", false},
      {std::string("{\"a\": 1}\0", 9), false},
      {std::string("{\"a\": \"x\0\"}", 11), false},
      {R"([1])", false},
      {R"("x")", false},
      {"", false},
      {R"({"a": 1)", false},
      {R"({"a": ")", false},
  };
  std::string faults;
  for (const auto& c : cases) {
    const bool taken = read_input_object(c.text).has_value();
    if (taken != c.taken) faults += c.text.substr(0, 60) + ": " + (taken ? "taken" : "declined") + "\n";
    if (const std::string wrong = disagreement(c.text); !wrong.empty()) faults += c.text.substr(0, 60) + ": " + wrong + "\n";
    // Every text declined here and refused by the full reader keeps the full reader's error.
    if (!c.taken && c.text.find("1e-400") == std::string::npos && c.text.find("\xef\xbb\xbf") == std::string::npos &&
        full_reading(c.text).has_value()) {
      faults += c.text.substr(0, 60) + ": declined, yet the full reader takes it\n";
    }
  }
  EXPECT_EQ(faults, "");
}

// Strings are passed sixteen and eight bytes at a time: a byte that ends the plain run (a quote,
// a backslash, a control, DEL, a byte of a multi-byte sequence, valid or not) is found at every
// position of a long string, in keys and values alike, as the full reader finds it.
TEST(ReadInputObject, FindsEveryByteThatEndsAPlainRunWhereverItStands) {
  const std::vector<std::string> specials = {"\"", "\\\"", "\\n", "\\u0041", std::string(1, '\0'), "\x1f", "\x7f",
                                             "\x80", "\xff", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "~", " "};
  std::string faults;
  int taken = 0;
  for (std::size_t before = 0; before <= 40; ++before) {
    for (const std::string& special : specials) {
      for (std::size_t after : {std::size_t{0}, std::size_t{3}, std::size_t{17}}) {
        const std::string inner = std::string(before, 'p') + special + std::string(after, 'q');
        for (const std::string& text : {"{\"s\": \"" + inner + "\"}", "{\"" + inner + "\": 1}",
                                        "{\"s\": [\"" + inner + "\", \"" + inner + "x\"]}"}) {
          if (const std::string wrong = disagreement(text); !wrong.empty()) faults += text + ": " + wrong + "\n";
          // Taken exactly where the full reader takes it: no valid byte ends a string early.
          const bool here = read_input_object(text).has_value();
          if (here != full_reading(text).has_value()) faults += text + ": " + (here ? "taken" : "declined") + "\n";
          taken += here ? 1 : 0;
        }
      }
    }
  }
  EXPECT_EQ(faults.substr(0, 4000), "");
  EXPECT_EQ(taken, 41 * 9 * 3 * 3);  // the texts whose special byte a string may hold
}

// Random object texts of every shape, and the same texts mutated a byte at a time: whatever the
// one-pass reading takes, the full reader takes with the same values; every generated text is taken.
class JsonTexts {
 public:
  explicit JsonTexts(unsigned seed) : random_(seed) {}

  std::string object(int depth) {
    std::string out = "{";
    const int n = pick(0, depth == 0 ? 8 : 4);
    for (int i = 0; i < n; ++i) {
      out += (i ? "," : "") + space() + string() + space() + ":" + space() + value(depth + 1) + space();
    }
    return out + "}";
  }

  // One byte deleted, inserted or replaced, with bytes that matter to a reader.
  std::string mutate(std::string text) {
    static constexpr std::string_view bytes = "{}[],:\"\\ 0123456789-+.eEtrufalsn\x01\x7f\x80\xc3\xa9\xed\xf4\xff";
    const std::size_t at = static_cast<std::size_t>(pick(0, static_cast<int>(text.size())));
    const char b = bytes[static_cast<std::size_t>(pick(0, static_cast<int>(bytes.size()) - 1))];
    switch (pick(0, 2)) {
      case 0:
        if (at < text.size()) text.erase(at, 1);
        break;
      case 1:
        text.insert(at, 1, b);
        break;
      default:
        if (at < text.size()) text[at] = b;
        break;
    }
    return text;
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }

  std::string space() {
    static constexpr std::string_view spaces[] = {"", "", "", " ", "\n", "\t ", "\r\n  "};
    return std::string(spaces[pick(0, 6)]);
  }

  std::string string() {
    static const std::vector<std::string> pieces = {
        "a", "group", "x y", "\\\"", "\\\\", "\\/", "\\n", "\\t", "\\u00e9", "\\u20AC", "\\ud83d\\ude00", "\\u0000",
        "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "~", "department", "k"};
    std::string out = "\"";
    const int n = pick(0, 4);
    for (int i = 0; i < n; ++i) out += pieces[static_cast<std::size_t>(pick(0, static_cast<int>(pieces.size()) - 1))];
    return out + "\"";
  }

  std::string number() {
    static const std::vector<std::string> edges = {
        "0", "-0", "7", "-17", "4200", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
        "-9223372036854775809", "18446744073709551615", "18446744073709551616", "1.5", "-0.0", "2.5E-3", "1e2",
        "1E+16", "0.1", "123456789012345678901234567890", "1.7976931348623157e308", "5e-324", "2.2250738585072014e-308",
        // The longest integers valued as they are read, and the shortest that are not.
        "999999999999999999", "-999999999999999999", "1000000000000000000", "-1000000000000000000",
        "9999999999999999999", "-0e0", "10", "-10.5"};
    if (pick(0, 1) == 0) return edges[static_cast<std::size_t>(pick(0, static_cast<int>(edges.size()) - 1))];
    return std::to_string(pick(-100000, 100000)) + (pick(0, 2) == 0 ? "." + std::to_string(pick(0, 999)) : "") +
           (pick(0, 3) == 0 ? "e" + std::to_string(pick(-30, 30)) : "");
  }

  std::string value(int depth) {
    const int kind = pick(0, depth > 4 ? 5 : 7);
    switch (kind) {
      case 0: return "true";
      case 1: return "false";
      case 2: return "null";
      case 3:
      case 4: return number();
      case 5: return string();
      case 6: return object(depth);
      default: {
        std::string out = "[";
        const int n = pick(0, 5);
        for (int i = 0; i < n; ++i) out += (i ? "," : "") + space() + value(depth + 1) + space();
        return out + "]";
      }
    }
  }

  std::mt19937 random_;
};

TEST(ReadInputObject, AgreesWithTheFullReaderOnGeneratedAndMutatedTexts) {
  JsonTexts texts(20261216);
  std::string faults;
  int taken = 0;
  int declined = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = texts.object(0);
    if (!read_input_object(text)) faults += "declined: " + text + "\n";
    if (const std::string wrong = disagreement(text); !wrong.empty()) faults += text + ": " + wrong + "\n";
    std::string mutated = text;
    for (int m = 0; m < 3; ++m) {
      mutated = texts.mutate(mutated);
      if (const std::string wrong = disagreement(mutated); !wrong.empty()) faults += mutated + ": " + wrong + "\n";
      (read_input_object(mutated) ? taken : declined) += 1;
    }
  }
  EXPECT_EQ(faults.substr(0, 4000), "");
  // The mutations reach both sides of the reading.
  EXPECT_GT(taken, 500);
  EXPECT_GT(declined, 500);
}

}  // namespace

namespace {

// The request context the authorizer makes of `read_input_value`'s record on its engine road:
// the record under "input", as a request event holds it; an empty object adds nothing.
std::optional<orvane_policy::Context> engine_context(const std::string& text) {
  auto input = vestrin_py_native::read_input_value(text);
  if (!input) return std::nullopt;
  auto context = std::make_shared<orvane_policy_core::ast::RecordMap>();
  if (input->record) context->emplace("input", *std::move(input->record));
  return orvane_policy::Context(orvane_policy_core::ast::Context::from_values(std::move(context)));
}

// The context the authorizer makes of the runtime record `read_input_object` reads, on its direct
// road: nothing where either declines (the reading, or the conversion for a decimal or deep nesting).
std::optional<orvane_policy::Context> context_of_runtime_values(const std::string& text) {
  auto input = read_input_object(text);
  if (!input) return std::nullopt;
  Record request_context;
  if (!input->empty()) request_context.insert("input", Value::record(*std::move(input)));
  auto values = vestrin_language::api::build_context_values(request_context);
  if (!values) return std::nullopt;
  return orvane_policy::Context::from_value_pairs(*std::move(values)).value();
}

// Whether the text writes a number that reads as a decimal: the direct reading declines at it,
// even where a later repeated name drops it from the record.
// That is a digit followed by `.`, `e` or `E`, or a run of nineteen digits.
bool writes_decimal(const std::string& text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') {
      run = 0;
      continue;
    }
    if (++run == 19) return true;
    if (i + 1 < text.size() && (text[i + 1] == '.' || text[i + 1] == 'e' || text[i + 1] == 'E')) return true;
  }
  return false;
}

// "" when the context read straight from `text` is the one made through runtime values, and both
// roads take or decline the same texts (the direct one may decline a dropped decimal); else what
// differs.
std::string context_disagreement(const std::string& text) {
  auto direct = engine_context(text);
  auto made = context_of_runtime_values(text);
  if (made && !direct && writes_decimal(text)) return "";
  if (direct.has_value() != made.has_value()) return direct ? "taken, the runtime road declines" : "declined only here";
  if (!direct) return "";
  const auto& mine = *direct->core().as_values();
  const auto& theirs = *made->core().as_values();
  // Equal as values, in the same printed form (which shows a set's order and a record's names).
  const auto as_value = [](const orvane_policy_core::ast::RecordMap& map) {
    return orvane_policy_core::ast::Value(orvane_policy_core::ast::ValueKind(
        orvane_policy_core::ast::ValueKind::Record(std::make_shared<const orvane_policy_core::ast::RecordMap>(map))));
  };
  if (!(as_value(mine) == as_value(theirs)) || direct->to_string() != made->to_string()) {
    return direct->to_string() + " vs " + made->to_string();
  }
  return "";
}

TEST(ReadInputValue, MakesTheContextOfTheRuntimeValuesOrDeclinesWithThem) {
  const std::vector<std::string> texts = {
      R"({"groups": ["staff", "editors", "finance"], "department": "eng", "owner": "u-1", "level": 2})",
      "{}",
      " { } ",
      R"({"a": true, "b": false, "c": null, "d": -17, "e": 0, "f": "", "g": "x y"})",
      R"({"tags": ["b", "a", "b", null, "", 1, true, [], {}], "n": {"z": 1, "a": [null, null]}})",
      R"({"k": 1, "k": 2, "n": {"a": 1, "a": [3]}, "": {}})",
      R"({"s": "caf\u00e9 \ud83d\ude00 \"q\" \\ \n", "long": "a text longer than any inline text"})",
      R"({"max": 9223372036854775807, "min": -9223372036854775808, "z": -0})",
      // Integers of 18 digits and of 19, either side of those valued as they are read.
      R"({"a": 999999999999999999, "b": -999999999999999999, "c": 1000000000000000000, "d": -1000000000000000000})",
      R"({"u": 9223372036854775808})",  // a decimal: declined by both
      R"({"f": 1.5})",
      R"({"a": [1, 2.5]})",
      "{\"a\": " + nested(14, "[", "]") + "}",  // the deepest the direct conversion takes
      "{\"a\": " + nested(15, "[", "]") + "}",
      "{\"a\": " + nested(16, "[", "]") + "}",
      "{\"a\": " + nested(15, "{\"k\":", "}").replace(5 * 15, 0, "1") + "}",
      "{\"a\": " + nested(16, "{\"k\":", "}").replace(5 * 16, 0, "1") + "}",
      "{\"a\": " + nested(max_json_depth - 1, "[", "]") + "}",  // the deepest a text holds
      "{\"a\": " + nested(max_json_depth - 1, "{\"k\":", "}").replace(5 * (max_json_depth - 1), 0, "[1, {}]") + "}",
      deep_members(40, max_json_depth - 1),
      "{\"a\": [" + repeated(nested(3, "[", "]") + ", ", 300) + "[[1]], [{}], {\"x\": [[]]}]}",
      // Lists next to a like one: equal items in another order or count, one level more or
      // less, and items alike only in their text.
      R"({"a": [[1, 2], [2, 1], [1, 2, 2], [2], [[2]], [[1, 2]], [[2, 1]], [[1, 2], [1, 2]]], "b": [[1, 2]]})",
      R"({"c": [[[]], [[[]]], [[]], [], [[], []], [[[]], []]], "d": [[[]]], "e": [[]]})",
      R"({"s": [["x"], ["x"], ["y"], [true], ["true"], [1], ["1"], [null], [""], [{}], [{}], [{"k": [1]}], [{"k": [1]}]]})",
      // Long lists with runs of like items, and like items apart.
      "{\"r\": [" + repeated("1, ", 40) + "2, " + repeated("1, ", 20) + repeated("\"x\", ", 20) + repeated("[1], ", 20) +
          repeated("[], ", 20) + repeated("{}, ", 20) + repeated("{\"k\": 1}, ", 20) + repeated("null, ", 20) +
          repeated("\"\", ", 20) + "true, true, false, 1]}",
      R"({"a": 1,})",
      R"([1])",
      "",
  };
  std::string faults;
  for (const auto& text : texts) {
    if (const std::string wrong = context_disagreement(text); !wrong.empty()) faults += text.substr(0, 60) + ": " + wrong + "\n";
  }
  EXPECT_EQ(faults, "");
  // The common shapes take the direct road.
  EXPECT_TRUE(engine_context(texts[0]).has_value());
  EXPECT_TRUE(engine_context(texts[4]).has_value());
  EXPECT_TRUE(engine_context("{\"a\": " + nested(15, "[", "]") + "}").has_value());
  // Every depth a text can hold too: no expression is built of a deep input.
  EXPECT_TRUE(engine_context(deep_members(40, max_json_depth - 1)).has_value());
}

TEST(ReadInputValue, AgreesWithTheRuntimeRoadOnGeneratedAndMutatedTexts) {
  JsonTexts texts(55);
  std::string faults;
  int taken = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string text = texts.object(0);
    for (int m = 0; m < 3; ++m) {
      if (const std::string wrong = context_disagreement(text); !wrong.empty()) faults += text + ": " + wrong + "\n";
      taken += engine_context(text).has_value() ? 1 : 0;
      text = texts.mutate(text);
    }
  }
  EXPECT_EQ(faults.substr(0, 4000), "");
  EXPECT_GT(taken, 1000);  // texts without a decimal take the direct road
}

}  // namespace

namespace {

// Reading a deep input costs its slot and a block's head per level of nesting (a list of one
// item: one allocation), on both roads, whatever the depth and the number of members: the values and nothing besides
// (no room kept spare in a container, no copy per level), so the cost stays linear in the text.
TEST(ReadInput, CostsAFewBytesPerLevelOfNesting) {
  struct Road {
    const char* name;
    bool (*read)(const std::string&);
    std::size_t bytes_per_level;
  };
  const std::vector<Road> roads = {
      {"runtime values", [](const std::string& text) { return read_input_object(text).has_value(); }, 80},
      // A set of one item is one 56-byte block: an 8-byte head and the item's 48-byte slot.
      {"engine values",
       [](const std::string& text) { return vestrin_py_native::read_input_value(text).has_value(); }, 56},
  };
  std::string faults;
  for (const Road& road : roads) {
    for (const std::size_t count : {50, 200}) {
      for (const std::size_t depth : {std::size_t{4}, max_json_depth - 1}) {
        const std::string text = deep_members(count, depth);
        const std::size_t levels = count * depth;
        bool read = false;
        const std::size_t peak = counted_allocations::peak_bytes_of([&] { read = road.read(text); });
        const std::size_t allocations = counted_allocations::of([&] { read = road.read(text) && read; });
        const std::string shape = std::string(road.name) + ", " + std::to_string(count) + " x " + std::to_string(depth);
        if (!read) faults += shape + ": declined\n";
        // Besides the levels: the top-level record, a few hundred bytes per member, and the
        // reader's stacks, at most the text's size.
        if (peak > levels * road.bytes_per_level + 256 * count + 4 * text.size()) {
          faults += shape + ": " + std::to_string(peak / levels) + " bytes per level\n";
        }
        // One block per list, whose item is the next level; none for the innermost, empty one.
        if (allocations > levels + 2 * count + 64) {
          faults += shape + ": " + std::to_string(allocations) + " allocations for " + std::to_string(levels) + " levels\n";
        }
      }
    }
  }
  EXPECT_EQ(faults, "");
}

// A list of one item like the one closed last at its depth is that list, shared: a repeated
// nesting costs its first making alone, however many members or items repeat it.
TEST(ReadInput, MakesANestingLikeTheLastOneOnce) {
  const auto read = [](const std::string& text) { return vestrin_py_native::read_input_value(text).has_value(); };
  const std::size_t depth = max_json_depth - 1;
  std::string members = "{";
  for (std::size_t i = 0; i < 300; ++i) members += (i ? ", \"m" : "\"m") + std::to_string(i) + "\": " + nested(depth, "[", "]");
  members += "}";
  const std::string items = "{\"a\": [" + repeated(nested(3, "[", "]") + ", ", 3000) + "[]]}";
  struct Case {
    const std::string* text;
    std::size_t most;  // allocations: one block per level of the first, the top record, the reader's stacks
  };
  for (const Case& c : {Case{&members, depth + 64}, Case{&items, 64}}) {
    bool taken = false;
    const std::size_t allocations = counted_allocations::of([&] { taken = read(*c.text); });
    EXPECT_TRUE(taken);
    EXPECT_LE(allocations, c.most) << c.text->substr(0, 40);
  }
  // The shared lists still read as themselves.
  const auto value = vestrin_py_native::read_input_value(R"({"a": [[[1]], [[1]], [[2]], [[1]]], "b": [[1]]})");
  ASSERT_TRUE(value && value->record);
  EXPECT_EQ(value->record->to_string(), "{a: [[[1]], [[2]]], b: [[1]]}");
}

// A long list is made at its size: its items written once, into one block with room for them
// and no more, whatever its strings hold (brackets, commas and escaped quotes inside a string
// are no tokens), on both roads; a short list inside it as well.
TEST(ReadInput, MakesALongListAtItsSize) {
  constexpr std::size_t n = 4000;
  const auto list_of = [&](const auto& item) {
    std::string out = "{\"a\": [";
    for (std::size_t i = 0; i < n; ++i) out += (i ? ", " : "") + item(i);
    return out + "], \"b\": [[1, 2], [\"],[\", 3]]}";
  };
  const std::string numbers = list_of([](std::size_t i) { return std::to_string(i); });
  const std::string texts = list_of([](std::size_t i) { return "\"[,]\\\"" + std::to_string(i % 10000) + "\""; });
  struct Case {
    const char* name;
    const std::string* text;
    bool (*read)(const std::string&);
    std::size_t most_bytes;        // the values and their list, the reader's counts and top record
    std::size_t most_allocations;  // a handful: no growing stack or list
  };
  const auto runtime = [](const std::string& text) { return read_input_object(text).has_value(); };
  const auto engine = [](const std::string& text) { return vestrin_py_native::read_input_value(text).has_value(); };
  const std::vector<Case> cases = {
      {"runtime numbers", &numbers, runtime, 40 * n + 4096, 16},
      {"runtime texts", &texts, runtime, 40 * n + 4096, 16},
      {"engine numbers", &numbers, engine, 3 * 48 * n, 16},
  };
  for (const Case& c : cases) {
    bool taken = false;
    const std::size_t peak = counted_allocations::peak_bytes_of([&] { taken = c.read(*c.text); });
    const std::size_t allocations = counted_allocations::of([&] { taken = c.read(*c.text) && taken; });
    EXPECT_TRUE(taken) << c.name;
    EXPECT_LE(peak, c.most_bytes) << c.name;
    EXPECT_LE(allocations, c.most_allocations) << c.name;
  }
}

}  // namespace

namespace {

using Path = std::vector<std::string>;

// The value at `path` through records, as the history looks a field up; nothing where a name is
// missing or a step is no record.
std::optional<Value> at_path(const Record& record, const Path& path) {
  const Record* here = &record;
  const Value* found = nullptr;
  for (const std::string& name : path) {
    if (here == nullptr) return std::nullopt;
    found = here->find(name);
    if (found == nullptr) return std::nullopt;
    here = found->get_if<Record>();
  }
  return found ? std::optional<Value>(*found) : std::nullopt;
}

std::string shown_at(const Record& record, const Path& path) {
  auto found = at_path(record, path);
  return found ? show(*found) : "none";
}

// The input cut down to the paths the history reads finds along each of them (and along any path
// that starts with one of them) what the whole input holds there, and holds no member off them.
TEST(ReadInputPaths, FindsAlongEveryPathWhatTheWholeInputHolds) {
  struct Case {
    std::string text;
    std::vector<Path> paths;
    std::string cut;  // the cut record shown whole
  };
  const std::string deep = nested(max_json_depth - 1, "[", "]");
  const std::vector<Case> cases = {
      {R"({"a": 1, "b": {"c": 2, "d": [3]}, "e": "x"})", {{"b", "c"}}, "{b: {c: L2}}"},
      {R"({"a": 1, "b": {"c": 2, "d": [3]}, "e": "x"})", {{"b"}, {"b", "c"}}, "{b: {c: L2, d: [L3]}}"},
      {R"({"a": 1, "b": {"c": 2, "d": [3]}, "e": "x"})", {{"a"}, {"e"}, {"zz"}}, "{a: L1, e: \"x\"}"},
      // A repeated name keeps its last value, whatever it holds.
      {R"({"a": {"b": 1}, "a": 5})", {{"a", "b"}}, "{a: null}"},
      {R"({"a": 5, "a": {"b": 1, "c": 2}})", {{"a", "b"}}, "{a: {b: L1}}"},
      {R"({"a": {"b": 1}, "a": {"c": 2}})", {{"a", "b"}}, "{a: {}}"},
      // Names and strings with escapes, brackets and quotes inside.
      {R"({"\u0061": {"b": [1, 2]}, "x": 1})", {{"a", "b"}}, "{a: {b: [L1, L2]}}"},
      {R"({"s": "}]\"{[", "a": {"b": "x\"}]", "c": {"d": "{"}}})", {{"a", "b"}, {"a", "c", "d"}},
       "{a: {b: \"x\"}]\", c: {d: \"{\"}}}"},
      {R"({"\ud83d\ude00": 1, "\"q\\": 2, "t\tab": 3})", {{"\xf0\x9f\x98\x80"}, {"\"q\\"}, {"t\tab"}},
       "{\"q\\: L2, t\tab: L3, \xf0\x9f\x98\x80: L1}"},
      // A path through anything but a record finds nothing.
      {R"({"a": [{"b": 1}], "c": "d"})", {{"a", "b"}, {"c", "d"}}, "{a: null, c: null}"},
      {R"({"": {"": 1, "x": 2}})", {{"", ""}}, "{: {: L1}}"},
      // A deep member off every path is passed over, not read.
      {"{\"deep\": " + deep + ", \"a\": {\"deep\": " + nested(max_json_depth - 2, "[", "]") + ", \"b\": null}}",
       {{"a", "b"}}, "{a: {b: null}}"},
      {"{\"deep\": " + deep + "}", {{"deep"}}, "{deep: " + show(json_to_vestrin(*parse_json(deep))) + "}"},
      {"{}", {{"a"}}, "{}"},
      {R"({"a": 1})", {}, "{}"},
      {R"( { "a" : { "b" : 1 } , "c" : 2 } )", {{"a", "b"}}, "{a: {b: L1}}"},
  };
  std::string faults;
  for (const Case& c : cases) {
    auto whole = read_input_object(c.text);
    auto cut = vestrin_py_native::read_input_paths(c.text, c.paths);
    if (!whole || !cut) {
      faults += c.text.substr(0, 60) + ": not read\n";
      continue;
    }
    if (show(Value::record(*cut)) != c.cut) faults += c.text.substr(0, 60) + ": cut to " + show(Value::record(*cut)) + "\n";
    for (const Path& path : c.paths) {
      std::vector<Path> probes = {path};
      for (const std::string& more : {"b", "c", "d", ""}) {
        probes.push_back(path);
        probes.back().push_back(more);
      }
      for (const Path& probe : probes) {
        if (shown_at(*cut, probe) != shown_at(*whole, probe)) {
          faults += c.text.substr(0, 60) + " at " + std::to_string(probe.size()) + " names: " + shown_at(*cut, probe) +
                    " vs " + shown_at(*whole, probe) + "\n";
        }
      }
    }
  }
  EXPECT_EQ(faults, "");
  // The input whole is no path this cuts along.
  EXPECT_FALSE(vestrin_py_native::read_input_paths(R"({"a": 1})", {{}}).has_value());
}

// Members off the paths cost nothing: the input of many deep members cut to one small member
// allocates about as much as its text, not its levels.
TEST(ReadInputPaths, PassesOverMembersOffThePathsWithoutMakingThem) {
  const std::string text = deep_members(200, max_json_depth - 1).insert(1, R"("a": {"b": 1}, )");
  bool read = false;
  const std::size_t peak = counted_allocations::peak_bytes_of(
      [&] { read = vestrin_py_native::read_input_paths(text, {{"a", "b"}}).has_value(); });
  EXPECT_TRUE(read);
  EXPECT_LT(peak, 4096u);
}

}  // namespace

namespace {

using vestrin_py_native::check_input_value;

// "" when the checking reading takes the text exactly where the engine's reading takes it and
// tells members exactly where that reading makes a record; else what differs.
std::string check_disagreement(const std::string& text) {
  const auto checked = check_input_value(text);
  const auto read = vestrin_py_native::read_input_value(text);
  if (checked.has_value() != read.has_value()) return checked ? "taken only when checked" : "declined only when checked";
  if (checked && checked->has_members != read->record.has_value()) {
    return checked->has_members ? "members only when checked" : "members only when read";
  }
  return "";
}

TEST(CheckInputValue, TakesExactlyWhatTheEngineReadingTakes) {
  const std::size_t deepest = vestrin_language::api::direct_value_depth_limit - 1;
  const std::vector<std::string> texts = {
      "{}", " \t\r\n{ } \n", "\n{\"a\" :\t[ 1 , 2 ] }\r\n", R"({"a": 1})", R"({"a": {}})", R"({"": []})",
      // Repeated names, at the top and below.
      R"({"a": 1, "a": 2})", R"({"k": 1, "k": 2, "n": {"a": 1, "a": [3]}})", R"({"k\u0041": 1, "kA": 2})",
      // Decimals and exponents, which the engine's reading leaves to the runtime road.
      R"({"a": 1.5})", R"({"a": 1e2})", R"({"a": 1E+2})", R"({"a": -0.0})", R"({"a": 2.5E-3})", R"({"a": 1e400})",
      R"({"a": 1e-400})", R"({"a": [1, 2.5]})", R"({"a": 1.5, "a": 1})",
      // Integers either side of 64 bits and of the digits valued as read.
      R"({"u": 9223372036854775807})", R"({"u": 9223372036854775808})", R"({"u": -9223372036854775808})",
      R"({"u": -9223372036854775809})", R"({"u": 18446744073709551616})", R"({"u": 999999999999999999})",
      R"({"u": 1000000000000000000})", R"({"u": -0})",
      // Numbers that are no numbers.
      R"({"a": 01})", R"({"a": 1.})", R"({"a": .5})", R"({"a": -})", R"({"a": +1})", R"({"a": 1e})",
      // Escapes, good and bad, in values and names; lone surrogates.
      R"({"s": "caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t \u0000 \uFFFF"})", R"({"s\n\u00e9": [true, false, null]})",
      R"({"s": "\x"})", R"({"s": "\u12"})", R"({"s": "\u12G4"})", R"({"\q": 1})", R"({"s": "\ud83d"})",
      R"({"s": "\ude00"})", R"({"s": "\ud83d\u0041"})", R"({"\ud83d": 1})", R"({"s": "\ud83d\ude00\ude00"})",
      // Bytes of strings: multi-byte sequences, broken ones, controls.
      "{\"s\": \"caf\xc3\xa9 \xf0\x9f\x98\x80\"}", "{\"s\": \"\xc0\xaf\"}", "{\"s\": \"\xed\xa0\x80\"}",
      "{\"s\": \"\xe2\x82\"}", "{\"s\": \"tab\there\"}", "{\"\xff\": 1}",
      // Depth at and past the limit, in lists and records.
      "{\"a\": " + nested(deepest - 1, "[", "]") + "}", "{\"a\": " + nested(deepest, "[", "]") + "}",
      "{\"a\": " + nested(deepest + 1, "[", "]") + "}", "{\"a\": " + nested(max_json_depth + 2, "[", "]") + "}",
      "{\"a\": " + nested(deepest, "{\"k\":", "}").replace(5 * deepest, 0, "1") + "}",
      "{\"a\": " + nested(deepest + 1, "{\"k\":", "}").replace(5 * (deepest + 1), 0, "1") + "}",
      deep_members(40, deepest),
      // Long lists (counted ahead by the reading that makes them), strings holding brackets.
      "{\"a\": " + long_list(3000, {{7, long_list(40)}, {2999, "[\"],[\", 1.5]"}}) + "}",
      "{\"a\": " + long_list(3000, {{7, long_list(40)}, {2999, "[\"],[\", 1]"}}) + "}",
      "{\"a\": [" + repeated("\"[,]\\\"x\", ", 2000) + "1]}",
      // Trailing text, missing text, other documents.
      R"({"a": 1} x)", R"({"a": 1} {})", std::string("{\"a\": 1}\0", 9), R"({"a": 1,})", R"({"a": [1,]})",
      R"({"a": [1 2]})", R"({"a" 1})", R"({"a": tru})", R"({"a": [1})", R"({"a": ")", R"({"a": 1)", "[1]", "\"x\"",
      "", "  ", "\xef\xbb\xbf{}", "{\"a\": 1}\xef\xbb\xbf",
  };
  std::string faults;
  int taken = 0;
  for (const auto& text : texts) {
    if (const std::string wrong = check_disagreement(text); !wrong.empty()) faults += text.substr(0, 60) + ": " + wrong + "\n";
    taken += check_input_value(text).has_value() ? 1 : 0;
  }
  EXPECT_EQ(faults, "");
  // The table reaches both sides.
  EXPECT_GT(taken, 20);
  EXPECT_LT(taken, static_cast<int>(texts.size()) - 40);
  EXPECT_FALSE(check_input_value("{}")->has_members);
  EXPECT_TRUE(check_input_value(R"({"a": {}})")->has_members);
}

TEST(CheckInputValue, AgreesWithTheEngineReadingOnGeneratedAndMutatedTexts) {
  JsonTexts texts(917);
  std::string faults;
  int taken = 0;
  int declined = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text = texts.object(0);
    for (int m = 0; m < 4; ++m) {
      if (const std::string wrong = check_disagreement(text); !wrong.empty()) faults += text + ": " + wrong + "\n";
      (check_input_value(text) ? taken : declined) += 1;
      text = texts.mutate(text);
    }
  }
  EXPECT_EQ(faults.substr(0, 4000), "");
  EXPECT_GT(taken, 1000);
  EXPECT_GT(declined, 1000);
}

// Checking makes nothing of what it reads: no value, no list counted ahead, no escaped text kept.
// What it allocates is the reader's stack of open containers, whatever the input holds.
TEST(CheckInputValue, AllocatesNextToNothing) {
  std::string distinct = "{";
  for (std::size_t i = 0; i < 400; ++i) {
    distinct += (i ? ", \"m" : "\"m") + std::to_string(i) + "\": " + nested(max_json_depth - 1, "[", "]").insert(max_json_depth - 1, std::to_string(i));
  }
  distinct += "}";
  std::string escaped = "{";
  for (std::size_t i = 0; i < 4000; ++i) escaped += (i ? ", \"\\u00e9" : "\"\\u00e9") + std::to_string(i) + "\": \"\\n\\ud83d\\ude00x\"";
  escaped += "}";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"deep members of distinct leaves", distinct},
      {"a long list of numbers", "{\"a\": " + long_list(50000) + "}"},
      {"escaped names and strings", escaped},
      {"a long escaped string", "{\"s\": \"" + repeated("\\u00e9\\n", 100000) + "\"}"},
  };
  for (const auto& [name, text] : cases) {
    bool taken = false;
    const std::size_t peak = counted_allocations::peak_bytes_of([&] { taken = check_input_value(text).has_value(); });
    const std::size_t allocations = counted_allocations::of([&] { taken = check_input_value(text).has_value() && taken; });
    EXPECT_TRUE(taken) << name;
    EXPECT_LE(allocations, 8u) << name;
    EXPECT_LE(peak, 16u * 1024) << name;
  }
}

}  // namespace

namespace {

// A request's input where the decision reads none is checked, and nothing of it is made: a deep
// input of distinct leaves costs a few allocations, not a block per level, as it does where the
// decision reads it.
TEST(ReadRequestInput, MakesNoValueOfAnInputTheDecisionDoesNotRead) {
  namespace vl = vestrin_language;
  const std::size_t depth = max_json_depth - 2;
  std::string text = "{";
  for (std::size_t i = 0; i < 300; ++i) {
    text += (i ? ", \"m" : "\"m") + std::to_string(i) + "\": " + nested(depth, "[", "]").insert(depth, std::to_string(i));
  }
  text += "}";
  const std::string schema = R"(entity User; entity Doc;
    action view appliesTo { principal: [User], resource: [Doc], context: { input: { m0: Set<Long> } } };)";
  struct Case {
    std::string policies;
    std::size_t least, most;  // allocations
  };
  const std::string view = R"(permit(principal, action == Action::"view", resource))";
  const std::vector<Case> cases = {
      {view + ";", 0, 64},
      {view + R"( when temporal { count_within(1h, Action::"view"::request {}) < 3 };)", 0, 64},
      // The values made: a block per level.
      {view + " when { context.input has m0 };", 300 * depth, SIZE_MAX},
  };
  for (const Case& c : cases) {
    auto lowered = vl::policy_set::LoweredPolicySet::from_str(c.policies, vl::service_schema::defaults(),
                                                              vl::policy_schema::PolicySchema::from_orvaneschema_str(schema));
    ASSERT_TRUE(lowered) << lowered.error().display();
    auto authorizer = vl::authorize::Authorizer::create(lowered->lowered());
    ASSERT_TRUE(authorizer);
    bool taken = false;
    const std::size_t allocations = counted_allocations::of([&] {
      taken = vestrin_py_native::read_request_input(text, *authorizer).has_value();
    });
    EXPECT_TRUE(taken) << c.policies;
    EXPECT_GE(allocations, c.least) << c.policies;
    EXPECT_LE(allocations, c.most) << c.policies;
  }
}

}  // namespace
