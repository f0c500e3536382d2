/*
 * Keeps a collection of distinct binding rows by pairing a list of rows with a hash index of
 * positions in that list. Both lookup and insertion hash the whole row, walk the index entries
 * sharing that hash, and let rows_equal decide, so a collision costs an extra comparison but not a
 * wrong answer. This relies on rows that compare equal also hashing equal.
 */
#include "row_set.h"

#include <functional>
#include <string_view>

namespace vestrin_language::interpreter::eval {

namespace {

std::uint64_t mix(std::uint64_t seed, std::uint64_t h) {
  // The constant makes even a zero input change a zero seed, and the shifts make the result depend
  // on the order of calls.
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
std::uint64_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

}  // namespace

std::uint64_t dom_hash(const Value& root) {
  std::uint64_t h = 0;
  // An explicit stack replaces recursion, so deeply nested values cannot exhaust the call stack.
  std::vector<const Value*> work{&root};
  while (!work.empty()) {
    const Value* v = work.back();
    work.pop_back();
    h = mix(h, static_cast<std::uint64_t>(v->kind()));
    switch (v->kind()) {
      case value::Kind::Null: break;
      case value::Kind::Bool: h = mix(h, *v->get_if<bool>()); break;
      case value::Kind::Long: h = mix(h, static_cast<std::uint64_t>(*v->get_if<std::int64_t>())); break;
      case value::Kind::Decimal: {
        const auto& text = v->get_if<value::Decimal>()->text;
        // Text that parses is hashed by its numeric value, so two spellings with the same units
        // get the same hash; the 1 or 2 mixed in first separates parsed from raw text.
        if (auto units = value::orvane_decimal_value(text)) {
          h = mix(h, 1);
          h = mix(h, static_cast<std::uint64_t>(*units));
        } else {
          h = mix(h, 2);
          h = mix(h, text_hash(text));
        }
        break;
      }
      case value::Kind::String: h = mix(h, text_hash(*v->get_if<std::string>())); break;
      case value::Kind::Entity:
        h = mix(h, text_hash(v->get_if<value::EntityRef>()->type));
        h = mix(h, text_hash(v->get_if<value::EntityRef>()->id));
        break;
      case value::Kind::Set: {
        const auto& items = *v->get_if<Value::Set>();
        h = mix(h, items.size());
        // Pushed in reverse so that items pop, and are hashed, first to last.
        for (auto it = items.rbegin(); it != items.rend(); ++it) work.push_back(&*it);
        break;
      }
      case value::Kind::Record: {
        const auto& entries = v->get_if<value::Record>()->entries();
        h = mix(h, entries.size());
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
          h = mix(h, text_hash(it->first));
          work.push_back(&it->second);
        }
        break;
      }
    }
  }
  return h;
}

std::uint64_t row_hash(const BindingRow& row) {
  std::uint64_t h = row.size();
  for (const auto& [name, value] : row) {
    h = mix(h, text_hash(name));
    h = mix(h, dom_hash(value));
  }
  return h;
}

bool RowSet::contains(const BindingRow& row) const {
  auto [first, last] = index_.equal_range(row_hash(row));
  for (auto it = first; it != last; ++it) {
    if (rows_equal(rows_[it->second], row)) return true;
  }
  return false;
}

bool RowSet::insert(BindingRow row) {
  std::uint64_t h = row_hash(row);
  auto [first, last] = index_.equal_range(h);
  for (auto it = first; it != last; ++it) {
    if (rows_equal(rows_[it->second], row)) return false;
  }
  // Must precede the push_back: the current size is the position the new row will take.
  index_.emplace(h, rows_.size());
  rows_.push_back(std::move(row));
  return true;
}

}  // namespace vestrin_language::interpreter::eval
