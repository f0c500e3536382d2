// Whole policies: scope, annotations, conditions, through the template and the policy tree.
#include <gtest/gtest.h>

#include "carriage_return_cases.h"
#include "conversion_support.h"
#include "orvane_policy_core/est/policy.h"
#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"

namespace {

using namespace conversion_support;
using namespace orvane_policy_core::parser::cst_to_ast;

// A policy text and the errors its conversions must report. The text is parsed once and that one
// syntax tree is converted twice, to a template and to a policy tree; `errors` is the exact
// ordered list for the template. With the two later fields left at their defaults, the policy tree
// must report the same list. `text` is a view, so it has to point at storage that outlives the
// test run, as the string literals below do.
struct PolicyCase {
  std::string_view text;
  // Entries read "Kind: message @ `snippet`", where the snippet is the source text the error is
  // located at. Order matters, since the lists are compared as vectors.
  std::vector<std::string> errors;
  // Errors only the template reports (slots in conditions); the policy tree accepts these.
  bool template_only = false;
  // Where the policy tree reads a clause its own way: the tree's errors.
  std::optional<std::vector<std::string>> tree_errors = std::nullopt;
};
// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// `PolicyCase`. A failing parameter then shows as its policy text instead of a dump of its bytes.
void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.text; }

class PolicyErrors : public ::testing::TestWithParam<PolicyCase> {};

// Both conversions read the same `node`, so a difference between their error lists comes from the
// conversions and not from parsing.
TEST_P(PolicyErrors, BothConversions) {
  const PolicyCase& c = GetParam();
  auto node = parse_policy(c.text);
  // Texts in the case lists must get through the grammar; a syntax error stops the test here,
  // before there is a tree to convert. The streamed message is evaluated only on failure, so
  // `node.error()` is not touched when parsing succeeded.
  ASSERT_TRUE(node) << describe(node.error()).front();
  auto template_ = to_policy_template(*node, ast::PolicyID("p"));
  auto tree = to_est_policy(*node);
  // Success is mapped to an empty list. A conversion that wrongly succeeds therefore shows up as a
  // list mismatch, and `error()` is not called on a result that holds a value.
  std::vector<std::string> template_errors = template_ ? std::vector<std::string>{} : describe(template_.error());
  std::vector<std::string> tree_errors = tree ? std::vector<std::string>{} : describe(tree.error());
  EXPECT_EQ(template_errors, c.errors);
  // An explicit `tree_errors` takes precedence and makes `template_only` irrelevant. Without it,
  // `template_only` demands that the tree converts without errors, and the default demands that
  // the tree agrees with what the template actually reported.
  if (c.tree_errors) EXPECT_EQ(tree_errors, *c.tree_errors);
  else if (!c.template_only) EXPECT_EQ(tree_errors, template_errors);
  else EXPECT_EQ(tree_errors, std::vector<std::string>{});
}

const std::string action_uid_kinds =
    "WrongNode: expected an entity uid or matching template slot, found ";

