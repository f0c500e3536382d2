#pragma once
// What the grammars written as rule tables share: the parse entry over a table compiled once, on
// first use, and the lookup of a rule's texts by its number.
#include <algorithm>
#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vestrin_language/peg/peg.h"

namespace vestrin_language::peg {

// A rule's name as the table spells it, and the text by which messages name it.
struct RuleTexts {
  std::string_view name;
  std::string_view display;
};

// The texts of rule number `index`; "?" for both outside the table.
template <std::size_t N>
constexpr RuleTexts rule_texts_at(const std::array<RuleTexts, N>& table, std::size_t index) {
  return index < N ? table[index] : RuleTexts{"?", "?"};
}

// How internal errors name a grammar ("the Vestrin grammar"), as a template argument.
template <std::size_t N>
struct GrammarName {
  constexpr GrammarName(const char (&text)[N]) { std::copy_n(text, N, chars); }
  constexpr std::string_view view() const { return {chars, N - 1}; }
  char chars[N];
};

using CompiledGrammar = std::expected<std::shared_ptr<const Grammar>, std::string>;

// Runs `start` over `text` with `grammar`; a grammar that did not compile gives a report with
// `internal_error` set, naming the grammar and the fault.
ParseResult parse_compiled(const CompiledGrammar& grammar, std::string_view name, RuleId start,
                           std::string_view text);

// The entry of a grammar whose rules are numbered by `Rule` and listed by `table()`. Offsets in
// a result are byte offsets into `text`, which the returned tree refers to and must outlive; a
// start rule outside the enumeration gives a report with `internal_error` set.
template <class Rule, std::vector<RuleDef> (*table)(), GrammarName name>
class TableParser {
 public:
  static ParseResult parse(Rule start, std::string_view text) {
    return parse_compiled(grammar(), name.view(), static_cast<RuleId>(start), text);
  }

  // The compiled grammar, built on first use and shared from then on. The error names the
  // fault when the rule table does not compile (a defect of this program, never of the input);
  // `parse` then gives a report with `internal_error` set for every text.
  static CompiledGrammar grammar() {
    static const CompiledGrammar built = Grammar::build(table());
    return built;
  }
};

}  // namespace vestrin_language::peg
