#pragma once
// Runs one text through the grammar and the conversion under both builders, and describes the
// outcome as plain strings: each error as "Kind: message @ `located text`", or the converted
// expression printed as policy text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_policy_core/est/expr_printer.h"
#include "orvane_policy_core/parser/cst_to_ast/expr_conversion.h"
#include "orvane_policy_core/parser/text_to_cst.h"

namespace conversion_support {

using namespace orvane_policy_core;
using namespace orvane_policy_core::parser;

inline std::string describe_loc(const std::optional<Loc>& loc) {
  if (!loc) return "<no location>";
  auto snippet = loc->snippet();
  return snippet ? "`" + std::string(*snippet) + "`" : "<bad span>";
}

inline std::string describe(const ParseError& error) {
  if (const auto* ast = std::get_if<ToASTError>(&error.error)) {
    return std::string(ast->kind.name()) + ": " + ast->message() + " @ " + describe_loc(ast->loc);
  }
  const auto& cst = std::get<ToCSTError>(error.error);
  return "Syntax: " + cst.message() + " @ " + describe_loc(cst.loc());
}

inline std::vector<std::string> describe(const ParseErrors& errors) {
  std::vector<std::string> out;
  for (const ParseError& e : errors) out.push_back(describe(e));
  return out;
}

// Either the errors or the printed expression.
struct Outcome {
  std::vector<std::string> errors;
  std::string text;
};

inline constexpr std::string_view condition_prefix = "permit(principal, action, resource) when { ";

// The policy with `expr` as its one condition, parsed; a syntax error fails the test.
inline std::optional<cst::Node<cst::Policy>> parse_condition(std::string_view expr) {
  std::string policy = std::string(condition_prefix) + std::string(expr) + " };";
  auto parsed = parse_policy(policy);
  if (!parsed) {
    ADD_FAILURE() << "no parse for `" << expr << "`: " << describe(parsed.error()).front();
    return std::nullopt;
  }
  return std::move(*parsed);
}

inline const cst::Node<cst::Expr>& condition_of(const cst::Node<cst::Policy>& policy) {
  return *policy.node->impl.conds.at(0).node->expr;
}

template <class B>
Outcome convert_with(const cst::Node<cst::Expr>& node) {
  auto converted = cst_to_ast::to_expr<B>(node);
  if (!converted) return Outcome{describe(converted.error()), {}};
  return Outcome{{}, cst_to_ast::MessageText<typename B::Expr>::print(*converted)};
}

struct BothOutcomes {
  Outcome data_model;
  Outcome policy_tree;
};

// Both builders; their error lists (kinds, messages, locations) must agree.
inline BothOutcomes convert_both(std::string_view expr) {
  auto policy = parse_condition(expr);
  if (!policy) return {};
  BothOutcomes out{convert_with<cst_to_ast::AstBuilder>(condition_of(*policy)),
                   convert_with<est::Builder>(condition_of(*policy))};
  EXPECT_EQ(out.data_model.errors, out.policy_tree.errors) << "for `" << expr << "`";
  return out;
}

}  // namespace conversion_support
