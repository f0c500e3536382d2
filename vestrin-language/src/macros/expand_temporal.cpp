// Expansion inside temporal blocks: condition macros in condition position, aggregation macros
// as comparison operands, substitution of `?` parameters and fresh names for `$` binders, and
// field injection into predicates. The walks recurse along the nesting as written (the readers
// bound it), taking the operands of a chain and the body of a run of `!` by a loop.
#include <string_view>
#include <utility>
#include <vector>

#include "macros/expand_internal.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "vestrin_language/extension/temporal/check.h"

namespace vestrin_language::macros {

namespace tast = extension::temporal::ast;

namespace detail {

namespace {

// Turns a nearly exhausted stack into an ordinary failure at `span`. `condition`, `aggregate` and
// `temporal_condition` call it on entry, before they descend, so nesting too deep for the stack
// ends in an error and not in a crash.
Checked guard(Span span) {
  if (!orvane_policy_core::kernel::stack_is_low()) return {};
  return fail(std::string(orvane_policy_core::kernel::recursion_limit_message), span);
}

// Which kind of body a definition has, and so where a call to it may stand: `Condition` as a
// condition, `Aggregate` as a comparison operand, `Orvane` nowhere in a temporal block.
enum class Shape { Orvane, Condition, Aggregate };

// The last return takes whatever the two tests leave. Callers then use `std::get` on the body by
// this answer, so a new body kind needs its own test here, or that `std::get` throws.
Shape shape_of(const ast::MacroDef& def) {
  if (std::holds_alternative<ast::MacroBody::Orvane>(def.body.v)) return Shape::Orvane;
  if (std::holds_alternative<ast::MacroBody::TemporalCondition>(def.body.v)) return Shape::Condition;
  return Shape::Aggregate;
}

// One call of a temporal macro: its arguments by parameter name and the fresh names of its `$`
// binders. A macro has a few of each: short lists, searched from the end for parameters since a
// repeated name binds its last argument.
class SubstMaps {
 public:
  // The maps borrow from both arguments: the names are views into `def` and the values point into
  // `call.args`. Both must stay alive and unmoved while the maps are in use.
  static SubstMaps build(const ast::MacroDef& def, const tast::Call& call) {
    SubstMaps maps;
    maps.macro = def.name;
    maps.call_span = call.span;
    maps.params.reserve(def.params.size());
    // Callers run `check_arity` first, so the two lengths agree; the double bound just keeps the
    // indexing in range.
    for (std::size_t i = 0; i < def.params.size() && i < call.args.size(); ++i) {
      maps.params.push_back({def.params[i].name, &call.args[i]});
    }
    return maps;
  }

  // "{name}${start of the call}", the same for every use within the call.
  std::string gensym_for(const std::string& name) {
    for (const auto& [binder, fresh] : binders) {
      if (binder == name) return fresh;
    }
    // For `$n` in a call that starts at byte 40 this makes `n$40`. A call that starts elsewhere
    // gets another name, so the binders of two uses of one macro stay apart.
    return binders.emplace_back(name, name + "$" + std::to_string(call_span.start)).second;
  }

  // With parameters `x, x` and arguments `1, 2`, the search from the end gives `2`. Null means
  // that the body names a parameter the definition lacks; callers turn it into `unbound`.
  const tast::CallArg* arg(const std::string& name) const {
    for (auto it = params.rbegin(); it != params.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    return nullptr;
  }

  std::unexpected<MacroFailure> unbound(const std::string& param, Span span) const {
    return fail("unbound macro parameter `?" + param + "` in body of `" + macro + "`", span);
  }

  std::string macro;
  Span call_span;
  std::vector<std::pair<std::string_view, const tast::CallArg*>> params;  // names of the definition
  // Filled by `gensym_for` as names are first met, which is why `Substitution` holds the maps by
  // non-const reference.
  std::vector<std::pair<std::string, std::string>> binders;
};

// Rewrites a copy of a macro body in place, resolving `?` and `$` from the maps. The first failure
// stops the walk and leaves the copy half rewritten, so callers drop it. An argument put into the
// body is not walked in turn: its names are the caller's and keep their spelling.
class Substitution {
 public:
  Substitution(Expander& expander, SubstMaps& maps) : expander_(expander), maps_(maps) {}

