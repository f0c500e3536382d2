// The direct reader against the reference road (syntax tree + conversion): on every text it
// accepts, the template must be the reference's exactly, locations included; everything else it
// must decline. Texts: the forms it handles and those it leaves out, every policy-like string
// in this library's tests, generated policies and mutations of them, deep nests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "parser/cst_to_ast/conversion_support.h"
#include "parser/cst_to_ast/direct_reader_support.h"
#include "orvane_policy_core/parser/lexer.h"

namespace {

using namespace orvane_policy_core;
using namespace orvane_policy_core::parser;
using direct_reader_support::agrees;

// One row of the table below. The text goes to both roads through `agrees`, and the flag pins
// which of them has to handle it.
struct Case {
  std::string text;
  // True when the direct reader itself must take the text. False demands only that it declines:
  // `agrees` then returns before the reference runs, so such a row says nothing about whether the
  // reference accepts the text.
  bool accepted;
};

// Each rule the reader mirrors, and each form it leaves to the reference.
TEST(DirectReader, TakesTheFormsItHandlesAndDeclinesTheRest) {
  // Many rows come in pairs on either side of a rule, so a change to the reader shows which side
  // moved: four `!` signs are taken and five declined, and 9223372036854775808 is taken after a
  // minus but declined without one.
  const std::vector<Case> cases = {
      // scope forms
      {"permit(principal, action, resource);", true},
      {"forbid(principal == User::\"a\", action == Action::\"v\", resource == Doc::\"d\");", true},
      {"permit(principal in Group::\"g\", action in Action::\"all\", resource in Folder::\"f\");", true},
      {"permit(principal is User, action in [Action::\"a\", Action::\"b\",], resource is ns::Doc in Folder::\"f\");", true},
      {"permit(principal is principal, action in [], resource is A::B::C);", true},
      {"permit(principal == ?principal, action, resource in ?resource);", true},
      {"permit(principal in ?principal, action, resource == ?resource,);", true},
      {"permit(principal is User in ?principal, action, resource is Doc in ?resource);", true},
      {"permit(principal == a::b::User::\"x\\\"y\", action, resource);", true},
      {"permit(principal == ?resource, action, resource);", false},
      {"permit(principal == (User::\"a\"), action, resource);", false},
      {"permit(principal is User == User::\"a\", action, resource);", false},
      {"permit(principal: User, action, resource);", false},
      {"permit(action, principal, resource);", false},
      {"permit(principal, action == Other::\"v\", resource);", false},
      {"permit(principal, action in [ns::Action::\"a\", Action::\"b\"], resource);", true},
      {"permit(principal, action in Other::\"v\", resource);", false},
      {"permit(principal, action in [Action::\"a\", Other::\"v\"], resource);", false},
      {"permit(principal, action in [Other::\"v\", Action::\"a\"], resource);", false},
      {"permit(principal, action == ?principal, resource);", false},
      {"permit(principal, action, resource, context);", false},
      {"permit(principal, action);", false},
      {"permit(principal == __orvane::\"a\", action, resource);", false},
      {"allow(principal, action, resource);", false},
      // annotations
      {"@id(\"a\") @if @doc(\"x\\ny\\u{41}\") permit(principal, action, resource);", true},
      // strings without escapes are their own bytes, multibyte characters included, wherever they stand
      {"@doc(\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\") permit(principal == User::\"\xC3\xBC\", action, resource) "
       "when { {\"k\xC3\xA9\": \"\xC3\xB1\"}[\"k\xC3\xA9\"] == \"\xE6\x97\xA5\" && context has \"\xC3\xA9\" };", true},
      {"@id(\"a\") @id(\"b\") permit(principal, action, resource);", false},
      {"@id(\"\\q\") permit(principal, action, resource);", false},
      // clauses and their joins
      {"permit(principal, action, resource) when { true } unless { false } when { 1 < 2 };", true},
      {"permit(principal, action, resource) when { };", false},
      {"permit(principal, action, resource) where { true };", false},
      {"permit(principal, action, resource) when { ?principal == principal };", false},
      {"permit(principal, action, resource) when { true }", false},
      {"permit(principal, action, resource); permit(principal, action, resource);", false},
      // chains, precedence and locations
      {"permit(principal, action, resource) when { a::b::c::\"d\" == principal || context.x && !context.y && (1 + 2 - 3) * 4 * 5 >= 6 };", true},
      {"permit(principal, action, resource) when { if context.a then (if context.b then 1 else 2) else -3 };", true},
      {"permit(principal, action, resource) when { principal in [User::\"a\", User::\"b\"] && resource.x != \"y\" };", true},
      {"permit(principal, action, resource) when { (((context.a))) + (context.b) };", true},
      // Boolean literals joined by `&&` or `||` fold into one, wherever they stand in the chain
      {"permit(principal, action, resource) when { true && false || false && true || true || context.a && true && (true && context.b) || false };", true},
      {"permit(principal, action, resource) when { if context.a && true then 1 + 2 * 3 - 4 else (if false || true then [5] else [6]) };", true},
      {"permit(principal, action, resource) when { 1 < 2 < 3 };", false},
      {"permit(principal, action, resource) when { 1 = 2 };", false},
      {"permit(principal, action, resource) when { 4 / 2 == 2 };", false},
      {"permit(principal, action, resource) when { 4 % 2 == 0 };", false},
      {"permit(principal, action, resource) when { context.a || if true then 1 else 2 };", false},
      // unary signs and the folded minus
      {"permit(principal, action, resource) when { -1 < --2 && ---(3) < -context.a && !!!!true && -9223372036854775808 < 0 };", true},
      {"permit(principal, action, resource) when { -5.foo == 0 && - 5 < 0 };", true},
      {"permit(principal, action, resource) when { !!!!!true };", false},
      {"permit(principal, action, resource) when { -----1 < 0 };", false},
      {"permit(principal, action, resource) when { 9223372036854775808 > 0 };", false},
      {"permit(principal, action, resource) when { -9223372036854775809 < 0 };", false},
      {"permit(principal, action, resource) when { 99999999999999999999 > 0 };", false},
      {"permit(principal, action, resource) when { -!true };", false},
      // members, calls, methods
      {"permit(principal, action, resource) when { context.a.b[\"c d\"].e && principal[\"x\"] };", true},
      {"permit(principal, action, resource) when { resource.tags.contains(\"a\") && [1].containsAll([1,]) && [2].containsAny([]) && context.s.isEmpty() };", true},
      {"permit(principal, action, resource) when { ip(\"10.0.0.1\").isInRange(ip(\"10.0.0.0/8\")) && decimal(\"1.5\").lessThan(decimal(\"2.0\")) };", true},
      {"permit(principal, action, resource) when { principal.getTag(\"t\") == resource.hasTag(\"u\") };", true},
      {"permit(principal, action, resource) when { \"abc\".length == 3 && true.x };", true},
      {"permit(principal, action, resource) when { context.principal && context.when && context.permit };", true},
      {"permit(principal, action, resource) when { principal(1) };", false},
      {"permit(principal, action, resource) when { context.a(1) };", false},
      {"permit(principal, action, resource) when { foo(1) };", false},
      {"permit(principal, action, resource) when { context.contains() };", false},
      {"permit(principal, action, resource) when { context.contains(1, 2) || context.getTag(\"a\", \"b\") };", false},
      {"permit(principal, action, resource) when { [1].contains([2].containsAll([3]).x).hasTag(context.getTag(\"t\")) && context.isEmpty(1) };", false},
      {"permit(principal, action, resource) when { [1].contains([2].containsAll([3]).x).hasTag(context.getTag(\"t\").y[\"z\"]) };", true},
      {"permit(principal, action, resource) when { context.noSuchMethod(1) };", false},
      // accesses are read twice (to the member's end, then to build it): spaces and comments
      // between their tokens, members nested in call arguments, a member right at the clause's end
      {"permit(principal, action, resource) when { context // c\n . a // d\n.b\n[ \"c\" ] . contains ( principal . x [\"y\"] . z ) . q };", true},
      {"permit(principal, action, resource) when { ip(context.a.b[\"c\"]).isInRange(ip(\"1.0.0.0/8\")) && context.a.getTag(resource.t.u).v};", true},
      {"permit(principal, action, resource) when { context.a.lessThan(context.b.c).d.contains(1) };", true},
      {"permit(principal, action, resource) when { context.a.b.c.d // x\n . e [ \"f\\n\" ] . g . contains ( [1] ) . h [\"\"].lessThan(ip(\"1.2.3.4\").a.b.c.d.e.isIpv4()) };", true},
      {"permit(principal, action, resource) when { context.a.b.c.d.e.f(1) };", false},
      {"permit(principal, action, resource) when { context.a.contains(context.b(1)) };", false},
      {"permit(principal, action, resource) when { context.a.contains(1)(2) };", false},
      {"permit(principal, action, resource) when { decimal(\"1.0\")(1) };", false},
      {"permit(principal, action, resource) when { context.if };", false},
      {"permit(principal, action, resource) when { context.__orvane };", false},
      {"permit(principal, action, resource) when { context[(\"a\")] };", false},
      {"permit(principal, action, resource) when { context[\"a\\nb\"].c[\"\\u{41}\\\"\"][\"\"].d.contains(1) };", true},
      {"permit(principal, action, resource) when { context.a[\"b\\q\"] };", false},
      {"permit(principal, action, resource) when { foo };", false},
      {"permit(principal, action, resource) when { foo.bar };", false},
      {"permit(principal, action, resource) when { \"a\\q\" == \"b\" };", false},
      {"permit(principal, action, resource) when { ?principal };", false},
      // has, like, is
      {"permit(principal, action, resource) when { context has a && context has a.b.c && context has \"x y\" && context has principal.when };", true},
      {"permit(principal, action, resource) when { context has if };", false},
      {"permit(principal, action, resource) when { context has a::b };", false},
      {"permit(principal, action, resource) when { context has a.b(1) };", false},
      {"permit(principal, action, resource) when { context has 1 };", false},
      {"permit(principal, action, resource) when { context.a like \"a*b\\*c\\u{2A}\" && \"x\" like \"\" };", true},
      {"permit(principal, action, resource) when { context.a like (\"a*\") };", false},
      {"permit(principal, action, resource) when { context.a like context.b };", false},
      {"permit(principal, action, resource) when { principal is User && resource is a::Doc in Folder::\"f\" && principal is context in [principal] };", true},
      {"permit(principal, action, resource) when { principal is User::\"a\" };", false},
      {"permit(principal, action, resource) when { principal is __orvane::A };", false},
      // sets and records
      {"permit(principal, action, resource) when { [] == [1, \"a\", [true], {}] && {a: 1, \"b c\": 2, principal: 3, when: [4,],} == {} };", true},
      {"permit(principal, action, resource) when { {a: 1, a: 2} == {} };", false},
      {"permit(principal, action, resource) when { {if: 1} == {} };", false},
      {"permit(principal, action, resource) when { {a::b: 1} == {} };", false},
      {"permit(principal, action, resource) when { {true: 1} == {} };", false},
      {"permit(principal, action, resource) when { {(\"a\"): 1} == {} };", false},
      // blanks, comments, stray characters
      {"// lead\n@id ( \"a\" )\npermit (\n  principal , // who\n  action,\n  resource\n)\nwhen\n{ context . a\n}\n;\n// trail", true},
      {"permit(principal, action, resource) when { context.a } ;#", false},
      {"permit(principal, action, resource) when { \"open };", false},
      {"", false},
  };
  // The checks are EXPECT, not ASSERT, so one bad row does not hide the rows after it.
  for (const Case& c : cases) {
    bool accepted = false;
    EXPECT_TRUE(agrees(c.text, &accepted));
    // `agrees` also succeeds when the reader declines, so without this second check a reader that
    // declined everything would pass the whole table.
    EXPECT_EQ(accepted, c.accepted) << c.text;
  }
}

// ---- every policy-like string literal of this library's tests ----------------------------------

// The contents of the string literals of a C++ source: plain ones with their escapes decoded,
// raw ones as written. Good enough for collecting inputs: a literal read wrongly is only one more
// text to compare on.
std::vector<std::string> string_literals(const std::string& source) {
  std::vector<std::string> out;
  // Each branch leaves `i` on the last character it consumed, and the loop's `++i` then steps past
  // it. A branch that left `i` one further would skip a character, perhaps the opening quote of
  // the next literal.
  for (std::size_t i = 0; i < source.size(); ++i) {
    // Line comments are skipped first, because a quote or an apostrophe inside one would otherwise
    // open a literal and shift the pairing of the quotes after it.
    if (source.compare(i, 2, "//") == 0) {
      i = source.find('\n', i);
      // Leaving the loop here is necessary: `npos` plus the loop's increment wraps to 0, and the
      // scan would start over without end. The other searches below stop for the same reason.
      if (i == std::string::npos) break;
      continue;
    }
    // A character literal is stepped over so that '"' does not open a string.
    if (source[i] == '\'') {
      // The search starts after the literal's content, so a quoted apostrophe is not taken for the
      // end. For '\'' the backslash is at i + 1 and the inner apostrophe at i + 2, so the search
      // starts at i + 3; for a plain character it starts at i + 2.
      i = source.find('\'', i + (source[i + 1] == '\\' ? 3 : 2));
      if (i == std::string::npos) break;
      continue;
    }
    // This test has to come before the one for a plain quote, which would decode backslashes and
    // end the literal at the first inner quote.
    if (source.compare(i, 2, "R\"") == 0) {
      const std::size_t open = source.find('(', i);
      if (open == std::string::npos) break;
      // The closing mark repeats the delimiter written between the opening quote and the
      // parenthesis. For R"x(ab)x" the delimiter is `x`, the mark is `)x"`, and the text kept is
      // `ab`.
      const std::string close = ")" + source.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = source.find(close, open);
      if (end == std::string::npos) break;
      out.push_back(source.substr(open + 1, end - open - 1));
      // This is the closing quote itself; the loop's increment moves on from there.
      i = end + close.size() - 1;
      continue;
    }
    if (source[i] != '"') continue;
    std::string literal;
    std::size_t j = i + 1;
    for (; j < source.size() && source[j] != '"'; ++j) {
      // A backslash that is the very last character of the source has nothing to escape and is
      // kept as it is, which also keeps the read of the next character in range.
      if (source[j] != '\\' || j + 1 >= source.size()) {
        literal += source[j];
        continue;
      }
      const char e = source[++j];
      // Four escapes become control characters. Any other just loses its backslash, which is right
      // for an escaped quote or backslash; a hexadecimal escape such as \xC3 comes out as the
      // three characters xC3.
      literal += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == '0' ? '\0' : e;
    }
    out.push_back(std::move(literal));
    // `j` is on the closing quote, or at the end of the source when the literal is not closed, and
    // then the outer loop ends too.
    i = j;
  }
  return out;
}

// Collects literals from the .cpp and .h files below the source root and puts the policy-like ones
// through `agrees`. Adjacent literals are not joined, so a policy split over several lines arrives
// as fragments; a fragment the reader declines counts as agreement.
TEST(DirectReader, AgreesOnEveryPolicyTextOfTheTests) {
  // The macro has to name an existing directory when the test runs, since the directory iterator
  // throws on a path it cannot open.
  const std::filesystem::path root = OPC_TEST_SOURCE_DIR;
  std::size_t texts = 0;
  std::size_t accepted_count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto extension = entry.path().extension();
    if (extension != ".cpp" && extension != ".h") continue;
    // Binary mode keeps the bytes as they are in the file, without translating line ends.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    for (const std::string& literal : string_literals(buffer.str())) {
      // Either keyword anywhere in the literal is enough. The filter is loose on purpose of
      // coverage: broken and partial policies are useful inputs as well.
      if (literal.find("permit") == std::string::npos && literal.find("forbid") == std::string::npos) continue;
      bool accepted = false;
      // The message names the source file, since the literal alone does not tell which test it
      // came from.
      EXPECT_TRUE(agrees(literal, &accepted)) << "from " << entry.path();
      ++texts;
      // The bool adds 0 or 1.
      accepted_count += accepted;
    }
  }
  // The collection found the tests' policies, and the reader took a good share of them.
  EXPECT_GT(texts, 300u);
  // Together with the check before it, this keeps the test from passing on nothing, for example
  // with a wrong root or a reader that declines too much. With 400 texts, at least 101 must be
  // accepted.
  EXPECT_GT(accepted_count, texts / 4);
}

