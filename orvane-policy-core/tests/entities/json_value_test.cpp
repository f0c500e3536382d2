#include <gtest/gtest.h>

#include <limits>

#include "orvane_policy_core/entities/json_value.h"

namespace {

namespace ast = orvane_policy_core::ast;
using namespace orvane_policy_core::entities::json;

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
  return std::unexpected("unexpected token `" + std::string(text) + "`");
}

TEST(ValueForm, LiteralsConvertToTheirOwnForms) {
  EXPECT_EQ(*OrvaneValueJson::from_lit(ast::Literal(true)).as<bool>(), true);
  constexpr auto smallest = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(*OrvaneValueJson::from_lit(ast::Literal(smallest)).as<std::int64_t>(), smallest);
  EXPECT_EQ(OrvaneValueJson::from_lit(ast::Literal("s")).as<OrvaneValueJson::String>()->text, "s");
  auto entity = OrvaneValueJson::from_lit(ast::Literal(uid({"Ns"}, "User", "a\"b")));
  ASSERT_NE(entity.as<OrvaneValueJson::EntityEscape>(), nullptr);
  EXPECT_EQ(entity.as<OrvaneValueJson::EntityEscape>()->pair, (TypeAndId{"Ns::User", "a\"b"}));
}

TEST(ValueForm, CopiesAreDeep) {
  FnAndArgs call{FnAndArgs::Single{"decimal", BoxedValue(OrvaneValueJson(OrvaneValueJson::String{"1.5"}))}};
  FnAndArgs copy = call;
  call = FnAndArgs{FnAndArgs::Single{"ip", BoxedValue(OrvaneValueJson(std::int64_t{1}))}};
  const auto& single = std::get<FnAndArgs::Single>(copy.shape);
  EXPECT_EQ(single.fn_name, "decimal");
  EXPECT_EQ(single.arg.get().as<OrvaneValueJson::String>()->text, "1.5");
}

TEST(TypeAndIdForm, PrettyJsonHasFourLinesTypeFirst) {
  TypeAndId pair{"A ", "x\"\n"};
  EXPECT_EQ(pair.pretty_json(), "{\n  \"type\": \"A \",\n  \"id\": \"x\\\"\\n\"\n}");
}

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
  EXPECT_EQ(*EntityUidJson(EntityUidJson::UidPair{pair}).into_euid(context, strict_reader),
            *EntityUidJson::scope_pair(pair).into_euid(context, strict_reader));
  EXPECT_EQ(asked, 0);  // the context is built only for errors that carry one

  auto bad = EntityUidJson::scope_pair(TypeAndId{"Ns :: User", "u"}).into_euid(context, strict_reader);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "failed to parse escape `__entity`: {\n  \"type\": \"Ns :: User\",\n  \"id\": \"u\"\n}, errors: "
            "unexpected token `Ns :: User`");

  auto expr = EntityUidJson(EntityUidJson::ExprEscape{"1"}).into_euid(context, strict_reader);
  ASSERT_FALSE(expr);
  EXPECT_EQ(expr.error().message(), "in uid field of <unknown entity>, the `__expr` escape is no longer supported");

  auto other = EntityUidJson(EntityUidJson::OtherValue{nlohmann::json(12)}).into_euid(context, strict_reader);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(),
            "in uid field of <unknown entity>, expected a literal entity reference, but got `12`");
  EXPECT_EQ(asked, 2);
}

TEST(EntityUidForm, FromEngineUidIsThePair) {
  auto form = EntityUidJson::from(uid({"A", "B"}, "C", "id"));
  const auto* pair = std::get_if<EntityUidJson::UidPair>(&form.variant());
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->pair, (TypeAndId{"A::B::C", "id"}));
}

TEST(ErrorTexts, ContextsAndValueDisplay) {
  EXPECT_EQ(JsonDeserializationErrorContext(JsonDeserializationErrorContext::EntityAttribute{uid({}, "U", "a"), "x"})
                .message(),
            "in attribute `x` on `U::\"a\"`");
  EXPECT_EQ(JsonDeserializationErrorContext(JsonDeserializationErrorContext::Policy{"p1"}).message(),
            "while parsing JSON policy `p1`");
  nlohmann::json object = nlohmann::json::parse(R"({"b": [1, 2], "a": {"z": 1, "y": 2}})");
  EXPECT_EQ(display_value(object), "{\"a\":{\"y\":2,\"z\":1},\"b\":[1,2]}");
  EXPECT_EQ(display_value(nlohmann::json::array({object, 3})), "[{\"a\":{\"y\":2,\"z\":1},\"b\":[1,2]}, 3]");
  JsonDeserializationError null_error(
      JsonDeserializationError::Null{std::make_shared<const JsonDeserializationErrorContext>(
          JsonDeserializationErrorContext::Context{})});
  EXPECT_EQ(null_error.message(), "while parsing context, found a `null`; JSON `null`s are not allowed in Orvane");
}

}  // namespace
