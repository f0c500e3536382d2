/*
 * Checks the conversions between the JSON value notation and the engine's literals, entity ids and
 * expressions, in both directions. Type and function names go through a reader passed in by the
 * caller, mostly a fixed table of accepted texts, so what is tested is the conversion and not the
 * grammar. The error context is passed as a callable too, and counters show when it is asked.
 * Small builders assemble nested values, and convert turns either outcome into text so that one
 * table can hold successes and failures. The last tests use the real name reader and nesting of
 * 200000 levels.
 */
#include <gtest/gtest.h>

#include <limits>

#include "orvane_policy_core/est/text_readings.h"

#include "orvane_policy_core/entities/json_value.h"

namespace {

namespace ast = orvane_policy_core::ast;
using namespace orvane_policy_core::entities::json;

// The path lists the namespaces from the outside in, so {"A", "B"} with base "C" gives `A::B::C`.
// The result of try_from is dereferenced unchecked, so the parts must form a valid name. The id is
// free text.
ast::EntityUID uid(std::vector<std::string> path, std::string base, std::string id) {
  std::vector<ast::Id> ids;
  for (auto& p : path) ids.emplace_back(std::move(p));
  auto name = *ast::Name::try_from(ast::InternalName(ast::Id(std::move(base)), std::move(ids)));
  return ast::EntityUID(ast::EntityType(std::move(name)), ast::Eid(std::move(id)));
}

// A reader that accepts exactly the texts it was told about, so the conversions' own logic is
// what the tests see.
std::expected<ast::Name, std::string> strict_reader(std::string_view text) {
  if (text == "Ns::User") return uid({"Ns"}, "User", "").entity_type().name();
  // One reader serves entity types and extension functions alike. `nope` is accepted as a name so
  // that a later test can show that conversion does not ask whether the function exists.
  if (text == "User" || text == "decimal" || text == "nope") return uid({}, std::string(text), "").entity_type().name();
  return std::unexpected("unexpected token `" + std::string(text) + "`");
}

TEST(ValueForm, LiteralsConvertToTheirOwnForms) {
  EXPECT_EQ(*OrvaneValueJson::from_lit(ast::Literal(true)).as<bool>(), true);
  // The smallest 64-bit integer has no positive counterpart, so a conversion that dropped the sign
  // for a moment or went through a double could not be relied on to keep it.
  constexpr auto smallest = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(*OrvaneValueJson::from_lit(ast::Literal(smallest)).as<std::int64_t>(), smallest);
  EXPECT_EQ(OrvaneValueJson::from_lit(ast::Literal("s")).as<OrvaneValueJson::String>()->text, "s");
  auto entity = OrvaneValueJson::from_lit(ast::Literal(uid({"Ns"}, "User", "a\"b")));
  ASSERT_NE(entity.as<OrvaneValueJson::EntityEscape>(), nullptr);
  // The pair holds the type as joined text and the id raw: the quote in a"b is not escaped here.
  // Escaping belongs to the steps that write text.
  EXPECT_EQ(entity.as<OrvaneValueJson::EntityEscape>()->pair, (TypeAndId{"Ns::User", "a\"b"}));
}

TEST(ValueForm, CopiesAreDeep) {
  FnAndArgs call{FnAndArgs::Single{"decimal", BoxedValue(OrvaneValueJson(OrvaneValueJson::String{"1.5"}))}};
  FnAndArgs copy = call;
  // Overwrites the original after copying. The copy must still hold its own function name and its
  // own boxed argument.
  call = FnAndArgs{FnAndArgs::Single{"ip", BoxedValue(OrvaneValueJson(std::int64_t{1}))}};
  const auto& single = std::get<FnAndArgs::Single>(copy.shape);
  EXPECT_EQ(single.fn_name, "decimal");
  EXPECT_EQ(single.arg.get().as<OrvaneValueJson::String>()->text, "1.5");
}

// The layout matters beyond looks, because a failed `__entity` escape quotes this text in its
// error. The type comes first, the trailing space in "A " is kept, and quotes and newlines in the
// id are escaped so that the text stays at four lines.
TEST(TypeAndIdForm, PrettyJsonHasFourLinesTypeFirst) {
  TypeAndId pair{"A ", "x\"\n"};
  EXPECT_EQ(pair.pretty_json(), "{\n  \"type\": \"A \",\n  \"id\": \"x\\\"\\n\"\n}");
}

// Only the type goes to the reader. The id may hold `::`, quotes and newlines and arrives
// unchanged. The type is passed on untrimmed, so one trailing space is enough for a refusal, and
// the error is the reader's own text without any wrapping.
TEST(TypeAndIdForm, ReadsBackThroughTheGivenReaderKeepingTheIdRaw) {
  auto good = to_entity_uid(TypeAndId{"Ns::User", "::\"\n"}, strict_reader);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, uid({"Ns"}, "User", "::\"\n"));
  auto bad = to_entity_uid(TypeAndId{"Ns::User ", "x"}, strict_reader);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unexpected token `Ns::User `");
}

