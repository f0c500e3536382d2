#pragma once
// The four entries that read policy text into a syntax tree node: one policy, one identifier,
// one qualified name, one entity reference. Each copies the text once into a shared source text
// that every location of the result refers to, and returns the node or every error found.
//
// Only the policy grammar recovers from syntax errors (inside an expression, or by skipping to
// the end of the policy); even then the result is the errors, never a partly built tree.
#include <expected>
#include <string_view>
#include <vector>

#include "orvane_policy_core/parser/cst.h"
#include "orvane_policy_core/parser/err.h"
#include "orvane_policy_core/parser/lr_driver.h"
#include "orvane_policy_core/parser/lr_tables.h"

namespace orvane_policy_core::parser {

std::expected<cst::Node<cst::Policy>, ParseErrors> parse_policy(std::string_view text);
std::expected<cst::Node<cst::Ident>, ParseErrors> parse_ident(std::string_view text);
std::expected<cst::Node<cst::Name>, ParseErrors> parse_name(std::string_view text);
std::expected<cst::Node<cst::Ref>, ParseErrors> parse_ref(std::string_view text);

namespace text_to_cst {

// The parser of one start symbol of the policy grammar. Built once per process and immutable
// afterwards; a parse keeps all its state in the call.
template <class T>
class GrammarParser {
 public:
  using Result = std::expected<cst::Node<T>, lr::DriverError<cst::Node<std::string>>>;

  // Runs the start symbol's automaton over `src`; syntax errors repaired on the way are
  // appended to `errors` as their productions are reduced.
  Result parse(std::vector<lr::RecoveryEntry>& errors, const SourceText& src) const;

  const lr::Automaton& automaton() const { return *automaton_; }

  GrammarParser();

 private:
  const lr::Automaton* automaton_;
};

using PolicyParser = GrammarParser<cst::Policy>;
using IdentParser = GrammarParser<cst::Ident>;
using NameParser = GrammarParser<cst::Name>;
using RefParser = GrammarParser<cst::Ref>;

// The process-wide parser objects, built on first use under a one-time guard.
const PolicyParser& policy_parser();
const IdentParser& ident_parser();
const NameParser& name_parser();
const RefParser& ref_parser();

}  // namespace text_to_cst
}  // namespace orvane_policy_core::parser
