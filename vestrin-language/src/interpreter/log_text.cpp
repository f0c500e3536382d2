// The text routines of the trace reader: white space, unescaping, top-level splitting and the
// value reader. The line reader itself is in log_parse.cpp.
#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>

#include "orvane_policy_core/kernel/message_template.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/kernel/utf8.h"
#include "text_walk.h"
#include "vestrin_language/interpreter/log_parse.h"

namespace vestrin_language::interpreter::log_parse {

namespace kernel = orvane_policy_core::kernel;
using value::Record;
using value::Value;

namespace {

constexpr std::array<std::string_view, trace_message_count> message_templates = {
    "timepoint must start with `@`",
    "expected whitespace after timestamp",
    "bad timestamp `{}`",
    "scope missing `)`",
    "entities missing `)`",
    "request_context missing `)`",
    "event missing `(`",
    "event missing `)`",
    "event group `(` and `)` are out of order",
    "event head `{}` is missing a quoted action id",
    "event head `{}` has an unterminated action id",
    "event head `{}` is missing a `::kind` segment",
    "argument `{}` missing `:`",
    "duplicate field `{}`",
    "object field `{}` missing `:`",
    "record has a duplicate field `{}`",
    "logged value nested deeper than the limit of {}",
    "entities entry `{}` missing an attribute record `{ ... }`",
    "entities entry `{}` missing `:` before `{`",
    "entities entry `{}` has an unterminated `{ ... }`",
    "entities entry `{}` has trailing text after its record; expected `in [ ... ]`, found `{}`",
    "entities entry `{}` parents must be a bracketed list `in [ ... ]`, found `{}`",
    "entities entry `{}` parent `{}` is not an entity ref `Ns::Type::\"id\"`",
    "entities entry `{}` key is not an entity ref `Ns::Type::\"id\"`",
    "entities envelope has a duplicate uid `{}`",
};

// The white space among ASCII characters, as `is_unicode_whitespace` has it.
bool is_ascii_whitespace(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The braces' contents of `\u{...}`: hexadecimal with an optional leading "+", at most 32 bits,
// naming a Unicode scalar value.
std::optional<char32_t> read_scalar(std::string_view hex) {
  if (!hex.empty() && hex.front() == '+') hex.remove_prefix(1);
  if (hex.empty()) return std::nullopt;
  std::uint64_t code = 0;
  for (char c : hex) {
    int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    code = code * 16 + static_cast<std::uint64_t>(d);
    if (code > 0xFFFFFFFFu) return std::nullopt;
  }
  if (code > kernel::max_code_point || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(code);
}

bool is_float_text(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i >= s.size() || s[i] != '.') return false;
  ++i;
  mantissa += digits();
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

// Rule 4 of the value reader: the first `::"` after which the first unescaped double quote is the
// text's last byte.
std::optional<Value> read_entity_ref(std::string_view text) {
  if (text.empty() || text.back() != '"') return std::nullopt;
  for (std::size_t at = text.find("::\""); at != std::string_view::npos; at = text.find("::\"", at + 1)) {
    std::size_t i = at + 3;
    while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    if (i == text.size() - 1) {
      return Value::entity(std::string(text.substr(0, at)), unquote(text.substr(at + 2)));
    }
  }
  return std::nullopt;
}

// The byte length of the white-space character that ends `text` (not empty) as decoding from
// the start would find it, or 0 when that character is not white space; it reads only the last
// few bytes. An ASCII byte or a lead byte (0xC0 and up) always starts a character, whatever the
// bytes before it (an ill-formed stretch decodes as its maximal subpart, which never takes such a
// byte), so the last character is the one that decodes from the nearest such byte to the end.
// No white-space character takes more than three bytes.
std::size_t trailing_whitespace_length(std::string_view text) {
  const std::size_t n = text.size();
  const auto last = static_cast<unsigned char>(text[n - 1]);
  if (last < 0x80) return is_unicode_whitespace(last) ? 1 : 0;
  for (std::size_t length = 2; length <= 3 && length <= n; ++length) {
    const auto byte = static_cast<unsigned char>(text[n - length]);
    if (byte < 0x80) return 0;        // the last byte is a stray continuation byte
    if (byte < 0xC0) continue;        // a continuation byte: the character starts further back
    std::size_t i = n - length;
    const char32_t c = kernel::decode_next(text, i);
    return i == n && is_unicode_whitespace(c) ? length : 0;
  }
  return 0;
}

// The entries of a record or an argument list as they are read. A repeated key is found without
// a walk over all the entries once they are many, and the entries are sorted once at the end, so
// n fields cost n log n, not the square of n that a sorted insert per field costs.
class RecordBuilder {
 public:
  // `capacity`: at least the entries to come, so their keys never move while the set sees them.
  explicit RecordBuilder(std::size_t capacity) { entries_.reserve(capacity); }

  // Adds the entry; false, taking nothing, when the key is already held.
  bool add(std::string&& key, Value&& value) {
    if (holds(key)) return false;
    sorted_ = sorted_ && (entries_.empty() || entries_.back().first < key);
    const bool moves = entries_.size() == entries_.capacity();
    entries_.emplace_back(std::move(key), std::move(value));
    if (moves) {
      keys_.clear();
      if (entries_.size() > few) {
        for (const auto& entry : entries_) keys_.insert(entry.first);
      }
    } else if (entries_.size() > few) {
      if (keys_.empty()) {
        for (const auto& entry : entries_) keys_.insert(entry.first);
      } else {
        keys_.insert(entries_.back().first);
      }
    }
    return true;
  }

  Record finish() && {
    if (!sorted_) {
      std::sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    Record record;
    record.mutable_entries() = std::move(entries_);
    return record;
  }

 private:
  // Up to this many entries a walk over them beats hashing the key.
  static constexpr std::size_t few = 8;

  bool holds(std::string_view key) const {
    if (entries_.size() > few) return keys_.contains(key);
    for (const auto& entry : entries_) {
      if (entry.first == key) return true;
    }
    return false;
  }

  std::vector<Record::Entry> entries_;
  std::unordered_set<std::string_view> keys_;  // the keys, once the entries are more than `few`
  bool sorted_ = true;
};

}  // namespace

std::optional<std::int64_t> read_long(std::string_view token) {
  const bool negative = !token.empty() && token.front() == '-';
  const bool signed_text = negative || (!token.empty() && token.front() == '+');
  const std::string_view digits = signed_text ? token.substr(1) : token;
  if (digits.empty()) return std::nullopt;
  // Accumulated as the magnitude, which reaches 2^63 for the least value.
  constexpr std::uint64_t limit = std::uint64_t{1} << 63;
  const std::uint64_t most = negative ? limit : limit - 1;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (most - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  if (!negative) return static_cast<std::int64_t>(n);
  return n == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(n);
}

std::string_view trace_message_template(TraceMessage message) {
  return message_templates[static_cast<std::size_t>(message)];
}

std::string trace_message(TraceMessage message, std::initializer_list<std::string_view> args) {
  return kernel::fill_template(trace_message_template(message), args);
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // An ASCII byte is its own character: no decoding.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (!is_ascii_whitespace(byte)) break;
      ++i;
      continue;
    }
    std::size_t next = i;
    if (!is_unicode_whitespace(kernel::decode_next(text, next))) break;
    i = next;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    const auto last = static_cast<unsigned char>(text.back());
    if (last < 0x80) {
      if (!is_ascii_whitespace(last)) break;
      text.remove_suffix(1);
      continue;
    }
    std::size_t length = trailing_whitespace_length(text);
    if (length == 0) break;
    text.remove_suffix(length);
  }
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string unescape(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) return std::string(text);  // nothing to decode
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      ++i;
      continue;
    }
    char e = text[i + 1];
    switch (e) {
      case '"': out += '"'; i += 2; continue;
      case '\'': out += '\''; i += 2; continue;
      case '\\': out += '\\'; i += 2; continue;
      case '0': out += '\0'; i += 2; continue;
      case 'n': out += '\n'; i += 2; continue;
      case 'r': out += '\r'; i += 2; continue;
      case 't': out += '\t'; i += 2; continue;
      default: break;
    }
    if (e == 'u') {
      if (i + 2 < text.size() && text[i + 2] == '{') {
        std::size_t close = text.find('}', i + 3);
        std::size_t end = close == std::string_view::npos ? text.size() : close + 1;
        auto scalar = close == std::string_view::npos ? std::nullopt
                                                      : read_scalar(text.substr(i + 3, close - (i + 3)));
        if (scalar) {
          kernel::append_utf8(out, *scalar);
        } else {
          out += text.substr(i, end - i);
        }
        i = end;
      } else {
        out += "\\u";
        i += 2;
      }
      continue;
    }
    if (e == 'x' && i + 2 < text.size() && hex_digit(text[i + 2]) >= 0) {
      int code = hex_digit(text[i + 2]);
      std::size_t len = 3;
      if (i + 3 < text.size() && hex_digit(text[i + 3]) >= 0) {
        code = code * 16 + hex_digit(text[i + 3]);
        len = 4;
      }
      kernel::append_utf8(out, static_cast<char32_t>(code));
      i += len;
      continue;
    }
    // Any other escape (\x without a digit included) is copied; the next character reads normally.
    out += '\\';
    ++i;
  }
  return out;
}

std::string unquote(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '"') text.remove_prefix(1);
  if (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return unescape(text);
}

namespace {

std::vector<std::string_view> split_top_level(std::string_view text, const BracketTable* table) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for_each_top_level<','>(text, table, [&](std::size_t i) {
    pieces.push_back(text.substr(start, i - start));
    start = i + 1;
    return false;
  });
  pieces.push_back(text.substr(start));
  return pieces;
}

std::optional<std::pair<std::string_view, std::string_view>> split_top_level_once(std::string_view text,
                                                                                   const BracketTable* table) {
  std::optional<std::pair<std::string_view, std::string_view>> parts;
  for_each_top_level<':'>(text, table, [&](std::size_t i) {
    parts.emplace(text.substr(0, i), text.substr(i + 1));
    return true;
  });
  return parts;
}

}  // namespace

