/*
 * Lowers a vestrin expression tree to an Orvane expression, one node kind at a time, and stops at
 * the first error. Operators and literals map to Orvane nodes that carry the source location of
 * the node they came from. A temporal block becomes a read of a context attribute, and its
 * condition is recorded in the LoweringContext under the same name; provider calls are handed to
 * lower_provider_invocation with that same context. Macros must be expanded before this runs,
 * since a macro parameter or an unqualified call found here is an error. Entries made in the
 * context before an error stay there.
 */
#include "vestrin_language/orvaneify/to_ast.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "orvane_policy_core/ast/expr_nodes.h"
#include "orvane_policy_core/ast/from_normalized_str.h"
#include "orvane_policy_core/kernel/message_template.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/parser/cst_to_ast/text_readers.h"
#include "vestrin_language/extension/temporal/temporal.h"
#include "vestrin_language/orvaneify/provider_call.h"

namespace vestrin_language::orvaneify {

namespace orvane = orvane_policy_core::ast;
namespace nodes = orvane::nodes;  // nodes made in place, once each
using orvane::Expr;
using Builder = orvane::ExprBuilder<>;

namespace {

Builder builder(const error::SourceText& source, error::Span span) {
  return Builder().with_maybe_source_loc(std::optional(at(source, span)));
}

// The messages of this pass, one table.
enum class Message { MacroParam, UnresolvedCall, UnknownMethod, InvalidRecord, RecursionLimit };

std::string_view message_template(Message m) {
  switch (m) {
    case Message::MacroParam: return "macro parameter `?{}` reached lowering — expansion did not substitute it";
    case Message::UnresolvedCall:
      return "unresolved call to `{}` reached lowering — it is not a declared information provider, not a "
             "declared macro, and not a Orvane built-in (macro expansion runs before lowering)";
    case Message::UnknownMethod: return "unknown method `{}`";
    case Message::InvalidRecord: return "invalid record literal: {}";
    // This template has no placeholder, so its caller passes an empty argument.
    case Message::RecursionLimit: return "recursion limit reached";
  }
  return "";
}

std::string message(Message m, std::string_view arg) {
  return orvane_policy_core::kernel::fill_template(message_template(m), {arg});
}

// Returns a bare std::unexpected, which converts to a LowerResult of whatever value type the
// caller returns. The argument is only read while the message is built, so a view of a temporary
// will do.
std::unexpected<RawOrvaneifyError> fail(Message m, std::string_view arg, error::Span span) {
  return std::unexpected(RawOrvaneifyError{message(m, arg), span});
}

// The test is purely textual: `a::b` counts as a provider name and `b` does not. Whether the
// provider is declared is not checked here.
bool is_provider_name(std::string_view name) { return name.find("::") != std::string_view::npos; }

orvane::Var to_orvane(ast::Variable v) {
  switch (v) {
    case ast::Variable::Principal: return orvane::Var::Principal;
    case ast::Variable::Action: return orvane::Var::Action;
    case ast::Variable::Resource: return orvane::Var::Resource;
    case ast::Variable::Context: return orvane::Var::Context;
  }
  return orvane::Var::Context;
}

// The deepest expression lowered: one level more is refused, located at that level. It is a
// count of the input, so the same condition is accepted or refused on every stack and in every
// build; the recursive steps after lowering (validation, printing) fit this depth on the stack
// every module call runs on, with the sanitizers' frames, and evaluation needs no stack for it.
constexpr std::size_t max_lowered_nesting = 1200;

// Walks one expression tree. It keeps only the nesting count itself; slot counts, attribute
// numbers and temporal fields go to the shared context and outlive the walk.
class Lowerer {
 public:
  Lowerer(const ScopedAction& scope, LoweringContext& context, const error::SourceText& source)
      : scope_(scope), context_(context), source_(source) {}

  LowerResult<Expr> lower(const ast::Expr& e) {
    // The root is entered at depth 0, so 1200 nested levels pass and the next one is refused with
    // its own span. Equality is enough because the count moves by one at a time. The stack check
    // also stops the walk where the stack runs short before the count is reached.
    if (depth_ == max_lowered_nesting || orvane_policy_core::kernel::stack_is_low())
      return fail(Message::RecursionLimit, "", e.span);
    ++depth_;
    // Overload resolution on the kind picks the lower_kind to run, so a new kind needs an overload
    // of its own. The node is passed along because the span is on it and not on the kind.
    LowerResult<Expr> out = e.kind.visit([&](const auto& kind) { return lower_kind(kind, e); });
    --depth_;
    return out;
  }

