// How deeply a temporal text is written, counted before it is parsed: the grammar's runtime stops
// at a count of rule bodies running one inside the other, which each construct spends at its own
// rate, so a limit stated in what the text shows must be checked on the text. One pass over the
// bytes; it keeps at most `limit` open levels, however deep the text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_policy_core/kernel/message_template.h"
#include "vestrin_language/extension/temporal/parse.h"

namespace vestrin_language::extension::temporal {
namespace {

constexpr std::string_view written_too_deeply_template =
    "this temporal condition is written more than {} levels deep (each `(`, `[` or `{` not yet closed, each "
    "`exists` body and each aggregate's `where` body counts as one level); nest it less deeply";

bool is_word_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_word_char(char c) { return is_word_start(c) || (c >= '0' && c <= '9'); }
bool is_opener(char c) { return c == '(' || c == '[' || c == '{'; }
bool is_closer(char c) { return c == ')' || c == ']' || c == '}'; }

// The grammar's tokens as far as nesting needs them: layout (white space and `//` comments) is
// skipped, strings are read whole so that brackets inside them do not count.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::size_t skip_layout(std::size_t at) const {
    while (at < text_.size()) {
      const char c = text_[at];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++at;
      } else if (c == '/' && at + 1 < text_.size() && text_[at + 1] == '/') {
        while (at < text_.size() && text_[at] != '\n' && text_[at] != '\r') ++at;
      } else {
        break;
      }
    }
    return at;
  }
  std::size_t word_end(std::size_t at) const {
    while (at < text_.size() && is_word_char(text_[at])) ++at;
    return at;
  }
  // Past the closing quote, or the end of an unterminated string.
  std::size_t string_end(std::size_t at) const {
    for (++at; at < text_.size(); ++at) {
      if (text_[at] == '\\') {
        ++at;
      } else if (text_[at] == '"') {
        return at + 1;
      }
    }
    return text_.size();
  }
  bool is_at(std::size_t at, char c) const { return at < text_.size() && text_[at] == c; }

  // Whether `exists` ending at `at` opens an `exists` body: a typed binder `( name :` follows,
  // which tells it from a macro call or a variable of that name.
  bool binder_follows(std::size_t at) const {
    at = skip_layout(at);
    if (!is_at(at, '(')) return false;
    at = skip_layout(at + 1);
    if (is_at(at, '?') || is_at(at, '$')) ++at;
    if (at >= text_.size() || !is_word_start(text_[at])) return false;
    return is_at(skip_layout(word_end(at)), ':');
  }

 private:
  std::string_view text_;
};

}  // namespace

std::optional<error::Span> written_deeper_than(std::string_view text, std::size_t limit) {
  const Reader reader(text);
  // The open levels: true for a bracket, false for a body opened by a keyword, which ends where
  // the bracket around it closes.
  std::vector<bool> open;
  open.reserve(limit);
  // The first level past the limit, and the brackets opened inside it since.
  std::optional<error::Span> past;
  bool past_is_bracket = false;
  std::size_t inside_past = 0;
  std::size_t last_end = 0;          // the end of the last token read
  char previous = 0, before = 0;     // the last two tokens, by their first character
  auto open_level = [&](std::size_t start, std::size_t end, bool bracket) {
    if (past) {
      if (bracket) ++inside_past;
      return;
    }
    if (open.size() == limit) {
      past = error::Span{start, end};
      past_is_bracket = bracket;
      return;
    }
    open.push_back(bracket);
  };
  std::size_t at = reader.skip_layout(0);
  while (at < text.size()) {
    const std::size_t start = at;
    const char c = text[at];
    if (c == '"') {
      at = reader.string_end(at);
    } else if (is_word_start(c)) {
      at = reader.word_end(at);
      const std::string_view word = text.substr(start, at - start);
      // The grammar reads `where` as a keyword without a word boundary: `).wherex > 1` is a body.
      if ((word == "exists" && reader.binder_follows(at)) ||
          (word.starts_with("where") && previous == '.' && before == ')')) {
        open_level(start, at, false);
      }
    } else if (c == '?' || c == '$') {
      at = reader.word_end(at + 1);  // a parameter or binder, never a keyword
    } else if (is_opener(c)) {
      at += 1;
      open_level(start, at, true);
    } else if (is_closer(c)) {
      at += 1;
      if (past) {
        if (inside_past > 0) {
          --inside_past;
        } else {
          // The level past the limit ends here: a bracket with its closer, a body before it.
          past->end = past_is_bracket ? at : last_end;
          return past;
        }
      } else {
        while (!open.empty() && !open.back()) open.pop_back();
        if (!open.empty()) open.pop_back();
      }
    } else {
      at += 1;
    }
    last_end = at;
    before = previous;
    previous = c;
    at = reader.skip_layout(at);
  }
  if (past) past->end = last_end;
  return past;
}

std::string written_too_deeply_message() {
  return orvane_policy_core::kernel::fill_template(written_too_deeply_template,
                                                   {std::to_string(max_written_nesting)});
}

}  // namespace vestrin_language::extension::temporal
