// The parse entry shared by the grammars written as rule tables.
#include "vestrin_language/peg/rule_table.h"

namespace vestrin_language::peg {

ParseResult parse_compiled(const CompiledGrammar& grammar, std::string_view name, RuleId start,
                           std::string_view text) {
  if (!grammar) {
    return std::unexpected(FailureReport::internal(orvane_policy_core::kernel::InternalError(
        std::string(name) + " does not build: " + grammar.error())));
  }
  return (*grammar)->parse(start, text);
}

}  // namespace vestrin_language::peg
