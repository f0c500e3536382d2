// Event derivation over the read-only view of the policy schema.
#include "vestrin_language/event_schema/derive.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "event_schema/messages.h"
#include "orvane_policy_core/kernel/stack_guard.h"

namespace vestrin_language::event_schema {
namespace {

template <class T>
using Derived = std::expected<T, std::string>;

std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

// The resolution of a type: a record with the namespace it was found in, or nothing (not a
// record).
struct FoundRecord {
  const SchemaType::Record* record = nullptr;
  std::string ns;
};

// One instantiation: a declaration for one action.
class Instance {
 public:
  Instance(const ActionSchemaView& view, std::string_view ns, std::string_view action,
           std::string_view kind)
      : view_(view), ns_(ns), action_(action), kind_(kind),
        applies_(view.applies_to(ns, action)) {}

  Derived<DerivedFields> fields(const std::vector<FieldSpec>& list,
                                const std::vector<std::string>& prefix) {
    DerivedFields map;
    std::set<std::string> groups;
    for (const FieldSpec& field : list) {
      if (const auto* spread = std::get_if<Spread>(&field.kind)) {
        if (auto error = add_group(*spread, map, groups)) return fail(std::move(*error));
        continue;
      }
      const Named& named = std::get<Named>(field.kind);
      std::vector<std::string> path = prefix;
      path.push_back(named.name);
      Derived<DerivedFieldNode> node = field_node(named, path);
      if (!node) return std::unexpected(std::move(node.error()));
      if (named.pin) pins_.push_back(Pin{path, named.pin->path(), named.pin->is_context()});
      if (map.contains(named.name)) {
        if (groups.contains(named.name)) {
          return fail(text::fill(text::shadows_group, {named.name, action_, kind_, named.name}));
        }
        return fail(text::fill(text::duplicate_field, {named.name, action_, kind_}));
      }
      map.emplace(named.name, std::move(*node));
    }
    return map;
  }

  std::vector<Pin> take_pins() { return std::move(pins_); }

 private:
  std::optional<std::string> add_group(const Spread& spread, DerivedFields& map,
                                       std::set<std::string>& groups) {
    if (spread.selector == Selector::PrincipalType || spread.selector == Selector::ResourceType) {
      return text::fill(text::cannot_spread, {selector_word(spread.selector)});
    }
    const std::string name = spread.selector == Selector::Inputs ? "input" : "output";
    Derived<DerivedFields> children = context_group(name);
    if (!children) return std::move(children.error());
    if (map.contains(name)) {
      return text::fill(text::group_collision,
                        {name, selector_word(spread.selector), action_, kind_, name});
    }
    map.emplace(name, DerivedFieldNode{Record{std::move(*children)}});
    groups.insert(name);
    return std::nullopt;
  }

  Derived<DerivedFieldNode> field_node(const Named& named, const std::vector<std::string>& path) {
    if (const auto* record = std::get_if<RecordType>(&named.ty.kind)) {
      if (orvane_policy_core::kernel::stack_is_low()) {
        return fail(std::string(orvane_policy_core::kernel::recursion_limit_message));
      }
      Derived<DerivedFields> children = fields(record->fields, path);
      if (!children) return std::unexpected(std::move(children.error()));
      return DerivedFieldNode{Record{std::move(*children)}};
    }
    if (const auto* concrete = std::get_if<Concrete>(&named.ty.kind)) {
      return DerivedFieldNode{TypeText{text::joined(concrete->path, "::")}};
    }
    const Selector selector = std::get<SelectorCall>(named.ty.kind).selector;
    if (selector == Selector::Inputs || selector == Selector::Outputs) {
      return fail(text::fill(text::not_a_field_type, {selector_word(selector)}));
    }
    std::vector<std::string> names;
    if (applies_ != nullptr) {
      names = selector == Selector::PrincipalType ? applies_->principal_types
                                                  : applies_->resource_types;
    }
    return DerivedFieldNode{EntityTypes{std::move(names)}};
  }

