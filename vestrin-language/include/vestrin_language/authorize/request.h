#pragma once
// Everything the Orvane engine needs for one decided event, built from the event: the context
// pairs, the principal, action and resource uids with the request that binds them, and the
// entity store, all as values of the engine's public interface (`orvane_policy/api`). Each
// builder stops at its first failure and reports one text; nothing partial is returned.
//
// Kept as callers rely on them: `Null` becomes the empty string in the context (attributes that
// are `Null` are left out of entities); an entity value whose uid text the engine refuses becomes
// the placeholder entity `Quorm::Gateway::"unknown"` wherever a value is converted; decimal texts
// are not checked here but when the engine evaluates them.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvane_policy/api/engine.h"
#include "orvane_policy/api/values.h"
#include "vestrin_language/interpreter/value.h"

namespace vestrin_language::api {

// The entity every malformed entity value stands in for.
inline constexpr std::string_view placeholder_entity_uid = "Quorm::Gateway::\"unknown\"";

// The failure texts of request construction, filled in the order of their `{}`.
namespace request_texts {
inline constexpr std::string_view malformed_uid = "malformed entity uid `{}`: {}";
inline constexpr std::string_view no_principal = "decision event has no principal in scope";
inline constexpr std::string_view no_resource = "decision event has no resource in scope";
inline constexpr std::string_view request_build = "request build: {}";
inline constexpr std::string_view bad_entity_uid = "bad entity uid `{}`: {}";
inline constexpr std::string_view bad_parent_uid = "bad parent uid `{}`: {}";
inline constexpr std::string_view entity_attribute = "entity attribute: {}";
inline constexpr std::string_view entity_conformance = "entity conformance: {}";
inline constexpr std::string_view scope_entities = "scope entities: {}";
inline constexpr std::string_view action_entities = "action entities: {}";
inline constexpr std::string_view action_hierarchy = "action hierarchy: {}";
}  // namespace request_texts

using ContextPairs = std::vector<std::pair<std::string, orvane_policy::RestrictedExpression>>;

// Never fails; nesting costs heap, not stack.
orvane_policy::RestrictedExpression value_to_expr(const interpreter::value::Value& value);
// The request context's entries in key order, `Null` kept (as "").
ContextPairs build_context(const interpreter::value::Record& request_context);

// Nesting the direct conversion takes on: as deep as a request's JSON input may nest, so a deep
// input costs its values and no expression tree besides (the evaluator makes the same values of
// it, tested over deep inputs). Deeper values, which only other sources make, go the expression
// road; the conversion recurses once per level, so the limit also bounds its stack.
inline constexpr std::size_t direct_value_depth_limit = 128;

// The value `value_to_expr` evaluates to, made directly; nothing for a value holding a decimal
// (its text is checked only when evaluated) or nested deeper than the evaluator's own reach is
// sure to be, which take the expression road.
std::optional<orvane_policy_core::ast::Value> value_to_core_value(const interpreter::value::Value& value);
using ContextValuePairs = std::vector<std::pair<std::string, orvane_policy_core::ast::Value>>;
// `build_context` as values; nothing when some entry has no direct value. The pairs have room for
// `room` more, which the caller adds.
std::optional<ContextValuePairs> build_context_values(const interpreter::value::Record& request_context,
                                                      std::size_t room = 0);

// The uid of exactly its printed form (`Type::"id"`), or "malformed entity uid `{}`: {}".
std::expected<orvane_policy::EntityUid, std::string> parse_uid_checked(std::string_view text);
// The action uid text of an event: `Action::"id"` for an empty path, else the path joined by "::".
std::string action_uid_text(const interpreter::value::EventData& event);

// The action uids of a schema's declared actions, each made once, as `build_request` makes an
// event's action uid against that schema, and shared by every request for that action. Built
// once and never changed, so a request holding one holds the uid it would have made.
class ActionUids {
 public:
  // Knows no action.
  ActionUids() = default;
  explicit ActionUids(const orvane_policy::Schema* schema);