 private:
  Builder b(const ast::Expr& e) const { return builder(source_, e.span); }
  nodes::Loc loc(const ast::Expr& e) const { return at(source_, e.span); }

  // Kept apart from lower_kind because sets and records call it directly for their literal
  // elements. It cannot fail, so it returns a plain Expr.
  Expr lower_literal(const ast::ExprKind::Lit& lit, const ast::Expr& e) const {
    return nodes::make(Expr::Lit{lit.value}, loc(e));
  }
  LowerResult<Expr> lower_kind(const ast::ExprKind::Lit& lit, const ast::Expr& e) { return lower_literal(lit, e); }
  LowerResult<Expr> lower_kind(const ast::ExprKind::Var& var, const ast::Expr& e) {
    return nodes::var(to_orvane(var.var), loc(e));
  }
  LowerResult<Expr> lower_kind(const ast::ExprKind::Slot& slot, const ast::Expr& e) {
    // Counts occurrences, not distinct slots: the same slot written twice adds two. The count goes
    // on across expressions lowered with the same context.
    context_.slots_lowered += 1;
    return nodes::make(Expr::Slot{slot.slot == ast::SlotName::Principal ? orvane::SlotId::principal()
                                                                         : orvane::SlotId::resource()},
                       loc(e));
  }
  LowerResult<Expr> lower_kind(const ast::ExprKind::Temporal& block, const ast::Expr& e) {
    // Expansion may nest a block deeper than its text did: counted again, as the readers count.
    if (extension::temporal::ast::deeper_than(block.condition, extension::temporal::ast::max_nesting)) {
      return std::unexpected(RawOrvaneifyError{extension::temporal::nested_too_deeply_message(), block.body_span});
    }
    // For policy id `p1` and counter 0 the name is `p1__temporal_0`. The counter then moves on, so
    // the next block lowered with this context gets another name.
    std::string name = orvane_policy_core::kernel::fill_template(
        "{}__{}_{}", {context_.policy_id, "temporal", std::to_string(context_.next_attribute)});
    context_.next_attribute += 1;
    // The expression is const to the walk; its owner gave it up (`take_temporal_conditions`).
    auto& condition = const_cast<extension::temporal::ast::Condition&>(block.condition.get());
    // The field takes a copy of the name, since the attribute read below moves from it; both must
    // hold the same text for the read to find its field. When the condition is moved instead of
    // copied, the input tree is left without it and must not be lowered again.
    context_.temporal_fields.push_back(ContextField{
        name, {}, scope_, context_.principal, context_.resource,
        extension::temporal::Temporal{
            context_.take_temporal_conditions ? std::move(condition) : extension::temporal::ast::Condition(condition),
            block.body_span}});
    return nodes::get_attr(nodes::var(orvane::Var::Context, loc(e)), std::move(name), loc(e));
  }
  LowerResult<Expr> lower_kind(const ast::ExprKind::Unary& u, const ast::Expr& e) {
    auto arg = lower(*u.operand);
    if (!arg) return arg;
    return lower_unary(u.op, *std::move(arg), source_, e.span);
  }
  LowerResult<Expr> lower_kind(const ast::ExprKind::Binary& bin, const ast::Expr& e) {
    // The left side goes first. Temporal blocks take their attribute numbers in the order they are
    // reached, so swapping the two would rename attributes and could change which error is
    // reported.
    auto left = lower(*bin.lhs);
    if (!left) return left;
    auto right = lower(*bin.rhs);
    if (!right) return right;
    return lower_binary(bin.op, *std::move(left), *std::move(right), source_, e.span);
  }
  LowerResult<Expr> lower_kind(const ast::ExprKind::GetAttr& g, const ast::Expr& e) {
    auto receiver = lower(*g.receiver);
    if (!receiver) return receiver;
    return nodes::get_attr(*std::move(receiver), g.attr, loc(e));
  }
  LowerResult<Expr> lower_kind(const ast::ExprKind::Has& h, const ast::Expr& e) {
    auto receiver = lower(*h.receiver);
    if (!receiver) return receiver;
    return orvane_policy_core::expr_builder::extended_has_attr(b(e), *std::move(receiver), to_nonempty(h.path));
  }
  LowerResult<Expr> lower_kind(const ast::ExprKind::Like& l, const ast::Expr& e) {
    auto receiver = lower(*l.receiver);
    if (!receiver) return receiver;
    return nodes::make(Expr::Like{nodes::share(*std::move(receiver)), orvane::Pattern(l.pattern)}, loc(e));
  }
  LowerResult<Expr> lower_kind(const ast::ExprKind::Is& is, const ast::Expr& e) {
    // The receiver is lowered once even when two tests use it, so a slot or temporal block inside
    // it is recorded once.
    auto receiver = lower(*is.receiver);
    if (!receiver) return receiver;
    if (!is.in) return nodes::make(Expr::Is{nodes::share(*std::move(receiver)), is.entity_type.get()}, loc(e));
    auto in = lower(*is.in);
    if (!in) return in;
    // (e is T) && (e in x), e one shared cell used by both tests.
    Expr::Ref shared = nodes::share(*std::move(receiver));
    // This test copies the shared handle and the next one moves it, so the two lines must stay in
    // this order.
    Expr is_test = nodes::make(Expr::Is{shared, is.entity_type.get()}, loc(e));
    Expr in_test = nodes::make(Expr::BinaryApp{orvane::BinaryOp::In, std::move(shared), nodes::share(*std::move(in))}, loc(e));
    return nodes::and_(std::move(is_test), std::move(in_test), loc(e));
  }
  LowerResult<Expr> lower_kind(const ast::ExprKind::If& i, const ast::Expr& e) {
    auto cond = lower(*i.cond);
    if (!cond) return cond;
    auto then = lower(*i.then);
    if (!then) return then;
    auto otherwise = lower(*i.else_);
    if (!otherwise) return otherwise;
    return nodes::make(Expr::If{nodes::share(*std::move(cond)), nodes::share(*std::move(then)),
                                nodes::share(*std::move(otherwise))},
                       loc(e));
  }
  // Whether a literal element may be lowered here, as `lower` would, without its checks: the
  // depth it would refuse and the stack it would find low are those of its container.
  bool literals_direct() const {
    // The depth already includes the container here. For a set at level 1200 the count equals the
    // limit, so this is false and its literals go through `lower`, which refuses them with the
    // usual error.
    return depth_ != max_lowered_nesting && !orvane_policy_core::kernel::stack_is_low();
  }
  LowerResult<Expr> lower_kind(const ast::ExprKind::Set& s, const ast::Expr& e) {
    std::vector<Expr> elements;
    elements.reserve(s.elements.size());
    // Asked once before the loop. The answer on depth holds for the elements that follow, because
    // `lower` puts the count back before it returns.
    const bool direct = literals_direct();
    for (const ast::Expr& element : s.elements) {
      // Most elements of a large constant list are literals.
      if (const auto* lit = direct ? element.kind.as<ast::ExprKind::Lit>() : nullptr) {
        elements.push_back(lower_literal(*lit, element));
        continue;
      }
      auto lowered = lower(element);
      if (!lowered) return lowered;
      elements.push_back(*std::move(lowered));
    }
    return nodes::make(Expr::Set{std::make_shared<const std::vector<Expr>>(std::move(elements))}, loc(e));
  }
  LowerResult<Expr> lower_kind(const ast::ExprKind::Record& r, const ast::Expr& e) {
    std::vector<std::pair<std::string, Expr>> pairs;
    pairs.reserve(r.entries.size());
    const bool direct = literals_direct();
    for (const auto& [key, value] : r.entries) {
      if (const auto* lit = direct ? value.kind.as<ast::ExprKind::Lit>() : nullptr) {
        pairs.emplace_back(key, lower_literal(*lit, value));
        continue;
      }
      auto lowered = lower(value);
      if (!lowered) return lowered;
      pairs.emplace_back(key, *std::move(lowered));
    }
    // The builder can refuse the pairs. Its reason is then put into the message, and the span
    // blamed is that of the whole record, not of one entry.
    auto built = b(e).record(std::move(pairs));
    if (!built) return fail(Message::InvalidRecord, built.error().message(), e.span);
    return *std::move(built);
  }
  LowerResult<Expr> lower_kind(const ast::ExprKind::Call& call, const ast::Expr& e) {
    if (!is_provider_name(call.name)) return fail(Message::UnresolvedCall, call.name, e.span);
    // The arguments are passed on as vestrin expressions, not lowered by this walk. The empty list
    // in the call below stands for the methods, as a bare call has none chained to it.
    auto invocation = orvane_call_to_invocation(call.name, call.args, e.span);
    if (!invocation) return std::unexpected(std::move(invocation).error());
    return lower_provider_invocation(*std::move(invocation), {}, scope_, context_, source_, e.span);
  }
  LowerResult<Expr> lower_kind(const ast::ExprKind::MethodCall& m, const ast::Expr& e) {
    // Peeling starts from the whole node, so this outermost call takes in the chain beneath it.
    // There are three outcomes: an error, an empty result when the chain is not a provider's,
    // reported as an unknown method, or the parts of the chain.
    auto peeled = peel_provider_chain(e);
    if (!peeled) return std::unexpected(std::move(peeled).error());
    if (!*peeled) return fail(Message::UnknownMethod, m.name, e.span);
    PeeledChain& chain = **peeled;
    // The chained methods go into the provider invocation, while the projections are applied
    // afterwards to the expression that stands for its result.
    Expr hoisted = lower_provider_invocation(std::move(chain.invocation), std::move(chain.methods), scope_, context_,
                                             source_, e.span);
    return apply_orvane_projection(std::move(hoisted), chain.projections, source_);
  }
  LowerResult<Expr> lower_kind(const ast::ExprKind::Param& p, const ast::Expr& e) {
    return fail(Message::MacroParam, p.name, e.span);
  }

