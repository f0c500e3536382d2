/*
 * Checks macro definitions and builds the name table in which expansion looks up calls.
 * `Registry::build` refuses reserved and repeated names, and `check_defs` builds a table for those
 * refusals alone before it passes the definitions to `check_def`, which picks a check by the kind
 * of body. The table points into the caller's vector of definitions, so that vector must outlive
 * it and stay unchanged. Failures carry a message and a span, and the first one ends the work.
 */
#include "vestrin_language/macros/registry.h"

#include <array>

namespace vestrin_language::macros {

using ast::Expr;
using ast::ExprKind;

namespace {

// The length is spelled out: a word added without raising it does not compile, and a length too
// large leaves empty entries that would reserve the empty name.
constexpr std::array<std::string_view, 16> reserved = {
    "ip", "in", "tp", "let", "for", "sum", "true", "false", "where", "count", "since", "decimal",
    "datetime", "duration", "formerly", "previous"};

std::unexpected<MacroFailure> fail(std::string message, Span span) {
  return std::unexpected(MacroFailure{std::move(message), span});
}

}  // namespace

bool is_reserved_macro_name(std::string_view name) {
  for (std::string_view word : reserved) {
    // Compared exactly, case included: `sum` is reserved, `Sum` is not.
    if (word == name) return true;
  }
  return false;
}

std::expected<Registry, MacroFailure> Registry::build(const std::vector<ast::MacroDef>& defs) {
  Registry registry;
  for (const ast::MacroDef& def : defs) {
    if (is_reserved_macro_name(def.name)) {
      return fail("macro name `" + def.name + "` is reserved (built-in or keyword); pick a different name", def.span);
    }
    // `emplace` keeps the entry that is there, so on a repeat `it` is the earlier definition and
    // the message can give its position.
    auto [it, inserted] = registry.defs_.emplace(def.name, &def);
    if (!inserted) {
      return fail("duplicate macro definition `" + def.name + "` (previously defined at byte " +
                      std::to_string(it->second->span.start) + ")",
                  def.span);
    }
  }
  return registry;
}

const ast::MacroDef* Registry::find(std::string_view name) const {
  auto it = defs_.find(name);
  return it == defs_.end() ? nullptr : it->second;
}

// For `a` and `b` this gives `?a, ?b`; with no parameters it gives an empty string.
std::string fmt_params(const DeclaredParams& declared) {
  std::string out;
  for (const std::string& name : declared) {
    if (!out.empty()) out += ", ";
    out += "?" + name;
  }
  return out;
}

Checked check_defs(const std::vector<ast::MacroDef>& defs) {
  if (auto registry = Registry::build(defs); !registry) return std::unexpected(registry.error());
  for (const ast::MacroDef& def : defs) {
    if (auto checked = check_def(def); !checked) return checked;
  }
  return {};
}

Checked check_def(const ast::MacroDef& def) {
  DeclaredParams declared;
  // Names go into a set, so a repeated parameter counts once here, while `check_arity` still
  // counts both.
  for (const ast::MacroParam& p : def.params) declared.insert(p.name);
  return std::visit(
      [&](const auto& body) -> Checked {
        using T = std::remove_cvref_t<decltype(body)>;
        if constexpr (std::is_same_v<T, ast::MacroBody::Orvane>) {
          return check_orvane_body(body.expr, declared);
        } else if constexpr (std::is_same_v<T, ast::MacroBody::TemporalCondition>) {
          return check_temporal_condition_body(body.condition, declared);
        } else {
          // The branch for aggregation bodies, the kind left after the two tests.
          return check_temporal_agg_body(body.aggregate, declared);
        }
      },
      def.body.v);
}

// The count must match exactly: there are no defaults and no optional arguments.
Checked check_arity(const ast::MacroDef& def, std::size_t args, Span call_span) {
  if (args == def.params.size()) return {};
  return fail("macro `" + def.name + "` expects " + std::to_string(def.params.size()) + " argument(s), got " +
                  std::to_string(args),
              call_span);
}

Checked check_orvane_body(const Expr& body, const DeclaredParams& declared) {
  // An explicit stack, so a deeply nested body does not use up the call stack.
  std::vector<const Expr*> stack{&body};
  while (!stack.empty()) {
    const Expr* node = stack.back();
    stack.pop_back();
    if (auto* t = node->kind.as<ExprKind::Temporal>()) {
      return fail("in `def orvane` body: a `temporal { \u2026 }` block is not allowed inside a orvane macro (orvane "
                  "macro bodies must be pure orvane expressions; lift the block to the call site instead)",
                  t->body_span);
    }
    if (auto* call = node->kind.as<ExprKind::Call>()) {
      return fail("in `def orvane` body: macro-in-macro is not supported (call to `" + call->name +
                      "` inside a macro body)",
                  node->span);
    }
    if (auto* param = node->kind.as<ExprKind::Param>()) {
      if (!declared.contains(param->name)) {
        return fail("in `def orvane` body: `?" + param->name + "` does not name a declared parameter (declared: " +
                        fmt_params(declared) + ")",
                    node->span);
      }
    }
    auto kids = ast::children_of(*node);
    // Pushed in reverse so that the first child is popped first. Nodes are visited in written
    // order, and the earliest offending one is reported.
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  return {};
}

}  // namespace vestrin_language::macros
