#pragma once
// The vocabulary our rule tables are written in: the body combinators, the rule kinds by short
// names, and the separated-list shape the grammars share. A table's source says
// `using namespace peg::notation;` and reads like the rule lists it mirrors.
#include <string_view>

#include "vestrin_language/peg/peg.h"

namespace vestrin_language::peg::notation {

using peg::any_char;
using peg::choice;
using peg::end_of_input;
using peg::Expr;
using peg::literal;
using peg::not_followed_by;
using peg::opt;
using peg::plus;
using peg::range;
using peg::RuleDef;
using peg::RuleKind;
using peg::seq;
using peg::star;
using peg::start_of_input;

inline constexpr RuleKind normal = RuleKind::normal;
inline constexpr RuleKind atomic = RuleKind::atomic;
inline constexpr RuleKind compound = RuleKind::compound_atomic;
inline constexpr RuleKind silent = RuleKind::silent;

// `item (separator item)*`.
inline Expr separated(Expr item, std::string_view separator) {
  return seq({item, star(seq({literal(separator), item}))});
}

}  // namespace vestrin_language::peg::notation
