/*
 * Replaces action contexts given by type name with the full type written out.
 * `inline_context_references` resolves the names of the schema, tables the common types, follows
 * each action's reference to the type it reaches and lets `Expander` unfold the names inside that
 * type as JSON. The results are gathered first and written into the schema in a last pass, so a
 * failed expansion leaves the schema as it was. Cycles, excess size and a low stack end in a
 * message.
 */
#include "vestrin_language/orvaneify/context_inline.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/kernel/message_template.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/validator/schema/builtin.h"

namespace vestrin_language::orvaneify {

namespace ast = orvane_policy_core::ast;
namespace schema = orvane_policy_core::validator::schema;
using orvane_policy_core::kernel::fill_template;

namespace {

// The messages of the inlining, one table.
enum class Message {
  Resolve,
  ActionCycle,
  Expand,
  ChainCycle,
  Convert,
  ActionVanished,
  AppliesToVanished,
  TooLarge,
  RecursionLimit
};

// The switch has no default, so compilers can warn about a message without text; the empty return
// is for values outside the enum.
std::string_view message_template(Message m) {
  switch (m) {
    case Message::Resolve: return "resolve schema type references: {}";
    case Message::ActionCycle: return "action `{}` context reference is cyclic and cannot be resolved";
    case Message::Expand: return "action `{}`: {}";
    case Message::ChainCycle: return "context type reference chain is cyclic and cannot be resolved";
    case Message::Convert: return "convert resolved context type: {}";
    case Message::ActionVanished: return "internal: action vanished between phases";
    case Message::AppliesToVanished: return "internal: appliesTo vanished between phases";
    case Message::TooLarge: return "context type expansion exceeds the limit of {} type nodes";
    case Message::RecursionLimit: return "recursion limit reached";
  }
  return "";
}

// `args` go in the order of the `{}` marks: `Expand` takes the action first and the cause second.
std::string message(Message m, std::initializer_list<std::string_view> args = {}) {
  return fill_template(message_template(m), args);
}

// Gives the name when the type is a bare reference, and nothing when it is written out. The name
// may also be that of an entity type, so callers look it up among the common types to find out.
template <class N>
std::optional<std::string> reference_name(const json_schema::Type<N>& type) {
  if (const auto* r = type.template as<json_schema::kinds::CommonTypeRef<N>>()) return r->type_name.to_string();
  if (const auto* r = type.template as<json_schema::kinds::EntityOrCommon<N>>()) return r->type_name.to_string();
  return std::nullopt;
}

const std::set<std::string, std::less<>>& extension_type_names() {
  // Built at the first call and kept for the life of the program, so callers may hold the
  // reference.
  static const std::set<std::string, std::less<>> names = [] {
    std::set<std::string, std::less<>> out;
    for (const ast::Name& name : orvane_policy_core::extensions::Extensions::all_available().ext_types()) {
      out.insert(name.to_string());
    }
    return out;
  }();
  return names;
}

const orvane_policy_core::kernel::InternalResult<schema::BuiltinNames>& builtin_names() {
  // The result is kept whole, failure included; the caller has to test it before use.
  static const auto names =
      schema::BuiltinNames::from_extension_types(orvane_policy_core::extensions::Extensions::all_available().ext_types());
  return names;
}

// The expansion of one type. Besides the per-chain check, the names being expanded around the
// current place are remembered: meeting one of them again inside its own expansion (a type that
// contains itself) is the same cycle, one level further down.
class Expander {
 public:
  Expander(const DefinitionTable& definitions, const std::set<std::string, std::less<>>& extension_types)
      : definitions_(definitions), extension_types_(extension_types) {}