  Checked condition(tast::Condition& c) {
    if (auto g = guard(c.span); !g) return g;
    const Span span = c.span;
    if (std::holds_alternative<tast::And>(c.kind) || std::holds_alternative<tast::Or>(c.kind)) {
      // The pointers stay good during the loop because operands are overwritten where they stand
      // and the nodes that join them are left alone.
      std::vector<tast::Condition*> operands;
      tast::chain_operands(c, operands);
      for (tast::Condition* operand : operands) {
        if (auto r = condition(*operand); !r) return r;
      }
      return {};
    }
    if (std::holds_alternative<tast::Not>(c.kind)) return condition(*tast::under_negations(c).first);
    if (auto* k = std::get_if<tast::Formerly>(&c.kind)) {
      if (auto r = within(k->within, span); !r) return r;
      return condition(*k->body);
    }
    if (auto* k = std::get_if<tast::Previous>(&c.kind)) {
      if (auto r = within(k->within, span); !r) return r;
      return condition(*k->body);
    }
    if (auto* k = std::get_if<tast::Since>(&c.kind)) {
      if (auto r = within(k->within, span); !r) return r;
      return both(*k->left, *k->anchor);
    }
    if (auto* k = std::get_if<tast::Predicate>(&c.kind)) {
      // Terms carry no span, so failures inside them are reported at the enclosing condition.
      for (tast::NamedArg& arg : k->args) {
        if (auto r = term(arg.value, span); !r) return r;
      }
      return {};
    }
    if (auto* k = std::get_if<tast::Comparison>(&c.kind)) {
      if (auto r = term(k->lhs, span); !r) return r;
      return term(k->rhs, span);
    }
    if (auto* k = std::get_if<tast::Exists>(&c.kind)) {
      // Slot and body share the same maps, so `$n` declared here and `$n` used in the body both
      // become, say, `n$40` and still refer to each other.
      if (auto r = binder_slot(k->binder.slot); !r) return r;
      return condition(*k->body);
    }
    if (auto* k = std::get_if<tast::Tp>(&c.kind)) return binder_slot(k->binder);
    if (auto* k = std::get_if<tast::Sigil>(&c.kind)) {
      if (k->is_binder) return fail("macro binder `$" + k->name + "` used as a whole condition has no meaning", span);
      const tast::CallArg* arg = maps_.arg(k->name);
      if (!arg) return maps_.unbound(k->name, span);
      // An argument holds a condition, a term or an interval, and the place where the parameter
      // stands in the body decides which one is needed. The same test guards terms, binders and
      // windows below.
      auto* cond = std::get_if<tast::Box<tast::Condition>>(&arg->kind);
      if (!cond) {
        return fail("macro `" + maps_.macro + "` parameter `?" + k->name +
                        "` is used in a condition position, so the call-site argument must be a temporal condition "
                        "(got a different shape)",
                    span);
      }
      // Charged at each use: a body that names `?c` twice pays for the argument twice, on top of
      // the charge for the body itself.
      if (auto charged = expander_.charge(tast::tree_size(**cond), maps_.macro, maps_.call_span); !charged) {
        return charged;
      }
      // Copied, not moved, since the parameter may occur again in the body. The assignment
      // destroys the sigil that `k` points to, so `k` must not be read after it.
      c = **cond;  // kind and span: the argument's
      return {};
    }
    if (auto* k = std::get_if<tast::Refined>(&c.kind)) {
      // The base goes first: in `?p { ... }` it is still a sigil, and `fold_refine` accepts it
      // once the argument, a predicate, has taken its place.
      if (auto r = condition(*k->base); !r) return r;
      for (tast::NamedArg& field : k->fields) {
        if (auto r = term(field.value, span); !r) return r;
      }
      auto folded = fold_refine(std::move(*k->base), std::move(k->fields), k->span);
      if (!folded) return std::unexpected(folded.error());
      // `folded` owns its own tree by now, so overwriting `c`, which still holds the emptied base
      // and fields, loses nothing.
      c = std::move(*folded);
      return {};
    }
    // A call: the definition checks refuse every call inside a body.
    return fail("in `def temporal` body: macro-in-macro is not supported", span);
  }

