#pragma once
// Templates from policy text in tests: `tmpl("p0", "permit(principal, action, resource);")`.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"
#include "orvane_policy_core/parser/text_to_cst.h"

namespace policy_text {

namespace ast = orvane_policy_core::ast;

inline std::shared_ptr<const ast::Template> tmpl(const std::string& id, std::string_view text) {
  auto node = orvane_policy_core::parser::parse_policy(text);
  if (!node) {
    ADD_FAILURE() << "does not parse: " << text;
    return nullptr;
  }
  auto t = orvane_policy_core::parser::cst_to_ast::to_policy_template(*node, ast::PolicyID(id));
  if (!t) {
    ADD_FAILURE() << "does not convert: " << text;
    return nullptr;
  }
  return std::make_shared<const ast::Template>(std::move(*t));
}

}  // namespace policy_text