TEST(EntityUidForm, IntoEuidByVariant) {
  int asked = 0;
  auto context = [&] {
    ++asked;
    return JsonDeserializationErrorContext::entity_uid();
  };
  auto pair = TypeAndId{"Ns::User", "u"};
  // Both ways of writing a type and id pair must lead to the same entity id, with or without the
  // explicit escape.
  EXPECT_EQ(*EntityUidJson(EntityUidJson::UidPair{pair}).into_euid(context, strict_reader),
            *EntityUidJson::scope_pair(pair).into_euid(context, strict_reader));
  EXPECT_EQ(asked, 0);  // the context is built only for errors that carry one

  // A refused type is reported as a failed escape, which joins the pretty form of the pair with
  // the reader's text and holds no context.
  auto bad = EntityUidJson::scope_pair(TypeAndId{"Ns :: User", "u"}).into_euid(context, strict_reader);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "failed to parse escape `__entity`: {\n  \"type\": \"Ns :: User\",\n  \"id\": \"u\"\n}, errors: "
            "unexpected token `Ns :: User`");

  auto expr = EntityUidJson(EntityUidJson::ExprEscape{"1"}).into_euid(context, strict_reader);
  ASSERT_FALSE(expr);
  EXPECT_EQ(expr.error().message(), "in uid field of <unknown entity>, the `__expr` escape is no longer supported");

  auto other = EntityUidJson(EntityUidJson::OtherValue{JsonValue(12)}).into_euid(context, strict_reader);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(),
            "in uid field of <unknown entity>, expected a literal entity reference, but got `12`");
  // One request each for the `__expr` form and the plain number 12. The refused pair added none,
  // since its error has no place for a context.
  EXPECT_EQ(asked, 2);
}

// The engine id turns into the UidPair alternative, not the scope pair, with the namespace joined
// into the type text.
TEST(EntityUidForm, FromEngineUidIsThePair) {
  auto form = EntityUidJson::from(uid({"A", "B"}, "C", "id"));
  const auto* pair = std::get_if<EntityUidJson::UidPair>(&form.variant());
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->pair, (TypeAndId{"A::B::C", "id"}));
}

using V = OrvaneValueJson;

V str(std::string s) { return V(V::String{std::move(s)}); }
V set(std::vector<V> items) { return V(V::Set{std::move(items)}); }
// A repeated key replaces the earlier value, so this builder cannot produce a duplicate key.
V record(std::vector<std::pair<std::string, V>> entries) {
  V::Record r;
  for (auto& [k, v] : entries) r.entries.insert_or_assign(k, std::move(v));
  return V(std::move(r));
}
V entity(std::string type, std::string id) { return V(V::EntityEscape{TypeAndId{std::move(type), std::move(id)}}); }
// Builds the Multi shape even for one argument, while call1 builds Single with a boxed value. Note
// the field order: Multi takes the arguments before the name, Single the name before the argument.
V call(std::string fn, std::vector<V> args) { return V(V::ExtnEscape{FnAndArgs{FnAndArgs::Multi{std::move(args), std::move(fn)}}}); }
V call1(std::string fn, V arg) { return V(V::ExtnEscape{FnAndArgs{FnAndArgs::Single{std::move(fn), BoxedValue(std::move(arg))}}}); }
V null() { return V(V::Null{}); }

JsonDeserializationErrorContext uid_context() { return JsonDeserializationErrorContext::entity_uid(); }

