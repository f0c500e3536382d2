// The packed form of an event's fields: one value after another, each a tag byte and its payload.
// Longs are zigzag variable-length integers; decimals and strings a length and their bytes; an
// entity its uid's number; a set its item count and items; a record its entry count and, per
// entry, its key's number and value. Values nest to any depth, so writing, skipping and reading
// all walk explicit work lists.
#include "vestrin_language/interpreter/event_store.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <new>
#include <tuple>

namespace vestrin_language::interpreter::value {

namespace {

namespace tag {
// write_fields, skip_value and decode have to agree on these. A tag known to the writer alone
// would fall to skip_value's default, which passes no payload, and to decode's, which reads a
// record.
enum : unsigned char { Null, False, True, Long, Decimal, String, Entity, Set, Record };
}

// Blocks hold many events; an event larger than a block gets a block of its own.
constexpr std::size_t block_size = std::size_t{64} << 10;

// Seven bits a byte, lowest first, with the high bit set on all but the last: 300 becomes 0xAC
// 0x02, and anything below 0x80 takes one byte.
void put_number(std::vector<unsigned char>& out, std::uint64_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<unsigned char>(n | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<unsigned char>(n));
}

void put_number(std::string& out, std::uint64_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>(n | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

// Leaves `p` just after the number. There is no end check, so `p` must stand where put_number
// wrote one.
std::uint64_t take_number(const unsigned char*& p) {
  std::uint64_t n = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char byte = *p++;
    n |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return n;
  }
}

std::uint64_t take_number(std::string_view& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* start = p;
  std::uint64_t n = take_number(p);
  text.remove_prefix(static_cast<std::size_t>(p - start));
  return n;
}

// Puts the sign in the lowest bit so that small negative numbers stay short: 0, -1, 1 and -3
// become 0, 1, 2 and 5. The right shift gives all ones for a negative number, which flips the
// other bits.
std::uint64_t zigzag(std::int64_t n) {
  return (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63);
}

std::int64_t unzigzag(std::uint64_t n) {
  // The low bit turns into 0 or -1, and -1 flips the bits back: 5 gives 2 ^ -1, which is -3.
  return static_cast<std::int64_t>(n >> 1) ^ -static_cast<std::int64_t>(n & 1);
}

void put_text(std::vector<unsigned char>& out, std::string_view text) {
  put_number(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

// The view points into the packed bytes, so it holds only as long as their block does; decode
// copies it into a string.
std::string_view take_text(const unsigned char*& p) {
  const auto size = static_cast<std::size_t>(take_number(p));
  std::string_view text(reinterpret_cast<const char*>(p), size);
  p += size;
  return text;
}

// The length in front keeps joined keys apart: without it the parts `ab`, `c` and `a`, `bc` would
// give the same key.
void put_key_part(std::string& key, std::string_view part) {
  put_number(key, part.size());
  key += part;
}

// Past one packed value (a record's entries with their keys).
void skip_value(const unsigned char*& p) {
  std::vector<std::pair<std::uint64_t, bool>> open;  // items left, whether they are record entries
  // Starts as though inside a set with one item left, so the walk ends once that single value and
  // everything nested in it is passed.
  std::uint64_t left = 1;
  bool entries = false;
  while (true) {
    // A loop, not a single step, since one value may be the last item of several containers at
    // once; an empty container is closed here too.
    while (left == 0) {
      if (open.empty()) return;
      std::tie(left, entries) = open.back();
      open.pop_back();
    }
    --left;
    // Inside a record the key's number stands before the value's tag.
    if (entries) take_number(p);
    switch (*p++) {
      case tag::Long:
      case tag::Entity: take_number(p); break;
      case tag::Decimal:
      case tag::String: take_text(p); break;
      case tag::Set:
      case tag::Record: {
        // The switch has already moved `p` past the tag, so it is read back here, before
        // take_number moves further.
        const bool record = p[-1] == tag::Record;
        // `left` no longer counts this container, so what is saved is the number of items that
        // follow it in its parent.
        open.emplace_back(left, entries);
        left = take_number(p);
        entries = record;
        break;
      }
      default: break;
    }
  }
}

}  // namespace

// ---- TextTable ----

std::uint32_t TextTable::intern(std::string_view text) {
  const std::size_t hash = std::hash<std::string_view>()(text);
  auto same = [&](std::uint32_t number) { return this->text(number) == text; };
  if (const auto found = slots_.find(hash, same)) return *found;
  // A Place keeps the length in 32 bits, so a longer text is refused before anything is stored.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  // The number is the text's index in `places_`. The place is pushed before the slot is added, so
  // that text() can already answer for the new number in the callback.
  const auto number = static_cast<std::uint32_t>(places_.size());
  places_.push_back(Place{texts_.add(text), static_cast<std::uint32_t>(text.size())});
  slots_.add(hash, number, [&](std::uint32_t n) { return std::hash<std::string_view>()(this->text(n)); });
  return number;
}

std::optional<std::uint32_t> TextTable::find(std::string_view text) const {
  return slots_.find(std::hash<std::string_view>()(text), [&](std::uint32_t number) { return this->text(number) == text; });
}

// ---- EventStore ----

std::uint32_t EventStore::name_number(std::string_view name, std::size_t ordinal) {
  // Events of one kind mostly repeat the previous one's keys in the same order: a comparison
  // with the key written at the same place last time spares the lookup.
  if (ordinal < recent_names_.size() && recent_names_[ordinal].first == name) return recent_names_[ordinal].second;
  const std::uint32_t number = names_.intern(name);
  if (ordinal < recent_names_limit) {
    // write_fields counts ordinals up from 0 for each event, so this grows by one slot at a time.
    // A gap would leave a filler slot with an empty name and number 0, which an empty key would
    // then match.
    if (ordinal >= recent_names_.size()) recent_names_.resize(ordinal + 1);
    recent_names_[ordinal] = {std::string(name), number};
  }
  return number;
}

// Gives equal actions one number. The action of the event appended last is compared first, which
// spares building the key when events repeat it.
std::uint32_t EventStore::intern_action(const EventData& data) {
  if (!action_numbers_.empty()) {
    const std::uint32_t last = action_numbers_.back();
    const Action& action = actions_[last];
    if (action.id == data.action_id && action.kind == data.kind && action.path == data.action_path) return last;
  }
  key_.clear();
  put_number(key_, data.action_path.size());
  for (const std::string& segment : data.action_path) put_key_part(key_, segment);
  put_key_part(key_, data.action_id);
  // The kind comes last and needs no length: whatever follows the sized parts belongs to it. The
  // segment count in front keeps a path segment from being taken for the id.
  key_ += data.kind;
  const std::uint32_t number = action_keys_.intern(key_);
  // `action_keys_` and `actions_` grow together, so a number equal to the size means the key was
  // new; known keys get a smaller one. Adding to either alone would break this match.
  if (number == actions_.size()) actions_.push_back({data.action_path, data.action_id, data.kind});
  return number;
}

// Packs the fields into `scratch_`, depth first. A frame holds a container and the index of its
// next child; a nested container is pushed as soon as its tag and count are written, so its items
// follow at once and the parent resumes afterwards.
void EventStore::write_fields(const Record& fields) {
  scratch_.clear();
  scratch_.push_back(tag::Record);
  put_number(scratch_, fields.size());
  std::vector<Frame>& work = frames_;  // kept between events: packing one allocates nothing
  // The null container stands for `fields` itself, which is a Record and not a Value that a frame
  // could point at.
  work.assign(1, Frame{nullptr});
  // Counts keys over the whole event, nested records included, so that name_number compares each
  // key with the one at the same place in the previous event.
  std::size_t names = 0;
  while (!work.empty()) {
    Frame& top = work.back();
    const Record* record = top.container == nullptr ? &fields : top.container->get_if<Record>();
    const Value::Set* set = record == nullptr ? top.container->get_if<Value::Set>() : nullptr;
    const std::size_t count = record != nullptr ? record->size() : set->size();
    if (top.next == count) {
      work.pop_back();
      continue;
    }
    // Advanced before any push below: push_back may move the frames, and `top` must not be used
    // after that.
    const std::size_t n = top.next++;
    const Value* child = nullptr;
    if (record != nullptr) {
      const auto& [key, item] = record->entries()[n];
      put_number(scratch_, name_number(key, names++));
      child = &item;
    } else {
      child = &(*set)[n];
    }
    switch (child->kind()) {
      case Kind::Null: scratch_.push_back(tag::Null); break;
      case Kind::Bool: scratch_.push_back(*child->get_if<bool>() ? tag::True : tag::False); break;
      case Kind::Long:
        scratch_.push_back(tag::Long);
        put_number(scratch_, zigzag(*child->get_if<std::int64_t>()));
        break;
      case Kind::Decimal:
        scratch_.push_back(tag::Decimal);
        put_text(scratch_, child->get_if<Decimal>()->text);
        break;
      case Kind::String:
        scratch_.push_back(tag::String);
        put_text(scratch_, *child->get_if<std::string>());
        break;
      case Kind::Entity: {
        const EntityRef& entity = *child->get_if<EntityRef>();
        // The type's length, the type, then the id: type `User` and id `ann` give a byte 4 and
        // `Userann`. decode splits the key by that length.
        key_.clear();
        put_key_part(key_, entity.type);
        key_ += entity.id;
        scratch_.push_back(tag::Entity);
        put_number(scratch_, uids_.intern(key_));
        break;
      }
      case Kind::Set:
        scratch_.push_back(tag::Set);
        put_number(scratch_, child->get_if<Value::Set>()->size());
        work.push_back({child});
        break;
      case Kind::Record:
        scratch_.push_back(tag::Record);
        put_number(scratch_, child->get_if<Record>()->size());
        work.push_back({child});
        break;
    }
  }
}

// Timestamps, action numbers and places share one index per event, so each append adds one entry
// to all three. Only the action, the fields and the timestamp are kept; scope, entities and
// request context are not packed.
void EventStore::append(const Event& event) {
  const std::uint32_t action = intern_action(event.data);
  write_fields(event.data.fields);
  // An event is never split over two blocks. With 65,500 of 65,536 bytes used, a 100-byte event
  // opens a new block and the last 36 bytes stay unused.
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < scratch_.size()) {
    blocks_.emplace_back().reserve(std::max(block_size, scratch_.size()));
  }
  std::vector<unsigned char>& block = blocks_.back();
  places_.push_back({static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(block.size())});
  block.insert(block.end(), scratch_.begin(), scratch_.end());  // within its capacity: nothing moves
  timestamps_.push_back(event.timestamp);
  action_numbers_.push_back(action);
}

// Drops the events but keeps the interned names, uids and actions with their numbers, so events
// appended later reuse them.
void EventStore::clear() {
  timestamps_.clear();
  action_numbers_.clear();
  places_.clear();
  blocks_.clear();
}

const unsigned char* EventStore::bytes_at(Place place) const { return blocks_[place.block].data() + place.offset; }

namespace {

// One packed value made into a `Value`.
Value decode(const unsigned char*& p, const TextTable& names, const TextTable& uids) {
  struct Frame {
    Value* container;
    std::uint64_t left;
  };
  std::vector<Frame> open;
  Value root;
  // Where the next value goes: first the root, then a slot just made in the innermost open
  // container. Frames and `target` point into the tree being built, which is why each container
  // reserves its full count first.
  Value* target = &root;
  while (true) {
    switch (*p++) {
      case tag::Null: *target = Value::null(); break;
      case tag::False: *target = Value::boolean(false); break;
      case tag::True: *target = Value::boolean(true); break;
      case tag::Long: *target = Value::long_(unzigzag(take_number(p))); break;
      case tag::Decimal: *target = Value::decimal(std::string(take_text(p))); break;
      case tag::String: *target = Value::string(std::string(take_text(p))); break;
      case tag::Entity: {
        std::string_view key = uids.text(static_cast<std::uint32_t>(take_number(p)));
        // Takes the length off the front of `key` as well, so the type starts at 0 and the id
        // right after it.
        const auto type_size = static_cast<std::size_t>(take_number(key));
        *target = Value::entity(std::string(key.substr(0, type_size)), std::string(key.substr(type_size)));
        break;
      }
      case tag::Set: {
        const std::uint64_t count = take_number(p);
        Value::Set items;
        items.reserve(count);  // children are made in place: nothing may move them
        *target = Value::set(std::move(items));
        if (count > 0) open.push_back({target, count});
        break;
      }
      default: {
        const std::uint64_t count = take_number(p);
        Record entries;
        // As for sets: without the room, a later entry could move earlier ones while a frame still
        // points at one of them.
        entries.reserve(count);
        *target = Value::record(std::move(entries));
        if (count > 0) open.push_back({target, count});
        break;
      }
    }
    while (!open.empty() && open.back().left == 0) open.pop_back();
    if (open.empty()) return root;
    Frame& frame = open.back();
    --frame.left;
    if (auto* record = frame.container->get_if<Record>()) {
      // Kept in key order, so the entries go back as they came.
      std::string_view name = names.text(static_cast<std::uint32_t>(take_number(p)));
      target = &record->mutable_entries().emplace_back(std::string(name), Value()).second;
    } else {
      target = &frame.container->get_if<Value::Set>()->emplace_back();
    }
  }
}

}  // namespace

// Follows the path over the packed bytes and decodes only the value it ends at. An empty path or a
// missing step gives false and leaves `out` as it was.
bool EventStore::field_path(std::size_t at, std::span<const std::string> path, std::optional<Value>& out) const {
  if (path.empty()) return false;
  const unsigned char* p = bytes_at(places_[at]);
  for (const std::string& name : path) {
    if (*p++ != tag::Record) return false;
    // A name that was never interned is a key of no stored event, so there is nothing to scan.
    const std::optional<std::uint32_t> wanted = names_.find(name);
    if (!wanted) return false;
    bool found = false;
    // Stops with `p` on the tag of the value found, which is what the next step, or decode,
    // expects.
    for (std::uint64_t left = take_number(p); left > 0 && !found; --left) {
      if (take_number(p) == *wanted) {
        found = true;
      } else {
        skip_value(p);
      }
    }
    if (!found) return false;
  }
  out = decode(p, names_, uids_);
  return true;
}

Event EventStore::event(std::size_t at) const {
  const Action& kept = action(at);
  Event event = Event::from_action_parts(kept.path, kept.id, kept.kind);
  event.timestamp = timestamps_[at];
  const unsigned char* p = bytes_at(places_[at]);
  // write_fields puts a record tag first for every event, so the root is a Record even when there
  // are no fields.
  event.data.fields = std::move(*decode(p, names_, uids_).get_if<Record>());
  return event;
}

}  // namespace vestrin_language::interpreter::value