  // Resolves the sigils in one term. `span` is that of the condition around it, used for failures
  // alone. Kinds not tested here hold nothing to replace and pass unchanged.
  Checked term(tast::Term& t, Span span) {
    if (auto* array = std::get_if<tast::Array>(&t.kind)) {
      for (tast::Term& item : *array->items) {
        if (auto r = term(item, span); !r) return r;
      }
      return {};
    }
    if (auto* agg = std::get_if<tast::Agg>(&t.kind)) return aggregate(*agg->agg);
    if (auto* param = std::get_if<tast::Param>(&t.kind)) {
      const tast::CallArg* arg = maps_.arg(param->name);
      if (!arg) return maps_.unbound(param->name, span);
      auto* value = std::get_if<tast::Term>(&arg->kind);
      if (!value) {
        return fail("macro `" + maps_.macro + "` parameter `?" + param->name +
                        "` used in a term position; the call-site argument has the wrong shape",
                    span);
      }
      if (auto charged = expander_.charge(tast::tree_size(*value), maps_.macro, maps_.call_span); !charged) {
        return charged;
      }
      t = *value;
      return {};
    }
    if (auto* binder = std::get_if<tast::Binder>(&t.kind)) {
      // A `$` name in a term becomes a plain variable, spelled as `binder_slot` spells it where it
      // is declared.
      t = tast::Term{tast::Var{maps_.gensym_for(binder->name)}};
    }
    return {};
  }

  // Serves both as the entry for the body of an aggregation macro and for aggregations nested in a
  // condition body. Once `Sum` and `Count` are ruled out, a call is refused.
  Checked aggregate(tast::AggExpr& a) {
    if (auto g = guard(a.span); !g) return g;
    if (auto* sum = std::get_if<tast::Sum>(&a.kind)) {
      if (auto r = binder_slot(sum->bound_var); !r) return r;
      for (tast::TypedBinder& b : sum->binders) {
        if (auto r = binder_slot(b.slot); !r) return r;
      }
      return condition(*sum->body);
    }
    if (auto* count = std::get_if<tast::Count>(&a.kind)) {
      for (tast::TypedBinder& b : count->binders) {
        if (auto r = binder_slot(b.slot); !r) return r;
      }
      return condition(*count->body);
    }
    return fail("in `def temporal` body: macro-in-macro is not supported", a.span);
  }

  // Settles the name a quantifier or aggregation binds. `$v` gets a fresh name, while `?v` takes
  // the caller's identifier as written: an argument `amt` binds `amt`, not `amt$40`, so other
  // arguments that mention `amt` refer to this binder. A slot that is already plain stays as it
  // is.
  Checked binder_slot(tast::BinderSlot& slot) {
    if (auto* binder = std::get_if<tast::Binder>(&slot.kind)) {
      slot = tast::BinderSlot::plain(maps_.gensym_for(binder->name));
    } else if (auto* param = std::get_if<tast::Param>(&slot.kind)) {
      const tast::CallArg* arg = maps_.arg(param->name);
      if (!arg) return maps_.unbound(param->name, maps_.call_span);
      auto* value = std::get_if<tast::Term>(&arg->kind);
      // A term of another kind, such as a literal, cannot name a binder, so both tests end in the
      // same failure. It is reported at the call because a slot has no span.
      auto* var = value ? std::get_if<tast::Var>(&value->kind) : nullptr;
      if (!var) {
        return fail("macro `" + maps_.macro + "` parameter `?" + param->name +
                        "` is used in a binder position, so the call-site argument must be a single identifier",
                    maps_.call_span);
      }
      slot = tast::BinderSlot::plain(var->name);
    }
    return {};
  }

  // Replaces `within ?w` by the interval of the argument, so `1h` at the call gives `within 1h`. A
  // window without a parameter is left as written.
  Checked within(tast::WithinSpec& w, Span span) {
    auto* param = std::get_if<tast::Param>(&w.kind);
    if (!param) return {};
    const tast::CallArg* arg = maps_.arg(param->name);
    if (!arg) return maps_.unbound(param->name, span);
    auto* interval = std::get_if<tast::Interval>(&arg->kind);
    if (!interval) {
      return fail("macro `" + maps_.macro + "` parameter `?" + param->name +
                      "` is used in a `within` position; the call-site argument must be an interval literal "
                      "`<n><unit>` (e.g. `1h`)",
                  span);
    }
    w = tast::WithinSpec{*interval};
    return {};
  }