BracketTable::BracketTable(std::string_view text) : base_(text.data()) {
  if (text.size() >= unclosed) return;  // no jumps: every level walks
  Walk walk;
  std::vector<std::uint32_t> open;  // the unclosed openers' places in `pairs_`
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool outside = !walk.quoted;
    walk.step(c);
    if (!outside || !walk_marks[static_cast<unsigned char>(c)] || c == '"') continue;
    if (is_opener(c)) {
      open.push_back(static_cast<std::uint32_t>(pairs_.size()));
      pairs_.emplace_back(static_cast<std::uint32_t>(i), unclosed);
    } else if (!open.empty()) {
      pairs_[open.back()].second = static_cast<std::uint32_t>(i);
      open.pop_back();
    }
  }
}

const char* BracketTable::closer(const char* at) const {
  if (at < base_ || pairs_.empty()) return nullptr;
  const auto offset = static_cast<std::size_t>(at - base_);
  auto found = std::lower_bound(pairs_.begin(), pairs_.end(), offset,
                                [](const auto& pair, std::size_t place) { return pair.first < place; });
  if (found == pairs_.end() || found->first != offset || found->second == unclosed) return nullptr;
  return base_ + found->second;
}

std::vector<std::string_view> split_top_level(std::string_view text) { return split_top_level(text, nullptr); }