  // Unfolds one type: follows names until a definition that is not itself a name, then calls
  // itself on the attributes and the element. A failure returns without restoring `around_`, so an
  // expander that has failed is not to be used again.
  std::expected<Json, std::string> run(Json value) {
    if (orvane_policy_core::kernel::stack_is_low()) return std::unexpected(message(Message::RecursionLimit));
    // Counts each visit, not each distinct type. If `A` has two attributes of type `B` and `B` two
    // of type `Long`, the count is 1 + 2 + 4 = 7; every further such level doubles the last term,
    // which is what the limit holds back.
    if (++nodes_ > max_inline_nodes) {
      return std::unexpected(message(Message::TooLarge, {std::to_string(max_inline_nodes)}));
    }
    // Copied before the loop, because following a name replaces the whole of `value`, and these
    // two keys belong to the place of use.
    std::optional<Json> required;
    std::optional<Json> annotations;
    if (value.is_object()) {
      if (auto it = value.find("required"); it != value.end()) required = *it;
      if (auto it = value.find("annotations"); it != value.end()) annotations = *it;
    }
    std::set<std::string, std::less<>> seen;
    std::size_t entered = 0;
    bool replaced = false;
    while (value.is_object()) {
      auto type = value.find("type");
      if (type == value.end() || !type->is_string()) break;
      std::string name = type->get<std::string>();
      if (auto def = definitions_.find(name); def != definitions_.end()) {
        // If `T` has an attribute `next` of type `T`, the outer run puts `T` in `around_`, and the
        // run for `next` finds it there. Without this test the recursion would go on until another
        // limit stopped it.
        if (seen.contains(name) || std::find(around_.begin(), around_.end(), name) != around_.end()) {
          return std::unexpected(message(Message::ChainCycle));
        }
        seen.insert(name);
        around_.push_back(name);
        ++entered;
        // Invalidates `type`, which is why the name was copied out first. The loop then looks at
        // the new value, so `A` naming `B` naming a record ends at the record.
        value = def->second;
        replaced = true;
        continue;
      }
      // Tried after the definitions, so a common type of the same name wins. If `decimal` is in
      // the set, it becomes `__orvane::decimal`.
      if (extension_types_.contains(name)) *type = "__orvane::" + name;
      break;
    }
    if (replaced && value.is_object()) {
      // The place of use wins over the definition: `{"type": "T", "required": false}` with `T` as
      // `{"type": "Long"}` gives `{"type": "Long", "required": false}`.
      if (required) value["required"] = *required;
      if (annotations) value["annotations"] = *annotations;
    }
    if (value.is_object()) {
      if (auto attrs = value.find("attributes"); attrs != value.end() && attrs->is_object()) {
        // The keys are collected first because the loop below erases and inserts entries, which
        // would upset an iteration over the same object.
        std::vector<std::string> keys;
        for (auto it = attrs->begin(); it != attrs->end(); ++it) keys.push_back(it.key());
        for (const std::string& key : keys) {
          Json member = std::move((*attrs)[key]);
          attrs->erase(key);
          auto expanded = run(std::move(member));
          if (!expanded) return expanded;
          (*attrs)[key] = *std::move(expanded);
        }
      }
      if (auto element = value.find("element"); element != value.end()) {
        // Taken out before the erase, which makes the iterator `element` invalid; the result goes
        // back in by key.
        Json member = std::move(*element);
        value.erase("element");
        auto expanded = run(std::move(member));
        if (!expanded) return expanded;
        value["element"] = *std::move(expanded);
      }
    }
    // Drops the names this run added, so a sibling may use the same type again without being taken
    // for a cycle.
    around_.resize(around_.size() - entered);
    return value;
  }

