#pragma once
// The schema-aware analyses of one hoisted temporal field, and the pieces they share: the
// pre-order walks over a condition and its terms, term typing in rich types (see
// `schema_info.h`, plus "timepoint" and "array<?>"), the two compatibility relations, and the
// timepoint, type and sum checks. Each check appends `LeafError`s whose spans count from the
// start of the block text; the temporal dialect places them in the policy text.
//
// Walks keep explicit work lists, so no condition depth costs stack, except the timepoint test,
// which is recursive by nature and checks the stack guard (a condition too deep for it is
// treated as varying, which reports nothing).
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vestrin_language/api/lower/lower.h"
#include "vestrin_language/extension/temporal/ast.h"
#include "vestrin_language/extension/temporal/validate/schema_info.h"

namespace vestrin_language::extension::temporal::validate {

struct LeafError {
  std::string message;
  std::optional<error::Span> span;
  friend bool operator==(const LeafError&, const LeafError&) = default;
};

// Binder or input-field name to rich type.
using DeclaredTypes = std::map<std::string, std::string, std::less<>>;
// Binder name to declared type.
using BinderTypes = std::map<std::string, ast::Type, std::less<>>;

// Every child condition of `condition` in pre-order (not the condition itself).
void descend(const ast::Condition& condition, const std::function<void(const ast::Condition&)>& visit);
// The condition itself, then `descend`.
void walk(const ast::Condition& condition, const std::function<void(const ast::Condition&)>& visit);
// The term, and for an array each element, recursively; aggregates are not entered.
void visit_term(const ast::Term& term, const std::function<void(const ast::Term&)>& visit);
// A node's own terms (comparison sides, predicate argument values), each through `visit_term`.
void visit_own_terms(const ast::Condition& node, const std::function<void(const ast::Term&)>& visit);

// Whether the last "::" component of an entity type text is "Action".
bool is_action_ref(std::string_view entity_type);

std::optional<std::string> term_type(const ast::Term& term, const DeclaredTypes& declared,
                                     const std::optional<schema_info::ActionHandle>& action,
                                     const orvaneify::ScopeConstraint* principal,
                                     const orvaneify::ScopeConstraint* resource);
std::string array_literal_type(const ast::Array& array);
std::string display_type(std::string_view rich);
// `expected` is the declared type, `actual` the value's.
bool argument_compatible(std::string_view expected, std::string_view actual);
bool equality_compatible(std::string_view a, std::string_view b);

void collect_declared_binders(const ast::Condition& condition, DeclaredTypes& out);
void collect_declared_binder_types(const ast::Condition& condition, BinderTypes& out);
std::set<std::string> collect_rule_wide_tp_binders(const ast::Condition& condition);
bool is_tp_dep(const ast::Condition& condition, const std::set<std::string>& vars, std::vector<LeafError>& out);
bool term_is_tp_dep(const ast::Term& term, const std::set<std::string>& vars);

// The three analyses of one field.
void check_timepoints(const api::TemporalField& field, std::vector<LeafError>& out);
void check_types(const api::TemporalField& field, const schema_info::SchemaInfo& info, std::vector<LeafError>& out);
void check_sums(const api::TemporalField& field, std::vector<LeafError>& out);

}  // namespace vestrin_language::extension::temporal::validate