// Cases for the parenthesised scope: which variables stand where, which operators may follow them,
// and what may stand on the right-hand side. Variables are matched by position: in `permit(action,
// principal, resource)` the first two slots each give an IncorrectVariable error, while `resource`
// is in its place and gives none. A missing variable has no source text, so its snippet is empty.
std::vector<PolicyCase> scope_policy_errors_cases() {
  // Some expectations pin the order of checks. `principal < 1` is reported for its operand
  // (WrongNode), whereas `action < 1` is reported for its operator, so the two scope positions
  // must not be unified carelessly. Parentheses are looked through: `principal in (Group::"g" is
  // User)` is still InvertedIsIn, and `(x has y)` is located at `x has y` without them. In an
  // action list, wrong node kinds are reported per element, but wrong entity types are gathered
  // into one error for the whole list.
  return {
        PolicyCase{"permit();",
                   {"MissingScopeVariable: this policy is missing the `principal` variable in the scope @ ``",
                    "MissingScopeVariable: this policy is missing the `action` variable in the scope @ ``",
                    "MissingScopeVariable: this policy is missing the `resource` variable in the scope @ ``"}},
        PolicyCase{"permit(principal, action);",
                   {"MissingScopeVariable: this policy is missing the `resource` variable in the scope @ ``"}},
        PolicyCase{"permit(principal, action, resource, context, principal);",
                   {"ExtraScopeElement: this policy has an extra element in the scope: context @ `context`",
                    "ExtraScopeElement: this policy has an extra element in the scope: principal @ `principal`"}},
        PolicyCase{"permit(action, principal, resource);",
                   {"IncorrectVariable: found the variable `action` where the variable `principal` must be used @ "
                    "`action`",
                    "IncorrectVariable: found the variable `principal` where the variable `action` must be used @ "
                    "`principal`"}},
        PolicyCase{"permit(resource, action, principal);",
                   {"IncorrectVariable: found the variable `resource` where the variable `principal` must be used @ "
                    "`resource`",
                    "IncorrectVariable: found the variable `principal` where the variable `resource` must be used @ "
                    "`principal`"}},
        PolicyCase{"permit(context, action, resource);",
                   {"InvalidScopeVariable: found an invalid variable in the policy scope: context @ `context`"}},
        PolicyCase{"permit(principal: User, action, resource);",
                   {"TypeConstraints: type constraints using `:` are not supported @ `User`"}},
        PolicyCase{"permit(principal is User == User::\"a\", action, resource);",
                   {"IsWithEq: `is` cannot be used together with `==` @ `principal is User == User::\"a\"`"}},
        PolicyCase{"permit(principal in Group::\"g\" is User, action, resource);",
                   {"InvertedIsIn: when `is` and `in` are used together, `is` must come first @ `principal in "
                    "Group::\"g\" is User`"}},
        PolicyCase{"permit(principal is \"User\", action, resource);",
                   {"InvalidIsType: right hand side of an `is` expression must be an entity type name, but got "
                    "`\"User\"` @ `\"User\"`"}},
        PolicyCase{"permit(principal in (Group::\"g\" is User), action, resource);",
                   {"InvertedIsIn: when `is` and `in` are used together, `is` must come first @ `principal in "
                    "(Group::\"g\" is User)`"}},
        PolicyCase{"permit(principal, action in ((Action::\"a\" is Action)), resource);",
                   {"IsInActionScope: `is` cannot appear in the action scope @ `action in ((Action::\"a\" is Action))`"}},
        PolicyCase{"permit(principal, action, resource in (Group::\"g\" is User in Group::\"h\"));",
                   {"WrongNode: expected an entity uid or matching template slot, found an `is` expression @ "
                    "`Group::\"g\" is User in Group::\"h\"`"}},
        PolicyCase{"permit(principal, action is Action, resource);",
                   {"IsInActionScope: `is` cannot appear in the action scope @ `action is Action`"}},
        PolicyCase{"permit(principal, action in Action::\"a\" is Action, resource);",
                   {"IsInActionScope: `is` cannot appear in the action scope @ `action in Action::\"a\" is Action`"}},
        PolicyCase{"permit(principal, action == User::\"x\", resource);",
                   {"InvalidActionType: expected an entity uid with type `Action` but got `User::\"x\"` @ "
                    "`User::\"x\"`"}},
        PolicyCase{"permit(principal, action in [Action::\"a\", User::\"b\", Ns::Action::\"c\", Other::\"d\"], "
                   "resource);",
                   {"InvalidActionType: expected entity uids with type `Action` but got `User::\"b\"` and "
                    "`Other::\"d\"` @ `[Action::\"a\", User::\"b\", Ns::Action::\"c\", Other::\"d\"]`"}},
        PolicyCase{"permit(principal, action in [A::\"a\", B::\"b\", C::\"c\"], resource);",
                   {"InvalidActionType: expected entity uids with type `Action` but got `A::\"a\"`, `B::\"b\"`, and "
                    "`C::\"c\"` @ `[A::\"a\", B::\"b\", C::\"c\"]`"}},
        PolicyCase{"permit(principal < User::\"a\", action, resource);",
                   {"InvalidScopeOperator: invalid operator in the policy scope: < @ `principal < User::\"a\"`"}},
        PolicyCase{"permit(principal, action != Action::\"a\", resource);",
                   {"InvalidActionScopeOperator: invalid operator in the action scope: != @ `action != "
                    "Action::\"a\"`"}},
        PolicyCase{"permit(principal < 1, action, resource);",
                   {"WrongNode: expected an entity uid or matching template slot, found literal `1` @ `1`"}},
        PolicyCase{"permit(principal, action < 1, resource);",
                   {"InvalidActionScopeOperator: invalid operator in the action scope: < @ `action < 1`"}},
        PolicyCase{"permit(principal == ?resource, action, resource);",
                   {"WrongNode: expected an entity uid or matching template slot, found ?resource instead of "
                    "?principal @ `?resource`"}},
        PolicyCase{"permit(principal, action, resource in ?owner);",
                   {"WrongNode: expected an entity uid or matching template slot, found ?owner instead of ?resource @ "
                    "`?owner`"}},
        PolicyCase{"permit(action in [Action::\"a\"], action, resource);",
                   {"WrongEntityArgument: expected single entity uid or template slot, found set of entity uids @ "
                    "`[Action::\"a\"]`"}},
        PolicyCase{"permit(principal, action == ?principal, resource);",
                   {"WrongEntityArgument: expected single entity uid, found template slot @ `?principal`"}},
        PolicyCase{"permit(principal, action == [Action::\"a\"], resource);",
                   {"WrongEntityArgument: expected single entity uid, found set of entity uids @ `[Action::\"a\"]`"}},
        PolicyCase{"permit(principal, action in [?principal, x], resource);",
                   {"WrongEntityArgument: expected single entity uid, found template slot @ `?principal`",
                    "WrongNode: expected an entity uid, found name `x` @ `x`"}},
        PolicyCase{"permit(principal, action in ?resource, resource);",
                   {"WrongEntityArgument: expected single entity uid or set of entity uids, found template slot @ "
                    "`?resource`"}},
        PolicyCase{"permit(principal == User::\"a\" || User::\"b\", action, resource);",
                   {"WrongNode: expected an entity uid or matching template slot, found a `||` expression @ "
                    "`User::\"a\" || User::\"b\"`"}},
        PolicyCase{"permit(principal == a.b, action, resource);",
                   {"WrongNode: expected an entity uid or matching template slot, found a `.` expression @ `a.b`"}},
        PolicyCase{"permit(principal == User::\"a\" + 1, action, resource);",
                   {"WrongNode: expected an entity uid or matching template slot, found a `+/-` expression @ "
                    "`User::\"a\" + 1`"}},
        PolicyCase{"permit(principal == !x, action, resource);",
                   {"WrongNode: expected an entity uid or matching template slot, found a `!` expression @ `!x`"}},
        PolicyCase{"permit(principal == (x has y), action, resource);",
                   {"WrongNode: expected an entity uid or matching template slot, found a `has` expression @ `x has "
                    "y`"}},
        PolicyCase{"permit(principal == (a < b), action, resource);",
                   {"WrongNode: expected an entity uid or matching template slot, found a binary operator @ `a < b`"}},
        PolicyCase{"permit(principal == if a then b else c, action, resource);",
                   {"WrongNode: expected an entity uid or matching template slot, found an `if` expression @ `if a "
                    "then b else c`"}},
        PolicyCase{"permit(principal == \"alice\", action, resource);",
                   {"WrongNode: expected an entity uid or matching template slot, found literal `\"alice\"` @ "
                    "`\"alice\"`"}},
        PolicyCase{"permit(principal == User, action, resource);",
                   {"WrongNode: expected an entity uid or matching template slot, found name `User` @ `User`"}},
        PolicyCase{"permit(principal, action == read, resource);",
                   {"WrongNode: expected an entity uid, found name `read` @ `read`"}},
        PolicyCase{"permit(principal == {a: 1}, action, resource);",
                   {"WrongNode: expected an entity uid or matching template slot, found record initializer @ "
                    "`{a: 1}`"}}};
}

