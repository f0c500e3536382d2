// The parsed policy set: the built-in library and its merging, the order of failures, the
// array-constant check, and the API error texts.
#include <gtest/gtest.h>

#include <string>

#include "policy_set/support.h"
#include "vestrin_language/macros/registry.h"
#include "vestrin_language/parser/builders/policy_parser.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::policy_set;
namespace testing = vestrin_language::policy_set::testing;

using testing::outcome;

TEST(DefaultMacros, IsTheLibraryOfFourTemporalMacros) {
  EXPECT_EQ(DEFAULT_MACROS.size(), 1800u);
  std::size_t header = 0;
  std::string_view rest = DEFAULT_MACROS;
  while (rest.starts_with("//")) {
    ++header;
    rest.remove_prefix(rest.find('\n') + 1);
  }
  EXPECT_EQ(header, 16u);
  EXPECT_TRUE(rest.starts_with("\n// Counts the timepoints"));
  EXPECT_TRUE(DEFAULT_MACROS.ends_with("};\n"));

  parser::ParsedPolicies parsed = parser::parse_policies(DEFAULT_MACROS);
  ASSERT_TRUE(parsed.result.has_value());
  ASSERT_TRUE(parsed.result->policies.empty());
  const auto& defs = parsed.result->macros;
  ASSERT_EQ(defs.size(), 4u);
  const char* names[] = {"count_within", "sum_within", "count_distinct_within", "bind"};
  const std::size_t arity[] = {2, 3, 3, 3};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(defs[i].name, names[i]);
    EXPECT_EQ(defs[i].params.size(), arity[i]);
    EXPECT_EQ(std::holds_alternative<ast::MacroBody::TemporalCondition>(defs[i].body.v), i == 3) << names[i];
  }
  EXPECT_TRUE(macros::check_defs(defs).has_value());
}

TEST(ParsedPolicySet, MergesTheLibraryAfterTheSourcesOwnDefinitions) {
  const std::string lib(DEFAULT_MACROS);
  // A library macro used from a policy.
  EXPECT_EQ(outcome("permit() when temporal { exists (n: Long). (count_within(1h, A::\"a\"::ev {}) == n && n > 2) };", lib),
            "(Temporal@14..92 body@25..91 (exists 0..66 (n: Long) (and 19..64 (cmp 19..55 == (count 0..69 (for "
            "(t$19: Timepoint)) (formerly 34..67 1h (and 54..66 (pred 36..49 A::\"a\" ev) (tp 60..66 t$19)))) (var n)) "
            "(cmp 59..64 > (var n) (long 2)))))\n");
  // The source's own definition of the same name wins, whatever its kind, and no duplicate is reported.
  EXPECT_EQ(outcome("def orvane count_within(?a, ?b) { ?a };\npermit() when { count_within(true, 1) };", lib),
            "true@69..73\n");
  // Without a library only the source's own definitions exist.
  EXPECT_EQ(outcome("permit() when temporal { exists (n: Long). (count_within(1h, A::\"a\"::ev {}) == n) };", "  \n"),
            "macro: unknown macro `count_within` (no declared `def temporal`)@19..50\n");
  // After a successful parse no definition is left.
  EXPECT_EQ(outcome("def orvane f() { 1 };\npermit();", lib), "");
}

// The built-in library is read once and reused; a source expands against it exactly as against
// the same text read afresh (a copy with one more line break takes the reading road).
TEST(ParsedPolicySet, TheBuiltInLibraryReadOnceExpandsAsReadAfresh) {
  const std::string afresh = std::string(DEFAULT_MACROS) + "\n";
  const std::string_view sources[] = {
      "permit() when temporal { exists (n: Long). (count_within(1h, A::\"a\"::ev {}) == n && n > 2) };",
      "permit() when temporal { exists (s: Long). (sum_within(v, 1d, A::\"a\"::ev { v: v }) == s && s > 9) };",
      "permit() when temporal { exists (n: Long). (count_distinct_within(k, 5m, A::\"a\"::ev { k: k }) == n) };",
      "forbid() when temporal { bind(n, count_within(1h, A::\"a\"::ev {}), n > 10) };",
      "def orvane count_within(?a, ?b) { ?a };\npermit() when { count_within(true, 1) };",
      "permit() when temporal { count_within(1h) };",
  };
  for (std::string_view source : sources) {
    const std::string reused = outcome(source, std::string(DEFAULT_MACROS));
    EXPECT_EQ(reused, outcome(source, afresh)) << source;
    // Reading it once more gives the same again.
    EXPECT_EQ(reused, outcome(source, std::string(DEFAULT_MACROS))) << source;
  }
}

