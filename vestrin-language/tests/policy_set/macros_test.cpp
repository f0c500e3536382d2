// Macro registry, definition checks and expansion, run through the parsed policy set with an
// empty macro library (so only the source's own definitions exist).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "policy_set/support.h"
#include "support/ast_sexpr.h"
#include "support/tight_stack.h"
#include "vestrin_language/macros/expand.h"
#include "vestrin_language/parser/builders/policy_parser.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::policy_set;
namespace testing = vestrin_language::policy_set::testing;

using testing::outcome;

struct Case {
  std::string_view name;
  std::string_view text;
  std::string_view expected;
};

void check_all(const std::vector<Case>& cases) {
  std::string faults;
  for (const Case& c : cases) {
    std::string got = outcome(c.text);
    if (got != c.expected) {
      faults += "\n  case:     " + std::string(c.name) + "\n  expected: " + std::string(c.expected) +
                "  got:      " + got;
    }
  }
  EXPECT_TRUE(faults.empty()) << faults;
}

TEST(MacroChecks, RegistryAndDefinitionChecks) {
  check_all({
      {"reserved name", "def orvane count() { 1 };", "macro: macro name `count` is reserved (built-in or keyword); pick a different name@0..25\n"},
      {"case-sensitive", "def orvane Count() { 1 };", ""},
      {"duplicate", "def orvane f() { 1 };\n\ndef orvane f() { 2 };",
       "macro: duplicate macro definition `f` (previously defined at byte 0)@23..44\n"},
      {"reserved before duplicate", "def orvane ip() { 1 }; def orvane ip() { 1 };",
       "macro: macro name `ip` is reserved (built-in or keyword); pick a different name@0..22\n"},
      {"undeclared parameter", "def orvane f(?b, ?a) { ?c };",
       "macro: in `def orvane` body: `?c` does not name a declared parameter (declared: ?a, ?b)@0..2\n"},
      {"no parameters", "def orvane f() { ?c };",
       "macro: in `def orvane` body: `?c` does not name a declared parameter (declared: )@0..2\n"},
      {"macro in macro", "def orvane f(?x) { g(?x) };",
       "macro: in `def orvane` body: macro-in-macro is not supported (call to `g` inside a macro body)@0..5\n"},
      {"methods are fine", "def orvane f(?x) { ?x.isEmpty() || ?x.contains(1) };", ""},
      {"temporal block in orvane body", "def orvane f() { temporal { ?s } };",
       "macro: in `def orvane` body: a `temporal { \u2026 }` block is not allowed inside a orvane macro (orvane macro "
       "bodies must be pure orvane expressions; lift the block to the call site instead)@11..14\n"},
      {"repeated parameter", "def orvane f(?a, ?a) { ?a };", ""},
      {"unused parameter", "def orvane f(?a) { 1 };", ""},
      {"temporal window parameter", "def temporal c(?s) { formerly within ?w ?s };",
       "macro: in `def temporal` body: `?w` does not name a declared parameter (declared: ?s)@0..22\n"},
      {"temporal binders pass", "def temporal c(?s) { exists (x: Long). ($x == x && ?s) };", ""},
      {"temporal call condition", "def temporal c(?s) { other(?s) };",
       "macro: in `def temporal` body: macro-in-macro is not supported@0..9\n"},
      {"temporal call aggregate", "def temporal c(?s) { exists (n: Long). (other(?s) == n) };",
       "macro: in `def temporal` body: macro-in-macro is not supported@19..28\n"},
  });
}

