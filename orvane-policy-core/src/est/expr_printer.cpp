#include "orvane_policy_core/est/expr_printer.h"

#include <algorithm>
#include <string_view>

#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/est/builder.h"
#include "orvane_policy_core/est/text_readings.h"
#include "orvane_policy_core/extensions/ext_styles.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/kernel/text_escape.h"

namespace orvane_policy_core::est {

namespace json = entities::json;
using Result = std::expected<void, PrintError>;
using Limit = std::optional<std::size_t>;

std::string PrintError::message() const {
  switch (kind_) {
    case Kind::RecursionLimit: return std::string(kernel::recursion_limit_message);
    case Kind::MissingOperator: return kernel::InternalError::unwrap_failed("MissingOperator").message();
    case Kind::MultipleOperators: {
      std::string ops = "MultipleOperators { ops: [";
      for (std::size_t i = 0; i < ops_.size(); ++i) {
        if (i) ops += ", ";
        ops += ops_[i];
      }
      return kernel::InternalError::unwrap_failed(ops + "] }").message();
    }
    case Kind::Internal: return kernel::InternalError(ops_.empty() ? std::string() : ops_[0]).message();
  }
  return std::string();
}

CallStyle call_style_of(std::string_view fn_name) {
  return extensions::extension_styles().is_method_text(fn_name) ? CallStyle::MethodStyle : CallStyle::FunctionStyle;
}

namespace {

void quoted(std::string& out, std::string_view text) {
  out += '"';
  kernel::escape_debug_to(out, text);
  out += '"';
}

// An attribute name or key, bare when it is a normalized identifier.
void ident_or_quoted(std::string& out, std::string_view name) {
  if (ast::is_normalized_ident(name)) {
    out += name;
  } else {
    quoted(out, name);
  }
}

// "[a, b, ..]": at most `limit` items, each followed by ", " when some are left out.
template <class Range, class Print>
Result bounded_list(std::string& out, const Range& items, Limit limit, char open, char close, Print print) {
  out += open;
  std::size_t count = static_cast<std::size_t>(std::distance(items.begin(), items.end()));
  if (limit && count > *limit) {
    std::size_t i = 0;
    for (const auto& item : items) {
      if (i++ == *limit) break;
      if (auto r = print(item); !r) return r;
      out += ", ";
    }
    out += "..";
  } else {
    bool first = true;
    for (const auto& item : items) {
      if (!first) out += ", ";
      first = false;
      if (auto r = print(item); !r) return r;
    }
  }
  out += close;
  return {};
}

Result value_text(std::string& out, const json::OrvaneValueJson& value, Limit limit);

Result extension_value(std::string& out, const json::FnAndArgs& call, Limit limit) {
  const std::string& name = call.fn_name();
  bool method = call_style_of(name) == CallStyle::MethodStyle;
  if (auto* single = std::get_if<json::FnAndArgs::Single>(&call.shape)) {
    if (method) {
      if (auto r = value_text(out, single->arg.get(), limit); !r) return r;
      out += "." + name + "()";
      return {};
    }
    out += name + "(";
    if (auto r = value_text(out, single->arg.get(), limit); !r) return r;
    out += ")";
    return {};
  }
  const auto& args = std::get<json::FnAndArgs::Multi>(call.shape).args;
  std::size_t first_listed = 0;
  if (method && !args.empty()) {
    if (auto r = value_text(out, args.front(), limit); !r) return r;
    out += ".";
    first_listed = 1;
  }
  out += name + "(";
  for (std::size_t i = first_listed; i < args.size(); ++i) {
    if (i > first_listed) out += ", ";
    if (auto r = value_text(out, args[i], limit); !r) return r;
  }
  out += ")";
  return {};
}

Result value_text(std::string& out, const json::OrvaneValueJson& value, Limit limit) {
  if (kernel::stack_is_low()) return std::unexpected(PrintError::recursion_limit());
  using V = json::OrvaneValueJson;
  const auto& v = value.variant();
  if (auto* b = std::get_if<bool>(&v)) {
    out += *b ? "true" : "false";
  } else if (auto* n = std::get_if<std::int64_t>(&v)) {
    out += *n < 0 ? "(" + std::to_string(*n) + ")" : std::to_string(*n);
  } else if (auto* s = std::get_if<V::String>(&v)) {
    quoted(out, s->text);
  } else if (auto* entity = std::get_if<V::EntityEscape>(&v)) {
    auto uid = json::to_entity_uid(entity->pair, &read_normalized_name);
    out += uid ? uid->to_string() : "(invalid entity uid: " + uid.error() + ")";
  } else if (auto* raw = std::get_if<V::ExprEscape>(&v)) {
    out += "(" + raw->text + ")";
  } else if (auto* extn = std::get_if<V::ExtnEscape>(&v)) {
    return extension_value(out, extn->call, limit);
  } else if (auto* set = std::get_if<V::Set>(&v)) {
    return bounded_list(out, set->items, limit, '[', ']',
                        [&](const V& item) { return value_text(out, item, limit); });
  } else if (auto* record = std::get_if<V::Record>(&v)) {
    return bounded_list(out, record->entries, limit, '{', '}', [&](const auto& entry) {
      quoted(out, entry.first);
      out += ": ";
      return value_text(out, entry.second, limit);
    });
  } else {
    out += "null";
  }
  return {};
}

Result expr_text(std::string& out, const Expr& expr, Limit limit);

Result operand(std::string& out, const Expr& child, Limit limit) {
  switch (child.kind()) {
    case ExprKind::Value:
    case ExprKind::Var:
    case ExprKind::Slot:
    case ExprKind::Set:
    case ExprKind::Record:
      return expr_text(out, child, limit);
    default:
      out += '(';
      if (auto r = expr_text(out, child, limit); !r) return r;
      out += ')';
      return {};
  }
}

std::string_view infix_operator(ExprKind kind) {
  switch (kind) {
    case ExprKind::Eq: return " == ";
    case ExprKind::NotEq: return " != ";
    case ExprKind::In: return " in ";
    case ExprKind::Less: return " < ";
    case ExprKind::LessEq: return " <= ";
    case ExprKind::Greater: return " > ";
    case ExprKind::GreaterEq: return " >= ";
    case ExprKind::And: return " && ";
    case ExprKind::Or: return " || ";
    case ExprKind::Add: return " + ";
    case ExprKind::Sub: return " - ";
    case ExprKind::Mul: return " * ";
    default: return {};
  }
}

std::string_view method_operator(ExprKind kind) {
  switch (kind) {
    case ExprKind::Contains: return ".contains(";
    case ExprKind::ContainsAll: return ".containsAll(";
    case ExprKind::ContainsAny: return ".containsAny(";
    case ExprKind::GetTag: return ".getTag(";
    case ExprKind::HasTag: return ".hasTag(";
    default: return {};
  }
}

Result call_text(std::string& out, const ExtFuncCall& call, Limit limit) {
  if (call.calls.empty()) return std::unexpected(PrintError::missing_operator());
  if (call.calls.size() > 1) {
    std::vector<std::string> names;
    for (const auto& [name, args] : call.calls) names.push_back(name);
    return std::unexpected(PrintError::multiple_operators(std::move(names)));
  }
  const auto& [name, args] = *call.calls.begin();
  std::size_t first_listed = 0;
  if (call_style_of(name) == CallStyle::MethodStyle && !args.empty()) {
    if (auto r = operand(out, args.front(), limit); !r) return r;
    out += '.';
    first_listed = 1;
  }
  out += name;
  out += '(';
  for (std::size_t i = first_listed; i < args.size(); ++i) {
    if (i > first_listed) out += ", ";
    if (auto r = expr_text(out, args[i], std::nullopt); !r) return r;
  }
  out += ')';
  return {};
}

Result expr_text(std::string& out, const Expr& expr, Limit limit) {
  if (kernel::stack_is_low()) return std::unexpected(PrintError::recursion_limit());
  if (auto* call = expr.as_call()) return call_text(out, *call, limit);
  const auto& node = std::get<ExprNoExt>(expr.variant()).node;
  return std::visit(
      [&](const auto& k) -> Result {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ExprNoExt::Value>) {
          return value_text(out, k.value, limit);
        } else if constexpr (std::is_same_v<K, ExprNoExt::Var>) {
          out += ast::to_string(k.var);
        } else if constexpr (std::is_same_v<K, ExprNoExt::Slot>) {
          out += k.slot.to_string();
        } else if constexpr (std::is_same_v<K, ExprNoExt::Unary>) {
          if (k.kind == ExprKind::Neg) {
            out += "-(";
            if (auto r = expr_text(out, *k.arg, std::nullopt); !r) return r;
            out += ')';
          } else if (k.kind == ExprKind::Not) {
            out += '!';
            return operand(out, *k.arg, limit);
          } else {
            if (auto r = operand(out, *k.arg, limit); !r) return r;
            out += ".isEmpty()";
          }
        } else if constexpr (std::is_same_v<K, ExprNoExt::Binary>) {
          if (auto r = operand(out, *k.left, limit); !r) return r;
          if (auto infix = infix_operator(k.kind); !infix.empty()) {
            out += infix;
            return operand(out, *k.right, limit);
          }
          out += method_operator(k.kind);
          if (auto r = expr_text(out, *k.right, std::nullopt); !r) return r;
          out += ')';
        } else if constexpr (std::is_same_v<K, ExprNoExt::GetAttr>) {
          if (auto r = operand(out, *k.left, limit); !r) return r;
          if (ast::is_normalized_ident(k.attr)) {
            out += '.';
            out += k.attr;
          } else {
            out += '[';
            quoted(out, k.attr);
            out += ']';
          }
        } else if constexpr (std::is_same_v<K, ExprNoExt::HasAttr>) {
          if (auto r = operand(out, *k.left, limit); !r) return r;
          out += " has ";
          ident_or_quoted(out, k.attr);
          for (const std::string& name : k.further) {
            out += '.';
            ident_or_quoted(out, name);
          }
        } else if constexpr (std::is_same_v<K, ExprNoExt::Like>) {
          if (auto r = operand(out, *k.left, limit); !r) return r;
          out += " like \"";
          out += pattern_to_ast(k.pattern).to_string();
          out += '"';
        } else if constexpr (std::is_same_v<K, ExprNoExt::Is>) {
          if (auto r = operand(out, *k.left, limit); !r) return r;
          out += " is ";
          out += k.entity_type;
          if (k.in_entity) {
            out += " in ";
            return operand(out, **k.in_entity, limit);
          }
        } else if constexpr (std::is_same_v<K, ExprNoExt::If>) {
          out += "if ";
          if (auto r = operand(out, *k.test_expr, limit); !r) return r;
          out += " then ";
          if (auto r = operand(out, *k.then_expr, limit); !r) return r;
          out += " else ";
          return operand(out, *k.else_expr, limit);
        } else if constexpr (std::is_same_v<K, ExprNoExt::Set>) {
          return bounded_list(out, k.elems, limit, '[', ']',
                              [&](const Expr& item) { return expr_text(out, item, limit); });
        } else {
          return bounded_list(out, k.fields, limit, '{', '}', [&](const auto& entry) {
            ident_or_quoted(out, entry.first);
            out += ": ";
            return expr_text(out, entry.second, limit);
          });
        }
        return {};
      },
      node);
}

}  // namespace

