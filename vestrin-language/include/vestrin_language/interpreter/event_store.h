#pragma once
// A history's events as the temporal conditions can still read them once they are past: the
// timestamp, the action (path, id and kind) and the fields. Nothing else of a past event is ever
// read (the request context, the scope and the entity records serve only the event being
// decided, which its caller holds in full), so nothing else is kept.
//
// An event costs a few dozen bytes: each distinct action, field name and entity uid is kept once
// per store and named by a small number, and the fields are packed into one run of bytes (a tag
// per value, numbers as variable-length integers, texts inline), without a heap block per value.
// Reading a field decodes just that value. The runs live in large blocks that never move, so the
// store grows without copying what it holds; so do its per-event arrays (`Chunked`). Histories
// are never trimmed: neither is the store.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vestrin_language/interpreter/chunked.h"
#include "vestrin_language/interpreter/growing_index.h"
#include "vestrin_language/interpreter/kept_texts.h"
#include "vestrin_language/interpreter/value.h"

namespace vestrin_language::interpreter::value {

// Texts numbered in order of first sight, each kept once; numbers are positions, so they never
// change. The table grows with the distinct texts a traffic names, without a step that copies or
// rehashes them all: the texts sit in blocks that never move, their places in chunks, and the
// index of them grows a few entries per insert (`GrowingSlots`).
class TextTable {
 public:
  std::uint32_t intern(std::string_view text);
  std::optional<std::uint32_t> find(std::string_view text) const;
  std::string_view text(std::uint32_t number) const {
    const Place& place = places_[number];
    return texts_.text(place.at, place.size);
  }
  std::size_t size() const { return places_.size(); }
  // Whether the index is part way through a grow (for tests).
  bool growing() const { return slots_.moving(); }

 private:
  struct Place {
    KeptTexts::At at;
    std::uint32_t size;
  };
  KeptTexts texts_;
  Chunked<Place> places_;  // per number
  GrowingSlots slots_;
};

class EventStore {
 public:
  // What a condition matches an event's action against.
  struct Action {
    std::vector<std::string> path;
    std::string id;
    std::string kind;
  };

  // Keeps what a condition can read of `event`; its position is the old `size()`.
  void append(const Event& event);
  // Forgets every event (the texts it has numbered stay).
  void clear();

  std::size_t size() const { return timestamps_.size(); }
  std::int64_t timestamp(std::size_t at) const { return timestamps_[at]; }
  // The event's action, numbered in order of first sight: equal numbers, equal actions.
  std::uint32_t action_number(std::size_t at) const { return action_numbers_[at]; }
  const Action& action(std::size_t at) const { return actions_[action_numbers_[at]]; }
  // The value at a path of field names through record values (`EventData::field_path`), made
  // into `out`; false, `out` untouched, when there is none (also for an empty path).
  bool field_path(std::size_t at, std::span<const std::string> path, std::optional<Value>& out) const;
  // The event as kept: its action, kind, fields and timestamp (no scope, request context or
  // entity records).
  Event event(std::size_t at) const;

 private:
  // Where an event's bytes start: block and offset in it.
  struct Place {
    std::uint32_t block;
    std::uint32_t offset;
  };
  std::uint32_t intern_action(const EventData& data);
  // The number of the `ordinal`-th key the event being packed writes.
  std::uint32_t name_number(std::string_view name, std::size_t ordinal);
  void write_fields(const Record& fields);
  const unsigned char* bytes_at(Place place) const;

  // One entry per event, for ever: chunked, so a call never copies them all.
  Chunked<std::int64_t> timestamps_;
  Chunked<std::uint32_t> action_numbers_;
  Chunked<Place> places_;
  std::vector<Action> actions_;
  TextTable action_keys_;  // an action's length-prefixed parts, numbered as `actions_`
  TextTable names_;        // record keys
  TextTable uids_;         // an entity's type, length-prefixed, then its id
  std::vector<std::vector<unsigned char>> blocks_;
  // The keys the previous event wrote, in order (the first few), with their numbers.
  static constexpr std::size_t recent_names_limit = 32;
  std::vector<std::pair<std::string, std::uint32_t>> recent_names_;
  std::vector<unsigned char> scratch_;  // the event being packed
  struct Frame {
    const Value* container;  // null for the event's fields
    std::size_t next = 0;
  };
  std::vector<Frame> frames_;  // the containers being packed
  std::string key_;                     // the action or uid key being looked up
};

}  // namespace vestrin_language::interpreter::value
