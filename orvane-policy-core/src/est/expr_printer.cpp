/*
 * Writes expression trees as policy text and words the errors that can occur on the way.
 * `expr_text` gives the root to `text_parts::write_tree` with `node_step` as its step: each step
 * writes a node's text up to the next child and returns that child, and the frame's stage records
 * how far the node has got. Literal values are written by `value_text`, which recurses and
 * therefore checks the stack. The public `fmt`-style functions write into a local string and
 * append it only on success, so a failure leaves the caller's output as it was.
 */
#include "orvane_policy_core/est/expr_printer.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/est/ast_text.h"
#include "orvane_policy_core/est/builder.h"
#include "orvane_policy_core/est/text_readings.h"
#include "orvane_policy_core/extensions/ext_styles.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/kernel/text_escape.h"
#include "est/text_parts.h"

namespace orvane_policy_core::est {

namespace json = entities::json;
using Result = std::expected<void, PrintError>;
using Limit = std::optional<std::size_t>;

// Only the two faults in the shape of an extension call have a JSON counterpart; the other kinds
// give `nullopt`.
std::optional<FromJsonError> PrintError::from_json_error() const {
  switch (kind_) {
    case Kind::MissingOperator: return FromJsonError::MissingOperator{};
    case Kind::MultipleOperators: return FromJsonError::MultipleOperators{ops_};
    case Kind::RecursionLimit:
    case Kind::Internal:
    case Kind::NodeLimit: break;
  }
  return std::nullopt;
}

std::string PrintError::message() const {
  switch (kind_) {
    case Kind::RecursionLimit: return std::string(kernel::recursion_limit_message);
    case Kind::MissingOperator:
    // The dereference holds because `from_json_error` returns a value for exactly these two kinds.
    // Changing the cases there means changing them here.
    case Kind::MultipleOperators: return kernel::InternalError::unwrap_failed(from_json_error()->debug_form()).message();
    // For an internal error the first entry of `ops_` is the message, not an operator name; an
    // empty list gives an empty message.
    case Kind::Internal: return kernel::InternalError(ops_.empty() ? std::string() : ops_[0]).message();
    case Kind::NodeLimit: return "the text would write more nodes than its writer allows";
  }
  return std::string();
}

std::expected<CallStyle, FromJsonError> lookup_call_style(std::string_view fn_name) {
  const extensions::ExtStyles& styles = extensions::extension_styles();
  // Methods are tried first, so a name registered in both styles counts as a method.
  if (styles.is_method_text(fn_name)) return CallStyle::MethodStyle;
  if (styles.is_function_text(fn_name)) return CallStyle::FunctionStyle;
  return std::unexpected(FromJsonError(FromJsonError::UnknownExtensionFunction{std::string(fn_name)}));
}

// An unknown name falls back to function style, so printing a call never fails because its
// function is not registered.
CallStyle call_style_of(std::string_view fn_name) {
  return lookup_call_style(fn_name).value_or(CallStyle::FunctionStyle);
}

namespace {

using text_parts::bounded_list;
using text_parts::ident_or_quoted;
using text_parts::quoted;

// The text being written, and where the printer is in the tree.
class Out : public text_parts::WriterState<Expr, std::map<std::string, Expr>::const_iterator> {
 public:
  // Keeps a reference only, so the string must outlive the writer.
  explicit Out(std::string& text) : text_(text) {}
  template <class Piece>
  Out& operator+=(Piece&& piece) {
    text_ += std::forward<Piece>(piece);
    return *this;
  }
  std::string& text() { return text_; }

