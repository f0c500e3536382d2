// Sign runs and member chains: `!`/`-` runs, function and method calls, field and index access.
#include <array>
#include <limits>
#include <string>

#include "vestrin_language/parser/builders/expr_builder.h"

namespace vestrin_language::parser {

using ast::BinaryOp;
using ast::Expr;
using ast::ExprKind;
using ast::UnaryOp;

namespace {

// Turns the grammar nodes of signed operands and member chains into expression trees. A unary node
// is split into its sign run and its member; the member is built first, and the signs are then
// folded into a number literal or wrapped round the result. A member chain starts from a primary
// or a function call and applies its accesses in text order, each taking the tree so far as its
// operand. Two constant tables separate calls that are really operators from calls kept by name.
// Arguments go back through build_expr, so the recursion covers nested expressions, and the first
// error ends the build.
struct MethodEntry {
  std::string_view name;
  bool binary;  // one argument (a binary operator) or none (a unary one)
  // The raw value of a UnaryOp or a BinaryOp. Only `binary` tells which, so the flag must match
  // the enum the value was cast from, or build_member casts it back to the wrong operator.
  std::uint8_t op;
};

// Searched by exact, case-sensitive name. Twelve unary entries come first, then twelve binary
// ones; the order has no effect on the lookup. The array size must follow the number of rows: a
// size too large would leave entries with an empty name at the end.
constexpr std::array<MethodEntry, 24> methods = {{
    {"isEmpty", false, static_cast<std::uint8_t>(UnaryOp::IsEmpty)},
    {"isIpv4", false, static_cast<std::uint8_t>(UnaryOp::IsIpv4)},
    {"isIpv6", false, static_cast<std::uint8_t>(UnaryOp::IsIpv6)},
    {"isLoopback", false, static_cast<std::uint8_t>(UnaryOp::IsLoopback)},
    {"isMulticast", false, static_cast<std::uint8_t>(UnaryOp::IsMulticast)},
    {"toDate", false, static_cast<std::uint8_t>(UnaryOp::ToDate)},
    {"toTime", false, static_cast<std::uint8_t>(UnaryOp::ToTime)},
    {"toMilliseconds", false, static_cast<std::uint8_t>(UnaryOp::ToMilliseconds)},
    {"toSeconds", false, static_cast<std::uint8_t>(UnaryOp::ToSeconds)},
    {"toMinutes", false, static_cast<std::uint8_t>(UnaryOp::ToMinutes)},
    {"toHours", false, static_cast<std::uint8_t>(UnaryOp::ToHours)},
    {"toDays", false, static_cast<std::uint8_t>(UnaryOp::ToDays)},
    {"contains", true, static_cast<std::uint8_t>(BinaryOp::Contains)},
    {"containsAll", true, static_cast<std::uint8_t>(BinaryOp::ContainsAll)},
    {"containsAny", true, static_cast<std::uint8_t>(BinaryOp::ContainsAny)},
    {"getTag", true, static_cast<std::uint8_t>(BinaryOp::GetTag)},
    {"hasTag", true, static_cast<std::uint8_t>(BinaryOp::HasTag)},
    {"isInRange", true, static_cast<std::uint8_t>(BinaryOp::IsInRange)},
    {"offset", true, static_cast<std::uint8_t>(BinaryOp::Offset)},
    {"durationSince", true, static_cast<std::uint8_t>(BinaryOp::DurationSince)},
    {"lessThan", true, static_cast<std::uint8_t>(BinaryOp::LessThan)},
    {"lessThanOrEqual", true, static_cast<std::uint8_t>(BinaryOp::LessThanOrEqual)},
    {"greaterThan", true, static_cast<std::uint8_t>(BinaryOp::GreaterThan)},
    {"greaterThanOrEqual", true, static_cast<std::uint8_t>(BinaryOp::GreaterThanOrEqual)},
}};

// A function name that becomes a unary operator on its single argument, so `ip(x)` builds
// Unary{Ip, x} and not a Call.
struct Constructor {
  std::string_view name;
  UnaryOp op;
};
constexpr std::array<Constructor, 4> constructors = {{
    {"ip", UnaryOp::Ip}, {"decimal", UnaryOp::Decimal}, {"datetime", UnaryOp::Datetime}, {"duration", UnaryOp::Duration},
}};

RawParseError one_argument(std::string_view name, std::size_t got, Span span) {
  return RawParseError{"`" + std::string(name) + "` takes exactly one argument, got " + std::to_string(got), span};
}

// The number of `!` or `-` tokens of a run, whose text may hold blanks and comments between them.
std::size_t count_signs(std::string_view text, char sign) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A sign inside a `//` comment is not part of the run: `- // a-b`, a line break and another
    // `-` count as 2, not 3.
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
      // The index is on the line break or at the end of the text here; the loop's own increment
      // steps past it.
      continue;
    }
    if (text[i] == sign) ++n;
  }
  return n;
}