// ---- generated policies and their mutations ----------------------------------------------------

class Generator {
 public:
  // A fixed seed repeats the same policies with the same build. Another standard library or
  // compiler may give others, because the distribution's algorithm and the evaluation order of the
  // operands of `+` are not fixed by the language.
  explicit Generator(unsigned seed) : random_(seed) {}

  // Writes a policy from the top down: annotations, scope, clauses, with each method below
  // standing for one level of the grammar. The text is mostly valid, not always: the caller counts
  // acceptances and does not demand them.
  std::string policy() {
    std::string out;
    const std::size_t annotations = pick(3);
    for (std::size_t i = 0; i < annotations; ++i) {
      // The `k` names differ by their index, but `id`, `doc` and `if` can be drawn twice. That
      // yields a repeated annotation, which the reader has to decline.
      out += "@" + one({"id", "doc", "if", "k" + std::to_string(i)});
      // Half of the annotations get no value, which is a form of its own, as in `@if`.
      if (pick(2)) out += "(" + string() + ")";
      out += blank();
    }
    out += one({"permit", "forbid"}) + blank() + "(" + scope_element("principal", "?principal") + "," +
           action_element() + "," + scope_element("resource", "?resource") + ")";
    const std::size_t clauses = pick(4);
    for (std::size_t i = 0; i < clauses; ++i) out += blank() + one({"when", "unless"}) + " {" + expr(0) + "}";
    return out + blank() + ";";
  }

