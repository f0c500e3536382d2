/*
 * Looks up entity types and actions in a schema and reduces the types it finds to the short texts
 * that the temporal checks compare. SchemaInfo turns names into handles; an ActionHandle keeps a
 * pointer back to the SchemaInfo that made it, so that object must outlive the handle. For
 * principal and resource paths, the handle first drops the entity types that the rule's scope
 * constraint excludes, then follows the path through each one left. A failed lookup comes back as
 * an empty optional or as a result that names the segment where the path broke.
 */
#include "vestrin_language/extension/temporal/validate/schema_info.h"

#include <algorithm>

#include "orvane_policy_core/kernel/unescape.h"
#include "orvane_policy_core/parser/cst_to_ast/text_readers.h"

namespace vestrin_language::extension::temporal::schema_info {

namespace ast = orvane_policy_core::ast;
namespace cta = orvane_policy_core::parser::cst_to_ast;

namespace {

// The namespace is dropped, so `App::User` and `Other::User` both read `User`. Binder types in the
// checks are cut down the same way, which is what makes the texts comparable.
std::string basename(const EntityType& ty) { return ty.name().basename().as_str(); }

// Null means the type is not a record; the path walks below use that to tell a path that goes too
// deep from a missing attribute.
const vt::Attributes* record_attrs(const vt::Type& type) {
  const auto* record = type.as<vt::Type::Record>();
  return record ? &record->attrs : nullptr;
}

}  // namespace

// A set of sets of `Long` is peeled twice and gives `array<array<int>>`.
std::string rich_type(const vt::Type& type) {
  // Only sets nest here: walk the chain of element types without recursion.
  std::size_t sets = 0;
  const vt::Type* t = &type;
  std::string inner;
  while (true) {
    if (const auto* set = t->as<vt::Type::Set>()) {
      // A set with no element type ends the chain as a bare `array`, so a set holding such a set
      // reads `array<array>`.
      if (!set->element_type) {
        inner = "array";
        break;
      }
      ++sets;
      t = set->element_type.get();
      continue;
    }
    switch (t->kind()) {
      case vt::Type::Kind::Never: inner = "never"; break;
      case vt::Type::Kind::Bool: inner = "boolean"; break;
      case vt::Type::Kind::Long: inner = "int"; break;
      case vt::Type::Kind::String: inner = "string"; break;
      case vt::Type::Kind::Entity: {
        // The type is named when the lub holds a single entity type. Otherwise the text is a bare
        // `entity`, which the argument check accepts against every entity type.
        const auto* lub = t->entity_kind()->lub();
        const EntityType* single = lub ? lub->get_single_entity() : nullptr;
        inner = single ? "entity:" + basename(*single) : "entity";
        break;
      }
      case vt::Type::Kind::Record: inner = "object"; break;
      case vt::Type::Kind::ExtensionType:
        // An extension type other than `decimal` is treated as `string`.
        inner = t->as<vt::Type::ExtensionType>()->name.basename().as_str() == "decimal" ? "decimal" : "string";
        break;
      case vt::Type::Kind::Set: break;  // handled above
    }
    // The breaks in the switch leave just the switch. This one ends the loop, which goes round
    // again for sets alone.
    break;
  }
  std::string out;
  // Each layer adds seven characters, six for `array<` and one for `>`.
  out.reserve(inner.size() + sets * 7);
  for (std::size_t i = 0; i < sets; ++i) out += "array<";
  out += inner;
  out.append(sets, '>');
  return out;
}

// An empty optional means the type is not an enumeration, which is different from a list with no
// entries.
std::optional<std::vector<std::string>> EntityTypeHandle::enum_eids() const {
  const auto* choices = entity_type_->enum_choices();
  if (choices == nullptr) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& eid : *choices) out.push_back(eid.escaped());
  return out;
}

