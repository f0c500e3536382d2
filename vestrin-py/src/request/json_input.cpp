#include "vestrin_py/request/json_input.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "orvane_policy_core/kernel/control_escape.h"

namespace vestrin_py_native {

namespace {

using vestrin_language::interpreter::value::Record;
using vestrin_language::interpreter::value::Value;

// A character iterator over the input that tells the reader's current offset to whoever holds
// `reached`: the library's input adapter keeps its own copy of the iterator, and the checks made
// on top of the library need to know where the reader is.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* at, const char** reached) : at_(at), reached_(reached) {}
  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    ++at_;
    if (reached_ != nullptr) *reached_ = at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) { return a.at_ == b.at_; }

 private:
  const char* at_;
  const char** reached_;
};

// "parse error at line {l}, column {c}: {what}", with the reader's way of counting: lines from 1,
// columns in bytes from 1.
std::string located(std::string_view text, std::size_t offset, std::string_view what) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(offset - line_start + 1) +
         ": " + std::string(what);
}

// The library's message without its "[json.exception.<name>.<id>] " tag. Its "last read" text
// quotes the input, writing C0 controls as `<U+001B>` but DEL and the rest as they stand: those
// are escaped as in every other message.
std::string reader_message(const char* what) {
  std::string_view text(what);
  if (text.starts_with("[json.exception.")) {
    if (auto close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return orvane_policy_core::kernel::escape_controls(text);
}

// The library's document builder with the two checks added; it stops the reader at the first
// failure and keeps its text.
class LimitedDomBuilder {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

  LimitedDomBuilder(Json& root, std::string_view text, const char* const& reached)
      : dom_(root, false), text_(text), reached_(reached) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& lexeme) { return dom_.number_float(v, lexeme); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool key(std::string& k) { return dom_.key(k); }
  bool start_object(std::size_t n) { return open() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return open() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  // `position` is the offset just past the token the reader refused.
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
    if (dynamic_cast<const nlohmann::detail::out_of_range*>(&e) != nullptr && token.size() <= position) {
      // A number beyond the 64-bit float range: the library's message has no position.
      return fail(located(text_, position - token.size(), "number out of range"));
    }
    return fail(reader_message(e.what()));
  }

  const std::string& error() const { return error_; }
  bool failed() const { return failed_; }
  // The reader stopped where it took the text to end.
  bool unexpected_end() const { return failed_ && error_.find("unexpected end of input") != std::string::npos; }

 private:
  std::size_t offset() const { return static_cast<std::size_t>(reached_ - text_.data()); }

  // The reader has just read the opening bracket.
  bool open() {
    if (++depth_ > max_json_depth) {
      return fail(located(text_, offset() - 1,
                          "nesting deeper than " + std::to_string(max_json_depth) + " levels"));
    }
    return true;
  }

  bool fail(std::string message) {
    failed_ = true;
    error_ = std::move(message);
    return false;
  }

  Dom dom_;
  std::string_view text_;
  const char* const& reached_;
  std::size_t depth_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text) {
  Json root;
  const char* reached = text.data();
  LimitedDomBuilder builder(root, text, reached);
  TrackingIterator first(text.data(), &reached);
  TrackingIterator last(text.data() + text.size(), nullptr);
  const bool ok = Json::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json, true);
  // The library takes a NUL outside a string for the end of the text, so what follows it would
  // go unread (a NUL inside a string is its own error, as every control character is). The text
  // is read by its length: that NUL is a character no JSON text may hold there.
  if (reached > text.data() && reached[-1] == '\0' && (ok || builder.unexpected_end())) {
    return std::unexpected(located(text, static_cast<std::size_t>(reached - 1 - text.data()),
                                   "syntax error while parsing value - invalid character U+0000 (NUL)"));
  }
  if (builder.failed()) return std::unexpected(builder.error());
  if (!ok) return std::unexpected(std::string("parse error: the document could not be read"));
  return root;
}

std::string float_text(double value) {
  std::string out;
  if (std::signbit(value)) out += '-';
  const double magnitude = std::fabs(value);
  if (magnitude == 0) return out + "0.0";
  // Shortest round-trip digits in scientific form: "d[.ddd]e±xx".
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  // The value is digits * 10^k, and 10^(kk-1) <= value < 10^kk.
  const int length = static_cast<int>(digits.size());
  const int k = exponent - (length - 1);
  const int kk = length + k;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

Value json_to_vestrin(const Json& json) {
  // Built bottom-up from an explicit stack, so no document depth reaches the call stack.
  struct Frame {
    const Json* json;
    std::vector<Value> done;  // converted children, in iteration order
    Json::const_iterator next;
  };
  auto leaf = [](const Json& j) -> std::optional<Value> {
    switch (j.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        return Value::null();
      case Json::value_t::boolean:
        return Value::boolean(j.get<bool>());
      case Json::value_t::number_integer:
        return Value::long_(j.get<std::int64_t>());
      case Json::value_t::number_unsigned: {
        const auto n = j.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return Value::long_(static_cast<std::int64_t>(n));
        }
        return Value::decimal(std::to_string(n));
      }
      case Json::value_t::number_float:
        return Value::decimal(float_text(j.get<double>()));
      case Json::value_t::string:
        return Value::string(j.get<std::string>());
      case Json::value_t::binary: {  // never read from JSON text; kept as its bytes
        Value::Set bytes;
        for (std::uint8_t b : j.get_binary()) bytes.push_back(Value::long_(b));
        return Value::set(std::move(bytes));
      }
      case Json::value_t::array:
      case Json::value_t::object:
        return std::nullopt;
    }
    return Value::null();
  };
  auto finish = [](Frame& frame) {
    if (frame.json->is_array()) return Value::set(std::move(frame.done));
    Record record;
    std::size_t i = 0;
    for (auto it = frame.json->begin(); it != frame.json->end(); ++it, ++i) {
      record.insert(it.key(), std::move(frame.done[i]));
    }
    return Value::record(std::move(record));
  };

  if (auto v = leaf(json)) return std::move(*v);
  std::vector<Frame> stack;
  stack.push_back(Frame{&json, {}, json.begin()});
  while (true) {
    Frame& top = stack.back();
    if (top.next == top.json->end()) {
      Value made = finish(top);
      stack.pop_back();
      if (stack.empty()) return made;
      stack.back().done.push_back(std::move(made));
      continue;
    }
    const Json& child = *top.next;
    ++top.next;
    if (auto v = leaf(child)) {
      top.done.push_back(std::move(*v));
    } else {
      stack.push_back(Frame{&child, {}, child.begin()});
    }
  }
}

}  // namespace vestrin_py_native