 private:
  // The distribution includes both ends, so pick(3) gives 0, 1 or 2. `n` must be at least 1: for
  // 0, `n - 1` wraps to the largest value and the result is no usable index.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  // The braces build the whole list before one entry is drawn, so an option that itself called
  // `pick` would use up random numbers even when not chosen. The list must not be empty.
  std::string one(std::initializer_list<std::string> options) { return *(options.begin() + pick(options.size())); }
  // The comment option carries its own newline; without it the comment would swallow whatever
  // policy text follows.
  std::string blank() { return one({"", " ", "\n  ", " // note\n", "\t"}); }
  std::string string() {
    return one({"\"\"", "\"a\"", "\"x y\"", "\"q\\\"t\"", "\"\\n\\u{41}\"", "\"a*b\"", "\"\xC3\xA9\xE6\x97\xA5\""});
  }
  // `\*` is an escape of patterns only.
  std::string pattern() { return pick(3) ? string() : "\"a\\*b*\""; }
  // `context` and `principal` are here because a variable's name is also a valid type name after
  // `is`, and a reader that looks only at the word could take it for the variable.
  std::string type() { return one({"User", "ns::User", "a::b::Doc", "context", "principal"}); }
  std::string uid(const std::string& type) { return type + "::" + string(); }

  // The caller passes the slot that belongs to the variable, since the reader declines a slot in
  // the wrong place, such as `principal == ?resource`.
  std::string scope_element(const std::string& var, const std::string& slot) {
    switch (pick(6)) {
      case 0: return var;
      case 1: return var + " == " + (pick(2) ? uid("User") : slot);
      case 2: return var + " in " + (pick(2) ? uid("ns::Group") : slot);
      case 3: return var + " is " + type();
      case 4: return var + " is " + type() + " in " + (pick(2) ? uid("Group") : slot);
      // The bare variable again, this time with blanks around it, so the form without a constraint
      // comes up in two of six draws.
      default: return " " + var + blank();
    }
  }
  // Every type used here ends in `Action`, with or without a namespace, because the reader
  // declines other types in the action's place. The list form sometimes ends in a comma, which is
  // allowed.
  std::string action_element() {
    switch (pick(4)) {
      case 0: return "action";
      case 1: return "action == " + uid("Action");
      case 2: return "action in " + uid("ns::Action");
      default: return "action in [" + uid("Action") + ", " + uid("Action") + one({"", ","}) + "]";
    }
  }

