#include "vestrin_language/authorize/request.h"

#include <algorithm>
#include <compare>
#include <optional>

#include "authorize/entity_uid.h"
#include "orvane_policy_core/kernel/message_template.h"
#include "vestrin_language/interpreter/log_parse.h"

namespace vestrin_language::api {

namespace {

using interpreter::value::Decimal;
using interpreter::value::EntityRef;
using interpreter::value::Record;
using interpreter::value::Value;
using orvane_policy::EntityUid;
using orvane_policy::RestrictedExpression;
using orvane_policy_core::kernel::fill_template;

const EntityUid& placeholder_uid() {
  static const EntityUid uid = EntityUid::from_str(placeholder_entity_uid).value();
  return uid;
}

RestrictedExpression entity_literal(const EntityRef& entity) {
  auto uid = EntityUid::from_type_and_id(entity.type, entity.id);
  return RestrictedExpression::new_entity_uid(uid ? *std::move(uid) : placeholder_uid());
}

// A value without children as an expression; nothing for sets and records.
std::optional<RestrictedExpression> leaf_expr(const Value& value) {
  switch (value.kind()) {
    case interpreter::value::Kind::Null:
      return RestrictedExpression::new_string(std::string());
    case interpreter::value::Kind::Bool:
      return RestrictedExpression::new_bool(*value.get_if<bool>());
    case interpreter::value::Kind::Long:
      return RestrictedExpression::new_long(*value.get_if<std::int64_t>());
    case interpreter::value::Kind::Decimal:
      return RestrictedExpression::new_decimal(value.get_if<Decimal>()->text);
    case interpreter::value::Kind::String:
      return RestrictedExpression::new_string(*value.get_if<std::string>());
    case interpreter::value::Kind::Entity:
      return entity_literal(*value.get_if<EntityRef>());
    case interpreter::value::Kind::Set:
    case interpreter::value::Kind::Record:
      return std::nullopt;
  }
  return std::nullopt;
}

// A set or record being converted: its converted children so far.
struct Frame {
  const Value* value;
  std::size_t next = 0;
  std::vector<RestrictedExpression> done;
};

std::size_t child_count(const Value& value) {
  if (const auto* set = value.get_if<Value::Set>()) return set->size();
  return value.get_if<Record>()->size();
}

const Value& child_at(const Value& value, std::size_t i) {
  if (const auto* set = value.get_if<Value::Set>()) return (*set)[i];
  return value.get_if<Record>()->entries()[i].second;
}

RestrictedExpression finish(Frame& frame) {
  if (frame.value->get_if<Value::Set>() != nullptr) return RestrictedExpression::new_set(std::move(frame.done));
  const Record& record = *frame.value->get_if<Record>();
  std::vector<std::pair<std::string, RestrictedExpression>> fields;
  fields.reserve(record.size());
  for (std::size_t i = 0; i < record.size(); ++i) fields.emplace_back(record.entries()[i].first, std::move(frame.done[i]));
  // A record's keys are unique, so building its expression cannot fail.
  return RestrictedExpression::new_record(std::move(fields)).value();
}

// Sets and records are converted with an explicit stack, so nesting costs heap only.
RestrictedExpression convert(const Value& root) {
  if (auto leaf = leaf_expr(root)) return *std::move(leaf);
  std::vector<Frame> stack;
  stack.push_back(Frame{&root, 0, {}});
  while (true) {
    Frame& top = stack.back();
    if (top.next < child_count(*top.value)) {
      const Value& child = child_at(*top.value, top.next++);
      if (auto leaf = leaf_expr(child)) {
        top.done.push_back(*std::move(leaf));
      } else {
        stack.push_back(Frame{&child, 0, {}});
      }
      continue;
    }
    RestrictedExpression built = finish(top);
    stack.pop_back();
    if (stack.empty()) return built;
    stack.back().done.push_back(std::move(built));
  }
}

namespace core_ast = orvane_policy_core::ast;


// The literal of a value without children; nothing for a decimal (and for sets and records).
std::optional<core_ast::Literal> direct_literal(const Value& value) {
  switch (value.kind()) {
    case interpreter::value::Kind::Null:
      return core_ast::Literal(std::string());
    case interpreter::value::Kind::Bool:
      return core_ast::Literal(*value.get_if<bool>());
    case interpreter::value::Kind::Long:
      return core_ast::Literal(*value.get_if<std::int64_t>());
    case interpreter::value::Kind::String:
      return core_ast::Literal(*value.get_if<std::string>());
    case interpreter::value::Kind::Entity: {
      const EntityRef& entity = *value.get_if<EntityRef>();
      auto uid = EntityUid::shared_from_type_and_id(entity.type, entity.id);
      return uid ? core_ast::Literal(*std::move(uid)) : core_ast::Literal(placeholder_uid().core());
    }
    case interpreter::value::Kind::Decimal:
    case interpreter::value::Kind::Set:
    case interpreter::value::Kind::Record:
      return std::nullopt;
  }
  return std::nullopt;
}

bool has_children(const Value& value) {
  return value.kind() == interpreter::value::Kind::Set || value.kind() == interpreter::value::Kind::Record;
}

std::optional<core_ast::Value> direct_value(const Value& value, std::size_t depth);

// `value` added to `fields` under `key`, a leaf made in its place; false when it has no direct value.
bool add_direct_field(core_ast::RecordMap& fields, const std::string& key, const Value& value, std::size_t depth) {
  if (!has_children(value)) {
    auto literal = direct_literal(value);
    if (!literal) return false;
    fields.emplace_hint(fields.end(), key, *std::move(literal));
    return true;
  }
  auto converted = direct_value(value, depth);
  if (!converted) return false;
  fields.emplace_hint(fields.end(), key, *std::move(converted));
  return true;
}

std::optional<core_ast::Value> direct_value(const Value& value, std::size_t depth) {
  switch (value.kind()) {
    case interpreter::value::Kind::Null:
    case interpreter::value::Kind::Bool:
    case interpreter::value::Kind::Long:
    case interpreter::value::Kind::String:
    case interpreter::value::Kind::Entity:
      return core_ast::Value(*direct_literal(value));
    case interpreter::value::Kind::Decimal:
      return std::nullopt;
    case interpreter::value::Kind::Set: {
      if (depth >= direct_value_depth_limit) return std::nullopt;
      const auto& set = *value.get_if<Value::Set>();
      std::vector<core_ast::Value> items;
      items.reserve(set.size());
      for (const Value& item : set) {
        auto converted = direct_value(item, depth + 1);
        if (!converted) return std::nullopt;
        items.push_back(*std::move(converted));
      }
      return core_ast::Value::set(std::move(items));
    }
    case interpreter::value::Kind::Record: {
      if (depth >= direct_value_depth_limit) return std::nullopt;
      // As `core_ast::Value::record` of the pairs, the map filled directly: the keys come
      // unique and in the map's own order.
      const Record& record = *value.get_if<Record>();
      auto fields = std::make_shared<core_ast::RecordMap>();
      fields->reserve(record.size());
      for (const auto& [key, field] : record.entries()) {
        if (!add_direct_field(*fields, key, field, depth + 1)) return std::nullopt;
      }
      return core_ast::Value(core_ast::ValueKind(core_ast::ValueKind::Record(std::move(fields))));
    }
  }
  return std::nullopt;
}

}  // namespace

RestrictedExpression value_to_expr(const Value& value) { return convert(value); }

std::optional<orvane_policy_core::ast::Value> value_to_core_value(const Value& value) {
  return direct_value(value, 0);
}

std::optional<ContextValuePairs> build_context_values(const Record& request_context, std::size_t room) {
  ContextValuePairs pairs;
  pairs.reserve(request_context.size() + room);
  for (const auto& [key, value] : request_context) {
    auto converted = direct_value(value, 0);
    if (!converted) return std::nullopt;
    pairs.emplace_back(key, *std::move(converted));
  }
  return pairs;
}

ContextPairs build_context(const Record& request_context) {
  ContextPairs pairs;
  pairs.reserve(request_context.size());
  for (const auto& [key, value] : request_context) pairs.emplace_back(key, value_to_expr(value));
  return pairs;
}

std::expected<EntityUid, std::string> parse_uid_checked(std::string_view text) {
  auto uid = EntityUid::from_str(text);
  if (!uid) return std::unexpected(fill_template(request_texts::malformed_uid, {text, uid.error().message()}));
  return *std::move(uid);
}

namespace {

// The type part of an event's action uid: `Action` for an empty path, else the path joined.
std::string action_type(const interpreter::value::EventData& event) {
  if (event.action_path.empty()) return "Action";
  std::string type;
  for (std::size_t i = 0; i < event.action_path.size(); ++i) {
    if (i > 0) type += "::";
    type += event.action_path[i];
  }
  return type;
}

}  // namespace

std::string action_uid_text(const interpreter::value::EventData& event) {
  return interpreter::value::uid_string(action_type(event), event.action_id);
}

namespace {

// Whether the action path joined by "::" (`Action` for an empty path) is `type`, without joining.
bool is_action_type(std::span<const std::string> path, std::string_view type) {
  if (path.empty()) return type == "Action";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) {
      if (!type.starts_with("::")) return false;
      type.remove_prefix(2);
    }
    if (!type.starts_with(path[i])) return false;
    type.remove_prefix(path[i].size());
  }
  return type.empty();
}

}  // namespace