  // The children of the context attribute `name`, when the context is a record holding a record
  // there; empty otherwise.
  Derived<DerivedFields> context_group(const std::string& name) {
    if (applies_ == nullptr) return DerivedFields{};
    Derived<std::optional<FoundRecord>> context = resolve(applies_->context, ns_, 0);
    if (!context) return std::unexpected(std::move(context.error()));
    if (!*context) return DerivedFields{};
    for (const SchemaAttribute& attribute : (*context)->record->attributes) {
      if (attribute.name != name) continue;
      int visited = 0;
      Derived<DerivedFieldNode> node = type_node(attribute.type, (*context)->ns, 0, visited);
      if (!node) return std::unexpected(std::move(node.error()));
      if (auto* record = std::get_if<Record>(&node->kind)) return std::move(record->children);
      return DerivedFields{};
    }
    return DerivedFields{};
  }

  // Recursion here is bounded by the depth limit (at most 65 frames), and the guard stops it
  // first on a stack too small even for those.
  Derived<DerivedFieldNode> type_node(const SchemaType& type, const std::string& ns, int depth,
                                      int& visited) {
    if (depth > max_record_depth) {
      return fail(text::fill(text::too_deep, {std::to_string(max_record_depth)}));
    }
    if (orvane_policy_core::kernel::stack_is_low()) {
      return fail(std::string(orvane_policy_core::kernel::recursion_limit_message));
    }
    if (++visited > max_group_fields) {
      return fail(text::fill(text::too_many, {std::to_string(max_group_fields)}));
    }
    Derived<std::optional<FoundRecord>> found = resolve(type, ns, depth);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return DerivedFieldNode{TypeText{type.printed()}};
    Record out;
    for (const SchemaAttribute& attribute : (*found)->record->attributes) {
      Derived<DerivedFieldNode> child = type_node(attribute.type, (*found)->ns, depth + 1, visited);
      if (!child) return child;
      out.children.insert_or_assign(attribute.name, std::move(*child));
    }
    return DerivedFieldNode{std::move(out)};
  }

  // Follows common-type references from `type` in `ns`, `hops` hops already counted.
  Derived<std::optional<FoundRecord>> resolve(const SchemaType& type, std::string ns, int hops) {
    const SchemaType* at = &type;
    while (true) {
      if (hops > max_alias_hops) {
        return fail(text::fill(text::too_many_aliases, {std::to_string(max_alias_hops)}));
      }
      if (const auto* record = std::get_if<SchemaType::Record>(&at->kind)) {
        return FoundRecord{record, std::move(ns)};
      }
      const auto* reference = std::get_if<SchemaType::Reference>(&at->kind);
      if (reference == nullptr) return std::nullopt;
      const std::string& name = reference->name;
      if (name == "__orvane" || name.starts_with("__orvane::")) return std::nullopt;
      const std::size_t split = name.rfind("::");
      const bool qualified = split != std::string::npos;
      std::string target = ns;
      std::string base = name;
      if (qualified) {
        target = name.substr(0, split);
        base = name.substr(split + 2);
        if (std::optional<std::string> error = view_.namespace_name_error(target)) {
          return fail(text::fill(text::bad_namespace, {target, *error}));
        }
      }
      if (!view_.has_namespace(target)) return std::nullopt;
      if (const SchemaType* common = view_.common_type(target, base)) {
        at = common;
        ns = std::move(target);
        ++hops;
        continue;
      }
      if (view_.has_entity_type(target, base)) return std::nullopt;
      if (qualified) return fail(text::fill(text::unresolved_reference, {name}));
      return std::nullopt;
    }
  }

  const ActionSchemaView& view_;
  std::string ns_;
  std::string action_;
  std::string kind_;
  const AppliesTo* applies_;
  std::vector<Pin> pins_;
};

}  // namespace

std::string SchemaType::printed() const {
  if (const auto* reference = std::get_if<Reference>(&kind)) return reference->name;
  if (const auto* other = std::get_if<Other>(&kind)) return other->printed;
  return "{...}";
}

namespace {

// Equal as derivation reads them. The pairs still to compare are kept on a list, so no nesting
// of records costs a native frame per level.
bool same_types(const SchemaType& a, const SchemaType& b) {
  std::vector<std::pair<const SchemaType*, const SchemaType*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->kind.index() != y->kind.index()) return false;
    if (const auto* reference = std::get_if<SchemaType::Reference>(&x->kind)) {
      if (reference->name != std::get<SchemaType::Reference>(y->kind).name) return false;
    } else if (const auto* other = std::get_if<SchemaType::Other>(&x->kind)) {
      if (other->printed != std::get<SchemaType::Other>(y->kind).printed) return false;
    } else {
      const auto& left = std::get<SchemaType::Record>(x->kind).attributes;
      const auto& right = std::get<SchemaType::Record>(y->kind).attributes;
      if (left.size() != right.size()) return false;
      for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i].name != right[i].name) return false;
        pending.emplace_back(&left[i].type, &right[i].type);
      }
    }
  }
  return true;
}