 private:
  const DefinitionTable& definitions_;
  const std::set<std::string, std::less<>>& extension_types_;
  std::vector<std::string> around_;
  std::size_t nodes_ = 0;
};

using ResolvedType = json_schema::Type<ast::InternalName>;

// A context ready to be written back, with the keys to find its action. The type uses raw names,
// as the schema to be changed does, while the expansion starts from resolved ones.
struct Pending {
  std::optional<ast::Name> ns;
  std::string action;
  json_schema::Type<RawName> context;
};

bool has_context_reference(const SchemaDocument& schema) {
  for (const auto& [ns, def] : schema.namespaces) {
    for (const auto& [id, action] : def.actions) {
      if (action.applies_to && reference_name(action.applies_to->context.ty)) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> context_reference_name(const json_schema::Type<RawName>& type) {
  return reference_name(type);
}
std::optional<std::string> context_reference_name(const json_schema::Type<ast::InternalName>& type) {
  return reference_name(type);
}

std::expected<Json, std::string> normalize_value(Json value, const DefinitionTable& definitions,
                                                 const std::set<std::string, std::less<>>& extension_types) {
  // A new expander for each call, so the node count starts from zero for each context.
  return Expander(definitions, extension_types).run(std::move(value));
}

std::expected<json_schema::Type<RawName>, std::string> normalize_resolved_type(const Json& context,
                                                                               const DefinitionTable& definitions) {
  auto expanded = normalize_value(context, definitions, extension_type_names());
  if (!expanded) return std::unexpected(std::move(expanded).error());
  auto type = json_schema::type_from_json(*expanded);
  if (!type) return std::unexpected(message(Message::Convert, {type.error()}));
  return type;
}

std::expected<void, std::string> inline_context_references(SchemaDocument& schema) {
  // Spares schemas without such references the name resolution, and any failure in it.
  if (!has_context_reference(schema)) return {};
  const auto& names = builtin_names();
  if (!names) return std::unexpected(message(Message::Resolve, {names.error().message()}));
  auto resolved = schema::to_internal_name_fragment_with_resolved_types(schema, *names);
  if (!resolved) return std::unexpected(message(Message::Resolve, {resolved.error().message()}));

  std::map<std::string, const ResolvedType*, std::less<>> common_types;
  DefinitionTable definitions;
  for (const auto& [ns, def] : resolved->namespaces) {
    for (const auto& [id, common] : def.common_types) {
      // Common type `Ctx` in namespace `App` gets the key `App::Ctx`; without a namespace it is
      // `Ctx`. This must match the spelling `reference_name` returns for resolved names.
      std::string key = ns ? ns->to_string() + "::" + id.to_string() : id.to_string();
      // Points into `resolved`, which must stay untouched until the expansion is done.
      common_types.emplace(key, &common.ty);
      definitions.emplace(key, json_schema::to_json(common.ty));
    }
  }

  std::vector<Pending> pending;
  // The expansion depends on the type reached alone, so actions whose contexts reach the same
  // definition share one (a service usually gives many actions one context type).
  std::map<const ResolvedType*, json_schema::Type<RawName>> expanded_at;
  for (const auto& [ns, def] : resolved->namespaces) {
    for (const auto& [id, action] : def.actions) {
      if (!action.applies_to || !reference_name(action.applies_to->context.ty)) continue;
      const ResolvedType* current = &action.applies_to->context.ty;
      std::size_t count = 0;
      while (auto name = reference_name(*current)) {
        // With two common types, the longest chain without a cycle is `A`, `B`, then a name
        // outside the table: three steps, which pass. A fourth means that a type was visited
        // twice.
        if (++count > common_types.size() + 1) return std::unexpected(message(Message::ActionCycle, {id}));
        auto found = common_types.find(*name);
        // The name is not a common type, so `current` stays on the reference itself and is
        // expanded as it is.
        if (found == common_types.end()) break;
        current = found->second;
      }
      if (auto done = expanded_at.find(current); done != expanded_at.end()) {
        pending.push_back(Pending{ns, id, done->second});
        continue;
      }
      auto expanded = normalize_value(json_schema::to_json(*current), definitions, extension_type_names());
      if (!expanded) return std::unexpected(message(Message::Expand, {id, expanded.error()}));
      auto type = json_schema::type_from_json(*expanded);
      if (!type) return std::unexpected(message(Message::Convert, {type.error()}));
      // Copied into the cache before the next line moves the type away.
      expanded_at.emplace(current, *type);
      pending.push_back(Pending{ns, id, *std::move(type)});
    }
  }

  for (Pending& p : pending) {
    // Looked up anew by key, since the pending entries were gathered from the resolved form, not
    // from `schema`.
    auto ns = schema.namespaces.find(p.ns);
    if (ns == schema.namespaces.end()) return std::unexpected(message(Message::ActionVanished));
    auto action = ns->second.actions.find(p.action);
    if (action == ns->second.actions.end()) return std::unexpected(message(Message::ActionVanished));
    if (!action->second.applies_to) return std::unexpected(message(Message::AppliesToVanished));
    action->second.applies_to->context.ty = std::move(p.context);
  }
  return {};
}

}  // namespace vestrin_language::orvaneify