ActionUids::ActionUids(const orvane_policy::Schema* schema) : schema_(schema) {
  if (schema == nullptr) return;
  const auto& actions = schema->core().action_ids();
  entries_.reserve(actions.size());
  const orvane_policy_core::ast::EntityType* last_type = nullptr;
  std::string type;
  for (const auto& action : actions) {
    // The actions come by uid, so one type's run is written once.
    if (last_type == nullptr || std::is_neq(action.name.entity_type() <=> *last_type)) {
      type = action.name.entity_type().to_string();
      last_type = &action.name.entity_type();
    }
    entries_.push_back(Entry{action.name.eid().as_str(), type});
  }
  // Under one action type the uid order is already the id order.
  const auto by_id = [](const Entry& a, const Entry& b) { return a.id < b.id; };
  if (!std::is_sorted(entries_.begin(), entries_.end(), by_id)) std::sort(entries_.begin(), entries_.end(), by_id);
  made_ = std::make_unique<Made[]>(entries_.size());
}

const orvane_policy::EntityUid::Shared* ActionUids::find(const interpreter::value::EventData& event) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), event.action_id,
                             [](const Entry& entry, const std::string& id) { return entry.id < id; });
  for (; it != entries_.end() && it->id == event.action_id; ++it) {
    if (!is_action_type(event.action_path, it->type)) continue;
    Made& made = made_[static_cast<std::size_t>(it - entries_.begin())];
    // Made exactly as `build_request` makes an event's action uid; one that fails is left to it.
    std::call_once(made.once, [&] {
      auto uid = orvane_policy::EntityUid::shared_from_type_and_id(it->type, it->id, schema_);
      if (uid) made.uid = *std::move(uid);
    });
    if (made.uid) return &*made.uid;
  }
  return nullptr;
}

