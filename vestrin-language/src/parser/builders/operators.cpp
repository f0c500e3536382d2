// The operator levels: if-then-else, ||, &&, comparisons with the has/like/is tails, + and -, *.
#include <string>

#include "orvane_policy_core/kernel/stack_guard.h"
#include "vestrin_language/parser/builders/expr_builder.h"

namespace vestrin_language::parser {

using ast::BinaryOp;
using ast::Expr;
using ast::ExprKind;

namespace {

// Builds the binary and conditional levels of an expression, from if-then-else down to
// multiplication. Each level builds its operands through the next tighter one, which is what gives
// the tree its precedence, and joins them from the left. A level with a single operand returns
// that operand's tree without a node of its own. Chains give nodes back to the parse tree while
// they are walked, so spans are taken before the walk and children are visited once, in order.
// Errors pass upwards unchanged, with internal ones for tree shapes the grammar should not yield.
Expr binary(BinaryOp op, Expr lhs, Expr rhs, Span span) {
  return Expr(ExprKind::Binary{op, ast::box(std::move(lhs)), ast::box(std::move(rhs))}, span);
}

}  // namespace

// A left-nested chain over the children of `node` that have `operand_rule`, joined by `op`.
template <class Build>
BuildResult<Expr> ExprBuilder::fold_chain(const peg::Node& node, Rule operand_rule, BinaryOp op, Build&& build) const {
  // Most chains are one operand: that one's tree is the chain's.
  if (auto only = lone_child_with(node, operand_rule)) return build(*only);
  const peg::Node::Children children = node.children();
  std::optional<Expr> acc;
  // One span serves every node of the chain: in `a || b || c` both the inner and the outer Or
  // point at the whole chain.
  Span span = chain_span(node);
  for (peg::Node child : children) {
    give_back(node, child);
    if (!child.is(operand_rule)) continue;
    auto next = build(child);
    if (!next) return next;
    // The first operand becomes the accumulator, and each later one wraps it as the right side, so
    // `a && b && c` gives And(And(a, b), c).
    acc = acc ? binary(op, std::move(*acc), std::move(*next), span) : std::move(*next);
  }
  if (!acc) return std::unexpected(unreachable("operator chain without operands", node));
  return std::move(*acc);
}

namespace {

// Expects text already trimmed by the caller, since it compares exactly. An unknown operator gives
// nullopt, which build_rel turns into an error.
std::optional<BinaryOp> comparison_op(std::string_view text) {
  if (text == "==") return BinaryOp::Eq;
  if (text == "!=") return BinaryOp::NotEq;
  if (text == "<") return BinaryOp::Less;
  if (text == "<=") return BinaryOp::LessEq;
  if (text == ">") return BinaryOp::Greater;
  if (text == ">=") return BinaryOp::GreaterEq;
  if (text == "in") return BinaryOp::In;
  return std::nullopt;
}

constexpr std::string_view eq_hint = "`=` is not a valid operator in this scope; did you mean `==`?";

}  // namespace

BuildResult<Expr> ExprBuilder::build_expr(const peg::Node& expr) const {
  // Each nesting level of the text passes here once; the parse already bounds the depth, but
  // the builder's frames differ from the matcher's.
  if (orvane_policy_core::kernel::stack_is_low()) {
    return std::unexpected(
        RawParseError{std::string(orvane_policy_core::kernel::recursion_limit_message), span_of(expr)});
  }
  // An operand alone (most elements of a literal list or record) has each level's one child on
  // the way down, which every level would hand on unchanged: its primary is built at once.
  static constexpr peg::RuleId lone_levels[] = {
      rule_number(Rule::or_),  rule_number(Rule::and_),  rule_number(Rule::rel),
      rule_number(Rule::add),  rule_number(Rule::mult),  rule_number(Rule::unary),
      rule_number(Rule::member), rule_number(Rule::primary)};
  const std::optional<peg::Node> level = expr.lone_descendant(lone_levels);
  // No sign can precede the operand on this path, because a sign run would be a second child of
  // the unary level and stop the descent. The smallest integer's digits are therefore not allowed
  // here.
  if (level) return build_primary(*level, false);
  auto child = expr.first_child();
  if (!child) return std::unexpected(unreachable("unexpected expr child: none", expr));
  if (child->is(Rule::or_)) return build_or(*child);
  if (!child->is(Rule::if_expr)) {
    return std::unexpected(unreachable("unexpected expr child: " + std::string(rule_name(child->rule_as<Rule>())), expr));
  }
  // The parts come in text order: condition, then-branch, else-branch. They are built in that
  // order too, so the error reported is that of the first faulty part.
  std::vector<peg::Node> parts = children_with(*child, Rule::expr);
  if (parts.size() != 3) return std::unexpected(unreachable("if expression without three parts", *child));
  auto c = build_expr(parts[0]);
  if (!c) return c;
  auto t = build_expr(parts[1]);
  if (!t) return t;
  auto e = build_expr(parts[2]);
  if (!e) return e;
  return Expr(ExprKind::If{ast::box(std::move(*c)), ast::box(std::move(*t)), ast::box(std::move(*e))},
              span_of(*child));
}

// Its operands are whole `&&` chains, so `a || b && c` gives Or(a, And(b, c)).
BuildResult<Expr> ExprBuilder::build_or(const peg::Node& node) const {
  return fold_chain(node, Rule::and_, BinaryOp::Or, [&](const peg::Node& n) { return build_and(n); });
}

BuildResult<Expr> ExprBuilder::build_and(const peg::Node& node) const {
  return fold_chain(node, Rule::rel, BinaryOp::And, [&](const peg::Node& n) { return build_rel(n); });
}

BuildResult<Expr> ExprBuilder::build_rel(const peg::Node& node) const {
  // An operand and at most one tail.
  const peg::Node::Children kids = node.children();
  // The first child is checked before any use, as the code below dereferences it and takes the
  // child after it as the tail.
  if (kids.empty() || !(*kids.begin()).is(Rule::add)) return std::unexpected(unreachable("rel without operand", node));
  auto second = kids.begin();
  // Most are the operand alone, whose tree is the level's (returned in place, not moved).
  if (++second == kids.end()) return build_add(*kids.begin());
  // The left operand is built before the tail is looked at, so its error wins over one in the
  // tail.
  auto first = build_add(*kids.begin());
  if (!first) return first;
  const peg::Node tail = *second;
  const Span rel_span = span_of(node);

  if (tail.is(Rule::rel_op_tail)) {
    const Span span = chain_span(node);
    Expr acc = std::move(*first);
    // The operator waiting for its right operand. The tail is read as pairs, each joined to what
    // stands on the left: `< b` and `== c` after `a` give Eq(Less(a, b), c).
    std::optional<BinaryOp> op;
    for (peg::Node child : tail.children()) {
      give_back(tail, child);
      if (child.is(Rule::rel_op)) {
        std::string_view text = trim(child.text());
        // Caught ahead of the lookup, so that a single `=` gets a hint for the user and not the
        // internal error for an unknown operator.
        if (text == "=") return std::unexpected(RawParseError{std::string(eq_hint), span_of(child)});
        op = comparison_op(text);
        if (!op) return std::unexpected(unreachable("unexpected rel_op `" + std::string(text) + "`", child));
      } else if (child.is(Rule::add)) {
        if (!op) return std::unexpected(unreachable("comparison operand without operator", child));
        auto right = build_add(child);
        if (!right) return right;
        acc = binary(*op, std::move(acc), std::move(*right), span);
        // Cleared after use, so a second operand without its own operator is reported and does not
        // silently reuse the last one.
        op.reset();
      }
    }
    return acc;
  }

  // The right side of `has` is a list of names, not an expression to build: `x has a.b` stores the
  // path a, b beside the tree of x.
  if (tail.is(Rule::has_tail)) {
    auto path = has_path(tail);
    if (!path) return std::unexpected(path.error());
    return Expr(ExprKind::Has{ast::box(std::move(*first)), std::move(*path)}, rel_span);
  }

  if (tail.is(Rule::like_tail)) {
    auto operand = first_child_with(tail, Rule::add);
    std::optional<peg::Node> pattern = operand ? lone_string_node(*operand) : std::nullopt;
    // Only a lone string literal is a pattern: `x like "a" + y` must not quietly drop `+ y`.
    if (!pattern) {
      // The message quotes the operand as written; it is empty when the tail has no operand at
      // all.
      std::string got = operand ? std::string(trim(operand->text())) : std::string();
      return std::unexpected(
          RawParseError{"`like` requires a string-literal pattern, but got `" + got + "`", rel_span});
    }
    // The pattern decoder gets the literal's source text, not a string that was already decoded.
    return Expr(ExprKind::Like{ast::box(std::move(*first)), decode_like_pattern(pattern->text())}, rel_span);
  }

  if (tail.is(Rule::is_tail)) {
    // The first operand names the type, and a second one, if present, is the group of `x is T in
    // g`. Only the group is built as an expression.
    std::vector<peg::Node> operands = children_with(tail, Rule::add);
    if (operands.empty()) return std::unexpected(unreachable("is tail without a type", tail));
    auto type = extract_entity_type(operands[0], rel_span, types_);
    if (!type) return std::unexpected(type.error());
    // Stays empty for a plain `is`, so whoever reads the Is node must check it before use.
    ast::ExprBox in;
    if (operands.size() > 1) {
      auto group = build_add(operands[1]);
      if (!group) return group;
      in = ast::box(std::move(*group));
    }
    return Expr(ExprKind::Is{ast::box(std::move(*first)), std::move(*type), std::move(in)}, rel_span);
  }

  return std::unexpected(unreachable("unexpected rel tail: " + std::string(rule_name(tail.rule_as<Rule>())), tail));
}

// Collects the names to the right of `has`, head first. The head may be an identifier, a string
// literal or the word `if`; whatever follows must be plain field accesses. Except for the internal
// errors, failures blame the whole tail.
BuildResult<std::vector<std::string>> ExprBuilder::has_path(const peg::Node& tail) const {
  const Span blame = span_of(tail);
  auto fail = [&](std::string message) -> BuildResult<std::vector<std::string>> {
    return std::unexpected(RawParseError{std::move(message), blame});
  };
  auto rhs = first_child_with(tail, Rule::has_rhs);
  if (!rhs) return fail("`has` is missing an attribute");
  auto not_a_path = [&]() {
    return fail("`has` requires an attribute name or path, but got `" + std::string(trim(rhs->text())) + "`");
  };
  std::vector<std::string> path;
  auto rhs_child = rhs->first_child();
  if (!rhs_child) return std::unexpected(unreachable("unexpected has_rhs child: none", *rhs));

  // The accesses after the head: each must be a `.name`, or the path would silently lose them.
  auto add_fields = [&](const peg::Node& holder) -> bool {
    for (peg::Node access : children_with(holder, Rule::mem_access)) {
      auto field = access.first_child();
      // An index or a call in the path is refused, so `x has a["b"]` is an error. Names already
      // pushed do not matter then, because the callers drop the path on false.
      if (!field || !field->is(Rule::access_field)) return false;
      path.push_back(field_name(*field));
    }
    return true;
  };

  if (rhs_child->is(Rule::has_if_rhs)) {
    // `if` arrives under a rule of its own and not as a name, so the head is added by hand: `x has
    // if.b` gives if, b.
    path.emplace_back("if");
    if (!add_fields(*rhs_child)) return not_a_path();
  } else if (rhs_child->is(Rule::add)) {
    auto member = find_descendant(*rhs_child, Rule::member);
    if (!member) return fail("expected an attribute path");
    // An attribute path is one member chain: no operator, no sign run around it.
    auto only_child_is = [](const peg::Node& n, Rule r) {
      return n.child_count() == 1 && n.first_child()->is(r);
    };
    peg::Node add = *rhs_child;
    // The order of the tests matters: each one proves that the only child exists before the next
    // looks inside it. `a + b` fails at the first test, and `-a` at the last, where the unary node
    // holds a sign run beside the member.
    bool single = only_child_is(add, Rule::mult) && only_child_is(*add.first_child(), Rule::unary) &&
                  only_child_is(*add.first_child()->first_child(), Rule::member);
    if (!single) return not_a_path();
    auto primary = member->first_child();
    auto head = primary ? primary->first_child() : std::nullopt;
    // A quoted head allows names that are no identifiers: `x has "a b"` gives one element, `a b`.
    // Other heads, such as a number, end in the error below.
    if (head && head->is(Rule::name)) {
      path.emplace_back(trim(head->text()));
    } else if (head && head->is(Rule::literal) && head->first_child() && head->first_child()->is(Rule::string)) {
      path.push_back(decode_string(head->first_child()->text()));
    } else {
      return fail("expected an attribute name");
    }
    if (!add_fields(*member)) return not_a_path();
  } else {
    return std::unexpected(
        unreachable("unexpected has_rhs child: " + std::string(rule_name(rhs_child->rule_as<Rule>())), *rhs));
  }
  if (path.empty()) return fail("expected an attribute name");
  return path;
}

// Unlike fold_chain, this level mixes two operators, so each one is remembered until the operand
// after it is built. Nesting from the left keeps subtraction right: `5 - 2 - 1` is Sub(Sub(5, 2),
// 1), which is 2, where nesting from the right would give 4.
BuildResult<Expr> ExprBuilder::build_add(const peg::Node& node) const {
  // Most are one operand, whose tree is the level's (returned in place, not moved).
  if (auto only = lone_child_with(node, Rule::mult)) return build_mult(*only);
  const Span span = chain_span(node);
  std::optional<Expr> acc;
  std::optional<BinaryOp> op;
  for (peg::Node child : node.children()) {
    give_back(node, child);
    if (child.is(Rule::add_op)) {
      std::string_view text = trim(child.text());
      if (text == "+") op = BinaryOp::Add;
      else if (text == "-") op = BinaryOp::Sub;
      else return std::unexpected(unreachable("unexpected add_op `" + std::string(text) + "`", child));
      continue;
    }
    if (!child.is(Rule::mult)) continue;
    auto next = build_mult(child);
    if (!next) return next;
    if (!acc) acc = std::move(*next);
    else acc = binary(op.value_or(BinaryOp::Add), std::move(*acc), std::move(*next), span);
  }
  if (!acc) return std::unexpected(unreachable("add without operands", node));
  return std::move(*acc);
}

// Folds from the left like the level above, but has no operator to remember because `*` is the
// only one accepted.
BuildResult<Expr> ExprBuilder::build_mult(const peg::Node& node) const {
  if (auto only = lone_child_with(node, Rule::unary)) return build_unary(*only);
  const Span span = chain_span(node);
  std::optional<Expr> acc;
  for (peg::Node child : node.children()) {
    give_back(node, child);
    if (child.is(Rule::mult_op)) {
      std::string_view text = trim(child.text());
      // Other operators the grammar matches at this level are refused by name, with the span on
      // the operator itself. This happens before the right operand is built, so a fault there is
      // not reported first.
      if (text != "*") {
        return std::unexpected(RawParseError{"`" + std::string(text) + "` is not a supported operator", span_of(child)});
      }
      continue;
    }
    if (!child.is(Rule::unary)) continue;
    auto next = build_unary(child);
    if (!next) return next;
    acc = acc ? binary(BinaryOp::Mul, std::move(*acc), std::move(*next), span) : std::move(*next);
  }
  if (!acc) return std::unexpected(unreachable("mult without operands", node));
  return std::move(*acc);
}

}  // namespace vestrin_language::parser
