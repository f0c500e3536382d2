/*
 * Turns policy text into the objects an evaluation needs and turns its result back into text, so
 * that tables of strings can drive the tests. Conditions go through `expr_of`, which wraps them in
 * a policy that `policy_of` and `template_of` read; `entity` and `context_of` take the same path
 * for attributes, tags and records before a restricted evaluator handles them. Entities then go
 * into `store`, whose result feeds an evaluator along with a `request`. The `describe` overloads
 * render what comes back, and `Faults` compares it with the expected text.
 */
#pragma once
// Test support for the evaluator and the authorizer: policies and conditions read from policy
// text (so locations point into real text), a small entity store, and the outcome of an
// evaluation described as one line: "value: <value>", "residual: <expression>" or
// "error: <message> [help: <help>] @ `<located text>`".
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/ast/policy_set.h"
#include "orvane_policy_core/ast/request.h"
#include "orvane_policy_core/entities/entities.h"
#include "orvane_policy_core/evaluator/evaluator.h"
#include "orvane_policy_core/evaluator/restricted_evaluator.h"
#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/parser/cst_to_ast/expr_conversion.h"
#include "orvane_policy_core/parser/cst_to_ast/leaves.h"
#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"

namespace eval_support {

using namespace orvane_policy_core;
using ast::Entity;
using ast::EntityUID;
using ast::Expr;
using ast::PartialValue;
using ast::Value;
using evaluator::EvaluationError;

inline const extensions::Extensions& registry() { return extensions::Extensions::all_available(); }

inline EntityUID uid(std::string_view text) {
  auto parsed = parser::cst_to_ast::parse_euid(text);
  if (!parsed) ADD_FAILURE() << "no entity uid: " << text;
  return *parsed;
}

// A policy read from text, with the given id; a template keeps its slots.
inline ast::Template template_of(std::string_view text, const std::string& id = "p") {
  auto t = parser::cst_to_ast::parse_policy_template(text, ast::PolicyID(id));
  if (!t) {
    // There is no template to hand back, so the process ends here; the text is reported first, or
    // the abort would not tell which one failed to read.
    ADD_FAILURE() << "does not read: " << text;
    std::abort();
  }
  return std::move(*t);
}

inline ast::Policy policy_of(std::string_view text, const std::string& id = "p") {
  // A template that still has slots ends here, since it cannot be linked without values for them.
  // Linking gives a pair, of which the second part is the policy.
  auto st = ast::StaticPolicy::try_from(template_of(text, id));
  if (!st) {
    ADD_FAILURE() << "not static: " << text;
    std::abort();
  }
  return ast::Template::link_static_policy(std::move(*st)).second;
}

// The one condition of `permit(principal, action, resource) when { <text> };`.
inline Expr expr_of(std::string_view text) {
  // The wrapper puts text before the condition, so offsets in its locations count from the start
  // of the whole policy, while snippets still give just the located part. The expression is
  // returned by value because `policy` ends with this call.
  ast::Policy policy = policy_of("permit(principal, action, resource) when { " + std::string(text) + " };");
  return *policy.get_template()->body().non_scope_condition();
}

inline std::string describe_loc(const std::optional<parser::Loc>& loc) {
  if (!loc) return "<no location>";
  auto snippet = loc->snippet();
  return snippet ? "`" + std::string(*snippet) + "`" : "<bad span>";
}

inline std::string describe(const EvaluationError& e) {
  std::string out = "error: " + e.message();
  if (auto help = e.help()) out += " [help: " + *help + "]";
  return out + " @ " + describe_loc(e.source_loc());
}

inline std::string describe(const ast::EvalResult<PartialValue>& r) {
  if (!r) return describe(r.error());
  if (const Value* v = r->as_value()) return "value: " + v->to_string();
  return "residual: " + ast::to_string(*r->as_residual());
}

inline std::string describe(const ast::EvalResult<evaluator::PolicyOutcome>& r) {
  if (!r) return describe(r.error());
  // `get_if` gives a pointer, null for a residual, so the first test asks whether there is a
  // boolean at all and the second reads it. An outcome of false thus becomes "value: false" and is
  // not taken for a residual.
  if (const bool* b = std::get_if<bool>(&*r)) return *b ? "value: true" : "value: false";
  return "residual: " + ast::to_string(std::get<Expr>(*r));
}

// Entity `uid_text` with parents and attributes given as restricted expressions in policy text.
inline Entity entity(std::string_view uid_text, std::vector<std::string_view> parents = {},
                     std::vector<std::pair<std::string, std::string>> attrs = {},
                     std::vector<std::pair<std::string, std::string>> tags = {}) {
  evaluator::RestrictedEvaluator restricted(registry());
  auto pairs = [](const std::vector<std::pair<std::string, std::string>>& given) {
    Entity::ExprPairs out;
    for (const auto& [name, text] : given) {
      auto checked = ast::RestrictedExpr::try_new(expr_of(text));
      if (!checked) ADD_FAILURE() << "not restricted: " << text;
      out.emplace_back(name, std::move(*checked));
    }
    return out;
  };
  // Only the parents given go in here; ancestors further up, such as `Group::"staff"` for a member
  // of `Group::"admins"`, come from the closure that `store` computes.
  Entity::UidSet parent_set;
  for (auto p : parents) parent_set.insert(uid(p));
  auto built = Entity::create(uid(uid_text), pairs(attrs), {}, std::move(parent_set), pairs(tags), restricted);
  if (!built) {
    ADD_FAILURE() << built.error().message();
    std::abort();
  }
  return std::move(*built);
}

inline entities::Entities store(std::vector<Entity> list) {
  auto built = entities::Entities::from_entities(std::move(list), nullptr, entities::ClosureMode::Compute, registry());
  if (!built) {
    ADD_FAILURE() << built.error().message();
    std::abort();
  }
  return std::move(*built);
}

// The context record read from policy text.
inline ast::Context context_of(std::string_view record_text) {
  evaluator::RestrictedEvaluator restricted(registry());
  Expr e = expr_of(record_text);
  auto context = ast::Context::from_expr(ast::BorrowedRestrictedExpr::new_unchecked(e), restricted);
  if (!context) {
    ADD_FAILURE() << context.error().message();
    std::abort();
  }
  return std::move(*context);
}

inline ast::Request request(std::string_view principal, std::string_view action, std::string_view resource,
                            std::optional<ast::Context> context) {
  return ast::Request(ast::EntityUIDEntry::known(uid(principal)), ast::EntityUIDEntry::known(uid(action)),
                      ast::EntityUIDEntry::known(uid(resource)), std::move(context));
}

// Collects every mismatch of a table, so one run shows all of them.
class Faults {
 public:
  // A match adds nothing, so an empty text means no mismatch. Nothing is reported from here: a
  // test has to compare `text()` with "" at its end, or its mismatches are lost.
  void check(const std::string& what, const std::string& got, const std::string& expected) {
    if (got != expected) text_ += what + "\n    got:      " + got + "\n    expected: " + expected + "\n";
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace eval_support