// Two actions of one namespace whose applies-to parts are equal (or both missing) derive the
// same fields and pins from every declaration: only the messages of a failure name the action.
bool same_applies(const AppliesTo* a, const AppliesTo* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->principal_types == b->principal_types && a->resource_types == b->resource_types &&
         same_types(a->context, b->context);
}

}  // namespace

namespace {

// `derive`, or with `every_action` false `derive_shapes`: an action like the one before it then
// gets no events of its own.
std::expected<DerivedEventSchema, std::string> derive_events(const EventSchema& schema,
                                                             const ActionSchemaView& policy_schema,
                                                             bool every_action) {
  DerivedEventSchema out;
  out.max_window = schema.max_window.value_or(
      Interval{24, extension::temporal::ast::TimeUnit::Hours});
  // Every namespace's actions first, so the events are placed once, at their count.
  struct Space {
    std::string ns;
    std::vector<std::string> actions;
    std::vector<const AppliesTo*> applies;  // beside `actions`
  };
  std::vector<Space> spaces;
  std::size_t count = 0;
  for (std::string& ns : policy_schema.namespaces()) {
    std::vector<std::string> actions = policy_schema.actions(ns);
    std::vector<const AppliesTo*> applies = policy_schema.applies_to_each(ns);
    // A view whose two lists disagree is asked action by action.
    if (applies.size() != actions.size()) applies = policy_schema.ActionSchemaView::applies_to_each(ns);
    count += actions.size();
    spaces.push_back(Space{std::move(ns), std::move(actions), std::move(applies)});
  }
  if (every_action) out.events.reserve(count * schema.decls.size());
  for (const auto& [ns, actions, applies_list] : spaces) {
    std::vector<std::string> segments;
    if (!ns.empty()) segments = text::split(ns, "::");
    segments.emplace_back("Action");
    // One list for all the namespace's events: a copy per event was most of their cost.
    const Shared<std::vector<std::string>> action_type(std::move(segments));
    // The events of the last action derived here, the pattern for the next ones of its shape:
    // a large schema declares many actions alike, and copying their fields skips the derivation.
    std::optional<std::size_t> pattern;
    const AppliesTo* pattern_applies = nullptr;
    for (std::size_t a = 0; a < actions.size(); ++a) {
      const std::string& action = actions[a];
      const AppliesTo* applies = applies_list[a];
      if (pattern && same_applies(applies, pattern_applies)) {
        if (!every_action) continue;
        for (std::size_t d = 0; d < schema.decls.size(); ++d) {
          const DerivedEvent& like = out.events[*pattern + d];
          // Built whole in its place, so the pattern's action is never copied only to be
          // overwritten, nor the event moved in.
          out.events.emplace_back(like.action_type, action, like.kind, like.pins, like.fields, like.decision);
        }
        continue;
      }
      pattern = out.events.size();
      pattern_applies = applies;
      for (const EventDecl& decl : schema.decls) {
        Instance instance(policy_schema, ns, action, decl.kind);
        Derived<DerivedFields> fields = instance.fields(decl.fields, {});
        if (!fields) return std::unexpected(std::move(fields.error()));
        DerivedEvent event;
        event.action_type = action_type;
        event.action = action;
        event.kind = decl.kind;
        event.pins = instance.take_pins();
        event.fields = std::move(*fields);
        event.decision = decl.decision;
        out.events.push_back(std::move(event));
      }
    }
  }
  return out;
}

}  // namespace

std::expected<DerivedEventSchema, std::string> derive(const EventSchema& schema,
                                                      const ActionSchemaView& policy_schema) {
  return derive_events(schema, policy_schema, true);
}

std::expected<DerivedEventSchema, std::string> derive_shapes(const EventSchema& schema,
                                                             const ActionSchemaView& policy_schema) {
  return derive_events(schema, policy_schema, false);
}

std::string action_schema_parse_error(std::string_view rendering) {
  return text::fill(text::parse_action_schema, {rendering});
}

}  // namespace vestrin_language::event_schema