  // These are references, so the scope, context and source must outlive the Lowerer.
  const ScopedAction& scope_;
  LoweringContext& context_;
  const error::SourceText& source_;
  // Number of `lower` calls now open; it is back at zero once the outermost one returns.
  std::size_t depth_ = 0;
};

// The extension functions the operators lower to, parsed once. They are fixed identifiers, so a
// failing parse is a broken build, fatal rather than a user error.
[[noreturn]] void fatal_bad_extension_name() {
  std::fputs("internal error: extension function names are valid identifiers\n", stderr);
  std::abort();
}

// Looks a name up in a fixed table. The parsed names are made on the first call and not changed
// afterwards, so the returned reference stays valid. A text missing from the table aborts the
// process, so a name added to the tables in lower_unary or lower_binary must be added here too.
const orvane::Name& extension_name(std::string_view text) {
  static constexpr std::array<std::string_view, 22> texts = {
      "decimal", "datetime", "duration", "ip", "isIpv4", "isIpv6", "isLoopback", "isMulticast",
      "toDate", "toTime", "toMilliseconds", "toSeconds", "toMinutes", "toHours", "toDays",
      "isInRange", "offset", "durationSince", "lessThan", "lessThanOrEqual", "greaterThan",
      "greaterThanOrEqual"};
  static const std::vector<orvane::Name> names = [] {
    std::vector<orvane::Name> out;
    for (std::string_view t : texts) {
      auto parsed = orvane::parse_unqualified_name(orvane_policy_core::parser::cst_to_ast::PolicyGrammar{}, t);
      if (!parsed) fatal_bad_extension_name();
      out.push_back(*std::move(parsed));
    }
    return out;
  }();
  // The same index serves both arrays because the names were pushed in the order of the texts.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return names[i];
  }
  fatal_bad_extension_name();
}

}  // namespace

