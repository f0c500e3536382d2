#pragma once
// Orvane policy sets and schemas for runtime tests: policies read from text under given ids, and
// a schema stand-in with fixed action entities and an optional conformance failure.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane_policy_core/ast/policy_set.h"
#include "orvane_policy_core/entities/entities.h"
#include "orvane_policy_core/entities/schema.h"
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

// An entity type that takes any attribute and any ancestor among `ancestors`.
class OpenType final : public opc::entities::json::schema::EntityTypeDescription {
 public:
  explicit OpenType(std::set<opc::ast::EntityType> ancestors) : ancestors_(std::move(ancestors)) {}
  std::vector<std::string> required_attrs() const override { return {}; }
  std::optional<opc::ast::SchemaType> attr_type(std::string_view) const override { return std::nullopt; }
  std::optional<opc::ast::SchemaType> tag_type() const override { return std::nullopt; }
  const std::set<opc::ast::EntityType>& allowed_ancestor_types() const override { return ancestors_; }
  bool has_open_attributes() const override { return true; }
  std::optional<std::span<const opc::ast::Eid>> enumerated_eids() const override { return std::nullopt; }

 private:
  std::set<opc::ast::EntityType> ancestors_;
};

// A schema with fixed action entities. Every entity type is open, with `ancestor_types` as its
// allowed ancestors; with `refuse` no type is declared, so the store refuses every entity that
// is not an action.
class FakeSchema final : public opc::entities::json::schema::Schema {
 public:
  explicit FakeSchema(std::vector<opc::ast::Entity> actions, bool refuse = false,
                      const std::vector<std::string>& ancestor_types = {"User", "Group", "Doc", "Action"})
      : refuse_(refuse) {
    for (auto& a : actions) actions_.push_back(std::make_shared<const opc::ast::Entity>(std::move(a)));
    std::set<opc::ast::EntityType> ancestors;
    for (const auto& t : ancestor_types) ancestors.insert(uid(t + R"(::"x")").entity_type());
    open_ = std::make_shared<const OpenType>(std::move(ancestors));
  }
  std::shared_ptr<const opc::entities::json::schema::EntityTypeDescription> entity_type(
      const opc::ast::EntityType&) const override {
    if (refuse_) return nullptr;
    return open_;
  }
  std::shared_ptr<const opc::ast::Entity> action(const opc::ast::EntityUID& id) const override {
    for (const auto& a : actions_) {
      if (a->uid() == id) return a;
    }
    return nullptr;
  }
  std::vector<opc::ast::EntityType> entity_types_with_basename(const opc::ast::UnreservedId&) const override {
    return {};
  }
  std::vector<std::shared_ptr<const opc::ast::Entity>> action_entities() const override { return actions_; }

 private:
  std::vector<std::shared_ptr<const opc::ast::Entity>> actions_;
  std::shared_ptr<const OpenType> open_;
  bool refuse_;
};

}  // namespace orvane_fixtures
