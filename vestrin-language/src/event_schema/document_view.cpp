/*
 * Reduces a policy schema document to tables keyed by namespace and answers lookups from them.
 * `make` walks the document once, with `convert` turning each type into a record, a reference or
 * printed text, and the lookups by namespace all go through `find`. The tables point at the
 * document's own action ids, so the document must outlive the view and stay unchanged. The
 * `derive` at the end parses policy schema text, builds a view over the result and passes it to
 * the overload that takes a view.
 */
#include "vestrin_language/event_schema/document_view.h"

#include <algorithm>
#include <utility>

#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/parser/cst_to_ast/text_readers.h"
#include "orvane_policy_core/validator/orvane_schema/from_text.h"
#include "orvane_policy_core/validator/orvane_schema/printer.h"
#include "vestrin_language/event_schema/derive.h"

namespace vestrin_language::event_schema {

namespace opc = orvane_policy_core;
namespace js = opc::validator::json_schema;
using opc::validator::schema::RawName;

namespace {

// Records keep their shape; names stay references; the rest is printed. Nesting is bounded by
// whoever built the document; the guard keeps a document from elsewhere from crashing us.
std::expected<SchemaType, std::string> convert(const js::Type<RawName>& type) {
  // Tested on entry to each level, because attributes recurse through this function. Running low
  // becomes an ordinary error that passes up through the callers.
  if (opc::kernel::stack_is_low()) return std::unexpected(std::string("recursion limit reached"));
  if (const auto* record = type.as<js::RecordType<RawName>>()) {
    SchemaType::Record out;
    out.attributes.reserve(record->attributes.size());
    for (const auto& [name, attribute] : record->attributes) {
      auto converted = convert(attribute.ty.get());
      if (!converted) return std::unexpected(std::move(converted.error()));
      out.attributes.push_back(SchemaAttribute{name, std::move(*converted)});
    }
    return SchemaType{std::move(out)};
  }
  if (const auto* common = type.as<js::kinds::CommonTypeRef<RawName>>()) {
    return SchemaType{SchemaType::Reference{common->type_name.to_string()}};
  }
  // Whether the name means an entity type or a common type is not settled here; it is kept as a
  // reference under its full text.
  if (const auto* either = type.as<js::kinds::EntityOrCommon<RawName>>()) {
    return SchemaType{SchemaType::Reference{either->type_name.to_string()}};
  }
  // Whatever is neither a record nor a name ends up as text, and a printing error fails the whole
  // conversion.
  auto printed = opc::validator::orvane_schema::to_text(type);
  if (!printed) return std::unexpected(printed.error().message());
  return SchemaType{SchemaType::Other{std::move(*printed)}};
}

std::vector<std::string> texts_of(const std::vector<RawName>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const RawName& name : names) out.push_back(name.to_string());
  return out;
}

}  // namespace

std::expected<DocumentSchemaView, std::string> DocumentSchemaView::make(const PolicySchemaDocument& document) {
  DocumentSchemaView view;
  // One type that fails to convert abandons the entire view; a partly filled one is never
  // returned.
  for (const auto& [key, definition] : document.namespaces) {
    // A namespace without a key is stored under the empty name, so lookups reach it with an empty
    // `ns`.
    std::string name = key ? key->to_string() : std::string();
    Namespace ns;
    for (const auto& [id, common] : definition.common_types) {
      auto converted = convert(common.ty);
      if (!converted) return std::unexpected(std::move(converted.error()));
      ns.common_types.emplace(id.to_string(), std::move(*converted));
    }
    // The document's keys come in the same byte order: each goes in at the end (so do the
    // actions' below).
    for (const auto& [id, entity] : definition.entity_types) ns.entity_types.emplace_hint(ns.entity_types.end(), id.as_str());
    // `ids` and `applies` run in parallel: entry i of both belongs to the same action.
    // `applies_to` relies on this, so each pass of the loop must push to both, a null included.
    ns.ids.reserve(definition.actions.size());
    ns.applies.reserve(definition.actions.size());
    const js::ApplySpec<RawName>* last = nullptr;
    for (const auto& [id, action] : definition.actions) {
      ns.ids.push_back(&id);
      if (!action.applies_to) {
        ns.applies.push_back(nullptr);
        continue;
      }
      // Neighbouring actions with equal specs share one converted part. Specs X, X, Y give two
      // parts and the pointers p0, p0, p1; X, Y, X gives three, as only the latest spec is
      // compared. An action without a spec leaves `last` as it was, so `last` still matches
      // `parts.back()`.
      if (last == nullptr || !(*last == *action.applies_to)) {
        auto context = convert(action.applies_to->context.ty);
        if (!context) return std::unexpected(std::move(context.error()));
        // Each part has its own allocation, so the pointers in `applies` survive both the growth
        // of `parts` and the move of `ns` into the view.
        ns.parts.push_back(std::make_unique<const AppliesTo>(AppliesTo{texts_of(action.applies_to->principal_types),
                                                                       texts_of(action.applies_to->resource_types),
                                                                       std::move(*context)}));
        last = &*action.applies_to;
      }
      ns.applies.push_back(ns.parts.back().get());
    }
    // Copied here before the next line moves the name away; the two lines can't be swapped.
    view.order_.push_back(name);
    view.spaces_.emplace(std::move(name), std::move(ns));
  }
  return view;
}