orvane_policy_core::parser::Loc at(const error::SourceText& source, error::Span span) {
  return orvane_policy_core::parser::Loc::make(span.start, span.end, source);
}

// Splits the first attribute from the rest: `a`, `b`, `c` becomes `a` with `b`, `c` behind it. An
// empty path gets an empty head, since calling front() on an empty vector is undefined.
orvane_policy_core::expr_builder::NonEmpty<std::string> to_nonempty(const std::vector<std::string>& path) {
  if (path.empty()) return {std::string(), {}};
  return {path.front(), std::vector<std::string>(path.begin() + 1, path.end())};
}

Expr ext_call(std::string_view name, std::vector<Expr> args, const error::SourceText& source, error::Span span) {
  return nodes::make(
      Expr::ExtensionFunctionApp{extension_name(name), std::make_shared<const std::vector<Expr>>(std::move(args))},
      at(source, span));
}

Expr lower_unary(ast::UnaryOp op, Expr&& e, const error::SourceText& source, error::Span span) {
  using U = ast::UnaryOp;
  using O = orvane::UnaryOp;
  // Indexed by the operator's enum value, so the order must follow ast::UnaryOp: index 3 is
  // `decimal`. The three blanks hold the places of Not, Neg and IsEmpty, which return before the
  // lookup. An operator added to the enum without a name here would find an empty text and abort
  // in extension_name.
  static constexpr std::array<std::string_view, ast::unary_op_count> ext = {
      "", "", "", "decimal", "datetime", "duration", "ip", "isIpv4", "isIpv6", "isLoopback", "isMulticast",
      "toDate", "toTime", "toMilliseconds", "toSeconds", "toMinutes", "toHours", "toDays"};
  switch (op) {
    case U::Not: return nodes::unary(O::Not, std::move(e), at(source, span));
    case U::Neg: return nodes::unary(O::Neg, std::move(e), at(source, span));
    case U::IsEmpty: return nodes::unary(O::IsEmpty, std::move(e), at(source, span));
    default: break;
  }
  // Filled with push_back because a braced initializer list would copy the expression.
  std::vector<Expr> args;
  args.push_back(std::move(e));
  return ext_call(ext[static_cast<std::size_t>(op)], std::move(args), source, span);
}

