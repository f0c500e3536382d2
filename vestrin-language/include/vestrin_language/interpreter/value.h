#pragma once
// The data the Vestrin runtime passes around while it decides requests: the runtime value, the
// observed event with its scope and entity records, the builder through which request events are
// made, and the lookups the rule interpreter performs on an event.
//
// Everything here is owned data with value semantics: a copy is independent of its original.
// Records share their entries between copies until one changes (`Record`), so copying a value or
// an event copies its lists but no record. The temporal engine shares events between its history
// and its partitions by holding them through `std::shared_ptr<const Event>`.
//
// Values nest to any depth without risking the stack: equality walks an explicit work list and a
// value's destructor flattens its children iteratively.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy_core/kernel/stack_switch.h"

namespace vestrin_language::interpreter::value {

class Value;

// An ordered map from text keys to values, each key once, ordered byte-wise (a proper prefix
// first); every walk goes in key order. Kept as a sorted vector: records are small, and a vector
// may hold the still-incomplete `Value`.
//
// Copies share their entries until one of them changes (copy on write), so a record handed to
// several places (an event's fields and its request context) is one record in memory, and
// copying an event copies none of its records. An empty record holds no entries at all. A
// pointer or reference into the entries is good until the record is next changed or copied.
class Record {
 public:
  using Entry = std::pair<std::string, Value>;

  Record() = default;
  // The entries in any order, a repeated key keeping its last value, as inserting them one by one
  // would give, without moving the entries about once per insert. Sorted by insertion, so meant
  // for a few entries (a flat request input), not for large records.
  static Record from_entries(std::vector<Entry> entries);

  // Inserts or replaces the value under `key`.
  void insert(std::string key, Value value);
  // Room for `n` entries, so that inserting up to that many moves no entry to a new buffer.
  void reserve(std::size_t n);
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  std::size_t size() const;
  bool empty() const;
  // Entries in ascending key order.
  const std::vector<Entry>& entries() const;
  // The entries to change, no longer shared with any copy.
  std::vector<Entry>& mutable_entries();
  auto begin() const { return entries().begin(); }
  auto end() const { return entries().end(); }

  // Whether the two records share their entries (so they are equal).
  bool shares_entries(const Record& other) const { return entries_.get() == other.entries_.get(); }

 private:
  friend class Value;
  static const std::vector<Entry>& no_entries();

  std::shared_ptr<std::vector<Entry>> entries_;  // null: no entries
};

struct Null {
  friend bool operator==(Null, Null) = default;
};
// A decimal number exactly as its source wrote it (1.50, 2.5e3); never normalised.
struct Decimal {
  std::string text;
};
// An entity reference: the type (namespace segments and name joined by "::") and the id.
struct EntityRef {
  std::string type;
  std::string id;
};

// An entity reference behind one pointer: two texts are the largest payload of all, and held in
// place they would size every value, a list's items included. The reference is immutable once
// made, so copies share it. A moved-from box holds nothing and reads as the empty reference.
class EntityBox {
 public:
  explicit EntityBox(EntityRef ref) : ref_(std::make_shared<const EntityRef>(std::move(ref))) {}

  const EntityRef& get() const { return ref_ ? *ref_ : none(); }
  // Whether both boxes hold the same reference object (so they are equal).
  bool shares(const EntityBox& other) const { return ref_ == other.ref_; }

 private:
  static const EntityRef& none();
  std::shared_ptr<const EntityRef> ref_;
};

enum class Kind { Null, Bool, Long, Decimal, String, Entity, Set, Record };

class Value {
 public:
  using Set = std::vector<Value>;
  // An entity is held boxed (`EntityBox`); `get_if<EntityRef>` and the in-place constructor for
  // `EntityRef` see through the box.
  using Payload = std::variant<Null, bool, std::int64_t, Decimal, std::string, EntityBox, Set, Record>;

