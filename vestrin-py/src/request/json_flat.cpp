// The flat-object reading of `input_json`: most requests bring an object of plain scalars, which
// this reads directly; anything else is left to the full reader.
#include <charconv>
#include <cstdint>

#include "vestrin_py/request/json_input.h"

namespace vestrin_py_native {

namespace {

using vestrin_language::interpreter::value::Value;

class FlatReader {
 public:
  static constexpr std::size_t max_members = 32;
  explicit FlatReader(std::string_view text) : text_(text) {}

  std::optional<std::vector<std::pair<std::string, Value>>> read() {
    std::vector<std::pair<std::string, Value>> members;
    // One buffer for the usual few members; small, as it ends up in the event's history.
    members.reserve(4);
    skip_space();
    if (!take('{')) return std::nullopt;
    skip_space();
    if (!take('}')) {
      while (true) {
        skip_space();
        // The repeat check below is quadratic: larger objects go to the full reader.
        if (members.size() == max_members) return std::nullopt;
        auto name = string();
        if (!name) return std::nullopt;
        for (const auto& [seen, value] : members) {
          if (seen == *name) return std::nullopt;  // a repeated name: the full reader's rule
        }
        skip_space();
        if (!take(':')) return std::nullopt;
        skip_space();
        auto value = scalar();
        if (!value) return std::nullopt;
        members.emplace_back(*std::move(name), *std::move(value));
        skip_space();
        if (take('}')) break;
        if (!take(',')) return std::nullopt;
      }
    }
    skip_space();
    if (at_ != text_.size()) return std::nullopt;
    return members;
  }

 private:
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool take_word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Printable ASCII without escapes: the text is the string.
  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] != '"') {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
      ++at_;
    }
    if (at_ == text_.size()) return std::nullopt;
    std::string out(text_.substr(start, at_ - start));
    ++at_;
    return out;
  }

  std::optional<Value> scalar() {
    if (at_ == text_.size()) return std::nullopt;
    const char c = text_[at_];
    if (c == '"') {
      auto s = string();
      if (!s) return std::nullopt;
      return Value::string(*std::move(s));
    }
    if (take_word("true")) return Value::boolean(true);
    if (take_word("false")) return Value::boolean(false);
    if (take_word("null")) return Value::null();
    return integer();
  }

  // `-?(0|[1-9][0-9]*)` fitting 64 signed bits, not followed by a fraction or an exponent;
  // "-0" is left to the full reader.
  std::optional<Value> integer() {
    const std::size_t start = at_;
    take('-');
    if (at_ == text_.size() || text_[at_] < '0' || text_[at_] > '9') return std::nullopt;
    if (text_[at_] == '0') {
      ++at_;
      if (at_ - start == 2) return std::nullopt;  // "-0"
    } else {
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    }
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E' ||
                               (text_[at_] >= '0' && text_[at_] <= '9'))) {
      return std::nullopt;
    }
    std::int64_t value = 0;
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last) return std::nullopt;  // beyond 64 bits
    return Value::long_(value);
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::vector<std::pair<std::string, Value>>> read_flat_object(std::string_view text) {
  return FlatReader(text).read();
}

}  // namespace vestrin_py_native
