/*
 * Checks entities against a schema and words the failures. `validate_entity` is the main path: an
 * action must equal its declaration, while another entity is checked for its type, its id,
 * required attributes, attribute values, ancestors and tags, in that order, stopping at the first
 * failure. Values go through two separate checks, one for their type and one for the uids inside
 * them. Because of the early stop, the order of the steps decides which error is reported when an
 * entity has several. An error holds one variant alternative, from which `message` and
 * `debug_form` build their texts.
 */
#include "orvane_policy_core/entities/conformance.h"

#include <algorithm>
#include <array>
#include <functional>
#include <type_traits>
#include <variant>

#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/value_conversion.h"
#include "orvane_policy_core/kernel/message_template.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/kernel/text_escape.h"

namespace orvane_policy_core::entities::conformance {

namespace {

using Error = EntitySchemaConformanceError;
using Result = std::expected<void, Error>;

// The messages, by kind in declaration order. `InvalidEnumEntity` prints its own error's message.
constexpr std::array<std::string_view, 10> conformance_texts = {
    "attribute `{}` on `{}` should not exist according to the schema",
    "found a tag `{}` on `{}`, but no tags should exist on `{}` according to the schema",
    "expected entity `{}` to have attribute `{}`, but it does not",
    "in {} `{}` on `{}`, {}",
    "`{}` is not allowed to have an ancestor of type `{}` according to the schema",
    "entity `{}` has type `{}` which is not declared in the schema",
    "found action entity `{}`, but it was not declared as an action in the schema",
    "definition of action `{}` does not match its schema declaration",
    "in `{}` `{}` on `{}`, {}",
    "{}",
};

std::string uid_debug(const ast::EntityUID& uid) { return uid.to_string(); }

// A typecheck failure as the conformance kind, for the named attribute or tag.
Error from_typecheck(const ast::EntityUID& uid, std::string_view name, AttrOrTag context, TypecheckError error) {
  if (auto* mismatch = std::get_if<json::TypeMismatchError>(&error)) {
    return Error::type_mismatch(uid, std::string(name), context, std::move(*mismatch));
  }
  // Whatever is not a mismatch is taken to be a lookup failure. `std::get` throws on any other
  // alternative, so a new kind of `TypecheckError` needs its own branch above.
  return Error::extension_function_lookup(
      uid, std::string(name), context,
      std::move(std::get<orvane_policy_core::extensions::ExtensionFunctionLookupError>(error)));
}

// A value against its declared type.
Result check_value(const ast::EntityUID& uid, std::string_view name,
                   AttrOrTag context, const ast::PartialValue& value, const ast::SchemaType& expected,
                   const ast::ExtensionFunctionLookup& extensions) {
  // The type check knows nothing of the entity, so the uid, the name and the attribute-or-tag
  // context are added to its error here.
  if (auto typed = typecheck_value_against_schematype(value, expected, extensions); !typed) {
    return std::unexpected(from_typecheck(uid, name, context, std::move(typed.error())));
  }
  return {};
}

// The entity's ancestors, parents first, each group in uid order.
std::vector<const ast::EntityUID*> ordered_ancestors(const ast::Entity& entity) {
  // Sorting fixes which ancestor is checked first, and so which error is reported when several are
  // invalid, whatever order the set iterates in. The pointers refer to the entity's own uids, so
  // the result must not outlive the entity.
  auto sorted = [](const ast::AncestorSet& set) {
    std::vector<const ast::EntityUID*> out;
    out.reserve(set.size());
    for (const ast::EntityUID& uid : set) out.push_back(&uid);
    std::sort(out.begin(), out.end(), [](const ast::EntityUID* a, const ast::EntityUID* b) { return *a < *b; });
    return out;
  };
  std::vector<const ast::EntityUID*> out = sorted(entity.parents());
  for (const ast::EntityUID* uid : sorted(entity.indirect_ancestors())) {
    // An ancestor found in both sets is listed once, among the parents: parents B and A with
    // indirect ancestors C and A give A, B, C.
    if (!entity.parents().contains(*uid)) out.push_back(uid);
  }
  return out;
}

}  // namespace

std::string_view to_string(AttrOrTag which) { return which == AttrOrTag::Attr ? "attribute" : "tag"; }
std::string_view debug_form(AttrOrTag which) { return which == AttrOrTag::Attr ? "Attr" : "Tag"; }

// ---- the error

Error Error::type_mismatch(ast::EntityUID uid, std::string name, AttrOrTag context, json::TypeMismatchError err) {
  return TypeMismatch{std::move(uid), std::move(name), context, std::move(err)};
}

Error Error::extension_function_lookup(ast::EntityUID uid, std::string name, AttrOrTag context,
                                       orvane_policy_core::extensions::ExtensionFunctionLookupError err) {
  return ExtensionFunctionLookup{std::move(uid), std::move(name), context, std::move(err)};
}

Error Error::unexpected_entity_tag(ast::EntityUID uid, std::string tag) {
  return UnexpectedEntityTag{std::move(uid), std::move(tag)};
}

Error Error::invalid_ancestor_type(ast::EntityUID uid, ast::EntityType ancestor_ty) {
  return InvalidAncestorType{std::move(uid), std::make_shared<const ast::EntityType>(std::move(ancestor_ty))};
}

std::string Error::message() const {
  // The variant's index selects the text, so its alternatives and `conformance_texts` must keep
  // the same order. A new alternative needs its text inserted at the matching position, or later
  // kinds print the wrong message.
  std::string_view text = conformance_texts[value_.index()];
  return std::visit(
      [&]<class K>(const K& e) -> std::string {
        using kernel::fill_template;
        if constexpr (std::is_same_v<K, UnexpectedEntityAttr>) {
          return fill_template(text, {e.attr, e.uid.to_string()});
        } else if constexpr (std::is_same_v<K, UnexpectedEntityTag>) {
          // The uid fills two of the three placeholders, so it is formatted once and reused.
          std::string uid = e.uid.to_string();
          return fill_template(text, {e.tag, uid, uid});
        } else if constexpr (std::is_same_v<K, MissingRequiredEntityAttr>) {
          return fill_template(text, {e.uid.to_string(), e.attr});
        } else if constexpr (std::is_same_v<K, TypeMismatch> || std::is_same_v<K, ExtensionFunctionLookup>) {
          // Both kinds pass the same four arguments in the same order; their texts differ only in
          // the quoting of the first placeholder.
          return fill_template(text, {to_string(e.context), e.attr_or_tag, e.uid.to_string(), e.err.message()});
        } else if constexpr (std::is_same_v<K, InvalidAncestorType>) {
          return fill_template(text, {e.uid.to_string(), e.ancestor_ty->to_string()});
        } else if constexpr (std::is_same_v<K, UnexpectedEntityTypeError>) {
          return fill_template(text, {e.uid.to_string(), e.uid.entity_type().to_string()});
        } else if constexpr (std::is_same_v<K, UndeclaredAction> || std::is_same_v<K, ActionDeclarationMismatch>) {
          return fill_template(text, {e.uid.to_string()});
        } else {
          // Takes whatever has no branch above, so a new alternative with a `message` method would
          // compile here without being noticed.
          return fill_template(text, {e.message()});
        }
      },
      value_);
}

std::string Error::debug_form() const {
  return std::visit(
      [&]<class K>(const K& e) -> std::string {
        if constexpr (std::is_same_v<K, UnexpectedEntityAttr> || std::is_same_v<K, MissingRequiredEntityAttr>) {
          std::string kind = std::is_same_v<K, UnexpectedEntityAttr> ? "UnexpectedEntityAttr" : "MissingRequiredEntityAttr";
          return kind + " { uid: " + uid_debug(e.uid) + ", attr: " + kernel::debug_str(e.attr) + " }";
        } else if constexpr (std::is_same_v<K, UnexpectedEntityTag>) {
          return "UnexpectedEntityTag { uid: " + uid_debug(e.uid) + ", tag: " + kernel::debug_str(e.tag) + " }";
        } else if constexpr (std::is_same_v<K, TypeMismatch>) {
          // Qualified with the namespace because inside the class the member `debug_form` hides
          // the free function that takes an `AttrOrTag`.
          return "TypeMismatch { uid: " + uid_debug(e.uid) + ", attr_or_tag: " + kernel::debug_str(e.attr_or_tag) +
                 ", context: " + std::string(conformance::debug_form(e.context)) + ", err: " + e.err.debug_form() + " }";
        } else if constexpr (std::is_same_v<K, ExtensionFunctionLookup>) {
          // The lookup error is shown by its message, whereas `TypeMismatch` above shows its
          // error's debug form.
          return "ExtensionFunctionLookup { uid: " + uid_debug(e.uid) +
                 ", attr_or_tag: " + kernel::debug_str(e.attr_or_tag) +
                 ", context: " + std::string(conformance::debug_form(e.context)) + ", err: " + e.err.message() + " }";
        } else if constexpr (std::is_same_v<K, InvalidAncestorType>) {
          return "InvalidAncestorType { uid: " + uid_debug(e.uid) + ", ancestor_ty: " + e.ancestor_ty->to_string() + " }";
        } else if constexpr (std::is_same_v<K, UnexpectedEntityTypeError>) {
          std::string types;
          // The separator goes before each type but the first: types A and B give `A, B`, and no
          // suggestions leave the brackets empty.
          for (const ast::EntityType& t : e.suggested_types) types += (types.empty() ? "" : ", ") + t.to_string();
          return "UnexpectedEntityType(UnexpectedEntityTypeError { uid: " + uid_debug(e.uid) + ", suggested_types: [" +
                 types + "] })";
        } else if constexpr (std::is_same_v<K, UndeclaredAction>) {
          return "UndeclaredAction { uid: " + uid_debug(e.uid) + " }";
        } else if constexpr (std::is_same_v<K, ActionDeclarationMismatch>) {
          return "ActionDeclarationMismatch { uid: " + uid_debug(e.uid) + " }";
        } else {
          std::string choices;
          for (const ast::Eid& c : e.choices) choices += (choices.empty() ? "" : ", ") + kernel::debug_str(c.as_str());
          return "InvalidEnumEntity(InvalidEnumEntityError { uid: " + uid_debug(e.uid) + ", choices: [" + choices + "] })";
        }
      },
      value_);
}

// ---- the checks

Result validate_euid(const json::schema::Schema& schema, const ast::EntityUID& uid) {
  // A type the schema does not declare passes this step without an error. `validate_entity`
  // reports an undeclared type for the entity itself, but a uid nested in a value is only held to
  // the enumeration and action rules here.
  if (auto description = schema.entity_type(uid.entity_type())) {
    // Types without enumerated ids put no limit on the id.
    if (auto choices = description->enumerated_eids()) {
      if (auto invalid = is_valid_enumerated_entity(*choices, uid)) return std::unexpected(Error(std::move(*invalid)));
    }
  }
  if (uid.entity_type().is_action() && !schema.action(uid)) {
    return std::unexpected(Error(Error::UndeclaredAction{uid}));
  }
  return {};
}

namespace {

// The literal a value holds when it is a bare literal, else nullptr.
const ast::Literal* bare_literal(const ast::PartialValue& value) {
  // Gives nullptr both for a residual, which has no value, and for a value that is not a literal,
  // such as a set.
  const ast::Value* v = value.as_value();
  return v == nullptr ? nullptr : v->as_lit();
}

// Whether a bare boolean, integer or string literal has the primitive type expected: what the
// general check finds for it, without building the expression it reads. False sends every other
// case (and a mismatch, whose error that check words) to it.
bool literal_matches(const ast::PartialValue& value, const ast::SchemaType& expected) {
  const ast::Literal* lit = bare_literal(value);
  // With little stack left the shortcut steps aside, so it does not accept a value for which the
  // general check could give another answer.
  if (lit == nullptr || kernel::stack_is_low()) return false;
  // The literal 5 against Long is accepted here. Against String it returns false, and the general
  // check then produces the mismatch error. A uid literal fits none of the three types and also
  // goes there.
  return std::visit(
      [&]<class K>(const K&) {
        if constexpr (std::is_same_v<K, ast::SchemaType::Bool>) return lit->as_bool() != nullptr;
        else if constexpr (std::is_same_v<K, ast::SchemaType::Long>) return lit->as_long() != nullptr;
        else if constexpr (std::is_same_v<K, ast::SchemaType::String>) return lit->as_string() != nullptr;
        else return false;
      },
      expected.variant());
}

}  // namespace

// Walks the value as an expression and passes each uid literal in it to `validate_euid`, returning
// the first failure. A residual is walked as it stands, so uids in its unevaluated parts are
// checked too.
Result validate_euids_in_partial_value(const json::schema::Schema& schema, const ast::PartialValue& value) {
  // A bare literal other than a uid holds no uid to check.
  if (const ast::Literal* lit = bare_literal(value); lit != nullptr && lit->as_entity_uid() == nullptr) return {};
  auto walk = [&](const ast::Expr& root) -> Result {
    ast::ExprIterator nodes(root);
    while (const ast::Expr* node = nodes.next()) {
      const auto* lit = node->as<ast::Expr::Lit>();
      if (!lit || !lit->lit.as_entity_uid()) continue;
      if (auto checked = validate_euid(schema, *lit->lit.as_entity_uid()); !checked) return checked;
    }
    return {};
  };
  // The converted expression is a temporary that lives until `walk` returns, so the iterator can
  // refer to its nodes throughout.
  if (const ast::Value* v = value.as_value()) return walk(ast::to_expr(*v));
  return walk(*value.as_residual());
}

// Success means that no mismatch was found, not that the type is proven, since some residuals are
// let through without being judged.
std::expected<void, TypecheckError> typecheck_value_against_schematype(const ast::PartialValue& value,
                                                                       const ast::SchemaType& expected,
                                                                       const ast::ExtensionFunctionLookup& extensions) {
  // Must stay a pure shortcut: it may accept only what the general check below would accept, and
  // leaves each refusal to that check.
  if (literal_matches(value, expected)) return {};
  auto restricted = ast::to_restricted_expr(value);
  if (!restricted) return {};  // a residual beyond restricted expressions is not judged
  return typecheck_restricted_expr_against_schematype(restricted->as_borrowed(), expected, extensions);
}

Result EntitySchemaConformanceChecker::validate_entity(const ast::Entity& entity) const {
  const ast::EntityUID& uid = entity.uid();
  const ast::EntityType& type = uid.entity_type();
  // An action is checked whole against its declaration.
  if (type.is_action()) {
    auto declared = schema_.action(uid);
    if (!declared) return std::unexpected(Error(Error::UndeclaredAction{uid}));
    if (!entity.deep_eq(*declared)) return std::unexpected(Error(Error::ActionDeclarationMismatch{uid}));
    // An action is finished here, so none of the attribute, ancestor or tag checks below run on
    // it.
    return {};
  }
  auto description = schema_.entity_type(type);
  if (!description) {
    // The suggestions are declared types sharing the last part of the name: for an undeclared
    // `A::User`, a declared `B::User` would be offered. They show in the debug form but not in the
    // message.
    return std::unexpected(
        Error(UnexpectedEntityTypeError{uid, schema_.entity_types_with_basename(type.name().basename())}));
  }
  // The uid's own check (`validate_euid`) with its type's description in hand; it is no action.
  if (auto choices = description->enumerated_eids()) {
    if (auto invalid = is_valid_enumerated_entity(*choices, uid)) return std::unexpected(Error(std::move(*invalid)));
  }

  const ast::Entity::AttrMap& attrs = entity.attrs();
  // This pass tests presence only, so a missing attribute is reported ahead of a wrongly typed
  // one, even if the latter comes first in the map.
  for (const std::string& required : description->required_attrs()) {
    if (!attrs.contains(required)) return std::unexpected(Error(Error::MissingRequiredEntityAttr{uid, required}));
  }
  for (const auto& [name, value] : attrs) {
    // An undeclared attribute is accepted only where the type has open attributes, and then there
    // is no type to hold its value to.
    if (auto declared = description->attr_type(name)) {
      if (auto typed = check_value(uid, name, AttrOrTag::Attr, value, *declared, extensions_); !typed)
        return typed;
    } else if (!description->has_open_attributes()) {
      return std::unexpected(Error(Error::UnexpectedEntityAttr{uid, name}));
    }
    // Runs for undeclared but accepted attributes as well, so open attributes do not exempt a
    // value from the uid rules.
    if (auto inner = validate_euids_in_partial_value(schema_, value); !inner) return inner;
  }

  const kernel::IndexedSubset<ast::EntityType>& allowed = description->allowed_ancestor_types();
  for (const ast::EntityUID* ancestor : ordered_ancestors(entity)) {
    // The ancestor's own uid comes before its type, so an undeclared action as ancestor is
    // reported as `UndeclaredAction` even where its type is not an allowed ancestor type.
    if (auto checked = validate_euid(schema_, *ancestor); !checked) return checked;
    if (!allowed.contains(ancestor->entity_type())) {
      return std::unexpected(Error::invalid_ancestor_type(uid, ancestor->entity_type()));
    }
  }

  const ast::Entity::AttrMap& tags = entity.tags();
  auto tag_type = description->tag_type();
  // Without a declared tag type a single tag is already an error, and the first one in map order
  // is named. An entity with no tags is complete at this point.
  if (!tag_type) {
    if (!tags.empty()) return std::unexpected(Error::unexpected_entity_tag(uid, tags.begin()->first));
    return {};
  }
  // Tags take two full passes, unlike attributes, so a type error in any tag is reported before a
  // bad uid in any tag. If tag a holds a bad uid and the later tag b has the wrong type, b is
  // reported; for attributes it would be a.
  for (const auto& [name, value] : tags) {
    if (auto typed = check_value(uid, name, AttrOrTag::Tag, value, *tag_type, extensions_); !typed)
      return typed;
  }
  for (const auto& [name, value] : tags) {
    if (auto inner = validate_euids_in_partial_value(schema_, value); !inner) return inner;
  }
  return {};
}

}  // namespace orvane_policy_core::entities::conformance
