/*
 * Turns schema errors into text, merges lists of them into one, and detects definitions that
 * illegally shadow others. Each error record has a render overload giving its variant name, user
 * message and debug record; the overload for the variant dispatches to these, and the SchemaError
 * accessors each pick out what they need. Merging favours undefined types over undefined actions,
 * and falls back to the first error. The shadowing check reads the collected definitions and
 * reports the first clash it meets, types before actions.
 */
#include "orvane_policy_core/validator/schema/err.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

#include <unicode/uchar.h>

#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/kernel/utf8.h"
#include "orvane_policy_core/parser/to_ast_error.h"

namespace orvane_policy_core::validator::schema {

namespace {

// Shared by the four variants whose records carry no detail into the text.
constexpr std::string_view retired_message = "internal invariant violated: this error is deprecated and should never be returned";

// Escapes through Eid, so strings in debug output follow the same escaping as entity ids.
std::string debug_quoted(std::string_view text) { return "\"" + ast::Eid(std::string(text)).escaped() + "\""; }

// Declared ahead because debug_list calls it before its definition, and argument-dependent lookup
// would not search this unnamed namespace for an element type such as std::string.
template <class T>
std::string debug_value(const T& value);

template <class T>
std::string debug_list(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_value(items[i]);
  }
  return out + "]";
}

// Strings are quoted, names and uids use their display form, and any other type must offer a
// debug() member or the instantiation does not compile.
template <class T>
std::string debug_value(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return debug_quoted(value);
  } else if constexpr (std::is_same_v<T, ast::InternalName> || std::is_same_v<T, ast::Name> ||
                       std::is_same_v<T, ast::EntityType> || std::is_same_v<T, ast::EntityUID>) {
    return value.to_string();
  } else {
    return value.debug();
  }
}

// Whatever is not HasCycle is read as MissingTcEdge; std::get would throw for a further
// alternative, so a new one needs its own branch here.
template <class K>
std::string debug_tc(const TcError<K>& error) {
  if (const auto* cycle = std::get_if<typename TcError<K>::HasCycle>(&error.kind)) {
    return "HasCycle { vertex: " + debug_value(cycle->vertex) + " }";
  }
  const auto& edge = std::get<typename TcError<K>::MissingTcEdge>(error.kind);
  return "MissingTcEdge { child: " + debug_value(edge.child) + ", parent: " + debug_value(edge.parent) +
         ", grandparent: " + debug_value(edge.grandparent) + " }";
}

std::string shadowing_message(const std::string& shadowing, const std::string& shadowed) {
  return "definition of `" + shadowing + "` illegally shadows the existing definition of `" + shadowed + "`";
}

// Each variant's name, message and debug record, in declaration order.
struct Render {
  // A view, so it must point to static storage such as a literal: variant_name() returns it after
  // the Render itself is gone.
  std::string_view name;
  std::string message;
  // Holds only the inner record; SchemaError::debug() wraps it in the variant name.
  std::string record;
};