  Value() = default;
  explicit Value(Payload payload) : payload_(std::move(payload)) {}
  // The payload `T` made in place from `args`.
  template <class T, class... Args>
  explicit Value(std::in_place_type_t<T> type, Args&&... args) : payload_(type, std::forward<Args>(args)...) {}
  template <class... Args>
  explicit Value(std::in_place_type_t<EntityRef>, Args&&... args)
      : payload_(std::in_place_type<EntityBox>, EntityRef{std::forward<Args>(args)...}) {}
  // A copy recurses once per level of nesting; each level asks for stack room, so a caller on
  // a small stack is not overflowed by a depth the readers allowed.
  Value(const Value& other) : payload_(copied(other.payload_)) {}
  Value(Value&&) noexcept = default;
  Value& operator=(const Value& other) {
    if (this != &other) payload_ = copied(other.payload_);
    return *this;
  }
  Value& operator=(Value&&) noexcept = default;
  // Only sets and records have children to take apart first; every other value is just freed.
  ~Value() {
    if (kind() == Kind::Set || kind() == Kind::Record) destroy_children();
  }

  static Value null() { return Value(); }
  static Value boolean(bool b) { return Value(Payload(b)); }
  static Value long_(std::int64_t n) { return Value(Payload(n)); }
  static Value decimal(std::string text) { return Value(Payload(Decimal{std::move(text)})); }
  static Value string(std::string text) { return Value(Payload(std::move(text))); }
  static Value entity(std::string type, std::string id) {
    return Value(std::in_place_type<EntityRef>, std::move(type), std::move(id));
  }
  static Value set(Set items) { return Value(Payload(std::move(items))); }
  static Value record(Record entries) { return Value(Payload(std::move(entries))); }

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  Payload& payload() { return payload_; }

  // The payload if it is a `T`. An entity reference is never changed in place (copies share it),
  // so it is read-only from either overload.
  template <class T>
  const T* get_if() const {
    if constexpr (std::is_same_v<T, EntityRef>) {
      const auto* box = std::get_if<EntityBox>(&payload_);
      return box != nullptr ? &box->get() : nullptr;
    } else {
      return std::get_if<T>(&payload_);
    }
  }
  template <class T>
  auto* get_if() {
    if constexpr (std::is_same_v<T, EntityRef>) {
      return std::as_const(*this).template get_if<EntityRef>();
    } else {
      return std::get_if<T>(&payload_);
    }
  }

  // Value equality: same variant and equal payloads, texts compared byte-wise, sets position by
  // position, records entry by entry in key order.
  bool eq(const Value& other) const;
  // Domain equality, used by every comparison of temporal conditions: as `eq`, except that two
  // decimals in the fixed-point form compare by numeric value (also inside sets and records).
  bool dom_eq(const Value& other) const;