TEST(ParsedPolicySet, FailuresComeInTheirOrder) {
  // Policy text errors first, all of them, located in the source.
  EXPECT_EQ(outcome("allow();\nforbid(foo);", "def orvane"),
            "parse: policy effect must be `permit` or `forbid`, found `allow`@0..5\n"
            "parse: unexpected scope variable `foo`; expected `principal`, `action`, or `resource`@16..19\n");
  // Then the library's own parse errors, located in the library text.
  EXPECT_EQ(outcome("permit();", "\n  allow();"),
            "parse: policy effect must be `permit` or `forbid`, found `allow`@3..8\n");
  // Then the library's definition checks.
  EXPECT_EQ(outcome("permit();", "def orvane sum() { 1 };"),
            "macro: macro name `sum` is reserved (built-in or keyword); pick a different name@0..23\n");
  // A byte-order mark is not part of the kept source: spans point into the text after it.
  service_schema::ServiceSchema schema;
  auto parsed = ParsedPolicySet::parse("\xEF\xBB\xBFpermit() when { f() };", schema);
  ASSERT_FALSE(parsed.has_value());
  const auto& error = parsed.error().as<api::Error::Macro>()->error;
  EXPECT_EQ(error.loc().src->substr(error.loc().span.offset, error.loc().span.length), "f()");
}

// A bad escape in a temporal string literal is a parse error of the source, located at the
// literal in the policy text, in a block and in a temporal macro's body alike; valid escapes parse.
TEST(ParsedPolicySet, BadEscapesInTemporalStringsAreLocatedInTheSource) {
  struct Case {
    std::string source;
    std::string message;
    std::string located;  // the text the error's span covers: the literal
  };
  const Case cases[] = {
      {"permit() when { true };\npermit() when temporal { A::\"a\"::ev { f: \"x\\qy\" } };",
       "the input `\\q` is not a valid escape", "\"x\\qy\""},
      {"def temporal m() { A::\"a\"::ev { f: \"\\u{}\" } };\npermit() when temporal { m() };",
       "in `def temporal` body: the input `\\u{}` is not a valid escape", "\"\\u{}\""},
      // As an integer past 64 bits is.
      {"permit() when temporal { A::\"a\"::ev { f: 99999999999999999999 } };",
       "integer literal `99999999999999999999` does not fit in a signed 64-bit integer",
       "99999999999999999999"},
      {"permit() when temporal { A::\"a\"::ev { f: \"x\\\"y\\n\\u{e9}\" } };", "", ""},
  };
  for (const Case& c : cases) {
    const std::string got = outcome(c.source);
    if (c.message.empty()) {
      // The tree keeps the literal as written.
      EXPECT_NE(got.find("(string \"x\\\"y\\n\\u{e9}\")"), std::string::npos) << got;
      EXPECT_EQ(got.rfind("parse:", 0), std::string::npos) << got;
      continue;
    }
    const std::size_t at = c.source.find(c.located);
    EXPECT_EQ(got, "parse: " + c.message + "@" + std::to_string(at) + ".." + std::to_string(at + c.located.size()) + "\n")
        << c.source;
  }
}