// The magnitude of the smallest 64-bit integer, 2^63. It is one more than the largest positive
// value, so these digits only fit together with a minus sign.
constexpr std::string_view min_long_digits = "9223372036854775808";

}  // namespace

// Without an identifier child the name is cut from the node's own text: leading dots go first,
// then the blanks around the rest, so `. name` gives `name`.
std::string field_name(const peg::Node& access_field) {
  if (auto ident = first_child_with(access_field, Rule::any_ident)) return std::string(ident->text());
  std::string_view text = access_field.text();
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  return std::string(trim(text));
}

// Builds the arguments in text order and skips children that are not expressions. A call without
// arguments gives an empty vector, which the callers check against the count they need.
BuildResult<std::vector<Expr>> ExprBuilder::call_args(const peg::Node& access_call) const {
  std::vector<Expr> args;
  for (peg::Node child : access_call.children()) {
    if (!child.is(Rule::expr)) continue;
    auto arg = build_expr(child);
    if (!arg) return std::unexpected(arg.error());
    args.push_back(std::move(*arg));
  }
  return args;
}

// Signs bind to the whole member chain, so `!a.b` is Not over the attribute access. An even run is
// not cancelled out: `!!a` gives two nested Not nodes.
BuildResult<Expr> ExprBuilder::build_unary(const peg::Node& node) const {
  std::optional<peg::Node> run;
  std::optional<peg::Node> member;
  for (peg::Node child : node.children()) {
    if (child.is(Rule::bang_run) || child.is(Rule::dash_run)) run = child;
    else if (child.is(Rule::member)) member = child;
  }
  if (!member) return std::unexpected(unreachable("unary without member", node));
  if (!run) return build_member(*member, false);

  const bool negate = run->is(Rule::dash_run);
  std::size_t n = count_signs(run->text(), negate ? '-' : '!');
  std::optional<std::string> digits = negate ? bare_number_text(*member) : std::nullopt;
  // Decided before the member is built, because the primary must be told in advance that it may
  // accept digits that are out of range without their sign.
  const bool min_case = digits && *digits == min_long_digits;
  auto built = build_member(*member, min_case);
  if (!built) return built;
  Expr e = std::move(*built);
  // One minus is already part of the smallest integer, so it must not be applied again. With one
  // sign n drops to 0 and the literal stays as built; with two signs one negation is left to wrap.
  if (min_case && n > 0) --n;
  const Span span = chain_span(node);
  const UnaryOp op = negate ? UnaryOp::Neg : UnaryOp::Not;
  for (std::size_t i = 0; i < n; ++i) {
    if (negate && digits) {
      if (auto* lit = e.kind.as<ExprKind::Lit>()) {
        const std::int64_t* value = lit->value.as_long();
        // Negating the smallest integer would overflow, so it falls through to a Neg node. Other
        // integers flip in place: `--5` goes from 5 to -5 and back to 5 without a unary node.
        if (value && *value != std::numeric_limits<std::int64_t>::min()) {
          lit->value = orvane_policy_core::ast::Literal(static_cast<std::int64_t>(-*value));
          continue;
        }
      }
    }
    e = Expr(ExprKind::Unary{op, ast::box(std::move(e))}, span);
  }
  return e;
}

