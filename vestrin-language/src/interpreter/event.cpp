/*
 * Builds events and looks values up in them. An action's name is split on `::` into a path and an
 * id, and further values go into named groups, each a record inside the event's fields or request
 * context. EventBuilder holds one event and hands it on by move from call to call. Lookups find
 * the first path segment in the fields or in an entity's attributes, then walk_records follows the
 * other segments through nested records and gives a pointer into the event, or null.
 */
#include <utility>

#include "vestrin_language/interpreter/value.h"

namespace vestrin_language::interpreter::value {

namespace {

// Walks the further path segments through record values; nothing when a step fails.
const Value* walk_records(const Value* current, std::span<const std::string> rest) {
  for (const auto& name : rest) {
    const auto* record = current->get_if<Record>();
    if (record == nullptr) return nullptr;
    current = record->find(name);
    if (current == nullptr) return nullptr;
  }
  return current;
}

void insert_in_group(Record& map, std::string_view group, std::string key, Value value) {
  Value* entry = map.find(group);
  if (entry == nullptr) {
    map.insert(std::string(group), Value::record({}));
    // The first lookup gave null, so the entry is fetched again now that the group has been
    // inserted.
    entry = map.find(group);
  }
  if (auto* record = entry->get_if<Record>()) record->insert(std::move(key), std::move(value));
}

}  // namespace

// Yields at least one part: empty text gives one empty part, and `a::b` split on `::` gives `a`
// and `b`. The separator must not be empty, or the search would find it at the same place forever.
std::vector<std::string> split_on(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + separator.size()) {
    parts.emplace_back(text.substr(start, at - start));
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

std::vector<std::string> split_action_path(std::string_view text) { return split_on(text, "::"); }

const Value* EventData::field(std::string_view name) const { return fields.find(name); }

const Value* EventData::field_path(std::span<const std::string> path) const {
  if (path.empty()) return nullptr;
  const Value* first = fields.find(path.front());
  if (first == nullptr) return nullptr;
  return walk_records(first, path.subspan(1));
}

// A stored attribute comes before the built-in `type` and `id`, which answer even for an entity
// the event does not hold.
std::optional<Value> EventData::resolve_entity_attr(std::string_view type, std::string_view id,
                                                    std::span<const std::string> path) const {
  if (path.empty()) return std::nullopt;
  auto entity = entities.find(uid_string(type, id));
  if (entity != entities.end()) {
    if (const Value* first = entity->second.attributes.find(path.front())) {
      const Value* reached = walk_records(first, path.subspan(1));
      // The first segment named an attribute, so a failed later step ends the lookup instead of
      // falling back to the built-in names.
      if (reached == nullptr) return std::nullopt;
      return *reached;
    }
  }
  if (path.size() == 1 && path.front() == "type") return Value::string(std::string(type));
  if (path.size() == 1 && path.front() == "id") return Value::string(std::string(id));
  return std::nullopt;
}

Event Event::from_action_parts(std::vector<std::string> action_path, std::string action_id, std::string kind) {
  Event event;
  event.data.action_path = std::move(action_path);
  event.data.action_id = std::move(action_id);
  event.data.kind = std::move(kind);
  return event;
}

// The last `::` parts the path from the id: `App::Action::view` gives the path `App`, `Action` and
// the id `view`. Without one the whole text is the id and any earlier path is cleared.
void Event::set_action(std::string_view action) {
  auto last = action.rfind("::");
  if (last == std::string_view::npos) {
    data.action_path.clear();
    data.action_id = action;
    return;
  }
  data.action_path = split_action_path(action.substr(0, last));
  data.action_id = action.substr(last + 2);
}

namespace {

// The parsed uid as a top-level field and as the scope entry; an unparsable text leaves neither.
void set_scope_entity(EventData& data, std::string_view field, std::optional<Value>& entry, std::string_view uid) {
  uid_to_value(uid, entry);
  if (entry) data.fields.insert(std::string(field), *entry);
}

}  // namespace

void Event::set_principal(std::string_view uid) { set_scope_entity(data, "callerPrincipal", scope.principal, uid); }
void Event::set_resource(std::string_view uid) { set_scope_entity(data, "callerResource", scope.resource, uid); }

EventBuilder Event::builder(std::string_view action, std::string kind) {
  Event event;
  event.data.kind = std::move(kind);
  event.set_action(action);
  return EventBuilder(std::move(event));
}

// The setters take an rvalue and move the event into the builder they return, so they chain
// straight from Event::builder; a named builder has to be passed through std::move and replaced by
// the result.
EventBuilder EventBuilder::principal(std::string_view uid) && {
  event_.set_principal(uid);
  return std::move(*this);
}

EventBuilder EventBuilder::resource(std::string_view uid) && {
  event_.set_resource(uid);
  return std::move(*this);
}

EventBuilder EventBuilder::field(std::string_view group, std::string key, Value value) && {
  insert_in_group(event_.data.fields, group, std::move(key), std::move(value));
  return std::move(*this);
}

EventBuilder EventBuilder::request_context(std::string_view group, std::string key, Value value) && {
  insert_in_group(event_.data.request_context, group, std::move(key), std::move(value));
  return std::move(*this);
}

}  // namespace vestrin_language::interpreter::value