 private:
  Checked both(tast::Condition& a, tast::Condition& b) {
    if (auto r = condition(a); !r) return r;
    return condition(b);
  }

  // Used to charge the copies of arguments, so they count against the same bounds as the copies of
  // bodies.
  Expander& expander_;
  SubstMaps& maps_;
};

// With "macro parameter", `?`, `x` and "a binder position" it gives: stray macro parameter
// reference `?x` in a binder position outside a macro body.
std::string stray(std::string_view what, char sigil, const std::string& name, std::string_view where) {
  return "stray " + std::string(what) + " reference `" + sigil + name + "` in " + std::string(where) +
         " outside a macro body";
}

}  // namespace

// Both walks call this after the base has been expanded, since a base that is still a call or a
// sigil would be refused. The fields go behind the arguments already there, in their written
// order; names are not compared here, and the check of the whole block sees the merged list.
std::expected<tast::Condition, MacroFailure> fold_refine(tast::Condition base, std::vector<tast::NamedArg> fields,
                                                        Span span) {
  auto* predicate = std::get_if<tast::Predicate>(&base.kind);
  if (!predicate) {
    return fail("a `{ \u2026 }` field-injection applies only to a single predicate, but the refined term is " +
                    std::string(tast::describe(base.kind)),
                span);
  }
  for (tast::NamedArg& field : fields) predicate->args.push_back(std::move(field));
  return base;
}

tast::TreeSize Expander::body_size(const ast::MacroDef& def) {
  // The key is the address of the definition, so definitions must not move while the expander
  // lives. The size is that of the body as written; arguments are charged apart, where they are
  // put in.
  auto [at, added] = body_sizes_.try_emplace(&def);
  if (added) {
    if (const auto* condition = std::get_if<ast::MacroBody::TemporalCondition>(&def.body.v)) {
      at->second = tast::tree_size(condition->condition);
    } else {
      // Reached for aggregation macros: both callers have already refused orvane macros, for which
      // this `std::get` would throw.
      at->second = tast::tree_size(std::get<ast::MacroBody::TemporalAggregate>(def.body.v).aggregate);
    }
  }
  return at->second;
}

Checked Expander::temporal_block(ast::ExprKind::Temporal& block) {
  // The counter runs on across blocks, so a change since this point, not a nonzero value, tells
  // that this block was rewritten.
  const std::size_t rewrites_before = temporal_rewrites_;
  if (auto done = temporal_condition(block.condition); !done) return done;
  // Every block was read by the temporal parser, which ran these same checks on it; a block that
  // expansion left as written would pass them again.
  if (temporal_rewrites_ == rewrites_before) return {};
  namespace check = extension::temporal::check;
  // A rewritten block mixes names from macro bodies with names from the call site, which have not
  // been checked together before.
  const check::CheckResult checked = block_checker_.check(block.condition);
  if (!checked) return fail("temporal binding check failed after expansion: " + checked.error(), block.body_span);
  return {};
}

// Walks code written outside macro bodies, where a `?` or `$` has nothing to refer to and is
// refused, unlike in `Substitution`. Calls and field injections are replaced in place. A failure
// may leave `c` with parts moved out, so the tree is of no use after one.
Checked Expander::temporal_condition(tast::Condition& c) {
  if (auto g = guard(c.span); !g) return g;
  const Span span = c.span;
  // An interval passes; a parameter here has no call to supply its value.
  auto window = [&](const tast::WithinSpec& w) -> Checked {
    if (auto* param = std::get_if<tast::Param>(&w.kind)) {
      return fail("stray macro parameter reference `?" + param->name + "` in a `within` position outside a macro body",
                  span);
    }
    return {};
  };
  if (std::holds_alternative<tast::And>(c.kind) || std::holds_alternative<tast::Or>(c.kind)) {
    std::vector<tast::Condition*> operands;
    tast::chain_operands(c, operands);
    for (tast::Condition* operand : operands) {
      if (auto r = temporal_condition(*operand); !r) return r;
    }
    return {};
  }
  if (std::holds_alternative<tast::Not>(c.kind)) return temporal_condition(*tast::under_negations(c).first);
  if (auto* k = std::get_if<tast::Formerly>(&c.kind)) {
    if (auto r = window(k->within); !r) return r;
    return temporal_condition(*k->body);
  }
  if (auto* k = std::get_if<tast::Previous>(&c.kind)) {
    if (auto r = window(k->within); !r) return r;
    return temporal_condition(*k->body);
  }
  if (auto* k = std::get_if<tast::Since>(&c.kind)) {
    if (auto r = window(k->within); !r) return r;
    if (auto r = temporal_condition(*k->left); !r) return r;
    return temporal_condition(*k->anchor);
  }
  if (auto* k = std::get_if<tast::Comparison>(&c.kind)) {
    if (auto r = temporal_operand(k->lhs); !r) return r;
    return temporal_operand(k->rhs);
  }
  if (auto* k = std::get_if<tast::Exists>(&c.kind)) return temporal_condition(*k->body);
  if (auto* k = std::get_if<tast::Sigil>(&c.kind)) {
    return fail(std::string("stray ") + (k->is_binder ? "macro binder" : "macro parameter") + " reference `" +
                    (k->is_binder ? "$" : "?") + k->name + "` outside a macro body",
                span);
  }
  if (auto* k = std::get_if<tast::Refined>(&c.kind)) {
    // A call as the base must become its predicate before the fields can be added.
    if (auto r = temporal_condition(*k->base); !r) return r;
    ++temporal_rewrites_;
    auto folded = fold_refine(std::move(*k->base), std::move(k->fields), k->span);
    if (!folded) return std::unexpected(folded.error());
    c = std::move(*folded);
    return {};
  }
  if (auto* k = std::get_if<tast::Call>(&c.kind)) {
    ++temporal_rewrites_;
    // Moved out so that `c` can be overwritten later while the name and arguments live on: `maps`
    // points into `call.args` until the substitution ends.
    tast::Call call = std::move(*k);
    const ast::MacroDef* def = registry().find(call.name);
    if (!def) return fail("unknown macro `" + call.name + "` (no declared `def temporal`)", call.span);
    switch (shape_of(*def)) {
      case Shape::Orvane:
        return fail("macro `" + call.name + "` is a orvane macro and cannot be called in a temporal condition position",
                    call.span);
      case Shape::Aggregate:
        return fail("macro `" + call.name +
                        "` is an aggregation macro; it must appear as a comparison operand (e.g. `exists (n: Long). "
                        "((\u2026) == n && n > 0)`), not as a standalone condition",
                    call.span);
      case Shape::Condition:
        break;
    }
    const tast::Condition& written = std::get<ast::MacroBody::TemporalCondition>(def->body.v).condition;
    // Comes before `SubstMaps::build`, which would pair up the shorter length in silence.
    if (auto arity = check_arity(*def, call.args.size(), call.span); !arity) return arity;
    // Arguments are expanded before they are put in. In `a(b(x))` the call to `b` is replaced
    // first and its result goes into the body of `a`; `Substitution` would not expand it later.
    if (auto args = temporal_call_args(call.args); !args) return args;
    // Must stay ahead of the copy below, or a body past the bounds would already be in memory when
    // it is refused.
    if (auto charged = charge(body_size(*def), call.name, call.span); !charged) return charged;
    tast::Condition body = written;
    SubstMaps maps = SubstMaps::build(*def, call);
    if (auto r = Substitution(*this, maps).condition(body); !r) return r;
    // The result is not walked again: arguments are expanded already, and a call left in the body
    // would have failed in the substitution.
    c = std::move(body);
    return {};
  }
  return {};  // predicates and tp(...) are left as written
}

// Expands an operand of a comparison. An aggregation macro call becomes the aggregation it stands
// for; a written one has its slots tested for stray sigils and its body walked as a condition.
Checked Expander::temporal_operand(tast::Term& t) {
  if (auto* agg = std::get_if<tast::Agg>(&t.kind)) {
    tast::AggExpr& a = *agg->agg;
    if (auto* call = std::get_if<tast::Call>(&a.kind)) {
      ++temporal_rewrites_;
      auto expanded = temporal_call_to_agg(std::move(*call));
      if (!expanded) return std::unexpected(expanded.error());
      a = std::move(*expanded);
      return {};
    }
    auto slot = [&](const tast::BinderSlot& s) -> Checked {
      if (auto* p = std::get_if<tast::Param>(&s.kind)) {
        return fail(stray("macro parameter", '?', p->name, "a binder position"), a.span);
      }
      if (auto* b = std::get_if<tast::Binder>(&s.kind)) {
        return fail(stray("macro binder", '$', b->name, "a binder position"), a.span);
      }
      return {};
    };
    if (auto* sum = std::get_if<tast::Sum>(&a.kind)) {
      if (auto r = slot(sum->bound_var); !r) return r;
      for (const auto& b : sum->binders) {
        if (auto r = slot(b.slot); !r) return r;
      }
      return temporal_condition(*sum->body);
    }
    // Calls and sums have returned above, so `Count` is what remains.
    auto& count = std::get<tast::Count>(a.kind);
    for (const auto& b : count.binders) {
      if (auto r = slot(b.slot); !r) return r;
    }
    return temporal_condition(*count.body);
  }
  // A term has no span of its own.
  if (auto* p = std::get_if<tast::Param>(&t.kind)) {
    return fail(stray("macro parameter", '?', p->name, "a comparison-operand position"), Span{0, 0});
  }
  if (auto* b = std::get_if<tast::Binder>(&t.kind)) {
    return fail(stray("macro binder", '$', b->name, "a comparison-operand position"), Span{0, 0});
  }
  return {};
}

// Prepares the arguments of one call in place before they are substituted. Terms and intervals are
// passed over.
Checked Expander::temporal_call_args(std::vector<tast::CallArg>& args) {
  for (tast::CallArg& arg : args) {
    auto* cond = std::get_if<tast::Box<tast::Condition>>(&arg.kind);
    if (!cond) continue;
    // A bare call as an argument arrives as a condition whatever it names, so the definition
    // decides. An aggregation call is turned into a term here, which lets the parameter stand as a
    // comparison operand. An unknown name falls through to `temporal_condition`, which reports it.
    if (auto* call = std::get_if<tast::Call>(&(*cond)->kind)) {
      const ast::MacroDef* def = registry().find(call->name);
      if (def && shape_of(*def) == Shape::Aggregate) {
        auto agg = temporal_call_to_agg(std::move(*call));
        if (!agg) return std::unexpected(agg.error());
        // No rewrite is counted here: the enclosing call that led to these arguments has been
        // counted, so the block is checked again anyway.
        arg.kind = tast::Term{tast::Agg{tast::Box<tast::AggExpr>(std::move(*agg))}};
        continue;
      }
    }
    if (auto r = temporal_condition(**cond); !r) return r;
  }
  return {};
}

// The aggregation twin of the call branch in `temporal_condition`, with the same order: arity,
// arguments, charge, copy, substitution. It returns the result because its callers store it in
// different places, an operand and an argument.
std::expected<tast::AggExpr, MacroFailure> Expander::temporal_call_to_agg(tast::Call call) {
  const ast::MacroDef* def = registry().find(call.name);
  if (!def) return fail("unknown macro `" + call.name + "` (no declared `def temporal`)", call.span);
  switch (shape_of(*def)) {
    case Shape::Orvane:
      return fail("macro `" + call.name + "` is a orvane macro and cannot be called in an aggregation position",
                  call.span);
    case Shape::Condition:
      return fail("macro `" + call.name +
                      "` is a condition macro and cannot be used as an aggregation value (a comparison operand); use "
                      "it in a condition position instead",
                  call.span);
    case Shape::Aggregate:
      break;
  }
  const tast::AggExpr& written = std::get<ast::MacroBody::TemporalAggregate>(def->body.v).aggregate;
  if (auto arity = check_arity(*def, call.args.size(), call.span); !arity) return std::unexpected(arity.error());
  if (auto args = temporal_call_args(call.args); !args) return std::unexpected(args.error());
  if (auto charged = charge(body_size(*def), call.name, call.span); !charged) {
    return std::unexpected(charged.error());
  }
  tast::AggExpr body = written;
  SubstMaps maps = SubstMaps::build(*def, call);
  if (auto r = Substitution(*this, maps).aggregate(body); !r) return std::unexpected(r.error());
  return body;
}

}  // namespace detail

}  // namespace vestrin_language::macros
