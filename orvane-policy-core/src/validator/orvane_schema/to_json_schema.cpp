// Schema text's syntax tree to the schema document, in four steps: split off the unqualified
// declarations, build one name record per namespace (repeated and reserved names), key the
// records by namespace (repeated namespaces), convert every namespace. The first step that
// fails decides the result, with the errors it gathered.
#include "orvane_policy_core/validator/orvane_schema/to_json_schema.h"

#include <algorithm>
#include <functional>

#include "orvane_policy_core/est/policy.h"
#include "orvane_policy_core/kernel/ordered_insert.h"
#include "orvane_policy_core/kernel/position_table.h"
#include "orvane_policy_core/kernel/stack_switch.h"

namespace orvane_policy_core::validator::orvane_schema {

namespace {

namespace core = ::orvane_policy_core::ast;
namespace js = json_schema;
using schema::RawName;
using Errors = ToJsonSchemaErrors;

bool is_reserved_word(std::string_view text) { return text == core::reserved_namespace_word; }

RawName raw_name(ast::Path path) {
  return RawName(core::InternalName(std::move(path.basename), std::move(path.prefix), std::move(path.loc)));
}

std::vector<RawName> raw_names(std::vector<ast::Path> paths) {
  std::vector<RawName> out;
  out.reserve(paths.size());
  for (auto& path : paths) out.push_back(raw_name(std::move(path)));
  return out;
}

// ---- Step 1 ---------------------------------------------------------------------------------

// Namespaces with a path in text order, then one namespace holding every unqualified
// declaration in text order (none when there are none).
std::vector<ast::Annotated<ast::Namespace>> split_unqualified_namespace(ast::Schema schema) {
  std::vector<ast::Annotated<ast::Namespace>> out;
  ast::Namespace unqualified;
  // Counted first: the first unnamed namespace's list is taken whole (the parse leaves room in
  // it for the rest), and no list of a large schema's declarations is grown by doubling.
  std::size_t unqualified_count = 0;
  for (const auto& ns : schema) {
    if (!ns.data.name) unqualified_count += ns.data.decls.size();
  }
  bool first = true;
  for (auto& ns : schema) {
    if (ns.data.name) {
      out.push_back(std::move(ns));
    } else if (first) {
      first = false;
      unqualified.decls = std::move(ns.data.decls);
      unqualified.decls.reserve(unqualified_count);
    } else {
      for (auto& decl : ns.data.decls) unqualified.decls.push_back(std::move(decl));
    }
  }
  if (!unqualified.decls.empty()) out.push_back(ast::Annotated<ast::Namespace>{std::move(unqualified), {}});
  return out;
}

// ---- Step 2 ---------------------------------------------------------------------------------

// The namespace's name; a reserved component is an error naming the whole path.
std::expected<std::optional<core::Name>, ToJsonSchemaError> namespace_name(const ast::Namespace& ns) {
  if (!ns.name) return std::nullopt;
  core::InternalName name(ns.name->basename, ns.name->prefix, ns.name->loc);
  auto checked = core::Name::try_from(name);
  if (!checked) return std::unexpected(ToJsonSchemaError(ReservedName{name.to_string(), ns.name->loc}));
  return std::optional<core::Name>(std::move(*checked));
}

// Records every name of one kind; the first repeat is the error. The names are views of the
// tree, which outlives the set. Found through one table of places sized once: a schema of tens
// of thousands of names costs no allocation per name.
class NameSet {
  // Before its users: they deduce its type.
  auto name_at() const {
    return [this](std::size_t place) { return names_[place].first; };
  }

 public:
  explicit NameSet(std::size_t expected) {
    names_.reserve(expected);
    places_.reserve(expected, 0, name_at());
  }

  std::expected<void, ToJsonSchemaError> insert(std::string_view name, const std::optional<Loc>& loc) {
    const std::size_t held = places_.find_or_insert(name, names_.size(), name_at());
    if (held != kernel::no_position) {
      return std::unexpected(ToJsonSchemaError(DuplicateDeclarations{std::string(name), *names_[held].second, loc}));
    }
    names_.emplace_back(name, &loc);
    return {};
  }

