#include "orvane_policy_core/est/ast_text.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/est/expr.h"
#include "orvane_policy_core/est/policy.h"
#include "orvane_policy_core/est/text_readings.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/kernel/text_escape.h"
#include "orvane_policy_core/kernel/utf8.h"
#include "est/text_parts.h"

namespace orvane_policy_core::est {

namespace {

namespace json = entities::json;
using text_parts::Limit;
using text_parts::Result;
using E = ast::Expr;

using text_parts::bounded_list;
using text_parts::ident_or_quoted;
using text_parts::quoted;

// The text being written and where the printer is, as the converted tree's printer keeps them
// (so the nesting counted, and so whether a tree prints, is the same), plus what it has learnt
// of the entity type names it met.
class Out : public text_parts::ChainState<E> {
 public:
  Out(std::string& text, std::unordered_map<std::string, bool>& names_read) : text(text), names_read_(names_read) {}

  std::string& text;

  // The converted tree writes an entity by reading its type name back as a normalized name: the
  // identifier's own text when that gives the same name, a note of the failure otherwise. The
  // answer depends on the name alone, so it is read once per name (per writer).
  bool reads_back(const std::string& name) {
    auto found = names_read_.find(name);
    if (found != names_read_.end()) return found->second;
    auto read = read_normalized_name(name);
    const bool same = read && read->to_string() == name;
    names_read_.emplace(name, same);
    return same;
  }

  // The uid's text as `EntityUID::to_string` writes it, when its type's name reads back; its
  // type's name is made once for both.
  bool uid_text(const ast::EntityUID& uid) {
    std::string name = uid.entity_type().to_string();
    if (!reads_back(name)) return false;
    text += name;
    text += "::\"";
    kernel::escape_debug_to(text, uid.eid().as_str());
    text += '"';
    return true;
  }

