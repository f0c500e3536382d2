#include "orvane_policy_core/validator/str_checks/str_checks.h"

#include <unicode/uscript.h>

#include <algorithm>
#include <bitset>

#include "orvane_policy_core/ast/shared_walk.h"
#include "orvane_policy_core/kernel/text_escape.h"
#include "orvane_policy_core/kernel/utf8.h"
#include "orvane_policy_core/validator/str_checks/expr_iterator.h"

namespace orvane_policy_core::validator::str_checks {

namespace {

constexpr std::pair<char32_t, char32_t> kAllowedRanges[] = {
#include "identifier_allowed_table.inc"
};

using ScriptSet = std::bitset<USCRIPT_CODE_LIMIT>;

// Every character Unicode 15.1 assigned, which ICU 72 (Unicode 15.0) reads as Unknown, with its
// 15.1 script extensions (one script each): the same as the neighbours of its block. Read only
// where ICU answers Unknown, so ICU data that knows them wins.
struct ScriptOverride {
  char32_t first;
  char32_t last;
  UScriptCode script_extensions;
};
constexpr ScriptOverride script_overrides[] = {
    // Ideographic description characters: script Common, as U+2FF0..U+2FFB.
    {0x2FFC, 0x2FFF, USCRIPT_COMMON},
    // CJK STROKE HXG: script Common, script extensions Han, as U+31C0..U+31E3.
    {0x31EF, 0x31EF, USCRIPT_HAN},
    // CJK Unified Ideographs Extension I: Han.
    {0x2EBF0, 0x2EE5D, USCRIPT_HAN},
};

// The augmented script set of one character: its script extensions, plus the combined writing
// systems the mixed-script test treats as scripts of their own (Han with Bopomofo, Japanese,
// Korean). Common and Inherited characters give nothing: they fit every script.
std::optional<ScriptSet> augmented_scripts(char32_t c) {
  UScriptCode codes[USCRIPT_CODE_LIMIT];
  UErrorCode status = U_ZERO_ERROR;
  int n = uscript_getScriptExtensions(static_cast<UChar32>(c), codes, USCRIPT_CODE_LIMIT, &status);
  if (U_FAILURE(status) || n <= 0) return std::nullopt;
  if (n == 1 && codes[0] == USCRIPT_UNKNOWN) {
    for (const ScriptOverride& o : script_overrides) {
      if (c >= o.first && c <= o.last) codes[0] = o.script_extensions;
    }
  }
  ScriptSet set;
  for (int i = 0; i < n; ++i) {
    if (codes[i] == USCRIPT_COMMON || codes[i] == USCRIPT_INHERITED) return std::nullopt;
    if (codes[i] >= 0 && codes[i] < USCRIPT_CODE_LIMIT) set.set(static_cast<std::size_t>(codes[i]));
  }
  if (set.test(USCRIPT_HAN)) {
    set.set(USCRIPT_HAN_WITH_BOPOMOFO);
    set.set(USCRIPT_JAPANESE);
    set.set(USCRIPT_KOREAN);
  }
  if (set.test(USCRIPT_HIRAGANA) || set.test(USCRIPT_KATAKANA)) set.set(USCRIPT_JAPANESE);
  if (set.test(USCRIPT_HANGUL)) set.set(USCRIPT_KOREAN);
  if (set.test(USCRIPT_BOPOMOFO)) set.set(USCRIPT_HAN_WITH_BOPOMOFO);
  return set;
}

template <class F>
std::optional<char32_t> first_char_where(std::string_view text, F&& pred) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = kernel::decode_next(text, i);
    if (pred(c)) return c;
  }
  return std::nullopt;
}

}  // namespace

std::span<const std::pair<char32_t, char32_t>> allowed_identifier_ranges() { return kAllowedRanges; }

bool is_bidi_char(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

bool is_allowed_identifier_char(char32_t c) {
  if (c >= 0x20 && c <= 0x7E) return true;
  auto it = std::upper_bound(std::begin(kAllowedRanges), std::end(kAllowedRanges), c,
                             [](char32_t v, const std::pair<char32_t, char32_t>& r) { return v < r.first; });
  if (it == std::begin(kAllowedRanges)) return false;
  --it;
  return c <= it->second;
}

bool is_single_script(std::string_view text) {
  ScriptSet resolved;
  resolved.set();
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = kernel::decode_next(text, i);
    if (auto scripts = augmented_scripts(c)) {
      resolved &= *scripts;
      if (resolved.none()) return false;
    }
  }
  return true;
}