Render render(const JsonSerializationError& e) {
  return {"JsonSerialization", e.message, "JsonSerializationError(" + debug_quoted(e.message) + ")"};
}
Render render(const JsonDeserializationError& e) {
  std::string advice = "None";
  // An absent advice prints as `None`, a present one inside `Some(...)`.
  if (e.advice) {
    advice = *e.advice == JsonDeserializationAdvice::OrvaneFormat ? "Some(OrvaneFormat)" : "Some(MissingNamespace)";
  }
  return {"JsonDeserialization", e.err,
          "JsonDeserializationError { err: " + debug_quoted(e.err) + ", advice: " + advice + " }"};
}
// The message stays general; the vertex or edge at fault appears only in the debug record.
Render render(const ActionTransitiveClosureError& e) {
  return {"ActionTransitiveClosure", "transitive closure computation/enforcement error on action hierarchy",
          "ActionTransitiveClosureError(" + debug_tc(e.error) + ")"};
}
Render render(const EntityTypeTransitiveClosureError& e) {
  return {"EntityTypeTransitiveClosure", "transitive closure computation/enforcement error on entity type hierarchy",
          "EntityTypeTransitiveClosureError(" + debug_tc(e.error) + ")"};
}
Render render(const UnsupportedFeatureError& e) {
  // The default stands for every feature kind other than ActionAttributes, which alone has a
  // payload to print.
  std::string feature = "OpenRecordsAndEntities";
  if (const auto* attrs = std::get_if<UnsupportedFeature::ActionAttributes>(&e.feature.kind)) {
    feature = "ActionAttributes(" + debug_list(attrs->actions) + ")";
  }
  return {"UnsupportedFeature", "unsupported feature used in schema", "UnsupportedFeatureError(" + feature + ")"};
}
Render render(const UndeclaredEntityTypesError& e) {
  // Sorts a copy so that the message does not depend on the order of discovery, while the debug
  // record below keeps the stored order.
  std::vector<ast::EntityType> sorted = e.types;
  std::sort(sorted.begin(), sorted.end());
  // The plural needs at least two entries, so one type gives `undeclared entity type: `.
  std::string message = sorted.size() > 1 ? "undeclared entity types: " : "undeclared entity type: ";
  parser::join_with_conjunction(message, "and", sorted,
                                [](std::string& out, const ast::EntityType& ty) { out += ty.to_string(); });
  return {"UndeclaredEntityTypes", std::move(message), "UndeclaredEntityTypesError { types: " + debug_list(e.types) + " }"};
}
Render render(const TypeNotDefinedError& e) { return {"TypeNotDefined", e.message(), e.debug()}; }
Render render(const ActionNotDefinedError& e) { return {"ActionNotDefined", e.message(), e.debug()}; }
// Both names are printed in full, so for `A` and `NS::A` the message reads: definition of `NS::A`
// illegally shadows the existing definition of `A`.
Render render(const TypeShadowingError& e) {
  return {"TypeShadowing", shadowing_message(e.shadowing_def.to_string(), e.shadowed_def.to_string()),
          "TypeShadowingError { shadowed_def: " + debug_value(e.shadowed_def) +
              ", shadowing_def: " + debug_value(e.shadowing_def) + " }"};
}
Render render(const ActionShadowingError& e) {
  return {"ActionShadowing", shadowing_message(e.shadowing_def.to_string(), e.shadowed_def.to_string()),
          "ActionShadowingError { shadowed_def: " + debug_value(e.shadowed_def) +
              ", shadowing_def: " + debug_value(e.shadowing_def) + " }"};
}
Render render(const DuplicateEntityTypeError& e) {
  return {"DuplicateEntityType", "duplicate entity type `" + e.ty.to_string() + "`",
          "DuplicateEntityTypeError { ty: " + debug_value(e.ty) + " }"};
}
// The message shows the id as it is, while the debug record escapes and quotes it.
Render render(const DuplicateActionError& e) {
  return {"DuplicateAction", "duplicate action `" + e.id + "`", "DuplicateActionError(" + debug_quoted(e.id) + ")"};
}
Render render(const DuplicateCommonTypeError& e) {
  return {"DuplicateCommonType", "duplicate common type `" + e.ty.to_string() + "`",
          "DuplicateCommonTypeError { ty: " + debug_value(e.ty) + " }"};
}
Render render(const CycleInActionHierarchyError& e) {
  return {"CycleInActionHierarchy", "cycle in action hierarchy containing `" + e.uid.to_string() + "`",
          "CycleInActionHierarchyError { uid: " + debug_value(e.uid) + " }"};
}
Render render(const CycleInCommonTypeReferencesError& e) {
  return {"CycleInCommonTypeReferences", "cycle in common type references containing `" + e.ty.to_string() + "`",
          "CycleInCommonTypeReferencesError { ty: " + debug_value(e.ty) + " }"};
}
Render render(const ActionEntityTypeDeclaredError&) {
  return {"ActionEntityTypeDeclared", "entity type `Action` declared in `entityTypes` list", "ActionEntityTypeDeclaredError"};
}
Render render(const ContextOrShapeNotRecordError& e) {
  std::string what;
  std::string debug;
  if (const auto* ctx = std::get_if<ContextOrShape::ActionContext>(&e.ctx_or_shape.kind)) {
    what = "Context for action " + ctx->uid.to_string();
    debug = "ActionContext(" + debug_value(ctx->uid) + ")";
  } else {
    // Reached only when the kind is not ActionContext; std::get throws if it is not
    // EntityTypeShape either.
    const auto& shape = std::get<ContextOrShape::EntityTypeShape>(e.ctx_or_shape.kind);
    what = "Shape for entity type " + shape.ty.to_string();
    debug = "EntityTypeShape(" + debug_value(shape.ty) + ")";
  }
  return {"ContextOrShapeNotRecord", what + " is declared with a type other than `Record`",
          "ContextOrShapeNotRecordError { ctx_or_shape: " + debug + " }"};
}
Render render(const ActionAttributesContainEmptySetError&) {
  return {"ActionAttributesContainEmptySet", std::string(retired_message), "ActionAttributesContainEmptySetError"};
}
Render render(const UnsupportedActionAttributeError&) {
  return {"UnsupportedActionAttribute", std::string(retired_message), "UnsupportedActionAttributeError"};
}
Render render(const ActionAttrEvalError&) {
  return {"ActionAttrEval", std::string(retired_message), "ActionAttrEvalError"};
}
Render render(const ExprEscapeUsedError&) {
  return {"ExprEscapeUsed", std::string(retired_message), "ExprEscapeUsedError"};
}
Render render(const UnknownExtensionTypeError& e) {
  // The suggested replacement is shown only in the debug record; the message names just the
  // unknown type.
  std::string suggestion = e.suggested_replacement ? "Some(" + debug_quoted(*e.suggested_replacement) + ")" : "None";
  return {"UnknownExtensionType", "unknown extension type `" + e.actual.to_string() + "`",
          "UnknownExtensionTypeError { actual: " + debug_value(e.actual) + ", suggested_replacement: " + suggestion + " }"};
}
Render render(const ast::ReservedNameError& e) {
  return {"ReservedName", e.message(), "ReservedNameError(" + debug_value(e.name()) + ")"};
}
Render render(const CommonTypeInvariantViolationError& e) {
  return {"CommonTypeInvariantViolation",
          "internal invariant violated: failed to find a common-type definition for " + e.name.to_string(),
          "CommonTypeInvariantViolationError { name: " + debug_value(e.name) + " }"};
}
Render render(const ActionInvariantViolationError& e) {
  std::string message = "internal invariant violated: failed to find ";
  // Two uids give `action definitions for` followed by both, separated by a comma and with no
  // conjunction; a single uid gives `an action definition for`.
  message += e.euids.size() > 1 ? "action definitions" : "an action definition";
  message += " for ";
  for (std::size_t i = 0; i < e.euids.size(); ++i) {
    if (i > 0) message += ", ";
    message += e.euids[i].to_string();
  }
  return {"ActionInvariantViolation", std::move(message),
          "ActionInvariantViolationError { euids: " + debug_list(e.euids) + " }"};
}

