#pragma once
// The engine uid of an entity value: its uid text (`value_uid_string`: the type, two colons,
// the id escaped between double quotes) read as an `EntityUid`. The common case is made from
// the two parts without writing the text (`EntityUid::from_type_and_id`); the text is written
// only for a failure's message.
#include <expected>
#include <string>
#include <string_view>

#include "orvane_policy/api/engine.h"
#include "orvane_policy/api/values.h"
#include "orvane_policy_core/kernel/message_template.h"
#include "vestrin_language/interpreter/value.h"

namespace vestrin_language::api {

// The uid, or `failure` filled with the uid text and the engine's parse errors.
template <class Uid>
std::expected<Uid, std::string> uid_or_failure(std::expected<Uid, orvane_policy::ParseErrors> uid, std::string_view type,
                                               std::string_view id, std::string_view failure) {
  if (uid) return *std::move(uid);
  return std::unexpected(orvane_policy_core::kernel::fill_template(
      failure, {interpreter::value::uid_string(type, id), uid.error().message()}));
}

// The uid, or `failure` filled with the uid text and the engine's parse errors. The schema, when
// given, only spares reading the types it knows.
inline std::expected<orvane_policy::EntityUid, std::string> entity_value_uid(
    std::string_view type, std::string_view id, std::string_view failure, const orvane_policy::Schema* schema = nullptr) {
  return uid_or_failure(orvane_policy::EntityUid::from_type_and_id(type, id, schema), type, id, failure);
}

// The same uid made in place behind a shared pointer, with the same failure.
inline std::expected<orvane_policy::EntityUid::Shared, std::string> entity_value_shared_uid(
    std::string_view type, std::string_view id, std::string_view failure, const orvane_policy::Schema* schema = nullptr) {
  return uid_or_failure(orvane_policy::EntityUid::shared_from_type_and_id(type, id, schema), type, id, failure);
}

}  // namespace vestrin_language::api
