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
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvane_policy/api/engine.h"
#include "orvane_policy/api/values.h"
#include "orvane_policy_core/ast/hashing.h"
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

// The action uids of a schema's declared actions, each made once, on the first request that
// names it (a large schema's requests name few of its actions), as `build_request` makes an
// event's action uid against that schema, and shared by every later request for that action.
// Once made a uid never changes, so a request holding one holds the uid it would have made.
class ActionUids {
 public:
  // Knows no action.
  ActionUids() = default;
  // `schema` outlives this.
  explicit ActionUids(const orvane_policy::Schema* schema);

  // The uid of the event's action when it is one of the schema's; null otherwise. Safe to call
  // from several threads at once.
  const orvane_policy::EntityUid::Shared* find(const interpreter::value::EventData& event) const;

 private:
  struct Entry {
    std::string id;
    std::string type;  // the uid's type text, as an event's action path joined gives it
  };
  // An entry's uid, made once; none when it cannot be made (`build_request` reports it then).
  struct Made {
    std::once_flag once;
    std::optional<orvane_policy::EntityUid::Shared> uid;
  };
  const orvane_policy::Schema* schema_ = nullptr;
  std::vector<Entry> entries_;  // by id
  std::unique_ptr<Made[]> made_;  // one per entry
};

// Outcomes kept by their text, for the caches an authorizer keeps of request texts. A fixed
// number of places in pairs, a text's pair chosen by its hash: a text met again is found in its
// pair, and a text kept takes the pair's free place or the one met less recently, so the table
// never starts over and a text stays kept while its pair is not crowded, however many texts the
// traffic names. A text is kept from the second time it is met lately: a miss leaves a mark of the
// text's hash in a fixed array (`marks`), and a text finding its mark there is kept, so traffic
// naming a new text on every call (a new principal each request) neither displaces the texts met
// again nor pays for keeping its own. It holds at most `capacity` texts and `text_capacity` bytes
// of them (a text that would pass that is made but not kept, as is one longer than
// `longest_kept`); its places and marks are made on the first text met.
template <class Outcome, std::size_t LongestKept = 1024>
class TextTable {
 public:
  static constexpr std::size_t capacity = 2048;
  static constexpr std::size_t text_capacity = std::size_t{1} << 16;
  static constexpr std::size_t longest_kept = LongestKept;
  static constexpr std::size_t reused_room = 64;
  static constexpr std::size_t marks = 4096;

  // The outcome of `text`, made by `make(text)` unless kept, and kept when it may be.
  template <class Make>
  Outcome get(std::string_view text, Make make) {
    return get(text, make, [](std::string_view, Outcome&) { return false; }, make);
  }
  // The same, where the outcome of the text a place is about to forget may be remade in place:
  // `refill(text, outcome)` makes that outcome `make(text)`'s and returns true, or changes
  // nothing and returns false (then `make` is called); and where `pass(text)` makes the outcome,
  // equal to `make(text)`'s, of a text that is not kept, which the table will not hold.
  template <class Make, class Refill, class Pass>
  Outcome get(std::string_view text, Make make, Refill refill, Pass pass) {
    orvane_policy_core::ast::Hasher hasher;  // keyed by the process's random key
    hasher.write_str(text);
    const std::size_t hash = hasher.finish();
    if (!places_.empty()) {
      const std::size_t pair = hash % (capacity / 2);
      for (std::size_t way = 0; way < 2; ++way) {
        Place& place = places_[2 * pair + way];
        if (place.kept && place.text == text) {
          recent_[pair] = static_cast<std::uint8_t>(way);
          return place.outcome;
        }
      }
    }
    return missed(text, hash, make, refill, pass);
  }
  // Texts kept.
  std::size_t size() const { return size_; }
  // Bytes of the texts kept.
  std::size_t bytes() const { return bytes_; }

 private:
  struct Place {
    std::string text;
    Outcome outcome{};
    bool kept = false;
  };
  // `get` of a text not found: out of line, so that finding one saves no registers for this.
  template <class Make, class Refill, class Pass>
  [[gnu::noinline]] Outcome missed(std::string_view text, std::size_t hash, Make& make, Refill& refill, Pass& pass) {
    if (text.size() > longest_kept) return pass(text);
    if (places_.empty()) {
      places_.resize(capacity);
      recent_.assign(capacity / 2, 0);
      marks_.assign(marks, 0);
    }
    // Marks read other bits of the hash than the pair does; 0 is no mark.
    std::uint32_t& mark = marks_[(hash >> 10) % marks];
    const auto own = static_cast<std::uint32_t>(hash >> 32) | 1U;
    if (mark != own) {
      mark = own;
      return pass(text);
    }
    const std::size_t pair = hash % (capacity / 2);
    const std::size_t way = !places_[2 * pair].kept ? 0 : !places_[2 * pair + 1].kept ? 1 : 1 - recent_[pair];
    Place& place = places_[2 * pair + way];
    const std::size_t freed = place.kept ? place.text.size() : 0;
    if (bytes_ - freed + text.size() > text_capacity) return pass(text);
    if (!place.kept || !refill(text, place.outcome)) place.outcome = make(text);
    bytes_ = bytes_ - freed + text.size();
    size_ += place.kept ? 0 : 1;
    // The place's room is reused unless it is much larger than the text (a long text replaced
    // gives it back): no allocation for a text like the one replaced, and what the places hold
    // stays within twice the bytes kept and `reused_room` each.
    if (place.text.capacity() <= std::max(2 * text.size(), reused_room)) {
      place.text.assign(text);
    } else {
      place.text = std::string(text);
    }
    place.kept = true;
    recent_[pair] = static_cast<std::uint8_t>(way);
    return place.outcome;
  }

