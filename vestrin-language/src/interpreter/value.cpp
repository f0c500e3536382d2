#include "vestrin_language/interpreter/value.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "orvane_policy_core/kernel/text_escape.h"
#include "orvane_policy_core/kernel/work_stack.h"
#include "vestrin_language/interpreter/log_parse.h"

namespace vestrin_language::interpreter::value {

namespace {

bool key_less(const Record::Entry& entry, std::string_view key) { return entry.first < key; }


// Both equalities share one walk over pairs of values; `domain` switches on the decimal rule.
bool equal(const Value& a, const Value& b, bool domain) {
  std::vector<std::pair<const Value*, const Value*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (x->kind() != y->kind()) return false;
    switch (x->kind()) {
      case Kind::Null:
        break;
      case Kind::Bool:
        if (*x->get_if<bool>() != *y->get_if<bool>()) return false;
        break;
      case Kind::Long:
        if (*x->get_if<std::int64_t>() != *y->get_if<std::int64_t>()) return false;
        break;
      case Kind::Decimal: {
        const auto& l = x->get_if<Decimal>()->text;
        const auto& r = y->get_if<Decimal>()->text;
        if (domain) {
          auto lv = orvane_decimal_value(l);
          auto rv = orvane_decimal_value(r);
          if (lv && rv) {
            if (*lv != *rv) return false;
            break;
          }
        }
        if (l != r) return false;
        break;
      }
      case Kind::String:
        if (*x->get_if<std::string>() != *y->get_if<std::string>()) return false;
        break;
      case Kind::Entity: {
        if (std::get_if<EntityBox>(&x->payload())->shares(*std::get_if<EntityBox>(&y->payload()))) break;
        const auto& l = *x->get_if<EntityRef>();
        const auto& r = *y->get_if<EntityRef>();
        if (l.type != r.type || l.id != r.id) return false;
        break;
      }
      case Kind::Set: {
        const auto& l = *x->get_if<Value::Set>();
        const auto& r = *y->get_if<Value::Set>();
        if (l.size() != r.size()) return false;
        for (std::size_t i = 0; i < l.size(); ++i) work.emplace_back(&l[i], &r[i]);
        break;
      }
      case Kind::Record: {
        const auto& l = x->get_if<Record>()->entries();
        const auto& r = y->get_if<Record>()->entries();
        if (l.size() != r.size()) return false;
        for (std::size_t i = 0; i < l.size(); ++i) {
          if (l[i].first != r[i].first) return false;
          work.emplace_back(&l[i].second, &r[i].second);
        }
        break;
      }
    }
  }
  return true;
}

bool is_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<Record::Entry>& Record::mutable_entries() {
  if (!entries_) {
    entries_ = std::make_shared<std::vector<Entry>>();
  } else if (entries_.use_count() != 1) {
    // Held by a copy too: this record takes entries of its own (nested records stay shared).
    entries_ = std::make_shared<std::vector<Entry>>(*entries_);
  }
  return *entries_;
}

void Record::insert(std::string key, Value value) {
  std::vector<Entry>& entries = mutable_entries();
  auto it = std::lower_bound(entries.begin(), entries.end(), std::string_view(key), key_less);
  if (it != entries.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    entries.emplace(it, std::move(key), std::move(value));
  }
}

Record Record::from_entries(std::vector<Entry> entries) {
  // A stable insertion sort: entries come few and mostly in order, and it needs no buffer.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    for (std::size_t j = i; j > 0 && entries[j].first < entries[j - 1].first; --j) std::swap(entries[j], entries[j - 1]);
  }
  // Of a run of equal keys the last one stays, as the last insert would have replaced the others.
  auto kept = entries.begin();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (std::next(it) != entries.end() && std::next(it)->first == it->first) continue;
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  entries.erase(kept, entries.end());
  Record record;
  if (!entries.empty()) record.entries_ = std::make_shared<std::vector<Entry>>(std::move(entries));
  return record;
}

const Value* Record::find(std::string_view key) const {
  const std::vector<Entry>& all = entries();
  auto it = std::lower_bound(all.begin(), all.end(), key, key_less);
  return it != all.end() && it->first == key ? &it->second : nullptr;
}

Value* Record::find(std::string_view key) {
  if (!contains(key)) return nullptr;
  std::vector<Entry>& all = mutable_entries();
  return &std::lower_bound(all.begin(), all.end(), key, key_less)->second;
}

const EntityRef& EntityBox::none() {
  static const EntityRef empty;
  return empty;
}

void Value::destroy_children() {
  // Nested sets and records are taken apart depth first from a work list, so depth costs heap,
  // not stack. What the list holds is a container's body (a list's items, or a record's entries
  // where this hold is their last), moved out of its value: moving a body moves a few pointers,
  // and the emptied value left in its parent is then freed at once. A record shared with a copy
  // loses only this hold: its entries stay with the copy. Most values hold no container, and the
  // list then stays in its inline slots.
  using Entries = std::shared_ptr<std::vector<Record::Entry>>;
  struct Body {
    Set items;
    Entries entries;
    std::size_t next = 0;  // the next child to look at
  };
  // Whether a payload has a body to take: looked at before any body is made, as most values
  // met here (scalars, and the emptied containers a taken body leaves behind) have none.
  const auto has_body = [](const Payload& payload) {
    if (const auto* set = std::get_if<Set>(&payload)) return !set->empty();
    const auto* record = std::get_if<Record>(&payload);
    return record != nullptr && record->entries_ && record->entries_.use_count() == 1;
  };
  const auto take = [](Payload& payload) {
    Body body;
    if (auto* set = std::get_if<Set>(&payload)) {
      body.items = std::move(*set);
    } else {
      body.entries = std::move(std::get<Record>(payload).entries_);
    }
    return body;
  };
  if (!has_body(payload_)) return;
  orvane_policy_core::kernel::WorkStack<Body, 8> work;
  work.push(take(payload_));
  while (!work.empty()) {
    Body body = work.pop();
    const std::size_t size = body.entries ? body.entries->size() : body.items.size();
    while (body.next < size) {
      Value& child = body.entries ? (*body.entries)[body.next].second : body.items[body.next];
      ++body.next;
      if (has_body(child.payload_)) {
        // A body with nothing left to look at is freed now, so a chain of lists of one item
        // keeps the list at one entry however deep it goes.
        if (body.next < size) work.push(std::move(body));
        work.push(take(child.payload_));
        break;
      }
    }
    // A finished body is freed as it goes out of scope; a moved one holds nothing.
  }
}

