// The text routines of the trace reader: white space, unescaping, top-level splitting and the
// value reader. The line reader itself is in log_parse.cpp.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>

#include "orvane_policy_core/kernel/message_template.h"
#include "orvane_policy_core/kernel/position_table.h"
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

// The entries of a record or an argument list as they are read. A repeated key is found through a
// table of entry places once the entries are many: one buffer, not a node per key, and the places
// stay true when the entries move. The entries are sorted once at the end through their places,
// ordered by the first eight bytes of the key before any full comparison, then each moved once
// into its place. So n fields cost n log n small comparisons, not the square of n that a sorted
// insert per field costs.
class RecordBuilder {
 public:
  // `capacity`: the entries likely to come; more may come, at the cost of growing.
  explicit RecordBuilder(std::size_t capacity) { entries_.reserve(capacity); }

  // Adds the entry; false, taking nothing, when the key is already held.
  bool add(std::string&& key, Value&& value) {
    if (entries_.size() < few) {
      for (const auto& entry : entries_) {
        if (entry.first == key) return false;
      }
    } else {
      const auto key_at = [&](std::size_t place) -> std::string_view { return entries_[place].first; };
      // Sized for the entries foreseen, so those that come as foreseen are placed once.
      places_.reserve(entries_.capacity(), entries_.size(), key_at);
      if (places_.find_or_insert(std::string_view(key), entries_.size(), key_at) != orvane_policy_core::kernel::no_position) {
        return false;
      }
    }
    sorted_ = sorted_ && (entries_.empty() || entries_.back().first < key);
    entries_.emplace_back(std::move(key), std::move(value));
    return true;
  }

  Record finish() && {
    if (!sorted_) sort_entries();
    Record record;
    record.mutable_entries() = std::move(entries_);
    return record;
  }

 private:
  // Up to this many entries a walk over them beats hashing the key.
  static constexpr std::size_t few = 8;

  // The key's first eight bytes as a number (zeros past its end): a smaller number is a smaller
  // key byte-wise; equal numbers leave the order to the whole keys.
  static std::uint64_t prefix(std::string_view key) {
    std::uint64_t out = 0;
    for (std::size_t i = 0; i < 8; ++i) out = out << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    return out;
  }

  void sort_entries() {
    // Sorted, `order[k].second` is the place of the entry that belongs at k.
    std::vector<std::pair<std::uint64_t, std::size_t>> order(entries_.size());
    for (std::size_t place = 0; place < entries_.size(); ++place) order[place] = {prefix(entries_[place].first), place};
    std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : entries_[a.second].first < entries_[b.second].first;
    });
    // Each cycle of the permutation moved round once; a place done points at itself.
    for (std::size_t start = 0; start < order.size(); ++start) {
      if (order[start].second == start) continue;
      Record::Entry held = std::move(entries_[start]);
      std::size_t at = start;
      while (order[at].second != start) {
        const std::size_t from = order[at].second;
        entries_[at] = std::move(entries_[from]);
        order[at].second = at;
        at = from;
      }
      entries_[at] = std::move(held);
      order[at].second = at;
    }
  }

  std::vector<Record::Entry> entries_;
  // Entry places by key, once the entries are `few` or more.
  orvane_policy_core::kernel::PositionTable<std::hash<std::string_view>> places_;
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

void split_top_level_onto(std::string_view text, const BracketTable* table, std::vector<std::string_view>& pieces) {
  std::size_t start = 0;
  for_each_top_level<','>(text, table, [&](std::size_t i) {
    pieces.push_back(text.substr(start, i - start));
    start = i + 1;
    return false;
  });
  pieces.push_back(text.substr(start));
}

