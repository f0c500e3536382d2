// Policy parsing: effects, annotations, scopes and their messages, condition clauses, macro
// definitions, temporal blocks, and several faulty items reported together in source order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/ast_sexpr.h"
#include "vestrin_language/extension/temporal/parse.h"
#include "vestrin_language/parser/builders/policy_parser.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::parser;

namespace orvane = orvane_policy_core::ast;

// Renders a scope reference as its uid text, or as ?slot when it is a template slot, followed by
// @start..end if it carries a location. The slot's name is not printed, so ?principal and
// ?resource look alike and just the span tells them apart: principal == ?resource gives
// ?slot@20..29.
std::string ref_text(const orvane::EntityReference& ref) {
  if (auto* uid = ref.as_euid()) {
    std::string out = (*uid)->to_string();
    // The location is optional. A reference that lost its location prints without the @ part, so
    // the loss shows up as a text mismatch instead of a null dereference.
    if (auto& loc = (*uid)->loc()) out += "@" + std::to_string(loc->start()) + ".." + std::to_string(loc->end());
    return out;
  }
  // Reached when the reference is no uid, and as_slot is dereferenced without a check: a reference
  // is taken to be either a uid or a slot.
  auto& loc = ref.as_slot()->loc;
  return "?slot" + (loc ? "@" + std::to_string(loc->start()) + ".." + std::to_string(loc->end()) : std::string());
}

// Turns a principal or resource constraint into the operator as written in the source plus its
// operand. Entity types print without a span, while references go through ref_text and bring
// theirs, which is why expected strings show "is Ns::User in ?slot@32..42".
std::string constraint_text(const orvane::PrincipalOrResourceConstraint& c) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::remove_cvref_t<decltype(v)>;
        // The alternatives have different members, so the branch must be chosen at compile time: a
        // plain if would have to compile v.ref and v.entity_type for each alternative. The final
        // else takes whatever is left and needs both members, so a new alternative has to get its
        // own branch before it.
        if constexpr (std::is_same_v<T, orvane::PrincipalOrResourceConstraint::Any>) return "any";
        else if constexpr (std::is_same_v<T, orvane::PrincipalOrResourceConstraint::In>) return "in " + ref_text(v.ref);
        else if constexpr (std::is_same_v<T, orvane::PrincipalOrResourceConstraint::Eq>) return "== " + ref_text(v.ref);
        else if constexpr (std::is_same_v<T, orvane::PrincipalOrResourceConstraint::Is>) return "is " + v.entity_type->to_string();
        else return "is " + v.entity_type->to_string() + " in " + ref_text(v.ref);
      },
      c.variant());
}

// Renders an action constraint without locations, unlike constraint_text, so action uids in the
// expected strings have no @ part. The parser stores a single uid after "in" as a list of one,
// hence action in Ns::Action::"a" prints as in [Ns::Action::"a"].
std::string action_text(const orvane::ActionConstraint& c) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<T, orvane::ActionConstraint::Any>) return "any";
        else if constexpr (std::is_same_v<T, orvane::ActionConstraint::Eq>) return "== " + v.uid->to_string();
        else {
          std::string out = "in [";
          // The separator goes in front of each uid but the first, so an empty list prints as "in
          // []" and stays distinct from "any".
          for (std::size_t i = 0; i < v.uids.size(); ++i) out += (i ? ", " : "") + v.uids[i]->to_string();
          return out + "]";
        }
      },
      c.variant());
}