std::optional<std::pair<std::string_view, std::string_view>> split_top_level_once(std::string_view text) {
  return split_top_level_once(text, nullptr);
}

std::optional<std::size_t> matching_paren(std::string_view text) {
  std::optional<std::size_t> close;
  for_each_top_level<')'>(text, nullptr, [&](std::size_t i) {
    close = i;
    return true;
  });
  return close;
}

std::optional<std::size_t> split_to_closing_paren(std::string_view text, std::vector<std::string_view>& pieces) {
  std::optional<std::size_t> close;
  std::size_t start = 0;
  for_each_top_level<',', ')'>(text, nullptr, [&](std::size_t i) {
    if (text[i] == ')') {
      close = i;
      return true;
    }
    pieces.push_back(text.substr(start, i - start));
    start = i + 1;
    return false;
  });
  if (close) pieces.push_back(text.substr(start, *close - start));
  return close;
}

namespace {

// The bracket table of the text a value is read from, built the first time a nested level is
// split: a flat value never pays for it. Off, the reader takes the simple road throughout: no
// table and no one-pass fields.
class LazyBrackets {
 public:
  LazyBrackets(std::string_view base, bool on) : base_(base), on_(on) {}
  bool on() const { return on_; }
  const BracketTable* get() {
    if (!on_) return nullptr;
    if (!table_) table_.emplace(base_);
    return &*table_;
  }

