/*
 * Wraps the different kinds of validation error in one value and gives uniform access to location,
 * policy, message and help by visiting the stored kind. The diagnostic and the hash are both built
 * from those accessors. Two separate helpers search the schema's declared names for a likely match
 * when a policy uses an unknown entity type or action.
 */
#include "orvane_policy_core/validator/diagnostics/validation_error.h"

#include <algorithm>
#include <set>

#include "orvane_policy_core/kernel/fuzzy_match.h"

namespace orvane_policy_core::validator::diagnostics {

// Moving the types into a set drops duplicates and fixes their order, so the same types listed in
// another order yield the same error and text.
ValidationError ValidationError::incompatible_types(ve::SourceLoc source_loc, ast::PolicyID policy_id,
                                                    std::vector<types::Type> types, types::LubHelp hint,
                                                    ve::LubContext context) {
  return ve::IncompatibleTypes{std::move(source_loc), std::move(policy_id),
                               std::set<types::Type>(std::make_move_iterator(types.begin()),
                                                     std::make_move_iterator(types.end())),
                               hint, context};
}

// The return type is spelled out so that the visit yields a reference into the stored error; it is
// valid only while this error lives and keeps its value.
const ve::SourceLoc& ValidationError::source_loc() const {
  return std::visit([](const auto& e) -> const ve::SourceLoc& { return e.source_loc; }, value_);
}

const ast::PolicyID& ValidationError::policy_id() const {
  return std::visit([](const auto& e) -> const ast::PolicyID& { return e.policy_id; }, value_);
}

std::string ValidationError::message() const {
  return std::visit([](const auto& e) { return e.message(); }, value_);
}

std::optional<std::string> ValidationError::help() const {
  return std::visit([](const auto& e) { return e.help(); }, value_);
}

kernel::Diagnostic ValidationError::to_diagnostic() const {
  kernel::Diagnostic d(message());
  if (auto h = help()) d.with_help(std::move(*h));
  // The location is optional, and an error without one gives a diagnostic with no label.
  if (const auto& loc = source_loc()) d.with_label(*loc);
  return d;
}

// Equal errors have equal kinds, locations, messages and help texts, and those cover every
// field that can tell two errors of one kind apart in practice.
void ValidationError::hash_into(ast::Hasher& hasher) const {
  hasher.write_u64(value_.index());
  const auto& loc = source_loc();
  // Hashing the presence flag first keeps a missing location distinct from a span at offset 0 with
  // length 0.
  hasher.write_bool(loc.has_value());
  if (loc) {
    hasher.write_u64(loc->span.offset);
    hasher.write_u64(loc->span.length);
  }
  hasher.write_str(message());
  auto h = help();
  // Missing help hashes like empty help. That can only cause a collision, never different hashes
  // for equal errors.
  hasher.write_str(h ? *h : std::string());
}

std::optional<std::string> get_suggested_entity_type(const ast::EntityType& name,
                                                     const types::ValidatorSchemaQueries& schema) {
  std::vector<ast::EntityType> declared = schema.entity_type_names();
  // Sorting gives the search a fixed candidate order, so the suggestion does not depend on the
  // order in which the schema lists its types.
  std::sort(declared.begin(), declared.end());
  std::vector<std::string> candidates;
  candidates.reserve(declared.size());
  for (const auto& ty : declared) candidates.push_back(ty.to_string());
  return fuzzy_match::fuzzy_search(name.to_string(), candidates);
}

// Looks first for a declared action whose id itself contains the type prefix. For an unknown id
// `view`, a declared id containing `Action::view` or `Action::"view"` matches, and the first such
// action in sorted order is returned. Only if none matches does the fuzzy search over the full
// action names run.
std::optional<ve::UnrecognizedActionIdHelp> unrecognized_action_id_help(const ast::EntityUID& uid,
                                                                        const types::ValidatorSchemaQueries& schema) {
  std::vector<ast::EntityUID> actions = schema.action_ids();
  std::sort(actions.begin(), actions.end());
  const std::string& id = uid.eid().as_str();
  const std::string bare = "Action::" + id;
  const std::string quoted = "Action::\"" + id + "\"";
  for (const auto& action : actions) {
    const std::string& own = action.eid().as_str();
    if (own.find(bare) != std::string::npos || own.find(quoted) != std::string::npos) {
      return ve::UnrecognizedActionIdHelp{ve::UnrecognizedActionIdHelp::Kind::AvoidActionTypeInActionId,
                                          action.to_string()};
    }
  }
  std::vector<std::string> candidates;
  candidates.reserve(actions.size());
  for (const auto& action : actions) candidates.push_back(action.to_string());
  auto best = fuzzy_match::fuzzy_search(id, candidates);
  if (!best) return std::nullopt;
  return ve::UnrecognizedActionIdHelp{ve::UnrecognizedActionIdHelp::Kind::SuggestAlternative, std::move(*best)};
}

}  // namespace orvane_policy_core::validator::diagnostics
