#pragma once
// The expression evaluator: the value of an expression for one request (principal, action,
// resource, context), the entity store and the extension registry. Evaluation is partial: where
// an input is unknown the result is a residual expression standing for what is left, with the
// known parts folded in. On the authorization road every input is known and every condition
// evaluates to a boolean or an error.
//
// The evaluator walks the shared expression tree without copying it; values and residuals
// share their children with it. Every value or residual it returns carries the location of the
// expression that produced it; an error without a location takes that of the innermost
// expression under evaluation. The walk keeps its nesting on the heap, so an expression of any
// depth evaluates to its value on any stack; only a walk started while the stack is already
// short (the guard, asked once per walk) gives `RecursionLimit`.
//
// A policy's condition is its scope constraints conjoined with its `when`/`unless` clauses.
// `partial_evaluate` decides the scope constraints of a request with known entries directly,
// without building that conjunction, and gives the same outcome (value, residual shape, error
// and location) as evaluating the built condition would.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "orvane_policy_core/ast/evaluation_error.h"
#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/extension.h"
#include "orvane_policy_core/ast/partial_value.h"
#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/ast/request.h"
#include "orvane_policy_core/ast/value.h"
#include "orvane_policy_core/entities/entities.h"
#include "orvane_policy_core/extensions/extensions.h"

namespace orvane_policy_core::evaluator {

// The link values of the policy under evaluation: `?principal` and `?resource`.
using SlotEnv = ast::SlotValues;

// What a policy's condition came to: a boolean, or the residual that remains.
using PolicyOutcome = std::variant<bool, ast::Expr>;

// Where the entities of the request's principal and resource come from: the store alone, or
// the store and, for those of them it lacks, a bare entity (no attributes, tags or ancestors).
// The second reads as the store with those bare entities added, without building that store,
// so a request bringing no entities can read one store shared by every such request.
enum class ScopeEntities : std::uint8_t { FromStore, BareUnlessStored };

class Evaluator {
 public:
  // Copies the request's entries and context; borrows the store and the registry, which must
  // outlive the evaluator. A request without a context reads `context` as the unknown "context".
  Evaluator(const ast::Request& request, const entities::Entities& entities,
            const extensions::Extensions& extensions, ScopeEntities scope = ScopeEntities::FromStore);

  // The policy's condition with its link values: a boolean, a residual, or the error. A value
  // that is not a boolean is a type error expecting bool.
  ast::EvalResult<PolicyOutcome> partial_evaluate(const ast::Policy& policy) const;

  // The entry for any expression: the stack guard once, then the walk with the location rule
  // at every node.
  ast::EvalResult<ast::PartialValue> partial_interpret(const ast::Expr& expr, const SlotEnv& slots) const;

  // The value of an expression that must evaluate fully; a residual is a `NonValue` error.
  ast::EvalResult<ast::Value> interpret(const ast::Expr& expr, const SlotEnv& slots) const;

  // The boolean `interpret` gives for `expr`, found without building values, or nothing. Nothing
  // whenever the evaluation would meet an error, a residual or a value that is not a boolean,
  // and also for the few constructs this road leaves to `interpret` (extension calls, record
  // literals, set literals of non-literals, very deep nesting, a nearly exhausted stack).
  // `partial_evaluate` tries it first on requests whose entries are all known.
  std::optional<bool> try_decide(const ast::Expr& expr, const SlotEnv& slots) const;

  const ast::EntityUIDEntry& principal() const { return principal_; }
  const ast::EntityUIDEntry& action() const { return action_; }
  const ast::EntityUIDEntry& resource() const { return resource_; }
  const ast::PartialValue& context() const { return context_; }
  // The store itself; `entity` reads it with the scope's bare entities beside.
  const entities::Entities& entities() const { return entities_; }
  // The stored entity of `uid`, or null. The request's own entities are found by the identity
  // of their shared uid and looked up in the store once, when first asked (many decisions
  // never ask).
  const ast::Entity* entity(const std::shared_ptr<const ast::EntityUID>& uid) const {
    if (uid.get() == principal_uid_) return entry_entity(0, principal_uid_);
    if (uid.get() == resource_uid_) return entry_entity(2, resource_uid_);
    if (uid.get() == action_uid_) return entry_entity(1, action_uid_);
    return entity(*uid);
  }
  // The same for a uid held elsewhere, found by its value.
  const ast::Entity* entity(const ast::EntityUID& uid) const {
    if (const ast::Entity* stored = entities_.entity(uid)) return stored;
    if (!bare_scope_) return nullptr;
    if (principal_uid_ && uid == *principal_uid_) return entry_entity(0, principal_uid_);
    if (resource_uid_ && uid == *resource_uid_) return entry_entity(2, resource_uid_);
    return nullptr;
  }
  const extensions::Extensions& extensions() const { return extensions_; }

 private:

  ast::EntityUIDEntry principal_;
  ast::EntityUIDEntry action_;
  ast::EntityUIDEntry resource_;
  ast::PartialValue context_;
  const entities::Entities& entities_;
  const extensions::Extensions& extensions_;
  // The uids the entries above hold (so they live as long as this): null when unknown.
  const ast::EntityUID* principal_uid_ = nullptr;
  const ast::EntityUID* action_uid_ = nullptr;
  const ast::EntityUID* resource_uid_ = nullptr;
  // The store's entities of the principal, action and resource, once looked up (bit i of
  // `looked_up_` for entry i), the principal's and resource's made bare where the scope says.
  // An evaluator serves one thread at a time.
  const ast::Entity* entry_entity(unsigned entry, const ast::EntityUID* uid) const {
    if (!(looked_up_ & (1u << entry))) {
      const ast::Entity* found = entities_.entity(*uid);
      if (!found && bare_scope_ && entry != 1) found = &bare_[entry / 2].emplace(*uid);
      entry_entities_[entry] = found;
      looked_up_ |= static_cast<std::uint8_t>(1u << entry);
    }
    return entry_entities_[entry];
  }
  mutable const ast::Entity* entry_entities_[3] = {nullptr, nullptr, nullptr};
  mutable std::uint8_t looked_up_ = 0;
  bool bare_scope_ = false;
  // The bare entities of the principal and the resource, made when first asked.
  mutable std::optional<ast::Entity> bare_[2];
};

}  // namespace orvane_policy_core::evaluator
