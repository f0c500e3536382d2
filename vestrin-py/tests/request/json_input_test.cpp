#include "vestrin_py/request/json_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vestrin_language::interpreter::value::Decimal;
using vestrin_language::interpreter::value::Record;
using vestrin_language::interpreter::value::Value;
using vestrin_py_native::float_text;
using vestrin_py_native::json_to_vestrin;
using vestrin_py_native::max_json_depth;
using vestrin_py_native::parse_json;

// A compact form that shows every variant apart: L for Long, D for Decimal.
std::string show(const Value& v) {
  struct Visitor {
    std::string operator()(vestrin_language::interpreter::value::Null) const { return "null"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t n) const { return "L" + std::to_string(n); }
    std::string operator()(const Decimal& d) const { return "D" + d.text; }
    std::string operator()(const std::string& s) const { return "\"" + s + "\""; }
    std::string operator()(const vestrin_language::interpreter::value::EntityRef& e) const {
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

std::string nested(std::size_t depth, std::string_view open, std::string_view close) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += open;
  for (std::size_t i = 0; i < depth; ++i) out += close;
  return out;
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

// The flat reading gives exactly what the full reader and the conversion give, or declines.
TEST(ReadFlatObject, AgreesWithTheFullReaderOrDeclines) {
  struct Case {
    std::string text;
    bool flat;  // whether the flat reading takes it
  };
  const std::vector<Case> cases = {
      {R"({"amount": 259, "currency": "EUR"})", true},
      {"{}", true},
      {" \t\r\n{ } \n", true},
      {R"({"a":true,"b":false,"c":null,"d":-17,"e":0,"f":"","g":"x y ~"})", true},
      {R"({"max": 9223372036854775807, "min": -9223372036854775808})", true},
      {R"({"big": 9223372036854775808})", false},
      {R"({"small": -9223372036854775809})", false},
      {R"({"z": -0})", false},
      {R"({"f": 1.5})", false},
      {R"({"f": 1e3})", false},
      {R"({"f": 1E3})", false},
      {R"({"lead": 01})", false},
      {R"({"s": "a\"b"})", false},
      {R"({"s": "caf\u00e9"})", false},
      {"{\"s\": \"caf\xc3\xa9\"}", false},
      {"{\"s\": \"tab\there\"}", false},
      {R"({"n": {"x": 1}})", false},
      {R"({"n": [1, 2]})", false},
      {R"({"a": 1, "a": 2})", false},
      {R"({"a": 1,})", false},
      {R"({"a" 1})", false},
      {R"({"a": tru})", false},
      {R"({"a": truex})", false},
      {R"({"a": 1} x)", false},
      {std::string("{\"a\": 1}\0", 9), false},
      {std::string("{\"a\": \"x\0\"}", 11), false},
      {R"([1])", false},
      {"", false},
      {"\xef\xbb\xbf{}", false},
      {R"({"a": 1)", false},
      {members(32), true},
      {members(33), false},  // past the flat reading's size: the full reader's
  };
  std::string faults;
  for (const auto& c : cases) {
    auto flat = vestrin_py_native::read_flat_object(c.text);
    if (flat.has_value() != c.flat) {
      faults += c.text + ": flat reading " + (flat ? "takes" : "declines") + " it\n";
      continue;
    }
    if (!flat) continue;
    auto json = parse_json(c.text);
    if (!json || !json->is_object()) {
      faults += c.text + ": the full reader refuses what the flat reading takes\n";
      continue;
    }
    Record full;
    for (const auto& [name, member] : json->items()) full.insert(name, json_to_vestrin(member));
    Record mine;
    for (const auto& [name, value] : *flat) mine.insert(name, value);
    if (show(Value::record(full)) != show(Value::record(mine))) {
      faults += c.text + ": " + show(Value::record(mine)) + " vs " + show(Value::record(full)) + "\n";
    }
  }
  EXPECT_EQ(faults, "");
}

}  // namespace
