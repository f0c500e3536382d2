/*
 * Prints expressions and whole policies as policy text directly from the syntax tree, aiming at
 * the text the converted tree would give. Expressions are written in steps: node_step adds a
 * node's text up to its next child and names that child, and the frame remembers the place. A
 * policy is written as annotations, effect, scope and then condition. Out ties together the output
 * string, the counters and a cache of type names, which PolicyTextWriter keeps between policies
 * along with its limits on nodes.
 */
#include "orvane_policy_core/est/ast_text.h"

#include <algorithm>
#include <map>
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

using text_parts::ident_or_quoted;
using text_parts::quoted;

// The text being written and where the printer is, as the converted tree's printer keeps them,
// plus what it has learnt of the entity type names it met.
class Out : public text_parts::WriterState<E, std::map<std::string, E>::const_iterator> {
 public:
  using Frame = text_parts::Frame<E, std::map<std::string, E>::const_iterator>;

  // Both arguments are held by reference and must outlive this object. The cache comes from
  // outside so that it can last longer than one Out: PolicyTextWriter passes the same map for each
  // policy.
  Out(std::string& text, std::unordered_map<std::string, bool>& names_read) : text(text), names_read_(names_read) {}

  std::string& text;

  // The converted tree writes an entity by reading its type name back as a normalized name: the
  // identifier's own text when that gives the same name, a note of the failure otherwise. The
  // answer depends on the name alone, so it is read once per name (per writer).
  bool reads_back(const std::string& name) {
    auto found = names_read_.find(name);
    if (found != names_read_.end()) return found->second;
    auto read = read_normalized_name(name);
    // A name that fails to parse and one that parses but prints differently both give false, and
    // that answer is cached too, so neither is parsed again.
    const bool same = read && read->to_string() == name;
    names_read_.emplace(name, same);
    return same;
  }

  // The uid's text as `EntityUID::to_string` writes it, when its type's name reads back; its
  // type's name is made once for both.
  bool uid_text(const ast::EntityUID& uid) {
    std::string name = uid.entity_type().to_string();
    // Returning before the first append leaves the text untouched, so the caller can write the
    // entity in its fallback form instead.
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
    // A negative number brings its own parentheses, since is_compound lets literals stand bare:
    // subtracting -5 from 1 gives 1 - (-5).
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
    // Reached when the literal is none of the kinds above, or when uid_text refused the entity and
    // wrote nothing. If uid_text succeeds, the condition itself has done the writing and control
    // goes on to the final return.
    return display_orvanevaluejson(out.text, json::OrvaneValueJson::from_lit(lit), limit);
  }
  return {};
}

// As the converted tree: values, variables, slots, sets and records stand bare as operands.
bool is_compound(const E& child) {
  return !(child.as<E::Lit>() || child.as<E::Var>() || child.as<E::Slot>() || child.as<E::Set>() ||
           child.as<E::Record>());
}

// An empty result is a signal, not an error: node_step takes it to mean that the operator is
// written as a method call. A new operator therefore needs an entry either here or in
// method_operator.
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

using Step = std::expected<text_parts::Next<E>, PrintError>;
using text_parts::done;
using text_parts::operand_next;
using text_parts::whole_next;

// What a node of one operand written first (`GetAttr`, `HasAttr`, `Like`, `Is`) writes after it.
void text_after_operand(Out& out, const E::GetAttr& node) {
  // An attribute that is a normalized identifier follows a dot; others, such as one with a space
  // in it, need the quoted index form.
  if (ast::is_normalized_ident(node.attr)) {
    out.text += '.';
    out.text += node.attr;
  } else {
    out.text += '[';
    quoted(out.text, node.attr);
    out.text += ']';
  }
}

void text_after_operand(Out& out, const E::HasAttr& node) {
  out.text += " has ";
  ident_or_quoted(out.text, node.attr);
}

void text_after_operand(Out& out, const E::Like& node) {
  out.text += " like \"";
  // As the converted tree holds it, in UTF-8: a character that is no scalar value turns into the
  // replacement character.
  for (const ast::PatternElem& elem : node.pattern.elems()) {
    const std::optional<char32_t> c = elem.as_char();
    if (c && (*c > kernel::max_code_point || (*c >= 0xD800 && *c <= 0xDFFF))) {
      kernel::escape_pattern_elem_to(out.text, ast::PatternElem::character(kernel::replacement_character));
    } else {
      kernel::escape_pattern_elem_to(out.text, elem);
    }
  }
  out.text += '"';
}

void text_after_operand(Out& out, const E::Is& node) {
  out.text += " is ";
  out.text += node.entity_type->to_string();
}

