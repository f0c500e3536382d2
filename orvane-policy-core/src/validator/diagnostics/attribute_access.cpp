/*
 * Describes an attribute access in words for diagnostics. A chain of accesses is unwound from the
 * last attribute back towards its base, collecting names until an entity-typed expression, the
 * context variable or something else is reached. The path is therefore stored innermost name
 * first, and the printing code walks it backwards to restore source order.
 */
#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/kernel/text_escape.h"
#include "orvane_policy_core/validator/diagnostics/validation_errors.h"

namespace orvane_policy_core::validator::diagnostics::validation_errors {

namespace {

void write_bracketed(std::string& out, const std::string& name) {
  out += "[\"";
  kernel::escape_debug_to(out, name);
  out += "\"]";
}

// The path from its outermost name down to element `last` (inclusive), as written in policy
// text after a base expression; the first name is bare when `bare_first`.
void write_path(std::string& out, const std::vector<std::string>& path, std::size_t last, bool bare_first) {
  // The test compares before it decrements, so i runs from size - 1 down to `last` and the loop is
  // correct for `last` = 0. With path {c, b, a} and `last` = 0 it writes a, b, c.
  for (std::size_t i = path.size(); i-- > last;) {
    const std::string& name = path[i];
    if (!ast::is_normalized_ident(name)) {
      write_bracketed(out, name);
    } else {
      if (!(bare_first && i + 1 == path.size())) out += '.';
      out += name;
    }
  }
}

}  // namespace

// For attribute c on `context.a.b` the path grows as {c}, {c, b}, {c, b, a} and ends at the
// context variable. The type test comes first in each round, so the walk stops at the nearest
// entity: if `context.a` is an entity, the path is just {c, b}.
AttributeAccess AttributeAccess::from_expr(const ast::EntityUID* declared_action, const types::TypedExpr& expr,
                                           std::string attr) {
  std::vector<std::string> path{std::move(attr)};
  const types::TypedExpr* current = &expr;
  for (;;) {
    if (const auto& ty = current->data()) {
      if (const types::EntityKind* kind = ty->entity_kind(); kind && kind->lub()) {
        return AttributeAccess(OnEntity{*kind->lub(), std::move(path)});
      }
    }
    if (const auto* get = current->as<types::TypedExpr::GetAttr>()) {
      path.push_back(get->attr.str());
      current = get->expr.get();
      continue;
    }
    const auto* var = current->as<types::TypedExpr::Var>();
    if (var && var->var == ast::Var::Context && declared_action) {
      return AttributeAccess(Context{*declared_action, std::move(path)});
    }
    return AttributeAccess(Other{std::move(path)});
  }
}

const std::vector<std::string>& AttributeAccess::path() const {
  return std::visit([](const auto& v) -> const std::vector<std::string>& { return v.path; }, value_);
}

std::string AttributeAccess::to_string() const {
  std::string out = "`";
  write_path(out, path(), 0, true);
  out += '`';
  if (const auto* context = std::get_if<Context>(&value_)) {
    out += " in context for " + context->action.to_string();
  } else if (const auto* entity = std::get_if<OnEntity>(&value_)) {
    if (const ast::EntityType* single = entity->lub.get_single_entity()) {
      out += " on entity type `" + single->to_string() + "`";
    } else {
      out += " on entity types ";
      bool first = true;
      for (const ast::EntityType& ty : entity->lub.lub_elements()) {
        if (!first) out += ", ";
        first = false;
        out += "`" + ty.to_string() + "`";
      }
    }
  }
  return out;
}

// Splits the path so that the last name is the one tested. Path {c, b, a} on the context gives
// `context.a.b has c`, and {c} gives `context has c`, since writing down to element 1 then adds
// nothing. Bases other than the context appear as the placeholder `e`.
std::string AttributeAccess::has_guard() const {
  std::string out = std::holds_alternative<Context>(value_) ? "context" : "e";
  const std::vector<std::string>& p = path();
  if (p.empty()) return out + " has f";
  write_path(out, p, 1, false);
  out += " has ";
  if (ast::is_normalized_ident(p.front())) {
    out += p.front();
  } else {
    out += '"';
    kernel::escape_debug_to(out, p.front());
    out += '"';
  }
  return out;
}

}  // namespace orvane_policy_core::validator::diagnostics::validation_errors