Render render(const RecursionLimitError&) {
  return {"RecursionLimit", std::string(kernel::recursion_limit_message), "RecursionLimitError"};
}

Render render(const HierarchyTooLargeError& e) {
  // The same flag picks the wording of the message and of the debug record, so the two agree on
  // which hierarchy was too large. With a bound of 100 the message says `more than 100 pairs`.
  const bool actions = e.of == HierarchyTooLargeError::Of::Actions;
  const std::string bound = std::to_string(e.bound);
  return {"HierarchyTooLarge",
          std::string(actions ? "action" : "entity type") + " hierarchy too large: its transitive closure would hold " +
              "more than " + bound + " pairs of a member and an ancestor",
          std::string("HierarchyTooLargeError { of: ") + (actions ? "Actions" : "EntityTypes") + ", bound: " + bound + " }"};
}

// Overload resolution picks the function for the held record. Every alternative needs its own
// overload above: one without it could convert back to the variant, select this function again and
// recurse without end.
Render render(const SchemaError::Variant& value) {
  return std::visit([](const auto& record) { return render(record); }, value);
}

}  // namespace

// Needs at least one error, since front() is taken unchecked. The lists are appended in order and
// duplicates stay: [a] and [b, c] become [a, b, c].
ActionNotDefinedError ActionNotDefinedError::join_nonempty(std::vector<ActionNotDefinedError> errors) {
  ActionNotDefinedError out = std::move(errors.front());
  for (std::size_t i = 1; i < errors.size(); ++i) {
    for (auto& uid : errors[i].undefined) out.undefined.push_back(std::move(uid));
  }
  return out;
}

// Lists the actions in stored order, without the sorting that undeclared entity types get.
std::string ActionNotDefinedError::message() const {
  std::string out = undefined.size() > 1 ? "undeclared actions: " : "undeclared action: ";
  parser::join_with_conjunction(out, "and", undefined,
                                [](std::string& o, const auto& uid) { o += uid.to_string(); });
  return out;
}

std::string ActionNotDefinedError::debug() const { return "ActionNotDefinedError(" + debug_list(undefined) + ")"; }

// A cycle gets its own variant, which names one action on it; a missing edge keeps the whole
// closure error as its payload.
SchemaError SchemaError::from_action_tc_error(TcError<ast::EntityUID> error) {
  if (auto* cycle = std::get_if<TcError<ast::EntityUID>::HasCycle>(&error.kind)) {
    return SchemaError(CycleInActionHierarchyError{std::move(cycle->vertex)});
  }
  return SchemaError(ActionTransitiveClosureError{std::move(error)});
}

SchemaError SchemaError::join_nonempty(SchemaError first, std::vector<SchemaError> rest) {
  // Goes to the front so that it remains the first error, which the other overload returns when
  // there is nothing to merge.
  rest.insert(rest.begin(), std::move(first));
  return join_nonempty(std::move(rest));
}

