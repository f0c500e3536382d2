// Partition texts and domain keys: a length-prefixed encoding, so no two distinct encodings can
// run together.
#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <vector>

#include "vestrin_language/engine/history_index.h"
#include "vestrin_language/engine/temporal_engine.h"

namespace vestrin_language::engine {

using interpreter::value::Decimal;
using interpreter::value::EntityRef;
using interpreter::value::Kind;
using interpreter::value::Record;

namespace {

std::string normalised_decimal(std::string_view text) {
  auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::string(text);
  std::string_view fraction = text.substr(dot + 1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  std::string out(text.substr(0, dot));
  if (!fraction.empty()) {
    out += '.';
    out += fraction;
  }
  return out;
}

char tag_of(Kind kind) {
  switch (kind) {
    case Kind::Null: return 'n';
    case Kind::Bool: return 'b';
    case Kind::Long: return 'i';
    case Kind::Decimal: return 'd';
    case Kind::String: return 's';
    case Kind::Entity: return 'e';
    case Kind::Set: return 'a';
    case Kind::Record: return 'o';
  }
  return 'n';
}

// Partition texts normalise decimals by their text; domain keys follow `Value::dom_eq`, which
// compares fixed-point decimals by value and every other decimal by its text.
enum class Decimals { Partition, Domain };

char decimal_tag(const Value& v, Decimals decimals) {
  if (decimals == Decimals::Partition) return 'd';
  return interpreter::value::orvane_decimal_value(v.get_if<Decimal>()->text) ? 'D' : 'd';
}

std::string scalar_payload(const Value& v, Decimals decimals) {
  switch (v.kind()) {
    case Kind::Bool: return *v.get_if<bool>() ? "true" : "false";
    case Kind::Long: return std::to_string(*v.get_if<std::int64_t>());
    case Kind::Decimal: {
      const std::string& text = v.get_if<Decimal>()->text;
      if (decimals == Decimals::Partition) return normalised_decimal(text);
      auto units = interpreter::value::orvane_decimal_value(text);
      return units ? std::to_string(*units) : text;
    }
    case Kind::String: return *v.get_if<std::string>();
    case Kind::Entity: return v.get_if<EntityRef>()->type + "::\"" + v.get_if<EntityRef>()->id + "\"";
    default: return "";
  }
}

// Entities and strings, the usual keys, written straight into one text: the same bytes as the
// general walk below, without its per-level texts.
bool encode_flat(const Value& v, std::string& out) {
  // "<tag><length>:" and the pieces, the text sized once.
  auto write = [&](char tag, std::initializer_list<std::string_view> pieces) {
    std::size_t length = 0;
    for (std::string_view piece : pieces) length += piece.size();
    char digits[24];
    const auto count = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, length).ptr - digits);
    const std::size_t at = out.size();
    out.resize(at + count + 2 + length);
    char* next = out.data() + at;
    *next++ = tag;
    next = std::copy_n(digits, count, next);
    *next++ = ':';
    for (std::string_view piece : pieces) next = std::copy(piece.begin(), piece.end(), next);
  };
  if (const auto* entity = v.get_if<EntityRef>()) {
    write('e', {entity->type, "::\"", entity->id, "\""});
    return true;
  }
  if (const auto* text = v.get_if<std::string>()) {
    write('s', {*text});
    return true;
  }
  return false;
}

// The digits of `n`.
std::size_t digit_count(std::size_t n) {
  std::size_t count = 1;
  for (; n >= 10; n /= 10) ++count;
  return count;
}

// The size of the scalar's payload as `scalar_payload` writes it, the usual kinds without a
// text of their own.
std::size_t scalar_payload_size(const Value& v, Decimals decimals) {
  if (const auto* n = v.get_if<std::int64_t>()) {
    char digits[24];
    return static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, *n).ptr - digits);
  }
  if (const auto* text = v.get_if<std::string>()) return text->size();
  if (const auto* b = v.get_if<bool>()) return *b ? 4 : 5;
  if (const auto* entity = v.get_if<EntityRef>()) return entity->type.size() + 4 + entity->id.size();  // type::"id"
  if (v.kind() == Kind::Null) return 0;
  return scalar_payload(v, decimals).size();
}

