/*
 * Checks extension functions from the call up to the types they declare. Wrapped implementations
 * are called with right and wrong argument counts, then functions are grouped into an extension
 * that resolves repeated names and gathers the extension types involved. Schema types are turned
 * into runtime types, and `try_type_of` uses a small registry to find the type of an expression
 * without evaluating it. The implementations are simple lambdas, since what matters is whether
 * they ran and what the wrapper did with the result.
 */
#include "orvane_policy_core/ast/extension.h"

#include <gtest/gtest.h>

#include "expr_test_support.h"
#include "orvane_policy_core/ast/expr_type.h"

namespace {

using namespace expr_test;
using orvane_policy_core::evaluator::EvaluationError;
using orvane_policy_core::evaluator::WrongNumArgumentsError;

// Counts calls, so a test can see whether an implementation ran.
struct Calls {
  // Shared by the three implementations of one test, so it keeps growing; read it as a difference
  // around a call, not as a total.
  int count = 0;
};

// An implementation for tests that look at declarations: it hands its argument back, whatever
// return type was declared.
EvalResult<Value> first_of(const Value& v) { return v; }

// Builds an argument list of long values; an empty list stands for a call without arguments.
std::vector<Value> longs(std::initializer_list<std::int64_t> xs) {
  std::vector<Value> out;
  for (auto x : xs) out.emplace_back(Literal(x));
  return out;
}

// A wrong argument count has to be caught before the implementation runs, because the wrappers
// take fixed parameters out of the argument list and there would be nothing to bind them to.
TEST(ExtensionFunction, WrappersCheckTheArgumentCountFirst) {
  auto calls = std::make_shared<Calls>();
  auto unary = ExtensionFunction::unary(
      name("u"), CallStyle::FunctionStyle,
      [calls](const Value& v) -> EvalResult<Value> {
        ++calls->count;
        return v;
      },
      SchemaType::Long{}, SchemaType::Long{});
  auto binary = ExtensionFunction::binary(
      name("b"), CallStyle::MethodStyle,
      [calls](const Value& a, const Value&) -> EvalResult<Value> {
        ++calls->count;
        return a;
      },
      SchemaType::Bool{}, {SchemaType::Long{}, SchemaType::Long{}});
  // Starts at a value that no call here produces, so the later check for 1 shows that the
  // implementation wrote it. It is captured by reference and must outlive the function below.
  std::size_t rest_size = 99;
  // The implementation takes its first argument apart and the rest as a span, but the declared
  // types still fix the count: with two declared, one argument is refused and so are three.
  auto variadic = ExtensionFunction::variadic(
      name("v"), CallStyle::FunctionStyle,
      [calls, &rest_size](const Value& a, std::span<const Value> rest) -> EvalResult<Value> {
        ++calls->count;
        rest_size = rest.size();
        // Returns the second argument when there is one, which lets the test see that the span
        // starts after the first.
        return rest.empty() ? a : rest[0];
      },
      SchemaType::Long{}, {SchemaType::Long{}, SchemaType::Long{}});

  struct Case {
    const ExtensionFunction* f;
    std::vector<Value> args;
    std::optional<std::size_t> expected_count;  // set when the call must fail
  };
  // An empty expected count marks a call that must succeed. Each wrapper gets too few, too many
  // and the right number; for the unary one, too few means none at all.
  const Case cases[] = {
      {&unary, longs({}), 1},         {&unary, longs({1, 2}), 1},    {&unary, longs({5}), {}},
      {&binary, longs({1, 2, 3}), 2}, {&binary, longs({1}), 2},      {&binary, longs({1, 2}), {}},
      {&variadic, longs({1}), 2},     {&variadic, longs({1, 2, 3}), 2}, {&variadic, longs({1, 2}), {}},
  };
  for (const auto& c : cases) {
    // The counter is shared by the three functions and carries over from earlier rows, so each row
    // compares with its value just before the call.
    int before = calls->count;
    auto out = c.f->call(c.args);
    if (c.expected_count) {
      ASSERT_FALSE(out.has_value());
      auto* wrong = std::get_if<WrongNumArgumentsError>(&out.error().kind());
      // Asserted, not merely expected, because the pointer is dereferenced below and is null for
      // any other kind of error.
      ASSERT_NE(wrong, nullptr);
      EXPECT_EQ(wrong->expected, *c.expected_count);
      EXPECT_EQ(wrong->actual, c.args.size());
      EXPECT_EQ(wrong->function_name, c.f->name());
      // The call sees a function and its values but no expression, so the error carries no
      // location.
      EXPECT_FALSE(out.error().source_loc().has_value());
      EXPECT_EQ(calls->count, before);  // the implementation did not run
    } else {
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(calls->count, before + 1);
      ASSERT_NE(out->as_value(), nullptr);
    }
  }
  // With 7 and 8 the first argument is 7 and the rest is the single value 8, so the result is 8
  // and the recorded size is 1.
  auto v = variadic.call(longs({7, 8}));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v->as_value(), Value(Literal(std::int64_t{8})));
  EXPECT_EQ(rest_size, 1u);
  EXPECT_EQ(unary.arg_types().size(), 1u);
  EXPECT_EQ(binary.arg_types().size(), 2u);
  EXPECT_EQ(binary.style(), CallStyle::MethodStyle);
}