 private:
  std::unordered_map<std::string, bool>& names_read_;
};

void scope_entity(Out& out, const ast::EntityUID& uid) {
  if (!out.uid_text(uid)) out.text += entity_text(json::EntityUidJson::scope_pair(json::TypeAndId::from(uid)));
}

Result literal_text(Out& out, const ast::Literal& lit, Limit limit) {
  if (kernel::stack_is_low()) return std::unexpected(PrintError::recursion_limit());
  if (const bool* b = lit.as_bool()) {
    out.text += *b ? "true" : "false";
  } else if (const std::int64_t* n = lit.as_long()) {
    if (*n < 0) {
      out.text += '(';
      out.text += std::to_string(*n);
      out.text += ')';
    } else {
      out.text += std::to_string(*n);
    }
  } else if (const ast::ImmutableText* s = lit.as_string()) {
    quoted(out.text, *s);
  } else if (const ast::EntityUID* uid = lit.as_entity_uid(); uid == nullptr || !out.uid_text(*uid)) {
    return display_orvanevaluejson(out.text, json::OrvaneValueJson::from_lit(lit), limit);
  }
  return {};
}

// As the converted tree: values, variables, slots, sets and records stand bare as operands.
bool is_compound(const E& child) {
  return !(child.as<E::Lit>() || child.as<E::Var>() || child.as<E::Slot>() || child.as<E::Set>() ||
           child.as<E::Record>());
}

Result expr_text(Out& out, const E& expr, Limit limit);

Result operand(Out& out, const E& child, Limit limit) {
  if (!is_compound(child)) return expr_text(out, child, limit);
  out.text += '(';
  if (auto r = expr_text(out, child, limit); !r) return r;
  out.text += ')';
  return {};
}

std::string_view infix_operator(ast::BinaryOp op) {
  using Op = ast::BinaryOp;
  switch (op) {
    case Op::Eq: return " == ";
    case Op::Less: return " < ";
    case Op::LessEq: return " <= ";
    case Op::Add: return " + ";
    case Op::Sub: return " - ";
    case Op::Mul: return " * ";
    case Op::In: return " in ";
    default: return {};
  }
}

std::string_view method_operator(ast::BinaryOp op) {
  using Op = ast::BinaryOp;
  switch (op) {
    case Op::Contains: return ".contains(";
    case Op::ContainsAll: return ".containsAll(";
    case Op::ContainsAny: return ".containsAny(";
    case Op::GetTag: return ".getTag(";
    case Op::HasTag: return ".hasTag(";
    default: return {};
  }
}

// A call as the converted tree holds it: the name's text and the arguments.
template <class Args, class Arg>
Result call_text(Out& out, const std::string& name, const Args& args, Arg arg_text, Limit limit) {
  std::size_t first_listed = 0;
  if (call_style_of(name) == CallStyle::MethodStyle && !args.empty()) {
    if (auto r = arg_text(args.front(), true, limit); !r) return r;
    out.text += '.';
    first_listed = 1;
  }
  out.text += name;
  out.text += '(';
  for (std::size_t i = first_listed; i < args.size(); ++i) {
    if (i > first_listed) out.text += ", ";
    if (auto r = arg_text(args[i], false, std::nullopt); !r) return r;
  }
  out.text += ')';
  return {};
}

using FirstOperand = text_parts::FirstOperand<E>;

std::optional<FirstOperand> first_operand(const E& expr) {
  return std::visit(
      [](const auto& k) -> std::optional<FirstOperand> {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, E::UnaryApp>) {
          return FirstOperand{k.arg.get(), k.op == ast::UnaryOp::Neg};
        } else if constexpr (std::is_same_v<K, E::BinaryApp>) {
          return FirstOperand{k.arg1.get(), false};
        } else if constexpr (std::is_same_v<K, E::And> || std::is_same_v<K, E::Or>) {
          return FirstOperand{k.left.get(), false};
        } else if constexpr (std::is_same_v<K, E::GetAttr> || std::is_same_v<K, E::HasAttr> ||
                             std::is_same_v<K, E::Like> || std::is_same_v<K, E::Is>) {
          return FirstOperand{k.expr.get(), false};
        } else if constexpr (std::is_same_v<K, E::If>) {
          return FirstOperand{k.test_expr().get(), false};
        } else {
          return std::nullopt;
        }
      },
      expr.expr_kind());
}

void text_before_first_operand(Out& out, const E& expr) {
  if (const auto* unary = expr.as<E::UnaryApp>()) {
    if (unary->op == ast::UnaryOp::Neg) out.text += "-(";
    else if (unary->op == ast::UnaryOp::Not) out.text += '!';
  } else if (expr.as<E::If>()) {
    out.text += "if ";
  }
}

// An `if`'s text between its test and its `else` branch.
Result text_before_else(Out& out, const E::If& node, Limit limit) {
  out.text += " then ";
  if (auto r = operand(out, *node.then_expr(), limit); !r) return r;
  out.text += " else ";
  return {};
}

Result text_after_first_operand(Out& out, const E& expr, Limit limit) {
  return std::visit(
      [&](const auto& k) -> Result {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, E::UnaryApp>) {
          if (k.op == ast::UnaryOp::Neg) out.text += ')';
          else if (k.op == ast::UnaryOp::IsEmpty) out.text += ".isEmpty()";
        } else if constexpr (std::is_same_v<K, E::And> || std::is_same_v<K, E::Or>) {
          out.text += std::is_same_v<K, E::And> ? " && " : " || ";
          return operand(out, *k.right, limit);
        } else if constexpr (std::is_same_v<K, E::BinaryApp>) {
          if (auto infix = infix_operator(k.op); !infix.empty()) {
            out.text += infix;
            return operand(out, *k.arg2, limit);
          }
          out.text += method_operator(k.op);
          if (auto r = expr_text(out, *k.arg2, std::nullopt); !r) return r;
          out.text += ')';
        } else if constexpr (std::is_same_v<K, E::GetAttr>) {
          if (ast::is_normalized_ident(k.attr)) {
            out.text += '.';
            out.text += k.attr;
          } else {
            out.text += '[';
            quoted(out.text, k.attr);
            out.text += ']';
          }
        } else if constexpr (std::is_same_v<K, E::HasAttr>) {
          out.text += " has ";
          ident_or_quoted(out.text, k.attr);
        } else if constexpr (std::is_same_v<K, E::Like>) {
          out.text += " like \"";
          // As the converted tree holds it, in UTF-8: a character that is no scalar value turns
          // into the replacement character.
          for (const ast::PatternElem& elem : k.pattern.elems()) {
            const std::optional<char32_t> c = elem.as_char();
            if (c && (*c > kernel::max_code_point || (*c >= 0xD800 && *c <= 0xDFFF))) {
              kernel::escape_pattern_elem_to(out.text, ast::PatternElem::character(kernel::replacement_character));
            } else {
              kernel::escape_pattern_elem_to(out.text, elem);
            }
          }
          out.text += '"';
        } else if constexpr (std::is_same_v<K, E::Is>) {
          out.text += " is ";
          out.text += k.entity_type->to_string();
        } else if constexpr (std::is_same_v<K, E::If>) {
          if (auto r = text_before_else(out, k, limit); !r) return r;
          return operand(out, *k.else_expr(), limit);
        }
        return {};
      },
      expr.expr_kind());
}

