#pragma once
// Orvane policy sets and schemas for runtime tests: policies read from text under given ids, and
// a schema stand-in with fixed action entities and an optional conformance failure.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orvane_policy_core/ast/policy_set.h"
#include "orvane_policy_core/entities/entities.h"
#include "orvane_policy_core/evaluator/restricted_evaluator.h"
#include "orvane_policy_core/parser/cst_to_ast/leaves.h"
#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"
#include "orvane_policy_core/parser/text_to_cst.h"

namespace orvane_fixtures {

namespace opc = orvane_policy_core;

// Static policies read from text, in the order given; a text that does not read fails the test.
inline std::shared_ptr<const opc::ast::PolicySet> policy_set(
    const std::vector<std::pair<std::string, std::string>>& policies) {
  auto set = std::make_shared<opc::ast::PolicySet>();
  for (const auto& [id, text] : policies) {
    auto cst = opc::parser::parse_policy(text);
    EXPECT_TRUE(cst.has_value()) << text;
    if (!cst) continue;
    auto t = opc::parser::cst_to_ast::to_policy_template(*cst, opc::ast::PolicyID(id));
    EXPECT_TRUE(t.has_value()) << text;
    if (!t) continue;
    auto st = opc::ast::StaticPolicy::try_from(std::move(*t));
    EXPECT_TRUE(st.has_value() && set->add_static(std::move(*st)).has_value()) << id;
  }
  return set;
}

inline opc::ast::EntityUID uid(const std::string& text) { return *opc::parser::cst_to_ast::parse_euid(text); }

// An entity with parents and no attributes.
inline opc::ast::Entity entity(const std::string& id, const std::vector<std::string>& parents = {}) {
  opc::ast::Entity::UidSet set;
  for (const auto& p : parents) set.insert(uid(p));
  return opc::ast::Entity(uid(id), {}, {}, std::move(set), {});
}

// A schema with fixed action entities that refuses every entity when `refuse` is set.
class FakeSchema final : public opc::entities::EntityStoreSchema {
 public:
  explicit FakeSchema(std::vector<opc::ast::Entity> actions, bool refuse = false) : refuse_(refuse) {
    for (auto& a : actions) actions_.push_back(std::make_shared<const opc::ast::Entity>(std::move(a)));
  }
  std::expected<void, std::shared_ptr<const opc::entities::conformance::EntitySchemaConformanceError>> check_entity(
      const opc::ast::Entity&, const opc::extensions::Extensions&) const override {
    if (refuse_) return std::unexpected(nullptr);
    return {};
  }
  std::vector<std::shared_ptr<const opc::ast::Entity>> action_entities() const override { return actions_; }

 private:
  std::vector<std::shared_ptr<const opc::ast::Entity>> actions_;
  bool refuse_;
};

}  // namespace orvane_fixtures
