// The typing rules through whole validation: each row is one policy over the photo schema,
// checked in every request environment, with every finding expected.
#include <gtest/gtest.h>

#include "validator/validation_support.h"

namespace {

using namespace validation_test;

// Every row is checked in the environments of `view` on a photo (the album environment is
// false by the scope, so it adds nothing).
const std::string kPhotoScope = "permit(principal, action == Action::\"view\", resource is Photo)";

// One policy condition with the exact findings it must give. The two lists hold lines rendered by
// `describe`, compared as whole vectors, so a changed word, a repeated finding or another order
// fails the row.
struct Row {
  std::string condition;  // the `when` body; the scope is `view` on a photo
  // Rendered form is kind, quoted expression, then the message, with the hint, if there is one, in
  // square brackets. A condition may give both an error and a warning, so neither list implies
  // that the other is empty.
  std::vector<std::string> errors;
  // The default lets a row end after its errors and still demand that there are no warnings.
  std::vector<std::string> warnings = {};
};

// Validates each condition as a policy of its own and gathers the mismatches in one string, so a
// single run shows all the rows that differ instead of stopping at the first. A row's findings
// cannot depend on its neighbours, and rows may be added or moved freely. Another scope may be
// passed, but the condition is always put in a `when` clause after it.
void run_rows(const std::vector<Row>& rows, const std::string& scope = kPhotoScope) {
  std::string faults;
  for (const auto& row : rows) {
    // The scope carries no semicolon, since the clause and the closing `};` are added here. For
    // `principal.age > 3` the text ends in `resource is Photo) when { principal.age > 3 };`. As
    // the sole policy of its list it gets the id `p0`, which is why the expected lines name `p0`.
    auto result = validate({scope + " when { " + row.condition + " };"});
    auto errors = describe(result.errors);
    auto warnings = describe(result.warnings);
    // A difference in either list prints both, because an unexpected warning is often explained by
    // the errors beside it. The report shows the actual findings; the expected ones stay in the
    // row.
    if (errors != row.errors || warnings != row.warnings) {
      faults += "\n== " + row.condition + "\n  errors:";
      for (auto& e : errors) faults += "\n    " + e;
      faults += "\n  warnings:";
      for (auto& w : warnings) faults += "\n    " + w;
    }
  }
  // Comparing with the empty string, not testing a flag, makes gtest print the whole report when
  // something differs.
  EXPECT_EQ(faults, "");
}

// Reading an optional attribute needs a presence test whose truth is known at the read. `resource
// has size && resource.size > 3` passes, as does the `then` branch of an `if`. With the operands
// swapped the read comes before the test, and with `||` the right side is reached when the test
// was false, so both are errors. An undeclared attribute gets a different kind of error, and no
// presence test is suggested for it.
TEST(TypingRules, AttributesAndCapabilities) {
  // Along a path the finding names the step that is optional: `principal.home.zip` blames
  // `home.zip`, while `principal.manager.age` blames `manager`, although the quoted text is the
  // whole access. In the last row the faulty `a` is reported even though `b` is the field being
  // read, so building a record checks its other fields too.
  run_rows({
      {R"(principal.age > 3)",
       {},
       {}},
      {R"(principal.agee > 3)",
       {R"(UnsafeAttributeAccess `principal.agee`: for policy `p0`, attribute `agee` on entity type `User` not found [did you mean `age`?])"},
       {}},
      {R"(resource.size > 3)",
       {R"(UnsafeOptionalAttributeAccess `resource.size`: for policy `p0`, unable to guarantee safety of access to optional attribute `size` on entity type `Photo` [try testing for the attribute's presence with `e has size && ..`])"},
       {}},
      {R"(resource has size && resource.size > 3)",
       {},
       {}},
      {R"(resource.size > 3 && resource has size)",
       {R"(UnsafeOptionalAttributeAccess `resource.size`: for policy `p0`, unable to guarantee safety of access to optional attribute `size` on entity type `Photo` [try testing for the attribute's presence with `e has size && ..`])"},
       {}},
      {R"(resource has size || resource.size > 3)",
       {R"(UnsafeOptionalAttributeAccess `resource.size`: for policy `p0`, unable to guarantee safety of access to optional attribute `size` on entity type `Photo` [try testing for the attribute's presence with `e has size && ..`])"},
       {}},
      {R"(if resource has size then resource.size > 1 else false)",
       {},
       {}},
      {R"({}.a == 1)",
       {R"(UnsafeAttributeAccess `{}.a`: for policy `p0`, attribute `a` not found)"},
       {}},
      {R"("s".a == 1 || "s" has a)",
       {R"(UnexpectedType `"s"`: for policy `p0`, unexpected type: expected __orvane::internal::AnyEntity, or __orvane::internal::OpenRecord{} but saw String)", R"(UnexpectedType `"s"`: for policy `p0`, unexpected type: expected __orvane::internal::AnyEntity, or __orvane::internal::OpenRecord{} but saw String [try using `like` to examine the contents of a string])"},
       {}},
      {R"(context.n > 1)",
       {R"(UnsafeOptionalAttributeAccess `context.n`: for policy `p0`, unable to guarantee safety of access to optional attribute `n` in context for Action::"view" [try testing for the attribute's presence with `context has n && ..`])"},
       {}},
      {R"(principal.home.zip > 1)",
       {R"(UnsafeOptionalAttributeAccess `principal.home.zip`: for policy `p0`, unable to guarantee safety of access to optional attribute `home.zip` on entity type `User` [try testing for the attribute's presence with `e.home has zip && ..`])"},
       {}},
      {R"(principal.manager.age > 1)",
       {R"(UnsafeOptionalAttributeAccess `principal.manager.age`: for policy `p0`, unable to guarantee safety of access to optional attribute `manager` on entity type `User` [try testing for the attribute's presence with `e has manager && ..`])"},
       {}},
      {R"({a: principal.agee, b: 1}.b == 1)",
       {R"(UnsafeAttributeAccess `principal.agee`: for policy `p0`, attribute `agee` on entity type `User` not found [did you mean `age`?])"},
       {}},
  });
}

// Operands and branches that cannot be reached are not typed. `if true then 1 else "a"` complains
// that the condition is a Long, not that the branches differ, and `false && (1 + "a" == 2)` gives
// no type error at all. When the test is not known, as with `principal.age > 1`, both branches are
// typed and must agree.
TEST(TypingRules, ConditionalsAndShortCircuits) {
  // Truth is also folded from the right: `principal.age > 1 && false` is impossible whatever the
  // age, and `principal.age > 1 || true` is accepted. The fold gives a warning, not an error, so
  // such rows have an empty error list. A condition that is always true gives no finding.
  run_rows({
      {R"(true)",
       {},
       {}},
      {R"(if true then 1 else "a")",
       {R"(UnexpectedType `if true then 1 else "a"`: for policy `p0`, unexpected type: expected Bool but saw Long)"},
       {}},
      {R"(if principal.age > 1 then 1 else 2)",
       {R"(UnexpectedType `if principal.age > 1 then 1 else 2`: for policy `p0`, unexpected type: expected Bool but saw Long)"},
       {}},
      {R"((if principal.age > 1 then 1 else "a") == 1)",
       {R"(IncompatibleTypes `if principal.age > 1 then 1 else "a"`: the types Long and String are not compatible [for policy `p0`, both branches of a conditional must have compatible types. Types must be exactly equal to be compatible])"},
       {}},
      {R"(false && (1 + "a" == 2))",
       {},
       {R"(ImpossiblePolicy: for policy `p0`, policy is impossible: the policy expression evaluates to false for all valid requests)"}},
      {R"(true || (1 + "a" == 2))",
       {},
       {}},
      {R"(principal.age > 1 || true)",
       {},
       {}},
      {R"(principal.age > 1 && false)",
       {},
       {R"(ImpossiblePolicy: for policy `p0`, policy is impossible: the policy expression evaluates to false for all valid requests)"}},
      {R"(!true)",
       {},
       {R"(ImpossiblePolicy: for policy `p0`, policy is impossible: the policy expression evaluates to false for all valid requests)"}},
  });
}

// An entity's type in the environment settles an `is` test: the principal of `view` is a User, so
// `principal is User && !(principal is Group)` holds and `principal is Photo` makes the policy
// impossible. The text in brackets depends on both the operator and the type found: `isEmpty` on a
// String suggests comparing with `""`, whereas negating a String gives no hint.
TEST(TypingRules, UnaryLikeIsSetsRecords) {
  // In the `Color` row an error and a warning appear together. The undeclared eid is reported, yet
  // the two different literals still compare as false, so the condition is impossible as well.
  // Compare `[1, "a"].contains(1)`, where the failed set leaves an error and no warning.
  run_rows({
      {R"(-"a" == 1)",
       {R"(UnexpectedType `"a"`: for policy `p0`, unexpected type: expected Long but saw String)"},
       {}},
      {R"("a".isEmpty())",
       {R"(UnexpectedType `"a"`: for policy `p0`, unexpected type: expected Set<__orvane::internal::Any> but saw String [try using `== ""` to test if a string is empty])"},
       {}},
      {R"([]  == [1])",
       {R"(EmptySetForbidden `[]`: for policy `p0`, empty set literals are forbidden in policies)"},
       {}},
      {R"([1, "a"].contains(1))",
       {R"(IncompatibleTypes `[1, "a"]`: the types Long and String are not compatible [for policy `p0`, elements of a set must have compatible types. Types must be exactly equal to be compatible])"},
       {}},
      {R"(principal is User && !(principal is Group))",
       {},
       {}},
      {R"(principal is Photo)",
       {},
       {R"(ImpossiblePolicy: for policy `p0`, policy is impossible: the policy expression evaluates to false for all valid requests)"}},
      {R"(principal like "a*")",
       {R"(UnexpectedType `principal`: for policy `p0`, unexpected type: expected String but saw User [try using `is` to test for an entity type])"},
       {}},
      {R"("a" is User)",
       {R"(UnexpectedType `"a"`: for policy `p0`, unexpected type: expected __orvane::internal::AnyEntity but saw String [Orvane only supports run time type tests for entities])"},
       {}},
      {R"(Color::"blue" == Color::"red")",
       {R"(InvalidEnumEntity `Color::"blue"`: for policy `p0`: entity `Color::"blue"` is of an enumerated entity type, but `"blue"` is not declared as a valid eid [valid entity eids: "red", "green"])"},
       {R"(ImpossiblePolicy: for policy `p0`, policy is impossible: the policy expression evaluates to false for all valid requests)"}},
  });
}

// For `<` the left operand decides what is expected on the right. `1 < "b"` wants a Long and
// reports the right side alone, and `resource.taken < duration("1h")` wants a datetime. When the
// left type cannot be ordered, as with String or decimal, both operands are reported against the
// full list of datetime, duration and Long.
TEST(TypingRules, BinaryOperators) {
  // Equality has two outcomes for operands of different types. `principal.age == "a"` is an error,
  // while `1 == "a"` compares two literals, is known to be false and gives just the
  // impossible-policy warning. `principal == resource` also warns without an error, since a User
  // is never a Photo. The same folding lets `action == Action::"edit"` be decided from the action
  // fixed by the scope.
  run_rows({
      {R"("a" < "b")",
       {R"(UnexpectedType `"a"`: for policy `p0`, unexpected type: expected datetime, or duration, or Long but saw String)", R"(UnexpectedType `"b"`: for policy `p0`, unexpected type: expected datetime, or duration, or Long but saw String)"},
       {}},
      {R"(1 < "b")",
       {R"(UnexpectedType `"b"`: for policy `p0`, unexpected type: expected Long but saw String)"},
       {}},
      {R"(resource.taken < resource.taken)",
       {},
       {}},
      {R"(resource.taken < duration("1h"))",
       {R"(UnexpectedType `duration("1h")`: for policy `p0`, unexpected type: expected datetime but saw duration)"},
       {}},
      {R"(decimal("1.0") < decimal("2.0"))",
       {R"(UnexpectedType `decimal("1.0")`: for policy `p0`, unexpected type: expected datetime, or duration, or Long but saw decimal)", R"(UnexpectedType `decimal("2.0")`: for policy `p0`, unexpected type: expected datetime, or duration, or Long but saw decimal)"},
       {}},
      {R"(1 < resource.taken)",
       {R"(UnexpectedType `resource.taken`: for policy `p0`, unexpected type: expected Long but saw datetime)"},
       {}},
      {R"("a" + 1 == 1)",
       {R"(UnexpectedType `"a"`: for policy `p0`, unexpected type: expected Long but saw String [Orvane does not support string concatenation])"},
       {}},
      {R"("a" * 1 == 1)",
       {R"(UnexpectedType `"a"`: for policy `p0`, unexpected type: expected Long but saw String)"},
       {}},
      {R"(principal.roles - 1 == 1)",
       {R"(UnexpectedType `principal.roles`: for policy `p0`, unexpected type: expected Long but saw Set<String> [Orvane does not support computing the union, intersection, or difference of sets])"},
       {}},
      {R"(principal == resource)",
       {},
       {R"(ImpossiblePolicy: for policy `p0`, policy is impossible: the policy expression evaluates to false for all valid requests)"}},
      {R"(principal.age == "a")",
       {R"(IncompatibleTypes `principal.age == "a"`: the types Long and String are not compatible [for policy `p0`, both operands to a `==` expression must have compatible types. Types must be exactly equal to be compatible])"},
       {}},
      {R"(1 == "a")",
       {},
       {R"(ImpossiblePolicy: for policy `p0`, policy is impossible: the policy expression evaluates to false for all valid requests)"}},
      {R"(action == Action::"view")",
       {},
       {}},
      {R"(action == Action::"edit")",
       {},
       {R"(ImpossiblePolicy: for policy `p0`, policy is impossible: the policy expression evaluates to false for all valid requests)"}},
      {R"(principal.roles.contains(1))",
       {R"(IncompatibleTypes `principal.roles.contains(1)`: the types Long and String are not compatible [for policy `p0`, elements of the first operand and the second operand to a `contains` expression must have compatible types. Types must be exactly equal to be compatible])"},
       {}},
      {R"(principal.roles.containsAll(1))",
       {R"(UnexpectedType `1`: for policy `p0`, unexpected type: expected Set<__orvane::internal::Any> but saw Long [try using `contains` to test if a single element is in a set])"},
       {}},
  });
}

// `hasTag` does for tags what `has` does for optional attributes: on the left of `&&` it permits
// `getTag` with the same entity expression and key on the right. The entity may be a path, as in
// `resource.owner.hasTag("x") && resource.owner.getTag("x") == 1`. Without the test the read is an
// error, whereas `hasTag` itself needs no test before it.
TEST(TypingRules, Tags) {
  // The type of a tag belongs to the entity type. A User's tag compares with 1, but in the last
  // row the Photo's tag is a String, so the comparison fails although the presence test was made.
  // A passed presence test therefore removes one kind of error and no other.
  run_rows({
      {R"(principal.hasTag("a") && principal.getTag("a") > 1)",
       {},
       {}},
      {R"(principal.getTag("a") > 1)",
       {R"(UnsafeTagAccess `principal.getTag("a")`: for policy `p0`, unable to guarantee safety of access to tag `"a"` on entity type `User` [try testing for the tag's presence with `.hasTag("a") && ..`])"},
       {}},
      {R"(principal.hasTag("a") && resource.hasTag("b"))",
       {},
       {}},
      {R"(resource.owner.hasTag("x") && resource.owner.getTag("x") == 1)",
       {},
       {}},
      {R"(resource.hasTag("x") && resource.getTag("x") == 1)",
       {R"(IncompatibleTypes `resource.getTag("x") == 1`: the types Long and String are not compatible [for policy `p0`, both operands to a `==` expression must have compatible types. Types must be exactly equal to be compatible])"},
       {}},
  });
}

// Whether `in` can hold is judged from the declared hierarchy. `Photo::"a" in Album::"b"` may be
// true and gives no finding, while `User::"a" in Album::"b"` and `principal in resource` can never
// be true and warn. These are warnings because the operands are well typed; an operand of the
// wrong shape is an error.
TEST(TypingRules, Membership) {
  // The two sides accept different things: the right may be an entity or a set of entities, the
  // left an entity alone, so `[principal] in principal` fails on its left operand. A set on the
  // right must still be of one type, which is why an Action and a User in one list are
  // incompatible before membership is considered.
  run_rows({
      {R"(action in [Action::"readOnly"])",
       {},
       {}},
      {R"(action in Action::"edit")",
       {},
       {R"(ImpossiblePolicy: for policy `p0`, policy is impossible: the policy expression evaluates to false for all valid requests)"}},
      {R"(action in [Action::"nope"])",
       {R"(UnrecognizedActionId `Action::"nope"`: for policy `p0`, unrecognized action `Action::"nope"` [did you mean `Action::"edit"`?])"},
       {}},
      {R"(action in [Action::"readOnly", User::"x"])",
       {R"(IncompatibleTypes `[Action::"readOnly", User::"x"]`: the types Action and User are not compatible [for policy `p0`, elements of a set must have compatible types. Different entity types are never compatible even when their attributes would be compatible])"},
       {}},
      {R"(principal in resource)",
       {},
       {R"(ImpossiblePolicy: for policy `p0`, policy is impossible: the policy expression evaluates to false for all valid requests)"}},
      {R"(resource in principal)",
       {},
       {R"(ImpossiblePolicy: for policy `p0`, policy is impossible: the policy expression evaluates to false for all valid requests)"}},
      {R"(User::"a" in Album::"b")",
       {},
       {R"(ImpossiblePolicy: for policy `p0`, policy is impossible: the policy expression evaluates to false for all valid requests)"}},
      {R"(Photo::"a" in Album::"b")",
       {},
       {}},
      {R"([principal] in principal)",
       {R"(UnexpectedType `[principal]`: for policy `p0`, unexpected type: expected __orvane::internal::AnyEntity but saw Set<User> [try using `contains`, `containsAny`, or `containsAll` to examine the contents of a set])"},
       {}},
      {R"(principal in "a")",
       {R"(UnexpectedType `"a"`: for policy `p0`, unexpected type: expected Set<__orvane::internal::AnyEntity>, or __orvane::internal::AnyEntity but saw String [try using `like` to examine the contents of a string])"},
       {}},
  });
}

// Membership between expressions of action types: one type can hold another only through the
// declared action hierarchy, here across namespaces (`NS::Action::"top"` holds `Action::"sub"`).
TEST(TypingRules, MembershipAcrossActionTypes) {
  // The photo schema is replaced by a small one with two action types, `Action` and `NS::Action`,
  // because the rows are about membership between different action types.
  Doc doc;
  doc.entity("", "User");
  doc.action("NS", "top");
  // The child lists its parent, so the edge runs from `sub` up to `top`. The parent's type is
  // written in full as `NS::Action`, since the child is declared outside that namespace. `sub`
  // also names the User types it applies to, which gives the policies below a request environment
  // to be checked in.
  doc.action("", "sub", schema_test::raws({"User"}), schema_test::raws({"User"}), rec({}),
             std::vector{schema_test::parent("top", "NS::Action")});
  const Schema schema = build(doc);
  // Shared by the two cases that expect the warning. The literal is split across two source lines
  // but is one string, and the space after `all` must stay for it to match.
  const std::string impossible =
      "ImpossiblePolicy: for policy `p0`, policy is impossible: the policy expression evaluates to false for all "
      "valid requests";
  // No list of errors is kept, as the loop demands an empty one for each case.
  struct Case {
    std::string condition;
    std::vector<std::string> warnings;
  };
  // The conditional keeps the left operand from being a plain literal, and equal branches give it
  // one type whichever is taken. `sub` may be in `top` through the declared parent, and in itself.
  // The opposite direction, `top` in `sub`, has no edge and is impossible, as is a User inside an
  // action.
  const Case cases[] = {
      {R"((if 1 == 1 then Action::"sub" else Action::"sub") in NS::Action::"top")", {}},
      {R"((if 1 == 1 then Action::"sub" else Action::"sub") in Action::"sub")", {}},
      {R"((if 1 == 1 then NS::Action::"top" else NS::Action::"top") in Action::"sub")", {impossible}},
      {R"((if 1 == 1 then principal else principal) in NS::Action::"top")", {impossible}},
  };
  for (const Case& c : cases) {
    // The scope fixes the action to `sub`, the one action declared with principals and resources
    // here. The schema has to be passed explicitly, or the photo schema would be used.
    auto result = validate({R"(permit(principal, action == Action::"sub", resource) when { )" + c.condition + " };"}, schema);
    // Each case asserts by itself and streams its condition, so a failure names the case without
    // the collected report that `run_rows` builds.
    EXPECT_EQ(describe(result.errors), std::vector<std::string>{}) << c.condition;
    EXPECT_EQ(describe(result.warnings), c.warnings) << c.condition;
  }
}

TEST(TypingRules, ExtensionCalls) {
  run_rows({
      {R"(ip("1.2.3.4").isIpv4())",
       {},
       {}},
      {R"(ip("1.2.3.4", 1).isIpv4())",
       {R"(WrongNumberArguments `ip("1.2.3.4", 1).isIpv4()`: for policy `p0`, wrong number of arguments in extension function application. Expected 1, got 2)"},
       {}},
      {R"(ip("x").isIpv4())",
       {R"(FunctionArgumentValidation `ip("x").isIpv4()`: for policy `p0`, error during extension function argument validation: failed to parse as IP address: `"x"` [valid IP strings are IPv4/IPv6 addresses or CIDR ranges like `127.0.0.1`, `127.0.0.1/24`, or `ffee::/64`])"},
       {}},
      {R"(ip(principal.name).isIpv4())",
       {R"(NonLitExtConstructor `ip(principal.name).isIpv4()`: for policy `p0`, extension constructors may not be called with non-literal expressions [consider applying extension constructors inside attribute values when constructing entity or context data])"},
       {}},
      {R"(context.ip.isInRange(ip("1.0.0.0/8")))",
       {},
       {}},
      {R"(decimal("1.0").lessThan(1))",
       {R"(UnexpectedType `1`: for policy `p0`, unexpected type: expected decimal but saw Long)"},
       {}},
      {R"(ip("1.2.3.4").isInRange(ip("1.2.3.4"), 1))",
       {R"(WrongNumberArguments `ip("1.2.3.4").isInRange(ip("1.2.3.4"), 1)`: for policy `p0`, wrong number of arguments in extension function application. Expected 2, got 3)"},
       {}},
  });
}

// A set (or record) written of literals alone is typed without an answer per element; the same set whose
// elements are each `if true then x else 1` (typed as `x` alone: the other branch is never
// examined) takes the walk element by element. Both give the same findings but for the quoted text.
TEST(TypingRules, LiteralSetsAndRecordsTypeAsTheWalkTypesTheirElements) {
  // Elements are policy source text, so a string element carries its own quotes. The lists cover
  // equal types, mixed types, duplicates, entities of one and of two types, actions and an
  // undeclared type. Each list must have at least one element, because the record loop further
  // down relies on it.
  const std::vector<std::vector<std::string>> sets = {
      {"1", "2", "3"},
      {"1", "1", "1"},  // duplicates
      {"1", "\"a\""},  // mixed
      {"\"a\"", "\"b\"", "true"},
      {"true", "false", "true"},
      {"User::\"a\"", "User::\"b\"", "User::\"a\""},
      {"User::\"a\"", "Group::\"b\""},
      {"Action::\"view\"", "Action::\"edit\""},
      {"Nope::\"x\"", "1"},  // an undeclared entity type
      {"1"},
  };
  // Without the first quoted text, which names the expression.
  const auto unquoted = [](std::vector<std::string> found) {
    // Works on the copy passed by value and cuts from the first backtick to the second, both
    // included. ``UnexpectedType `"a"`: for policy`` becomes `UnexpectedType : for policy`. Later
    // quoted names, such as the policy id or an attribute, stay and are still compared.
    for (std::string& f : found) {
      const std::size_t open = f.find('`');
      // If there is no opening backtick, the position is passed on as `npos` instead of searching
      // from `npos + 1`, which would wrap to 0. The check below then leaves the line as it is.
      const std::size_t close = open == std::string::npos ? open : f.find('`', open + 1);
      if (close != std::string::npos) f.erase(open, close - open + 1);
    }
    return found;
  };
  // Each set in a condition of its own, alone and nested, with a wrong-typed and a right-typed
  // argument.
  const std::vector<std::string> uses = {"{}.contains(1)", "{}.contains(\"a\")", "[{}].contains([1])",
                                         "{} == [User::\"a\"]", "{}.containsAll([true])"};
  // For each list two spellings of one value are built side by side. `{"1", "\"a\""}` gives `[1,
  // "a"]` and `[if true then 1 else 1, if true then "a" else 1]`. The second spelling serves as
  // the expectation for the first, so no finding text is written out here.
  for (const auto& elems : sets) {
    std::string literal = "[";
    std::string walked = "[";
    for (std::size_t i = 0; i < elems.size(); ++i) {
      literal += (i ? ", " : "") + elems[i];
      // The inner parentheses matter: they make the right side a `std::string` first. Without them
      // two character pointers would be added, which does not compile.
      walked += (i ? ", " : "") + ("if true then " + elems[i] + " else 1");
    }
    literal += "]";
    walked += "]";
    for (const std::string& use : uses) {
      const std::size_t at = use.find("{}");
      // The template text is copied before the two characters `{}` are replaced, so the same `use`
      // serves both spellings. For `[{}].contains([1])` the marker is at index 1, and the list
      // `{"1"}` gives `[[1]].contains([1])`.
      const auto cond = [&](const std::string& set) { return std::string(use).replace(at, 2, set); };
      auto a = validate({kPhotoScope + " when { " + cond(literal) + " };"});
      auto b = validate({kPhotoScope + " when { " + cond(walked) + " };"});
      // The quoted text must be removed from both sides, since the two expressions differ by
      // construction. Kind, message, hint, number and order of findings must still agree.
      EXPECT_EQ(unquoted(describe(a.errors)), unquoted(describe(b.errors))) << cond(literal);
      EXPECT_EQ(unquoted(describe(a.warnings)), unquoted(describe(b.warnings))) << cond(literal);
    }
    // The same values as a record's, also typed without an answer each.
    std::string record = "{";
    std::string walked_record = "{";
    for (std::size_t i = 0; i < elems.size(); ++i) {
      // Keys are numbered by position, so duplicates in the list remain separate fields: `{"1",
      // "1", "1"}` becomes `{k0: 1, k1: 1, k2: 1}`. The separator is part of the key text, and the
      // first key has none.
      const std::string key = (i ? ", k" : "k") + std::to_string(i) + ": ";
      record += key + elems[i];
      walked_record += key + "if true then " + elems[i] + " else 1";
    }
    record += "}";
    walked_record += "}";
    // Reading `k1` from the record of the one-element list asks for an undeclared attribute, so
    // that error is compared too. The last use contains the marker twice, placing the record both
    // in a set and as the argument.
    for (const std::string use : {"{} == {k0: 1}", "{}.k0 == 1", "{}.k1 == \"a\"", "[{}, {k0: true}].contains({})"}) {
      const auto cond = [&](const std::string& rec) {
        std::string out = use;
        // The search restarts at the beginning after each replacement, so it ends only because the
        // inserted record never contains `{}` itself. That holds as long as each list has an
        // element, which gives the record at least `k0`.
        for (std::size_t at; (at = out.find("{}")) != std::string::npos;) out.replace(at, 2, rec);
        return out;
      };
      auto a = validate({kPhotoScope + " when { " + cond(record) + " };"});
      auto b = validate({kPhotoScope + " when { " + cond(walked_record) + " };"});
      EXPECT_EQ(unquoted(describe(a.errors)), unquoted(describe(b.errors))) << cond(record);
      EXPECT_EQ(unquoted(describe(a.warnings)), unquoted(describe(b.warnings))) << cond(record);
    }
  }
}

}  // namespace