TEST(MacroExpansion, OrvaneMacros) {
  check_all({
      {"twice", "def orvane twice(?x) { ?x + ?x };\npermit() when { twice(context.n) > 3 };",
       "(Greater@50..70 (Add@0..7 (GetAttr@56..65 context@56..63 \"n\") (GetAttr@56..65 context@56..63 \"n\")) "
       "3@69..70)\n"},
      {"nested", "def orvane twice(?x) { ?x + ?x };\npermit() when { twice(twice(1)) == 4 };",
       "(Eq@50..70 (Add@0..7 (Add@0..7 1@62..63 1@62..63) (Add@0..7 1@62..63 1@62..63)) 4@69..70)\n"},
      {"only a parameter", "def orvane id(?x) { ?x };\npermit() when { id(true) };", "true@45..49\n"},
      {"repeated parameter binds its last argument", "def orvane f(?a, ?a) { ?a };\npermit() when { f(1, 2) };",
       "2@50..51\n"},
      {"unknown", "permit() when { lookup(1) };",
       "macro: unknown function or macro `lookup` (not a Orvane built-in and not a declared macro)@16..25\n"},
      {"namespaced call left", "permit() when { Ns::lookup(1) };", "(Call@16..29 \"Ns::lookup\" 1@27..28)\n"},
      {"temporal macro in expression",
       "def temporal c(?s) { ?s };\npermit() when { c(1) };",
       "macro: macro `c` is a temporal macro and cannot be called in a orvane expression position@43..47\n"},
      {"arity", "def orvane f(?a, ?b) { ?a };\npermit() when { f(1) };",
       "macro: macro `f` expects 2 argument(s), got 1@45..49\n"},
      {"stray parameter", "permit() when { ?x > 1 };",
       "macro: stray macro parameter reference `?x` outside a macro body@16..18\n"},
      {"definitions gone", "def orvane f() { 1 };\npermit();", ""},
      // Sites deep in a clause, below calls of no macro, in a clause after one with none.
      {"call deep in a clause",
       "def orvane one() { 1 };\npermit() when { true } when { context.s.contains({a: [-one()]}) };",
       "true@40..44\n(Contains@54..87 (GetAttr@54..87 context@54..61 \"s\") (Record@73..86 (\"a\" (Set@77..85 (Neg@78..84 "
       "1@0..1)))))\n"},
      {"stray parameter deep in a clause", "permit() when { true } unless { if true then [1, ?x] else [] };",
       "macro: stray macro parameter reference `?x` outside a macro body@49..51\n"},
  });
}

