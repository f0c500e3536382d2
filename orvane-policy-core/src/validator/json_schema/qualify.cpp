/*
 * Turns the type names of a schema in JSON form into resolved ones, in passes that each build a
 * new tree and leave their input unchanged. The conditional pass cannot fail: it joins each raw
 * name with the namespace it stands in and yields a name that may still have several candidates.
 * The full pass picks among those candidates by asking AllDefs, so the definitions must be
 * collected before it runs. A last pass, also guided by AllDefs, replaces each entity-or-common
 * node with a common type reference or an entity type. In the passes that can fail, the first
 * error stops the work and is returned through std::expected.
 */
#include "orvane_policy_core/validator/json_schema/qualify.h"

#include <utility>

#include "orvane_policy_core/validator/json_schema/type_walk.h"

namespace orvane_policy_core::validator::json_schema {

using ast::InternalName;
using schema::ReferenceType;

namespace {

// A namespace definition with each common type, entity type and action rebuilt in key order;
// the first failure ends the rebuild.
template <class N2, class N, class CommonStep, class EntityStep, class ActionStep>
std::expected<NamespaceDefinition<N2>, SchemaError> rebuild_namespace(const NamespaceDefinition<N>& def, CommonStep&& common_step,
                                                                      EntityStep&& entity_step, ActionStep&& action_step) {
  // N2 comes first among the template parameters so that a caller names only it and the rest is
  // deduced. The steps may fail with different error types; each error is turned into a
  // SchemaError here, so a step only needs one that SchemaError can be built from.
  NamespaceDefinition<N2> out;
  // Common types go before entity types, and those before actions. If a common type and an action
  // both name something undefined, the error from the common type is the one returned.
  for (const auto& [id, common] : def.common_types) {
    auto ty = common_step(common.ty);
    if (!ty) return std::unexpected(SchemaError(std::move(ty.error())));
    // The source is walked in key order, so each new key belongs at the end, and the hint spares
    // the search for its place.
    out.common_types.emplace_hint(out.common_types.end(), id, CommonType<N2>{*std::move(ty), common.annotations, common.loc});
  }
  for (const auto& [id, type] : def.entity_types) {
    auto rebuilt = entity_step(type);
    if (!rebuilt) return std::unexpected(SchemaError(std::move(rebuilt.error())));
    out.entity_types.emplace_hint(out.entity_types.end(), id, *std::move(rebuilt));
  }
  for (const auto& [id, action] : def.actions) {
    auto rebuilt = action_step(action);
    if (!rebuilt) return std::unexpected(SchemaError(std::move(rebuilt.error())));
    out.actions.emplace_hint(out.actions.end(), id, *std::move(rebuilt));
  }
  // The namespace's own annotations do not depend on the kind of name, so they are copied as they
  // are.
  out.annotations = def.annotations;
  return out;
}

ConditionalName conditional(const RawName& name, const NamespaceName& ns, ReferenceType kind) {
  return name.conditionally_qualify_with(ns, kind);
}

// Every name is marked as an entity reference, because the lists passed in are parents, principals
// and resources. Order and duplicates are kept.
std::vector<ConditionalName> conditional_list(const std::vector<RawName>& names, const NamespaceName& ns) {
  std::vector<ConditionalName> out;
  out.reserve(names.size());
  for (const auto& name : names) out.push_back(conditional(name, ns, ReferenceType::Entity));
  return out;
}

// All or nothing: the first name that does not resolve ends the loop with its error, and the names
// resolved before it are dropped. On success the result has the same length and order as the
// input, so an empty list gives an empty list.
std::expected<std::vector<InternalName>, TypeNotDefinedError> resolve_list(const std::vector<ConditionalName>& names,
                                                                           const AllDefs& defs) {
  std::vector<InternalName> out;
  out.reserve(names.size());
  for (const auto& name : names) {
    auto resolved = name.resolve(defs);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    out.push_back(*std::move(resolved));
  }
  return out;
}

// The local static is built on the first call and lives until the program ends, so callers may
// hold on to the reference. It also avoids depending on the order in which globals of different
// source files are initialised.
const RawName& action_raw_name() {
  static const RawName name(InternalName::unqualified_name(ast::Id("Action")));
  return name;
}

}  // namespace

// ---- conditional pass ----

Type<ConditionalName> conditionally_qualify_type_references(const Type<RawName>& type, const NamespaceName& ns) {
  // The callback only attaches the namespace and the reference kind that map_names reports for the
  // position; no definition is looked up yet.
  auto out = map_names<ConditionalName, NoError>(
      type, [&ns](const RawName& name, ReferenceType kind) -> std::expected<ConditionalName, NoError> {
        return conditional(name, ns, kind);
      });
  // NoError is the only error type in play and the callback does not return it, so the result is
  // taken without a check.
  return *std::move(out);
}

// A reference without a type is given the type `Action` here, so the result has a type in either
// case. An action with the id "view" and no type is thus treated just like one written with the
// type `Action`.
ActionEntityUID<ConditionalName> conditionally_qualify_type_references(const ActionEntityUID<RawName>& uid,
                                                                       const NamespaceName& ns) {
  const RawName& ty = uid.ty ? *uid.ty : action_raw_name();
  return ActionEntityUID<ConditionalName>{uid.id, conditional(ty, ns, ReferenceType::Entity)};
}

// The aggregate is filled by position, resource types before principal types. Both lists have the
// same type, so swapping them would still compile.
ApplySpec<ConditionalName> conditionally_qualify_type_references(const ApplySpec<RawName>& spec, const NamespaceName& ns) {
  return ApplySpec<ConditionalName>{conditional_list(spec.resource_types, ns), conditional_list(spec.principal_types, ns),
                                    {conditionally_qualify_type_references(spec.context.ty, ns)}};
}

EntityType<ConditionalName> conditionally_qualify_type_references(const EntityType<RawName>& type, const NamespaceName& ns) {
  // The enum kind is only a starting value; both branches below replace it.
  EntityType<ConditionalName> out{EnumEntityType{}, type.annotations, type.loc};
  if (const auto* standard = std::get_if<StandardEntityType<RawName>>(&type.kind)) {
    std::optional<Type<ConditionalName>> tags;
    // Missing tags stay missing, so an entity type without tags can still be told from one with
    // them.
    if (standard->tags) tags.emplace(conditionally_qualify_type_references(*standard->tags, ns));
    out.kind = StandardEntityType<ConditionalName>{conditional_list(standard->member_of_types, ns),
                                                   {conditionally_qualify_type_references(standard->shape.ty, ns)},
                                                   std::move(tags)};
  } else {
    // An enum entity type holds no type references, so its kind is copied unchanged.
    out.kind = std::get<EnumEntityType>(type.kind);
  }
  return out;
}

ActionType<ConditionalName> conditionally_qualify_type_references(const ActionType<RawName>& action, const NamespaceName& ns) {
  // Both optional parts start out absent and are set only when the input has them.
  ActionType<ConditionalName> out{action.attributes, std::nullopt, std::nullopt, action.annotations, action.loc};
  if (action.applies_to) out.applies_to = conditionally_qualify_type_references(*action.applies_to, ns);
  if (action.member_of) {
    // The list is created before the loop so that a present but empty parent list stays present.
    // Creating it on the first parent would turn it into an absent one.
    out.member_of.emplace();
    for (const auto& parent : *action.member_of) out.member_of->push_back(conditionally_qualify_type_references(parent, ns));
  }
  return out;
}

// The loops are written out here because rebuild_namespace expects steps that return
// std::expected, while the conditional overloads return plain values.
NamespaceDefinition<ConditionalName> conditionally_qualify_type_references(const NamespaceDefinition<RawName>& def,
                                                                           const NamespaceName& ns) {
  NamespaceDefinition<ConditionalName> out;
  for (const auto& [id, common] : def.common_types) {
    out.common_types.emplace_hint(out.common_types.end(), id,
                                  CommonType<ConditionalName>{conditionally_qualify_type_references(common.ty, ns),
                                                              common.annotations, common.loc});
  }
  for (const auto& [id, type] : def.entity_types) {
    out.entity_types.emplace_hint(out.entity_types.end(), id, conditionally_qualify_type_references(type, ns));
  }
  for (const auto& [id, action] : def.actions) {
    out.actions.emplace_hint(out.actions.end(), id, conditionally_qualify_type_references(action, ns));
  }
  out.annotations = def.annotations;
  return out;
}

// ---- full pass ----

std::expected<Type<InternalName>, TypeNotDefinedError> fully_qualify_type_references(const Type<ConditionalName>& type,
                                                                                     const AllDefs& defs) {
  // The callback ignores the reference kind, since the conditional name was already given it in
  // the first pass.
  return map_names<InternalName, TypeNotDefinedError>(
      type, [&defs](const ConditionalName& name, ReferenceType) { return name.resolve(defs); });
}

std::expected<ActionEntityUID<InternalName>, ActionNotDefinedError> fully_qualify_type_references(
    const ActionEntityUID<ConditionalName>& uid, const AllDefs& defs) {
  // The conditional pass always gives a type; a reference without one reads as `Action`.
  const ConditionalName ty =
      uid.ty ? *uid.ty : action_raw_name().conditionally_qualify_with(std::nullopt, ReferenceType::Entity);
  // Actions are looked up by type and id together, so the candidates are tried one by one instead
  // of calling resolve. The first defined one wins. If the candidates are `A::Action` and `Action`
  // and only `Action::"view"` is defined, the first try fails and the second is returned.
  for (const auto& candidate : ty.possibilities()) {
    ActionEntityUID<InternalName> qualified{uid.id, candidate};
    // A candidate that cannot become an entity uid, for example because its name is reserved, is
    // passed over and not reported.
    auto euid = to_entity_uid(qualified);
    if (euid && defs.is_defined_as_action(*euid)) return qualified;
  }
  // The error carries the reference with its type filled in, even when the input had none.
  return std::unexpected(ActionNotDefinedError{{ActionEntityUID<ConditionalName>{uid.id, ty}}});
}

std::expected<ApplySpec<InternalName>, TypeNotDefinedError> fully_qualify_type_references(
    const ApplySpec<ConditionalName>& spec, const AllDefs& defs) {
  // Resources are resolved before principals and the context last, which settles the error
  // returned when several of them are wrong.
  auto resources = resolve_list(spec.resource_types, defs);
  if (!resources) return std::unexpected(std::move(resources.error()));
  auto principals = resolve_list(spec.principal_types, defs);
  if (!principals) return std::unexpected(std::move(principals.error()));
  auto context = fully_qualify_type_references(spec.context.ty, defs);
  if (!context) return std::unexpected(std::move(context.error()));
  return ApplySpec<InternalName>{*std::move(resources), *std::move(principals), {*std::move(context)}};
}

std::expected<EntityType<InternalName>, TypeNotDefinedError> fully_qualify_type_references(
    const EntityType<ConditionalName>& type, const AllDefs& defs) {
  // As in the conditional pass, the enum kind is a starting value that both branches replace.
  EntityType<InternalName> out{EnumEntityType{}, type.annotations, type.loc};
  if (const auto* standard = std::get_if<StandardEntityType<ConditionalName>>(&type.kind)) {
    // Parents, shape and tags are resolved in this order, and nothing is put into `out` until all
    // of them have succeeded.
    auto parents = resolve_list(standard->member_of_types, defs);
    if (!parents) return std::unexpected(std::move(parents.error()));
    auto shape = fully_qualify_type_references(standard->shape.ty, defs);
    if (!shape) return std::unexpected(std::move(shape.error()));
    std::optional<Type<InternalName>> tags;
    if (standard->tags) {
      auto qualified = fully_qualify_type_references(*standard->tags, defs);
      if (!qualified) return std::unexpected(std::move(qualified.error()));
      tags.emplace(*std::move(qualified));
    }
    out.kind = StandardEntityType<InternalName>{*std::move(parents), {*std::move(shape)}, std::move(tags)};
  } else {
    out.kind = std::get<EnumEntityType>(type.kind);
  }
  return out;
}

// The two parts fail in different ways, `appliesTo` with an undefined type and `memberOf` with an
// undefined action, so the result uses SchemaError, which can hold either.
std::expected<ActionType<InternalName>, SchemaError> fully_qualify_type_references(const ActionType<ConditionalName>& action,
                                                                                   const AllDefs& defs) {
  ActionType<InternalName> out{action.attributes, std::nullopt, std::nullopt, action.annotations, action.loc};
  if (action.applies_to) {
    auto spec = fully_qualify_type_references(*action.applies_to, defs);
    if (!spec) return std::unexpected(SchemaError(std::move(spec.error())));
    out.applies_to = *std::move(spec);
  }
  if (action.member_of) {
    // Created before the loop so that an empty parent list does not become an absent one.
    out.member_of.emplace();
    for (const auto& parent : *action.member_of) {
      auto qualified = fully_qualify_type_references(parent, defs);
      if (!qualified) return std::unexpected(SchemaError(std::move(qualified.error())));
      out.member_of->push_back(*std::move(qualified));
    }
  }
  return out;
}

std::expected<NamespaceDefinition<InternalName>, SchemaError> fully_qualify_type_references(
    const NamespaceDefinition<ConditionalName>& def, const AllDefs& defs) {
  // The lambdas are needed because fully_qualify_type_references is overloaded: its bare name
  // could not be deduced as a template argument, while each lambda's parameter type selects one
  // overload.
  return rebuild_namespace<InternalName>(
      def, [&defs](const Type<ConditionalName>& ty) { return fully_qualify_type_references(ty, defs); },
      [&defs](const EntityType<ConditionalName>& type) { return fully_qualify_type_references(type, defs); },
      [&defs](const ActionType<ConditionalName>& action) { return fully_qualify_type_references(action, defs); });
}

// ---- action references ----

ActionEntityUID<InternalName> qualify_with(const ActionEntityUID<RawName>& uid, const NamespaceName& ns) {
  // Unlike the conditional pass this gives one definite name at once, without candidates. AllDefs
  // is not asked, so a result does not mean that the action exists.
  const RawName& ty = uid.ty ? *uid.ty : action_raw_name();
  return ActionEntityUID<InternalName>{uid.id, ty.qualify_with(ns)};
}

// Drops the candidates and goes back to the raw name. A missing type stays missing here and is not
// filled in with `Action`.
ActionEntityUID<RawName> as_raw(const ActionEntityUID<ConditionalName>& uid) {
  std::optional<RawName> ty;
  if (uid.ty) ty = uid.ty->raw();
  return ActionEntityUID<RawName>{uid.id, std::move(ty)};
}

// A missing type reads as the unqualified `Action`. The conversion to ast::Name is the step that
// can fail, and its ReservedNameError is passed on to the caller.
std::expected<ast::EntityUID, ast::ReservedNameError> to_entity_uid(const ActionEntityUID<InternalName>& uid) {
  InternalName ty = uid.ty ? *uid.ty : action_raw_name().name();
  auto name = ast::Name::try_from(std::move(ty));
  if (!name) return std::unexpected(std::move(name.error()));
  return ast::EntityUID(ast::EntityType(*std::move(name)), ast::Eid(uid.id));
}

// The pointers lead into `type`, so they are valid only while the caller keeps that type alive and
// unchanged. A name that is used twice is listed twice.
std::vector<const InternalName*> common_type_references(const Type<InternalName>& type) {
  std::vector<const InternalName*> out;
  // The fold's own result is an empty monostate; the answer is gathered in `out` as a side effect
  // of the node callback.
  auto walked = fold_type<std::monostate, NoError>(
      type,
      [&out](const Type<InternalName>& node) -> std::expected<std::monostate, NoError> {
        if (const auto* ref = node.as<kinds::CommonTypeRef<InternalName>>()) out.push_back(&ref->type_name);
        // An undecided name is listed too, because it may turn out to be a common type. Callers
        // must therefore be ready for names that belong to entity types.
        if (const auto* either = node.as<kinds::EntityOrCommon<InternalName>>()) out.push_back(&either->type_name);
        return std::monostate{};
      },
      [](const Type<InternalName>&, std::monostate) { return std::monostate{}; },
      [](const Type<InternalName>&, const RecordType<InternalName>&, std::vector<std::monostate>) {
        return std::monostate{};
      });
  (void)walked;
  return out;
}

// ---- entity-or-common decision ----

std::expected<Type<InternalName>, TypeNotDefinedError> resolve_entity_or_common_type(const Type<InternalName>& type,
                                                                                     const AllDefs& defs) {
  return map_type<InternalName, TypeNotDefinedError>(
      type, [&defs](const Type<InternalName>& node) -> std::expected<Type<InternalName>, TypeNotDefinedError> {
        const auto* either = node.as<kinds::EntityOrCommon<InternalName>>();
        // Nodes of any other kind are handed back as they are.
        if (!either) return node;
        const InternalName& name = either->type_name;
        // Common types are asked first, so a name that is defined both as a common type and as an
        // entity type becomes a common type reference. The new node keeps the location of the old
        // one.
        if (defs.is_defined_as_common(name)) return Type<InternalName>(kinds::CommonTypeRef<InternalName>{name}, node.loc);
        if (defs.is_defined_as_entity(name)) return Type<InternalName>(kinds::Entity<InternalName>{name}, node.loc);
        // The name is already fully qualified, so the error is built with it as the sole
        // candidate, and the raw name in the error is made from it too.
        return std::unexpected(
            TypeNotDefinedError{{ConditionalName({name}, ReferenceType::CommonOrEntity, RawName(name))}});
      });
}

std::expected<EntityType<InternalName>, TypeNotDefinedError> resolve_entity_type_entity_or_common(
    const EntityType<InternalName>& type, const AllDefs& defs) {
  const auto* standard = std::get_if<StandardEntityType<InternalName>>(&type.kind);
  // An enum entity type has no shape or tags to decide on, so it is returned as a copy.
  if (!standard) return type;
  auto shape = resolve_entity_or_common_type(standard->shape.ty, defs);
  if (!shape) return std::unexpected(std::move(shape.error()));
  std::optional<Type<InternalName>> tags;
  if (standard->tags) {
    auto resolved = resolve_entity_or_common_type(*standard->tags, defs);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    tags.emplace(*std::move(resolved));
  }
  // The parents are copied unchanged: they are plain entity names and hold no undecided nodes.
  return EntityType<InternalName>{
      StandardEntityType<InternalName>{standard->member_of_types, {*std::move(shape)}, std::move(tags)}, type.annotations,
      type.loc};
}

std::expected<ActionType<InternalName>, TypeNotDefinedError> resolve_action_type_entity_or_common(
    const ActionType<InternalName>& action, const AllDefs& defs) {
  // Of an action's parts only the context is a type that can hold undecided nodes, so an action
  // without `appliesTo` is already done.
  if (!action.applies_to) return action;
  auto context = resolve_entity_or_common_type(action.applies_to->context.ty, defs);
  if (!context) return std::unexpected(std::move(context.error()));
  // The action is copied only after the context has resolved. The copy has `appliesTo` set, as
  // tested above, so its context can be replaced in place.
  ActionType<InternalName> out = action;
  out.applies_to->context.ty = *std::move(context);
  return out;
}

std::expected<NamespaceDefinition<InternalName>, SchemaError> resolve_entity_or_common_types(
    const NamespaceDefinition<InternalName>& def, const AllDefs& defs) {
  // Here the name type is the same before and after; only the kinds of the nodes change.
  return rebuild_namespace<InternalName>(
      def, [&defs](const Type<InternalName>& ty) { return resolve_entity_or_common_type(ty, defs); },
      [&defs](const EntityType<InternalName>& type) { return resolve_entity_type_entity_or_common(type, defs); },
      [&defs](const ActionType<InternalName>& action) { return resolve_action_type_entity_or_common(action, defs); });
}

std::expected<Fragment<InternalName>, SchemaError> resolve_entity_or_common_types(const Fragment<InternalName>& fragment,
                                                                                  const AllDefs& defs) {
  Fragment<InternalName> out;
  // Namespaces are handled in map order and the first failure ends the loop. Its error is already
  // a SchemaError, so it is passed on without wrapping.
  for (const auto& [ns, def] : fragment.namespaces) {
    auto resolved = resolve_entity_or_common_types(def, defs);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    out.namespaces.emplace_hint(out.namespaces.end(), ns, *std::move(resolved));
  }
  return out;
}

}  // namespace orvane_policy_core::validator::json_schema
