/*
 * Builds a lookup view of a parsed schema document and answers queries on it by namespace and
 * name. `make` walks the document once, turning each common type and action context into a
 * `SchemaType` through `convert`, and gives up with the first error, so no partial view is
 * returned. The queries then go through `find` and treat an unknown namespace as an absent or
 * empty answer, not as an error. The pointers they return point into the view, so it must outlive
 * them.
 */
#include "vestrin_language/api/lower/schema_view.h"

#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/validator/orvane_schema/printer.h"

namespace vestrin_language::api {

namespace js = orvane_policy_core::validator::json_schema;
using RawName = orvane_policy_core::validator::schema::RawName;
using event_schema::SchemaType;

namespace {

// Recurses only through record attributes: a record of records is rebuilt level by level, while a
// named type becomes a Reference holding its name, which is not looked up here.
std::expected<SchemaType, std::string> convert(const js::Type<RawName>& type) {
  // Nesting depth comes from the document, so a very deep record ends in an error instead of
  // overflowing the stack.
  if (orvane_policy_core::kernel::stack_is_low()) return std::unexpected(std::string("recursion limit reached"));
  if (const auto* record = type.as<js::RecordType<RawName>>()) {
    SchemaType::Record out;
    for (const auto& [name, attribute] : record->attributes) {
      auto converted = convert(attribute.ty.get());
      if (!converted) return converted;
      // Only the attribute's name and type are carried over.
      out.attributes.push_back(event_schema::SchemaAttribute{name, *std::move(converted)});
    }
    return SchemaType{std::move(out)};
  }
  if (const auto* ref = type.as<js::kinds::CommonTypeRef<RawName>>()) {
    return SchemaType{SchemaType::Reference{ref->type_name.to_string()}};
  }
  if (const auto* ref = type.as<js::kinds::EntityOrCommon<RawName>>()) {
    return SchemaType{SchemaType::Reference{ref->type_name.to_string()}};
  }
  // Any other type is kept as its printed schema text, and a printing failure fails the
  // conversion.
  auto printed = orvane_policy_core::validator::orvane_schema::to_text(type);
  if (!printed) return std::unexpected(printed.error().message());
  return SchemaType{SchemaType::Other{*std::move(printed)}};
}

std::vector<std::string> names(const std::vector<RawName>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const RawName& name : list) out.push_back(name.to_string());
  return out;
}

}  // namespace

std::expected<DocumentSchemaView, std::string> DocumentSchemaView::make(const Document& document) {
  DocumentSchemaView view;
  for (const auto& [key, def] : document.namespaces) {
    Namespace ns;
    // The namespace without a key is stored under "", so queries reach it with an empty string.
    ns.name = key ? key->to_string() : std::string();
    for (const auto& [id, common] : def.common_types) {
      auto converted = convert(common.ty);
      if (!converted) return std::unexpected(std::move(converted).error());
      ns.common_types.emplace(id.to_string(), *std::move(converted));
    }
    for (const auto& [id, entity] : def.entity_types) ns.entity_types.insert(id.as_str());
    for (const auto& [id, action] : def.actions) {
      std::optional<event_schema::AppliesTo> applies;
      if (action.applies_to) {
        auto context = convert(action.applies_to->context.ty);
        if (!context) return std::unexpected(std::move(context).error());
        applies = event_schema::AppliesTo{names(action.applies_to->principal_types),
                                          names(action.applies_to->resource_types), *std::move(context)};
      }
      // An action without `applies_to` is still stored, with nullopt, so `actions` lists it
      // although `applies_to` returns null for it.
      ns.actions.emplace(id, std::move(applies));
    }
    view.namespaces_.push_back(std::move(ns));
  }
  return view;
}

const DocumentSchemaView::Namespace* DocumentSchemaView::find(std::string_view ns) const {
  for (const Namespace& n : namespaces_) {
    if (n.name == ns) return &n;
  }
  return nullptr;
}

std::vector<std::string> DocumentSchemaView::namespaces() const {
  std::vector<std::string> out;
  for (const Namespace& n : namespaces_) out.push_back(n.name);
  return out;
}

std::vector<std::string> DocumentSchemaView::actions(std::string_view ns) const {
  std::vector<std::string> out;
  if (const Namespace* n = find(ns)) {
    for (const auto& [id, applies] : n->actions) out.push_back(id);
  }
  return out;
}

const event_schema::AppliesTo* DocumentSchemaView::applies_to(std::string_view ns, std::string_view action) const {
  const Namespace* n = find(ns);
  if (n == nullptr) return nullptr;
  auto it = n->actions.find(action);
  // Null has three causes: unknown namespace, unknown action, or an action that declares no
  // `applies_to`.
  return it == n->actions.end() || !it->second ? nullptr : &*it->second;
}

bool DocumentSchemaView::has_namespace(std::string_view ns) const { return find(ns) != nullptr; }

const SchemaType* DocumentSchemaView::common_type(std::string_view ns, std::string_view name) const {
  const Namespace* n = find(ns);
  if (n == nullptr) return nullptr;
  auto it = n->common_types.find(name);
  return it == n->common_types.end() ? nullptr : &it->second;
}

bool DocumentSchemaView::has_entity_type(std::string_view ns, std::string_view name) const {
  const Namespace* n = find(ns);
  return n != nullptr && n->entity_types.contains(name);
}

// Returns the parser's message when the qualifier is not a valid normalized name, and nullopt when
// it is; the view's own namespaces are not consulted.
std::optional<std::string> DocumentSchemaView::namespace_name_error(std::string_view qualifier) const {
  auto name = RawName::from_normalized_str(qualifier);
  if (!name) return name.error().message();
  return std::nullopt;
}

}  // namespace vestrin_language::api