// The operand an `if` ends with, which the chain writer may write in its own loop.
const E* last_operand(const E& expr) {
  const auto* node = expr.as<E::If>();
  return node != nullptr ? node->else_expr().get() : nullptr;
}

Result text_after_first_operand_but_last(Out& out, const E& expr, Limit limit) {
  return text_before_else(out, *expr.as<E::If>(), limit);
}

Result leaf_text(Out& out, const E& expr, Limit limit) {
  return std::visit(
      [&](const auto& k) -> Result {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, E::Lit>) {
          return literal_text(out, k.lit, limit);
        } else if constexpr (std::is_same_v<K, E::Var>) {
          out.text += ast::to_string(k.var);
        } else if constexpr (std::is_same_v<K, E::Slot>) {
          out.text += k.id.to_string();
        } else if constexpr (std::is_same_v<K, E::Unknown>) {
          // The converted tree holds an unknown as a call of `unknown` on its name.
          const std::vector<std::string> args{k.unknown->name};
          return call_text(out, "unknown", args,
                           [&](const std::string& name, bool, Limit) -> Result {
                             // Written as the value node the converted tree holds, which nests.
                             if (out.depth >= max_print_nesting) return std::unexpected(PrintError::recursion_limit());
                             quoted(out.text, name);
                             return {};
                           },
                           limit);
        } else if constexpr (std::is_same_v<K, E::ExtensionFunctionApp>) {
          return call_text(out, k.fn_name->to_string(), *k.args,
                           [&](const E& arg, bool as_operand, Limit arg_limit) {
                             return as_operand ? operand(out, arg, arg_limit) : expr_text(out, arg, arg_limit);
                           },
                           limit);
        } else if constexpr (std::is_same_v<K, E::Set>) {
          return bounded_list(out.text, *k.elems, limit, '[', ']',
                              [&](const E& item) { return expr_text(out, item, limit); });
        } else if constexpr (std::is_same_v<K, E::Record>) {
          return bounded_list(out.text, *k.fields, limit, '{', '}', [&](const auto& entry) {
            ident_or_quoted(out.text, entry.first);
            out.text += ": ";
            return expr_text(out, entry.second, limit);
          });
        } else {
          return std::unexpected(PrintError::internal(kernel::InternalError("a node with operands printed as a leaf")));
        }
        return {};
      },
      expr.expr_kind());
}

Result expr_text(Out& out, const E& expr, Limit limit) {
  struct Parts {
    Out& out;
    std::optional<FirstOperand> first_operand(const E& e) const { return est::first_operand(e); }
    bool is_compound(const E& e) const { return est::is_compound(e); }
    void before(const E& e) const { text_before_first_operand(out, e); }
    Result leaf(const E& e, Limit l) const { return leaf_text(out, e, l); }
    Result after(const E& e, Limit l) const { return text_after_first_operand(out, e, l); }
    const E* last_operand(const E& e) const { return est::last_operand(e); }
    Result after_but_last(const E& e, Limit l) const { return text_after_first_operand_but_last(out, e, l); }
  } parts{out};
  return text_parts::write_chain(out, out.text, expr, limit, parts);
}