namespace {

std::vector<std::string_view> split_top_level(std::string_view text, const BracketTable* table) {
  std::vector<std::string_view> pieces;
  split_top_level_onto(text, table, pieces);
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

// What the levels of one value's reading share: the bracket table of its text, built the first
// time a nested level is split (a flat value never pays for it), and the reading's stack of
// pieces. Off, the reader takes the simple road throughout: no table, no one-pass fields, and each
// level's pieces in a vector of its own.
class LazyBrackets {
 public:
  LazyBrackets(std::string_view base, ReadScratch* scratch) : base_(base), scratch_(scratch) {}
  bool on() const { return scratch_ != nullptr; }
  const BracketTable* get() {
    if (!on()) return nullptr;
    if (!table_) table_.emplace(base_);
    return &*table_;
  }
  // The vector a level splits into: the shared stack, or off the fast road the level's `own`.
  std::vector<std::string_view>& pieces(std::vector<std::string_view>& own) { return on() ? scratch_->pieces : own; }

 private:
  std::string_view base_;
  ReadScratch* scratch_;
  std::optional<BracketTable> table_;
};

Result<Value> parse_value(std::string_view text, std::size_t depth, std::size_t level, LazyBrackets& brackets);

// The place of the first double quote or backslash from `from` on, or npos: two scans of the
// library's (a long string is passed over in wide steps), not one byte at a time.
std::size_t find_quote_or_backslash(std::string_view text, std::size_t from) {
  if (from >= text.size()) return std::string_view::npos;
  const char* const begin = text.data() + from;
  const std::size_t length = text.size() - from;
  const auto* quote = static_cast<const char*>(std::memchr(begin, '"', length));
  const std::size_t before = quote != nullptr ? static_cast<std::size_t>(quote - begin) : length;
  const auto* backslash = static_cast<const char*>(std::memchr(begin, '\\', before));
  if (backslash != nullptr) return from + static_cast<std::size_t>(backslash - begin);
  return quote != nullptr ? from + before : std::string_view::npos;
}

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// White space, as the general reader trims it from the pieces it splits.
void skip_white(std::string_view text, std::size_t& i) {
  if (i >= text.size()) return;
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte > ' ' && byte < 0x80) return;  // the common case: no white space here
  i = text.size() - trim_start(text.substr(i)).size();
}

// One value in the one-pass readers' form, from `i` (not at the text's end) to just after it: a
// string without backslashes, an integer in range, `true`, `false`, `null`, an entity reference
// that `plain_ref` takes, or `{}` or `[]`; false for anything else. The value is made where the
// caller wants it: `make(std::in_place_type<T>, args...)` with its payload's type and arguments.
template <class Make>
bool read_simple_value(std::string_view text, std::size_t& i, Make&& make) {
  const std::size_t n = text.size();
  const std::size_t value_start = i;
  const char c = text[i];
  if (c == '"') {
    const std::size_t close = find_quote_or_backslash(text, i + 1);
    if (close == std::string_view::npos || text[close] != '"') return false;
    make(std::in_place_type<std::string>, text.substr(i + 1, close - i - 1));
    i = close + 1;
  } else if (c == '-' || (c >= '0' && c <= '9')) {
    const bool negative = c == '-';
    const std::size_t digits_start = i + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;  // wraps past 19 digits, unread then
    for (i = digits_start; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    const std::size_t digits = i - digits_start;
    if (digits == 0) return false;
    // Up to 18 digits are below 2^63 whatever they are; longer ones the range check reads.
    if (digits <= 18) {
      const auto number = static_cast<std::int64_t>(magnitude);
      make(std::in_place_type<std::int64_t>, negative ? -number : number);
    } else {
      const auto number = read_long(text.substr(value_start, i - value_start));
      if (!number) return false;
      make(std::in_place_type<std::int64_t>, *number);
    }
  } else if (c == '{' || c == '[') {
    const char close = c == '{' ? '}' : ']';
    ++i;
    skip_white(text, i);
    if (i >= n || text[i] != close || orvane_policy_core::kernel::stack_is_low()) return false;
    ++i;
    if (c == '{') {
      make(std::in_place_type<Record>);
    } else {
      make(std::in_place_type<Value::Set>);
    }
  } else {
    while (i < n && (is_name_byte(text[i]) || text[i] == ':')) ++i;
    const std::string_view word = text.substr(value_start, i - value_start);
    if (i < n && text[i] == '"') {
      const std::size_t close = find_quote_or_backslash(text, i + 1);
      if (close == std::string_view::npos || text[close] != '"') return false;
      i = close + 1;
      auto ref = plain_ref(text.substr(value_start, i - value_start));
      if (!ref) return false;
      make(std::in_place_type<value::EntityRef>, *std::move(ref));
    } else if (word == "true" || word == "false") {
      make(std::in_place_type<bool>, word == "true");
    } else if (word == "null") {
      make(std::in_place_type<value::Null>);
    } else {
      return false;
    }
  }
  return true;
}

// After a value: white space, then a comma (and white space) or the end; false for anything else.
bool skip_separator(std::string_view text, std::size_t& i) {
  skip_white(text, i);
  if (i >= text.size()) return true;
  if (text[i] != ',') return false;
  ++i;
  skip_white(text, i);
  return true;
}

// The fields of a record or an argument list in their most common form, read in one pass:
// `name: value` pairs split by commas, with white space around; a name of letters, digits and
// underscores; a value in the form `read_simple_value` takes. The general reader reads such a
// text to the same entries (a value at `value_depth`). Anything else, a repeated name (whose
// message the general reader words) or a low stack declines with false, and the caller reads the
// text from the start the general way.
bool read_simple_fields(std::string_view text, std::size_t value_depth, RecordBuilder& out) {
  if (value_depth > max_value_depth) return false;
  const std::size_t n = text.size();
  std::size_t i = 0;
  skip_white(text, i);
  while (i < n) {
    const std::size_t name_start = i;
    while (i < n && is_name_byte(text[i])) ++i;
    if (i == name_start) return false;
    std::string name(text.substr(name_start, i - name_start));
    skip_white(text, i);
    if (i >= n || text[i] != ':') return false;
    ++i;
    skip_white(text, i);
    std::optional<Value> value;
    const auto make = [&](auto type, auto&&... args) { value.emplace(type, std::forward<decltype(args)>(args)...); };
    if (i >= n || !read_simple_value(text, i, make) || !skip_separator(text, i)) return false;
    if (!out.add(std::move(name), *std::move(value))) return false;
  }
  return true;
}

// The items of a set in the same form, read in one pass: values as `read_simple_value` takes
// them, split by commas with white space around (a last comma allowed, as the general reader skips the
// empty piece after it). The general reader reads such a text to the same items, at
// `value_depth`; anything else declines with false, as for fields.
bool read_simple_items(std::string_view text, std::size_t value_depth, Value::Set& out) {
  if (value_depth > max_value_depth) return false;
  std::size_t i = 0;
  skip_white(text, i);
  // Each item made in its place in the set.
  const auto make = [&](auto type, auto&&... args) { out.emplace_back(type, std::forward<decltype(args)>(args)...); };
  while (i < text.size()) {
    if (!read_simple_value(text, i, make) || !skip_separator(text, i)) return false;
  }
  return true;
}

// The room the one-pass readers' entries are likely to need: one more than the commas before the
// first bracket, since they decline every bracket but an empty pair. Past a nested value the
// general reader takes over, so a long set or record in the last entry costs no room here (nor
// at each level of a deep one); where a string or an empty pair hides later entries, the
// entries grow.
std::size_t entry_room(std::string_view text) {
  const char* const begin = text.data();
  const char* end = begin + text.size();
  for (const char bracket : {'(', '[', '{'}) {
    if (const void* at = std::memchr(begin, bracket, static_cast<std::size_t>(end - begin))) end = static_cast<const char*>(at);
  }
  std::size_t commas = 0;
  for (const char* at = begin; (at = static_cast<const char*>(std::memchr(at, ',', static_cast<std::size_t>(end - at)))) != nullptr; ++at) {
    ++commas;
  }
  return 1 + commas;
}

}  // namespace

Result<Value> parse_value_depth(std::string_view text, std::size_t depth, ReadScratch& scratch) {
  LazyBrackets brackets(text, &scratch);
  return parse_value(text, depth, 0, brackets);
}

Result<Value> parse_value_depth(std::string_view text, std::size_t depth) {
  ReadScratch scratch;
  return parse_value_depth(text, depth, scratch);
}

Result<Value> parse_value_walking(std::string_view text, std::size_t depth) {
  LazyBrackets brackets(text, nullptr);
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
    const std::string_view inner = text.substr(1, text.size() - 2);
    if (brackets.on()) {
      Value::Set simple;
      simple.reserve(entry_room(inner));
      if (read_simple_items(inner, depth + 1, simple)) return Value::set(std::move(simple));
    }
    std::vector<std::string_view> own;
    const PiecesOnStack pieces(brackets.pieces(own), inner, level > 0 ? brackets.get() : nullptr);
    Value::Set items;
    items.reserve(pieces.size());  // one allocation, not one per doubling of a long set
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const std::string_view piece = trim(pieces[i]);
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
      RecordBuilder simple(entry_room(inner));
      if (read_simple_fields(inner, depth + 1, simple)) return Value::record(std::move(simple).finish());
    }
    const BracketTable* table = level > 0 ? brackets.get() : nullptr;
    std::vector<std::string_view> own;
    const PiecesOnStack pieces(brackets.pieces(own), inner, table);
    RecordBuilder record(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const std::string_view piece = pieces[i];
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

namespace {

// The argument reader's simple road, with the values read on `scratch`'s stack or, without it,
// on the simple road too.
Result<Record> parse_args_walking(std::string_view text, ReadScratch* scratch) {
  std::vector<std::string_view> own;
  const PiecesOnStack pieces(scratch != nullptr ? scratch->pieces : own, text, nullptr);
  RecordBuilder args(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view piece = trim(pieces[i]);
    if (piece.empty()) continue;
    auto parts = split_top_level_once(piece, nullptr);
    if (!parts) return std::unexpected(trace_message(TraceMessage::ArgumentMissingColon, {piece}));
    std::string_view name = trim(parts->first);
    auto item = scratch != nullptr ? parse_value_depth(parts->second, 0, *scratch) : parse_value_depth(parts->second, 0);
    if (!item) return std::unexpected(std::move(item.error()));
    if (!args.add(std::string(name), std::move(*item))) {
      return std::unexpected(trace_message(TraceMessage::DuplicateField, {name}));
    }
  }
  return std::move(args).finish();
}

}  // namespace

Result<Record> parse_args(std::string_view text, ReadScratch& scratch) {
  RecordBuilder simple(entry_room(text));
  if (read_simple_fields(text, 0, simple)) return std::move(simple).finish();
  return parse_args_walking(text, &scratch);
}

Result<Record> parse_args(std::string_view text) {
  ReadScratch scratch;
  return parse_args(text, scratch);
}

Result<Record> parse_args_walking(std::string_view text) { return parse_args_walking(text, nullptr); }

}  // namespace vestrin_language::interpreter::log_parse