  // `depth` counts the enclosing expressions, not the operators: a chain's operands keep its
  // depth, and parts nested inside an operand get one more.
  std::string expr(int depth) {
    // An `if` is written only at the start of an expression and not as an operand, because the
    // reader declines `context.a || if ...`. Inside a chain it can still appear within
    // parentheses, a set or a record. From depth 3 on, no more are opened.
    if (depth < 3 && pick(5) == 0) return "if " + expr(depth + 1) + " then " + expr(depth + 1) + " else " + expr(depth + 1);
    // The chain grows with a chance of one in four per step, so it averages a third of an extra
    // operand and still reaches longer runs now and then.
    std::string out = conjunction(depth);
    while (pick(4) == 0) out += " || " + conjunction(depth);
    return out;
  }
  std::string conjunction(int depth) {
    // The operands come from `relation`, which binds tighter than `&&`, so no parentheses are
    // needed for the text to parse as it was built.
    std::string out = relation(depth);
    while (pick(4) == 0) out += blank() + "&&" + blank() + relation(depth);
    return out;
  }
  std::string relation(int depth) {
    // Five of the nine draws fall through to a plain sum. A relation gets one operator at most,
    // because a chain like `1 < 2 < 3` is declined.
    switch (pick(9)) {
      case 0: return sum(depth) + one({" == ", " != ", " < ", " <= ", " > ", " >= ", " in "}) + sum(depth);
      // The options cover a single name, a path, a quoted name, and words that mean something
      // elsewhere in a policy.
      case 1: return sum(depth) + " has " + one({"a", "a.b", "principal", "\"x y\"", "when.c"});
      case 2: return sum(depth) + " like " + pattern();
      case 3: return sum(depth) + " is " + type() + (pick(2) ? " in " + sum(depth) : "");
      default: return sum(depth);
    }
  }
  std::string sum(int depth) {
    // The minus without blanks matters: before a signed operand it gives text like `1--2`, where
    // the reader must tell the subtraction from the sign.
    std::string out = product(depth);
    while (pick(3) == 0) out += one({" + ", " - ", "-"}) + product(depth);
    return out;
  }
  std::string product(int depth) {
    std::string out = unary(depth);
    while (pick(5) == 0) out += " * " + unary(depth);
    return out;
  }
  std::string unary(int depth) {
    // One to four signs, the most the reader takes in a row; `pick(4)` gives 0 to 3. Five would
    // make the policy a declined one.
    switch (pick(8)) {
      case 0: return std::string(1 + pick(4), '!') + member(depth);
      case 1: return std::string(1 + pick(4), '-') + member(depth);
      default: return member(depth);
    }
  }
  std::string member(int depth) {
    // Accesses are appended to one another, so names, indexes and method calls mix in one chain,
    // as in `context.a["x y"].isEmpty()`.
    std::string out = primary(depth);
    while (pick(3) == 0) {
      switch (pick(5)) {
        case 0: out += "." + one({"a", "b", "when", "principal"}); break;
        case 1: out += "[" + string() + "]"; break;
        // The argument is a primary one level down rather than a full expression. As `primary`
        // does not call `member`, an argument cannot start another chain without passing through
        // `expr`, which only happens below depth 3.
        case 2: out += ".contains(" + primary(depth + 1) + ")"; break;
        case 3: out += ".isEmpty()"; break;
        default: out += ".containsAny([" + primary(depth + 1) + "])"; break;
      }
    }
    return out;
  }
  std::string primary(int depth) {
    // The first eight cases contain no nested expression. Limiting the draw to them from depth 3
    // on is what ends the recursion, so a new case that calls `expr` has to go after them, with
    // both counts adjusted.
    const std::size_t choices = depth < 3 ? 13 : 8;
    switch (pick(choices)) {
      case 0: return std::to_string(pick(1000));
      // Seven times out of eight this is the largest signed 64-bit integer. Otherwise it is one
      // more, which fits only when a minus stands before it, so it tests the folding of the sign
      // at the very edge.
      case 1: return pick(8) ? "9223372036854775807" : "9223372036854775808";
      case 2: return string();
      case 3: return one({"true", "false"});
      case 4: return one({"principal", "action", "resource", "context"});
      case 5: return uid(one({"User", "a::b::C"}));
      case 6: return one({"ip(\"10.0.0.1\")", "decimal(\"1.25\")", "ip(\"::1\").isIpv6()"});
      case 7: return "context." + one({"a", "b", "c"});
      case 8: return "(" + expr(depth + 1) + ")";
      case 9: return "[" + expr(depth + 1) + ", " + expr(depth + 1) + "]";
      case 10: return "{a: " + expr(depth + 1) + ", \"b\": " + expr(depth + 1) + "}";
      case 11: return "[]";
      default: return "{}";
    }
  }