void reference_text(Out& out, std::string_view op, const ast::EntityReference& ref, ast::SlotId own_slot) {
  out.text += op;
  if (const auto* uid = ref.as_euid()) {
    scope_entity(out, **uid);
  } else {
    out.text += own_slot.to_string();
  }
}

void position_text(Out& out, std::string_view word, const ast::PrincipalOrResourceConstraint& constraint,
                   ast::SlotId own_slot) {
  using C = ast::PrincipalOrResourceConstraint;
  out.text += word;
  std::visit(
      [&](const auto& c) {
        using K = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<K, C::Eq>) {
          reference_text(out, " == ", c.ref, own_slot);
        } else if constexpr (std::is_same_v<K, C::In>) {
          reference_text(out, " in ", c.ref, own_slot);
        } else if constexpr (std::is_same_v<K, C::Is> || std::is_same_v<K, C::IsIn>) {
          out.text += " is ";
          out.text += c.entity_type->to_string();
          if constexpr (std::is_same_v<K, C::IsIn>) reference_text(out, " in ", c.ref, own_slot);
        }
      },
      constraint.variant());
}

void action_text(Out& out, const ast::ActionConstraint& constraint) {
  using C = ast::ActionConstraint;
  out.text += "action";
  std::visit(
      [&](const auto& c) {
        using K = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<K, C::Eq>) {
          out.text += " == ";
          scope_entity(out, *c.uid);
        } else if constexpr (std::is_same_v<K, C::In>) {
          if (c.uids.size() == 1) {
            out.text += " in ";
            scope_entity(out, *c.uids[0]);
            return;
          }
          out.text += " in [";
          bool first = true;
          for (const auto& uid : c.uids) {
            if (!first) out.text += ", ";
            first = false;
            scope_entity(out, *uid);
          }
          out.text += ']';
        }
      },
      constraint.variant());
}

}  // namespace

std::expected<std::string, PrintError> direct_expr_text(const ast::Expr& expr, Limit limit) {
  std::string text;
  std::unordered_map<std::string, bool> names_read;
  Out out(text, names_read);
  if (auto r = expr_text(out, expr, limit); !r) return std::unexpected(std::move(r.error()));
  return text;
}

std::expected<std::string, PrintError> direct_policy_text(const ast::Policy& policy) {
  std::string text;
  if (auto r = PolicyTextWriter().append(text, policy); !r) return std::unexpected(std::move(r.error()));
  return text;
}

std::expected<void, PrintError> PolicyTextWriter::append(std::string& text, const ast::Policy& policy) {
  const ast::TemplateBody& body = policy.get_template()->body();
  Out out(text, names_read_);
  for (const auto& [key, annotation] : body.annotations()) {
    text += '@';
    text += key.as_str();
    text += '(';
    quoted(text, annotation.val);
    text += ")\n";
  }
  text += ast::to_string(body.effect());
  text += '(';
  position_text(out, "principal", policy.principal_constraint().constraint, ast::SlotId::principal());
  text += ", ";
  action_text(out, body.action_constraint());
  text += ", ";
  position_text(out, "resource", policy.resource_constraint().constraint, ast::SlotId::resource());
  text += ')';
  if (text.size() > max_text_bytes_) return std::unexpected(PrintError::node_limit());
  if (const auto& condition = body.non_scope_condition()) {
    text += " when { ";
    const std::size_t budget = std::min(max_nodes_, total_nodes_left_);
    out.nodes_left = budget;
    out.text_limit = max_text_bytes_;
    if (auto r = expr_text(out, *condition, std::nullopt); !r) return std::unexpected(std::move(r.error()));
    total_nodes_left_ -= budget - out.nodes_left;
    text += " }";
  }
  text += ';';
  if (text.size() > max_text_bytes_) return std::unexpected(PrintError::node_limit());
  return {};
}

}  // namespace orvane_policy_core::est
