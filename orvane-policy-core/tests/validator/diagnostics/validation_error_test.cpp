/*
 * Pins what a policy author reads when validation fails: the message, help and source label of the
 * errors, and the attribute paths and suggested names that go into them. The tests build the error
 * structs directly, without running a validator, and turn them into a ValidationError to compare
 * texts, kind numbers, equality and hashing. Typed expressions made by the small helpers feed the
 * attribute paths and tag texts, and a stub schema feeds the suggestions. The table tests add each
 * mismatch to one string and compare it with the empty string at the end, so one run reports all
 * the wrong rows.
 */
#include "orvane_policy_core/validator/diagnostics/validation_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <unordered_set>

#include "validator/type_support.h"

namespace {

using namespace vtest;
using namespace orvane_policy_core::validator::diagnostics;
using orvane_policy_core::ast::PolicyID;
using orvane_policy_core::parser::Loc;
using orvane_policy_core::parser::share_source;
using t::LubHelp;
using t::Type;
using ve::AttributeAccess;
using ve::LubContext;
using ve::UnexpectedTypeHelp;
using TE = t::TypedExpr;

// The id that shows up as `policy0` in the expected messages; changing it means changing those
// texts too.
const PolicyID pid("policy0");

// Passing no type gives an untyped node, which the path test needs to see where a walk ends.
TE typed_var(ast::Var v, std::optional<Type> ty) { return TE(TE::Var{v}, std::nullopt, std::move(ty)); }
// Wraps e as the target of an attribute access, so nested calls read from the inside out: the
// access made last is the outermost node. The type belongs to the access itself and not to e, and
// leaving it out makes the access untyped.
TE typed_get(TE e, std::string attr, std::optional<Type> ty = std::nullopt) {
  return TE(TE::GetAttr{TE::Ref::make(std::move(e)), std::move(attr)}, std::nullopt, std::move(ty));
}
// Used as the tag of a tag access; the message prints the literal with its quotes, as `"t"`.
TE typed_str(const char* s) { return TE(TE::Lit{ast::Literal(s)}, std::nullopt, str()); }

// Pairs an error with the exact texts it must give. An absent help means that help() must return
// nothing, which is not the same as an empty string.
struct Rendered {
  ValidationError error;
  std::string message;
  std::optional<std::string> help;
};

// Every kind, every help variant: one table, every fault printed at once.
TEST(ValidationError, MessagesAndHelpOfEveryKind) {
  auto uid_view = uid("Action", "view");
  // The path is stored from the accessed attribute back towards the entity, so {"b", "a"} prints
  // as `a.b` in the rows below.
  AttributeAccess on_user(AttributeAccess::OnEntity{t::EntityLUB::single_entity(entity_type("User")), {"b", "a"}});
  // Rows of one kind vary its flags and optional parts. String, Long, String prints as "Long and
  // String": duplicates fall away and the given order is not kept. B, {}, A prints as "A, B, and
  // {}", with a comma before the last of three. An empty list of expected types leaves two spaces
  // in the message. A tag access names the entity type only when the bound holds a single one;
  // with two types, or with no bound, that part of the sentence is dropped.
  const Rendered cases[] = {
      {ve::UnrecognizedEntityType{{}, pid, "Usr", "User"}, "for policy `policy0`, unrecognized entity type `Usr`",
       "did you mean `User`?"},
      {ve::UnrecognizedEntityType{{}, pid, "Usr", std::nullopt}, "for policy `policy0`, unrecognized entity type `Usr`",
       std::nullopt},
      {ve::UnrecognizedActionId{{}, pid, "Action::\"vew\"",
                                ve::UnrecognizedActionIdHelp{ve::UnrecognizedActionIdHelp::Kind::SuggestAlternative,
                                                             "Action::\"view\""}},
       "for policy `policy0`, unrecognized action `Action::\"vew\"`", "did you mean `Action::\"view\"`?"},
      {ve::UnrecognizedActionId{{}, pid, "Action::\"v\"",
                                ve::UnrecognizedActionIdHelp{
                                    ve::UnrecognizedActionIdHelp::Kind::AvoidActionTypeInActionId,
                                    "Action::\"Action::\\\"v\\\"\""}},
       "for policy `policy0`, unrecognized action `Action::\"v\"`",
       "did you intend to include the type in action `Action::\"Action::\\\"v\\\"\"`?"},
      {ve::UnrecognizedActionId{{}, pid, "Action::\"x\"", std::nullopt},
       "for policy `policy0`, unrecognized action `Action::\"x\"`", std::nullopt},
      {ve::InvalidActionApplication{{}, pid, true, true},
       "for policy `policy0`, unable to find an applicable action given the policy scope constraints",
       "try replacing `==` with `in` in the principal clause and the resource clause"},
      {ve::InvalidActionApplication{{}, pid, true, false},
       "for policy `policy0`, unable to find an applicable action given the policy scope constraints",
       "try replacing `==` with `in` in the principal clause"},
      {ve::InvalidActionApplication{{}, pid, false, true},
       "for policy `policy0`, unable to find an applicable action given the policy scope constraints",
       "try replacing `==` with `in` in the resource clause"},
      {ve::InvalidActionApplication{{}, pid, false, false},
       "for policy `policy0`, unable to find an applicable action given the policy scope constraints", std::nullopt},
      {ve::UnexpectedType{{}, pid, {lng()}, str(), UnexpectedTypeHelp::TryUsingLike},
       "for policy `policy0`, unexpected type: expected Long but saw String",
       "try using `like` to examine the contents of a string"},
      {ve::UnexpectedType{{}, pid, {set(any_entity()), any_entity()}, tru(), std::nullopt},
       "for policy `policy0`, unexpected type: expected Set<__orvane::internal::AnyEntity>, or "
       "__orvane::internal::AnyEntity but saw __orvane::internal::True",
       std::nullopt},
      {ve::UnexpectedType{{}, pid, {}, lng(), std::nullopt}, "for policy `policy0`, unexpected type: expected  but saw Long",
       std::nullopt},
      {ValidationError::incompatible_types({}, pid, {str(), lng(), str()}, LubHelp::None, LubContext::Conditional),
       "the types Long and String are not compatible",
       "for policy `policy0`, both branches of a conditional must have compatible types. Types must be exactly equal "
       "to be compatible"},
      {ValidationError::incompatible_types({}, pid, {ety("B"), rec({}), ety("A")}, LubHelp::EntityRecord,
                                           LubContext::Set),
       "the types A, B, and {} are not compatible",
       "for policy `policy0`, elements of a set must have compatible types. Entity and record types are never "
       "compatible even when their attributes would be compatible"},
      {ValidationError::incompatible_types({}, pid, {lng()}, LubHelp::RecordWidth, LubContext::Equality),
       "the types Long are not compatible",
       "for policy `policy0`, both operands to a `==` expression must have compatible types. Compatible record types "
       "must have exactly the same attributes"},
      {ve::UnsafeAttributeAccess{{}, pid, on_user, "c", true},
       "for policy `policy0`, attribute `a.b` on entity type `User` not found",
       "did you mean `c`? (there may also be additional attributes that the validator is not able to reason about)"},
      {ve::UnsafeAttributeAccess{{}, pid, on_user, "c", false},
       "for policy `policy0`, attribute `a.b` on entity type `User` not found", "did you mean `c`?"},
      {ve::UnsafeAttributeAccess{{}, pid, on_user, std::nullopt, true},
       "for policy `policy0`, attribute `a.b` on entity type `User` not found",
       "there may be additional attributes that the validator is not able to reason about"},
      {ve::UnsafeAttributeAccess{{}, pid, on_user, std::nullopt, false},
       "for policy `policy0`, attribute `a.b` on entity type `User` not found", std::nullopt},
      {ve::UnsafeOptionalAttributeAccess{{}, pid, on_user},
       "for policy `policy0`, unable to guarantee safety of access to optional attribute `a.b` on entity type `User`",
       "try testing for the attribute's presence with `e.a has b && ..`"},
      {ve::UnsafeTagAccess{{}, pid, t::EntityLUB::single_entity(entity_type("User")), typed_str("t")},
       "for policy `policy0`, unable to guarantee safety of access to tag `\"t\"` on entity type `User`",
       "try testing for the tag's presence with `.hasTag(\"t\") && ..`"},
      {ve::UnsafeTagAccess{{}, pid, *t::EntityLUB::from_types({entity_type("A"), entity_type("B")}),
                           typed_get(typed_var(ast::Var::Context, rec({})), "k", str())},
       "for policy `policy0`, unable to guarantee safety of access to tag `context.k`",
       "try testing for the tag's presence with `.hasTag(context.k) && ..`"},
      {ve::UnsafeTagAccess{{}, pid, std::nullopt, typed_str("t")},
       "for policy `policy0`, unable to guarantee safety of access to tag `\"t\"`",
       "try testing for the tag's presence with `.hasTag(\"t\") && ..`"},
      {ve::NoTagsAllowed{{}, pid, entity_type("App::User")},
       "for policy `policy0`, `.getTag()` is not allowed on entities of type `App::User` because no `tags` were "
       "declared on the entity type in the schema",
       std::nullopt},
      {ve::NoTagsAllowed{{}, pid, std::nullopt},
       "for policy `policy0`, `.getTag()` is not allowed on entities of this type because no `tags` were declared "
       "on the entity type in the schema",
       std::nullopt},
      {ve::UndefinedFunction{{}, pid, "decimel"}, "for policy `policy0`, undefined extension function: decimel",
       std::nullopt},
      {ve::WrongNumberArguments{{}, pid, 2, 3},
       "for policy `policy0`, wrong number of arguments in extension function application. Expected 2, got 3",
       std::nullopt},
      {ve::FunctionArgumentValidation{{}, pid, "failed to parse as a decimal value: `\"1.23456\"`", "advice"},
       "for policy `policy0`, error during extension function argument validation: failed to parse as a decimal "
       "value: `\"1.23456\"`",
       "advice"},
      {ve::FunctionArgumentValidation{{}, pid, "m", std::nullopt},
       "for policy `policy0`, error during extension function argument validation: m", std::nullopt},
      {ve::EmptySetForbidden{{}, pid}, "for policy `policy0`, empty set literals are forbidden in policies", std::nullopt},
      {ve::NonLitExtConstructor{{}, pid},
       "for policy `policy0`, extension constructors may not be called with non-literal expressions",
       "consider applying extension constructors inside attribute values when constructing entity or context data"},
      {ve::InternalInvariantViolation{{}, pid}, "internal invariant violated",
       "please file an issue at <the project's issue tracker> including the schema and policy for which you observed "
       "the issue"},
      {ve::InvalidEnumEntity{{}, pid, {uid("Color", "mauve"), {ast::Eid("red"), ast::Eid("green")}}},
       "for policy `policy0`: entity `Color::\"mauve\"` is of an enumerated entity type, but `\"mauve\"` is not "
       "declared as a valid eid",
       "valid entity eids: \"red\", \"green\""},
      {ve::EntityDerefLevelViolation{{}, pid, ve::EntityDerefViolationKind::literal_deref_target()},
       "for policy `policy0`, entity literals cannot be dereferenced at any level", std::nullopt},
      {ve::EntityDerefLevelViolation{{}, pid, ve::EntityDerefViolationKind::maximum_level_exceeded(1, 3)},
       "for policy `policy0`, this policy requires level 3, which exceeds the maximum allowed level (1)", std::nullopt},
  };
  std::string faults;
  // Collects the distinct kind numbers seen, so several rows of one kind count once.
  std::set<std::size_t> kinds;
  for (const Rendered& c : cases) {
    kinds.insert(c.error.kind_index());
    if (c.error.message() != c.message) faults += "message: " + c.error.message() + "\n";
    if (c.error.help() != c.help) faults += "help of " + c.message + ": " + c.error.help().value_or("<none>") + "\n";
  }
  EXPECT_EQ(faults, "");
  // Kinds are numbered from 0, and the order test below gives the last row's kind the number 16,
  // so 17 distinct numbers mean that no kind up to it lacks a row. A new kind needs both a row and
  // a higher count here.
  EXPECT_EQ(kinds.size(), 17u);
  (void)uid_view;
}

TEST(ValidationError, HierarchyNotRespectedIsOnlyAStruct) {
  // The texts are asked of the struct itself, without wrapping it in a ValidationError. Unlike
  // most messages in the table above, this one does not name the policy, although the struct holds
  // its id.
  ve::HierarchyNotRespected h{{}, pid};
  EXPECT_EQ(h.message(), "Internal invariant violated: `HierarchyNotRespected` error should never occur. Please file an issue");
  EXPECT_EQ(h.help(), "please file an issue at <the project's issue tracker> including the schema and policy that "
                      "caused this error");
}

TEST(ValidationError, KindOrderIsTheDeclaredOne) {
  // Kinds 0, 15 and 16 are checked by number, so adding, removing or moving a kind ahead of the
  // last two shifts them and fails here.
  EXPECT_EQ(ValidationError(ve::InvalidEnumEntity{{}, pid, {uid("E", "x"), {ast::Eid("a")}}}).kind_index(), 15u);
  EXPECT_EQ(ValidationError(ve::EntityDerefLevelViolation{{}, pid, ve::EntityDerefViolationKind::literal_deref_target()})
                .kind_index(),
            16u);
  EXPECT_EQ(ValidationError(ve::UnrecognizedEntityType{{}, pid, "X", std::nullopt}).kind_index(), 0u);
}

TEST(ValidationError, LocationsLabelAndTellErrorsApart) {
  auto src = share_source("permit(principal, action, resource) when { 1 + \"a\" };");
  // Takes a start and an end offset into src, with the end not included. The result is an optional
  // because an error may have no location at all.
  auto at = [&](std::size_t s, std::size_t e) { return std::optional<Loc>(Loc::make(s, e, src)); };
  // The first quote in the source opens "a", so q to q + 3 covers the three characters of that
  // literal. Counting back from q there is a space, the plus, a space and then the 1, which makes
  // q - 4 to q - 3 the operand 1.
  const std::size_t q = src->find('"');
  ValidationError a = ve::UnexpectedType{at(q, q + 3), pid, {lng()}, str(), UnexpectedTypeHelp::ConcatenationNotSupported};
  ValidationError same = ve::UnexpectedType{at(q, q + 3), pid, {lng()}, str(), UnexpectedTypeHelp::ConcatenationNotSupported};
  ValidationError elsewhere = ve::UnexpectedType{at(q - 4, q - 3), pid, {lng()}, str(), UnexpectedTypeHelp::ConcatenationNotSupported};
  // Same policy, types and help as the others, so only the missing location can set it apart.
  ValidationError unlocated = ve::UnexpectedType{{}, pid, {lng()}, str(), UnexpectedTypeHelp::ConcatenationNotSupported};
  EXPECT_EQ(a, same);
  EXPECT_NE(a, elsewhere);
  EXPECT_NE(a, unlocated);
  // Four errors go in and three stay, because a and same count as one. That needs the hash to
  // agree with equality: if equal errors hashed differently, both could be kept.
  std::unordered_set<ValidationError> set{a, same, elsewhere, unlocated};
  EXPECT_EQ(set.size(), 3u);
  auto d = a.to_diagnostic();
  // An assertion that stops the test, since labels()[0] is read right after it.
  ASSERT_EQ(d.labels().size(), 1u);
  // The label's snippet is cut from the source by the offsets, so it comes back with both quotes.
  EXPECT_EQ(d.labels()[0].loc.snippet(), "\"a\"");
  EXPECT_EQ(d.help(), "Orvane does not support string concatenation");
  EXPECT_TRUE(unlocated.to_diagnostic().labels().empty());
}

TEST(UnexpectedTypeHelp, EveryText) {
  // Calls help_text directly, so a text can be checked without building an error around it. A help
  // value added later is covered only once it has a row here.
  const std::pair<UnexpectedTypeHelp, std::string> cases[] = {
      {UnexpectedTypeHelp::TryUsingLike, "try using `like` to examine the contents of a string"},
      {UnexpectedTypeHelp::TryUsingContains,
       "try using `contains`, `containsAny`, or `containsAll` to examine the contents of a set"},
      {UnexpectedTypeHelp::TryUsingSingleContains, "try using `contains` to test if a single element is in a set"},
      {UnexpectedTypeHelp::TryUsingHas, "try using `has` to test for an attribute"},
      {UnexpectedTypeHelp::TryUsingIs, "try using `is` to test for an entity type"},
      {UnexpectedTypeHelp::TryUsingIn, "try using `in` for entity hierarchy membership"},
      {UnexpectedTypeHelp::TryUsingEqEmptyString, "try using `== \"\"` to test if a string is empty"},
      {UnexpectedTypeHelp::TypeTestNotSupported, "Orvane only supports run time type tests for entities"},
      {UnexpectedTypeHelp::ConcatenationNotSupported, "Orvane does not support string concatenation"},
      {UnexpectedTypeHelp::SetOperationsNotSupported,
       "Orvane does not support computing the union, intersection, or difference of sets"},
  };
  std::string faults;
  for (const auto& [help, text] : cases) {
    if (ve::help_text(help) != text) faults += std::string(ve::help_text(help)) + "\n";
  }
  EXPECT_EQ(faults, "");
  // These contexts do not occur in the message table, which reaches the texts for conditionals,
  // sets and equality through whole errors.
  EXPECT_EQ(ve::context_text(LubContext::Contains),
            "elements of the first operand and the second operand to a `contains` expression");
  EXPECT_EQ(ve::context_text(LubContext::ContainsAnyAll),
            "elements of both set operands to a `containsAll` or `containsAny` expression");
  EXPECT_EQ(ve::context_text(LubContext::GetTag), "tag types for a `.getTag()` operation");
}

TEST(AttributeAccess, PathsFromTypedExpressions) {
  // The table keeps a pointer to this value, so it has to outlive the cases.
  const auto view = uid("Action", "view");
  // expr is what stands before the last dot and attr the name read from it. A null action means
  // that no action is known. text is the expected description of the access, and guard the
  // expected `has` test that would protect it.
  struct Case {
    const ast::EntityUID* action;
    TE expr;
    std::string attr;
    std::string text, guard;
  };
  // In the first row the walk starts with b, passes the access to a, whose type is a record, and
  // ends at principal, whose type is the entity User; that gives `a.b` and the guard `e.a has b`.
  // The two context rows differ only in the action: with one, the text names it and the guard
  // starts at context; without one, the text has no base and the guard falls back to e. The union
  // is given as B, A and printed as A, B.
  const Case cases[] = {
      // principal.a.b with principal an entity: the path stops at the entity
      {nullptr, typed_get(typed_var(ast::Var::Principal, ety("User")), "a", rec({})), "b",
       "`a.b` on entity type `User`", "e.a has b"},
      // names that are no identifiers in the bracket form, no dot before a bracket
      {nullptr, typed_get(typed_var(ast::Var::Principal, ety("User")), "x y", rec({})), "if",
       "`[\"x y\"][\"if\"]` on entity type `User`", "e[\"x y\"] has \"if\""},
      {&view, typed_get(typed_var(ast::Var::Context, rec({})), "a", rec({})), "b",
       "`a.b` in context for Action::\"view\"", "context.a has b"},
      {nullptr, typed_get(typed_var(ast::Var::Context, rec({})), "a", rec({})), "b", "`a.b`", "e.a has b"},
      {nullptr, typed_var(ast::Var::Resource, union_of({"B", "A"})), "n", "`n` on entity types `A`, `B`", "e has n"},
      // an untyped node ends the walk with no base
      {nullptr, typed_get(typed_var(ast::Var::Principal, std::nullopt), "a", std::nullopt), "b", "`a.b`", "e.a has b"},
  };
  std::string faults;
  for (const Case& c : cases) {
    // Both texts come from the one access object, so a wrong path shows up in the description and
    // in the guard alike.
    auto access = AttributeAccess::from_expr(c.action, c.expr, c.attr);
    if (access.to_string() != c.text) faults += "text: " + access.to_string() + "\n";
    if (access.has_guard() != c.guard) faults += "guard: " + access.has_guard() + "\n";
  }
  EXPECT_EQ(faults, "");
  // With an empty path there is no attribute to name, so the guard falls back to the general form
  // with placeholder names.
  EXPECT_EQ(AttributeAccess(AttributeAccess::Other{{}}).has_guard(), "e has f");
}

// A stub whose two lists the test fills in. Its single lookups find nothing, so a suggestion can
// only come from the listed names.
class Schema : public t::ValidatorSchemaQueries {
 public:
  std::vector<ast::EntityType> types;
  std::vector<ast::EntityUID> actions;
  std::optional<t::EntityTypeFacts> get_entity_type(const ast::EntityType&) const override { return std::nullopt; }
  std::optional<ast::EntityUID> get_action_id(const ast::EntityUID&) const override { return std::nullopt; }
  std::vector<ast::EntityType> entity_type_names() const override { return types; }
  std::vector<ast::EntityUID> action_ids() const override { return actions; }
};

TEST(Suggestions, EntityTypesAndActions) {
  Schema schema;
  // With nothing listed there is no nearest name, and the answer is empty instead of an error.
  EXPECT_EQ(get_suggested_entity_type(entity_type("Usr"), schema), std::nullopt);
  EXPECT_EQ(unrecognized_action_id_help(uid("Action", "v"), schema), std::nullopt);
  // Handed over in any order; ties go to the first in name order.
  schema.types = {entity_type("Photo"), entity_type("User"), entity_type("Uses")};
  // One inserted letter turns Usr into User, while Uses takes a changed letter and an added one,
  // so User is the nearest.
  EXPECT_EQ(get_suggested_entity_type(entity_type("Usr"), schema), "User");
  // The ten letters share nothing with the three names, so in plain edit distance each is ten
  // steps away and the tie goes to Photo, the first by name.
  EXPECT_EQ(get_suggested_entity_type(entity_type("Zzzzzzzzzz"), schema), "Photo");  // no distance limit
  schema.actions = {uid("Action", "view"), uid("Action", "edit")};
  // vew is one letter short of view and further from edit.
  EXPECT_EQ(unrecognized_action_id_help(uid("Action", "vew"), schema),
            (ve::UnrecognizedActionIdHelp{ve::UnrecognizedActionIdHelp::Kind::SuggestAlternative, "Action::\"view\""}));
  // An empty id gets no suggestion even though actions are listed.
  EXPECT_EQ(unrecognized_action_id_help(uid("Action", ""), schema), std::nullopt);
  // The id of this action is itself the text Action::"v", as when the type was written into the id
  // by mistake. Asking for v must then point out that mistake and not offer a near name such as
  // view. In the printed form the inner quotes are escaped, since they are part of the id.
  schema.actions.push_back(uid("Action", "Action::\"v\""));
  EXPECT_EQ(unrecognized_action_id_help(uid("Action", "v"), schema),
            (ve::UnrecognizedActionIdHelp{ve::UnrecognizedActionIdHelp::Kind::AvoidActionTypeInActionId,
                                          "Action::\"Action::\\\"v\\\"\""}));
}

}  // namespace
