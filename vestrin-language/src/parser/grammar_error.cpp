// Parse error messages of the Vestrin grammar.
#include "vestrin_language/parser/grammar_error.h"

#include <algorithm>
#include <vector>

#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/kernel/message_template.h"

namespace vestrin_language::parser {
namespace {

// Accepts the same characters as the grammar's ident_cont, so words cut out for messages end where
// identifiers do. Bytes of non-ASCII characters are not word bytes.
bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The grammar's whitespace: form feed and vertical tab are ordinary characters to it, so the
// hints treat them as such too.
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// In UTF-8, every byte of a character after its first has the bit form 10xxxxxx, that is 0x80 to
// 0xBF.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length in bytes of the character starting at `position` (at least 1, never past the end).
std::size_t character_length(std::string_view text, std::size_t position) {
  // The first byte is counted without a check, so `position` must lie inside the text; callers
  // test that first.
  std::size_t end = position + 1;
  while (end < text.size() && is_continuation(static_cast<unsigned char>(text[end]))) ++end;
  return end - position;
}

std::size_t word_run_end(std::string_view text, std::size_t from) {
  while (from < text.size() && is_word_byte(static_cast<unsigned char>(text[from]))) ++from;
  return from;
}

std::size_t skip_spaces(std::string_view text, std::size_t from) {
  while (from < text.size() && is_space(static_cast<unsigned char>(text[from]))) ++from;
  return from;
}

// A word of the macro-definition hint: a maximal run of characters that are neither
// whitespace nor parentheses.
std::string_view hint_word(std::string_view text, std::size_t& cursor) {
  // The cursor is the caller's and ends up just past the word, ready for the next read. At a
  // parenthesis or the end of the text the word is empty and the cursor stays put.
  const std::size_t start = cursor;
  while (cursor < text.size()) {
    const auto c = static_cast<unsigned char>(text[cursor]);
    if (is_space(c) || c == '(' || c == ')') break;
    ++cursor;
  }
  return text.substr(start, cursor - start);
}

// Tells whether the parser was looking for the whole policy list at the failure point. Only then
// does format_grammar_error read the text there as the start of a definition or policy.
bool expects_policies(const peg::FailureReport& report) {
  const auto policies = static_cast<peg::RuleId>(Rule::policies);
  return std::find(report.expected.begin(), report.expected.end(), policies) !=
         report.expected.end();
}

std::string quoted(std::string_view text) {
  std::string out = "`";
  out += text;
  out += "`";
  return out;
}

// The character (or "end of input") after `from`, whitespace skipped.
std::string next_character_after(std::string_view text, std::size_t from) {
  // Takes a whole character, not a byte, so a multi-byte character is not cut in half in the
  // message.
  const std::size_t at = skip_spaces(text, from);
  if (at >= text.size()) return "end of input";
  return std::string(text.substr(at, character_length(text, at)));
}

// `def temporal name x` or `def orvane name x`: the macro name is not followed by "(".
std::optional<std::string> macro_paren_hint(std::string_view text, std::size_t position) {
  std::size_t cursor = position;
  if (hint_word(text, cursor) != "def") return std::nullopt;
  cursor = skip_spaces(text, cursor);
  const std::string_view kind = hint_word(text, cursor);
  if (kind != "temporal" && kind != "orvane") return std::nullopt;
  cursor = skip_spaces(text, cursor);
  const std::string_view name = hint_word(text, cursor);
  // No name, as in `def orvane (`, means this hint does not apply, and the caller goes on to the
  // more general messages.
  if (name.empty()) return std::nullopt;
  const std::size_t after = skip_spaces(text, cursor);
  if (after < text.size() && text[after] == '(') return std::nullopt;
  return "expected `(` after macro name " + quoted(name) + ", found " +
         quoted(next_character_after(text, cursor));
}

// `permit` or `forbid` not followed by the "(" that opens the scope.
std::optional<std::string> scope_paren_hint(std::string_view text, std::size_t position,
                                            std::string_view effect) {
  // Relies on `effect` being the very token found at `position`, so adding its size lands just
  // past the word.
  const std::size_t after = skip_spaces(text, position + effect.size());
  if (after < text.size() && text[after] == '(') return std::nullopt;
  std::string found = "end of input";
  if (after < text.size()) {
    // Shows a full token where the macro hint shows one character: `permit principal` reports
    // `principal`.
    if (auto token = extract_token(text, after)) found = std::string(*token);
  }
  return "expected `(` after " + quoted(effect) + " to begin the scope, found " + quoted(found);
}

// Whether the text before `position`, trailing whitespace removed, ends with ")".
bool follows_closing_paren(std::string_view text, std::size_t position) {
  // The clamp keeps the backward scan inside the text even if the reported position lies beyond
  // its end.
  std::size_t end = std::min(position, text.size());
  while (end > 0 && is_space(static_cast<unsigned char>(text[end - 1]))) --end;
  return end > 0 && text[end - 1] == ')';
}

std::string_view display_of(peg::RuleId rule) { return rule_display(static_cast<Rule>(rule)); }

}  // namespace

// Returns nothing at the end of the text or in the middle of a multi-byte character; otherwise the
// token holds at least one byte. The result is a view into `text`, so it must not outlive that
// buffer.
std::optional<std::string_view> extract_token(std::string_view text, std::size_t position) {
  if (position >= text.size()) return std::nullopt;
  const auto c = static_cast<unsigned char>(text[position]);
  if (is_continuation(c)) return std::nullopt;
  std::size_t end = position;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
    end = word_run_end(text, position);
  } else if (c == '?') {
    end = word_run_end(text, position + 1);
  } else if (is_digit(c)) {
    end = position;
    while (end < text.size() && is_digit(static_cast<unsigned char>(text[end]))) ++end;
  } else if (c == '"') {
    const std::size_t closing = text.find('"', position + 1);
    if (closing != std::string_view::npos) {
      end = closing + 1;
    } else {
      // Unterminated: whole characters that start within the first 21 bytes.
      end = position;
      while (end < text.size() && end - position <= 20) end += character_length(text, end);
    }
  } else {
    // Anything else is one character, widened to two bytes if it starts a listed operator: `<=` is
    // shown whole, `<5` as `<`. Near the end of the text substr yields a single byte, which equals
    // no pair.
    static constexpr std::string_view pairs[] = {"::", "==", "!=", "<=", ">=", "||", "&&"};
    const std::string_view two = text.substr(position, 2);
    end = position + character_length(text, position);
    for (std::string_view pair : pairs) {
      if (two == pair) end = position + 2;
    }
  }
  return text.substr(position, end - position);
}