 private:
  void destroy_children();
  static Payload copied(const Payload& payload) {
    const bool nested = std::holds_alternative<Set>(payload) || std::holds_alternative<Record>(payload);
    if (!nested) return payload;
    return orvane_policy_core::kernel::with_stack_room([&] { return Payload(payload); });
  }
  Payload payload_;
};

// Small enough that a list of values is a list of small slots: the largest payload in place is
// one text.
static_assert(sizeof(Value) <= 40);

// Record members that need a complete `Value`.
inline const std::vector<Record::Entry>& Record::no_entries() {
  static const std::vector<Entry> none;
  return none;
}
inline const std::vector<Record::Entry>& Record::entries() const { return entries_ ? *entries_ : no_entries(); }
inline void Record::reserve(std::size_t n) { mutable_entries().reserve(n); }
inline std::size_t Record::size() const { return entries_ ? entries_->size() : 0; }
inline bool Record::empty() const { return size() == 0; }

// The fixed-point reading of a decimal text with four fraction digits (units of 1/10,000):
// "12.5" gives 125000; texts without ".", with more than four fraction digits, a "+" sign or an
// overflow give nothing.
std::optional<std::int64_t> orvane_decimal_value(std::string_view text);

// `Type::"id"` with the id's backslash escapes decoded; nothing without `::"` or a closing quote.
std::optional<Value> uid_to_value(std::string_view text);
// The same into `out`, the entity made in place.
void uid_to_value(std::string_view text, std::optional<Value>& out);
// The type and the id of such a text as written (escapes not decoded), without making a value;
// nothing where `uid_to_value` gives nothing. `plain`: the id is ASCII without a backslash, so it
// reads as written.
struct UidParts {
  std::string_view type;
  std::string_view escaped_id;
  bool plain = false;
};
std::optional<UidParts> uid_parts(std::string_view text);
// Whether an id as written is ASCII without a backslash (`UidParts::plain`).
bool plain_id(std::string_view id);
// The uid text of an entity value (type copied, id debug-escaped); nothing for other variants.
std::optional<std::string> value_uid_string(const Value& value);
std::string uid_string(std::string_view type, std::string_view id);

// The pieces of `text` between occurrences of `separator`, empty pieces kept (the empty text gives
// one empty piece).
std::vector<std::string> split_on(std::string_view text, std::string_view separator);

// The segments of an action type text split at every "::", empty pieces kept (the empty text gives
// one empty segment). The builder and the trace reader both split action types this way.
std::vector<std::string> split_action_path(std::string_view text);

// The scope of one event (not of a policy).
struct Scope {
  std::optional<Value> principal;
  std::optional<Value> resource;
};

struct EntityRecord {
  std::vector<Value> parents;
  Record attributes;
};

struct EventData {
  std::vector<std::string> action_path;
  std::string action_id;
  std::string kind;
  Record fields;
  Record request_context;
  // Keyed by the entity's canonical uid text (`value_uid_string`).
  std::map<std::string, EntityRecord, std::less<>> entities;

  // The value stored under a top-level field name, or nothing.
  const Value* field(std::string_view name) const;
  // The value at a path of field names through record values, or nothing (also for an empty path).
  const Value* field_path(std::span<const std::string> path) const;
  // An attribute of one of the event's entities, or the fallbacks "type" and "id".
  std::optional<Value> resolve_entity_attr(std::string_view type, std::string_view id,
                                           std::span<const std::string> path) const;
};

class EventBuilder;

struct Event {
  EventData data;
  Scope scope;
  std::int64_t timestamp = 0;

  // What the builder's steps of the same name do, on this event in place.
  void set_action(std::string_view action);
  void set_principal(std::string_view uid);
  void set_resource(std::string_view uid);

  static Event from_action_parts(std::vector<std::string> action_path, std::string action_id,
                                 std::string kind);
  // Splits the action text at its last "::" (the id after it kept verbatim, quotes included).
  static EventBuilder builder(std::string_view action, std::string kind);
};

// The per-partition history of the temporal engine, oldest first.
struct Trace {
  std::vector<Event> events;
};

// Holds one event under construction; every call takes the builder by value and returns it, so
// calls chain: `Event::builder("Ns::Action::\"view\"", "request").principal(...).take()`.
class EventBuilder {
 public:
  explicit EventBuilder(Event event) : event_(std::move(event)) {}

  // Parses the uid text; a parsed entity is stored as the top-level field "callerPrincipal" and
  // becomes the scope's principal, an unparsable text leaves no principal.
  EventBuilder principal(std::string_view uid) &&;
  EventBuilder resource(std::string_view uid) &&;
  // Inserts `value` under `key` inside the record field `group` (created empty when missing);
  // does nothing when the group holds something other than a record.
  EventBuilder field(std::string_view group, std::string key, Value value) &&;
  EventBuilder request_context(std::string_view group, std::string key, Value value) &&;

  Event take() && { return std::move(event_); }

 private:
  Event event_;
};

}  // namespace vestrin_language::interpreter::value