// The expression's policy text, or the error's message.
std::string convert(const V& value) {
  // The "error: " prefix keeps a failure from being mistaken for policy text in the table below.
  auto expr = value.into_expr(uid_context, strict_reader);
  return expr ? expr->to_string() : "error: " + expr.error().message();
}

// Several cases hold two bad parts so that the expected text tells which is met first. A set goes
// by position, a record by key (a before b although b was given first), and an extension call
// reads its name before looking at its arguments, so a bad name hides the null behind it.
TEST(ValueForm, IntoExprByVariantWithFirstFailureInOrder) {
  struct Case {
    const char* name;
    V value;
    std::string expected;
  };
  // The text the failed escape quotes for the pair, including the trailing space that made the
  // reader refuse the type.
  const std::string bad_pair = "{\n  \"type\": \"Ns::User \",\n  \"id\": \"u\"\n}";
  const Case cases[] = {
      {"bool", V(true), "true"},
      {"long", V(std::int64_t{42}), "42"},
      {"string", str("a\"b"), "\"a\\\"b\""},
      {"entity with a raw id", entity("Ns::User", "a\"b::\n"), "Ns::User::\"a\\\"b::\\n\""},
      {"entity with an empty id", entity("User", ""), "User::\"\""},
      {"entity type not normalized", entity("Ns::User ", "u"),
       "error: failed to parse escape `__entity`: " + bad_pair + ", errors: unexpected token `Ns::User `"},
      {"empty set", set({}), "[]"},
      {"set keeps duplicates and order", set({V(std::int64_t{2}), V(std::int64_t{1}), V(std::int64_t{2})}), "[2, 1, 2]"},
      {"empty record", record({}), "{}"},
      {"id and type stay a record", record({{"type", str("User")}, {"id", str("u")}}), "{id: \"u\", type: \"User\"}"},
      {"set: list order", set({entity("Ns::User ", "u"), null()}),
       "error: failed to parse escape `__entity`: " + bad_pair + ", errors: unexpected token `Ns::User `"},
      {"record: key order", record({{"b", null()}, {"a", V(V::ExprEscape{"1 + 1"})}}),
       "error: in uid field of <unknown entity>, the `__expr` escape is no longer supported"},
      {"null", null(), "error: in uid field of <unknown entity>, found a `null`; JSON `null`s are not allowed in Orvane"},
      {"expr escape", V(V::ExprEscape{"principal"}),
       "error: in uid field of <unknown entity>, the `__expr` escape is no longer supported"},
      {"extension call, single argument", call1("decimal", str("1.5")), "decimal(\"1.5\")"},
      {"extension name not normalized: arguments untouched", call("decimal ", {null()}),
       "error: failed to parse escape `__extn`: decimal , errors: unexpected token `decimal `"},
      {"extension argument failure", call("decimal", {str("1"), null()}),
       "error: in uid field of <unknown entity>, found a `null`; JSON `null`s are not allowed in Orvane"},
      {"nested containers", set({record({{"a", set({entity("User", "x")})}})}), "[{a: [User::\"x\"]}]"},
  };
  std::string faults;
  for (const Case& c : cases) {
    std::string got = convert(c.value);
    if (got != c.expected) faults += std::string(c.name) + ":\n  got      " + got + "\n  expected " + c.expected + "\n";
  }
  EXPECT_EQ(faults, "");
}

// Compares the expressions themselves instead of their printed text, so a change that happens to
// print alike would still be noticed. The results must also carry no source location.
TEST(ValueForm, ConversionsAreExact) {
  constexpr auto smallest = std::numeric_limits<std::int64_t>::min();
  auto back = V::from_lit(ast::Literal(smallest)).into_expr(uid_context, strict_reader);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->expr(), ast::Expr(ast::Expr::Lit{ast::Literal(smallest)}));

  ast::EntityUID quoted = uid({"Ns"}, "User", "a\"b");
  auto round = V::from_lit(ast::Literal(quoted)).into_expr(uid_context, strict_reader);
  ASSERT_TRUE(round);
  EXPECT_EQ(*round->expr().as<ast::Expr::Lit>()->lit.as_entity_uid(), quoted);
  EXPECT_FALSE(round->expr().source_loc());

  // A function that does not exist, with any number of arguments, is a call all the same.
  auto unknown = call("nope", {V(true), V(false), str("x")}).into_expr(uid_context, strict_reader);
  ASSERT_TRUE(unknown);
  const auto* app = unknown->expr().as<ast::Expr::ExtensionFunctionApp>();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->fn_name->to_string(), "nope");
  EXPECT_EQ(app->args->size(), 3u);

  V escape = call1("decimal", str("2.0"));
  const auto& fn = std::get<V::ExtnEscape>(escape.variant()).call;
  // Converting the call on its own gives the same expression as converting the escape around it.
  // fn refers into escape, which has to outlive it.
  auto direct = fn.into_expr(uid_context, strict_reader);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->to_string(), "decimal(\"2.0\")");
}