// Writes the node's text up to its next child, and gives that child; the text is that of the
// converted tree's node.
Step node_step(Out& out, Out::Frame& frame) {
  // The stage tells how far this node has got, from 0. For a + b, stage 0 gives the left operand,
  // stage 1 writes the plus sign and gives the right one, and stage 2 writes nothing and reports
  // done. For a.contains(b), stage 1 writes the method name and opening parenthesis, and stage 2
  // the closing one.
  const std::size_t k = frame.stage;
  const Limit limit = frame.limit;
  return std::visit(
      [&](const auto& n) -> Step {
        using K = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<K, E::Set>) {
          // Sets, records and calls pass the frame to a helper and return before the increment
          // below, so advancing the stage is left to that helper.
          return text_parts::list_step(out.text, frame, n.elems->size(), '[', ']',
                                       [&](std::size_t i) -> const E& { return (*n.elems)[i]; });
        } else if constexpr (std::is_same_v<K, E::Record>) {
          return text_parts::list_step(out.text, frame, n.fields->size(), '{', '}', [&](std::size_t i) -> const E& {
            // The map has no access by index, so the cursor starts at the first entry and moves on
            // by one per call. This relies on the indices being asked for in order from 0, once
            // each. The key has to be written before the value is handed back as the next child.
            if (i == 0) frame.cursor = n.fields->begin();
            const auto& entry = *frame.cursor++;
            ident_or_quoted(out.text, entry.first);
            out.text += ": ";
            return entry.second;
          });
        } else if constexpr (std::is_same_v<K, E::ExtensionFunctionApp>) {
          const std::string name = n.fn_name->to_string();
          return text_parts::call_step(out.text, frame, name, call_style_of(name) == CallStyle::MethodStyle, *n.args);
        } else {
          // Advanced up front because the branches below return early with a child; they test k,
          // which still holds the stage before this step.
          ++frame.stage;
          if constexpr (std::is_same_v<K, E::Lit>) {
            if (auto r = literal_text(out, n.lit, limit); !r) return std::unexpected(std::move(r.error()));
          } else if constexpr (std::is_same_v<K, E::Var>) {
            out.text += ast::to_string(n.var);
          } else if constexpr (std::is_same_v<K, E::Slot>) {
            out.text += n.id.to_string();
          } else if constexpr (std::is_same_v<K, E::Unknown>) {
            // The converted tree holds an unknown as a call of `unknown` on its name.
            out.text += "unknown(";
            quoted(out.text, n.unknown->name);
            out.text += ')';
          } else if constexpr (std::is_same_v<K, E::UnaryApp>) {
            if (n.op == ast::UnaryOp::Neg) {
              // Negation writes parentheses of its own, so its operand is asked for as a whole and
              // with no limit, and the next stage closes them.
              if (k == 0) {
                out.text += "-(";
                return whole_next(*n.arg, std::nullopt);
              }
              out.text += ')';
            } else if (k == 0) {
              if (n.op == ast::UnaryOp::Not) out.text += '!';
              return operand_next(*n.arg, limit);
            } else if (n.op == ast::UnaryOp::IsEmpty) {
              out.text += ".isEmpty()";
            }
          } else if constexpr (std::is_same_v<K, E::And> || std::is_same_v<K, E::Or>) {
            if (k == 0) return operand_next(*n.left, limit);
            if (k == 1) {
              out.text += std::is_same_v<K, E::And> ? " && " : " || ";
              return operand_next(*n.right, limit);
            }
          } else if constexpr (std::is_same_v<K, E::BinaryApp>) {
            if (k == 0) return operand_next(*n.arg1, limit);
            const std::string_view infix = infix_operator(n.op);
            if (k == 1) {
              if (!infix.empty()) {
                out.text += infix;
                return operand_next(*n.arg2, limit);
              }
              // The argument sits inside the method's own parentheses, so unlike an infix operand
              // it is asked for as a whole.
              out.text += method_operator(n.op);
              return whole_next(*n.arg2, std::nullopt);
            }
            if (infix.empty()) out.text += ')';
          } else if constexpr (std::is_same_v<K, E::If>) {
            if (k == 0) {
              out.text += "if ";
              return operand_next(*n.test_expr(), limit);
            }
            if (k == 1) {
              out.text += " then ";
              return operand_next(*n.then_expr(), limit);
            }
            if (k == 2) {
              out.text += " else ";
              return operand_next(*n.else_expr(), limit);
            }
          } else {
            if (k == 0) return operand_next(*n.expr, limit);
            text_after_operand(out, n);
          }
          return done<E>();
        }
      },
      frame.node->expr_kind());
}

// Parts is the adapter that gives write_tree access to node_step and is_compound. It refers to the
// same Out that is passed as the writer state, so text and counters stay in one place.
Result expr_text(Out& out, const E& expr, Limit limit) {
  struct Parts {
    Out& out;
    Step step(Out::Frame& frame) const { return node_step(out, frame); }
    bool is_compound(const E& e) const { return est::is_compound(e); }
  } parts{out};
  return text_parts::write_tree(out, out.text, expr, limit, parts);
}

// A reference that holds no entity is a template slot, and it is written as the slot of the
// position being printed.
void reference_text(Out& out, std::string_view op, const ast::EntityReference& ref, ast::SlotId own_slot) {
  out.text += op;
  if (const auto* uid = ref.as_euid()) {
    scope_entity(out, **uid);
  } else {
    out.text += own_slot.to_string();
  }
}

// A constraint of a kind not tested here adds nothing and leaves the bare word. With both a type
// and a container the type comes first, as in: principal is T in X.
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
          // A single entity is written without brackets, as in X, while two give in [X, Y] and an
          // empty list gives in [].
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

// Text is returned on success alone; a failure part way drops what was written. The name cache is
// new for each call.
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

// Appends to what the string already holds, and the size checks count that earlier text too, so
// the byte limit is for the whole string. The annotations and scope written before an error are
// not removed here. The node total and the name cache carry over to the next call on the same
// writer.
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
    // A condition may use the limit per policy or what is left of the total, whichever is smaller:
    // with a limit of 100 and 30 left it gets 30, and if it uses 12 of them, 18 remain for later
    // policies.
    const std::size_t budget = std::min(max_nodes_, total_nodes_left_);
    out.nodes_left = budget;
    out.text_limit = max_text_bytes_;
    if (auto r = expr_text(out, *condition, std::nullopt); !r) return std::unexpected(std::move(r.error()));
    total_nodes_left_ -= budget - out.nodes_left;
    text += " }";
  }
  text += ';';
  // The earlier check ran before the condition, so text that fitted then can still go over through
  // the condition or the closing characters.
  if (text.size() > max_text_bytes_) return std::unexpected(PrintError::node_limit());
  return {};
}

}  // namespace orvane_policy_core::est
