/*
 * Reads policy text into core templates, gathers static policies into sets and builds a policy
 * with a deeply nested condition. Both builders go through the template reader, which records a
 * test failure and returns null on text that does not parse.
 */
#pragma once
// Core policy sets from policy text, for the public interface's tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/ast/policy_set.h"
#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"

namespace api_test {

namespace ast = orvane_policy_core::ast;

inline std::shared_ptr<const ast::Template> tmpl(const std::string& id, std::string_view text) {
  auto t = orvane_policy_core::parser::cst_to_ast::parse_policy_template(text, ast::PolicyID(id));
  if (!t) {
    ADD_FAILURE() << "does not read: " << text;
    return nullptr;
  }
  return std::make_shared<const ast::Template>(std::move(*t));
}

// Static policies under the given ids, added in the order given.
inline ast::PolicySet static_set(const std::vector<std::pair<std::string, std::string>>& policies) {
  ast::PolicySet set;
  for (const auto& [id, text] : policies) {
    auto t = tmpl(id, text);
    // `tmpl` has already recorded the failure, so this text is left out and the later ones are
    // still added.
    if (!t) continue;
    auto p = ast::StaticPolicy::try_from(*t);
    EXPECT_TRUE(p.has_value()) << text;
    if (p) {
      EXPECT_TRUE(set.add_static(std::move(*p)).has_value()) << id;
    }
  }
  return set;
}

// A static policy whose condition is `true && (true && (... true))`, `depth` levels deep.
inline ast::StaticPolicy deep_policy(const std::string& id, std::size_t depth) {
  ast::Expr expr(ast::Expr::Lit{ast::Literal(true)});
  for (std::size_t i = 0; i < depth; ++i) {
    // The tree grows from the inside out, the old expression becoming the right operand: depth 0
    // leaves `true`, depth 2 gives `true && (true && true)`.
    expr = ast::Expr(ast::Expr::And{ast::Expr::Ref::make(ast::Expr::Lit{ast::Literal(true)}),
                                    ast::Expr::Ref::make(std::move(expr))});
  }
  // Only the scope is parsed; the nested condition is handed over as a built tree, so its depth
  // never reaches the parser.
  auto scope = tmpl(id, "permit(principal, action, resource);");
  const ast::TemplateBody& body = scope->body();
  ast::Template t(ast::PolicyID(id), std::nullopt, body.annotations(), body.effect(), body.principal_constraint(),
                  body.action_constraint(), body.resource_constraint(), std::move(expr));
  return ast::StaticPolicy::try_from(std::move(t)).value();
}

}  // namespace api_test