// One line per policy and definition, or the errors, one per line.
std::string parse(std::string_view text) {
  ParsedPolicies parsed = parse_policies(text);
  std::string out;
  // A single faulty item turns the whole result into errors. Policies that parsed well beside it
  // are not printed, so a case with errors expects nothing but error lines.
  if (!parsed.result) {
    for (const auto& e : parsed.result.error()) out += "error: " + e.message + ast::testing::span_text(e.span) + "\n";
    return out;
  }
  // Policies are printed before macro definitions whatever their order in the source, because the
  // result holds them in two separate lists.
  for (const ast::Policy& p : parsed.result->policies) {
    out += p.effect == ast::Effect::Permit ? "permit" : "forbid";
    out += ast::testing::span_text(p.span);
    // A missing value and an empty one must stay distinguishable: @m prints as @m, but @e("")
    // prints as @e(). Values print as stored, with the backslashes of their escapes still in them.
    for (const auto& a : p.annotations) out += " @" + a.key + (a.value ? "(" + *a.value + ")" : "");
    // The order printed here is fixed, so a scope written as resource, principal, action reads the
    // same as the usual one. A variable left out of the scope prints as any.
    out += " principal " + constraint_text(p.scope.principal) + ", action " + action_text(p.scope.action) +
           ", resource " + constraint_text(p.scope.resource);
    for (const ast::Cond& c : p.conds) {
      out += c.kind == ast::CondKind::When ? " when" : " unless";
      // The clause span runs from the keyword to the closing brace, and the body brings its own
      // span: in "permit() when { true };" the clause is 9..22 and the literal 16..20.
      out += ast::testing::span_text(c.span) + " " + ast::testing::to_sexpr(c.body);
    }
    out += "\n";
  }
  for (const ast::MacroDef& d : parsed.result->macros) {
    out += "def " + d.name + ast::testing::span_text(d.span) + "(";
    // A blank follows each parameter, the last one too, so expected strings end the list with " )"
    // when there are parameters and with "()" when there are none.
    for (const auto& p : d.params) out += "?" + p.name + ast::testing::span_text(p.span) + " ";
    out += ") ";
    // Orvane bodies and temporal bodies belong to different syntax trees, each with its own
    // to_sexpr. The last branch uses std::get, which throws if the body holds a further
    // alternative, so a new kind of body needs a branch here.
    if (auto* o = std::get_if<ast::MacroBody::Orvane>(&d.body.v)) out += ast::testing::to_sexpr(o->expr);
    else if (auto* c = std::get_if<ast::MacroBody::TemporalCondition>(&d.body.v)) out += "condition " + extension::temporal::ast::to_sexpr(c->condition);
    else out += "aggregate " + extension::temporal::ast::to_sexpr(std::get<ast::MacroBody::TemporalAggregate>(d.body.v).aggregate);
    out += "\n";
  }
  return out;
}

// One input and the complete output of parse for it. The comparison is exact, so expected must
// hold each line with its closing newline, and the empty string stands for a text without items.
struct Case {
  std::string text;
  std::string expected;
};

// Gathers the mismatches of the whole table and asserts once at the end, so one run shows each
// differing case with its text and both outputs instead of stopping at the first.
void check_all(const std::vector<Case>& cases) {
  std::string faults;
  for (const Case& c : cases) {
    std::string got = parse(c.text);
    if (got != c.expected) {
      faults += "\n  text:     " + std::string(c.text) + "\n  expected: " + std::string(c.expected) + "  got:      " + got;
    }
  }
  EXPECT_TRUE(faults.empty()) << faults;
}

// Covers what surrounds the scope: texts without items, omitted and reordered scope variables,
// repeated annotations, which are kept and not merged, and unknown keywords. For allow(foo) just
// the effect is reported, although foo is no scope variable either.
TEST(PolicyParser, PoliciesAnnotationsAndClauses) {
  // The byte order mark case has the same spans as the text without the mark: offsets count from
  // the byte after it, so permit starts at 0 and the 23 characters that follow the mark give
  // 0..23.
  check_all({
      {"", ""},
      {"  // only a comment\n", ""},
      {"permit();", "permit@0..9 principal any, action any, resource any\n"},
      {"permit(principal, action, resource,);", "permit@0..37 principal any, action any, resource any\n"},
      {"forbid(resource, principal, action);", "forbid@0..36 principal any, action any, resource any\n"},
      {"@id(\"a\") @id(\"a\") @m @e(\"\") @q(\"say \\\"hi\\\"\") permit();",
       "permit@0..54 @id(a) @id(a) @m @e() @q(say \\\"hi\\\") principal any, action any, resource any\n"},
      {"permit() when { true } unless guardrails { false };",
       "permit@0..51 principal any, action any, resource any when@9..22 true@16..20 unless@23..50 false@43..48\n"},
      {"\xEF\xBB\xBFpermit() when { true };",
       "permit@0..23 principal any, action any, resource any when@9..22 true@16..20\n"},
      {"allow();", "error: policy effect must be `permit` or `forbid`, found `allow`@0..5\n"},
      {"permit() whenever { true };",
       "error: condition keyword must be `when` or `unless`, found `whenever`@9..17\n"},
      {"allow(foo);", "error: policy effect must be `permit` or `forbid`, found `allow`@0..5\n"},
  });
}