  // The one state the methods share. Each draw moves it on, so adding or reordering a draw
  // anywhere changes the policies that follow.
  std::mt19937 random_;
};

// The text with one token dropped, doubled or swapped with the next, cut short, or given a stray
// character.
std::vector<std::string> mutations(const std::string& text, std::mt19937& random) {
  // Gives fifteen texts, five from each of three rounds, or none when the text does not tokenize
  // or has fewer than two tokens.
  std::vector<std::string> out;
  auto tokens = tokenize(text);
  if (!tokens || tokens->size() < 2) return out;
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  for (int round = 0; round < 3; ++round) {
    // The draw leaves out the last token, so that the next one exists. With ten tokens the index
    // is 0 to 8.
    const Token& t = (*tokens)[pick(tokens->size() - 1)];
    // The reference points into the token vector, so subtracting its start gives the index back.
    const Token& next = (*tokens)[&t - tokens->data() + 1];
    out.push_back(text.substr(0, t.start) + text.substr(t.end));
    out.push_back(text.substr(0, t.end) + " " + std::string(t.text) + text.substr(t.end));
    // What stood between the two tokens is replaced by one blank. For `a == b` with `a` drawn, the
    // result is `== a b`.
    out.push_back(text.substr(0, t.start) + std::string(next.text) + " " + std::string(t.text) + text.substr(next.end));
    // The length drawn is below the full size, so something is always cut. The cut is made by
    // bytes and may fall inside a token or a multibyte character, or leave nothing.
    out.push_back(text.substr(0, pick(text.size())));
    // Besides characters and marks that are out of place, the list has a multibyte letter and the
    // byte FF, which occurs nowhere in valid UTF-8.
    static const char* const strays[] = {"#", "\"", "\\", "$", "?x", "\xC3\xA4", "\xFF", ".", ",", "::", "(", "}"};
    // One more than the size lets the stray also land after the last byte.
    const std::size_t at = pick(text.size() + 1);
    out.push_back(text.substr(0, at) + strays[pick(std::size(strays))] + text.substr(at));
  }
  return out;
}