// `ValuesIn` copies the cases out of the temporary vector. The generated tests are numbered by
// position, so inserting a case in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Scope, PolicyErrors, ::testing::ValuesIn(scope_policy_errors_cases()));

// Cases for what surrounds the scope: annotations, the effect word and the condition clauses. This
// is where the two conversions differ, so several entries fill in `tree_errors` or
// `template_only`.
std::vector<PolicyCase> policy_parts_policy_errors_cases() {
  return {
        PolicyCase{"@id(\"a\") @id(\"b\") @id(\"c\") permit(principal, action, resource);",
                   {"DuplicateAnnotation: duplicate annotation: @id @ `@id(\"b\")`",
                    "DuplicateAnnotation: duplicate annotation: @id @ `@id(\"c\")`"}},
        PolicyCase{"@a(\"\\q\\u{zz}\") @a(\"ok\") permit(principal, action, resource);",
                   {"Unescape: the input `\\q` is not a valid escape @ `@a(\"\\q\\u{zz}\")`",
                    "Unescape: the input `\\u{z` is not a valid escape @ `@a(\"\\q\\u{zz}\")`"}},
        // The template reports an empty clause at the clause, the policy tree at its word.
        PolicyCase{"permit(principal, action, resource) when {};",
                   {"EmptyClause: `when` condition clause cannot be empty @ `when {}`"},
                   false,
                   {{"EmptyClause: `when` condition clause cannot be empty @ `when`"}}},
        // A wrong word: the template reports the word alone; the tree reports an empty body
        // without the word, or the word's error and then the body's.
        PolicyCase{"permit(principal, action, resource) whenever {};",
                   {"InvalidCondition: invalid policy condition: whenever @ `whenever`"},
                   false,
                   {{"EmptyClause: condition clause cannot be empty @ `whenever`"}}},
        PolicyCase{"permit(principal, action, resource) whenever { foo };",
                   {"InvalidCondition: invalid policy condition: whenever @ `whenever`"},
                   false,
                   {{"InvalidCondition: invalid policy condition: whenever @ `whenever`",
                     "ArbitraryVariable: invalid variable: foo @ `foo`"}}},
        PolicyCase{"allow(principal, action, resource) unless {};",
                   {"InvalidEffect: invalid policy effect: allow @ `allow`",
                    "EmptyClause: `unless` condition clause cannot be empty @ `unless {}`"},
                   false,
                   {{"InvalidEffect: invalid policy effect: allow @ `allow`",
                     "EmptyClause: `unless` condition clause cannot be empty @ `unless`"}}},
        PolicyCase{"permit(principal, action, resource) when { ?principal == ?principal } unless { ?resource };",
                   {"SlotsInConditionClause: found template slot ?principal in a `when` clause @ `?principal`",
                    "SlotsInConditionClause: found template slot ?principal in a `when` clause @ `?principal`",
                    "SlotsInConditionClause: found template slot ?resource in a `unless` clause @ `?resource`"},
                   true},
        PolicyCase{"@k(\"\\q\") permit(principal, action) when { foo } when { bar };",
                   {"Unescape: the input `\\q` is not a valid escape @ `@k(\"\\q\")`",
                    "MissingScopeVariable: this policy is missing the `resource` variable in the scope @ ``",
                    "ArbitraryVariable: invalid variable: foo @ `foo`",
                    "ArbitraryVariable: invalid variable: bar @ `bar`"}}};
}

