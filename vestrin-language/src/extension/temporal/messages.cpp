// The one message a failed temporal parse shows: a hint for `let`, which the language does not
// have; otherwise the offending token and what the grammar expected (or must not find) there.
#include <algorithm>
#include <string>
#include <vector>

#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/kernel/message_template.h"
#include "orvane_policy_core/kernel/utf8.h"
#include "vestrin_language/extension/temporal/parse.h"

namespace vestrin_language::extension::temporal {
namespace {

constexpr std::string_view let_hint =
    "`let` is not recognized; to bind an aggregation result, use `exists (var: Type). "
    "((count/sum …) == var && …)`";

bool is_ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// The same set as the grammar's identifier_char, so a reported word ends where an identifier
// would.
bool is_word_byte(unsigned char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; }
// UTF-8 continuation bytes have the form 10xxxxxx: 0xA9 masks to 0x80 and passes, while the lead
// byte 0xC3 masks to 0xC0 and does not.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Unicode White_Space.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the character starting at byte 0 of `text` (non-empty): the lead byte and its
// continuation bytes, never past the end.
std::size_t first_character_length(std::string_view text) {
  // Starting at 1 means even a stray continuation byte counts as a character, so callers that step
  // by this length make progress.
  std::size_t end = 1;
  while (end < text.size() && is_continuation(static_cast<unsigned char>(text[end]))) ++end;
  return end;
}

// `text` without trailing Unicode whitespace.
std::string_view trim_end(std::string_view text) {
  // Characters are decoded from the front with their byte offsets recorded, because a space such
  // as U+3000 takes three bytes and cannot be peeled off bytewise.
  std::vector<std::size_t> starts;
  std::vector<char32_t> characters;
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    characters.push_back(orvane_policy_core::kernel::decode_next(text, i));
  }
  std::size_t keep = characters.size();
  while (keep > 0 && is_unicode_space(characters[keep - 1])) --keep;
  // `keep` counts characters, and `starts[keep]` is the byte offset of the first one dropped: "let
  // " has four characters, keeps three and is cut at byte 3. If none is dropped, that index would
  // be past the end, hence the size.
  return text.substr(0, keep == characters.size() ? text.size() : starts[keep]);
}

bool ends_with_let_word(std::string_view before) {
  const std::string_view trimmed = trim_end(before);
  if (!trimmed.ends_with("let")) return false;
  if (trimmed.size() == 3) return true;
  // The byte before `let` must not belong to a word: "(let" passes, "outlet" does not. The size
  // test above keeps this index from underflowing.
  return !is_word_byte(static_cast<unsigned char>(trimmed[trimmed.size() - 4]));
}

std::vector<Rule> as_rules(const std::vector<peg::RuleId>& ids) {
  std::vector<Rule> out;
  out.reserve(ids.size());
  for (peg::RuleId id : ids) out.push_back(static_cast<Rule>(id));
  return out;
}

}  // namespace

// The result is a view into `rest`, so it lives no longer than the parsed text. Only an empty
// `rest` gives nullopt, which the caller reports as end of input.
std::optional<std::string_view> extract_temporal_token(std::string_view rest) {
  if (rest.empty()) return std::nullopt;
  const auto c = static_cast<unsigned char>(rest[0]);
  auto word_end = [&](std::size_t from) {
    while (from < rest.size() && is_word_byte(static_cast<unsigned char>(rest[from]))) ++from;
    return from;
  };
  auto digits_end = [&](std::size_t from) {
    while (from < rest.size() && is_ascii_digit(static_cast<unsigned char>(rest[from]))) ++from;
    return from;
  };
  if (is_ascii_letter(c) || c == '_') return rest.substr(0, word_end(0));
  // A sigil with no name after it is returned alone, since the scan then stops at 1.
  if (c == '$' || c == '?') return rest.substr(0, word_end(1));
  if (is_ascii_digit(c)) return rest.substr(0, digits_end(1));
  if (c == '-' && rest.size() > 1 && is_ascii_digit(static_cast<unsigned char>(rest[1]))) {
    return rest.substr(0, digits_end(1));
  }
  if (c == '"') {
    const std::size_t closing = rest.find('"', 1);
    if (closing != std::string_view::npos) return rest.substr(0, closing + 1);
    // Unterminated: the whole characters that begin within the first 21 bytes.
    std::size_t end = 0;
    while (end < rest.size() && end <= 20) end += first_character_length(rest.substr(end));
    return rest.substr(0, end);
  }
  static constexpr std::string_view operators[] = {"::", "==", "!=", "<=", ">=", "&&"};
  // Every operator listed is two bytes long, which the fixed cut relies on; a lone `<` or `=`
  // falls through to the single character below.
  for (std::string_view op : operators) {
    if (rest.starts_with(op)) return rest.substr(0, 2);
  }
  return rest.substr(0, first_character_length(rest));
}

std::vector<std::string_view> deduplicate_temporal_descriptions(std::span<const Rule> rules) {
  std::vector<std::string_view> out;
  out.reserve(rules.size());
  for (Rule rule : rules) out.push_back(temporal_rule_display(rule));
  // unique drops only neighbouring repeats, so the sort has to come first. The list therefore
  // reads alphabetically, not in grammar order.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string enhance_temporal_error(const peg::FailureReport& error, std::string_view text) {
  if (error.limit_exceeded) return *error.limit_exceeded;
  // The clamp keeps both substr calls below from throwing when the reported position lies past the
  // text.
  const std::size_t position = std::min(error.position, text.size());
  // Tested before the internal and recursion messages, so the hint wins over both; only an
  // exceeded limit comes ahead of it.
  if (ends_with_let_word(text.substr(0, position))) return std::string(let_hint);

  // The runtime's own complete messages.
  if (error.internal_error) return error.internal_error->message();
  if (error.recursion_limit_reached) {
    return std::string(orvane_policy_core::kernel::recursion_limit_message);
  }

  const std::optional<std::string_view> token = extract_temporal_token(text.substr(position));
  const std::string found =
      token ? "unexpected token `" + std::string(*token) + "`" : "unexpected end of input";
  if (!error.unexpected.empty()) {
    if (token) return found;
    // Reached only at end of input, where there is no token to quote, so the message names the
    // rules that must not match there.
    const std::vector<Rule> negatives = as_rules(error.unexpected);
    return "unexpected " + orvane_policy_core::kernel::joined(deduplicate_temporal_descriptions(negatives), ", ");
  }
  if (error.expected.empty()) return found;
  const std::vector<Rule> positives = as_rules(error.expected);
  const std::vector<std::string_view> expected = deduplicate_temporal_descriptions(positives);
  // The count is taken after merging: the rules bang, condition, conjunct and atom leave just
  // `'!'` and `temporal condition`, which are shown. Four or more distinct texts are left out, and
  // the message names only what was found.
  if (expected.size() >= 4) return found;
  return found + ", expected " + orvane_policy_core::kernel::joined(expected, ", ");
}

}  // namespace vestrin_language::extension::temporal