// An empty namespace counts as none. A text that does not parse as a type name and a type the
// schema lacks give the same empty result.
std::optional<EntityTypeHandle> SchemaInfo::entity_type(const std::optional<std::string>& ns,
                                                        std::string_view name) const {
  const std::string text = ns && !ns->empty() ? *ns + "::" + std::string(name) : std::string(name);
  auto ty = cta::from_str<EntityType>(text);
  if (!ty) return std::nullopt;
  const auto* found = schema_->get_entity_type(*ty);
  if (found == nullptr) return std::nullopt;
  return EntityTypeHandle(found);
}

std::optional<ActionHandle> SchemaInfo::action(const std::optional<std::string>& ns, std::string_view id) const {
  const std::string type_text = ns && !ns->empty() ? *ns + "::Action" : std::string("Action");
  // Caches the parsed type name per text. A text that fails to parse stays in the map as an empty
  // entry, so it is not tried again. The method is const yet writes to this map, so calls on one
  // object from several threads share changing state.
  auto [known, added] = action_types_.try_emplace(type_text);
  if (added) {
    if (auto read = cta::from_str<EntityType>(type_text)) known->second = *std::move(read);
  }
  if (!known->second) return std::nullopt;
  // A copy, because the type is moved into the uid below; moving out of the cached entry would
  // spoil it for the next lookup.
  std::optional<EntityType> ty = known->second;
  // The written form decodes to the id; a text that is not a valid written form (a bare quote or
  // backslash) is the id itself.
  auto decoded = orvane_policy_core::parser::to_unescaped_string(id);
  ast::Eid eid(decoded ? std::move(*decoded) : std::string(id));
  const auto* found = schema_->get_action_id(ast::EntityUID(std::move(*ty), std::move(eid)));
  if (found == nullptr) return std::nullopt;
  return ActionHandle(found, this);
}

std::vector<std::string> SchemaInfo::known_entity_refs() const {
  std::vector<std::string> out;
  for (const auto& et : schema_->entity_types()) out.push_back(et.name.to_string());
  return out;
}

// Drops the `::Action` part: type `App::Action` with id `login` gives `App::login`, and plain
// `Action` gives `login`.
std::string ActionHandle::predicate_ref() const {
  const std::string type = action_->name.entity_type().to_string();
  const std::string id = action_->name.eid().escaped();
  constexpr std::string_view suffix = "::Action";
  // The suffix has eight characters, so the size test asks for a namespace of at least one
  // character in front of it.
  if (type.size() > 8 && type.ends_with(suffix)) return type.substr(0, type.size() - suffix.size()) + "::" + id;
  return id;
}

// Decides by entity type alone; the id of the entity named in the constraint plays no part. Names
// are compared in full, namespace included.
bool ActionHandle::admits(const ScopeConstraint& constraint, const EntityType& candidate) const {
  const std::string c = candidate.to_string();
  if (std::holds_alternative<ScopeConstraint::Any>(constraint.v)) return true;
  if (const auto* is = std::get_if<ScopeConstraint::Is>(&constraint.v)) return c == is->entity_type;
  const auto& entity = std::get<ScopeConstraint::Entity>(constraint.v);
  if (c == entity.entity_type) return true;
  if (!entity.is_in) return false;
  // With `in`, a candidate also fits if the schema lets it be a descendant of the named type: `in`
  // a `Group` admits `User` when `Group` can have `User` descendants.
  for (const auto& et : info_->schema().entity_types()) {
    if (et.has_descendant_entity_type(candidate) && et.name.to_string() == entity.entity_type) return true;
  }
  return false;
}

// Principal and resource are judged separately, and both must have a type that fits. Without a
// constraint a side passes even if its set is empty; with one, an empty set fails.
bool ActionHandle::admits_any_env(const ScopeConstraint* principal, const ScopeConstraint* resource) const {
  const auto any_admitted = [&](const ScopeConstraint* constraint, const std::set<EntityType>& types) {
    if (constraint == nullptr) return true;
    return std::ranges::any_of(types, [&](const EntityType& t) { return admits(*constraint, t); });
  };
  return any_admitted(principal, action_->applies_to_principals()) &&
         any_admitted(resource, action_->applies_to_resources());
}

