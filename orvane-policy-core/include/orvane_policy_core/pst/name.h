#pragma once
// Names of the policy syntax tree: identifier components as shared texts, qualified names whose
// components were read as identifiers, entity types, entity identifiers and slots.
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/ast/slot.h"
#include "orvane_policy_core/pst/err.h"

namespace orvane_policy_core::pst {

// One identifier component.
class Id {
 public:
  explicit Id(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  const std::string& text() const { return *text_; }
  // `Id("User")`, the text quoted and escaped.
  std::string debug_form() const;
  friend bool operator==(const Id& a, const Id& b) { return a.text() == b.text(); }

 private:
  std::shared_ptr<const std::string> text_;
};

// A qualified name. Only `qualified` makes one, so every component reads as an identifier and
// none is the reserved namespace word.
class Name {
 public:
  // Reads every path component, then the basename, as one identifier each. One error only: the
  // basename's when it fails, else the first failing component's; a name in the reserved
  // `__orvane` namespace is refused as well.
  static std::expected<Name, PstConstructionError> qualified(std::span<const std::string> path,
                                                             std::string_view basename);
  template <std::ranges::input_range R>
    requires std::convertible_to<std::ranges::range_reference_t<R>, std::string_view>
  static std::expected<Name, PstConstructionError> qualified(R&& path, std::string_view basename) {
    std::vector<std::string> texts;
    for (auto&& part : path) texts.emplace_back(std::string_view(part));
    return qualified(std::span<const std::string>(texts), basename);
  }

  const Id& id() const { return id_; }
  const std::vector<Id>& path() const { return *path_; }

  // The data model's name: the same components, no location.
  ast::Name to_ast() const;
  // "Ns::Sub::User".
  std::string to_string() const;

  friend bool operator==(const Name& a, const Name& b) { return a.id_ == b.id_ && *a.path_ == *b.path_; }

 private:
  Name(Id id, std::shared_ptr<const std::vector<Id>> path, ast::Name checked)
      : id_(std::move(id)), path_(std::move(path)), checked_(std::move(checked)) {}
  Id id_;
  std::shared_ptr<const std::vector<Id>> path_;
  ast::Name checked_;
};

class EntityType {
 public:
  explicit EntityType(Name name) : name_(std::move(name)) {}
  const Name& name() const { return name_; }
  ast::EntityType to_ast() const { return ast::EntityType(name_.to_ast()); }
  // As the data model prints the type: "Ns::User".
  std::string to_string() const { return name_.to_string(); }
  friend bool operator==(const EntityType&, const EntityType&) = default;

 private:
  Name name_;
};

class EntityUID {
 public:
  EntityUID(EntityType ty, std::string eid)
      : ty_(std::move(ty)), eid_(std::make_shared<const std::string>(std::move(eid))) {}
  const EntityType& ty() const { return ty_; }
  // The id, unescaped.
  const std::string& eid() const { return *eid_; }
  ast::EntityUID to_ast() const { return ast::EntityUID(ty_.to_ast(), ast::Eid(*eid_)); }
  friend bool operator==(const EntityUID& a, const EntityUID& b) { return a.ty_ == b.ty_ && a.eid() == b.eid(); }

 private:
  EntityType ty_;
  std::shared_ptr<const std::string> eid_;
};

struct PolicyID {
  std::string text;
  friend bool operator==(const PolicyID&, const PolicyID&) = default;
};

}  // namespace orvane_policy_core::pst