TEST(DirectReader, AgreesOnGeneratedPoliciesAndTheirMutations) {
  // The mutations draw from an engine of their own, so changing how many there are leaves the
  // generated policies as they were.
  Generator generator(20261215);
  std::mt19937 random(7);
  std::size_t accepted_count = 0;
  constexpr std::size_t policies = 300;
  for (std::size_t i = 0; i < policies; ++i) {
    const std::string text = generator.policy();
    bool accepted = false;
    // ASSERT stops at the first disagreement; its message already holds the policy text and both
    // forms.
    ASSERT_TRUE(agrees(text, &accepted));
    accepted_count += accepted;
    // A mutated text may be valid or not, so its acceptance is not counted. What matters is that
    // an accepted one matches the reference.
    for (const std::string& mutated : mutations(text, random)) ASSERT_TRUE(agrees(mutated));
  }
  // Most generated policies are valid, and valid ones the reader takes.
  EXPECT_GT(accepted_count, policies * 2 / 5);
}

// ---- deep input and the entry ------------------------------------------------------------------

std::string with_condition(const std::string& body) {
  return "permit(principal, action, resource) when { " + body + " };";
}

// For example, nest("(", "1", ")", 2) is `((1))`. Opening and closing parts need not match in
// kind: `if true then ` closes with ` else 2`.
std::string nest(const std::string& open, const std::string& inner, const std::string& close, std::size_t depth) {
  std::string out;
  out.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) out += open;
  out += inner;
  for (std::size_t i = 0; i < depth; ++i) out += close;
  return out;
}