 private:
  std::string_view base_;
  bool on_;
  std::optional<BracketTable> table_;
};

Result<Value> parse_value(std::string_view text, std::size_t depth, std::size_t level, LazyBrackets& brackets);

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The fields of a record or an argument list in their most common form, read in one pass:
// `name: value` pairs split by commas, with spaces around; a name of letters, digits and
// underscores; a value that is a string without backslashes, an integer in range, `true`,
// `false`, `null`, an entity reference that `plain_ref` takes, or `{}` or `[]`. The general
// reader reads such a text to the same entries (a value at `value_depth`). Anything else, a
// repeated name (whose message the general reader words) or a low stack declines with false,
// and the caller reads the text from the start the general way.
bool read_simple_fields(std::string_view text, std::size_t value_depth, RecordBuilder& out) {
  if (value_depth > max_value_depth) return false;
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto skip_spaces = [&] {
    while (i < n && text[i] == ' ') ++i;
  };
  skip_spaces();
  while (i < n) {
    const std::size_t name_start = i;
    while (i < n && is_name_byte(text[i])) ++i;
    if (i == name_start) return false;
    std::string name(text.substr(name_start, i - name_start));
    skip_spaces();
    if (i >= n || text[i] != ':') return false;
    ++i;
    skip_spaces();
    if (i >= n) return false;
    const std::size_t value_start = i;
    Value value;
    const char c = text[i];
    if (c == '"') {
      const std::size_t close = text.find_first_of("\"\\", i + 1);
      if (close == std::string_view::npos || text[close] != '"') return false;
      value = Value::string(std::string(text.substr(i + 1, close - i - 1)));
      i = close + 1;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      ++i;
      while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
      const auto number = read_long(text.substr(value_start, i - value_start));
      if (!number) return false;
      value = Value::long_(*number);
    } else if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++i;
      skip_spaces();
      if (i >= n || text[i] != close || orvane_policy_core::kernel::stack_is_low()) return false;
      ++i;
      value = c == '{' ? Value::record(Record()) : Value::set({});
    } else {
      while (i < n && (is_name_byte(text[i]) || text[i] == ':')) ++i;
      const std::string_view word = text.substr(value_start, i - value_start);
      if (i < n && text[i] == '"') {
        const std::size_t close = text.find_first_of("\"\\", i + 1);
        if (close == std::string_view::npos || text[close] != '"') return false;
        i = close + 1;
        auto ref = plain_ref(text.substr(value_start, i - value_start));
        if (!ref) return false;
        value = Value(std::in_place_type<value::EntityRef>, *std::move(ref));
      } else if (word == "true" || word == "false") {
        value = Value::boolean(word == "true");
      } else if (word != "null") {
        return false;
      }
    }
    skip_spaces();
    if (i < n) {
      if (text[i] != ',') return false;
      ++i;
      skip_spaces();
    }
    if (!out.add(std::move(name), std::move(value))) return false;
  }
  return true;
}

// At least the entries a field list can hold: one more than its commas.
std::size_t field_room(std::string_view text) { return 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')); }

}  // namespace

Result<Value> parse_value_depth(std::string_view text, std::size_t depth) {
  LazyBrackets brackets(text, true);
  return parse_value(text, depth, 0, brackets);
}

Result<Value> parse_value_walking(std::string_view text, std::size_t depth) {
  LazyBrackets brackets(text, false);
  return parse_value(text, depth, 0, brackets);
}

