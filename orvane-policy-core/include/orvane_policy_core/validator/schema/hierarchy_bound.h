#pragma once
// A linear look at a schema document's hierarchies before any of it is converted: a lower bound
// of the pairs of a member and an ancestor that each closed hierarchy will hold, and the
// refusal the validated schema would reach (`HierarchyTooLargeError`) when that bound already
// passes `max_hierarchy_pairs`.
//
// The bound is the sum, over the members, of the length of the longest chain of parents above
// each one, taken in a topological order of the parent edges (Kahn's order): the members of such
// a chain are distinct ancestors. Members on a cycle, or below one, count nothing; the
// closure's own count still refuses them. Names resolve as qualification resolves them (a name
// without a namespace path tries its own namespace, then the empty one); an edge that might
// resolve elsewhere (an entity parent named `Action`) is left out, so the bound never exceeds
// the count. The cost is one pass over the declarations and their parents, whatever the shape:
// a chain of tens of thousands of types is refused without converting any of it.
//
// The refusal keeps the validated schema's order: entity types are closed first, so an action
// hierarchy is refused early only when the entity types (n of them) cannot pass the bound
// (n² within it).
#include <cstddef>
#include <optional>

#include "orvane_policy_core/validator/json_schema/types.h"
#include "orvane_policy_core/validator/schema/err.h"
#include "orvane_policy_core/validator/schema/raw_name.h"

namespace orvane_policy_core::validator::schema {

struct HierarchyPairBounds {
  std::size_t entity_types = 0;  // declared entity types
  std::size_t entity_pairs = 0;  // at most the closed entity-type hierarchy's pairs
  std::size_t action_pairs = 0;  // at most the closed action hierarchy's pairs
};

HierarchyPairBounds hierarchy_pair_lower_bounds(const json_schema::Fragment<RawName>& document);

// The error the validated schema of `document` would report for its hierarchies, when the lower
// bounds already show it; none otherwise (the schema may still be refused later).
std::optional<HierarchyTooLargeError> hierarchy_surely_too_large(const json_schema::Fragment<RawName>& document);

}  // namespace orvane_policy_core::validator::schema
