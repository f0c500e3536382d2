/*
 * Parses one template under the given id and moves it into a shared read-only object.
 */
#pragma once
// Templates from policy text in tests: `tmpl("p0", "permit(principal, action, resource);")`.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"

namespace policy_text {

namespace ast = orvane_policy_core::ast;

inline std::shared_ptr<const ast::Template> tmpl(const std::string& id, std::string_view text) {
  auto t = orvane_policy_core::parser::cst_to_ast::parse_policy_template(text, ast::PolicyID(id));
  // ADD_FAILURE marks the test failed but does not stop it, so the caller gets null and must check
  // before dereferencing.
  if (!t) {
    ADD_FAILURE() << "does not read: " << text;
    return nullptr;
  }
  return std::make_shared<const ast::Template>(std::move(*t));
}

}  // namespace policy_text
