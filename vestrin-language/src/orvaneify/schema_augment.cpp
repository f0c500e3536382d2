#include "vestrin_language/orvaneify/schema_augment.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <span>
#include <set>
#include <utility>

#include "orvane_policy_core/kernel/message_template.h"
#include "orvane_policy_core/validator/json_schema/qualify.h"
#include "orvane_policy_core/validator/schema/namespace_def.h"

namespace vestrin_language::orvaneify {

namespace ast = orvane_policy_core::ast;
namespace js = json_schema;
using orvane_policy_core::kernel::fill_template;
using Type = js::Type<RawName>;
using NamespaceKey = std::optional<ast::Name>;
namespace vschema = orvane_policy_core::validator::schema;
namespace vtypes = orvane_policy_core::validator::types;

namespace {

// The messages of the augmentation, one table. The two adders word their lookups apart.
enum class Message {
  BadNamespace,
  BoolNamespaceMissing,
  BoolActionMissing,
  NoAppliesTo,
  ContextIsReference,
  BoolContextNotRecord,
  ProviderNamespaceMissing,
  ProviderActionMissing,
  ProvidersNotRecord,
  ProviderContextNotRecord
};

// `BadNamespace` has two holes, the text and the parser's reason; the others have one, filled with
// a namespace or an action id.
std::string_view message_template(Message m) {
  switch (m) {
    case Message::BadNamespace: return "bad namespace `{}`: {}";
    case Message::BoolNamespaceMissing: return "namespace `{}` not found in schema";
    case Message::BoolActionMissing: return "action `{}` not found in schema";
    case Message::NoAppliesTo: return "action `{}` has no appliesTo";
    case Message::ContextIsReference:
      return "action `{}` context does not resolve to a record type (an action's context must be a record)";
    case Message::BoolContextNotRecord: return "action `{}` context is not a record type";
    case Message::ProviderNamespaceMissing: return "namespace `{}` not found";
    case Message::ProviderActionMissing: return "action `{}` not found";
    case Message::ProvidersNotRecord:
      return "action `{}` already has a `providers` attribute that is not an inline record; cannot merge hoisted "
             "provider fields into it";
    case Message::ProviderContextNotRecord: return "action `{}` context is not a record";
  }
  return "";
}

std::unexpected<std::string> fail(Message m, std::initializer_list<std::string_view> args) {
  return std::unexpected(fill_template(message_template(m), args));
}

// The reverse of `ns_key`: the unnamed namespace is written as the empty string, which is also how
// an `ActionKey` carries it.
std::string namespace_text(const NamespaceKey& key) { return key ? key->to_string() : std::string(); }

// The document key of a namespace text: none for "", else a name that prints back unchanged.
std::expected<NamespaceKey, std::string> ns_key(const std::string& text) {
  if (text.empty()) return NamespaceKey();
  auto raw = RawName::from_normalized_str(text);
  if (!raw) return fail(Message::BadNamespace, {text, raw.error().message()});
  auto name = ast::Name::try_from(raw->name());
  if (!name) return fail(Message::BadNamespace, {text, name.error().message()});
  return NamespaceKey(*std::move(name));
}

// Gives null alike for a malformed namespace, a missing namespace and a missing action; use
// `lookup` where the caller must report which it was.
const js::ActionType<RawName>* find_action(const SchemaDocument& schema, const ActionKey& key) {
  auto ns = ns_key(key.ns);
  if (!ns) return nullptr;
  auto def = schema.namespaces.find(*ns);
  if (def == schema.namespaces.end()) return nullptr;
  auto action = def->second.actions.find(key.id);
  return action == def->second.actions.end() ? nullptr : &action->second;
}

// An action without `applies_to`, or with an empty principal or resource list, can match no
// request, so scopes leave it out.
bool action_is_appliable(const js::ActionType<RawName>& action) {
  return action.applies_to && !action.applies_to->principal_types.empty() &&
         !action.applies_to->resource_types.empty();
}

// The namespace of the action a parent-list entry of an action declared in `own_ns` names.
std::string entry_namespace(const js::ActionEntityUID<RawName>& entry, const std::string& own_ns) {
  // A namespace written in the entry's type wins, so `Other::Action` points into `Other`. An entry
  // without a type, or with a bare `Action`, names an action of the declaring namespace.
  if (entry.ty) {
    std::string written = entry.ty->qualify_with(std::nullopt).namespace_text();
    if (!written.empty()) return written;
  }
  return own_ns;
}

// Appends every action below `start` in the parent lists, transitively, each key once: a walk
// over the index of children, so each action is met once per list scope, not once per parent.
// `found` holds every key of `result`.
void collect_action_and_descendants(const ActionKey& start, const ActionChildren& children,
                                    std::vector<ActionKey>& result, std::set<ActionKey>& found) {
  // The stack points at `start` and at keys inside `children`, not into `result`, whose storage
  // may move as it grows. `children` must therefore stay unchanged during the walk.
  std::vector<const ActionKey*> work{&start};
  while (!work.empty()) {
    const ActionKey* parent = work.back();
    work.pop_back();
    auto below = children.find(*parent);
    if (below == children.end()) continue;
    for (const ActionKey& child : below->second) {
      // The insert doubles as the visited test. If A and B are each listed as the other's parent,
      // the second meeting fails to insert and the walk ends.
      if (!found.insert(child).second) continue;
      result.push_back(child);
      work.push_back(&child);
    }
  }
}

// The action of a key, looked up with one adder's wording.
std::expected<js::ActionType<RawName>*, std::string> lookup(SchemaDocument& schema, const ActionKey& key,
                                                            Message ns_missing, Message action_missing) {
  // The returned pointer refers into the document, so edits made through it take effect there; it
  // lasts only as long as that action's entry does.
  auto ns = ns_key(key.ns);
  if (!ns) return std::unexpected(std::move(ns).error());
  auto def = schema.namespaces.find(*ns);
  if (def == schema.namespaces.end()) return fail(ns_missing, {key.ns});
  auto action = def->second.actions.find(key.id);
  if (action == def->second.actions.end()) return fail(action_missing, {key.id});
  return &action->second;
}

}  // namespace

// Maps a parent to its direct children only; the transitive closure is left to the walk. An action
// with two parents is listed under both, and a parent need not be declared to have an entry.
ActionChildren index_action_children(const SchemaDocument& schema) {
  ActionChildren children;
  for (const auto& [key, def] : schema.namespaces) {
    std::string own_ns = namespace_text(key);
    for (const auto& [id, action] : def.actions) {
      if (!action.member_of) continue;
      for (const auto& entry : *action.member_of) {
        children[ActionKey{entry_namespace(entry, own_ns), entry.id}].push_back(ActionKey{own_ns, id});
      }
    }
  }
  return children;
}

std::vector<ActionKey> scope_target_actions(const ScopedAction& scope, const SchemaDocument& schema) {
  // Only a list scope follows parent links, so the index is not built for the other kinds.
  return scope_target_actions(scope, schema, std::get_if<ScopedAction::List>(&scope.v) ? index_action_children(schema) : ActionChildren{});
}

// For a list scope `children` must be the index of this same schema, or descendants will be
// missed; the other scopes do not read it. The result is sorted and free of duplicates.
std::vector<ActionKey> scope_target_actions(const ScopedAction& scope, const SchemaDocument& schema,
                                            const ActionChildren& children) {
  std::vector<ActionKey> result;
  if (const auto* one = std::get_if<ScopedAction::One>(&scope.v)) {
    // A single action stands for itself alone: its descendants are not added, unlike in a list.
    result.push_back(one->key);
  } else if (const auto* list = std::get_if<ScopedAction::List>(&scope.v)) {
    std::set<ActionKey> found;
    for (const ActionKey& key : list->keys) {
      // Pushed even if an earlier key already reached it: for a list of A and its child B, B
      // appears twice here and the dedup below removes one. Its descendants are not walked again
      // in full, as they are already in `found`.
      result.push_back(key);
      found.insert(key);
      collect_action_and_descendants(key, children, result, found);
    }
  } else {
    for (const auto& [key, def] : schema.namespaces) {
      for (const auto& [id, action] : def.actions) result.push_back(ActionKey{namespace_text(key), id});
    }
  }
  // Only an action that exists and cannot apply is dropped. A key that names no action stays in,
  // so that the adders' `lookup` can report it instead of passing over it.
  std::erase_if(result, [&](const ActionKey& key) {
    const auto* action = find_action(schema, key);
    return action != nullptr && !action_is_appliable(*action);
  });
  // `unique` removes only neighbouring equals, so the sort has to come first.
  std::sort(result.begin(), result.end());
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return result;
}

// Remembers the answer per scope, so fields that share a scope cost one resolution. The answers
// hold only while the schema's actions, parent lists and `applies_to` stay as they are; adding
// context attributes does not disturb them.
const std::vector<ActionKey>& ScopeTargets::of(const ScopedAction& scope) {
  auto found = known_.find(scope);
  if (found == known_.end()) {
    // The index is built at the first list scope and reused for later ones.
    if (!children_ && std::holds_alternative<ScopedAction::List>(scope.v)) children_ = index_action_children(schema_);
    // Stands in for the index when none has been built, which happens only for scopes that do not
    // read it.
    static const ActionChildren none;
    found = known_.emplace(scope, scope_target_actions(scope, schema_, children_ ? *children_ : none)).first;
  }
  return found->second;
}

namespace {

// The fields by reference: a field's temporal condition may be large, and only its name and
// scope are read here.
std::expected<void, std::string> add_bool_context_fields_of(SchemaDocument& schema,
                                                            std::span<const ContextField* const> fields) {
  // With nothing to add the document is left untouched, without even the inlining.
  if (fields.empty()) return {};
  // The record test below needs the context's attributes in place, so references are replaced
  // first. A context that is still a reference afterwards is reported as an error.
  if (auto inlined = inline_context_references(schema); !inlined) return inlined;
  // Adding context attributes changes nothing the targets are worked out from.
  ScopeTargets targets(schema);
  for (const ContextField* each : fields) {
    const ContextField& field = *each;
    for (const ActionKey& key : targets.of(field.scope)) {
      auto action = lookup(schema, key, Message::BoolNamespaceMissing, Message::BoolActionMissing);
      if (!action) return std::unexpected(std::move(action).error());
      auto& applies = (*action)->applies_to;
      if (!applies) return fail(Message::NoAppliesTo, {key.id});
      Type& context = applies->context.ty;
      if (auto* record = std::get_if<js::RecordType<RawName>>(&context.kind)) {
        // An attribute that already has this name is replaced by the boolean, not kept.
        record->attributes.insert_or_assign(field.name, js::TypeOfAttribute<RawName>(Type::boolean()));
      } else if (context.is_common_type_ref()) {
        return fail(Message::ContextIsReference, {key.id});
      } else {
        return fail(Message::BoolContextNotRecord, {key.id});
      }
    }
  }
  return {};
}

}  // namespace

// The pointers refer into `fields`, which outlives the call, so no field is copied.
std::expected<void, std::string> add_bool_context_fields(SchemaDocument& schema,
                                                         const std::vector<ContextField>& fields) {
  std::vector<const ContextField*> each;
  each.reserve(fields.size());
  for (const ContextField& field : fields) each.push_back(&field);
  return add_bool_context_fields_of(schema, each);
}

// Builds a document whose unnamed namespace holds one common type, `__PR`, a record with one
// attribute per field name. If two fields share a name, the later one's type stands.
SchemaDocument providers_type_document(const std::vector<ProviderField>& fields) {
  js::AttributesMap<RawName> attributes;
  for (const ProviderField& field : fields) {
    attributes.insert_or_assign(field.name, js::TypeOfAttribute<RawName>(field.result_schema_type));
  }
  js::NamespaceDefinition<RawName> ns;
  auto id = js::CommonTypeId::make(*ast::UnreservedId::try_from(ast::Id(std::string("__PR"))));
  ns.common_types.emplace(*id, js::CommonType<RawName>{Type::record(std::move(attributes)), {}, std::nullopt});
  SchemaDocument doc;
  doc.namespaces.emplace(std::nullopt, std::move(ns));
  return doc;
}

// Field scopes are not consulted: every action that has an `applies_to` receives the whole set of
// provider fields, even one whose principal or resource list is empty.
std::expected<void, std::string> add_provider_context_fields(SchemaDocument& schema,
                                                             const std::vector<ProviderField>& fields) {
  if (fields.empty()) return {};
  if (auto inlined = inline_context_references(schema); !inlined) return inlined;
  std::vector<ActionKey> targets;
  for (const auto& [key, def] : schema.namespaces) {
    for (const auto& [id, action] : def.actions) {
      if (action.applies_to) targets.push_back(ActionKey{namespace_text(key), id});
    }
  }
  // The attributes of `__PR`, copied into every context.
  const SchemaDocument pr = providers_type_document(fields);
  // Taking the first namespace and its first common type relies on `providers_type_document`
  // making exactly one of each; adding another there would require a lookup by name here.
  const auto& provided =
      std::get<js::RecordType<RawName>>(pr.namespaces.begin()->second.common_types.begin()->second.ty.kind).attributes;
  for (const ActionKey& key : targets) {
    auto action = lookup(schema, key, Message::ProviderNamespaceMissing, Message::ProviderActionMissing);
    if (!action) return std::unexpected(std::move(action).error());
    auto& applies = (*action)->applies_to;
    if (!applies) return fail(Message::NoAppliesTo, {key.id});
    Type& context = applies->context.ty;
    auto* record = std::get_if<js::RecordType<RawName>>(&context.kind);
    if (record == nullptr) {
      return fail(context.is_common_type_ref() ? Message::ContextIsReference : Message::ProviderContextNotRecord,
                  {key.id});
    }
    auto existing = record->attributes.find("providers");
    if (existing == record->attributes.end()) {
      record->attributes.emplace("providers", js::TypeOfAttribute<RawName>(Type::record(provided)));
      continue;
    }
    // The schema declares its own `providers`, so the fields are merged into it: its other
    // attributes remain, and on an equal name the hoisted field's type replaces the old one.
    auto* inner = std::get_if<js::RecordType<RawName>>(&existing->second.ty.get().kind);
    if (inner == nullptr) return fail(Message::ProvidersNotRecord, {key.id});
    for (const auto& [name, attribute] : provided) inner->attributes.insert_or_assign(name, attribute);
  }
  return {};
}

namespace {

// The validated uid of the document action a key names, found as `lookup` finds it.
std::optional<ast::EntityUID> document_action_uid(const SchemaDocument& schema, const ActionKey& key) {
  // Empty for a malformed namespace or an undeclared action. The action's own type is left out of
  // the reference, so qualification fills it in from the namespace, giving the uid under which the
  // built records are searched later.
  auto ns = ns_key(key.ns);
  if (!ns) return std::nullopt;
  auto def = schema.namespaces.find(*ns);
  if (def == schema.namespaces.end() || !def->second.actions.contains(key.id)) return std::nullopt;
  auto uid = js::to_entity_uid(js::qualify_with(js::ActionEntityUID<RawName>{key.id, std::nullopt}, js::namespace_name(*ns)));
  if (!uid) return std::nullopt;
  return *std::move(uid);
}

using Pairs = std::vector<std::pair<std::string, vtypes::AttributeType>>;

Pairs pairs_of(const vtypes::Attributes& attributes) { return Pairs(attributes.map().begin(), attributes.map().end()); }

// Per action: the temporal field standing for the others in the small build, and every field.
struct TemporalTargets {
  std::string stand_in;
  std::vector<const std::string*> names;
};

}  // namespace

// Any failure gives an empty optional without a reason, and `base` may already have been changed
// by then, so a caller that still needs the plain document must keep a copy.
std::optional<std::shared_ptr<const vschema::ValidatorSchema>> augmented_validator_schema(
    SchemaDocument& base, const std::vector<ContextField>& temporal_fields,
    const std::vector<ProviderField>& provider_fields, const orvane_policy_core::extensions::Extensions& extensions) {
  // Temporal fields: a field joins the small build when it reaches an action none before it did.
  std::map<ast::EntityUID, TemporalTargets> temporal;
  std::vector<const ContextField*> temporal_stand_ins;
  // Take f1 on actions a and b, f2 on b, and f3 on b and c. f1 is first at a and b and f3 is first
  // at c, so both join the small build; f2 is first nowhere and is only recorded under b.
  for (const ContextField& field : temporal_fields) {
    bool stands_in = false;
    for (const ActionKey& key : field.target_actions) {
      auto uid = document_action_uid(base, key);
      if (!uid) return std::nullopt;
      auto [at, fresh] = temporal.try_emplace(*std::move(uid));
      if (fresh) {
        at->second.stand_in = field.name;
        stands_in = true;
      }
      at->second.names.push_back(&field.name);
    }
    if (stands_in) temporal_stand_ins.push_back(&field);
  }
  // Provider fields: the first of each result type joins it.
  std::vector<ProviderField> provider_stand_ins;
  provider_stand_ins.reserve(provider_fields.size());  // `provided` points at their names
  std::vector<std::pair<const std::string*, const std::string*>> provided;  // field, stand-in
  provided.reserve(provider_fields.size());
  for (const ProviderField& field : provider_fields) {
    // Fields of equal result type resolve to equal attribute types, so one per type is enough: for
    // `String`, `Long`, `String` the third is mapped to the first. The search is linear in the
    // number of distinct types.
    auto same = std::find_if(provider_stand_ins.begin(), provider_stand_ins.end(),
                             [&](const ProviderField& in) { return in.result_schema_type == field.result_schema_type; });
    if (same == provider_stand_ins.end()) {
      provider_stand_ins.push_back(field);
      same = std::prev(provider_stand_ins.end());
    }
    provided.emplace_back(&field.name, &same->name);
  }

  // `base` itself becomes the small build's document: nothing above points into it.
  SchemaDocument& small = base;
  if (!add_bool_context_fields_of(small, temporal_stand_ins) || !add_provider_context_fields(small, provider_stand_ins)) {
    return std::nullopt;
  }
  auto fragment = vschema::from_schema_fragment(small);
  if (!fragment) return std::nullopt;
  std::vector<vschema::ConditionalFragment> fragments;
  fragments.push_back(*std::move(fragment));
  // The records, widened before the schema is assembled from them (once).
  auto built = vschema::ValidatorSchema::records_from_schema_fragments(std::move(fragments), extensions);
  if (!built) return std::nullopt;

  // Every context widened; actions whose small `providers` records are equal share one widened.
  std::vector<vschema::ValidatorActionId>& actions = built->actions;
  // Only the latest pair is kept, so the sharing works for neighbouring actions with equal
  // records; a differing record in between replaces it and the next one is widened anew.
  std::optional<std::pair<vtypes::AttributeType, vtypes::AttributeType>> last_providers;  // small, widened
  for (vschema::ValidatorActionId& action : actions) {
    const auto* record = action.context.as<vtypes::Type::Record>();
    // `record` points into `action.context`, so what is needed from it must be read before the
    // context is assigned at the end of the loop body.
    if (record == nullptr) return std::nullopt;
    Pairs pairs = pairs_of(record->attrs);
    bool widened = false;
    if (auto found = temporal.find(action.name); found != temporal.end()) {
      const vtypes::AttributeType* stand_in = record->attrs.get_attr(found->second.stand_in);
      if (stand_in == nullptr) return std::nullopt;
      pairs.reserve(pairs.size() + found->second.names.size());
      for (const std::string* name : found->second.names) pairs.emplace_back(*name, *stand_in);
      widened = true;
    }
    // Without provider fields a `providers` attribute that the schema declares itself is left as
    // it is. Null also covers an action without one, for instance one that has no `applies_to`.
    const vtypes::AttributeType* providers = provided.empty() ? nullptr : record->attrs.get_attr("providers");
    if (providers != nullptr) {
      if (!last_providers || !(last_providers->first == *providers)) {
        const auto* inner = providers->attr_type.as<vtypes::Type::Record>();
        if (inner == nullptr) return std::nullopt;
        Pairs fields = pairs_of(inner->attrs);
        fields.reserve(fields.size() + provided.size());
        for (const auto& [name, stand_in_name] : provided) {
          const vtypes::AttributeType* stand_in = inner->attrs.get_attr(*stand_in_name);
          if (stand_in == nullptr) return std::nullopt;
          fields.emplace_back(*name, *stand_in);
        }
        vtypes::Type widened_record =
            vtypes::Type::record_with_attributes(vtypes::Attributes::with_attributes(std::move(fields)), inner->open_attributes);
        // Whether `providers` is required is taken over from the small record, as is its openness
        // above; only the attributes grow.
        last_providers.emplace(*providers, vtypes::AttributeType{std::move(widened_record), providers->is_required});
      }
      pairs.emplace_back("providers", last_providers->second);  // later pairs win: replaces the small one
      widened = true;
    }
    if (widened) {
      action.context =
          vtypes::Type::record_with_attributes(vtypes::Attributes::with_attributes(std::move(pairs)), record->open_attributes);
    }
  }
  // The records are moved out of `built`, which must not be read after this. The maps are handed
  // over only once the contexts are widened, so the schema is made from the full set of fields.
  return vschema::ValidatorSchema::new_from_maps(std::move(built->entity_types), std::move(actions));
}

}  // namespace vestrin_language::orvaneify