// The entry's outcome as text: the template's form, or every error with its location.
std::string outcome(const Result<ast::Template>& result, std::string_view text) {
  if (result) return direct_reader_support::template_form(*result, text);
  std::string out;
  for (const std::string& line : conversion_support::describe(result.error())) out += line + "\n";
  return out;
}

// Runs the two reference steps without the direct reader. The ID has to be the same `p` the tests
// hand to the entry, because the ID is part of the form compared.
std::string reference_outcome(std::string_view text) {
  auto node = parse_policy(text);
  // The syntax errors are wrapped again, because the result of parsing holds a node and `outcome`
  // takes a result that holds a template.
  if (!node) return outcome(std::unexpected(std::move(node.error())), text);
  return outcome(cst_to_ast::to_policy_template(*node, ast::PolicyID("p")), text);
}

TEST(DirectReader, DeepNestingIsDeclinedAndTheEntryGivesTheReferenceOutcome) {
  // Far past any bound: declined at once, without following the nest.
  for (const std::string& text : {with_condition(nest("(", "1", ")", 100000)), with_condition(nest("!(", "true", ")", 100000)),
                                  with_condition(nest("[", "1", "]", 100000)), with_condition(std::string(100000, '!') + "true")}) {
    // The message is cut to 80 bytes, as these texts are over 100,000 bytes long.
    EXPECT_FALSE(cst_to_ast::read_template_directly(text, ast::PolicyID("p"))) << text.substr(0, 80);
  }
  // Just past the bound, and deep enough for the reference's own nesting limit: the entry gives
  // the reference's template or errors.
  const std::size_t bound = cst_to_ast::direct_reader_max_nesting;
  const std::vector<std::string> texts = {
      with_condition(nest("(", "1", ")", bound)),
      with_condition(nest("if true then ", "1", " else 2", bound)),
      with_condition(nest("[", "1", "]", bound)),
      with_condition(nest("(", "1", ")", 5000)),
      with_condition(std::string(5000, '!') + "true"),
  };
  for (const std::string& text : texts) {
    // Checked before the comparison, so that it is known to cover texts the direct reader does not
    // take.
    EXPECT_FALSE(cst_to_ast::read_template_directly(text, ast::PolicyID("p"))) << text.substr(0, 80);
    EXPECT_EQ(outcome(cst_to_ast::parse_policy_template(text, ast::PolicyID("p")), text), reference_outcome(text))
        << text.substr(0, 80);
  }
  // One level less is within the bound and read directly.
  for (const std::string& within : {with_condition(nest("(", "1", ")", bound - 1)),
                                    with_condition(nest("if context.a then ", "1", " else 2", bound - 1))}) {
    // With the texts above this pins the bound from both sides: `bound` levels are declined and
    // `bound - 1` are read. Acceptance needs its own check, as `agrees` is content with a decline.
    bool accepted = false;
    EXPECT_TRUE(agrees(within, &accepted));
    EXPECT_TRUE(accepted) << within.substr(0, 80);
  }
}