 private:
  kernel::PositionTable<std::hash<std::string_view>> places_;
  std::vector<std::pair<std::string_view, const std::optional<Loc>*>> names_;
};

struct NamedRecord {
  std::optional<core::Name> name;
  NamespaceRecord record;
};

std::expected<NamedRecord, ToJsonSchemaError> namespace_record(const ast::Namespace& ns,
                                                               const std::vector<std::string>& builtins) {
  auto name = namespace_name(ns);
  if (!name) return std::unexpected(std::move(name.error()));
  NamedRecord out{std::move(*name), {}};
  out.record.loc = ns.name ? ns.name->loc : std::nullopt;
  // Each set sized for its kind's declarations (a name or more each), so a large schema's sets
  // are placed once instead of grown and placed again.
  std::size_t counts[3] = {0, 0, 0};
  for (const auto& decl : ns.decls) {
    const auto& kind = decl.data.node.kind;
    ++counts[std::holds_alternative<ast::EntityDecl>(kind) ? 0 : std::holds_alternative<ast::ActionDecl>(kind) ? 1 : 2];
  }
  NameSet entities(counts[0]), actions(counts[1]), common_types(counts[2]);
  // Entity names, then action names, then common-type names, each in text order. The entity
  // names are the tree's until the few that can warn are known.
  std::vector<const ast::Node<core::Id>*> entity_names;
  entity_names.reserve(counts[0]);
  for (const auto& decl : ns.decls) {
    const auto* entity = std::get_if<ast::EntityDecl>(&decl.data.node.kind);
    if (!entity) continue;
    for (const auto& id : entity->names()) {
      if (auto ok = entities.insert(id.node.as_str(), id.loc); !ok) return std::unexpected(std::move(ok.error()));
      entity_names.push_back(&id);
    }
  }
  for (const auto& decl : ns.decls) {
    const auto* action = std::get_if<ast::ActionDecl>(&decl.data.node.kind);
    if (!action) continue;
    for (const auto& name : action->names) {
      if (auto ok = actions.insert(name.node, name.loc); !ok) return std::unexpected(std::move(ok.error()));
    }
  }
  for (const auto& decl : ns.decls) {
    const auto* type = std::get_if<ast::TypeDecl>(&decl.data.node.kind);
    if (!type) continue;
    if (auto ok = common_types.insert(type->name.node.as_str(), type->name.loc); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    out.record.common_types.emplace(type->name.node, type->name.loc);
  }
  // Only the entity names that can warn are kept.
  std::vector<std::pair<core::Id, std::optional<Loc>>> warning_names;
  for (const auto* entity : entity_names) {
    if (out.record.common_types.contains(entity->node) ||
        std::find(builtins.begin(), builtins.end(), entity->node.as_str()) != builtins.end()) {
      warning_names.emplace_back(entity->node, entity->loc);
    }
  }
  kernel::assign_sorted(out.record.entities, warning_names);
  return out;
}

// ---- Step 4: types --------------------------------------------------------------------------

js::Type<RawName> convert_type(ast::Node<ast::Type> type);
js::Type<RawName> convert_type_here(ast::Node<ast::Type> type);

std::pair<std::string, js::TypeOfAttribute<RawName>> convert_attr_decl(ast::Annotated<ast::AttrDecl> attr) {
  return {std::move(attr.data.name.node),
          js::TypeOfAttribute<RawName>(convert_type(std::move(attr.data.ty)), est::annotations_from(attr.annotations),
                                       attr.data.required)};
}

// A closed record; a later attribute of the same name replaces an earlier one. Each attribute
// is placed with the place after the last one for a hint, as declarations are (`convert_into`):
// names written in order, or numbered in text order, are placed without a search each.
js::Type<RawName> convert_record(std::vector<ast::Node<ast::Annotated<ast::AttrDecl>>> attrs, std::optional<Loc> loc) {
  js::AttributesMap<RawName> out;
  auto hint = out.end();
  for (auto& attr : attrs) {
    auto [name, converted] = convert_attr_decl(std::move(attr.node));
    hint = std::next(out.insert_or_assign(hint, std::move(name), std::move(converted)));
  }
  return js::Type<RawName>(js::RecordType<RawName>{std::move(out), false}, std::move(loc));
}

// The parser bounds type nesting (`ast::max_type_nesting`); each level still asks for stack
// room, so a caller on a small stack is not overflowed by a text the parser accepted.
js::Type<RawName> convert_type(ast::Node<ast::Type> type) {
  return kernel::with_stack_room([&] { return convert_type_here(std::move(type)); });
}

js::Type<RawName> convert_type_here(ast::Node<ast::Type> type) {
  if (auto* set = std::get_if<ast::SetOf>(&type.node.kind)) {
    return js::Type<RawName>(js::kinds::Set<RawName>{js::Box<js::Type<RawName>>(convert_type(std::move(*set->element)))},
                             std::move(type.loc));
  }
  if (auto* named = std::get_if<ast::Named>(&type.node.kind)) {
    return js::Type<RawName>(js::kinds::EntityOrCommon<RawName>{raw_name(std::move(named->path))}, std::move(type.loc));
  }
  return convert_record(std::move(std::get<ast::RecordOf>(type.node.kind).attrs), std::move(type.loc));
}

// ---- Step 4: declarations -------------------------------------------------------------------

// Each name's entry goes to `emit(id, entity)` in order; the errors of the declaration (none
// when it converted).
template <class Emit>
Errors convert_entity_decl(ast::Annotated<ast::Node<ast::Declaration>> decl, Emit&& emit) {
  auto& entity = std::get<ast::EntityDecl>(decl.data.node.kind);
  std::vector<ast::Node<ast::Id>> names;
  std::variant<js::StandardEntityType<RawName>, js::EnumEntityType> kind{js::EnumEntityType{}};
  if (auto* standard = std::get_if<ast::StandardEntityDecl>(&entity.kind)) {
    names = std::move(standard->names);
    js::StandardEntityType<RawName> out{raw_names(std::move(standard->member_of_types)),
                                        {convert_record(std::move(standard->attrs.node), std::move(standard->attrs.loc))},
                                        std::nullopt};
    if (standard->tags) out.tags = convert_type(std::move(*standard->tags));
    kind = std::move(out);
  } else {
    auto& enumerated = std::get<ast::EnumEntityDecl>(entity.kind);
    names = std::move(enumerated.names);
    js::EnumEntityType out;
    for (auto& choice : enumerated.choices) out.choices.push_back(std::move(choice.node));
    kind = std::move(out);
  }
  est::Annotations annotations = est::annotations_from(decl.annotations);
  Errors errors;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto& name = names[i];
    if (is_reserved_word(name.node.as_str())) {
      errors.push_back(ReservedName{name.node.as_str(), name.loc});
      continue;
    }
    auto id = core::UnreservedId::try_from(std::move(name.node));
    if (!id) {  // the check above rules this out
      errors.push_back(ReservedName{std::string(core::reserved_namespace_word), name.loc});
      continue;
    }
    // The last name takes the declaration's parts; the others copy them.
    if (i + 1 == names.size()) {
      emit(std::move(*id), js::EntityType<RawName>{std::move(kind), std::move(annotations), decl.data.loc});
    } else {
      emit(std::move(*id), js::EntityType<RawName>{kind, annotations, decl.data.loc});
    }
  }
  return errors;
}

struct Slot {
  std::vector<RawName> types;
  std::optional<Loc> loc;
};

std::expected<js::ApplySpec<RawName>, ToJsonSchemaError> convert_app_decls(std::vector<ast::Node<ast::AppDecl>> items,
                                                                         const ast::Node<std::string>& first_name) {
  std::optional<Slot> principal, resource;
  std::optional<std::pair<js::Type<RawName>, std::optional<Loc>>> context;
  for (auto& item : items) {
    if (auto* ctx = std::get_if<ast::ContextType>(&item.node.kind)) {
      if (context) return std::unexpected(ToJsonSchemaError(DuplicateContext{first_name.node, context->second, item.loc}));
      if (auto* path = std::get_if<ast::Path>(&ctx->context)) {
        context.emplace(js::Type<RawName>(js::kinds::CommonTypeRef<RawName>{raw_name(std::move(*path))}, item.loc),
                        item.loc);
      } else {
        auto& record = std::get<ast::AttrDecls>(ctx->context);
        context.emplace(convert_record(std::move(record.node), std::move(record.loc)), item.loc);
      }
      continue;
    }
    auto& pr = std::get<ast::PrincipalOrResource>(item.node.kind);
    std::optional<Slot>& slot = pr.kind.node == ast::PR::Principal ? principal : resource;
    if (slot) {
      return std::unexpected(
          ToJsonSchemaError(DuplicatePrincipalOrResource{first_name.node, pr.kind.node, slot->loc, item.loc}));
    }
    if (!pr.types) {
      return std::unexpected(ToJsonSchemaError(
          NoPrincipalOrResource{pr.kind.node, first_name.node, MissingOrEmpty::Empty, item.loc, first_name.loc}));
    }
    slot = Slot{raw_names(std::move(*pr.types)), item.loc};
  }
  for (auto [slot, kind] : {std::pair{&resource, ast::PR::Resource}, std::pair{&principal, ast::PR::Principal}}) {
    if (!*slot) {
      return std::unexpected(
          ToJsonSchemaError(NoPrincipalOrResource{kind, first_name.node, MissingOrEmpty::Missing, std::nullopt, first_name.loc}));
    }
  }
  js::Type<RawName> context_type = context ? std::move(context->first) : js::Type<RawName>::record({}, false);
  return js::ApplySpec<RawName>{std::move(resource->types), std::move(principal->types), {std::move(context_type)}};
}

// As `convert_entity_decl`.
template <class Emit>
Errors convert_action_decl(ast::Annotated<ast::Node<ast::Declaration>> decl, Emit&& emit) {
  auto& action = std::get<ast::ActionDecl>(decl.data.node.kind);
  js::ApplySpec<RawName> spec{{}, {}, {js::Type<RawName>::record({}, false)}};
  if (action.app_decls) {
    auto converted = convert_app_decls(std::move(action.app_decls->node), action.names.front());
    if (!converted) return Errors{std::move(converted.error())};
    spec = std::move(*converted);
  }
  std::optional<std::vector<js::ActionEntityUID<RawName>>> parents;
  if (action.parents) {
    parents.emplace();
    for (auto& parent : *action.parents) {
      std::optional<RawName> ty;
      if (parent.node.path) ty = raw_name(std::move(*parent.node.path));
      parents->push_back(js::ActionEntityUID<RawName>{std::move(parent.node.eid), std::move(ty)});
    }
  }
  est::Annotations annotations = est::annotations_from(decl.annotations);
  // The last name takes the parts themselves; any before it, copies.
  for (std::size_t i = 0; i + 1 < action.names.size(); ++i) {
    emit(std::move(action.names[i].node), js::ActionType<RawName>{std::nullopt, spec, parents, annotations, decl.data.loc});
  }
  if (!action.names.empty()) {
    emit(std::move(action.names.back().node), js::ActionType<RawName>{std::nullopt, std::move(spec), std::move(parents),
                                                                      std::move(annotations), decl.data.loc});
  }
  return {};
}

std::expected<std::pair<js::CommonTypeId, js::CommonType<RawName>>, ToJsonSchemaError> convert_common_type(
    ast::Annotated<ast::Node<ast::Declaration>> decl) {
  auto& type = std::get<ast::TypeDecl>(decl.data.node.kind);
  const std::string text = type.name.node.as_str();
  if (is_reserved_word(text)) return std::unexpected(ToJsonSchemaError(ReservedName{text, type.name.loc}));
  auto unreserved = core::UnreservedId::try_from(std::move(type.name.node));
  if (!unreserved) return std::unexpected(ToJsonSchemaError(ReservedName{text, type.name.loc}));
  auto id = js::CommonTypeId::make(std::move(*unreserved));
  if (!id) return std::unexpected(ToJsonSchemaError(ReservedSchemaKeyword{text, type.name.loc}));
  return std::pair{std::move(*id), js::CommonType<RawName>{convert_type(std::move(type.def)),
                                                          est::annotations_from(decl.annotations), decl.data.loc}};
}

// Runs `convert` over every declaration in text order, all of them; each entry goes into `map`
// as it is made (a later one of a name replaces an earlier), so no list of a large schema's
// entries is built beside the map. Each entry is placed with the place after the last one for
// a hint: names written in order go at the end, and a run of names numbered in text order
// (`a10`, `a11`, ... among `a0` ... `a9` placed before) goes in after its predecessor, the
// search taken only where a run crosses a name placed before. The errors of every failing
// declaration in order; the map is to be dropped when there are any.
template <class Map, class Convert>
Errors convert_into(std::vector<ast::Annotated<ast::Node<ast::Declaration>>> decls, Map& map, Convert convert) {
  Errors errors;
  auto hint = map.end();
  for (auto& decl : decls) {
    Errors failed = convert(std::move(decl), [&](auto&& key, auto&& value) {
      hint = std::next(
          map.insert_or_assign(hint, std::forward<decltype(key)>(key), std::forward<decltype(value)>(value)));
    });
    for (auto& e : failed) errors.push_back(std::move(e));
  }
  return errors;
}

struct PartitionedDecls {
  std::vector<ast::Annotated<ast::Node<ast::Declaration>>> entities, actions, common_types;
};

// The kind with the most declarations stays in the given list, closed up in place (a large
// schema's list is tens of megabytes, and a second list of its size, grown by doubling, would be
// touched, copied into and freed again); the others move out into lists of their exact size.
// Each kind keeps text order.
PartitionedDecls into_partition_decls(std::vector<ast::Annotated<ast::Node<ast::Declaration>>> decls) {
  enum Kind : std::size_t { Entity, Action, Common };
  auto kind_of = [](const ast::Annotated<ast::Node<ast::Declaration>>& decl) {
    const auto& kind = decl.data.node.kind;
    return std::holds_alternative<ast::EntityDecl>(kind) ? Entity
           : std::holds_alternative<ast::ActionDecl>(kind) ? Action
                                                           : Common;
  };
  std::size_t counts[3] = {0, 0, 0};
  for (const auto& decl : decls) ++counts[kind_of(decl)];
  const Kind staying = counts[Action] > counts[Entity] && counts[Action] >= counts[Common] ? Action
                       : counts[Common] > counts[Entity]                                    ? Common
                                                                                            : Entity;
  PartitionedDecls out;
  std::vector<ast::Annotated<ast::Node<ast::Declaration>>>* lists[3] = {&out.entities, &out.actions, &out.common_types};
  for (std::size_t k = 0; k < 3; ++k) {
    if (k != staying) lists[k]->reserve(counts[k]);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < decls.size(); ++i) {
    const Kind kind = kind_of(decls[i]);
    if (kind == staying) {
      if (kept != i) decls[kept] = std::move(decls[i]);
      ++kept;
    } else {
      lists[kind]->push_back(std::move(decls[i]));
    }
  }
  decls.erase(decls.begin() + static_cast<std::ptrdiff_t>(kept), decls.end());
  *lists[staying] = std::move(decls);
  return out;
}

// One namespace's definition: its entity declarations' errors, else its actions', else the
// first failing common type's.
std::expected<js::NamespaceDefinition<RawName>, Errors> namespace_definition(ast::Annotated<ast::Namespace> ns) {
  PartitionedDecls parts = into_partition_decls(std::move(ns.data.decls));
  js::NamespaceDefinition<RawName> out;
  Errors errors = convert_into(std::move(parts.entities), out.entity_types,
                               [](auto decl, auto&& emit) { return convert_entity_decl(std::move(decl), emit); });
  if (!errors.empty()) return std::unexpected(std::move(errors));
  errors = convert_into(std::move(parts.actions), out.actions,
                        [](auto decl, auto&& emit) { return convert_action_decl(std::move(decl), emit); });
  if (!errors.empty()) return std::unexpected(std::move(errors));
  for (auto& decl : parts.common_types) {
    auto common = convert_common_type(std::move(decl));
    if (!common) return std::unexpected(Errors{std::move(common.error())});
    out.common_types.insert_or_assign(std::move(common->first), std::move(common->second));
  }
  out.annotations = est::annotations_from(ns.annotations);
  return out;
}

}  // namespace

std::expected<ConvertedSchema, ToJsonSchemaErrors> orvane_schema_to_json_schema(ast::Schema schema,
                                                                                const extensions::Extensions& extensions) {
  // Step 1.
  std::vector<ast::Annotated<ast::Namespace>> namespaces = split_unqualified_namespace(std::move(schema));

  // Step 2: every namespace's first error.
  std::vector<NamedRecord> records;
  Errors errors;
  const std::vector<std::string> builtins = builtin_type_names(extensions);
  for (const auto& ns : namespaces) {
    auto record = namespace_record(ns.data, builtins);
    if (!record) {
      errors.push_back(std::move(record.error()));
    } else {
      records.push_back(std::move(*record));
    }
  }
  if (!errors.empty()) return std::unexpected(std::move(errors));

  // Step 3: the first repeated namespace.
  std::map<std::optional<core::Name>, NamespaceRecord> by_name;
  for (auto& record : records) {
    auto at = by_name.find(record.name);
    if (at != by_name.end()) {
      return std::unexpected(Errors{DuplicateNamespace{record.name ? record.name->to_string() : std::string(),
                                                       at->second.loc, record.record.loc}});
    }
    by_name.emplace(std::move(record.name), std::move(record.record));
  }

  // Step 4: every namespace, the errors of all failing ones in list order.
  js::Fragment<RawName> fragment;
  for (auto& ns : namespaces) {
    auto key = namespace_name(ns.data);
    if (!key) {  // step 2 passed, so this cannot fail
      errors.push_back(std::move(key.error()));
      continue;
    }
    auto definition = namespace_definition(std::move(ns));
    if (!definition) {
      for (auto& e : definition.error()) errors.push_back(std::move(e));
      continue;
    }
    fragment.namespaces.insert_or_assign(std::move(*key), std::move(*definition));
  }
  if (!errors.empty()) return std::unexpected(std::move(errors));
  return ConvertedSchema{std::move(fragment), compute_namespace_warnings(by_name, extensions)};
}

}  // namespace orvane_policy_core::validator::orvane_schema