TEST(MacroExpansion, TemporalMacros) {
  const std::string defs =
      "def temporal cnt(?w, ?s) { count for ($t: Timepoint). where (formerly within ?w (?s && tp($t))) };\n"
      "def temporal bind(?n, ?A, ?B) { exists (?n: Long). (?A == ?n && ?B) };\n"
      "def temporal seen(?s) { exists ($x: Long). ?s };\n"
      "def temporal twice(?s) { ?s && tp($t) && $t == $t };\n"
      "def temporal within_w(?w) { formerly within ?w A::\"a\"::ev {} };\n"
      "def temporal refine(?c) { ?c { f: 1 } };\n"
      "def temporal bound(?x) { exists (?x: Long). (A::\"a\"::ev { v: ?x }) };\n"
      "def orvane ov() { 1 };\n";
  auto with = [&](std::string body) { return defs + "permit() when temporal { " + body + " };"; };
  check_all({
      {"bind and cnt", with("bind(n, cnt(1h, A::\"a\"::ev {}), n > 3)"), "(Temporal@484..535 body@495..534 (exists 0..36 (n: Long) (and 20..34 (cmp 20..28 == (count 0..69 (for (t$8: Timepoint)) (formerly 34..67 1h (and 54..66 (pred 16..29 A::\"a\" ev) (tp 60..66 t$8)))) (var n)) (cmp 32..37 > (var n) (long 3)))))\n"},
      {"fresh names", with("exists (n: Long). (cnt(1h, A::\"a\"::ev {}) == n && n > 0) && exists (m: Long). (cnt(2h, A::\"a\"::ev {}) == m && m > 0)"), "(Temporal@484..613 body@495..612 (exists 0..117 (n: Long) (and 19..117 (and 19..55 (cmp 19..46 == (count 0..69 (for (t$19: Timepoint)) (formerly 34..67 1h (and 54..66 (pred 27..40 A::\"a\" ev) (tp 60..66 t$19)))) (var n)) (cmp 50..55 > (var n) (long 0))) (exists 60..117 (m: Long) (and 79..115 (cmp 79..106 == (count 0..69 (for (t$79: Timepoint)) (formerly 34..67 2h (and 54..66 (pred 87..100 A::\"a\" ev) (tp 60..66 t$79)))) (var m)) (cmp 110..115 > (var m) (long 0)))))))\n"},
      {"binder parameter", with("exists (n: Long). (A::\"a\"::ev { v: n } && bound(y))"), "(Temporal@484..548 body@495..547 (exists 0..52 (n: Long) (and 19..50 (pred 19..38 A::\"a\" ev (v (var n))) (exists 0..42 (y: Long) (pred 20..40 A::\"a\" ev (v (var y)))))))\n"},
      {"binder parameter not a name", with("bound(1)"), "macro: macro `bound` parameter `?x` is used in a binder position, so the call-site argument must be a single identifier@0..8\n"},
      {"window parameter", with("within_w(1h)"), "(Temporal@484..509 body@495..508 (formerly 0..33 1h (pred 19..32 A::\"a\" ev)))\n"},
      {"window parameter not an interval", with("within_w(x)"), "macro: macro `within_w` parameter `?w` is used in a `within` position; the call-site argument must be an interval literal `<n><unit>` (e.g. `1h`)@0..33\n"},
      {"refinement", with("refine(A::\"a\"::ev { g: 2 })"), "(Temporal@484..524 body@495..523 (pred 7..26 A::\"a\" ev (g (long 2)) (f (long 1))))\n"},
      {"refinement outside a macro", with("A::\"a\"::ev { g: 2 } { f: 1 }"),
       "(Temporal@484..525 body@495..524 (pred 0..19 A::\"a\" ev (g (long 2)) (f (long 1))))\n"},
      {"refinement of a conjunction", with("refine(A::\"a\"::ev {} && A::\"b\"::ev {})"), "macro: a `{ \u2026 }` field-injection applies only to a single predicate, but the refined term is a conjunction (`&&`)@0..11\n"},
      {"aggregation macro as condition", with("cnt(1h, A::\"a\"::ev {})"), "macro: macro `cnt` is an aggregation macro; it must appear as a comparison operand (e.g. `exists (n: Long). ((\u2026) == n && n > 0)`), not as a standalone condition@0..22\n"},
      {"condition macro as operand", with("exists (n: Long). (bind(n, n, n) == n)"), "macro: macro `bind` is a condition macro and cannot be used as an aggregation value (a comparison operand); use it in a condition position instead@19..32\n"},
      {"unknown condition macro", with("nope(1)"), "macro: unknown macro `nope` (no declared `def temporal`)@0..7\n"},
      {"orvane macro in temporal", with("ov()"), "macro: macro `ov` is a orvane macro and cannot be called in a temporal condition position@0..4\n"},
      {"stray sigil", with("?s"), "macro: stray macro parameter reference `?s` outside a macro body@0..2\n"},
      {"stray operand", with("exists (n: Long). (A::\"a\"::ev { v: n } && n == ?k)"), "macro: stray macro parameter reference `?k` in a comparison-operand position outside a macro body@0..0\n"},
      {"check after expansion", with("seen(A::\"a\"::ev { v: q })"), "macro: temporal binding check failed after expansion: existential variable `x$0` is not range-restricted by any positive atom in the `exists` body; bind it with a predicate field (`P{ f: x$0 }`), a `tp(x$0)`, or an equality (`(count \u2026) == x$0`)@495..521\n"},
      {"check after expanding an operand",
       "def temporal loose(?w) { count for ($t: Timepoint). where (formerly within ?w A::\"a\"::ev {}) };\n" +
           with("exists (n: Long). (loose(1h) == n && n > 0)"),
       "macro: temporal binding check failed after expansion: `for`-variable `t$19` does not occur in the "
       "aggregation body (t$19); a group-by variable must be used in the `where` body, otherwise the grouping "
       "ranges over an unbounded domain@591..635\n"},
  });
}