// No type left gives an empty result, exactly one gives its name, and two or more give the bare
// `entity`. The loop stops at the second match.
std::optional<std::string> ActionHandle::scope_entity_type(const std::set<EntityType>& candidates,
                                                           const ScopeConstraint* narrowing) const {
  const EntityType* one = nullptr;
  for (const auto& c : candidates) {
    if (narrowing != nullptr && !admits(*narrowing, c)) continue;
    if (one != nullptr) return "entity";
    one = &c;
  }
  if (one == nullptr) return std::nullopt;
  return "entity:" + basename(*one);
}

std::optional<std::string> ActionHandle::principal_type_narrowed(const ScopeConstraint* narrowing) const {
  return scope_entity_type(action_->applies_to_principals(), narrowing);
}

std::optional<std::string> ActionHandle::resource_type_narrowed(const ScopeConstraint* narrowing) const {
  return scope_entity_type(action_->applies_to_resources(), narrowing);
}

// The path has to work for every candidate type, since the rule may meet any of them. If `User`
// and `Bot` both have a `level` of `Long` the result is `int`; if it is a `String` in `Bot`, the
// result is ambiguous between `int` and `string`.
ScopePath ActionHandle::resolve_scope_path(std::string_view root, const std::vector<std::string>& segments,
                                           const ScopeConstraint* narrowing) const {
  if (segments.empty() || (root != "principal" && root != "resource")) return {ScopePath::NotApplicable{}};
  const auto& all = root == "principal" ? action_->applies_to_principals() : action_->applies_to_resources();
  std::vector<const EntityType*> candidates;
  for (const auto& c : all) {
    if (narrowing == nullptr || admits(*narrowing, c)) candidates.push_back(&c);
  }
  if (candidates.empty()) return {ScopePath::NotApplicable{}};

  std::vector<std::pair<std::string, std::string>> resolved;
  std::vector<std::pair<std::string, ScopePathFailure>> failed;
  for (const EntityType* c : candidates) {
    const auto* et = info_->schema().get_entity_type(*c);
    if (et == nullptr) return {ScopePath::NotApplicable{}};
    std::string name = c->to_string();
    const vt::AttributeType* attr = et->attr(segments.front());
    if (attr == nullptr) {
      // `id` and `type` read as strings on an entity whose type declares no attribute of that
      // name; a declared one wins because it was looked up first. A further segment after them
      // fails, as a string has no fields.
      if (segments.front() == "id" || segments.front() == "type") {
        if (segments.size() == 1) {
          resolved.emplace_back(std::move(name), "string");
        } else {
          failed.emplace_back(std::move(name), ScopePathFailure{ScopePathFailure::Kind::NotARecord, segments[1]});
        }
      } else {
        failed.emplace_back(std::move(name),
                            ScopePathFailure{ScopePathFailure::Kind::MissingAttribute, segments.front()});
      }
      continue;
    }
    std::optional<ScopePathFailure> failure;
    // Starts at 1 because the first segment was found on the entity type. From there on just
    // records are followed, so a path that goes on through an attribute of entity type ends as
    // NotARecord.
    for (std::size_t i = 1; i < segments.size(); ++i) {
      const auto* attrs = record_attrs(attr->attr_type);
      if (attrs == nullptr) {
        failure = ScopePathFailure{ScopePathFailure::Kind::NotARecord, segments[i]};
        break;
      }
      attr = attrs->get_attr(segments[i]);
      if (attr == nullptr) {
        failure = ScopePathFailure{ScopePathFailure::Kind::MissingAttribute, segments[i]};
        break;
      }
    }
    if (failure) {
      failed.emplace_back(std::move(name), std::move(*failure));
    } else {
      resolved.emplace_back(std::move(name), rich_type(attr->attr_type));
    }
  }
  std::ranges::sort(resolved);
  // Orders failures by type name, so the one reported first follows the names and not the order in
  // which the candidates were stored.
  std::ranges::stable_sort(failed, {}, [](const auto& p) -> const std::string& { return p.first; });
  // A single failing type outweighs those that resolved. The first failure decides the kind of
  // result, and other types are listed with it when they lack the same segment.
  if (!failed.empty()) {
    const ScopePathFailure& first = failed.front().second;
    if (first.kind == ScopePathFailure::Kind::NotARecord) return {ScopePath::NotARecord{first.segment}};
    ScopePath::MissingAttribute out{{}, first.segment};
    for (const auto& [name, f] : failed) {
      if (f.kind == ScopePathFailure::Kind::MissingAttribute && f.segment == first.segment) {
        out.entity_types.push_back(name);
      }
    }
    return {std::move(out)};
  }
  std::vector<std::string> types;
  for (auto& [_, type] : resolved) types.push_back(std::move(type));
  // std::unique removes just neighbouring duplicates, so the sort has to come first. At least one
  // type is present here: there were candidates and none of them failed.
  std::ranges::sort(types);
  types.erase(std::unique(types.begin(), types.end()), types.end());
  if (types.size() == 1) return {ScopePath::Resolved{std::move(types.front())}};
  return {ScopePath::Ambiguous{std::move(types)}};
}

