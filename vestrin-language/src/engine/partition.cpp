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

std::string framed(char tag, const std::string& payload) {
  return tag + std::to_string(payload.size()) + ":" + payload;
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

std::string encode(const Value& root, Decimals decimals) {
  if (std::string flat; encode_flat(root, flat)) return flat;
  // Post-order over an explicit stack: a container's payload is complete only after its children.
  struct Frame {
    const Value* value;
    std::string payload;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({&root, {}});
  std::string result;
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Value* child = nullptr;
    if (const auto* set = top.value->get_if<Value::Set>(); set && top.next < set->size()) {
      child = &(*set)[top.next++];
    } else if (const auto* record = top.value->get_if<Record>(); record && top.next < record->size()) {
      const auto& [key, item] = record->entries()[top.next++];
      top.payload += std::to_string(key.size()) + ":" + key;
      child = &item;
    }
    if (child != nullptr) {
      stack.push_back({child, {}});
      continue;
    }
    Kind kind = top.value->kind();
    char tag = kind == Kind::Decimal ? decimal_tag(*top.value, decimals) : tag_of(kind);
    std::string text = framed(tag, kind == Kind::Set || kind == Kind::Record ? top.payload
                                                                             : scalar_payload(*top.value, decimals));
    stack.pop_back();
    if (stack.empty()) {
      result = std::move(text);
    } else {
      stack.back().payload += text;
    }
  }
  return result;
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