namespace {

// The uid of the event's action: the schema's own when `actions` knows it, else made.
RequestUids::Uid action_uid(const interpreter::value::EventData& data, const orvane_policy::Schema* schema,
                            const ActionUids* actions) {
  const orvane_policy::EntityUid::Shared* known = actions != nullptr ? actions->find(data) : nullptr;
  if (known != nullptr) return *known;
  return entity_value_shared_uid(action_type(data), data.action_id, request_texts::malformed_uid, schema);
}

}  // namespace

const EntityUid::SchemaType* RequestUids::schema_type(std::string_view type, const orvane_policy::Schema* schema) {
  for (const KnownType& known : types_) {
    if (known.kept && known.text == type) return known.type ? &*known.type : nullptr;
  }
  if (type.size() > longest_type) {
    looked_up_ = EntityUid::SchemaType::find(type, schema);
    return looked_up_ ? &*looked_up_ : nullptr;
  }
  KnownType& place = types_[next_type_];
  next_type_ = (next_type_ + 1) % known_types;
  place.text.assign(type);
  place.type = EntityUid::SchemaType::find(type, schema);
  place.kept = true;
  return place.type ? &*place.type : nullptr;
}

std::expected<orvane_policy::Request, std::string> RequestUids::request(std::string_view action,
                                                                        std::string_view principal,
                                                                        std::string_view resource,
                                                                        orvane_policy::Context context,
                                                                        const orvane_policy::Schema* schema,
                                                                        const ActionUids* actions) {
  // The uid of the entity value `uid_to_value` reads, made from the text's parts: no value is
  // made, the id is decoded only where it holds an escape and the type is found among those met
  // last, so a text named once costs little more than its uid.
  const auto scope_of = [&](std::string_view text) {
    const auto parts = interpreter::value::uid_parts(text);
    if (!parts) return Scope{};
    const EntityUid::SchemaType* known = schema_type(parts->type, schema);
    const auto uid = [&](std::string_view id) {
      return uid_or_failure(known != nullptr ? known->shared(parts->type, id, schema)
                                             : EntityUid::shared_from_type_and_id(parts->type, id, schema),
                            parts->type, id, request_texts::malformed_uid);
    };
    if (parts->plain) return Scope{true, uid(parts->escaped_id), known != nullptr ? &known->type() : nullptr};
    if (parts->escaped_id.find('\\') == std::string_view::npos) return Scope{true, uid(parts->escaped_id)};
    return Scope{true, uid(interpreter::log_parse::unescape(parts->escaped_id))};
  };
  // The schema type and the id of a text whose uid may be remade from another (a plain id of a
  // schema type), or none.
  struct Plain {
    const EntityUid::SchemaType* known;
    std::string_view id;
  };
  const auto plain = [&](std::string_view text) -> std::optional<Plain> {
    // A text beginning with a type met last and `::"` has its first `::"` there (a type text
    // holds none): no scan for it and no lookup of the type.
    for (const KnownType& known : types_) {
      // The separator and the closing quote first: they tell most other types apart unread.
      const std::size_t n = known.text.size();
      if (!known.type || text.size() < n + 4 || text[n] != ':' || text[n + 1] != ':' || text[n + 2] != '"' ||
          text.back() != '"' || std::char_traits<char>::compare(text.data(), known.text.data(), n) != 0) {
        continue;
      }
      const std::string_view id(text.data() + n + 3, text.size() - n - 4);
      if (!interpreter::value::plain_id(id)) return std::nullopt;
      return Plain{&*known.type, id};
    }
    const auto parts = interpreter::value::uid_parts(text);
    if (!parts || !parts->plain) return std::nullopt;
    const EntityUid::SchemaType* known = schema_type(parts->type, schema);
    if (known == nullptr) return std::nullopt;
    return Plain{known, parts->escaped_id};
  };
  // The uid of the text a place forgets, remade for the text it takes where nothing else holds
  // it: what `scope_of` makes, without an allocation.
  const auto refill = [&](std::string_view text, Scope& held) {
    if (!held.uid || held.known == nullptr) return false;
    const auto parts = plain(text);
    if (!parts || !parts->known->reuse(*held.uid, held.known, parts->id)) return false;
    held.known = &parts->known->type();
    return true;
  };
  // A text not kept: its uid remade from a spare that nothing else holds where it can be, else as
  // `scope_of` makes it (kept as a spare while there are few).
  const auto pass = [&](std::string_view text) {
    if (const auto parts = plain(text)) {
      for (Spare& spare : spares_) {
        // A spare the request being made holds already is passed over unasked.
        if (spare.uid.use_count() != 1 || !parts->known->reuse(spare.uid, spare.known, parts->id)) continue;
        spare.known = &parts->known->type();
        return Scope{true, spare.uid, spare.known};
      }
    }
    Scope made = scope_of(text);
    if (spares_.size() < spare_uids && made.uid && made.known != nullptr) spares_.push_back({*made.uid, made.known});
    return made;
  };
  // Checked in `build_request`'s order: both entries present, then each uid.
  Scope p = scopes_.get(principal, scope_of, refill, pass);
  if (!p.present) return std::unexpected(std::string(request_texts::no_principal));
  Scope r = scopes_.get(resource, scope_of, refill, pass);
  if (!r.present) return std::unexpected(std::string(request_texts::no_resource));
  if (!p.uid) return std::unexpected(std::move(p.uid.error()));
  Uid a = actions_.get(action, [&](std::string_view text) {
    interpreter::value::Event event;
    event.set_action(text);
    return action_uid(event.data, schema, actions);
  });
  if (!a) return std::unexpected(std::move(a.error()));
  if (!r.uid) return std::unexpected(std::move(r.uid.error()));
  return orvane_policy::Request::create_shared(*std::move(p.uid), *std::move(a), *std::move(r.uid),
                                               std::move(context));
}