TEST(ParsedPolicySet, ArrayConstantsInTemporalBlocksAreRefused) {
  auto check = [](std::string text) -> std::string {
    service_schema::ServiceSchema schema;
    auto parsed = ParsedPolicySet::parse(text, schema);
    if (!parsed) return "parse failed: " + parsed.error().display();
    auto rejected = reject_temporal_arrays(*parsed);
    if (rejected) return "ok";
    const auto& e = rejected.error().as<api::Error::Orvaneify>()->error;
    return e.message() + (e.loc() ? testing::located(*e.loc()) : std::string("@none"));
  };
  const std::string message =
      "temporal predicate arguments cannot contain array constants (e.g. `field: [\"a\", \"b\"]`); use scalar "
      "values or `context` field references instead";
  EXPECT_EQ(check("permit() when temporal { A::\"a\"::ev { f: 1 } };"), "ok");
  EXPECT_EQ(check("permit() when { true && temporal { A::\"a\"::ev { f: [\"x\"] } } };"), message + "@24..60");
  EXPECT_EQ(check("permit() when temporal { exists (n: Long). ((count for (t: Timepoint). where (A::\"a\"::ev { f: "
                  "[1] } && tp(t))) == n) };"),
            message + "@14..118");
  // Only the first offending block of the first offending policy.
  EXPECT_EQ(check("permit() when temporal { A::\"a\"::ev {} };\n"
                  "permit() when temporal { A::\"a\"::ev {} } unless temporal { A::\"b\"::ev { g: [] } };\n"
                  "permit() when temporal { A::\"c\"::ev { g: [] } };"),
            message + "@90..123");
  // Found below every kind of node that holds others, after blocks without arrays; located at
  // the block.
  const std::string clean = "permit() when { temporal { A::\"a\"::ev {} } || !temporal { A::\"a\"::ev {} } };\n";
  const std::string block = "temporal { A::\"b\"::ev { g: [1] } }";
  for (const std::string& condition : {"!(" + block + ")", "principal.a && (1 < 2 || " + block + ")",
                                       "if principal.a then false else " + block, "[1, " + block + "].contains(2)",
                                       "{k: " + block + "}.k", "context has a && " + block + " == true"}) {
    for (const std::string& text : {clean + "permit() when { " + condition + " };",
                                    clean + "permit() when { true } unless { " + condition + " && false };\n" + clean}) {
      const std::size_t at = text.find(block);
      EXPECT_EQ(check(text), message + "@" + std::to_string(at) + ".." + std::to_string(at + block.size())) << text;
    }
  }
}

TEST(ApiError, DisplayTexts) {
  auto src = orvane_policy_core::parser::share_source("abc");
  std::vector<error::ParseError> errors{error::ParseError("first", error::SourceLoc::make({0, 1}, src)),
                                        error::ParseError("second", error::SourceLoc::make({1, 2}, src))};
  struct Row {
    api::Error error;
    std::string display;
    std::string debug;
  };
  std::vector<Row> rows;
  rows.push_back({{api::Error::Parse{error::ParseErrors(errors)}}, "first", ""});
  rows.push_back({{api::Error::Macro{error::MacroError("m", error::SourceLoc::make({2, 1}, src))}}, "m",
                  "Macro(MacroError { message: \"m\", loc: SourceLoc { span: 2..2, src: \"abc\" } })"});
  rows.push_back({{api::Error::Orvaneify{error::OrvaneifyError("o", std::nullopt)}}, "o",
                  "Orvaneify(OrvaneifyError { message: \"o\", loc: None })"});
  rows.push_back({{api::Error::SchemaSerialize{"x"}}, "serialize augmented schema: x", "SchemaSerialize(\"x\")"});
  rows.push_back({{api::Error::ToolSchema{"x"}}, "tool schema generation: x", ""});
  rows.push_back({{api::Error::TraceParse{"x"}}, "trace parse: x", ""});
  rows.push_back({{api::Error::RequestMissingAction{}}, "request has no action", "RequestMissingAction"});
  rows.push_back({{api::Error::ContextRead{"x"}}, "context read: x", ""});
  rows.push_back({{api::Error::EventSchema{"x"}}, "event schema error: x", ""});
  rows.push_back({{api::Error::Leaf{"i", "m"}}, "extension leaf `i`: m", "Leaf { id: \"i\", message: \"m\" }"});
  rows.push_back({{api::Error::InvalidDistincter{"1x"}},
                  "invalid distincter `1x`: must be a Orvane identifier ([_A-Za-z][_A-Za-z0-9]*)", ""});
  rows.push_back({{api::Error::PartitioningUnsupported{}},
                  "partitioned temporal evaluation requested but the temporal engine does not support partitioning",
                  "PartitioningUnsupported"});
  std::string faults;
  for (const Row& r : rows) {
    if (r.error.display() != r.display) faults += "\n display: " + r.error.display() + " != " + r.display;
    if (!r.debug.empty() && r.error.debug_form() != r.debug) faults += "\n debug: " + r.error.debug_form() + " != " + r.debug;
  }
  EXPECT_TRUE(faults.empty()) << faults;
  EXPECT_EQ(rows[0].error.debug_form().rfind("Parse(ParseErrors([ParseError { message: \"first\"", 0), 0u);
  // Located errors share the one source text.
  EXPECT_EQ(errors[0].loc().src.get(), errors[1].loc().src.get());
  EXPECT_EQ(error::to_diagnostic(error::Span{5, 3}).length, 0u);
}