// Goes from the most specific message to the most general. Internal errors, exceeded limits and
// the recursion limit come first, since the position and rule lists are not consulted for them. A
// hint that does not apply falls through to the next step.
std::string format_grammar_error(const peg::FailureReport& report, std::string_view text) {
  if (report.internal_error) return report.internal_error->message();
  if (report.limit_exceeded) return *report.limit_exceeded;
  if (report.recursion_limit_reached) {
    return std::string(orvane_policy_core::kernel::recursion_limit_message);
  }
  const std::size_t position = report.position;
  const std::optional<std::string_view> token = extract_token(text, position);

  if (token && expects_policies(report)) {
    if (*token == "def") {
      if (auto hint = macro_paren_hint(text, position)) return *hint;
    } else if (*token == "permit" || *token == "forbid") {
      if (auto hint = scope_paren_hint(text, position, *token)) return *hint;
    }
  }
  // A scope has probably just closed. With `permit(...) {` the condition keyword is missing; with
  // `permit(...)` and nothing more, the policy was never ended. The rule lists could not say this
  // as plainly.
  if (follows_closing_paren(text, position)) {
    if (token && *token == "{") {
      return "expected `when` or `unless` before `{`; condition bodies must be preceded by a "
             "keyword";
    }
    if (!token) {
      return "unexpected end of input; expected `;` to end the policy, or `when`/`unless` to "
             "add a condition";
    }
  }
  // Unexpected rules take precedence over expected ones, and their names are shown only when there
  // is no token to quote.
  if (!report.unexpected.empty()) {
    if (token) return "unexpected token " + quoted(*token);
    std::vector<std::string_view> names;
    for (peg::RuleId rule : report.unexpected) names.push_back(display_of(rule));
    return "unexpected " + orvane_policy_core::kernel::joined(names, ", ");
  }
  const std::string found = token ? "unexpected token " + quoted(*token) : "unexpected end of input";
  if (report.expected.empty()) return found;
  std::vector<std::string_view> names;
  for (peg::RuleId rule : report.expected) names.push_back(display_of(rule));
  // Several rules can share one display text, and unique drops only adjacent repeats, hence the
  // sort. It also makes the listing independent of the order in the report.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // Counted after duplicates are gone: five rules with three distinct texts are still listed,
  // while four distinct texts leave only the `found` part.
  if (names.size() >= 4) return found;
  return found + ", expected " + orvane_policy_core::kernel::joined(names, ", ");
}

}  // namespace vestrin_language::parser