// "<tag><length>:<payload>" for every value, where a container's payload is its children's
// encodings (a record's each after "<key length>:<key>"). Written in two walks over explicit
// stacks into one text: the first sizes each container's payload (in the order the second meets
// them), the second writes every byte once. Nesting costs heap, and no level copies a text.
std::string encode(const Value& root, Decimals decimals) {
  if (std::string flat; encode_flat(root, flat)) return flat;
  const auto children = [](const Value& v) -> std::size_t {
    if (const auto* set = v.get_if<Value::Set>()) return set->size();
    if (const auto* record = v.get_if<Record>()) return record->size();
    return 0;
  };
  const auto child = [](const Value& v, std::size_t k) -> std::pair<const std::string*, const Value*> {
    if (const auto* set = v.get_if<Value::Set>()) return {nullptr, &(*set)[k]};
    const auto& [key, item] = v.get_if<Record>()->entries()[k];
    return {&key, &item};
  };
  const auto is_container = [](const Value& v) { return v.kind() == Kind::Set || v.kind() == Kind::Record; };
  struct Frame {
    const Value* value;
    std::size_t next = 0;
    std::size_t slot = 0;  // its payload's place in `sizes`
  };
  // First walk: each container's payload size, in the order containers are entered.
  std::vector<std::size_t> sizes;
  std::vector<Frame> stack;
  std::size_t total = 0;
  const auto encoded_size = [](std::size_t payload) { return 2 + digit_count(payload) + payload; };
  if (!is_container(root)) {
    total = encoded_size(scalar_payload_size(root, decimals));
  } else {
    sizes.push_back(0);
    stack.push_back({&root, 0, 0});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == children(*top.value)) {
        const std::size_t size = encoded_size(sizes[top.slot]);
        stack.pop_back();
        if (stack.empty()) {
          total = size;
        } else {
          sizes[stack.back().slot] += size;
        }
        continue;
      }
      const auto [key, item] = child(*top.value, top.next++);
      if (key != nullptr) sizes[top.slot] += digit_count(key->size()) + 1 + key->size();
      if (is_container(*item)) {
        sizes.push_back(0);
        stack.push_back({item, 0, sizes.size() - 1});
      } else {
        sizes[top.slot] += encoded_size(scalar_payload_size(*item, decimals));
      }
    }
  }
  // Second walk: the text, each container's head written from its size, straight into the text
  // sized for it.
  std::string out(total, '\0');
  char* at = out.data();
  const auto write = [&](std::string_view piece) { at = std::copy(piece.begin(), piece.end(), at); };
  const auto number = [&](std::size_t n) { at = std::to_chars(at, out.data() + out.size(), n).ptr; };
  const auto head = [&](const Value& v, std::size_t payload) {
    const Kind kind = v.kind();
    *at++ = kind == Kind::Decimal ? decimal_tag(v, decimals) : tag_of(kind);
    number(payload);
    *at++ = ':';
  };
  const auto scalar = [&](const Value& v) {
    if (const auto* n = v.get_if<std::int64_t>()) {
      char digits[24];
      const auto count = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, *n).ptr - digits);
      head(v, count);
      write(std::string_view(digits, count));
    } else if (const auto* text = v.get_if<std::string>()) {
      head(v, text->size());
      write(*text);
    } else if (const auto* b = v.get_if<bool>()) {
      const std::string_view word = *b ? "true" : "false";
      head(v, word.size());
      write(word);
    } else {
      const std::string payload = scalar_payload(v, decimals);
      head(v, payload.size());
      write(payload);
    }
  };
  if (!is_container(root)) {
    scalar(root);
    return out;
  }
  std::size_t entered = 0;
  head(root, sizes[entered++]);
  stack.push_back({&root, 0, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == children(*top.value)) {
      stack.pop_back();
      continue;
    }
    const auto [key, item] = child(*top.value, top.next++);
    if (key != nullptr) {
      number(key->size());
      *at++ = ':';
      write(*key);
    }
    if (is_container(*item)) {
      head(*item, sizes[entered++]);
      stack.push_back({item, 0, 0});
    } else {
      scalar(*item);
    }
  }
  return out;
}

}  // namespace

std::string encode_partition_value(const Value& value) { return encode(value, Decimals::Partition); }

std::string domain_key(const Value& value) { return encode(value, Decimals::Domain); }

void write_domain_key(const Value& value, std::string& out) {
  out.clear();
  if (!encode_flat(value, out)) out = encode(value, Decimals::Domain);
}

std::string partition_value_of(const Event& event, const std::vector<PartitionKey>& keys) {
  std::string text;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (k > 0) text += '\x1F';
    const Value* reached = event.data.field_path(keys[k].event_path);
    text += reached != nullptr ? encode_partition_value(*reached) : "<none>";
  }
  return text;
}

}  // namespace vestrin_language::engine
