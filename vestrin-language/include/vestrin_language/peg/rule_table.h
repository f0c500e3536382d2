#pragma once
// What the grammars written as rule tables share: one list from which a grammar's rule
// enumeration and the texts that name its rules are both read, the writer of the table, and the
// parse entry over a table compiled once, on first use.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vestrin_language/peg/peg.h"

// A grammar lists its rules once, in number order, as a macro that applies its argument to each
// rule: X(enumerator[, display[, name]]). The name (how tables and internal errors write the
// rule) is the enumerator as spelt unless given; the display text (how messages name the rule)
// is the name unless given. `VESTRIN_PEG_RULES(LIST, count, name_of[, display_of])` then
// declares, in the grammar's namespace:
//   - `enum class Rule : std::uint16_t`, numbered from 0 in list order: the number is the rule's
//     identity in parse trees and failure reports;
//   - `rule_texts`, the name and display text by number, read from the same list, so a text can
//     never stand at another rule's number;
//   - `count` (the number of rules), `rule_number(rule)`, `name_of(rule)` and, when given,
//     `display_of(rule)`: "?" for a number outside the enumeration;
//   - `out << rule`, which writes the name.
#define VESTRIN_PEG_RULES(LIST, count, name_of, ...)                                             \
  enum class Rule : std::uint16_t { LIST(VESTRIN_PEG_RULE_ENUMERATOR_) };                       \
  inline constexpr auto rule_texts =                                                            \
      ::vestrin_language::peg::rule_text_table<Rule>({LIST(VESTRIN_PEG_RULE_TEXTS_)});          \
  inline constexpr std::uint16_t rule_number(Rule rule) {                                       \
    return static_cast<std::uint16_t>(rule);                                                    \
  }                                                                                             \
  constexpr std::string_view name_of(Rule rule) { return rule_texts.at(rule).name; }           \
  __VA_OPT__(constexpr std::string_view __VA_ARGS__(Rule rule) {                                \
    return rule_texts.at(rule).display;                                                         \
  })                                                                                            \
  inline std::ostream& operator<<(std::ostream& out, Rule rule) {                               \
    return ::vestrin_language::peg::write_text(out, name_of(rule));                             \
  }                                                                                             \
  inline constexpr std::size_t count = rule_texts.size()

#define VESTRIN_PEG_RULE_ENUMERATOR_(enumerator, ...) enumerator,
#define VESTRIN_PEG_RULE_TEXTS_(enumerator, ...) \
  VESTRIN_PEG_RULE_TEXTS_OF_(__VA_ARGS__ __VA_OPT__(, ) #enumerator, #enumerator)
#define VESTRIN_PEG_RULE_TEXTS_OF_(display, name, ...) {name, display},

namespace vestrin_language::peg {

// A rule's name as the table spells it, and the text by which messages name it.
struct RuleTexts {
  std::string_view name;
  std::string_view display;
};

// The texts of every rule of `Rule`, indexed by rule number.
template <class Rule, std::size_t N>
class RuleTextTable {
 public:
  constexpr explicit RuleTextTable(const RuleTexts (&texts)[N]) {
    std::copy_n(texts, N, texts_.begin());
  }

  static constexpr std::size_t size() { return N; }

  // The texts of `rule`; "?" for both outside the table.
  constexpr RuleTexts at(Rule rule) const {
    const auto index = static_cast<std::size_t>(rule);
    return index < N ? texts_[index] : RuleTexts{"?", "?"};
  }

 private:
  std::array<RuleTexts, N> texts_{};
};

// The table of a braced list of texts, its size read from the list.
template <class Rule, std::size_t N>
constexpr RuleTextTable<Rule, N> rule_text_table(const RuleTexts (&texts)[N]) {
  return RuleTextTable<Rule, N>(texts);
}

// Writes `text`; keeps <ostream> out of the grammar headers.
std::ostream& write_text(std::ostream& out, std::string_view text);

// The bodies of `WHITESPACE` and `COMMENT` in every grammar here.
Expr layout_white_space();
Expr layout_line_comment();

// Writes a grammar's table: `add(rule, kind, body)` appends the rule under its name and display
// text from `texts`. A table's source reads `const peg::RuleTableWriter add(rule_texts, rules);`
// and then lists its rules.
template <class Rule, std::size_t N>
class RuleTableWriter {
 public:
  RuleTableWriter(const RuleTextTable<Rule, N>& texts, std::vector<RuleDef>& rules)
      : texts_(texts), rules_(rules) {
    rules_.reserve(N);
  }

  void operator()(Rule rule, RuleKind kind, Expr body) const {
    const RuleTexts texts = texts_.at(rule);
    rules_.push_back(RuleDef(rule, texts.name, kind, texts.display, std::move(body)));
  }

  // The rules every grammar here begins with: `EOI`, then the `WHITESPACE` (space, tab, CR, LF)
  // and the `COMMENT` (`//` to the end of the line) that are skipped between tokens.
  void layout_rules() const {
    (*this)(Rule::EOI, RuleKind::normal, end_of_input());
    (*this)(Rule::WHITESPACE, RuleKind::silent, layout_white_space());
    (*this)(Rule::COMMENT, RuleKind::silent, layout_line_comment());
  }

 private:
  const RuleTextTable<Rule, N>& texts_;
  std::vector<RuleDef>& rules_;
};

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
                           std::string_view text, ParseOptions options = {});

// The entry of a grammar whose rules are numbered by `Rule` and listed by `table()`. Offsets in
// a result are byte offsets into `text`, which the returned tree refers to and must outlive; a
// start rule outside the enumeration gives a report with `internal_error` set.
template <class Rule, std::vector<RuleDef> (*table)(), GrammarName name>
class TableParser {
 public:
  static ParseResult parse(Rule start, std::string_view text, ParseOptions options = {}) {
    return parse_compiled(grammar(), name.view(), static_cast<RuleId>(start), text, options);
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