// Flat chains longer than the reader's first room holds: their operands, signs and accesses
// move to the heap as they grow, and are read directly all the same.
TEST(DirectReader, LongChainsAreReadDirectly) {
  // `terms` counts the first part too, so 40 gives it and 39 repeats. In the sum below each repeat
  // adds two operands, which makes 79.
  auto chain = [](const std::string& first, const std::string& next, std::size_t terms) {
    std::string out = first;
    for (std::size_t i = 1; i < terms; ++i) out += next;
    return out;
  };
  // Each text stretches a different kind of chain: sums, products, Boolean joins with literals to
  // fold, accesses on one member, and calls spread over the operands of `&&`.
  const std::vector<std::string> texts = {
      with_condition(chain("context.a", " + context.a - 1", 40) + " > 0"),
      with_condition(chain("2", " * context.b", 40) + " == 0"),
      with_condition(chain("context.c", " && true || context.d", 40)),
      with_condition(chain("context", ".e[\"f\"]", 40) + ".contains(1)"),
      with_condition(chain("[1]", ".contains(2) && [3]", 40)),
  };
  for (const std::string& text : texts) {
    bool accepted = false;
    EXPECT_TRUE(agrees(text, &accepted)) << text.substr(0, 80);
    EXPECT_TRUE(accepted) << text.substr(0, 80);
  }
}

// Names too long to be held inline, read once and again, more of them than the reader keeps
// to share: the template is the reference's, and a name read twice in a row is one block.
TEST(DirectReader, LongAttributeNamesAreKeptAndShared) {
  // Every name is read three times in a row, twice after a dot and once in brackets, and then a
  // longer one starting with `x` follows. That makes twelve distinct names in one condition.
  const std::string names[] = {"policy_1__temporal_0", "policy_1__temporal_1", "a_rather_long_field",
                               "another_long_field", "one_more_long_field", "the_last_long_field"};
  std::string condition = "true";
  for (const std::string& name : names)
    condition += " && context." + name + " == context[\"" + name + "\"] && context." + name + ".x" + name + " > 0";
  bool accepted = false;
  EXPECT_TRUE(agrees(with_condition(condition), &accepted));
  EXPECT_TRUE(accepted);

  const std::string text = with_condition("context.policy_7__temporal_0 < context.policy_7__temporal_0");
  auto read = cst_to_ast::read_template_directly(text, ast::PolicyID("p"));
  ASSERT_TRUE(read);
  // The casts give a null pointer when the node is of another kind, so they are asserted before
  // the pointers are followed.
  const auto* less = read->body().non_scope_condition()->as<ast::Expr::BinaryApp>();
  ASSERT_NE(less, nullptr);
  const auto* left = less->arg1->as<ast::Expr::GetAttr>();
  const auto* right = less->arg2->as<ast::Expr::GetAttr>();
  ASSERT_TRUE(left && right);
  EXPECT_EQ(left->attr, "policy_7__temporal_0");
  // This compares addresses, not characters: equal text in two separate blocks would pass the
  // check before it and fail here.
  EXPECT_EQ(left->attr.data(), right->attr.data());
}

// Mixes texts that convert with ones that fail in parsing or in conversion. It does not look at
// which road the entry took, only that the template, or the errors with their locations, equal the
// reference's.
TEST(DirectReader, EntryGivesTheReferenceOutcomeAcceptedOrNot) {
  const std::vector<std::string> texts = {
      "permit(principal, action, resource);",
      "@id(\"x\") forbid(principal == User::\"a\", action in [Action::\"r\"], resource) when { context.a < 3 } unless { "
      "principal has b };",
      "permit(principal, action, resource) when { foo };",
      "permit(principal, action, resource) when { 1 + };",
      "permit(principal == ?resource, action, resource);",
      "@a @a permit(principal, action, resource);",
      "permit(principal, action, resource) when { \"\\q\" };",
      "",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(outcome(cst_to_ast::parse_policy_template(text, ast::PolicyID("p")), text), reference_outcome(text))
        << text;
  }
}

}  // namespace
