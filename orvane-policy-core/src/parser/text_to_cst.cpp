// The parse entries: one shared body over the four start symbols of the policy grammar.
#include "orvane_policy_core/parser/text_to_cst.h"

#include "parser/grammar_binding.h"

namespace orvane_policy_core::parser {
namespace text_to_cst {
namespace {

// Picks the start symbol's automaton from the node type. The primary template has no body, so a
// node type without a specialization below cannot be built into a parser.
template <class T>
const lr::Automaton& automaton_for();
template <>
const lr::Automaton& automaton_for<cst::Policy>() { return grammar::policy_start_automaton(); }
template <>
const lr::Automaton& automaton_for<cst::Ident>() { return grammar::ident_start_automaton(); }
template <>
const lr::Automaton& automaton_for<cst::Name>() { return grammar::name_start_automaton(); }
template <>
const lr::Automaton& automaton_for<cst::Ref>() { return grammar::ref_start_automaton(); }

}  // namespace

// Keeps only a pointer to the automaton. What changes during a parse lives in locals of parse(),
// so one const parser serves many parses.
template <class T>
GrammarParser<T>::GrammarParser() : automaton_(&automaton_for<T>()) {}

template <class T>
typename GrammarParser<T>::Result GrammarParser<T>::parse(std::vector<lr::RecoveryEntry>& errors,
                                                          const SourceText& src) const {
  grammar::Binding binding(*automaton_->grammar, src, errors);
  // The matcher gets a view, so src must stay alive until the driver has finished.
  grammar::MatcherTokens tokens(*src);
  lr::Driver<grammar::Binding, grammar::MatcherTokens> driver(*automaton_, binding, tokens);
  auto accepted = driver.run();
  // Repaired errors gathered before the fatal one stay in errors, and the caller reports them too.
  if (!accepted) return std::unexpected(std::move(accepted.error()));
  // The accepted value is a variant, so its kind is checked before the node is moved out of its
  // box. A wrong kind or an empty box becomes an internal error instead of a crash.
  if (auto* box = std::get_if<grammar::Boxed<T>>(&*accepted); box && box->node) return std::move(*box->node);
  return std::unexpected(lr::DriverError<cst::Node<std::string>>{
      lr::InternalError{std::string(lr::symbol_type_mismatch_message)}});
}

// The member bodies are in this source file, so other files can link only against the types
// instantiated here.
template class GrammarParser<cst::Policy>;
template class GrammarParser<cst::Ident>;
template class GrammarParser<cst::Name>;
template class GrammarParser<cst::Ref>;

// Function-local statics: built by the first caller, other first callers wait, then read-only.
const PolicyParser& policy_parser() {
  static const PolicyParser parser;
  return parser;
}
const IdentParser& ident_parser() {
  static const IdentParser parser;
  return parser;
}
const NameParser& name_parser() {
  static const NameParser parser;
  return parser;
}
const RefParser& ref_parser() {
  static const RefParser parser;
  return parser;
}

}  // namespace text_to_cst

namespace {

// The shared body of the entries: a fatal error comes first and the repaired errors follow in
// the order their productions reduced; repaired errors alone fail the parse too.
template <class T>
std::expected<cst::Node<T>, ParseErrors> parse_collect_errors(const text_to_cst::GrammarParser<T>& parser,
                                                             std::string_view text) {
  // The tree's locations and the errors share this one source object, so they do not depend on the
  // caller's view after the return.
  SourceText src = share_source(text);
  std::vector<lr::RecoveryEntry> recovered;
  auto result = parser.parse(recovered, src);
  std::optional<ParseErrors> errors;
  if (!result) errors.emplace(ToCSTError::from_raw(result.error(), src));
  for (const lr::RecoveryEntry& entry : recovered) {
    ToCSTError error = ToCSTError::from_raw_err_recovery(entry, src);
    if (errors) {
      errors->push_back(ParseError{std::move(error)});
    } else {
      // The first error creates the collection and later ones are appended. With no fatal error
      // and two repaired ones, the first is emplaced and the second pushed.
      errors.emplace(std::move(error));
    }
  }
  // Tested before the result is used, because after a repair the result can hold a tree that must
  // not be returned.
  if (errors) return std::unexpected(std::move(*errors));
  return std::move(*result);
}

}  // namespace

std::expected<cst::Node<cst::Policy>, ParseErrors> parse_policy(std::string_view text) {
  return parse_collect_errors(text_to_cst::policy_parser(), text);
}

std::expected<cst::Node<cst::Ident>, ParseErrors> parse_ident(std::string_view text) {
  return parse_collect_errors(text_to_cst::ident_parser(), text);
}

std::expected<cst::Node<cst::Name>, ParseErrors> parse_name(std::string_view text) {
  return parse_collect_errors(text_to_cst::name_parser(), text);
}

std::expected<cst::Node<cst::Ref>, ParseErrors> parse_ref(std::string_view text) {
  return parse_collect_errors(text_to_cst::ref_parser(), text);
}

}  // namespace orvane_policy_core::parser