// Pins which spans the scope messages carry. A wrong operator or operand is reported over the
// whole scope element: in permit(principal == ?x) the element starts at 7 and is 15 characters
// long, giving 7..22. A surplus or unknown variable is reported at its name, and a duplicate at
// its second occurrence. The unsupported colon form and a type used as a reference point at the
// type alone.
TEST(PolicyParser, ScopeFormsAndTheirMessages) {
  // The action type test looks at the last part of the type name and wants it to be exactly
  // Action: Action::"a" and Ns::Action::"a" pass, Ns::Actions::"a" does not. In a list the
  // offending uids are gathered into one message, in order, and the good ones are left out of it.
  check_all({
      {"permit(principal == Ns::User::\"a\", action == Ns::Action::\"r\", resource in Ns::Doc::\"d\");",
       "permit@0..88 principal == Ns::User::\"a\"@20..33, action == Ns::Action::\"r\", resource in Ns::Doc::\"d\"@74..86\n"},
      {"permit(principal is Ns::User in ?principal, action in [Ns::Action::\"a\", Ns::Action::\"b\"], resource is R);",
       "permit@0..105 principal is Ns::User in ?slot@32..42, action in [Ns::Action::\"a\", Ns::Action::\"b\"], "
       "resource is R\n"},
      {"permit(principal == ?resource, action in Ns::Action::\"a\", resource);",
       "permit@0..68 principal == ?slot@20..29, action in [Ns::Action::\"a\"], resource any\n"},
      {"permit(action in []);", "permit@0..21 principal any, action in [], resource any\n"},
      {"permit(principal, action, resource, foo);",
       "error: this policy has an extra element in the scope: `foo`@36..39\n"},
      {"permit(principal, foo);",
       "error: unexpected scope variable `foo`; expected `principal`, `action`, or `resource`@18..21\n"},
      {"permit(principal == ?x);",
       "error: `?x` is not a recognized template slot; did you mean `?principal`?@7..22\n"},
      {"permit(resource in 5);",
       "error: expected an entity reference (`Ns::Type::\"id\"`) or a template slot (`?resource`)@7..20\n"},
      {"permit(action == [Ns::Action::\"a\"]);",
       "error: action scope expects an action reference (`Ns::Action::\"id\"`)@7..34\n"},
      {"permit(action in [Ns::Action::\"a\", 1]);",
       "error: action scope expects an action reference (`Ns::Action::\"id\"`)@7..37\n"},
      {"permit(principal is Ns::User == Ns::User::\"a\");",
       "error: `is Type == ...` is not valid; only `is Type in ...` is allowed@7..45\n"},
      {"permit(principal = Ns::User::\"a\");",
       "error: `=` is not a valid operator in this scope; did you mean `==`?@7..32\n"},
      {"permit(principal != Ns::User::\"a\");", "error: scope only allows `==` or `in`, found `!=`@7..33\n"},
      {"permit(principal, principal);", "error: duplicate `principal` in scope@18..27\n"},
      {"permit(action, action);", "error: duplicate `action` in scope@15..21\n"},
      {"permit(resource, resource);", "error: duplicate `resource` in scope@17..25\n"},
      {"permit(action is Ns::Action);", "error: `action is Type` is not valid in the action scope@7..27\n"},
      // Only uids of an action type may stand in the action scope; the offending ones are named.
      {"permit(principal, action == User::\"x\", resource);",
       "error: expected an entity uid with type `Action` but got `User::\"x\"`@18..37\n"},
      {"permit(action in [User::\"a\", Ns::Action::\"b\"]);",
       "error: expected an entity uid with type `Action` but got `User::\"a\"`@7..45\n"},
      {"permit(action in [A::\"a\", Ns::Action::\"b\", B::\"c\", C::\"d\"]);",
       "error: expected entity uids with type `Action` but got `A::\"a\"`, `B::\"c\"`, and `C::\"d\"`@7..58\n"},
      {"permit(action in Ns::Actions::\"a\");",
       "error: expected an entity uid with type `Action` but got `Ns::Actions::\"a\"`@7..33\n"},
      {"permit(action == Action::\"a\");", "permit@0..30 principal any, action == Action::\"a\", resource any\n"},
      {"permit(principal : User);",
       "error: the `principal : Type` scope form is not supported; use `principal is Type`@19..23\n"},
      {"permit(principal == Ns::User);",
       "error: `Ns::User` is not a valid entity reference; try `Ns::User::\"<id>\"` for a specific entity, or `is "
       "Ns::User` to match by type@20..28\n"},
      {"permit(principal is if::x);",
       "error: invalid entity type `if::x`: parse error: this identifier is reserved and cannot be used: if@7..25\n"},
  });
}

