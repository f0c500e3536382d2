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

std::string decimal_payload(const std::string& text, Decimals decimals) {
  if (decimals == Decimals::Partition) return normalised_decimal(text);
  auto units = interpreter::value::orvane_decimal_value(text);
  return units ? std::to_string(*units) : text;
}

// A scalar's payload (a number's digits, a string, "true" or "false", an entity as `type::"id"`,
// a decimal as its kind of key reads it, nothing for null), in pieces that borrow the value's own
// texts or a few bytes of their own: one reading serves both to size the payload and to write it,
// so the two cannot disagree.
struct ScalarPieces {
  char digits[24];
  std::string owned;  // decimals
  std::string_view pieces[4];
  std::size_t count = 0;

  ScalarPieces(const Value& v, Decimals decimals) {
    if (const auto* n = v.get_if<std::int64_t>()) {
      add({digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, *n).ptr - digits)});
    } else if (const auto* text = v.get_if<std::string>()) {
      add(*text);
    } else if (const auto* b = v.get_if<bool>()) {
      add(*b ? "true" : "false");
    } else if (const auto* entity = v.get_if<EntityRef>()) {
      for (std::string_view piece : {std::string_view(entity->type), std::string_view("::\""),
                                     std::string_view(entity->id), std::string_view("\"")})
        add(piece);
    } else if (const auto* decimal = v.get_if<Decimal>()) {
      owned = decimal_payload(decimal->text, decimals);
      add(owned);
    }
  }
  ScalarPieces(const ScalarPieces&) = delete;  // the pieces may point into `digits`
  ScalarPieces& operator=(const ScalarPieces&) = delete;

  std::size_t size() const {
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) total += pieces[i].size();
    return total;
  }

 private:
  void add(std::string_view piece) { pieces[count++] = piece; }
};

// Entities and strings, the usual keys, written straight into one text (the caller's, whose room
// is reused): the same bytes as the general walk below, without its set-up.
bool encode_flat(const Value& v, std::string& out) {
  char tag;
  if (v.get_if<EntityRef>() != nullptr) {
    tag = 'e';
  } else if (v.get_if<std::string>() != nullptr) {
    tag = 's';
  } else {
    return false;
  }
  const ScalarPieces payload(v, Decimals::Domain);  // neither kind reads the decimals' rule
  char digits[24];
  const auto count = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, payload.size()).ptr - digits);
  const std::size_t at = out.size();
  out.resize(at + count + 2 + payload.size());
  char* next = out.data() + at;
  *next++ = tag;
  next = std::copy_n(digits, count, next);
  *next++ = ':';
  for (std::size_t i = 0; i < payload.count; ++i) next = std::copy(payload.pieces[i].begin(), payload.pieces[i].end(), next);
  return true;
}

// The digits of `n`.
std::size_t digit_count(std::size_t n) {
  std::size_t count = 1;
  for (; n >= 10; n /= 10) ++count;
  return count;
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
    total = encoded_size(ScalarPieces(root, decimals).size());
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
        sizes[top.slot] += encoded_size(ScalarPieces(*item, decimals).size());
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
    const ScalarPieces payload(v, decimals);
    head(v, payload.size());
    for (std::size_t i = 0; i < payload.count; ++i) write(payload.pieces[i]);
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