bool is_single_script(std::span<const ast::PatternElem> pattern) {
  ScriptSet resolved;
  resolved.set();
  for (const ast::PatternElem& elem : pattern) {
    const std::optional<char32_t> c = elem.as_char();
    if (!c) continue;  // a wildcard fits every script
    if (auto scripts = augmented_scripts(*c)) {
      resolved &= *scripts;
      if (resolved.none()) return false;
    }
  }
  return true;
}

std::optional<ValidationWarning> permissable_str(const std::optional<parser::Loc>& loc, const ast::PolicyID& id,
                                                 std::string_view text) {
  if (first_char_where(text, is_bidi_char)) return ValidationWarning::bidi_chars_strings(loc, id, std::string(text));
  if (is_single_script(text)) return std::nullopt;
  return ValidationWarning::mixed_script_string(loc, id, std::string(text));
}

std::optional<ValidationWarning> permissable_pattern(const std::optional<parser::Loc>& loc, const ast::PolicyID& id,
                                                     std::span<const ast::PatternElem> pattern) {
  const bool bidi = std::ranges::any_of(pattern, [](const ast::PatternElem& elem) {
    const std::optional<char32_t> c = elem.as_char();
    return c && is_bidi_char(*c);
  });
  if (bidi) return ValidationWarning::bidi_chars_strings(loc, id, kernel::escape_pattern(pattern));
  if (is_single_script(pattern)) return std::nullopt;
  return ValidationWarning::mixed_script_string(loc, id, kernel::escape_pattern(pattern));
}

std::optional<ValidationWarning> permissable_ident(const std::optional<parser::Loc>& loc, const ast::PolicyID& id,
                                                   std::string_view text) {
  if (first_char_where(text, is_bidi_char)) return ValidationWarning::bidi_chars_identifier(loc, id, std::string(text));
  if (auto c = first_char_where(text, [](char32_t ch) { return !is_allowed_identifier_char(ch); })) {
    return ValidationWarning::confusable_identifier(loc, id, std::string(text), *c);
  }
  if (is_single_script(text)) return std::nullopt;
  return ValidationWarning::mixed_script_identifier(loc, id, std::string(text));
}

std::vector<ValidationWarning> confusable_string_checks(std::span<const ast::Template* const> templates) {
  std::vector<ValidationWarning> out;
  std::vector<expr_iterator::TextKind> texts;
  // The last identifier found clean: a condition repeats its attribute names, and whether one
  // warns depends on its text alone.
  std::string last_clean_ident;
  bool have_clean_ident = false;
  for (const ast::Template* t : templates) {
    const ast::Expr condition = t->body().condition();
    ast::collect_in_walk_order(condition, out, [&](const ast::Expr& node, std::vector<ValidationWarning>& found) {
      // An access or test of the name last found clean warns of nothing: the steps of a path
      // repeat their names, and nothing else of such a node is read.
      if (have_clean_ident) {
        const ast::AttrName* attr = nullptr;
        if (auto* get = node.as<ast::Expr::GetAttr>()) attr = &get->attr;
        if (auto* has = node.as<ast::Expr::HasAttr>()) attr = &has->attr;
        if (attr && attr->view() == last_clean_ident) return;
      }
      texts.clear();
      expr_iterator::append_text_in_expr(node, texts);
      for (const expr_iterator::TextKind& text : texts) {
        std::optional<ValidationWarning> warning;
        switch (text.kind) {
          case expr_iterator::TextKindTag::String: warning = permissable_str(text.loc, t->id(), text.text); break;
          case expr_iterator::TextKindTag::Identifier:
            if (have_clean_ident && text.text == last_clean_ident) break;
            warning = permissable_ident(text.loc, t->id(), text.text);
            if (!warning) last_clean_ident.assign(text.text), have_clean_ident = true;
            break;
          case expr_iterator::TextKindTag::Pattern:
            warning = permissable_pattern(text.loc, t->id(), text.pattern->elems());
            break;
        }
        if (warning) found.push_back(std::move(*warning));
      }
    });
  }
  return out;
}

}  // namespace orvane_policy_core::validator::str_checks