// A second instantiation of the same fixture; the prefix `PolicyParts` keeps its generated test
// names apart from those of `Scope`.
INSTANTIATE_TEST_SUITE_P(PolicyParts, PolicyErrors, ::testing::ValuesIn(policy_parts_policy_errors_cases()));

// Cases whose effect or clause word the grammar refuses: built from a parsed policy by swapping
// the word in its tree.
TEST(PolicyParts, InvalidEffectAndConditionWords) {
  // The text is valid for the grammar but already carries two conversion errors of its own: `foo`
  // in the resource position and the unknown variable `bar` in the first clause. The `unless { 1
  // }` clause adds no error in either conversion.
  auto node = parse_policy("permit(principal, action, foo) when { bar } unless { 1 };");
  ASSERT_TRUE(node);
  // Only the inner identifier is replaced; the location around it still covers the original word.
  // That is why the message names `allow` while its snippet is `permit`.
  node->node->impl.effect.node = cst::Ident::identifier("allow");
  // A keyword that is no clause word. As with the effect, the message says `if` and the snippet
  // remains `when`.
  node->node->impl.conds[0].node->cond.node = cst::Ident::keyword(cst::Ident::Kind::If);
  auto template_ = to_policy_template(*node, ast::PolicyID("p"));
  ASSERT_FALSE(template_);
  // Three errors, not four: the template does not convert the body under a wrong clause word, so
  // `bar` goes unreported here.
  EXPECT_EQ(describe(template_.error()),
            (std::vector<std::string>{
                "InvalidEffect: invalid policy effect: allow @ `permit`",
                "InvalidScopeVariable: found an invalid variable in the policy scope: foo @ `foo`",
                "InvalidCondition: invalid policy condition: if @ `when`"}));
  // The policy tree converts the body under the wrong word too.
  auto tree = to_est_policy(*node);
  // Stops the test if the tree converts, because `tree.error()` below needs a failed result.
  ASSERT_FALSE(tree);
  // The same three errors in the same order, followed by the one for `bar`, which comes after the
  // error for its clause word.
  EXPECT_EQ(describe(tree.error()),
            (std::vector<std::string>{
                "InvalidEffect: invalid policy effect: allow @ `permit`",
                "InvalidScopeVariable: found an invalid variable in the policy scope: foo @ `foo`",
                "InvalidCondition: invalid policy condition: if @ `when`",
                "ArbitraryVariable: invalid variable: bar @ `bar`"}));
}

