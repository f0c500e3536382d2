// The parts of the rule-table grammars that need no template: the parse entry, the layout
// bodies and writing a rule's name.
#include "vestrin_language/peg/rule_table.h"

#include <ostream>

namespace vestrin_language::peg {

ParseResult parse_compiled(const CompiledGrammar& grammar, std::string_view name, RuleId start,
                           std::string_view text, ParseOptions options) {
  if (!grammar) {
    return std::unexpected(FailureReport::internal(orvane_policy_core::kernel::InternalError(
        std::string(name) + " does not build: " + grammar.error())));
  }
  return (*grammar)->parse(start, text, options);
}

Expr layout_white_space() { return choice({" ", "\t", "\r", "\n"}); }

Expr layout_line_comment() {
  return seq({"//", star(seq({not_followed_by(choice({"\n", "\r"})), any_char()}))});
}

std::ostream& write_text(std::ostream& out, std::string_view text) { return out << text; }

}  // namespace vestrin_language::peg