// Folds the chain from the left into `current`: `a.b.contains(c)` becomes the attribute b of a,
// then Contains over that and c. `allow_min_long` only reaches the primary, never the call
// arguments.
BuildResult<Expr> ExprBuilder::build_member(const peg::Node& member, bool allow_min_long) const {
  // Most are a primary alone, whose tree is the member's (returned in place, not moved).
  if (auto only = lone_child_with(member, Rule::primary)) return build_primary(*only, allow_min_long);
  std::optional<peg::Node> primary;
  std::vector<peg::Node> accesses;
  for (peg::Node child : member.children()) {
    if (child.is(Rule::primary)) {
      primary = child;
    } else if (child.is(Rule::mem_access)) {
      auto access = child.first_child();
      if (!access) return std::unexpected(unreachable("unexpected mem_access child: none", child));
      // Checked while collecting, so the fold below meets just these three kinds and its last
      // branch can only be a call.
      if (!access->is(Rule::access_field) && !access->is(Rule::access_call) && !access->is(Rule::access_index)) {
        return std::unexpected(
            unreachable("unexpected mem_access child: " + std::string(rule_name(access->rule_as<Rule>())), child));
      }
      accesses.push_back(*access);
    }
  }
  if (!primary) return std::unexpected(unreachable("member without primary", member));

  std::size_t i = 0;
  std::optional<Expr> current;
  auto head = primary->first_child();
  // The call must come directly after the name. In `a.f(x)` the first access is a field, so that
  // chain takes the other branch and starts from the primary `a`.
  if (head && head->is(Rule::name) && !accesses.empty() && accesses[0].is(Rule::access_call)) {
    // A function call: an extension constructor, or a call left for macro expansion.
    std::string name(trim(head->text()));
    const Span span{head->start(), accesses[0].end()};
    auto args = call_args(accesses[0]);
    if (!args) return std::unexpected(args.error());
    const Constructor* ctor = nullptr;
    for (const Constructor& c : constructors) {
      if (c.name == name) ctor = &c;
    }
    if (ctor) {
      if (args->size() != 1) return std::unexpected(one_argument(name, args->size(), span));
      current = Expr(ExprKind::Unary{ctor->op, ast::box(std::move(args->front()))}, span);
    } else {
      current = Expr(ExprKind::Call{std::move(name), std::move(*args)}, span);
    }
    // The call was consumed with the name, so the fold starts at the access after it.
    i = 1;
  } else {
    auto built = build_primary(*primary, allow_min_long);
    if (!built) return built;
    current = std::move(*built);
  }

  // Attribute accesses carry the span of the whole member, while a method call's span stops at its
  // own closing access.
  const Span member_span = span_of(member);
  for (; i < accesses.size(); ++i) {
    const peg::Node& access = accesses[i];
    if (access.is(Rule::access_field)) {
      std::string name = field_name(access);
      if (i + 1 < accesses.size() && accesses[i + 1].is(Rule::access_call)) {
        // A field followed by a call is one method call, so the index moves on here and the loop
        // does not see the call a second time.
        const peg::Node& call = accesses[++i];
        const Span span{member.start(), call.end()};
        auto args = call_args(call);
        if (!args) return std::unexpected(args.error());
        const MethodEntry* method = nullptr;
        for (const MethodEntry& m : methods) {
          if (m.name == name) method = &m;
        }
        if (!method) {
          // A name outside the table is no error at this point: the receiver, name and arguments
          // are kept as a MethodCall.
          current = Expr(ExprKind::MethodCall{ast::box(std::move(*current)), std::move(name), std::move(*args)}, span);
        } else if (method->binary) {
          if (args->size() != 1) return std::unexpected(one_argument(name, args->size(), span));
          current = Expr(ExprKind::Binary{static_cast<BinaryOp>(method->op), ast::box(std::move(*current)),
                                          ast::box(std::move(args->front()))},
                         span);
        } else {
          if (!args->empty()) {
            return std::unexpected(RawParseError{
                "`" + name + "` takes no arguments, got " + std::to_string(args->size()), span});
          }
          current = Expr(ExprKind::Unary{static_cast<UnaryOp>(method->op), ast::box(std::move(*current))}, span);
        }
      } else {
        current = Expr(ExprKind::GetAttr{ast::box(std::move(*current)), std::move(name)}, member_span);
      }
    } else if (access.is(Rule::access_index)) {
      auto key = first_child_with(access, Rule::expr);
      if (!key) return std::unexpected(RawParseError{"empty index access", span_of(access)});
      // The key has to be known while parsing, since GetAttr stores a fixed name. `r["b"]` thus
      // builds the same kind of node as `r.b`, and a computed key is refused.
      auto value = string_literal_of(*key);
      if (!value) {
        return std::unexpected(RawParseError{
            "index access requires a string-literal key, e.g. `record[\"field\"]`", span_of(access)});
      }
      current = Expr(ExprKind::GetAttr{ast::box(std::move(*current)), std::move(*value)}, member_span);
    } else {
      // Reached by a call with neither a leading function name nor a field right before it, such
      // as the second call in `f(1)(2)`.
      return std::unexpected(RawParseError{
          "unexpected call: only extension functions and methods can be called", span_of(access)});
    }
  }
  return std::move(*current);
}

}  // namespace vestrin_language::parser