TEST(MacroExpansion, SizeIsBounded) {
  std::string call = "1";
  for (int i = 0; i < 30; ++i) call = "twice(" + call + ")";
  std::string got = outcome("def orvane twice(?x) { ?x + ?x };\npermit() when { " + call + " == 0 };");
  EXPECT_EQ(got.rfind("macro: expansion of macro `twice` exceeds the limit of " +
                          std::to_string(macros::max_expanded_nodes) + " expression nodes@",
                      0),
            0u)
      << got;
}

// The expansion's failure, or "expanded" (without printing trees of a million nodes).
std::string expansion_of(std::string_view text) {
  service_schema::ServiceSchema schema;
  auto parsed = ParsedPolicySet::parse(text, schema);
  if (parsed) return "expanded";
  const auto* m = parsed.error().as<api::Error::Macro>();
  return m ? m->error.message() + testing::located(m->error.loc()) : parsed.error().display();
}

std::string nested_calls(std::string_view name, int depth, std::string_view inner) {
  std::string out(inner);
  for (int i = 0; i < depth; ++i) out = std::string(name) + "(" + out + ")";
  return out;
}

std::string repeated(std::string_view item, int n, std::string_view separator) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i == 0 ? "" : std::string(separator)) + std::string(item);
  return out;
}

// Chains and runs of any length are expanded, substituted and checked by loops: in a block, in a
// macro body (the definition checks), and as an argument substituted into a body. On a tight
// stack, so a walk taking a frame per link fails here; the last operand of each is still reached
// (the undeclared parameter, the unknown macro).
TEST(MacroExpansion, LongChainsAndRunsExpandWithoutAFramePerLink) {
  constexpr int n = 20000;
  const std::string p = "A::\"a\"::ev {}";
  const std::string run(n, '!');
  const std::string defs = "def temporal both(?c) { " + repeated("?c", 200, " && ") + " && " + run + "?c };\n" +
                           "def temporal chained(?c) { (" + repeated("?c", n, " && ") + ") };\n" +
                           "def temporal once(?c) { " + run + "(?c) };\n";
  auto with = [&](const std::string& body) { return defs + "permit() when temporal { " + body + " };"; };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {with(repeated("both(" + p + ")", 5, " && ") + " && " + run + "chained(" + p + ")"), "expanded"},
      {with("once(" + repeated(p, n, " && ") + " && " + run + p + ")"), "expanded"},
      {with(repeated(p, n, " && ") + " && " + run + "nope()"), "unknown macro `nope` (no declared `def temporal`)@"},
      {"def temporal late(?c) { " + repeated("?c", n, " && ") + " && " + run + "?zz };\n" + with(p),
       "in `def temporal` body: `?zz` does not name a declared parameter (declared: ?c)@"},
  };
  std::vector<std::string> texts;
  for (const auto& c : cases) texts.push_back(c.first);
  std::string faults;
  tight_stack::TightStack tight(512 * 1024);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const std::string got = expansion_of(texts[k]);
    if (got.rfind(cases[k].second, 0) != 0) faults += std::to_string(k) + ": " + got.substr(0, 200) + "\n";
  }
  EXPECT_EQ(faults, "");
}