// Syntax tree nodes may be empty while their location survives. Both conversions must turn such a
// node into an error rather than read through it, and must go on to report the next one.
TEST(PolicyParts, AbsentNodes) {
  auto node = parse_policy("@a permit(principal, action, resource) when { true };");
  ASSERT_TRUE(node);
  // `reset()` drops the content of the first annotation and, on the next line, of the only clause.
  // The locations stay, so the errors can still quote `@a` and `when { true }`.
  node->node->impl.annotations[0].node.reset();
  node->node->impl.conds[0].node.reset();
  auto template_ = to_policy_template(*node, ast::PolicyID("p"));
  ASSERT_FALSE(template_);
  const std::string empty = "EmptyNodeInvariantViolation: internal invariant violated. Parsed data node should not be empty";
  EXPECT_EQ(describe(template_.error()), (std::vector<std::string>{empty + " @ `@a`", empty + " @ `when { true }`"}));
  auto tree = to_est_policy(*node);
  ASSERT_FALSE(tree);
  // The conversions agree on the empty annotation but not on the empty clause: the template
  // reports the broken invariant, the tree an EmptyClause without a clause word, since the word
  // was lost with the node.
  EXPECT_EQ(describe(tree.error()), (std::vector<std::string>{empty + " @ `@a`",
                                                              "EmptyClause: condition clause cannot be empty @ `when { true }`"}));
}

