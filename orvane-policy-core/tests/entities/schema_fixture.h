/*
 * Keeps declared types and actions in memory and answers schema lookups from them. A test fills in
 * a TypeDecl, declare freezes it into a shared TableDescription stored under the parsed type name,
 * and actions are kept as shared entities in the order declared. A lookup sees just what was
 * declared before it and returns null for an unknown type or action.
 */
#pragma once
// A schema for tests, declared by table: entity types with their attributes, tags, allowed
// ancestors and enumerated ids, and action entities shared with the stores built against it.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvane_policy_core/ast/entity.h"
#include "orvane_policy_core/ast/schema_type.h"
#include "orvane_policy_core/entities/schema.h"

namespace orvane_policy_core::entities::testing {

// `Ns::User` from "Ns::User".
inline ast::EntityType ety(const std::string& text) {
  std::vector<std::string> parts;
  // Each `::` found ends one namespace part, and the rest becomes the base name: for "A::B::C",
  // from moves 0, 3, 6, giving the path A, B and the base C. The result is dereferenced unchecked,
  // so the text must be a valid name.
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("::", from)) != std::string::npos; from = at + 2)
    parts.push_back(text.substr(from, at - from));
  return ast::EntityType(*ast::Name::from_components(parts, text.substr(from)));
}
inline ast::EntityUID euid(const std::string& type, const std::string& id) {
  return ast::EntityUID(ety(type), ast::Eid(id));
}

inline ast::Entity make_entity(ast::EntityUID uid, ast::Entity::AttrMap attrs = {},
                               std::vector<ast::EntityUID> parents = {}, ast::Entity::AttrMap tags = {}) {
  return ast::Entity(std::move(uid), std::move(attrs), {}, ast::Entity::UidSet(parents.begin(), parents.end()),
                     std::move(tags));
}

// The default is a closed type with no attributes, tags or allowed ancestors. Setting eids makes
// it enumerated, which overrides both tags and open in the description.
struct TypeDecl {
  std::map<std::string, ast::AttributeType> attrs;
  bool open = false;
  std::optional<ast::SchemaType> tags;
  std::set<ast::EntityType> ancestors;
  std::optional<std::vector<ast::Eid>> eids;

  static TypeDecl allowing(std::set<ast::EntityType> ancestors) {
    TypeDecl decl;
    decl.ancestors = std::move(ancestors);
    return decl;
  }
};

class TableDescription final : public json::schema::EntityTypeDescription {
 public:
  // ancestors_ is built from decl_, not from the moved parameter. This relies on decl_ being
  // declared first, since members are initialized in declaration order.
  explicit TableDescription(TypeDecl decl) : decl_(std::move(decl)), ancestors_(decl_.ancestors) {}
  std::vector<std::string> required_attrs() const override {
    std::vector<std::string> out;
    for (const auto& [name, attr] : decl_.attrs)
      if (attr.required) out.push_back(name);
    return out;
  }
  std::optional<ast::SchemaType> attr_type(std::string_view attr) const override {
    auto at = decl_.attrs.find(std::string(attr));
    if (at == decl_.attrs.end()) return std::nullopt;
    return at->second.attr_type;
  }
  // A type with enumerated ids reports no tag type, even if the declaration gives one.
  std::optional<ast::SchemaType> tag_type() const override { return decl_.eids ? std::nullopt : decl_.tags; }
  const kernel::IndexedSubset<ast::EntityType>& allowed_ancestor_types() const override { return ancestors_; }
  bool has_open_attributes() const override { return decl_.open && !decl_.eids; }
  std::optional<std::span<const ast::Eid>> enumerated_eids() const override {
    if (!decl_.eids) return std::nullopt;
    // The span points into decl_, so it is valid only as long as this description lives.
    return std::span<const ast::Eid>(*decl_.eids);
  }

 private:
  TypeDecl decl_;
  kernel::IndexedSubset<ast::EntityType> ancestors_;
};

class TableSchema : public json::schema::Schema {
 public:
  void declare(const std::string& type, TypeDecl decl) {
    // Declaring a type again replaces its entry. Descriptions already handed out stay alive
    // through their shared pointers and keep the old content.
    types_.insert_or_assign(ety(type), std::make_shared<const TableDescription>(std::move(decl)));
  }
  // Returns the very pointer the schema keeps, so a store can hold the same entity object and not
  // an equal copy.
  std::shared_ptr<const ast::Entity> declare_action(ast::Entity action) {
    auto shared = std::make_shared<const ast::Entity>(std::move(action));
    actions_.push_back(shared);
    return shared;
  }

  std::shared_ptr<const json::schema::EntityTypeDescription> entity_type(const ast::EntityType& type) const override {
    auto at = types_.find(type);
    return at == types_.end() ? nullptr : at->second;
  }
  std::shared_ptr<const ast::Entity> action(const ast::EntityUID& uid) const override {
    // Searches in declaration order, so the first of two actions with the same uid is the one
    // found.
    for (const auto& a : actions_)
      if (a->uid() == uid) return a;
    return nullptr;
  }
  // Compares only the last component: for `User`, both `A::User` and `B::User` are returned, in
  // the map's order. No match gives an empty list.
  std::vector<ast::EntityType> entity_types_with_basename(const ast::UnreservedId& basename) const override {
    std::vector<ast::EntityType> out;
    for (const auto& [type, decl] : types_)
      if (type.basename() == basename) out.push_back(type);
    return out;
  }
  std::vector<std::shared_ptr<const ast::Entity>> action_entities() const override { return actions_; }

  const std::vector<std::shared_ptr<const ast::Entity>>& actions() const { return actions_; }

 private:
  std::map<ast::EntityType, std::shared_ptr<const TableDescription>> types_;
  std::vector<std::shared_ptr<const ast::Entity>> actions_;
};

}  // namespace orvane_policy_core::entities::testing