// The null sits beneath a set, a call, a record and another set, yet the message names the
// attribute given to the outermost call. The count is 1 after the failure and is still 1 after a
// successful conversion, so success costs no context.
TEST(ValueForm, ContextIsAskedOnceAndComesFromTheOutermostCall) {
  int asked = 0;
  auto attribute = [&] {
    ++asked;
    return JsonDeserializationErrorContext(JsonDeserializationErrorContext::EntityAttribute{uid({}, "User", "u"), "a"});
  };
  auto deep = set({call1("decimal", record({{"k", set({null()})}}))});
  auto r = deep.into_expr(attribute, strict_reader);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "in attribute `a` on `User::\"u\"`, found a `null`; JSON `null`s are not allowed in Orvane");
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(set({V(true)}).into_expr(attribute, strict_reader));
  EXPECT_EQ(asked, 1);
}

// Runs the real reader on an empty name, spaces around `::`, a trailing space and a trailing `::`.
// Each must fail as an entity escape whose value is the pretty form of the pair.
TEST(ValueForm, GrammarReaderRefusesNamesNotInNormalizedForm) {
  auto read = &orvane_policy_core::est::read_normalized_name;
  EXPECT_TRUE(entity("Ns::User", "u").into_expr(uid_context, read));
  for (const char* type : {"", "Ns :: User", "User ", "Ns::"}) {
    auto r = entity(type, "u").into_expr(uid_context, read);
    ASSERT_FALSE(r) << type;
    const auto* parse = r.error().as<JsonDeserializationError::ParseEscape>();
    ASSERT_NE(parse, nullptr) << type;
    EXPECT_EQ(parse->kind, EscapeKind::Entity);
    EXPECT_EQ(parse->value, (TypeAndId{type, "u"}.pretty_json()));
  }
}

// Values nested far beyond any call stack convert, copy, compare and die without recursion.
TEST(ValueForm, DeepNestingCostsNoStack) {
  // A level of recursion per nested value would need 200000 stack frames. The same limit applies
  // to the destructors, which run on these values when the test ends.
  constexpr int depth = 200000;
  V sets = V(true);
  V calls = str("x");
  // (An initializer list would copy: the nesting moves each level in.)
  auto wrap = [](V inner) {
    std::vector<V> items;
    items.push_back(std::move(inner));
    return set(std::move(items));
  };
  for (int i = 0; i < depth; ++i) {
    sets = wrap(std::move(sets));
    calls = call1("decimal", std::move(calls));
  }
  V copy = sets;
  EXPECT_TRUE(copy == sets);
  // One extra level makes the copy differ from the original, so the comparison has to notice a
  // difference in depth and not only in the innermost value.
  copy = wrap(std::move(copy));
  EXPECT_FALSE(copy == sets);
  auto expr = sets.into_expr(uid_context, strict_reader);
  ASSERT_TRUE(expr);
  EXPECT_TRUE(calls.into_expr(uid_context, strict_reader));
  V calls_copy = calls;
  EXPECT_TRUE(calls_copy == calls);

  // A failure at the bottom is found and reported.
  V bad = null();
  // Nests through record entries this time, with the null innermost. The conversion has to pass
  // through each level to find it and must report it as the Null error.
  for (int i = 0; i < depth; ++i) {
    V::Record level;
    level.entries.emplace("k", std::move(bad));
    bad = V(std::move(level));
  }
  auto failed = bad.into_expr(uid_context, strict_reader);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().as<JsonDeserializationError::Null>(), nullptr);
}

}  // namespace