// A source reads each entity type once and reuses it: a type met again, through the scope, an
// entity reference or an `is` test, is the same type, and a refused type is refused at every
// use, each time at its own place.
TEST(PolicyParser, EntityTypesMetAgainAreTheSame) {
  // Ns::User appears as a scope type, as the type of a uid and in is tests across two policies,
  // and Ns::User::Admin shares its beginning, so a lookup by prefix would show here. The span of
  // an is node takes in the blank after the type: principal is Ns::User has 21 characters from 74,
  // yet its node is 74..96. For the same reason the last refused type is reported at 135..153.
  check_all({
      {"permit(principal is Ns::User, action == Ns::Action::\"r\", resource)\n"
       "when { principal is Ns::User && resource == Ns::User::\"u\" && resource is Ns::Action };\n"
       "forbid(principal == Ns::User::\"v\", action, resource is Ns::User)\n"
       "when { principal is Ns::User::Admin && context.a is Ns::User };",
       "permit@0..153 principal is Ns::User, action == Ns::Action::\"r\", resource any when@67..152 "
       "(And@74..150 (And@74..150 (Is@74..96 principal@74..83 Ns::User) (Eq@99..124 resource@99..107 "
       "Ns::User::\"u\"@111..124)) (Is@128..151 resource@128..136 Ns::Action))\n"
       "forbid@154..282 principal == Ns::User::\"v\"@174..187, action any, resource is Ns::User when@219..281 "
       "(And@226..279 (Is@226..255 principal@226..235 Ns::User::Admin) (Is@258..280 (GetAttr@258..267 "
       "context@258..265 \"a\") Ns::User))\n"},
      {"permit(principal is if::x, action, resource);\nforbid(principal, action, resource is if::x);\n"
       "permit(principal, action, resource) when { resource is if::x };",
       "error: invalid entity type `if::x`: parse error: this identifier is reserved and cannot be used: if@7..25\n"
       "error: invalid entity type `if::x`: parse error: this identifier is reserved and cannot be used: if@72..89\n"
       "error: invalid entity type `if::x`: parse error: this identifier is reserved and cannot be used: if@135..153\n"},
  });
}

// A condition's entity references share one uid per text: each still names its own type and
// id, a text written differently names the same uid, a type that fails is refused each time it
// is met, and a scope's references keep their own locations.
TEST(PolicyParser, EntityReferencesMetAgainKeepTheirOwnIds) {
  check_all({
      {"permit(principal == Ns::User::\"u\", action, resource)\n"
       "when { [Ns::User::\"u\", Ns::User::\"v\", Ns::Group::\"u\", Ns :: User :: \"u\", Ns::User::\"u\\u{41}\", "
       "Ns::User::\"uA\", Ns::User::\"u\"] };\n"
       "forbid(principal, action, resource in Ns::User::\"u\") when { Ns::User::\"v\" == Ns::User::\"u\" };",
       "permit@0..180 principal == Ns::User::\"u\"@20..33, action any, resource any when@53..179 (Set@60..177 "
       "Ns::User::\"u\"@61..74 Ns::User::\"v\"@76..89 Ns::Group::\"u\"@91..105 Ns::User::\"u\"@107..124 "
       "Ns::User::\"uA\"@126..145 Ns::User::\"uA\"@147..161 Ns::User::\"u\"@163..176)\n"
       "forbid@181..274 principal any, action any, resource in Ns::User::\"u\"@219..232 when@234..273 "
       "(Eq@241..271 Ns::User::\"v\"@241..254 Ns::User::\"u\"@258..271)\n"},
      {"permit(principal, action, resource) when { if::x::\"a\" == if::x::\"a\" };\n"
       "permit(principal, action, resource) when { if::x::\"a\" };",
       "error: invalid entity type `if::x`: parse error: this identifier is reserved and cannot be used: if@43..53\n"
       "error: invalid entity type `if::x`: parse error: this identifier is reserved and cannot be used: if@114..124\n"},
  });
}