TEST(ExtensionFunction, ImplementationErrorsPassThrough) {
  // Declared to take a string yet given a long below: the wrapper checks the count, and the
  // complaint about the type comes from the implementation.
  auto failing = ExtensionFunction::unary(
      name("f"), CallStyle::FunctionStyle,
      [](const Value& v) -> EvalResult<Value> {
        return std::unexpected(EvaluationError::type_error_single(types::Type::string_type(), v));
      },
      SchemaType::String{}, SchemaType::String{});
  auto out = failing.call(longs({1}));
  ASSERT_FALSE(out.has_value());
  // Compared with an error built separately from the same parts, so the wrapper must neither wrap
  // nor alter what the implementation returned.
  EXPECT_EQ(out.error(), EvaluationError::type_error_single(types::Type::string_type(),
                                                            Value(Literal(std::int64_t{1}))));
}

TEST(Extension, LaterFunctionOfTheSameNameWinsAndTypesAreCollected) {
  // The name and return type vary and the argument type stays a string, so any extension type
  // found below comes from elsewhere than the arguments.
  auto make = [](const char* fn, SchemaType ret) {
    return ExtensionFunction::unary(name(fn), CallStyle::FunctionStyle, first_of, std::move(ret),
                                    SchemaType::String{});
  };
  // Three functions under two names. The first `f` returns a bool and the second an extension
  // type, so the return type reveals which one was kept. The overloading list names `decimal`
  // twice to check that it counts once.
  Extension ext(name("decimal"),
                {make("f", SchemaType::Bool{}), make("f", SchemaType::Extension{name("second")}),
                 make("decimal", SchemaType::Extension{name("decimal")})},
                {name("decimal"), name("decimal")});
  EXPECT_EQ(ext.funcs().size(), 2u);
  ASSERT_NE(ext.get_func(name("f")), nullptr);
  // `second` is mentioned by the later `f` alone; had the first been kept, this list would be
  // empty.
  EXPECT_EQ(ext.get_func(name("f"))->ext_types(), std::vector<Name>{name("second")});
  EXPECT_EQ(ext.get_func(name("g")), nullptr);
  auto types = ext.ext_types();
  // Sorted first, so the test does not depend on the order in which the extension returns its
  // types.
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<Name>{name("decimal"), name("second")}));
  EXPECT_EQ(ext.types_with_operator_overloading().size(), 1u);

  // Functions that return plain types, with an empty overloading list, leave nothing to collect.
  Extension booleans(name("b"), {make("p", SchemaType::Bool{}), make("q", SchemaType::Long{})}, {});
  EXPECT_TRUE(booleans.ext_types().empty());
}

TEST(SchemaType, ContainedExtensionTypesAndRuntimeTypes) {
  // One extension type is a field's own type and the other is the element type of a set, so the
  // search has to go down through records and sets. The fields carry different flags, and both
  // types are still found.
  SchemaType nested = SchemaType::record_of(
      {{"b", {SchemaType::set_of(SchemaType::Extension{name("ipaddr")}), true}},
       {"a", {SchemaType::Extension{name("decimal")}, false}},
       {"c", {SchemaType::Long{}, true}}});
  EXPECT_EQ(nested.contained_ext_types(), (std::vector<Name>{name("decimal"), name("ipaddr")}));
  // An empty set has no element type to look into.
  EXPECT_TRUE(SchemaType(SchemaType::EmptySet{}).contained_ext_types().empty());

  // Runtime types are coarser: the empty set and a set of longs give the same type, as the element
  // type is dropped. An entity type keeps its name, and so does an extension type.
  EXPECT_EQ(SchemaType(SchemaType::EmptySet{}).to_runtime_type(), types::Type::set_type());
  EXPECT_EQ(SchemaType::set_of(SchemaType::Long{}).to_runtime_type(), types::Type::set_type());
  EXPECT_EQ(nested.to_runtime_type(), types::Type::record_type());
  EXPECT_EQ(SchemaType(SchemaType::Entity{etype("User")}).to_runtime_type(),
            types::Type::entity(etype("User")));
  EXPECT_EQ(SchemaType(SchemaType::Extension{name("decimal")}).to_runtime_type().to_string(),
            "decimal");
}