const DocumentSchemaView::Namespace* DocumentSchemaView::find(std::string_view ns) const {
  const auto found = spaces_.find(ns);
  return found == spaces_.end() ? nullptr : &found->second;
}

std::vector<std::string> DocumentSchemaView::actions(std::string_view ns) const {
  std::vector<std::string> out;
  if (const Namespace* space = find(ns)) {
    out.reserve(space->ids.size());
    for (const std::string* id : space->ids) out.push_back(*id);
  }
  return out;
}

// Entries line up with those of `actions` for the same namespace, with null for an action that has
// no spec. An unknown namespace gives an empty list.
std::vector<const AppliesTo*> DocumentSchemaView::applies_to_each(std::string_view ns) const {
  const Namespace* space = find(ns);
  return space == nullptr ? std::vector<const AppliesTo*>{} : space->applies;
}

// Null covers three cases that the caller can't tell apart: unknown namespace, unknown action, and
// an action declared without a spec.
const AppliesTo* DocumentSchemaView::applies_to(std::string_view ns, std::string_view action) const {
  const Namespace* space = find(ns);
  if (space == nullptr) return nullptr;
  // The ids are in byte order.
  const auto at = std::lower_bound(space->ids.begin(), space->ids.end(), action,
                                   [](const std::string* id, std::string_view key) { return *id < key; });
  // The search stops at the first id not below `action`, which may be a different one: looking for
  // "b" among "a" and "c" lands on "c".
  if (at == space->ids.end() || **at != action) return nullptr;
  return space->applies[static_cast<std::size_t>(at - space->ids.begin())];
}

bool DocumentSchemaView::has_namespace(std::string_view ns) const { return find(ns) != nullptr; }

const SchemaType* DocumentSchemaView::common_type(std::string_view ns, std::string_view name) const {
  const Namespace* space = find(ns);
  if (space == nullptr) return nullptr;
  const auto found = space->common_types.find(name);
  return found == space->common_types.end() ? nullptr : &found->second;
}

bool DocumentSchemaView::has_entity_type(std::string_view ns, std::string_view name) const {
  const Namespace* space = find(ns);
  return space != nullptr && space->entity_types.contains(name);
}

// An empty result means the qualifier parses as a name. The parsed name itself is dropped; only
// the parser's message is of use.
std::optional<std::string> DocumentSchemaView::namespace_name_error(std::string_view qualifier) const {
  auto name = opc::parser::cst_to_ast::from_normalized_str<opc::ast::Name>(qualifier);
  if (name) return std::nullopt;
  return name.error().message();
}

std::expected<DerivedEventSchema, std::string> derive(const EventSchema& schema, std::string_view policy_schema_text) {
  // `read` has to live until the return, since the view points into its fragment.
  auto read = opc::validator::orvane_schema::from_orvaneschema_str(policy_schema_text);
  // Only a parse error gets the extra wording; a conversion error below is passed on as it is.
  if (!read) return std::unexpected(action_schema_parse_error(read.error().message()));
  auto view = DocumentSchemaView::make(read->fragment);
  if (!view) return std::unexpected(std::move(view.error()));
  return derive(schema, *view);
}

}  // namespace vestrin_language::event_schema
