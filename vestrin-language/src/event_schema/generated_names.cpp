// Refusing author binders that could be captured by the names relativization generates.
#include "event_schema/messages.h"
#include "vestrin_language/event_schema/relativize.h"

namespace vestrin_language::event_schema {
namespace {

// Matched as a prefix: "__pin_0" is refused, while "_pin_0" and "__pin" are allowed.
constexpr std::string_view generated_prefix = "__pin_";

bool is_generated(const tast::BinderSlot& slot) {
  const std::string* name = slot.plain_name();
  // A slot without a plain name can't clash, so it passes.
  return name != nullptr && name->starts_with(generated_prefix);
}

RelativizeError refused(const tast::BinderSlot& slot, tast::Span span) {
  // Dereferences the plain name, so call this only for a slot that `is_generated` has accepted.
  return RelativizeError{text::fill(text::reserved_pin_name, {*slot.plain_name()}), span};
}

// Work still to do: exactly one of the two pointers is set. Conditions are queued with an empty
// span because they carry their own.
struct Item {
  const tast::Condition* condition = nullptr;
  const tast::Term* term = nullptr;
  tast::Span span;  // of the nearest enclosing condition, for terms
};

// A macro call's condition and term arguments, queued in order.
void push_call_args(const tast::Call& call, std::vector<Item>& stack) {
  // Pushed in reverse, because the stack gives back the last item first; the first argument is
  // then examined first.
  for (auto it = call.args.rbegin(); it != call.args.rend(); ++it) {
    if (const auto* c = std::get_if<tast::Box<tast::Condition>>(&it->kind)) {
      stack.push_back({c->get(), nullptr, {}});
    } else if (const auto* t = std::get_if<tast::Term>(&it->kind)) {
      // The term is given the call's span, which is what an error inside it will report.
      stack.push_back({nullptr, t, call.span});
    }
  }
}

// The binders of an aggregate, and the aggregate's conditions and terms queued.
std::optional<RelativizeError> visit_aggregate(const tast::AggExpr& agg, std::vector<Item>& stack) {
  // Checks a binder list in order and stops at the first reserved name. This happens before the
  // body is queued, so an aggregate's own binder is reported ahead of one nested in its body.
  auto binders = [&](const std::vector<tast::TypedBinder>& list) -> std::optional<RelativizeError> {
    for (const tast::TypedBinder& binder : list) {
      if (is_generated(binder.slot)) return refused(binder.slot, agg.span);
    }
    return std::nullopt;
  };
  if (const auto* sum = std::get_if<tast::Sum>(&agg.kind)) {
    if (auto error = binders(sum->binders)) return error;
    // A sum also binds this variable, separately from its list of binders.
    if (is_generated(sum->bound_var)) return refused(sum->bound_var, agg.span);
    stack.push_back({sum->body.get(), nullptr, {}});
  } else if (const auto* count = std::get_if<tast::Count>(&agg.kind)) {
    if (auto error = binders(count->binders)) return error;
    stack.push_back({count->body.get(), nullptr, {}});
  } else {
    push_call_args(std::get<tast::Call>(agg.kind), stack);
  }
  return std::nullopt;
}

}  // namespace

// Returns the first offending binder found, or nothing if there is none. The explicit stack keeps
// deep nesting off the call stack. Only binding a reserved name is refused; merely using one in a
// term is not.
std::optional<RelativizeError> reject_generated_names(const tast::Condition& condition) {
  std::vector<Item> stack{{&condition, nullptr, {}}};
  while (!stack.empty()) {
    // A copy, since the pop below destroys the element and the pushes that follow may reallocate
    // the stack.
    const Item item = stack.back();
    stack.pop_back();
    if (item.term != nullptr) {
      // Only arrays and aggregates are opened. Other terms are dropped without looking at them.
      if (const auto* array = std::get_if<tast::Array>(&item.term->kind)) {
        for (auto it = array->items->rbegin(); it != array->items->rend(); ++it) {
          stack.push_back({nullptr, &*it, item.span});
        }
      } else if (const auto* agg = std::get_if<tast::Agg>(&item.term->kind)) {
        if (auto error = visit_aggregate(*agg->agg, stack)) return error;
      }
      continue;
    }
    const tast::Condition& at = *item.condition;
    auto push_args = [&](const std::vector<tast::NamedArg>& args) {
      for (auto it = args.rbegin(); it != args.rend(); ++it) {
        stack.push_back({nullptr, &it->value, at.span});
      }
    };
    // The visitor can't return from the enclosing function, so it leaves a refusal here for the
    // check after the visit.
    std::optional<RelativizeError> error;
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, tast::And> || std::is_same_v<K, tast::Or>) {
            // Right goes in before left, so that the left side comes off first and errors follow
            // reading order.
            stack.push_back({kind.right.get(), nullptr, {}});
            stack.push_back({kind.left.get(), nullptr, {}});
          } else if constexpr (std::is_same_v<K, tast::Not> || std::is_same_v<K, tast::Formerly> ||
                               std::is_same_v<K, tast::Previous>) {
            if constexpr (std::is_same_v<K, tast::Previous>) {
              // A key is queued only when there is one. Pushed before the body, it is examined
              // after it.
              if (const tast::Condition* key = tast::key_of(kind)) stack.push_back({key, nullptr, {}});
            }
            stack.push_back({kind.body.get(), nullptr, {}});
          } else if constexpr (std::is_same_v<K, tast::Since>) {
            // These come off in the order left, anchor, key.
            if (const tast::Condition* key = tast::key_of(kind)) stack.push_back({key, nullptr, {}});
            stack.push_back({kind.anchor.get(), nullptr, {}});
            stack.push_back({kind.left.get(), nullptr, {}});
          } else if constexpr (std::is_same_v<K, tast::Exists>) {
            // The binder is judged before its body is queued, so the outermost clash is the one
            // reported.
            if (is_generated(kind.binder.slot)) {
              error = refused(kind.binder.slot, at.span);
              return;
            }
            stack.push_back({kind.body.get(), nullptr, {}});
          } else if constexpr (std::is_same_v<K, tast::Tp>) {
            if (is_generated(kind.binder)) error = refused(kind.binder, at.span);
          } else if constexpr (std::is_same_v<K, tast::Comparison>) {
            stack.push_back({nullptr, &kind.rhs, at.span});
            stack.push_back({nullptr, &kind.lhs, at.span});
          } else if constexpr (std::is_same_v<K, tast::Predicate>) {
            push_args(kind.args);
          } else if constexpr (std::is_same_v<K, tast::Refined>) {
            push_args(kind.fields);
            stack.push_back({kind.base.get(), nullptr, {}});
          } else if constexpr (std::is_same_v<K, tast::Call>) {
            // There is no final else: a kind without a branch compiles and is passed over. A new
            // kind that holds binders, terms or conditions needs its own branch.
            push_call_args(kind, stack);
          }
        },
        at.kind);
    if (error) return error;
  }
  return std::nullopt;
}

}  // namespace vestrin_language::event_schema
