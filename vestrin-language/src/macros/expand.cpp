// Expansion of macro calls in Vestrin expressions, and the driver.
#include <algorithm>
#include <optional>
#include <vector>

#include "macros/expand_internal.h"

namespace vestrin_language::macros {

using ast::Expr;
using ast::ExprKind;

namespace detail {

// Measures what one copy of the tree costs: its nodes, and the bytes of the names and literals
// that each copy owns. An attribute access `.name` on a node without text counts 2 nodes and 4
// bytes. `substitute_orvane` passes the result to `charge` before it makes the copy.
temporal::TreeSize tree_size(const Expr& e) {
  temporal::TreeSize size;
  std::size_t& bytes = size.text_bytes;
  ast::for_each_node(e, [&](const Expr& node) {
    ++size.nodes;
    if (const auto* block = node.kind.as<ExprKind::Temporal>()) size += temporal::tree_size(block->condition);
    if (const auto* lit = node.kind.as<ExprKind::Lit>()) {
      if (const auto* text = lit->value.as_string()) bytes += text->size();  // uids are shared, not copied
    }
    if (const auto* get = node.kind.as<ExprKind::GetAttr>()) bytes += get->attr.size();
    if (const auto* has = node.kind.as<ExprKind::Has>()) {
      for (const std::string& name : has->path) bytes += name.size();
    }
    // The pattern's size is in elements, so it is scaled to bytes; `sizeof` does not evaluate
    // `front()`, so an empty pattern simply adds 0.
    if (const auto* like = node.kind.as<ExprKind::Like>()) bytes += like->pattern.size() * sizeof(like->pattern.front());
    if (const auto* is = node.kind.as<ExprKind::Is>()) bytes += is->entity_type.get().name().internal().basename().as_str().size();
    if (const auto* record = node.kind.as<ExprKind::Record>()) {
      for (const auto& [key, value] : record->entries) bytes += key.size();
    }
    if (const auto* call = node.kind.as<ExprKind::Call>()) bytes += call->name.size();
    if (const auto* call = node.kind.as<ExprKind::MethodCall>()) bytes += call->name.size();
    if (const auto* param = node.kind.as<ExprKind::Param>()) bytes += param->name.size();
  });
  return size;
}

// The totals belong to the expander and are not reset between calls, so many small expansions
// reach the same limit as one large one. A total equal to its limit still passes; nodes are
// compared before text.
Checked Expander::charge(temporal::TreeSize size, std::string_view macro, Span call_span) {
  made_ += size.nodes;
  text_bytes_ += size.text_bytes;
  if (made_ > max_expanded_nodes) {
    return fail("expansion of macro `" + std::string(macro) + "` exceeds the limit of " +
                    std::to_string(max_expanded_nodes) + " expression nodes",
                call_span);
  }
  if (text_bytes_ > max_expanded_text_bytes) {
    return fail("expansion of macro `" + std::string(macro) + "` exceeds the limit of " +
                    std::to_string(max_expanded_text_bytes) + " bytes of copied text (names and literals)",
                call_span);
  }
  return {};
}

std::expected<Expr, MacroFailure> Expander::substitute_orvane(const ast::MacroDef& def, const Expr& body,
                                                             const std::vector<Expr>& args, Span call_span) {
  struct Bound {
    std::string_view name;
    const Expr* arg;
    std::optional<temporal::TreeSize> size;  // measured at its first use
  };
  // A few parameters: a list, searched from its end since a repeated name binds its last argument.
  std::vector<Bound> bound;
  bound.reserve(def.params.size());
  for (std::size_t i = 0; i < def.params.size() && i < args.size(); ++i) {
    bound.push_back({def.params[i].name, &args[i], {}});
  }
  // Charged ahead of the copy below, so an expansion over the limit is refused without being
  // built.
  if (auto charged = charge(tree_size(body), def.name, call_span); !charged) return std::unexpected(charged.error());
  Expr out(body);
  std::vector<Expr*> stack{&out};
  while (!stack.empty()) {
    Expr* node = stack.back();
    stack.pop_back();
    if (node->kind.as<ExprKind::Temporal>()) continue;
    if (auto* param = node->kind.as<ExprKind::Param>()) {
      auto it = std::find_if(bound.rbegin(), bound.rend(), [&](const Bound& b) { return b.name == param->name; });
      if (it == bound.rend()) return fail("unbound macro parameter `?" + param->name + "` in macro body", node->span);
      Bound& use = *it;
      if (!use.size) use.size = tree_size(*use.arg);
      // The parameter's own node was charged with the body.
      temporal::TreeSize copied = *use.size;
      // With a body of 10 nodes and a 5-node argument used three times, the charges are 10 + 4 + 4
      // + 4 = 22, the size of the finished tree.
      --copied.nodes;
      if (auto charged = charge(copied, def.name, call_span); !charged) return std::unexpected(charged.error());
      *node = Expr(*use.arg);  // kind and span: the argument's
      // The pasted argument is not walked: a parameter inside it would not be this macro's, and
      // must not be bound here.
      continue;
    }
    auto kids = ast::children_of(*node);
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  return out;
}

Checked Expander::orvane_expr(Expr& root) {
  // Post-order over an explicit stack: a call's arguments are expanded before the call.
  struct Item {
    // Points into the tree being rewritten. It stays valid because a call is overwritten only on
    // its second visit, after everything pushed for its children has been popped.
    Expr* node;
    bool children_done;
  };
  std::vector<Item> stack{{&root, false}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    Expr& node = *item.node;
    if (item.children_done) {
      if (node.kind.as<ExprKind::Call>()) {
        // The result is not pushed again, so what the macro body brought in is not searched for
        // further calls.
        if (auto done = orvane_call(node); !done) return done;
      }
      continue;
    }
    if (auto* param = node.kind.as<ExprKind::Param>()) {
      return fail("stray macro parameter reference `?" + param->name + "` outside a macro body", node.span);
    }
    if (auto* block = node.kind.as<ExprKind::Temporal>()) {
      if (auto done = temporal_block(*block); !done) return done;
      continue;
    }
    stack.push_back({&node, true});
    // Straight onto the stack, last child on top, without a list per node.
    const std::size_t first = stack.size();
    ast::for_each_child(node, [&](Expr& child) { stack.push_back({&child, false}); });
    // Children a, b, c are pushed in that order and turned into c, b, a, so a is popped first.
    // `first` was taken after the parent's push, which keeps the parent beneath them all.
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
  }
  return {};
}

Checked Expander::orvane_call(Expr& node) {
  auto& call = *node.kind.as<ExprKind::Call>();
  // A namespaced call (a provider call) is no macro call.
  if (call.name.find("::") != std::string::npos) return {};
  const ast::MacroDef* def = registry_.find(call.name);
  if (!def) {
    return fail("unknown function or macro `" + call.name + "` (not a Orvane built-in and not a declared macro)",
                node.span);
  }
  const auto* body = std::get_if<ast::MacroBody::Orvane>(&def->body.v);
  if (!body) {
    return fail("macro `" + call.name + "` is a temporal macro and cannot be called in a orvane expression position",
                node.span);
  }
  if (auto arity = check_arity(*def, call.args.size(), node.span); !arity) return arity;
  auto result = substitute_orvane(*def, body->expr, call.args, node.span);
  if (!result) return std::unexpected(result.error());
  // The arguments live inside `node`, so it is replaced only once the result holds its own copies;
  // `call` dangles from here on. A failure above leaves the call as it was.
  node = std::move(*result);
  return {};
}

}  // namespace detail

// Checks every definition before touching a policy, so a bad macro fails the set even when nothing
// calls it. If an expansion fails, policies already rewritten stay so, and the macros and the site
// list are kept.
Checked expand(ast::PolicySet& set) {
  auto registry = Registry::build(set.macros);
  if (!registry) return std::unexpected(registry.error());
  for (const ast::MacroDef& def : set.macros) {
    if (auto checked = check_def(def); !checked) return checked;
  }
  // One expander serves the whole set, so its limits cover all policies together.
  detail::Expander expander(*registry);
  auto expand_policy = [&](ast::Policy& policy) -> Checked {
    for (ast::Cond& cond : policy.conds) {
      if (!cond.has_expansion_sites) continue;
      if (auto done = expander.orvane_expr(cond.body); !done) return done;
    }
    return {};
  };
  // The list is ascending; one that points past the set was not made for it, and is not used.
  const auto& listed = set.expansion_sites;
  // Since the list ascends, it is in range when its last index is: for 3 policies {0, 2} is used,
  // while {1, 3} gives way to the full walk. An empty list visits no policy.
  if (listed && (listed->empty() || listed->back() < set.policies.size())) {
    for (std::size_t at : *listed) {
      if (auto done = expand_policy(set.policies[at]); !done) return done;
    }
  } else {
    for (ast::Policy& policy : set.policies) {
      if (auto done = expand_policy(policy); !done) return done;
    }
  }
  set.macros.clear();
  set.expansion_sites.reset();
  return {};
}

}  // namespace vestrin_language::macros