// A set is dropped in stretches of policies, last first; whatever the count, around the stretch's
// length, copies, moves and drops keep every policy whole and in order (the sanitizer build
// checks that each is freed once).
TEST(ParsedPolicySet, SetsOfAnySizeCopyMoveAndDropWhole) {
  service_schema::ServiceSchema schema;
  schema.macros = std::string(DEFAULT_MACROS);
  auto bodies = [](const ast::PolicySet& set) {
    std::string out;
    for (const ast::Policy& p : set.policies) {
      out += p.annotations.at(0).value.value_or("?") + ":";
      for (const ast::Cond& c : p.conds) out += ast::testing::to_sexpr(c.body) + ";";
    }
    return out;
  };
  for (std::size_t count : {0u, 1u, 63u, 64u, 65u, 200u}) {
    std::string text;
    std::string expected;
    for (std::size_t i = 0; i < count; ++i) {
      text += "@id(\"p" + std::to_string(i) + "\") permit(principal, action, resource) when { context.n > " +
              std::to_string(i) + " } unless temporal { count_within(1h, A::\"a\"::ev {}) > 2 };\n";
      expected += "p" + std::to_string(i) + ":";
    }
    auto parsed = ParsedPolicySet::parse(text, schema);
    ASSERT_TRUE(parsed.has_value()) << count;
    ASSERT_EQ(parsed->policy_set.policies.size(), count);
    const std::string original = bodies(parsed->policy_set);
    std::string ids;
    for (const ast::Policy& p : parsed->policy_set.policies) ids += p.annotations.at(0).value.value_or("?") + ":";
    EXPECT_EQ(ids, expected) << count;

    ast::PolicySet copy = parsed->policy_set;
    EXPECT_EQ(bodies(copy), original) << count;
    ast::PolicySet moved = std::move(parsed->policy_set);
    EXPECT_EQ(bodies(moved), original) << count;
    // Assigning over a set drops the policies it held.
    copy = std::move(moved);
    EXPECT_EQ(bodies(copy), original) << count;
    moved = copy;
    EXPECT_EQ(bodies(moved), original) << count;
  }
}

TEST(PolicySchema, DropsOneByteOrderMark) {
  EXPECT_EQ(policy_schema::PolicySchema::from_orvaneschema_str("\xEF\xBB\xBF" "entity A;").text, "entity A;");
  EXPECT_EQ(policy_schema::PolicySchema::from_orvaneschema_str("\xEF\xBB\xBF").text, "");
  EXPECT_EQ(policy_schema::PolicySchema::from_orvaneschema_str("\xEF\xBB\xBF\xEF\xBB\xBF").text, "\xEF\xBB\xBF");
}

}  // namespace