// The good policy between the faulty items leaves no trace in the output, and parsing goes on
// after each fault, so the errors come from the first, third and fourth items.
TEST(PolicyParser, EveryFaultyItemIsReportedInSourceOrder) {
  // A body that ends too early is reported on its closing brace: the third item starts at 28, its
  // body at 45, and "1 + " ends at 49. When the text itself ends too early, the span is one byte
  // wide just past the end, so the seven bytes of "permit(" give 7..8.
  check_all({
      {"allow(principal);\npermit();\ndef orvane f() { 1 + };\nforbid(principal, principal);",
       "error: policy effect must be `permit` or `forbid`, found `allow`@0..5\n"
       "error: in `def orvane` body: unexpected end of input, expected expression@49..50\n"
       "error: duplicate `principal` in scope@70..79\n"},
      {"permit(", "error: unexpected end of input, expected identifier@7..8\n"},
  });
}

// Syntax tree nodes keep 32-bit offsets: a text past the grammar's limit is refused whole, so
// no node is ever built from it. The text is at fault, so the error is an ordinary one at its
// start.
TEST(PolicyParser, TextsPastTheGrammarsLimitAreRefused) {
  // One byte more than the limit, the shortest text that has to be refused.
  std::string text(peg::max_text_size + 1, ' ');
  // The policy is exactly 36 characters and replaces 36 blanks, so the size stays at the limit
  // plus one. With a valid policy followed by blanks, length is the one reason left to refuse the
  // text.
  text.replace(0, 36, "permit(principal, action, resource);");
  const std::string expected = "error: a text of " + std::to_string(text.size()) +
                               " bytes is longer than the parser's limit of " +
                               std::to_string(peg::max_text_size) + " bytes@0..1\n";
  // The comparison covers the whole output, so a second error beside the length message would fail
  // as well.
  EXPECT_EQ(parse(text), expected);
}

// Spans inside a definition's body count from the first character of the body, while the
// definition, its parameters and the errors count from the start of the policy text. In the first
// case ?a stands at 23 in the text and is printed as 0..2.
TEST(PolicyParser, MacroDefinitions) {
  // The overlong literal shows the shift: the body starts at 21 and the literal lies 31 characters
  // into it, so the error starts at 52 and its 20 digits end at 72. Parameters keep their declared
  // order, ?b before ?a, whatever order the body uses them in.
  check_all({
      {"def orvane f(?b, ?a) { ?a + ?b };",
       "def f@0..33(?b@13..15 ?a@17..19 ) (Add@0..7 ?a@0..2 ?b@5..7)\n"},
      {"def orvane t() { true };", "def t@0..24() true@0..4\n"},
      {"def orvane e() { Ns::x };", "error: `Ns::x` is not a valid expression@17..23\n"},
      {"def temporal c(?w) { count for ($t: Timepoint). where (formerly within ?w tp($t)) };",
       "def c@0..84(?w@15..17 ) aggregate "
       "(count 0..61 (for ($t: Timepoint)) (formerly 34..59 ?w (tp 53..59 $t)))\n"},
      {"def temporal bad() { count for };",
       "error: in `def temporal` body: unexpected end of input, expected typed binder@31..32\n"},
      // A body's failure lies at its own place in the body, shifted into the policy text.
      {"def temporal big() { exists (n: Long). tp(n) && n > 99999999999999999999 };",
       "error: in `def temporal` body: integer literal `99999999999999999999` does not fit in a signed 64-bit "
       "integer@52..72\n"},
  });
}

