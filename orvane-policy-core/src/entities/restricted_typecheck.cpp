/*
 * Decides whether a restricted expression conforms to a schema type, stopping at the first
 * difference and returning it as an error. The public function unwraps the borrowed expression and
 * hands it to check, which recurses into set elements and record attributes with the matching part
 * of the expected type. Extension calls and unknowns are settled first, because their answer comes
 * from a declared return type or an annotation and not from the value's shape.
 */
#include "orvane_policy_core/entities/restricted_typecheck.h"

#include "orvane_policy_core/ast/expr_type.h"
#include "orvane_policy_core/kernel/stack_guard.h"

namespace orvane_policy_core::entities::conformance {

namespace {

using ast::Expr;
using ast::SchemaType;
using Result = std::expected<void, TypecheckError>;

Result mismatch(const Expr& expr, const SchemaType& expected, const ast::ExtensionFunctionLookup& extensions) {
  return std::unexpected(json::TypeMismatchError::type_mismatch(expected, ast::try_type_of(expr, extensions),
                                                                ast::RestrictedExpr::new_unchecked(expr)));
}

// The schema type an unknown's annotation names, when it is precise enough to compare.
std::optional<SchemaType> annotated(const ast::types::Type& ty) {
  using ast::types::TypeKind;
  switch (ty.kind()) {
    case TypeKind::Bool: return SchemaType(SchemaType::Bool{});
    case TypeKind::Long: return SchemaType(SchemaType::Long{});
    case TypeKind::String: return SchemaType(SchemaType::String{});
    case TypeKind::Entity: return SchemaType(SchemaType::Entity{*ty.entity_type()});
    case TypeKind::Extension: return SchemaType(SchemaType::Extension{*ty.extension_name()});
    case TypeKind::Set:
    // An annotation of these kinds yields no comparable type, so check accepts such an unknown
    // whatever type is expected, even Long.
    case TypeKind::Record: return std::nullopt;
  }
  return std::nullopt;
}

Result check(const Expr& expr, const SchemaType& expected, const ast::ExtensionFunctionLookup& extensions) {
  // Depth follows the nesting of the input, so the recursion ends here with an error before the
  // stack runs out. The actual type is left empty, as working it out would need more calls on the
  // same stack.
  if (kernel::stack_is_low()) {
    return std::unexpected(json::TypeMismatchError::type_mismatch(expected, std::nullopt,
                                                                  ast::RestrictedExpr::new_unchecked(expr)));
  }
  if (const auto* call = expr.as<Expr::ExtensionFunctionApp>()) {
    const ast::ExtensionFunction* f = extensions.lookup_function(call->fn_name);
    if (!f) {
      return std::unexpected(orvane_policy_core::extensions::ExtensionFunctionLookupError(
          orvane_policy_core::extensions::FuncDoesNotExistError{*call->fn_name, call->fn_name->loc()}));
    }
    // The declared return type alone is compared; the call's arguments are not looked at here. A
    // function that declares no return type matches whatever is expected.
    if (!f->return_type() || *f->return_type() == expected) return {};
    return mismatch(expr, expected, extensions);
  }
  if (const auto* unknown = expr.as<Expr::Unknown>()) {
    if (!unknown->unknown->type_annotation) return {};
    auto ty = annotated(*unknown->unknown->type_annotation);
    if (!ty || *ty == expected) return {};
    return mismatch(expr, expected, extensions);
  }
  const auto* lit = expr.as<Expr::Lit>();
  const auto* set = expr.as<Expr::Set>();
  const auto* record = expr.as<Expr::Record>();
  return std::visit(
      [&]<class K>(const K& k) -> Result {
        bool ok = false;
        if constexpr (std::is_same_v<K, SchemaType::Bool>) {
          ok = lit && lit->lit.as_bool();
        } else if constexpr (std::is_same_v<K, SchemaType::Long>) {
          ok = lit && lit->lit.as_long();
        } else if constexpr (std::is_same_v<K, SchemaType::String>) {
          ok = lit && lit->lit.as_string();
        } else if constexpr (std::is_same_v<K, SchemaType::Entity>) {
          ok = lit && lit->lit.as_entity_uid() && lit->lit.as_entity_uid()->entity_type() == k.ty;
        } else if constexpr (std::is_same_v<K, SchemaType::EmptySet>) {
          ok = set && set->elems->empty();
        } else if constexpr (std::is_same_v<K, SchemaType::Set>) {
          if (!set) return mismatch(expr, expected, extensions);
          // An empty set passes for whatever element type is expected, as there is no element to
          // contradict it.
          for (const Expr& element : *set->elems) {
            if (auto r = check(element, *k.element_ty, extensions); !r) return r;
          }
          return {};
        } else if constexpr (std::is_same_v<K, SchemaType::Record>) {
          if (!record) return mismatch(expr, expected, extensions);
          const auto& fields = *record->fields;
          // Required attributes come first, so a missing one is reported ahead of an undeclared
          // one: if "a" is required and open_attrs is false, the record {b: 1} fails for lacking
          // "a", not for having "b".
          for (const auto& [name, attr] : *k.attrs) {
            if (!attr.required) continue;
            auto it = fields.find(name);
            if (it == fields.end()) {
              return std::unexpected(json::TypeMismatchError::missing_required_attr(
                  expected, name, ast::RestrictedExpr::new_unchecked(expr)));
            }
            if (auto r = check(it->second, attr.attr_type, extensions); !r) return r;
          }
          // This pass starts from the value's own attributes, which brings in the optional ones
          // that are present; an absent optional attribute is no error. Undeclared names pass when
          // open_attrs is set.
          for (const auto& [name, value] : fields) {
            auto declared = k.attrs->find(name);
            if (declared != k.attrs->end()) {
              if (auto r = check(value, declared->second.attr_type, extensions); !r) return r;
            } else if (!k.open_attrs) {
              return std::unexpected(
                  json::TypeMismatchError::unexpected_attr(expected, name, ast::RestrictedExpr::new_unchecked(expr)));
            }
          }
          return {};
        }
        // An extension value arrives as a call, handled above.
        if (ok) return {};
        return mismatch(expr, expected, extensions);
      },
      expected.variant());
}

}  // namespace

std::expected<void, TypecheckError> typecheck_restricted_expr_against_schematype(
    const ast::BorrowedRestrictedExpr& expr, const ast::SchemaType& expected,
    const ast::ExtensionFunctionLookup& extensions) {
  return check(expr.expr(), expected, extensions);
}

}  // namespace orvane_policy_core::entities::conformance
