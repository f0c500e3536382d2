/*
 * Writes a JSON value as text, either compactly or by display rules that put a space after array
 * commas, sort an object's keys and leave them unescaped. Both forms run through one routine that
 * keeps its pending pieces on a work list instead of recursing, so deep nesting uses heap and not
 * call stack.
 */
#include "orvane_policy_core/entities/json_text.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "orvane_policy_core/kernel/utf8.h"

namespace orvane_policy_core::entities::json {

namespace {

// Scalars only: null, booleans, numbers, strings.
void write_scalar(std::string& out, const JsonValue& value) {
  if (value.is_string()) {
    write_json_string(out, value.get_ref<const std::string&>());
  } else if (value.is_null()) {
    out += "null";
  } else if (value.is_boolean()) {
    out += value.get<bool>() ? "true" : "false";
  } else if (value.is_number_integer() && value.is_number_unsigned()) {
    // Unsigned numbers count as integers too, so they are taken first: 18446744073709551615 does
    // not fit std::int64_t.
    out += std::to_string(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    out += std::to_string(value.get<std::int64_t>());
  } else {
    // Fractions: the library's shortest round-trip form of one number (no nesting involved).
    out += value.dump();
  }
}

// One pending piece of output: a text to append, or a value to write.
struct Piece {
  // Null marks a piece of text. Otherwise it points into the tree being written, which must stay
  // alive.
  const JsonValue* value = nullptr;
  std::string text;
  bool display = false;  // written by the display rules rather than compactly
};

void write(std::string& out, const JsonValue& root, bool display) {
  std::vector<Piece> work;
  work.push_back({&root, {}, display});
  while (!work.empty()) {
    // Moved out before the pop, since the pushes below may reallocate the list.
    Piece piece = std::move(work.back());
    work.pop_back();
    if (!piece.value) {
      out += piece.text;
      continue;
    }
    const JsonValue& value = *piece.value;
    // Children go on the work list last first, so they come off in order.
    if (value.is_array()) {
      out += '[';
      work.push_back({nullptr, "]"});
      for (std::size_t i = value.size(); i-- > 0;) {
        work.push_back({&value[i], {}, piece.display});
        // Pushed after its element and so written before it: [1,2] comes off as 1, comma, 2,
        // closing bracket.
        if (i > 0) work.push_back({nullptr, piece.display ? ", " : ","});
      }
    } else if (value.is_object()) {
      std::vector<std::pair<const std::string*, const JsonValue*>> entries;
      entries.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) entries.emplace_back(&it.key(), &it.value());
      if (piece.display) {
        // Bytewise key order makes the display independent of the order in which the object holds
        // its entries.
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      }
      out += '{';
      work.push_back({nullptr, "}"});
      for (std::size_t i = entries.size(); i-- > 0;) {
        // Display reaches through arrays down to the first object; the values inside an object are
        // written compactly.
        work.push_back({entries[i].second, {}, false});
        // The display shows keys as stored; compact text escapes them.
        std::string key = piece.display ? "\"" + *entries[i].first + "\"" : json_string(*entries[i].first);
        work.push_back({nullptr, (i > 0 ? "," : "") + key + ":"});
      }
    } else {
      write_scalar(out, value);
    }
  }
}

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      // decode_next moves `i` past the whole sequence, so this branch must not advance it again.
      kernel::append_utf8(out, kernel::decode_next(text, i));
      continue;
    }
    ++i;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
  out += '"';
}

std::string json_string(std::string_view text) {
  std::string out;
  write_json_string(out, text);
  return out;
}

std::string compact_json(const JsonValue& value) {
  std::string out;
  write(out, value, false);
  return out;
}

std::string display_value(const JsonValue& value) {
  std::string out;
  write(out, value, true);
  return out;
}

}  // namespace orvane_policy_core::entities::json
