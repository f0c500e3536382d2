#pragma once
// Macro expansion: every macro call in the condition clauses of a policy set is replaced by its
// definition's body with the call's arguments substituted. Orvane macros are called in Vestrin
// expressions; temporal macros inside `temporal { ... }` blocks, as a whole condition or as an
// aggregate compared by a comparison. Every temporal block is checked again as a whole
// afterwards, and `?`/`$` references outside any body are refused.
//
// Expansion is one level deep: a body holds no call (the definition checks refuse one), call
// arguments are expanded before the call, and a substituted body is never walked again. What it
// can still do is multiply: a body that uses its parameter twice, called on a call of itself,
// doubles at each level, and a body that copies a long literal copies its text each time.
// Expansion therefore stops with a failure once the copies it made hold more than
// `max_expanded_nodes` nodes or more than `max_expanded_text_bytes` bytes of text.
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <set>

#include "vestrin_language/macros/registry.h"

namespace vestrin_language::macros {

// The bound on the expression nodes that expansion may create over one policy set: about a
// hundred megabytes of expanded trees at its peak.
inline constexpr std::size_t max_expanded_nodes = 500'000;
// The bound on the bytes of text (literals, names, paths) that expansion may copy over one
// policy set: a node is charged once, however long its text, so the text has a bound of its own
// (the expanded set is printed and read again downstream, each a copy of this text).
inline constexpr std::size_t max_expanded_text_bytes = 8'000'000;

class EarlyExpansion;

// Expands every clause of every policy and empties `macros`. On failure the set is left as far
// as expansion got; callers discard it. With `early` (which must hold, and have been told of
// every item of `set` in order) the definitions are checked as ever, and the policies are taken
// as `early` left them, with its failure if it met one.
Checked expand(ast::PolicySet& set, const EarlyExpansion* early = nullptr);

// Expansion of each policy as soon as it is read, while its tree is still in cache, against the
// library and the definitions read before it. Own definitions stand in for the library's of the
// same name, as at the end. The result is the whole walk's as long as no definition read later
// names a macro that an earlier policy asked for: `holds()` says so. A failure stops the
// expansion of the policies after it; it is reported only once the definitions pass their
// checks, as the whole walk would.
class EarlyExpansion {
 public:
  // `library`: checked definitions, which outlive this.
  explicit EarlyExpansion(const std::vector<ast::MacroDef>& library);
  ~EarlyExpansion();
  EarlyExpansion(const EarlyExpansion&) = delete;
  EarlyExpansion& operator=(const EarlyExpansion&) = delete;

  // A new reading from the text's first item: everything told before is forgotten.
  void restart();
  void def_read(const ast::MacroDef& def);
  void policy_read(ast::Policy& policy);

  // False once a definition came after a policy that asked for its name, or failed its own
  // checks (the set fails then anyway, but the policies before it may have used it): the
  // policies must be read again and expanded by the whole walk.
  bool holds() const { return holds_; }

 private:
  friend Checked expand(ast::PolicySet& set, const EarlyExpansion* early);
  struct Walk;

  const std::vector<ast::MacroDef>& library_;
  std::deque<ast::MacroDef> own_;  // stable places for the registry
  std::set<std::string, std::less<>> asked_;
  std::unique_ptr<Walk> walk_;
  std::optional<MacroFailure> failure_;
  bool holds_ = true;
};

}  // namespace vestrin_language::macros