std::expected<void, PrintError> fmt(std::string& out, const Expr& expr, Limit limit) {
  std::string text;
  if (auto r = expr_text(text, expr, limit); !r) return r;
  out += text;
  return {};
}

std::expected<std::string, PrintError> to_text(const Expr& expr, Limit limit) {
  std::string text;
  if (auto r = expr_text(text, expr, limit); !r) return std::unexpected(std::move(r.error()));
  return text;
}

std::expected<void, PrintError> maybe_with_parens(std::string& out, const Expr& child, Limit limit) {
  std::string text;
  if (auto r = operand(text, child, limit); !r) return r;
  out += text;
  return {};
}

std::expected<void, PrintError> display_orvanevaluejson(std::string& out, const json::OrvaneValueJson& value,
                                                        Limit limit) {
  std::string text;
  if (auto r = value_text(text, value, limit); !r) return r;
  out += text;
  return {};
}

std::expected<std::string, PrintError> ast_expr_text(const ast::Expr& expr, Limit limit) {
  auto converted = from_ast(expr);
  if (!converted) return std::unexpected(PrintError::internal(std::move(converted.error())));
  return to_text(*converted, limit);
}

}  // namespace orvane_policy_core::est

namespace orvane_policy_core::ast {

std::string to_string(const Expr& expr, std::optional<std::size_t> limit) {
  auto text = est::ast_expr_text(expr, limit);
  return text ? *std::move(text) : text.error().message();
}

}  // namespace orvane_policy_core::ast