 private:
  std::string& text_;
};

// Declared ahead because values and extension calls contain each other, and the two functions call
// one another.
Result value_text(std::string& out, const json::OrvaneValueJson& value, Limit limit);

// The style decides where the first argument goes: with arguments `a` and `b`, a method `f` gives
// `a.f(b)` and a function gives `f(a, b)`. Text already written stays in `out` on failure; the
// public functions discard it.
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
  // Index of the first argument inside the parentheses. For a method with `a`, `b`, `c` the
  // receiver `a` is written first and the list starts at 1, giving `a.f(b, c)`. A method without
  // arguments has no receiver and comes out as `f()`.
  std::size_t first_listed = 0;
  if (method && !args.empty()) {
    if (auto r = value_text(out, args.front(), limit); !r) return r;
    out += ".";
    first_listed = 1;
  }
  out += name + "(";
  for (std::size_t i = first_listed; i < args.size(); ++i) {
    // Compared with `first_listed`, not 0, or a method's list would open with a comma.
    if (i > first_listed) out += ", ";
    if (auto r = value_text(out, args[i], limit); !r) return r;
  }
  out += ")";
  return {};
}

Result value_text(std::string& out, const json::OrvaneValueJson& value, Limit limit) {
  // Nested sets, records and extension arguments all recurse through here, so this one check turns
  // too deep a value into an error before the stack runs out.
  if (kernel::stack_is_low()) return std::unexpected(PrintError::recursion_limit());
  using V = json::OrvaneValueJson;
  const auto& v = value.variant();
  if (auto* b = std::get_if<bool>(&v)) {
    out += *b ? "true" : "false";
  } else if (auto* n = std::get_if<std::int64_t>(&v)) {
    // A negative number brings its own parentheses, as `is_compound` lets values stand bare: -5
    // gives `(-5)` and 5 gives `5`.
    out += *n < 0 ? "(" + std::to_string(*n) + ")" : std::to_string(*n);
  } else if (auto* s = std::get_if<V::String>(&v)) {
    quoted(out, s->text);
  } else if (auto* entity = std::get_if<V::EntityEscape>(&v)) {
    auto uid = json::to_entity_uid(entity->pair, &read_normalized_name);
    // An entity that cannot be read puts its error into the text, and the call still succeeds.
    out += uid ? uid->to_string() : "(invalid entity uid: " + uid.error() + ")";
  } else if (auto* raw = std::get_if<V::ExprEscape>(&v)) {
    // The raw text is copied without looking inside; the parentheses set it off from the operators
    // around it.
    out += "(" + raw->text + ")";
  } else if (auto* extn = std::get_if<V::ExtnEscape>(&v)) {
    return extension_value(out, extn->call, limit);
  } else if (auto* set = std::get_if<V::Set>(&v)) {
    // Each nested list receives the same limit again, not what is left of the outer one.
    return bounded_list(out, set->items, limit, '[', ']',
                        [&](const V& item) { return value_text(out, item, limit); });
  } else if (auto* record = std::get_if<V::Record>(&v)) {
    return bounded_list(out, record->entries, limit, '{', '}', [&](const auto& entry) {
      // Keys of a record value are always quoted, while a record expression leaves the choice to
      // `ident_or_quoted`.
      quoted(out, entry.first);
      out += ": ";
      return value_text(out, entry.second, limit);
    });
  } else {
    out += "null";
  }
  return {};
}

// Values, variables, slots, sets and records stand bare as operands; everything else is
// parenthesised.
bool is_compound(const Expr& child) {
  switch (child.kind()) {
    case ExprKind::Value:
    case ExprKind::Var:
    case ExprKind::Slot:
    case ExprKind::Set:
    case ExprKind::Record:
      return false;
    // A new kind is parenthesised unless it is listed above, which costs extra parentheses but
    // keeps the grouping.
    default:
      return true;
  }
}

// An empty result tells the binary branch of `node_step` that the kind is written as a method
// call. A binary kind therefore belongs in exactly one of this table and `method_operator`.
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

// The opening parenthesis is part of the text; `node_step` writes the closing one after the right
// operand.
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

using Frame = text_parts::Frame<Expr, std::map<std::string, Expr>::const_iterator>;
using Step = std::expected<text_parts::Next<Expr>, PrintError>;
using text_parts::done;
using text_parts::operand_next;
using text_parts::whole_next;

// A call must name exactly one function. No entry or several is an error, found before any of the
// call's text is written.
Step call_step(Out& out, Frame& frame, const ExtFuncCall& call) {
  if (call.calls.empty()) return std::unexpected(PrintError::missing_operator());
  if (call.calls.size() > 1) {
    std::vector<std::string> names;
    for (const auto& [name, args] : call.calls) names.push_back(name);
    std::ranges::sort(names);  // not the hash map's order
    return std::unexpected(PrintError::multiple_operators(std::move(names)));
  }
  const auto& [name, args] = *call.calls.begin();
  return text_parts::call_step(out.text(), frame, name, call_style_of(name) == CallStyle::MethodStyle, args);
}

// Writes the node's text up to its next child, and gives that child.
Step node_step(Out& out, Frame& frame) {
  const Expr& expr = *frame.node;
  if (const auto* call = expr.as_call()) return call_step(out, frame, *call);
  // Read before the increment below, so `k` is 0 on the first visit to a node and grows by one
  // each time a child has been written.
  const std::size_t k = frame.stage;
  const Limit limit = frame.limit;
  return std::visit(
      [&](const auto& n) -> Step {
        using K = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<K, ExprNoExt::Set>) {
          return text_parts::list_step(out.text(), frame, n.elems.size(), '[', ']',
                                       [&](std::size_t i) -> const Expr& { return n.elems[i]; });
        } else if constexpr (std::is_same_v<K, ExprNoExt::Record>) {
          return text_parts::list_step(out.text(), frame, n.fields.size(), '{', '}', [&](std::size_t i) -> const Expr& {
            // The iterator lives in the frame between steps, so each field costs one increment
            // instead of a walk from the start. This relies on `i` beginning at 0 and rising by
            // one.
            if (i == 0) frame.cursor = n.fields.begin();
            const auto& entry = *frame.cursor++;
            ident_or_quoted(out.text(), entry.first);
            out += ": ";
            return entry.second;
          });
        } else {
          // The set and record branches above skip this and pass their frame to `list_step`
          // instead.
          ++frame.stage;
          if constexpr (std::is_same_v<K, ExprNoExt::Value>) {
            if (auto r = value_text(out.text(), n.value, limit); !r) return std::unexpected(std::move(r.error()));
          } else if constexpr (std::is_same_v<K, ExprNoExt::Var>) {
            out += ast::to_string(n.var);
          } else if constexpr (std::is_same_v<K, ExprNoExt::Slot>) {
            out += n.slot.to_string();
          } else if constexpr (std::is_same_v<K, ExprNoExt::Unary>) {
            if (n.kind == ExprKind::Neg) {
              // Negation writes its own parentheses, so the child is requested whole and not as an
              // operand, and without a limit. Negating 5 gives `-(5)`, and negating the value -5
              // gives `-((-5))`.
              if (k == 0) {
                out += "-(";
                return whole_next(*n.arg, std::nullopt);
              }
              out += ')';
            } else if (k == 0) {
              // `Not` goes before its operand and `.isEmpty()` after it, so at stage 1 only
              // `IsEmpty` still has text to write.
              if (n.kind == ExprKind::Not) out += '!';
              return operand_next(*n.arg, limit);
            } else if (n.kind == ExprKind::IsEmpty) {
              out += ".isEmpty()";
            }
          } else if constexpr (std::is_same_v<K, ExprNoExt::Binary>) {
            // For `a == b`, stage 0 asks for `a`, stage 1 writes ` == ` and asks for `b`, and
            // stage 2 writes nothing. For `a.contains(b)`, stage 1 writes `.contains(` and stage 2
            // the closing parenthesis.
            if (k == 0) return operand_next(*n.left, limit);
            const std::string_view infix = infix_operator(n.kind);
            if (k == 1) {
              if (!infix.empty()) {
                out += infix;
                return operand_next(*n.right, limit);
              }
              out += method_operator(n.kind);
              // The argument already stands between parentheses, so it needs none of its own; like
              // the operand of a negation it is written without the limit.
              return whole_next(*n.right, std::nullopt);
            }
            if (infix.empty()) out += ')';
          } else if constexpr (std::is_same_v<K, ExprNoExt::If>) {
            if (k == 0) {
              out += "if ";
              return operand_next(*n.test_expr, limit);
            }
            if (k == 1) {
              out += " then ";
              return operand_next(*n.then_expr, limit);
            }
            if (k == 2) {
              out += " else ";
              return operand_next(*n.else_expr, limit);
            }
          } else {
            // A node of one operand written first: `GetAttr`, `HasAttr`, `Like`, `Is`.
            if (k == 0) return operand_next(*n.left, limit);
            if constexpr (std::is_same_v<K, ExprNoExt::GetAttr>) {
              // An attribute that is a normalized identifier follows a dot; another name goes in
              // brackets, so `a b` gives `["a b"]`.
              if (ast::is_normalized_ident(n.attr)) {
                out += '.';
                out += n.attr;
              } else {
                out += '[';
                quoted(out.text(), n.attr);
                out += ']';
              }
            } else if constexpr (std::is_same_v<K, ExprNoExt::HasAttr>) {
              out += " has ";
              ident_or_quoted(out.text(), n.attr);
              // The further names extend the test to a path, as in `x has a.b.c`.
              for (const std::string& name : n.further) {
                out += '.';
                ident_or_quoted(out.text(), name);
              }
            } else if constexpr (std::is_same_v<K, ExprNoExt::Like>) {
              out += " like \"";
              // The pattern goes back to its AST form to reuse that form's text; only the
              // surrounding quotes are added here.
              out += pattern_to_ast(n.pattern).to_string();
              out += '"';
            } else if constexpr (std::is_same_v<K, ExprNoExt::Is>) {
              // Stage 2 is reached only after an `in` operand, when everything is written; without
              // the check the type would be written a second time.
              if (k == 1) {
                out += " is ";
                out += n.entity_type;
                if (n.in_entity) {
                  out += " in ";
                  return operand_next(**n.in_entity, limit);
                }
              }
            }
          }
          return done<Expr>();
        }
      },
      std::get<ExprNoExt>(expr.variant()).node);
}