  std::vector<Place> places_;        // `capacity` places once one text is kept; pair p at 2p, 2p + 1
  std::vector<std::uint8_t> recent_;  // per pair, the place met last
  std::vector<std::uint32_t> marks_;  // `marks` of them once a text is kept or marked
  std::size_t size_ = 0;
  std::size_t bytes_ = 0;
};

// The uids of requests made from texts, as a module caller passes them: a principal or resource
// text is an entity value where `uid_to_value` reads one (else its scope entry is absent), the
// action text is split as `Event::set_action` splits it. Each text's outcome (absent, its uid,
// or the failure text `build_request` gives for it) is a function of the text and the schema
// alone, so one authorizer makes it once and keeps it, and a request naming a text met before
// shares its uid. Each table (one for scope texts, one for actions) keeps at most `capacity`
// texts and `text_capacity` bytes of them and never starts over (`TextTable`).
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
  // A scope text: absent where the text is no entity value, else its uid or failure; `known`,
  // the schema type the uid was made with from a plain id (`EntityUid::SchemaType::reuse`).
  struct Scope {
    bool present = false;
    Uid uid;
    const orvane_policy_core::ast::EntityType* known = nullptr;
  };

 private:
  // The schema's type named by a scope text's type part, from the few met last: traffic naming
  // a new principal on every call names few types, and a text not kept costs no lookup of its
  // type. Type texts longer than `longest_type` are looked up each time.
  // Null where the schema declares none; valid until the next call.
  const orvane_policy::EntityUid::SchemaType* schema_type(std::string_view type, const orvane_policy::Schema* schema);
  static constexpr std::size_t known_types = 4;
  static constexpr std::size_t longest_type = 64;
  struct KnownType {
    std::string text;
    std::optional<orvane_policy::EntityUid::SchemaType> type;
    bool kept = false;
  };
  std::optional<orvane_policy::EntityUid::SchemaType> looked_up_;  // a type text too long to keep
  std::array<KnownType, known_types> types_;
  std::size_t next_type_ = 0;
  // The uids last made for texts not kept, each remade for the next such text once nothing else
  // holds it (a request holds those of its own texts), with the schema type each was made with.
  static constexpr std::size_t spare_uids = 4;
  struct Spare {
    orvane_policy::EntityUid::Shared uid;
    const orvane_policy_core::ast::EntityType* known = nullptr;
  };
  std::vector<Spare> spares_;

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

// The entity store of the events that bring no entities, shared by all of them. Such an event's
// store (`build_entities`) is a base that depends on the schema alone (its action entities; empty
// without a schema) with the principal and the resource added as bare entities where the base
// lacks them; the policy engine reads the base with those bare entities beside it
// (`orvane_policy::ScopeEntities::BareUnlessStored`). Built once per authorizer and never
// changed: a request costs two lookups in the base, whatever the number of distinct principals
// and resources the traffic names, and nothing is kept per request.
class ScopeBase {
 public:
  // No schema.
  ScopeBase();
  explicit ScopeBase(const orvane_policy::Schema* schema);

  // The base for a request whose event brings no entities; the failure text `build_entities`
  // gives for it; or null where this road does not apply (the base failed to build or is not
  // known to be closed), and `build_entities` builds the store.
  std::expected<const orvane_policy::Entities*, std::string> base_for(const orvane_policy::Request& request) const;
  // Entities in the base (the memory it holds apart from the schema's own).
  std::size_t size() const { return base_ ? base_->size() : 0; }

 private:
  std::optional<orvane_policy::Entities> base_;  // none where the road does not apply
  // The types of the base's entities that hold more than their uid: a scope uid of another type
  // cannot clash with the base.
  std::vector<orvane_policy_core::ast::EntityType> clashing_types_;
};

// The store the shared road stands for: `base` with the request's principal and resource added
// as bare entities where it lacks them (which `base_for` has checked they may be). For a policy
// engine that reads whole stores.
orvane_policy::Entities scope_store(const orvane_policy::Entities& base, const orvane_policy::Request& request);

// The type part of an action uid split at every "::", empty pieces kept.
std::vector<std::string> split_action_uid(std::string_view text);

}  // namespace vestrin_language::api