// Ambiguous and failed paths both become an empty result, which check_types treats as an unknown
// type.
std::optional<std::string> ActionHandle::scope_attribute_type(std::string_view root,
                                                              const std::vector<std::string>& segments,
                                                              const ScopeConstraint* narrowing) const {
  auto path = resolve_scope_path(root, segments, narrowing);
  if (auto* r = std::get_if<ScopePath::Resolved>(&path.v)) return std::move(r->type);
  return std::nullopt;
}

// An unknown first segment is NoSuchField, while a later break names its segment: with `input` a
// record that lacks `user`, the path `input.user` gives MissingField with `user`.
ContextLookup ActionHandle::resolve_context_path(const std::vector<std::string>& segments) const {
  const auto* context = record_attrs(action_->context_type());
  if (segments.empty() || context == nullptr) return {ContextLookup::NoSuchField{}};
  const vt::AttributeType* attr = context->get_attr(segments.front());
  if (attr == nullptr) return {ContextLookup::NoSuchField{}};
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const auto* attrs = record_attrs(attr->attr_type);
    if (attrs == nullptr) return {ContextLookup::NotARecord{segments[i]}};
    attr = attrs->get_attr(segments[i]);
    if (attr == nullptr) return {ContextLookup::MissingField{segments[i]}};
  }
  return {ContextLookup::Resolved{rich_type(attr->attr_type)}};
}

// Gives the fields of the context's `input` record, which check_types treats as declared
// variables. If the context has no `input`, or it is not a record, the list is empty.
std::vector<std::pair<std::string, std::string>> ActionHandle::input_fields() const {
  std::vector<std::pair<std::string, std::string>> out;
  const auto* context = record_attrs(action_->context_type());
  const vt::AttributeType* input = context ? context->get_attr("input") : nullptr;
  const auto* attrs = input ? record_attrs(input->attr_type) : nullptr;
  if (attrs == nullptr) return out;
  for (const auto& [name, attr] : attrs->map()) out.emplace_back(name, rich_type(attr.attr_type));
  return out;
}

std::vector<std::string> ActionHandle::input_field_names() const {
  std::vector<std::string> out;
  // The list is a temporary that lives until the loop ends, so its names can be moved out.
  for (auto& [name, _] : input_fields()) out.push_back(std::move(name));
  return out;
}

}  // namespace vestrin_language::extension::temporal::schema_info