// Every copy that expansion makes is charged before it is made: each use of an argument (in
// both halves) and each copy of a temporal body. So the bound stops a blow-up at the bound
// instead of after building it, naming the call that crossed it.
TEST(MacroExpansion, EveryCopyIsChargedBeforeItIsMade) {
  constexpr std::size_t bound = macros::max_expanded_nodes;
  const std::string limit = " exceeds the limit of " + std::to_string(bound) + " expression nodes@";
  // A list of k uses: h(h(1)) makes 2 + 2k + k^2 nodes; the largest k it fits for, and one more.
  // h(h(h(1))) would make k^3 nodes, hundreds of millions.
  auto lists = [](std::size_t k, int depth) {
    return "def orvane h(?x) { [" + repeated("?x", static_cast<int>(k), ", ") + "] };\npermit() when { " +
           nested_calls("h", depth, "1") + " == [] };";
  };
  std::size_t k = 1;
  while ((k + 1) * (k + 1) + 2 * (k + 1) + 2 <= bound) ++k;
  EXPECT_EQ(expansion_of(lists(k, 2)), "expanded");
  const std::string over = lists(k + 1, 2);
  EXPECT_EQ(expansion_of(over), "expansion of macro `h`" + limit + std::to_string(over.find("h(h(1))")) + ".." +
                                    std::to_string(over.find(" == []")));
  const std::string cube = lists(300, 3);
  EXPECT_EQ(expansion_of(cube), "expansion of macro `h`" + limit + std::to_string(cube.find("h(h(h(1)))")) + ".." +
                                    std::to_string(cube.find(" == []")));

  // A temporal argument used as a term four times: four times more at each level.
  auto terms = [](int depth) {
    return "def temporal q(?x) { count for ($t: Timepoint). where (tp($t) && ?x == ?x && ?x == ?x) };\n"
           "forbid(principal, action, resource) when temporal { " +
           nested_calls("q", depth, "1") + " > 1 };";
  };
  EXPECT_EQ(expansion_of(terms(11)).rfind("expansion of macro `q`" + limit, 0), 0u) << expansion_of(terms(11));
  EXPECT_EQ(expansion_of(terms(5)), "expanded");

  // A temporal body of a thousand and one nodes (a predicate and its field values), called as
  // often as the bound allows, and once more.
  std::string fields;
  for (int i = 0; i < 1000; ++i) fields += (i == 0 ? "f" : ", f") + std::to_string(i) + ": 1";
  auto bodies = [&](std::size_t calls) {
    return "def temporal big() { A::\"a\"::ev { " + fields +
           " } };\nforbid(principal, action, resource) when temporal { " +
           repeated("big()", static_cast<int>(calls), " && ") + " };";
  };
  EXPECT_EQ(expansion_of(bodies(bound / 1001)), "expanded");
  EXPECT_EQ(expansion_of(bodies(bound / 1001 + 1)).rfind("expansion of macro `big`" + limit, 0), 0u)
      << expansion_of(bodies(bound / 1001 + 1));
}