// One policy that exercises slots, annotations and several clauses, checked in both results of a
// single call: `first` is the policy tree, `second` the template.
TEST(PolicyTemplate, ScopeConditionsAndAnnotations) {
  // No id is passed, so the default `policy0` is expected below. The annotations are written as b,
  // a, if, out of key order on purpose for the checks on ordering.
  auto both = parse_policy_or_template_to_est_and_ast(
      std::nullopt,
      "@b(\"2\") @a @if(\"x\") permit(principal == ?principal, action in Action::\"read\", resource in ?resource) "
      "when { context.a } when { context.b } unless { context.c };");
  ASSERT_TRUE(both) << describe(both.error()).front();
  const ast::Template& t = both->second;
  EXPECT_EQ(t.id().as_str(), "policy0");
  // `?principal` and `?resource`, one from each of the two scope positions that use a slot.
  EXPECT_EQ(t.slots().size(), 2u);
  std::vector<std::string> keys;
  // The map is walked in key order, not source order, so `b`, `a`, `if` comes out as `a`, `b`,
  // `if`. `@a` has no value and yields the empty string, hence `a=`. The key `if` shows that a
  // reserved word is accepted as an annotation name.
  for (const auto& [key, annotation] : t.body().annotations()) keys.push_back(key.as_str() + "=" + annotation.val);
  EXPECT_EQ(keys, (std::vector<std::string>{"a=", "b=2", "if=x"}));
  // A single uid after `in`, without brackets, still gives the `In` constraint and not a form of
  // its own.
  EXPECT_TRUE(std::holds_alternative<ast::ActionConstraint::In>(t.body().action_constraint().variant()));
  // The condition may be absent, so this has to hold before the dereferences below.
  ASSERT_TRUE(t.body().non_scope_condition());
  // Clauses are joined to the right in source order, and an `unless` body is negated first: a, b
  // and unless c become `a && (b && !c)`.
  EXPECT_EQ(ast::to_string(*t.body().non_scope_condition()), "(context.a) && ((context.b) && (!(context.c)))");
  // Both `&&` nodes are located at the whole policy, the negation at its clause.
  const auto& top = *t.body().non_scope_condition();
  // The quoted snippet opens with a backtick, and that plus `@b("2")` makes 8 characters.
  // Comparing this prefix is enough to show that the location starts at the first annotation
  // instead of at the condition.
  EXPECT_EQ(describe_loc(top.source_loc()).substr(0, 8), "`@b(\"2\")");
  // The policy tree keeps the three clauses apart and keeps the word `unless`, where the template
  // has merged them into one expression. Printing also puts annotations in key order, one to a
  // line, and writes `@a` without an empty value.
  auto printed = est::to_text(both->first);
  ASSERT_TRUE(printed);
  EXPECT_EQ(*printed,
            "@a\n@b(\"2\")\n@if(\"x\")\npermit(principal == ?principal, action in Action::\"read\", resource in "
            "?resource) when { context.a } when { context.b } unless { context.c };");
}

// Conversion needs a complete syntax tree, so a text fails either with syntax errors or with
// conversion errors.
TEST(PolicyTemplate, TextEntriesReportOneStageOnly) {
  // `1 +` lacks its right operand and fails in the grammar, so the first error holds the
  // `ToCSTError` alternative.
  auto syntax = parse_policy_or_template_to_est("permit(principal, action, resource) when { 1 + };");
  ASSERT_FALSE(syntax);
  EXPECT_TRUE(std::holds_alternative<ToCSTError>(syntax.error().front().error));
  auto conversion = parse_policy_or_template_to_est("permit(principal, action, resource) when { foo };");
  ASSERT_FALSE(conversion);
  // Comparing the whole list also proves that no syntax error accompanies the conversion error.
  EXPECT_EQ(describe(conversion.error()), std::vector<std::string>{"ArbitraryVariable: invalid variable: foo @ `foo`"});
  // An id that is passed in is used as it stands, in contrast to the default `policy0`. With no
  // clauses the template has no non-scope condition at all, rather than a literal `true`.
  auto no_condition = parse_policy_or_template_to_est_and_ast(ast::PolicyID("x"), "forbid(principal, action, resource);");
  ASSERT_TRUE(no_condition);
  EXPECT_FALSE(no_condition->second.body().non_scope_condition());
  EXPECT_EQ(no_condition->second.id().as_str(), "x");
}

// A raw carriage return inside a quoted string is refused wherever the string stands; the same
// text with the escape written out reads.
TEST(PolicyTemplate, RawCarriageReturnInAnyStringIsRefused) {
  // Failures are collected as text and compared once at the end, so one run names every position
  // that goes wrong instead of stopping at the first.
  std::string faults;
  for (const carriage_return_cases::Case& c : carriage_return_cases::cases()) {
    auto refused = parse_policy_template(c.text, ast::PolicyID("p"));
    // A result that holds a value means that the raw carriage return was accepted. Otherwise the
    // helper checks the errors against the case and has to return an empty string for the test to
    // pass.
    faults += refused ? std::string(c.where) + ": accepted\n" : carriage_return_cases::faults(refused.error(), c);
    // The counterpart: with the escape written out the text must parse, which shows that the
    // refusal was due to the raw character and not to another error in the case.
    if (!parse_policy_template(carriage_return_cases::escaped(c.text), ast::PolicyID("p")))
      faults += std::string(c.where) + ": escaped form refused\n";
  }
  EXPECT_EQ(faults, "");
}

}  // namespace