// Requires a non-empty list. Undefined types win over undefined actions, and the errors not chosen
// are dropped: a duplicate action, an undefined action and an undefined type together yield only
// the undefined type.
SchemaError SchemaError::join_nonempty(std::vector<SchemaError> errors) {
  std::vector<TypeNotDefinedError> types;
  std::vector<ActionNotDefinedError> actions;
  for (const auto& error : errors) {
    // Copies rather than moves, because errors must stay intact for the fallback that returns its
    // first element.
    if (const auto* t = error.as<TypeNotDefinedError>()) types.push_back(*t);
    if (const auto* a = error.as<ActionNotDefinedError>()) actions.push_back(*a);
  }
  if (!types.empty()) return SchemaError(TypeNotDefinedError::join_nonempty(std::move(types)));
  if (!actions.empty()) return SchemaError(ActionNotDefinedError::join_nonempty(std::move(actions)));
  return std::move(errors.front());
}

std::string_view SchemaError::variant_name() const { return render(value_).name; }
std::string SchemaError::message() const { return render(value_).message; }
// Nests the record in the variant name, so a duplicate action `view` gives
// `DuplicateAction(DuplicateActionError("view"))`.
std::string SchemaError::debug() const {
  Render r = render(value_);
  return std::string(r.name) + "(" + r.record + ")";
}

// Reports an unqualified name whose basename also occurs in a namespace, as with `A` and `NS::A`.
// Entity and common types are compared with each other as well as among themselves, but two
// qualified names, such as `X::A` and `Y::A`, do not clash.
std::expected<void, SchemaError> shadowing_checks(const AllDefs& defs) {
  // Each name is met once: the first qualified name of every basename (entity types, then common
  // types, each in order) is indexed, then the unqualified names are looked up in the same order,
  // which reports what comparing every pair in that order would report first.
  const std::set<ast::InternalName>* type_sets[] = {&defs.entity_type_names(), &defs.common_type_names()};
  // The stored pointers refer to names inside defs, which must not change while this map is in
  // use.
  std::map<std::string_view, const ast::InternalName*> first_qualified;
  for (const auto* shadowing_set : type_sets) {
    for (const auto& shadowing : *shadowing_set) {
      // Reserved names are left out so that a builtin such as `__orvane::Long` does not clash with
      // a schema's own `Long`. try_emplace keeps the first name met for a basename, which the
      // order of reporting relies on.
      if (!shadowing.is_unqualified() && !shadowing.is_reserved())
        first_qualified.try_emplace(shadowing.basename().as_str(), &shadowing);
    }
  }
  for (const auto* shadowed_set : type_sets) {
    for (const auto& shadowed : *shadowed_set) {
      if (!shadowed.is_unqualified()) continue;
      if (auto at = first_qualified.find(shadowed.basename().as_str()); at != first_qualified.end()) {
        // The unqualified definition is always given as the shadowed one and the qualified
        // definition as the one shadowing it.
        return std::unexpected(SchemaError(TypeShadowingError{shadowed, *at->second}));
      }
    }
  }
  // Actions are matched by id, while the namespace comes from their entity type: `Action::"view"`
  // clashes with `NS::Action::"view"`.
  std::map<std::string_view, const ast::EntityUID*> first_qualified_action;
  for (const auto& shadowing : defs.action_uids()) {
    if (!shadowing.entity_type().name().is_unqualified())
      first_qualified_action.try_emplace(shadowing.eid().as_str(), &shadowing);
  }
  for (const auto& shadowed : defs.action_uids()) {
    if (!shadowed.entity_type().name().is_unqualified()) continue;
    if (auto at = first_qualified_action.find(shadowed.eid().as_str()); at != first_qualified_action.end()) {
      return std::unexpected(SchemaError(ActionShadowingError{shadowed, *at->second}));
    }
  }
  return {};
}

std::string OrvaneSchemaParseErrors::message() const {
  // Only the first error reaches the message, and the list must not be empty because front() is
  // unchecked.
  return std::visit([](const auto& list) { return list.errors.front().message(); }, kind);
}

std::string OrvaneSchemaParseError::message() const { return "error parsing schema: " + errs.message(); }

// Guesses from the first character that is not white space: `  {}` gives true, while empty or
// blank text gives false.
bool suspect_json_format(std::string_view src) {
  std::size_t at = 0;
  while (at < src.size()) {
    std::size_t next = at;
    char32_t c = kernel::decode_next(src, next);
    if (!u_isUWhiteSpace(static_cast<UChar32>(c))) break;
    // Moves only past white space, so at stops on the first byte of the deciding character.
    // Comparing that one byte is enough, since `{` is a single byte in UTF-8.
    at = next;
  }
  return at < src.size() && src[at] == '{';
}

std::string OrvaneSchemaError::message() const {
  return std::visit(
      [](const auto& value) -> std::string {
        using V = std::decay_t<decltype(value)>;
        // Io keeps its message as a plain field, while the other alternatives compute theirs
        // through message().
        if constexpr (std::is_same_v<V, Io>) {
          return value.message;
        } else {
          return value.message();
        }
      },
      value_);
}

}  // namespace orvane_policy_core::validator::schema