  // The uid of the event's action when it is one of the schema's; null otherwise.
  const orvane_policy::EntityUid::Shared* find(const interpreter::value::EventData& event) const;

 private:
  struct Entry {
    std::string id;
    std::string type;  // the uid's type text, as an event's action path joined gives it
    orvane_policy::EntityUid::Shared uid;
  };
  std::vector<Entry> entries_;  // by id
};

// Outcomes kept by their text, for the caches an authorizer keeps of request texts. At
// `capacity` texts or `text_capacity` bytes of them the table starts over; a text longer than
// `longest_kept` is made but not kept.
template <class Outcome, std::size_t LongestKept = 1024>
class TextTable {
 public:
  static constexpr std::size_t capacity = 1024;
  static constexpr std::size_t text_capacity = std::size_t{1} << 16;
  static constexpr std::size_t longest_kept = LongestKept;

  // The outcome of `text`, made by `make(text)` unless kept, and kept when it may be.
  template <class Make>
  Outcome get(std::string_view text, Make make) {
    if (auto found = entries_.find(text); found != entries_.end()) return found->second;
    Outcome made = make(text);
    if (text.size() > longest_kept) return made;
    if (entries_.size() >= capacity || bytes_ + text.size() > text_capacity) {
      entries_.clear();
      bytes_ = 0;
    }
    entries_.emplace(std::string(text), made);
    bytes_ += text.size();
    return made;
  }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, Outcome, Hash, std::equal_to<>> entries_;
  std::size_t bytes_ = 0;
};

// The uids of requests made from texts, as a module caller passes them: a principal or resource
// text is an entity value where `uid_to_value` reads one (else its scope entry is absent), the
// action text is split as `Event::set_action` splits it. Each text's outcome (absent, its uid,
// or the failure text `build_request` gives for it) is a function of the text and the schema
// alone, so one authorizer makes it once and keeps it, and a request naming a text met before
// shares its uid. At `capacity` texts or `text_capacity` bytes of them per table (one for scope
// texts, one for actions) a table starts over; a text longer than `longest_kept` is not kept.
class RequestUids {
 public:
  static constexpr std::size_t capacity = TextTable<bool>::capacity;
  static constexpr std::size_t text_capacity = TextTable<bool>::text_capacity;
  static constexpr std::size_t longest_kept = TextTable<bool>::longest_kept;

  // `build_request` of the event of kind "request" whose action, principal and resource are made
  // of these texts, with `context`: the same request, or the same failure text. `schema` and
  // `actions` must be the same for every call on one object.
  std::expected<orvane_policy::Request, std::string> request(std::string_view action, std::string_view principal,
                                                             std::string_view resource, orvane_policy::Context context,
                                                             const orvane_policy::Schema* schema,
                                                             const ActionUids* actions);
  // Texts kept, scope texts and actions together.
  std::size_t size() const { return scopes_.size() + actions_.size(); }

  using Uid = std::expected<orvane_policy::EntityUid::Shared, std::string>;
  // A scope text: absent where the text is no entity value, else its uid or failure.
  struct Scope {
    bool present = false;
    Uid uid;
  };