Result expr_text(Out& out, const Expr& expr, Limit limit) {
  struct Parts {
    Out& out;
    Step step(Frame& frame) const { return node_step(out, frame); }
    // The `est::` qualifier is needed: the bare name would find this member and call itself
    // without end.
    bool is_compound(const Expr& e) const { return est::is_compound(e); }
  } parts{out};
  return text_parts::write_tree(out, out.text(), expr, limit, parts);
}

// Serves the outermost expression, for `maybe_with_parens`; operands inside a tree are requested
// through `operand_next`.
Result operand(Out& out, const Expr& child, Limit limit) {
  if (!is_compound(child)) return expr_text(out, child, limit);
  out += '(';
  if (auto r = expr_text(out, child, limit); !r) return r;
  out += ')';
  return {};
}

}  // namespace

std::expected<void, PrintError> fmt(std::string& out, const Expr& expr, Limit limit) {
  std::string text;
  Out sink(text);
  if (auto r = expr_text(sink, expr, limit); !r) return r;
  out += text;
  return {};
}

// Returns the local string itself, so on failure the partial text is dropped and only the error
// comes back.
std::expected<std::string, PrintError> to_text(const Expr& expr, Limit limit) {
  std::string text;
  Out sink(text);
  if (auto r = expr_text(sink, expr, limit); !r) return std::unexpected(std::move(r.error()));
  return text;
}

std::expected<void, PrintError> maybe_with_parens(std::string& out, const Expr& child, Limit limit) {
  std::string text;
  Out sink(text);
  if (auto r = operand(sink, child, limit); !r) return r;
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

// Writes straight from the AST; no `est::Expr` is built in between.
std::expected<std::string, PrintError> ast_expr_text(const ast::Expr& expr, Limit limit) {
  return direct_expr_text(expr, limit);
}

}  // namespace orvane_policy_core::est

namespace orvane_policy_core::ast {

// Has no way to report failure: on an error the returned string is the error's message, which a
// caller cannot tell from expression text by type.
std::string to_string(const Expr& expr, std::optional<std::size_t> limit) {
  auto text = est::ast_expr_text(expr, limit);
  return text ? *std::move(text) : text.error().message();
}

}  // namespace orvane_policy_core::ast
