#include "orvane_policy_core/entities/json_value.h"

#include <utility>

namespace orvane_policy_core::entities::json {

TypeAndId TypeAndId::from(const ast::EntityUID& uid) {
  return TypeAndId{uid.entity_type().to_string(), uid.eid().as_str()};
}

std::string TypeAndId::pretty_json() const {
  nlohmann::ordered_json pair;
  pair["type"] = entity_type;
  pair["id"] = id;
  return pair.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<ast::EntityUID, std::string> to_entity_uid(const TypeAndId& pair, NormalizedNameReader read) {
  auto name = read(pair.entity_type);
  if (!name) return std::unexpected(std::move(name.error()));
  return ast::EntityUID(ast::EntityType(name->with_loc(std::nullopt)), ast::Eid(pair.id));
}

BoxedValue::BoxedValue(OrvaneValueJson value) : value_(std::make_unique<OrvaneValueJson>(std::move(value))) {}
BoxedValue::BoxedValue(const BoxedValue& other) : value_(std::make_unique<OrvaneValueJson>(*other.value_)) {}
BoxedValue& BoxedValue::operator=(const BoxedValue& other) {
  if (this != &other) value_ = std::make_unique<OrvaneValueJson>(*other.value_);
  return *this;
}
BoxedValue::~BoxedValue() = default;

bool operator==(const BoxedValue& a, const BoxedValue& b) { return a.get() == b.get(); }

const std::string& FnAndArgs::fn_name() const {
  if (auto* single = std::get_if<Single>(&shape)) return single->fn_name;
  return std::get<Multi>(shape).fn_name;
}

OrvaneValueJson OrvaneValueJson::from_lit(const ast::Literal& lit) {
  if (auto* b = lit.as_bool()) return OrvaneValueJson(*b);
  if (auto* n = lit.as_long()) return OrvaneValueJson(*n);
  if (auto* s = lit.as_string()) return OrvaneValueJson(String{*s});
  return OrvaneValueJson(EntityEscape{TypeAndId::from(*lit.as_entity_uid())});
}

EntityUidJson EntityUidJson::from(const ast::EntityUID& uid) { return EntityUidJson(UidPair{TypeAndId::from(uid)}); }

EntityUidJson EntityUidJson::scope_pair(TypeAndId pair) { return EntityUidJson(ScopeUidPair{std::move(pair)}); }

std::expected<ast::EntityUID, JsonDeserializationError> EntityUidJson::into_euid(
    const std::function<JsonDeserializationErrorContext()>& context, NormalizedNameReader read) const {
  auto from_pair = [&](const TypeAndId& pair) -> std::expected<ast::EntityUID, JsonDeserializationError> {
    auto uid = to_entity_uid(pair, read);
    if (!uid) {
      return std::unexpected(JsonDeserializationError(JsonDeserializationError::ParseEscape{
          EscapeKind::Entity, pair.pretty_json(), std::move(uid.error())}));
    }
    return *std::move(uid);
  };
  if (auto* p = std::get_if<UidPair>(&value_)) return from_pair(p->pair);
  if (auto* p = std::get_if<ScopeUidPair>(&value_)) return from_pair(p->pair);
  if (std::holds_alternative<ExprEscape>(value_)) {
    return std::unexpected(JsonDeserializationError(JsonDeserializationError::ExprTag{
        std::make_shared<const JsonDeserializationErrorContext>(context())}));
  }
  return std::unexpected(JsonDeserializationError::expected_entity_ref(context(), std::get<OtherValue>(value_).value));
}

}  // namespace orvane_policy_core::entities::json