namespace {

// `level`: the nesting below the reader's entry, where the table starts to pay.
Result<Value> parse_value(std::string_view text, std::size_t depth, std::size_t level, LazyBrackets& brackets) {
  if (depth > max_value_depth) {
    return std::unexpected(trace_message(TraceMessage::NestedTooDeep, {std::to_string(max_value_depth)}));
  }
  text = trim(text);
  if (text == "null") return Value::null();
  if (text == "true") return Value::boolean(true);
  if (text == "false") return Value::boolean(false);
  const bool nests = text.size() >= 2 && ((text.front() == '[' && text.back() == ']') ||
                                          (text.front() == '{' && text.back() == '}'));
  // The count fits a default stack; a caller on a smaller one stops here instead. Only a set or
  // a record reads on inside this call, so only they need the room.
  if (nests && orvane_policy_core::kernel::stack_is_low()) {
    return std::unexpected(std::string(orvane_policy_core::kernel::recursion_limit_message));
  }
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    // Nothing but white space inside: no pieces to read (an empty piece is skipped).
    if (trim(text.substr(1, text.size() - 2)).empty()) return Value::set({});
    const auto pieces = split_top_level(text.substr(1, text.size() - 2), level > 0 ? brackets.get() : nullptr);
    Value::Set items;
    items.reserve(pieces.size());  // one allocation, not one per doubling of a long set
    for (auto piece : pieces) {
      piece = trim(piece);
      if (piece.empty()) continue;
      auto item = parse_value(piece, depth + 1, level + 1, brackets);
      if (!item) return std::unexpected(std::move(item.error()));
      items.push_back(std::move(*item));
    }
    return Value::set(std::move(items));
  }
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    if (trim(text.substr(1, text.size() - 2)).empty()) return Value::record(Record());
    const std::string_view inner = text.substr(1, text.size() - 2);
    if (brackets.on()) {
      RecordBuilder simple(field_room(inner));
      if (read_simple_fields(inner, depth + 1, simple)) return Value::record(std::move(simple).finish());
    }
    const BracketTable* table = level > 0 ? brackets.get() : nullptr;
    const auto pieces = split_top_level(inner, table);
    RecordBuilder record(pieces.size());
    for (auto piece : pieces) {
      if (trim(piece).empty()) continue;
      auto parts = split_top_level_once(piece, table);
      if (!parts) return std::unexpected(trace_message(TraceMessage::ObjectFieldMissingColon, {piece}));
      std::string key = unquote(parts->first);
      auto item = parse_value(parts->second, depth + 1, level + 1, brackets);
      if (!item) return std::unexpected(std::move(item.error()));
      if (!record.add(std::move(key), std::move(*item))) {
        return std::unexpected(trace_message(TraceMessage::RecordDuplicateField, {key}));
      }
    }
    return Value::record(std::move(record).finish());
  }
  if (auto entity = read_entity_ref(text)) return std::move(*entity);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return Value::string(unquote(text));
  if (auto n = read_long(text)) return Value::long_(*n);
  if (text.find('.') != std::string_view::npos && is_float_text(text)) return Value::decimal(std::string(text));
  return Value::string(std::string(text));
}

}  // namespace

Result<Record> parse_args(std::string_view text) {
  RecordBuilder simple(field_room(text));
  if (read_simple_fields(text, 0, simple)) return std::move(simple).finish();
  return parse_args_walking(text);
}

Result<Record> parse_args_walking(std::string_view text) {
  const auto pieces = split_top_level(text);
  RecordBuilder args(pieces.size());
  for (auto piece : pieces) {
    piece = trim(piece);
    if (piece.empty()) continue;
    auto parts = split_top_level_once(piece);
    if (!parts) return std::unexpected(trace_message(TraceMessage::ArgumentMissingColon, {piece}));
    std::string_view name = trim(parts->first);
    auto item = parse_value_depth(parts->second, 0);
    if (!item) return std::unexpected(std::move(item.error()));
    if (!args.add(std::string(name), std::move(*item))) {
      return std::unexpected(trace_message(TraceMessage::DuplicateField, {name}));
    }
  }
  return std::move(args).finish();
}

}  // namespace vestrin_language::interpreter::log_parse
