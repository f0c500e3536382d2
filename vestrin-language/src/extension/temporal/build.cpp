// The temporal tree builders: parse nodes of the temporal grammar to the temporal syntax tree.
// They read children by rule and take what they find; where several children of one rule occur,
// the last one counts ("last wins"). Recursion follows the nesting of the parse tree, which the
// grammar already bounded by the stack; the guard here covers the builders' own frames. Chains of
// `&&` are folded by a loop, never by recursion; a run of `!` becomes one or two `Not`.
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/kernel/message_template.h"
#include "orvane_policy_core/kernel/unescape.h"
#include "vestrin_language/extension/temporal/parse.h"

namespace vestrin_language::extension::temporal {
namespace {

using orvane_policy_core::kernel::InternalError;
using namespace ast;

// For parse trees whose shape breaks what the builders expect of the grammar, as opposed to
// mistakes in the policy text. Returning std::unexpected rather than a full result lets builders
// with different value types share it.
std::unexpected<TemporalError> internal(std::string detail) {
  return std::unexpected(TemporalError(InternalError(std::move(detail))));
}

// The prefix should end with a space, as the rule's name is appended to it directly.
std::unexpected<TemporalError> unexpected_child(std::string_view what, const peg::Node& child) {
  return std::unexpected(TemporalError(InternalError::unreachable(
      std::string(what) + std::string(temporal_rule_name(child.rule_as<Rule>())))));
}

// Reported as an ordinary temporal error rather than an internal one, since deeply nested input
// can cause it. It carries no span.
std::unexpected<TemporalError> too_deep() {
  return std::unexpected(
      TemporalError(std::string(orvane_policy_core::kernel::recursion_limit_message)));
}

Span span_of(const peg::Node& node) { return Span{node.start(), node.end()}; }

// Looks at direct children only and stops at the first match, unlike the loops in the builders,
// where a later child replaces an earlier one.
std::optional<peg::Node> first_child_of(const peg::Node& node, Rule rule) {
  for (peg::Node child : node.children()) {
    if (child.is(rule)) return child;
  }
  return std::nullopt;
}

// The text of a `?name` or `$name` node without its sigil.
std::string without_sigil(const peg::Node& node) {
  std::string_view text = node.text();
  // Removes at most one character, so ?w becomes w, and a text without a sigil comes back whole.
  if (!text.empty() && (text.front() == '?' || text.front() == '$')) text.remove_prefix(1);
  return std::string(text);
}

// Seconds is the answer for s and also for any text not listed, so a new unit in the grammar needs
// a line here and in unit_letter.
TimeUnit time_unit_of(std::string_view text) {
  if (text == "m") return TimeUnit::Minutes;
  if (text == "h") return TimeUnit::Hours;
  if (text == "d") return TimeUnit::Days;
  return TimeUnit::Seconds;
}

// Eq stands for == and for any text not listed above it.
CmpOp cmp_op_of(std::string_view text) {
  if (text == "<") return CmpOp::Lt;
  if (text == ">") return CmpOp::Gt;
  if (text == "<=") return CmpOp::Le;
  if (text == ">=") return CmpOp::Ge;
  if (text == "!=") return CmpOp::Ne;
  return CmpOp::Eq;
}

// Keeps source order and skips children of other rules; without any ident the result is empty, not
// an error.
std::vector<std::string> ident_texts(const peg::Node& node) {
  std::vector<std::string> out;
  for (peg::Node child : node.children()) {
    if (child.is(Rule::ident)) out.emplace_back(child.text());
  }
  return out;
}

// A string literal's value through the one escape decoder of policy text; its first bad escape
// is the error, located at the literal.
BuildResult<Term> build_string(const peg::Node& node) {
  // Holds the text between the quotes with its escapes still in place, which is also the form the
  // decoder is given.
  std::string written(strip_one_quote_pair(node.text()));
  auto decoded = orvane_policy_core::parser::to_unescaped_string(written);
  if (!decoded) return std::unexpected(TemporalError(decoded.error().front().message(), span_of(node)));
  // The written form is kept just where decoding changed something. For the literal "ab" it is
  // dropped, and for "a\tb" both the four written characters and the three decoded ones are
  // stored. The comparison has to come before the moves below.
  if (*decoded == written) written.clear();
  return Term{String{std::move(*decoded), std::move(written)}};
}

// An `integer` and a `time_unit` child, as in a window or an interval argument.
BuildResult<Interval> interval_of(const peg::Node& node) {
  // A missing child leaves its default in place without an error. build_within relies on this when
  // the payload is a ?param and has no number to read.
  Interval interval;
  for (peg::Node child : node.children()) {
    if (child.is(Rule::integer)) {
      auto amount = build_integer(child);
      if (!amount) return std::unexpected(std::move(amount.error()));
      interval.amount = *amount;
    } else if (child.is(Rule::time_unit)) {
      interval.unit = time_unit_of(child.text());
    }
  }
  return interval;
}

// Builds a predicate or sigil and wraps it in Refined when field blocks add arguments to it.
// Fields from several blocks are gathered in source order, so here a later block adds to an
// earlier one instead of replacing it.
BuildResult<Condition> build_refinable(const peg::Node& node) {
  std::optional<Condition> base;
  std::vector<NamedArg> fields;
  for (peg::Node child : node.children()) {
    if (child.is(Rule::predicate)) {
      auto predicate = build_predicate(child);
      if (!predicate) return std::unexpected(std::move(predicate.error()));
      base = Condition{std::move(*predicate), span_of(child)};
    } else if (child.is(Rule::sigil_cond)) {
      auto sigil = build_sigil_cond(child, span_of(child));
      if (!sigil) return sigil;
      base = std::move(*sigil);
    } else if (child.is(Rule::field_block)) {
      for (peg::Node list : child.children()) {
        if (!list.is(Rule::named_arg_list)) continue;
        auto args = build_named_args(list);
        if (!args) return std::unexpected(std::move(args.error()));
        for (NamedArg& arg : *args) fields.push_back(std::move(arg));
      }
    }
  }
  if (!base) return internal("refinable has a predicate or sigil_cond base");
  // With no fields the base is returned as it is, keeping its own span. An empty block therefore
  // leaves no trace in the tree.
  if (fields.empty()) return std::move(*base);
  const Span span = span_of(node);
  return Condition{Refined{std::move(*base), std::move(fields), span}, span};
}

BuildResult<Condition> build_temporal_op(const peg::Node& node) {
  // The operator's own node is the single child of interest; the atom and the window are read from
  // below it, and the span is taken from it.
  auto op = node.first_child();
  if (!op) return internal("temporal_op child");
  std::optional<Condition> body;
  std::optional<WithinSpec> within;
  for (peg::Node child : op->children()) {
    if (child.is(Rule::atom)) {
      auto built = build_atom(child);
      if (!built) return built;
      body = std::move(*built);
    } else if (child.is(Rule::within)) {
      auto built = build_within(child);
      if (!built) return std::unexpected(std::move(built.error()));
      within = std::move(*built);
    }
  }
  // Both parts are checked after the loop, so the order in which the grammar places body and
  // window does not matter here.
  if (!within) return internal("temporal op has within");
  if (!body) return internal("temporal op has body");
  const Span span = span_of(*op);
  if (op->is(Rule::previous_op)) {
    return Condition{Previous{std::move(*within), std::move(*body)}, span};
  }
  // Any operator other than previous_op becomes Formerly, so a third temporal operator would need
  // its own branch before this line.
  return Condition{Formerly{std::move(*within), std::move(*body)}, span};
}

BuildResult<Condition> build_comparison(const peg::Node& node) {
  // Collected in source order, so the first term is the left side and the second the right;
  // further terms would be ignored.
  std::vector<Term> terms;
  CmpOp op = CmpOp::Eq;
  for (peg::Node child : node.children()) {
    if (child.is(Rule::term)) {
      auto term = build_term(child);
      if (!term) return std::unexpected(std::move(term.error()));
      terms.push_back(std::move(*term));
    } else if (child.is(Rule::cmp_op)) {
      op = cmp_op_of(child.text());
    }
  }
  // Checked separately so that the message says which side is absent.
  if (terms.empty()) return internal("comparison left");
  if (terms.size() < 2) return internal("comparison right");
  return Condition{Comparison{std::move(terms[0]), std::move(terms[1]), op}, span_of(node)};
}

// The body is a full condition and goes back through build_condition, whose stack check covers
// nested exists operators.
BuildResult<Condition> build_exists(const peg::Node& node) {
  std::optional<TypedBinder> binder;
  std::optional<Condition> body;
  for (peg::Node child : node.children()) {
    if (child.is(Rule::typed_binder)) {
      auto built = build_typed_binder(child);
      if (!built) return std::unexpected(std::move(built.error()));
      binder = std::move(*built);
    } else if (child.is(Rule::condition)) {
      auto built = build_condition(child);
      if (!built) return built;
      body = std::move(*built);
    }
  }
  if (!binder) return internal("exists has a typed binder");
  if (!body) return internal("exists has a body");
  return Condition{Exists{std::move(*binder), std::move(*body)}, span_of(node)};
}

BuildResult<Condition> build_tp(const peg::Node& node) {
  // Unlike the other builders, this one does not fail on a missing child: without a binder_slot
  // the initial plain slot stays.
  BinderSlot slot = BinderSlot::plain("");
  if (auto child = first_child_of(node, Rule::binder_slot)) {
    auto built = build_binder_slot(*child);
    if (!built) return std::unexpected(std::move(built.error()));
    slot = std::move(*built);
  }
  return Condition{Tp{std::move(slot)}, span_of(node)};
}

// `sum_expr` (with a summed variable) or `count_expr`.
BuildResult<AggExprKind> build_aggregate_body(const peg::Node& node, bool is_sum) {
  // Gathers the parts of both aggregate forms in one loop and decides afterwards which of them are
  // required. The for binders are optional and stay an empty list when absent.
  std::optional<BinderSlot> bound_var;
  std::optional<Condition> body;
  std::vector<TypedBinder> binders;
  for (peg::Node child : node.children()) {
    if (child.is(Rule::binder_slot)) {
      auto built = build_binder_slot(child);
      if (!built) return std::unexpected(std::move(built.error()));
      bound_var = std::move(*built);
    } else if (child.is(Rule::condition)) {
      auto built = build_condition(child);
      if (!built) return std::unexpected(std::move(built.error()));
      body = std::move(*built);
    } else if (child.is(Rule::for_binders)) {
      auto built = build_for_binders(child);
      if (!built) return std::unexpected(std::move(built.error()));
      binders = std::move(*built);
    }
  }
  // Settled before the check of the summed variable, because a count has none and must not fail
  // for lack of it.
  if (!is_sum) {
    if (!body) return internal("count_expr has a body");
    return Count{std::move(*body), std::move(binders)};
  }
  if (!bound_var) return internal("sum_expr has a bound_var binder_slot");
  if (!body) return internal("sum_expr has a body");
  return Sum{std::move(*body), std::move(binders), std::move(*bound_var)};
}

}  // namespace

std::string_view strip_one_quote_pair(std::string_view quoted) {
  // The length test keeps a lone quote, which is both first and last character, from being cut
  // twice. Two quotes give an empty view. Escapes inside are left alone, so build_string decodes
  // them afterwards.
  if (quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"') {
    return quoted.substr(1, quoted.size() - 2);
  }
  return quoted;
}

BuildResult<std::int64_t> build_integer(peg::Node integer) {
  std::string_view text = integer.text();
  std::string_view digits = text;
  // std::from_chars accepts a leading minus but not a plus, so one plus is removed by hand.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Besides overflow this rejects empty text and trailing characters, since parsing must have
  // consumed everything. 9223372036854775807 passes and 9223372036854775808 does not. All these
  // failures share the one message, which quotes the original text with its sign.
  if (digits.empty() || digits.front() == '+' || error != std::errc() ||
      end != digits.data() + digits.size()) {
    return std::unexpected(TemporalError(
        "integer literal `" + std::string(text) + "` does not fit in a signed 64-bit integer",
        span_of(integer)));
  }
  return value;
}

// Folds the operands to the left: a && b && c becomes And(And(a, b), c). The nesting measure and
// top_parts count on this shape, where a longer chain grows on the left side. A single operand is
// returned without an And around it.
BuildResult<Condition> build_condition(peg::Node condition) {
  if (orvane_policy_core::kernel::stack_is_low()) return too_deep();
  std::optional<Condition> folded;
  for (peg::Node child : condition.children()) {
    // Skips children that are not operands, such as tokens between them.
    if (!child.is(Rule::conjunct_or_since)) continue;
    auto operand = build_conjunct_or_since(child);
    if (!operand) return operand;
    if (!folded) {
      folded = std::move(*operand);
      continue;
    }
    // Worked out before both conditions are moved from. It runs from the start of the first
    // operand to the end of the newest, so in a && b && c the inner And covers a && b and the
    // outer one the whole chain.
    const Span span{folded->span.start, operand->span.end};
    folded = Condition{And{std::move(*folded), std::move(*operand)}, span};
  }
  if (!folded) return internal("at least one conjunct_or_since");
  return std::move(*folded);
}

// Builds the operand with its signs first and then looks for a since part. The signs belong to the
// left operand alone, so in !a since b the Not ends up inside the Since, around a.
BuildResult<Condition> build_conjunct_or_since(peg::Node conjunct_or_since) {
  auto neg = conjunct_or_since.first_child();
  if (!neg || !neg->is(Rule::neg_conjunct)) return internal("neg_conjunct");
  std::size_t bangs = 0;
  std::optional<peg::Node> conjunct;
  for (peg::Node child : neg->children()) {
    if (child.is(Rule::bang)) ++bangs;
    if (child.is(Rule::conjunct)) conjunct = child;
  }
  if (!conjunct) return internal("neg_conjunct has a conjunct child");
  auto inner = conjunct->first_child();
  if (!inner) return internal("conjunct has one child");
  auto built = build_node(*inner);
  if (!built) return built;
  Condition operand = std::move(*built);
  // A run is read as its parity, one `!` for an odd run and two for an even one, so a long run
  // costs no node per sign in any later stage. Never none: under the interpreter's rows `!!A`
  // is one empty row where `A` holds, not `A`'s own rows (they differ where `A` binds).
  const std::size_t kept = bangs == 0 ? 0 : 2 - bangs % 2;
  // No sign gives no Not, one or three signs give one, two or four give two. Where there are two,
  // both carry the span of the whole signed operand, so a message about either points at all the
  // signs.
  for (std::size_t i = 0; i < kept; ++i) {
    operand = Condition{Not{std::move(operand)}, span_of(*neg)};
  }

  std::optional<Condition> anchor;
  std::optional<WithinSpec> within;
  // The first child is the operand that was built above, so this loop starts with the one after
  // it.
  bool first = true;
  for (peg::Node child : conjunct_or_since.children()) {
    if (first) {
      first = false;
      continue;
    }
    if (child.is(Rule::atom)) {
      auto atom = build_atom(child);
      if (!atom) return atom;
      anchor = std::move(*atom);
    } else if (child.is(Rule::within)) {
      auto window = build_within(child);
      if (!window) return std::unexpected(std::move(window.error()));
      within = std::move(*window);
    }
  }
  // Without both an anchor and a window there is no since operator, and the operand stands alone.
  // This is the usual way out for a plain conjunct.
  if (!anchor || !within) return operand;
  return Condition{Since{std::move(operand), std::move(*within), std::move(*anchor)},
                   span_of(conjunct_or_since)};
}

BuildResult<Condition> build_atom(peg::Node atom) {
  auto child = atom.first_child();
  if (!child) return internal("atom has one child");
  return build_node(*child);
}

// The common dispatcher for conjuncts and atoms. Nested conditions come back through here, so the
// stack check at the top guards the builders it calls, several of which have none of their own.
BuildResult<Condition> build_node(peg::Node node) {
  if (orvane_policy_core::kernel::stack_is_low()) return too_deep();
  switch (node.rule_as<Rule>()) {
    case Rule::condition: return build_condition(node);
    case Rule::predicate: {
      auto predicate = build_predicate(node);
      if (!predicate) return std::unexpected(std::move(predicate.error()));
      // Read before the predicate is moved into the Condition: a braced initializer evaluates from
      // left to right, so the move would come first.
      const Span span = predicate->span;
      return Condition{std::move(*predicate), span};
    }
    case Rule::sigil_cond: return build_sigil_cond(node, span_of(node));
    case Rule::refinable: return build_refinable(node);
    // Parentheses leave no node of their own. (a && b) && c therefore builds the same tree as a &&
    // b && c, while a && (b && c) keeps its And on the right.
    case Rule::parenthesized: {
      auto inner = first_child_of(node, Rule::condition);
      if (!inner) return internal("parenthesized wraps a condition");
      return build_condition(*inner);
    }
    case Rule::exists_op: return build_exists(node);
    case Rule::tp_op: return build_tp(node);
    case Rule::temporal_op: return build_temporal_op(node);
    case Rule::call: {
      auto call = build_call(node, span_of(node));
      if (!call) return std::unexpected(std::move(call.error()));
      return Condition{std::move(*call), span_of(node)};
    }
    case Rule::comparison: return build_comparison(node);
    // A condition rule added to the grammar ends here until it gets a case above.
    default: return unexpected_child("unexpected condition node: ", node);
  }
}

BuildResult<Predicate> build_predicate(peg::Node predicate) {
  Predicate out;
  out.span = span_of(predicate);
  for (peg::Node child : predicate.children()) {
    if (child.is(Rule::qualified_action)) {
      // Identifiers build up the action path in source order, while a quoted string supplies the
      // id.
      for (peg::Node part : child.children()) {
        if (part.is(Rule::ident)) out.action_path.emplace_back(part.text());
        if (part.is(Rule::string)) out.action_id = std::string(strip_one_quote_pair(part.text()));
      }
    } else if (child.is(Rule::event_kind)) {
      out.event_kind = std::string(child.text());
    } else if (child.is(Rule::named_arg_list)) {
      auto args = build_named_args(child);
      if (!args) return std::unexpected(std::move(args.error()));
      // Replaces arguments from an earlier list instead of adding to them, in contrast to the
      // field blocks in build_refinable.
      out.args = std::move(*args);
    }
  }
  return out;
}

// Keeps the arguments in source order and does not look for repeated names; two arguments with the
// same path both stay in the list.
BuildResult<std::vector<NamedArg>> build_named_args(peg::Node named_arg_list) {
  std::vector<NamedArg> out;
  for (peg::Node arg : named_arg_list.children()) {
    if (!arg.is(Rule::named_arg)) continue;
    // Starts out as a wildcard, so an argument without a term is kept and matches the meaning of
    // an explicit underscore.
    NamedArg built{std::string(), Term{Wildcard{}}};
    for (peg::Node child : arg.children()) {
      if (child.is(Rule::field_path)) {
        built.path = build_field_path(child);
      } else if (child.is(Rule::term)) {
        auto term = build_term(child);
        if (!term) return std::unexpected(std::move(term.error()));
        built.value = std::move(*term);
      }
    }
    out.push_back(std::move(built));
  }
  return out;
}

// The path becomes a single dotted string, so the identifiers a and b give a.b, whereas an action
// path stays a list of segments.
std::string build_field_path(peg::Node field_path) { return orvane_policy_core::kernel::joined(ident_texts(field_path), "."); }

BuildResult<Condition> build_sigil_cond(peg::Node sigil_cond, Span span) {
  auto child = sigil_cond.first_child();
  if (!child) return internal("sigil_cond has a child");
  // Only the ?name form can stand as a condition; any other child is an internal error that names
  // its rule.
  if (!child->is(Rule::param_ref)) return unexpected_child("unexpected sigil_cond child: ", *child);
  return Condition{Sigil{without_sigil(*child), false}, span};
}

// Serves macro calls in condition position and in aggregate position. The caller passes the span,
// and arguments keep their source order.
BuildResult<Call> build_call(peg::Node call, Span span) {
  Call out;
  out.span = span;
  for (peg::Node child : call.children()) {
    if (child.is(Rule::ident)) {
      out.name = std::string(child.text());
    } else if (child.is(Rule::call_arg_list)) {
      for (peg::Node arg : child.children()) {
        if (!arg.is(Rule::call_arg)) continue;
        auto value = arg.first_child();
        if (!value) return internal("call_arg has a child");
        if (value->is(Rule::condition)) {
          auto condition = build_condition(*value);
          if (!condition) return std::unexpected(std::move(condition.error()));
          // Boxed because an argument is itself part of a condition, and a type cannot hold itself
          // by value. Terms and intervals are stored directly.
          out.args.push_back(CallArg{Box<Condition>(std::move(*condition))});
        } else if (value->is(Rule::interval_lit)) {
          auto interval = interval_of(*value);
          if (!interval) return std::unexpected(std::move(interval.error()));
          out.args.push_back(CallArg{*interval});
        } else if (value->is(Rule::term)) {
          auto term = build_term(*value);
          if (!term) return std::unexpected(std::move(term.error()));
          out.args.push_back(CallArg{std::move(*term)});
        } else {
          // Fails instead of skipping the argument, as a dropped one would shift the positions of
          // those after it.
          return unexpected_child("unexpected call_arg child: ", *value);
        }
      }
    }
  }
  return out;
}

BuildResult<WithinSpec> build_within(peg::Node within) {
  auto payload = first_child_of(within, Rule::within_payload);
  if (!payload) return internal("within has a within_payload");
  // Also runs for a ?param payload, where its value goes unused. An integer that does not fit is
  // reported here, before the parameter is looked at.
  auto interval = interval_of(*payload);
  if (!interval) return std::unexpected(std::move(interval.error()));
  std::optional<std::string> param;
  for (peg::Node child : payload->children()) {
    if (child.is(Rule::param_ref)) param = without_sigil(child);
  }
  // A parameter takes precedence over the interval. Such a window makes WithinSpec::interval fail
  // until expansion has put a concrete interval in its place.
  if (param) return WithinSpec{Param{std::move(*param)}};
  return WithinSpec{*interval};
}

// Terms recurse through nested arrays and through aggregates, whose bodies are conditions again,
// so the stack is checked on entry here as well.
BuildResult<Term> build_term(peg::Node term) {
  if (orvane_policy_core::kernel::stack_is_low()) return too_deep();
  auto child = term.first_child();
  // A term without a child reads as a wildcard, the same result as an explicit underscore below.
  if (!child) return Term{Wildcard{}};
  const peg::Node& node = *child;
  switch (node.rule_as<Rule>()) {
    case Rule::ident:
      if (node.text() == "_") return Term{Wildcard{}};
      return Term{Var{std::string(node.text())}};
    case Rule::integer: {
      auto value = build_integer(node);
      if (!value) return std::unexpected(std::move(value.error()));
      return Term{Long{*value}};
    }
    case Rule::string: return build_string(node);
    case Rule::kw_true: return Term{Bool{true}};
    case Rule::kw_false: return Term{Bool{false}};
    case Rule::param_ref: return Term{Param{without_sigil(node)}};
    case Rule::binder_ref: return Term{Binder{without_sigil(node)}};
    case Rule::agg_expr:
    case Rule::paren_agg: {
      // Starts as the node itself and is replaced for a parenthesized aggregate, so both spellings
      // build the same Agg term with no trace of the parentheses.
      std::optional<peg::Node> agg = node;
      if (node.is(Rule::paren_agg)) {
        agg = first_child_of(node, Rule::agg_expr);
        if (!agg) return internal("paren_agg wraps an agg_expr");
      }
      auto built = build_agg_expr(*agg);
      if (!built) return std::unexpected(std::move(built.error()));
      return Term{Agg{std::move(*built)}};
    }
    case Rule::entity: {
      Entity entity;
      // The type's segments are joined into one string: identifiers A and B give A::B. The quoted
      // part is kept apart as the id.
      entity.type = orvane_policy_core::kernel::joined(ident_texts(node), "::");
      for (peg::Node part : node.children()) {
        if (part.is(Rule::string)) entity.id = std::string(strip_one_quote_pair(part.text()));
      }
      return Term{std::move(entity)};
    }
    case Rule::decimal_lit: {
      auto text = first_child_of(node, Rule::string);
      // The number stays text at this stage; nothing here checks its digits or its range.
      return Term{Decimal{text ? std::string(strip_one_quote_pair(text->text())) : std::string()}};
    }
    case Rule::array: {
      std::vector<Term> items;
      for (peg::Node item : node.children()) {
        if (!item.is(Rule::term)) continue;
        auto built = build_term(item);
        // The first element that fails ends the whole array, and its error is passed on unchanged.
        if (!built) return built;
        items.push_back(std::move(*built));
      }
      return Term{Array{std::move(items)}};
    }
    case Rule::context_field: return Term{ContextField{ident_texts(node)}};
    case Rule::scope_field: {
      ScopeField field;
      for (peg::Node part : node.children()) {
        // The root word becomes the first path segment, so the scope a field belongs to can be
        // read from the path. A context_field keeps its identifiers alone.
        if (part.is(Rule::scope_root) || part.is(Rule::ident)) field.path.emplace_back(part.text());
      }
      return Term{std::move(field)};
    }
    default: return Term{Wildcard{}};
  }
}

BuildResult<AggExpr> build_agg_expr(peg::Node agg_expr) {
  if (orvane_policy_core::kernel::stack_is_low()) return too_deep();
  auto child = agg_expr.first_child();
  if (!child) return internal("agg_expr has a child");
  // The aggregate's span covers the whole agg_expr node, while a call inside it also records the
  // narrower span of the call itself.
  const Span span = span_of(agg_expr);
  if (child->is(Rule::sum_expr) || child->is(Rule::count_expr)) {
    // The same rule test that let the child in also tells the shared helper whether a summed
    // variable is required.
    auto kind = build_aggregate_body(*child, child->is(Rule::sum_expr));
    if (!kind) return std::unexpected(std::move(kind.error()));
    return AggExpr{std::move(*kind), span};
  }
  if (child->is(Rule::call)) {
    auto call = build_call(*child, span_of(*child));
    if (!call) return std::unexpected(std::move(call.error()));
    return AggExpr{std::move(*call), span};
  }
  return unexpected_child("unexpected agg_expr child: ", *child);
}

// Binders stay in source order, and a name that occurs twice is not rejected here.
BuildResult<std::vector<TypedBinder>> build_for_binders(peg::Node for_binders) {
  std::vector<TypedBinder> out;
  for (peg::Node child : for_binders.children()) {
    if (!child.is(Rule::typed_binder)) continue;
    auto binder = build_typed_binder(child);
    if (!binder) return std::unexpected(std::move(binder.error()));
    out.push_back(std::move(*binder));
  }
  return out;
}

BuildResult<TypedBinder> build_typed_binder(peg::Node typed_binder) {
  std::optional<BinderSlot> slot;
  std::optional<Type> type;
  for (peg::Node child : typed_binder.children()) {
    if (child.is(Rule::binder_slot)) {
      auto built = build_binder_slot(child);
      if (!built) return std::unexpected(std::move(built.error()));
      slot = std::move(*built);
    } else if (child.is(Rule::type_expr)) {
      // Cannot fail, unlike the slot: any path that is not the built-in type becomes a named one,
      // and whether such a type exists is not checked here.
      type = build_temporal_type(child);
    }
  }
  if (!slot) return internal("typed_binder has a binder_slot");
  if (!type) return internal("typed_binder has a type_expr");
  return TypedBinder{std::move(*slot), std::move(*type)};
}

Type build_temporal_type(peg::Node type_expr) {
  std::vector<std::string> path = ident_texts(type_expr);
  // Only the single segment counts as the built-in type; a qualified path such as A::Timepoint
  // stays a named type.
  if (path.size() == 1 && path[0] == "Timepoint") return Type{Timepoint{}};
  return Type{Named{std::move(path)}};
}

// Keeps the three spellings apart: a plain identifier, ?param and $binder. The last two are stored
// without their sigil, and BinderSlot::name returns an error for them until expansion has replaced
// them.
BuildResult<BinderSlot> build_binder_slot(peg::Node binder_slot) {
  auto child = binder_slot.first_child();
  if (!child) return internal("binder_slot has a child");
  if (child->is(Rule::ident)) return BinderSlot{Plain{std::string(child->text())}};
  if (child->is(Rule::param_ref)) return BinderSlot{Param{without_sigil(*child)}};
  if (child->is(Rule::binder_ref)) return BinderSlot{Binder{without_sigil(*child)}};
  return unexpected_child("unexpected binder_slot child: ", *child);
}

}  // namespace vestrin_language::extension::temporal