 private:
  TextTable<Scope> scopes_;
  TextTable<Uid> actions_;
};

// Principal, action and resource parsed in that order, then the request (never checked against a
// schema, so it fails only on its uids). The schema, when given, only spares reading the entity
// types it declares; `actions`, when given, must be built from the same schema and spares making
// the uid of an action it knows.
std::expected<orvane_policy::Request, std::string> build_request(const interpreter::value::Event& event,
                                                                 orvane_policy::Context context,
                                                                 const orvane_policy::Schema* schema = nullptr,
                                                                 const ActionUids* actions = nullptr);
// The entity of an event's entities under its key text. The schema, when given, only spares
// reading the entity types it declares (the key's and the parents').
std::expected<orvane_policy::Entity, std::string> build_entity(std::string_view uid_text,
                                                               const interpreter::value::EntityRecord& record,
                                                               const orvane_policy::Schema* schema = nullptr);
// The event's entities (checked against `schema` when there is one), a bare entity for the
// principal and the resource unless the event brings them under their display text, and the
// schema's action entities.
std::expected<orvane_policy::Entities, std::string> build_entities(const interpreter::value::Event& event,
                                                                   const orvane_policy::EntityUid& principal,
                                                                   const orvane_policy::EntityUid& resource,
                                                                   const orvane_policy::Schema* schema);
// The same for the request's own principal and resource, read where the request holds them.
std::expected<orvane_policy::Entities, std::string> build_entities(const interpreter::value::Event& event,
                                                                   const orvane_policy::Request& request,
                                                                   const orvane_policy::Schema* schema);

// The entity stores of events that bring no entities, by their principal and resource, kept by
// one authorizer. Such a store (`build_entities`) is a function of those two uids and the schema
// alone, and never changes once built, so a request naming a pair met before shares it instead
// of copying the schema's action entities again. Only stores built without failure are kept; at
// `capacity` pairs, or `entry_capacity` entities across the stores kept (each holds the schema's
// action entities, of which a schema may have thousands), the cache starts over, so it stays
// small whatever the traffic and the schema. A store larger than that alone is not kept.
class ScopeStores {
 public:
  static constexpr std::size_t capacity = 256;
  static constexpr std::size_t entry_capacity = std::size_t{1} << 16;

  const orvane_policy::Entities* find(const orvane_policy_core::ast::EntityUID& principal,
                                      const orvane_policy_core::ast::EntityUID& resource) const;
  void keep(const orvane_policy_core::ast::EntityUID& principal, const orvane_policy_core::ast::EntityUID& resource,
            const orvane_policy::Entities& store);
  std::size_t size() const { return stores_.size(); }
  // Entities across the stores kept.
  std::size_t entries() const { return entries_; }

 private:
  struct Key {
    orvane_policy_core::ast::EntityUID principal;
    orvane_policy_core::ast::EntityUID resource;
  };
  // A pair looked up without copying its uids.
  struct Probe {
    const orvane_policy_core::ast::EntityUID* principal;
    const orvane_policy_core::ast::EntityUID* resource;
  };
  // Both uids' own hashes, which they carry.
  struct KeyHash {
    using is_transparent = void;
    static std::size_t of(const orvane_policy_core::ast::EntityUID& p, const orvane_policy_core::ast::EntityUID& r) {
      return static_cast<std::size_t>(p.hash() * 0x9E3779B97F4A7C15ull + r.hash());
    }
    std::size_t operator()(const Key& key) const { return of(key.principal, key.resource); }
    std::size_t operator()(const Probe& probe) const { return of(*probe.principal, *probe.resource); }
  };
  struct KeyEqual {
    using is_transparent = void;
    bool operator()(const Key& a, const Key& b) const { return a.principal == b.principal && a.resource == b.resource; }
    bool operator()(const Probe& a, const Key& b) const { return *a.principal == b.principal && *a.resource == b.resource; }
    bool operator()(const Key& a, const Probe& b) const { return (*this)(b, a); }
  };
  std::unordered_map<Key, orvane_policy::Entities, KeyHash, KeyEqual> stores_;
  std::size_t entries_ = 0;
};

// `build_entities` of the request's principal and resource, shared through `stores` when the
// event brings no entities: the same store, or the same failure.
std::expected<orvane_policy::Entities, std::string> build_entities(const interpreter::value::Event& event,
                                                                   const orvane_policy::Request& request,
                                                                   const orvane_policy::Schema* schema,
                                                                   ScopeStores& stores);

// The type part of an action uid split at every "::", empty pieces kept.
std::vector<std::string> split_action_uid(std::string_view text);

}  // namespace vestrin_language::api