bool Value::eq(const Value& other) const { return equal(*this, other, false); }
bool Value::dom_eq(const Value& other) const { return equal(*this, other, true); }

std::optional<std::int64_t> orvane_decimal_value(std::string_view text) {
  auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view int_part = text.substr(0, dot);
  std::string_view frac_part = text.substr(dot + 1);
  if (!is_ascii_digits(frac_part) || frac_part.size() > 4) return std::nullopt;
  bool negative = !int_part.empty() && int_part.front() == '-';
  if (!is_ascii_digits(negative ? int_part.substr(1) : int_part)) return std::nullopt;

  // Read the integer part with its sign, checking every step for overflow.
  std::int64_t whole = 0;
  for (char c : negative ? int_part.substr(1) : int_part) {
    std::int64_t digit = c - '0';
    if (__builtin_mul_overflow(whole, 10, &whole)) return std::nullopt;
    if (negative ? __builtin_sub_overflow(whole, digit, &whole) : __builtin_add_overflow(whole, digit, &whole)) {
      return std::nullopt;
    }
  }
  std::int64_t scaled = 0;
  if (__builtin_mul_overflow(whole, std::int64_t{10000}, &scaled)) return std::nullopt;
  std::int64_t fraction = 0;
  for (char c : frac_part) fraction = fraction * 10 + (c - '0');
  for (std::size_t i = frac_part.size(); i < 4; ++i) fraction *= 10;
  std::int64_t result = 0;
  if (negative ? __builtin_sub_overflow(scaled, fraction, &result) : __builtin_add_overflow(scaled, fraction, &result)) {
    return std::nullopt;
  }
  return result;
}

std::optional<Value> uid_to_value(std::string_view text) {
  std::optional<Value> out;
  uid_to_value(text, out);
  return out;
}

namespace {

// Whether some byte of `word` has its high bit set or is a backslash (a zero-byte test of
// `word ^ 0x5C5C...`, exact for whether any byte matches).
template <class Word>
bool escapes_or_high(Word word) {
  constexpr Word ones = static_cast<Word>(0x0101010101010101ULL);
  constexpr Word highs = static_cast<Word>(0x8080808080808080ULL);
  const Word x = word ^ static_cast<Word>(ones * 0x5C);
  return (word & highs) != 0 || ((x - ones) & ~x & highs) != 0;
}

template <class Word>
Word load(const char* at) {
  Word word;
  std::memcpy(&word, at, sizeof(Word));
  return word;
}

}  // namespace

bool plain_id(std::string_view id) {
  // Words of eight bytes, the last one overlapping the one before; shorter ids in two words of
  // four or byte by byte: ids are short, and a loop per byte costs most of reading one.
  const char* chars = id.data();
  const std::size_t size = id.size();
  if (size >= 8) {
    for (std::size_t at = 0; at + 8 < size; at += 8) {
      if (escapes_or_high(load<std::uint64_t>(chars + at))) return false;
    }
    return !escapes_or_high(load<std::uint64_t>(chars + size - 8));
  }
  if (size >= 4) {
    return !escapes_or_high(load<std::uint32_t>(chars)) && !escapes_or_high(load<std::uint32_t>(chars + size - 4));
  }
  for (std::size_t at = 0; at < size; ++at) {
    const auto c = static_cast<unsigned char>(chars[at]);
    if (c == '\\' || c >= 0x80) return false;
  }
  return true;
}

std::optional<UidParts> uid_parts(std::string_view text) {
  // The first `::"` by a plain scan: a type is a few characters, so this beats a search's set-up.
  const char* chars = text.data();
  const std::size_t size = text.size();
  for (std::size_t sep = 0; sep + 3 <= size; ++sep) {
    if (chars[sep] != ':' || chars[sep + 1] != ':' || chars[sep + 2] != '"') continue;
    const std::size_t rest = sep + 3;
    if (rest == size || chars[size - 1] != '"') return std::nullopt;
    const std::string_view id(chars + rest, size - 1 - rest);
    return UidParts{std::string_view(chars, sep), id, plain_id(id)};
  }
  return std::nullopt;
}

void uid_to_value(std::string_view text, std::optional<Value>& out) {
  out.reset();
  const auto parts = uid_parts(text);
  if (!parts) return;
  out.emplace(std::in_place_type<EntityRef>, std::string(parts->type), log_parse::unescape(parts->escaped_id));
}

std::string uid_string(std::string_view type, std::string_view id) {
  std::string out(type);
  out += "::\"";
  orvane_policy_core::kernel::escape_debug_to(out, id);
  out += '"';
  return out;
}

std::optional<std::string> value_uid_string(const Value& value) {
  const auto* entity = value.get_if<EntityRef>();
  if (entity == nullptr) return std::nullopt;
  return uid_string(entity->type, entity->id);
}

}  // namespace vestrin_language::interpreter::value
