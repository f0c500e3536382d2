/*
 * Supplies the names, type expressions and documents that the schema tests feed to the code under
 * test. The free functions turn text into names and types, and `Doc` collects declarations into a
 * fragment through chained calls, each adding to the namespace it is given. Conversions are
 * dereferenced without a check, so a test must pass text that parses; names meant to be wrong have
 * to be wrong at a later stage.
 */
#pragma once
// Small builders for schema documents in tests: names from their text, type expressions and a
// fragment built declaration by declaration.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane_policy_core/parser/cst_to_ast/text_readers.h"
#include "orvane_policy_core/validator/json_schema/types.h"
#include "orvane_policy_core/validator/schema/raw_name.h"

namespace schema_test {

namespace ast = orvane_policy_core::ast;
namespace js = orvane_policy_core::validator::json_schema;
using orvane_policy_core::validator::schema::ConditionalName;
using orvane_policy_core::validator::schema::RawName;
using orvane_policy_core::validator::schema::ReferenceType;

// Accepts qualified names and also reserved ones such as `__orvane::X`, which tests need for the
// errors raised later. Returned by value because the RawName it is read from is a temporary.
inline ast::InternalName iname(std::string_view text) { return RawName::from_normalized_str(text)->name(); }
inline RawName raw(std::string_view text) { return *RawName::from_normalized_str(text); }
// Takes a single unreserved identifier; a qualified name does not fit here.
inline ast::UnreservedId uid(std::string_view text) { return *ast::UnreservedId::try_from(ast::Id(std::string(text))); }
inline ast::EntityUID euid(std::string_view type, std::string_view id) {
  return ast::EntityUID(ast::EntityType(*ast::Name::try_from(iname(type))), ast::Eid(std::string(id)));
}

using RawType = js::Type<RawName>;
// The three builders differ in who decides what the name means. `eoc` leaves it to the lookup,
// `ref` insists on a common type and `ent` on an entity type.
inline RawType eoc(std::string_view name) { return RawType::entity_or_common(raw(name)); }
inline RawType ref(std::string_view name) { return RawType::common_type_ref(raw(name)); }
inline RawType ent(std::string_view name) { return RawType::entity(raw(name)); }

// Callers must spell out `N`, as in `record<IName>({...})`, because it cannot be deduced from a
// braced list.
template <class N>
js::Type<N> record(std::initializer_list<std::pair<std::string, js::Type<N>>> attributes, bool open = false) {
  js::AttributesMap<N> map;
  // No required flag is passed, and the attributes come out as required. A test that needs an
  // optional one fills an AttributesMap itself.
  for (const auto& [name, ty] : attributes) map.emplace(name, js::TypeOfAttribute<N>(ty));
  return js::Type<N>::record(std::move(map), open);
}
inline RawType rec(std::initializer_list<std::pair<std::string, RawType>> attributes) { return record<RawName>(attributes); }

inline std::vector<RawName> raws(std::initializer_list<std::string_view> names) {
  std::vector<RawName> out;
  for (auto n : names) out.push_back(raw(n));
  return out;
}

// An action parent: `Type::"id"` when a type is given, the bare id otherwise.
inline js::ActionEntityUID<RawName> parent(std::string id, std::optional<std::string_view> type = std::nullopt) {
  std::optional<RawName> ty;
  // Left empty, the type is filled in later from the surrounding namespace: `parent("e")` inside
  // `NS` ends up as `NS::Action::"e"`.
  if (type) ty = raw(*type);
  return {std::move(id), std::move(ty)};
}

// A document built declaration by declaration; "" names the empty namespace.
class Doc {
 public:
  Doc& common(std::string_view ns, std::string_view name, RawType ty) {
    def(ns).common_types.emplace(*js::CommonTypeId::make(uid(name)), js::CommonType<RawName>{std::move(ty), {}, {}});
    return *this;
  }
  // By default the type has no parents, an empty closed record as its shape and no tags.
  Doc& entity(std::string_view ns, std::string_view name, std::vector<RawName> parents = {},
              RawType shape = rec({}), std::optional<RawType> tags = std::nullopt) {
    js::StandardEntityType<RawName> standard{std::move(parents), {std::move(shape)}, std::move(tags)};
    def(ns).entity_types.emplace(uid(name), js::EntityType<RawName>{std::move(standard), {}, {}});
    return *this;
  }
  Doc& enum_entity(std::string_view ns, std::string_view name, std::vector<std::string> choices) {
    js::EnumEntityType e;
    for (auto& c : choices) e.choices.emplace_back(c);
    // Goes into the same map as standard entity types, so both kinds share one set of names within
    // a namespace.
    def(ns).entity_types.emplace(uid(name), js::EntityType<RawName>{std::move(e), {}, {}});
    return *this;
  }
  Doc& action(std::string_view ns, std::string name, std::vector<RawName> principals = {},
              std::vector<RawName> resources = {}, RawType context = rec({}),
              std::optional<std::vector<js::ActionEntityUID<RawName>>> member_of = std::nullopt) {
    js::ActionType<RawName> a;
    // ApplySpec takes resources before principals, the reverse of this method's parameters. Both
    // are vectors of the same type, so swapping them would still compile.
    a.applies_to = js::ApplySpec<RawName>{std::move(resources), std::move(principals), {std::move(context)}};
    a.member_of = std::move(member_of);
    def(ns).actions.emplace(std::move(name), std::move(a));
    return *this;
  }
  // Leaves `applies_to` unset, whereas `action` with its defaults sets it to empty lists and an
  // empty context.
  Doc& bare_action(std::string_view ns, std::string name) {
    def(ns).actions.emplace(std::move(name), js::ActionType<RawName>{});
    return *this;
  }
  js::NamespaceDefinition<RawName>& def(std::string_view ns) {
    std::optional<ast::Name> key;
    if (!ns.empty()) key = *ast::Name::try_from(iname(ns));
    // The subscript creates the namespace on first use, so later declarations with the same `ns`
    // extend it. The empty namespace is stored under a key without a value.
    return fragment.namespaces[key];
  }

  js::Fragment<RawName> fragment;
};

}  // namespace schema_test