std::expected<orvane_policy::Request, std::string> build_request(const interpreter::value::Event& event,
                                                                 orvane_policy::Context context,
                                                                 const orvane_policy::Schema* schema,
                                                                 const ActionUids* actions) {
  const auto& scope = event.scope;
  if (!scope.principal || scope.principal->get_if<EntityRef>() == nullptr) {
    return std::unexpected(std::string(request_texts::no_principal));
  }
  if (!scope.resource || scope.resource->get_if<EntityRef>() == nullptr) {
    return std::unexpected(std::string(request_texts::no_resource));
  }
  // As `parse_uid_checked` of each uid text, without writing the texts in the common case; each
  // uid is made in place and handed to the request as it is.
  const EntityRef& p = *scope.principal->get_if<EntityRef>();
  auto principal = entity_value_shared_uid(p.type, p.id, request_texts::malformed_uid, schema);
  if (!principal) return std::unexpected(std::move(principal.error()));
  auto action = action_uid(event.data, schema, actions);
  if (!action) return std::unexpected(std::move(action.error()));
  const EntityRef& r = *scope.resource->get_if<EntityRef>();
  auto resource = entity_value_shared_uid(r.type, r.id, request_texts::malformed_uid, schema);
  if (!resource) return std::unexpected(std::move(resource.error()));
  // Without a schema nothing is validated, so this does not fail.
  return orvane_policy::Request::create_shared(*std::move(principal), *std::move(action), *std::move(resource),
                                               std::move(context));
}

std::vector<std::string> split_action_uid(std::string_view text) { return interpreter::value::split_action_path(text); }

}  // namespace vestrin_language::api