// A node is charged once however long its text, so copies of long texts are charged by their
// bytes as well: a body or an argument holding a 100,000-byte literal, copied as often as the
// text bound allows and once more, in both halves. Without that bound 5,000 uses of such a body
// (a 130 KB policy) would copy 500 MB of text.
TEST(MacroExpansion, CopiedTextIsBounded) {
  constexpr std::size_t text = 100'000;
  constexpr std::size_t fits = macros::max_expanded_text_bytes / text;
  const std::string literal = "\"" + std::string(text, 'x') + "\"";
  const std::string limit =
      " exceeds the limit of " + std::to_string(macros::max_expanded_text_bytes) + " bytes of copied text (names and literals)@";
  // The span of the `n`-th call (1-based) of `call` in `policy`; in a temporal block, from the
  // start of the block's body, as temporal spans are.
  auto span_of_call = [](const std::string& policy, std::string_view call, std::size_t n) {
    const std::string_view block = "when temporal { ";
    const std::size_t temporal = policy.find(block);
    const std::size_t base = temporal == std::string::npos ? 0 : temporal + block.size();
    std::size_t at = policy.find("when");
    for (std::size_t i = 0; i < n; ++i) at = policy.find(call, at + 1);
    const std::size_t end = policy.find(')', at) + 1;
    return std::to_string(at - base) + ".." + std::to_string(end - base);
  };
  auto body_uses = [&](std::size_t uses) {
    return "def orvane big() { " + literal + " };\npermit() when { [" + repeated("big()", static_cast<int>(uses), ", ") +
           "] == [] };";
  };
  auto argument_uses = [&](std::size_t uses) {
    return "def orvane many(?x) { [" + repeated("?x", static_cast<int>(uses), ", ") + "] };\npermit() when { many(" +
           literal + ") == [] };";
  };
  // The predicate's own texts (`A`, `a`, `ev`, `f`) are copied with it: five bytes less of
  // literal make each copy 100,000 bytes too.
  const std::string shorter = "\"" + std::string(text - 5, 'x') + "\"";
  auto temporal_body_uses = [&](std::size_t uses) {
    return "def temporal big() { A::\"a\"::ev { f: " + shorter + " } };\nforbid(principal, action, resource) when temporal { " +
           repeated("big()", static_cast<int>(uses), " && ") + " };";
  };
  auto temporal_argument_uses = [&](std::size_t uses) {
    std::string fields;
    for (std::size_t i = 0; i < uses; ++i) fields += (i == 0 ? "f" : ", f") + std::to_string(i) + ": ?x";
    return "def temporal many(?x) { A::\"a\"::ev { " + fields +
           " } };\nforbid(principal, action, resource) when temporal { many(" + literal + ") };";
  };
  struct Case {
    std::string name;
    std::string policy;
    std::string expected;
  };
  const std::string over_body = body_uses(fits + 1);
  const std::string over_argument = argument_uses(fits + 1);
  const std::string over_temporal_body = temporal_body_uses(fits + 1);
  const std::string over_temporal_argument = temporal_argument_uses(fits + 1);
  const std::string issue = body_uses(5000);
  const Case cases[] = {
      {"body, as often as fits", body_uses(fits - 1), "expanded"},
      {"body, once more", over_body, "expansion of macro `big`" + limit + span_of_call(over_body, "big()", fits + 1)},
      {"body, 5,000 times", issue, "expansion of macro `big`" + limit + span_of_call(issue, "big()", fits + 1)},
      {"argument, as often as fits", argument_uses(fits - 1), "expanded"},
      {"argument, once more", over_argument, "expansion of macro `many`" + limit + span_of_call(over_argument, "many(", 1)},
      {"temporal body, as often as fits", temporal_body_uses(fits - 1), "expanded"},
      {"temporal body, once more", over_temporal_body,
       "expansion of macro `big`" + limit + span_of_call(over_temporal_body, "big()", fits + 1)},
      {"temporal argument, as often as fits", temporal_argument_uses(fits - 1), "expanded"},
      {"temporal argument, once more", over_temporal_argument,
       "expansion of macro `many`" + limit + span_of_call(over_temporal_argument, "many(", 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(expansion_of(c.policy), c.expected) << c.name;
}

// Expansion is against the whole set's definitions: a definition may follow its uses or stand
// in for a library macro a policy used before it, and an expansion failure waits for the
// failures that come before it (parse errors, definition checks).
TEST(MacroExpansion, AgainstTheWholeSetsDefinitionsAfterItsOtherFailures) {
  struct LibraryCase {
    std::string_view name;
    std::string_view text;
    std::string_view library;
    std::string_view expected;
  };
  const std::string_view lib = "def orvane lib(?x) { ?x + 1 };";
  const LibraryCase cases[] = {
      {"definition after its use", "permit() when { f(1) };\ndef orvane f(?x) { [?x] };", "", "(Set@0..4 1@18..19)\n"},
      {"own definition after a use of the library's", "permit() when { lib(2) };\ndef orvane lib(?x) { ?x };", lib, "2@20..21\n"},
      {"own definition before a use of the library's", "def orvane lib(?x) { ?x };\npermit() when { lib(2) };", lib, "2@47..48\n"},
      {"library macro, an unrelated definition after", "permit() when { lib(2) };\ndef orvane g() { 3 };", lib, "(Add@0..6 2@20..21 1@5..6)\n"},
      {"arity against a later definition", "permit() when { f(1, 2) };\ndef orvane f(?x) { ?x };", "",
       "macro: macro `f` expects 1 argument(s), got 2@16..23\n"},
      {"expansion failure, then a failing definition", "permit() when { nope(1) };\ndef orvane f() { ?c };", "",
       "macro: in `def orvane` body: `?c` does not name a declared parameter (declared: )@0..2\n"},
      {"expansion failure, then a duplicate", "permit() when { nope(1) };\ndef orvane f() { 1 };\ndef orvane f() { 2 };", "",
       "macro: duplicate macro definition `f` (previously defined at byte 27)@49..70\n"},
      {"expansion failure, then a parse error", "permit() when { nope(1) };\nallow();", "",
       "parse: policy effect must be `permit` or `forbid`, found `allow`@27..32\n"},
      {"expansion failure, then a library failure", "permit() when { nope(1) };", "def orvane sum() { 1 };",
       "macro: macro name `sum` is reserved (built-in or keyword); pick a different name@0..23\n"},
      {"first failure of several", "permit() when { f(1) };\npermit() when { nope(1) };\ndef orvane f(?x, ?y) { ?x };", "",
       "macro: macro `f` expects 2 argument(s), got 1@16..20\n"},
      {"later policies still expanded", "def orvane f(?x) { -?x };\npermit() when { f(1) };\npermit() when { f(2) };", "",
       "(Neg@0..3 1@44..45)\n(Neg@0..3 2@68..69)\n"},
  };
  for (const LibraryCase& c : cases) EXPECT_EQ(outcome(c.text, std::string(c.library)), c.expected) << c.name;

  // One bound over the whole set, counted once: a policy making 60 % of the bound's nodes passes
  // alone and fails at its second copy's call; followed by a policy nested deep enough that the
  // text is read a second time from the start, it passes.
  constexpr std::size_t bound = macros::max_expanded_nodes;
  std::size_t k = 1;
  while ((k + 1) * (k + 1) + 2 * (k + 1) + 2 <= bound * 6 / 10) ++k;
  const std::string def = "def orvane h(?x) { [" + repeated("?x", static_cast<int>(k), ", ") + "] };\n";
  const std::string big = "permit() when { h(h(1)) == [] };\n";
  const std::string deep = "permit() when { " + std::string(120, '(') + "true" + std::string(120, ')') + " };\n";
  EXPECT_EQ(expansion_of(def + big), "expanded");
  EXPECT_EQ(expansion_of(def + big + deep), "expanded");
  const std::string twice = def + big + big;
  EXPECT_EQ(expansion_of(twice), "expansion of macro `h` exceeds the limit of " + std::to_string(bound) +
                                     " expression nodes@" + std::to_string(twice.rfind("h(h(1))")) + ".." +
                                     std::to_string(twice.rfind(" == []")));
}

// Expansion reads the policies the parser listed as holding expansion sites, and every policy
// of a set that has no list, or a list not made for it: the outcome is the same each way, and no
// list is left behind. An empty list is obeyed: nothing is expanded.
TEST(MacroExpansion, ReadsTheListedPoliciesOrEveryPolicy) {
  const std::string_view text =
      "def orvane f(?x) { ?x + 1 };\npermit() when { f(2) > 0 };\npermit();\n"
      "forbid() when { true } unless { f(f(3)) == 5 };";
  auto expanded = [&](auto change) {
    parser::ParsedPolicies parsed = parser::parse_policies(text);
    EXPECT_TRUE(parsed.result);
    if (!parsed.result) return std::string("not parsed");
    ast::PolicySet set = std::move(*parsed.result);
    change(set);
    if (auto done = macros::expand(set); !done) return "error: " + done.error().message;
    EXPECT_FALSE(set.expansion_sites);
    std::string out;
    for (const ast::Policy& policy : set.policies) {
      out += "policy";
      for (const ast::Cond& cond : policy.conds) out += " " + ast::testing::to_sexpr(cond.body);
      out += "\n";
    }
    return out;
  };
  const std::string listed = expanded([](ast::PolicySet& set) {
    EXPECT_EQ(set.expansion_sites, std::optional(std::vector<std::size_t>{0, 2}));
  });
  EXPECT_EQ(listed,
            "policy (Greater@45..53 (Add@0..6 2@47..48 1@5..6) 0@52..53)\n"
            "policy\n"
            "policy true@83..87 (Eq@99..111 (Add@0..6 (Add@0..6 3@103..104 1@5..6) 1@5..6) 5@110..111)\n");
  EXPECT_EQ(expanded([](ast::PolicySet& set) { set.expansion_sites.reset(); }), listed);
  EXPECT_EQ(expanded([](ast::PolicySet& set) { set.expansion_sites = std::vector<std::size_t>{0, 9}; }), listed);
  const std::string unexpanded = expanded([](ast::PolicySet& set) { set.expansion_sites->clear(); });
  EXPECT_NE(unexpanded.find("(Call"), std::string::npos) << unexpanded;
}

}  // namespace