// A registry with one function, `decimal`, returning a decimal.
struct OneFunction : ExtensionFunctionLookup {
  ExtensionFunction decimal = ExtensionFunction::unary(
      name("decimal"), CallStyle::FunctionStyle, first_of, SchemaType::Extension{name("decimal")},
      SchemaType::String{});
  // Built through the constructor with no declared return type, so the lookup succeeds but there
  // is still no type to report. This is a different case from a name that is not registered.
  ExtensionFunction untyped{name("untyped"), CallStyle::FunctionStyle,
                            [](std::span<const Value>) -> EvalResult<Value> {
                              return Value(Literal(true));
                            },
                            std::nullopt, {}};
  // Returns pointers to the registry's own members, valid as long as the registry lives, and null
  // for any other name.
  const ExtensionFunction* lookup_function(const Name& n) const override {
    if (n == decimal.name()) return &decimal;
    if (n == untyped.name()) return &untyped;
    return nullptr;
  }
};

// Nothing is evaluated: the type has to follow from the kind of node, a literal, an annotation or
// a declared return type. An empty optional means that no type can be told.
TEST(TryTypeOf, TypesThatFollowFromTheFormAlone) {
  using T = types::Type;
  OneFunction registry;
  struct Case {
    const char* what;
    Expr e;
    std::optional<T> type;
  };
  // Operators answer from their result type whatever their operands are, so negating a variable is
  // a long. A conditional needs a known type from both branches and the two must agree; a literal
  // true as its condition does not let it pick one, so 1 against "x" has no answer. The call to
  // `decimal` gets a long where a string is declared and still has the declared return type, since
  // arguments are not checked here.
  const Case cases[] = {
      {"bool", lit_bool(true), T::bool_type()},
      {"long", lit(1), T::long_type()},
      {"string", lit_str("s"), T::string_type()},
      {"entity", lit_uid("N::User", "a"), T::entity(etype("N::User"))},
      {"if same branches", B{}.ite(principal(), lit(1), lit(2)), T::long_type()},
      {"if different branches", B{}.ite(lit_bool(true), lit(1), lit_str("x")), std::nullopt},
      {"if unknown branches", B{}.ite(lit_bool(true), principal(), principal()), std::nullopt},
      {"get attr", B{}.get_attr(lit(1), "a"), std::nullopt},
      {"var", principal(), std::nullopt},
      {"slot", slot_principal(), std::nullopt},
      {"neg", B{}.neg(principal()), T::long_type()},
      {"not", B{}.not_(principal()), T::bool_type()},
      {"is empty", B{}.is_empty(principal()), T::bool_type()},
      {"get tag", B{}.get_tag(principal(), lit_str("t")), std::nullopt},
      {"has tag", B{}.has_tag(principal(), lit_str("t")), T::bool_type()},
      {"mul", B{}.mul(principal(), lit(2)), T::long_type()},
      {"contains any", B{}.contains_any(principal(), principal()), T::bool_type()},
      {"has attr", B{}.has_attr(principal(), "a"), T::bool_type()},
      {"and", B{}.and_(principal(), principal()), T::bool_type()},
      {"like", B{}.like(principal(), Pattern{}), T::bool_type()},
      {"is", B{}.is_entity_type(principal(), etype("U")), T::bool_type()},
      {"empty set", set({}), T::set_type()},
      {"record", record({}), T::record_type()},
      {"unknown without annotation", B{}.unknown({"u", std::nullopt}), std::nullopt},
      {"unknown with annotation", B{}.unknown({"u", T::entity(etype("U"))}), T::entity(etype("U"))},
      {"known function", B{}.call_extension_fn(name("decimal"), {lit(1)}),
       T::extension(name("decimal"))},
      {"function without declared type", B{}.call_extension_fn(name("untyped"), {}), std::nullopt},
      {"unknown function", B{}.call_extension_fn(name("nope"), {}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(try_type_of(c.e, registry), c.type) << c.what;
}

}  // namespace
