#pragma once
// The lattice over validator types: subtyping, the least upper bound of two types with the reason
// when there is none, the fold of a bound over many types, and the disjointness of entity types.
// All are pure functions of their arguments.
//
// Strict mode (the only mode validation runs in) makes the lattice flat where static typing
// would lose information: two entity types merge only when they are the same set, and two
// records only when they have the same names with the same optionality. The permissive rules
// serve the checker's expectation tests and the merge of the attributes of several entity types.
//
// The walks recurse once per level of type nesting. Types come only from guarded walks (the
// type checker and the schema conversion) whose frames are larger than these, so a type that
// could be built can be compared here.
#include <expected>
#include <span>

#include "orvane_policy_core/validator/types/types.h"

namespace orvane_policy_core::validator::types {

template <class T>
using LubResult = std::expected<T, LubHelp>;

// Whether every value of `sub` is a value of `sup`.
bool is_subtype(const Type& sub, const Type& sup, ValidationMode mode);
// Walks the attributes of `sup` in name order: each must be on `sub`, with the same optionality
// (strict) or not optional where `sup` requires it (permissive), and a subtype. Attributes that
// only `sub` has are not looked at.
bool is_subtype(const Attributes& sub, const Attributes& sup, ValidationMode mode);

LubResult<Type> least_upper_bound(const Type& a, const Type& b, ValidationMode mode);
// Strict: equal kinds only (reason `EntityType` otherwise). Permissive: sets merge into their
// union, anything with `AnyEntity` gives `AnyEntity`.
LubResult<EntityKind> least_upper_bound(const EntityKind& a, const EntityKind& b, ValidationMode mode);
// The bound of the two types; strict mode then refuses different optionality
// (`AttributeQualifier`). Required only when both are.
LubResult<AttributeType> least_upper_bound(const AttributeType& a, const AttributeType& b, ValidationMode mode);
// Strict: the same names (`RecordWidth` otherwise), merged in name order, the first failure
// returned. Permissive: `permissive_least_upper_bound`.
LubResult<Attributes> least_upper_bound(const Attributes& a, const Attributes& b, ValidationMode mode);
// The attributes both sides have whose types merge; never fails.
Attributes permissive_least_upper_bound(const Attributes& a, const Attributes& b);

// Starts from `Never` and folds in the given order; the first failure is returned.
LubResult<Type> reduce_to_least_upper_bound(std::span<const Type> types, ValidationMode mode);

// True only when both are entity types with a bound and the bounds share no entity type.
bool are_types_disjoint(const Type& a, const Type& b);

}  // namespace orvane_policy_core::validator::types