Expr lower_binary(ast::BinaryOp op, Expr&& l, Expr&& r, const error::SourceText& source, error::Span span) {
  using B = ast::BinaryOp;
  using O = orvane::BinaryOp;
  // Moves both operands out, so it may run only once per call; each case below uses it at most
  // once. The default path does not run it and still finds both operands whole.
  auto plain = [&](O o) { return nodes::binary(o, std::move(l), std::move(r), at(source, span)); };
  // `a != b` is `!(a == b)`, `a > b` is `!(a <= b)`, `a >= b` is `!(a < b)`, both nodes located.
  auto negated = [&](O o) { return nodes::unary(orvane::UnaryOp::Not, plain(o), at(source, span)); };
  switch (op) {
    case B::Eq: return plain(O::Eq);
    case B::NotEq: return negated(O::Eq);
    case B::Less: return plain(O::Less);
    case B::LessEq: return plain(O::LessEq);
    case B::Greater: return negated(O::LessEq);
    case B::GreaterEq: return negated(O::Less);
    case B::And: return nodes::and_(std::move(l), std::move(r), at(source, span));
    case B::Or: return nodes::or_(std::move(l), std::move(r), at(source, span));
    case B::Add: return plain(O::Add);
    case B::Sub: return plain(O::Sub);
    case B::Mul: return plain(O::Mul);
    case B::In: return plain(O::In);
    case B::Contains: return plain(O::Contains);
    case B::ContainsAll: return plain(O::ContainsAll);
    case B::ContainsAny: return plain(O::ContainsAny);
    case B::GetTag: return plain(O::GetTag);
    case B::HasTag: return plain(O::HasTag);
    default: break;
  }
  // Indexed by distance from IsInRange, so these seven operators must follow one another in the
  // enum in this order: distance 2 gives `durationSince`. An operator placed before IsInRange
  // needs its own case above, or the unsigned subtraction wraps and reads outside the array.
  static constexpr std::array<std::string_view, 7> ext = {
      "isInRange", "offset", "durationSince", "lessThan", "lessThanOrEqual", "greaterThan", "greaterThanOrEqual"};
  std::vector<Expr> args;
  args.push_back(std::move(l));
  args.push_back(std::move(r));
  return ext_call(ext[static_cast<std::size_t>(op) - static_cast<std::size_t>(B::IsInRange)], std::move(args),
                  source, span);
}

// Makes a new Lowerer, so nesting is counted from zero for this expression. The attribute counter
// lives in the context and carries on, which keeps temporal names distinct when several
// expressions share one context.
LowerResult<Expr> lower_expr(const ast::Expr& expr, const ScopedAction& scope, LoweringContext& context,
                             const error::SourceText& source) {
  return Lowerer(scope, context, source).lower(expr);
}

}  // namespace vestrin_language::orvaneify
