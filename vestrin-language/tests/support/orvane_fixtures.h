#pragma once
// Orvane policy sets and schemas for runtime tests, as values of the engine's public interface:
// policies read from text under given ids, schemas from schema text, uids from their text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane_policy/api/engine.h"
#include "orvane_policy/api/policy_set.h"
#include "orvane_policy/api/values.h"
#include "orvane_policy_core/ast/policy_set.h"
#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"

namespace orvane_fixtures {

namespace opc = orvane_policy_core;

// Static policies read from text, in the order given; a text that does not read fails the test.
inline std::shared_ptr<const orvane_policy::PolicySet> policy_set(
    const std::vector<std::pair<std::string, std::string>>& policies) {
  opc::ast::PolicySet set;
  for (const auto& [id, text] : policies) {
    auto t = opc::parser::cst_to_ast::parse_policy_template(text, opc::ast::PolicyID(id));
    EXPECT_TRUE(t.has_value()) << text;
    if (!t) continue;
    auto st = opc::ast::StaticPolicy::try_from(std::move(*t));
    EXPECT_TRUE(st.has_value() && set.add_static(std::move(*st)).has_value()) << id;
  }
  return std::make_shared<const orvane_policy::PolicySet>(orvane_policy::PolicySet::try_from(std::move(set)).value());
}

// A schema from schema text; a text that does not make one fails the test (and gives null).
inline std::shared_ptr<const orvane_policy::Schema> schema(std::string_view text) {
  auto built = orvane_policy::Schema::from_orvaneschema_str(text);
  EXPECT_TRUE(built.has_value()) << text << (built ? "" : "\n" + built.error().message());
  if (!built) return nullptr;
  return std::make_shared<const orvane_policy::Schema>(*std::move(built));
}

inline orvane_policy::EntityUid uid(std::string_view text) { return orvane_policy::EntityUid::from_str(text).value(); }

}  // namespace orvane_fixtures