// A temporal block carries two kinds of spans. The block and its body are placed in the policy
// text, here 14..54 and 25..53, while nodes of the condition count from the start of the body, so
// the predicate at 0..27 lies at 25..52 in the text. The body span includes the blank before the
// closing brace.
TEST(PolicyParser, TemporalBlocks) {
  // In the deep case the parentheses start at 35, so the 181st stands at 215, and the span
  // 215..223 is that innermost group, (1 == 1), of eight characters. In the four-policy case order
  // within a conjunction decides: x > 3 passes after the predicate that binds x and is refused
  // before it. Just the second policy and the first block of the third are at fault.
  check_all({
      {"permit() when temporal { Ns::Action::\"a\"::request {} };",
       "permit@0..55 principal any, action any, resource any when@9..54 (Temporal@14..54 body@25..53 (pred 0..27 Ns::Action::\"a\" request))\n"},
      {"permit() when { !temporal { Ns::Action::\"a\"::request {} } && true };",
       "permit@0..68 principal any, action any, resource any when@9..67 "
       "(And@16..65 (Not@16..57 (Temporal@17..57 body@28..56 (pred 0..27 Ns::Action::\"a\" request))) true@61..65)\n"},
      // The temporal parser's own messages, each at its place in the block, shifted into the
      // policy text: the offending token, the literal, the construct written too deeply.
      {"permit() when temporal { Ns::Action::\"a\" };",
       "error: unexpected end of input, expected comparison operator@41..42\n"},
      {"permit() when temporal { A::\"a\"::ev {} && && x };",
       "error: unexpected token `&&`, expected temporal condition@42..43\n"},
      {"permit() when temporal { exists (s: String). tp(s) && s == \"a\\q\" };",
       "error: the input `\\q` is not a valid escape@59..64\n"},
      {"permit() when { true && temporal { " + std::string(181, '(') + "1 == 1" + std::string(181, ')') + " } };",
       "error: " + extension::temporal::written_too_deeply_message() + "@215..223\n"},
      // The checks' messages name no node: at the block's body.
      {"permit() when temporal { x > 3 };",
       "error: variable `x` is free in this temporal condition (bound by no `exists` binder or aggregation `for` "
       "list); a temporal condition must be closed — wrap it as `exists (x: <type>). (…)`, or use `*` to match any "
       "value@25..31\n"},
      // The blocks of one text are checked one after another: a refused block leaves nothing
      // behind for the blocks after it, and a block that passed lets no later fault through.
      {"permit() when temporal { exists (x: T). A::\"a\"::ev { f: x } && x > 3 };\n"
       "permit() when temporal { exists (x: T). x > 3 && A::\"a\"::ev { f: x } };\n"
       "permit() when { temporal { exists (x: T). A::\"a\"::ev { f: x } && (exists (y: T). y > 1 && B::\"b\"::ev { g: y })"
       " } || temporal { exists (x: T). A::\"a\"::ev { f: x } && x > 3 } };\n"
       "permit() when temporal { exists (x: T). A::\"a\"::ev { f: x } && x > 3 };",
       "error: variable `x` is used in a filter (a comparison or negation) that is not range-restricted by a preceding "
       "conjunct; place a conjunct that binds `x` (a predicate, `tp`, or a binding equality) before it@97..141\n"
       "error: variable `y` is used in a filter (a comparison or negation) that is not range-restricted by a preceding "
       "conjunct; place a conjunct that binds `y` (a predicate, `tp`, or a binding equality) before it@171..255\n"},
  });
}

// The parser lists, by their place in the set, the policies with a condition that holds a call,
// a `?` parameter or a temporal block: macro expansion reads no other policy. Definitions and
// policies without such a condition take no place in the list; the grammar's own road (deep
// nesting) lists them the same way.
TEST(PolicyParser, PoliciesWithExpansionSitesAreListed) {
  // At 120 levels the direct matcher gives up and the grammar parses the text instead, as the
  // nesting checks in direct_match_test.cpp show, so this case reaches the other way of building
  // the list.
  const std::string deep = std::string(120, '(') + "f()" + std::string(120, ')');
  // Positions are zero-based and count policies alone. In the third case the two definitions are
  // skipped, the plain permit is 0, the one with ?x is 1, the temporal one is 2 and the last is 3,
  // which gives 1 and 2. A method call such as contains does not count as a call, so the first
  // case lists nothing.
  const struct {
    std::string text;
    std::vector<std::size_t> listed;
  } cases[] = {
      {"permit(); forbid() when { context.a.contains(1) && principal.b };", {}},
      {"permit() when { f(1) }; permit(); forbid() when { true } unless { 1 + g() > 2 };", {0, 2}},
      {"def orvane f() { 1 }; permit(); permit() when { ?x }; def orvane g() { 2 };\n"
       "permit() when temporal { Ns::Action::\"a\"::request {} }; permit() when { true };",
       {1, 2}},
      {"permit() when { true }; permit() when { !temporal { Ns::Action::\"a\"::request {} } && true };", {1}},
      {"permit() when { f() }; permit(); permit() when { " + deep + " }; permit() when { 1 };", {0, 2}},
  };
  for (const auto& c : cases) {
    const ParsedPolicies parsed = parse_policies(c.text);
    // Must be an ASSERT: the next line dereferences the result, which holds no policies when
    // parsing failed.
    ASSERT_TRUE(parsed.result) << c.text;
    // The list is optional, and an absent list differs from an empty one. Wrapping the expected
    // vector makes a policy set without sites require a present, empty list.
    EXPECT_EQ(parsed.result->expansion_sites, std::optional(c.listed)) << c.text;
  }
}

}  // namespace
