/*
 * Turns the parsed arguments of a provider call into values for one event. Literals become values
 * directly, while a field path is looked up: a path headed by the caller's resource or principal
 * goes to the entity attributes, other paths go to the request context. A path that leads nowhere
 * gives `Null`, so a bad path raises no error here.
 */
#include "vestrin_language/extension/provider/arguments.h"

#include "orvane_policy_core/kernel/stack_guard.h"

namespace vestrin_language::api {

namespace {

using interpreter::value::EntityRef;
using interpreter::value::EventData;
using interpreter::value::Record;
using interpreter::value::Value;
namespace ast = extension::provider::ast;

Value resolve_field(const std::vector<std::string>& path, const EventData& event) {
  if (!path.empty() && (path.front() == "resource" || path.front() == "principal")) {
    const Value* field = event.field(path.front() == "resource" ? "callerResource" : "callerPrincipal");
    const EntityRef* entity = field != nullptr ? field->get_if<EntityRef>() : nullptr;
    // A missing caller field ends the search here; the request context is not tried for these two
    // heads.
    if (entity == nullptr) return Value::null();
    if (path.size() == 1) return *field;
    auto attribute =
        event.resolve_entity_attr(entity->type, entity->id, std::span<const std::string>(path).subspan(1));
    return attribute ? std::move(*attribute) : Value::null();
  }
  // With a context of {b: 7}, the path context, a, b loses `context`, fails at `a`, and then finds
  // 7 through the fallback on `b`.
  const std::vector<std::string> rest = resolve_field_path(path);
  if (!rest.empty()) {
    const Value* reached = event.request_context.find(rest.front());
    for (std::size_t i = 1; reached != nullptr && i < rest.size(); ++i) {
      const Record* record = reached->get_if<Record>();
      reached = record != nullptr ? record->find(rest[i]) : nullptr;
    }
    if (reached != nullptr) return *reached;
  }
  // The fallback: the last segment of the full path among the context's top-level keys.
  const Value* fallback = event.request_context.find(path.empty() ? std::string() : path.back());
  return fallback != nullptr ? *fallback : Value::null();
}

}  // namespace

// Drops each leading `context`, so context, context, a gives a; a `context` after another segment
// stays.
std::vector<std::string> resolve_field_path(std::span<const std::string> path) {
  std::size_t first = 0;
  while (first < path.size() && path[first] == "context") ++first;
  return {path.begin() + static_cast<std::ptrdiff_t>(first), path.end()};
}

Value resolve_provider_arg(const ast::Arg& arg, const EventData& event) {
  struct Visitor {
    const EventData& event;
    Value operator()(const ast::FieldPathArg& a) const { return resolve_field(a.segments, event); }
    Value operator()(const ast::StringArg& a) const { return Value::string(a.text); }
    Value operator()(const ast::LongArg& a) const { return Value::long_(a.value); }
    Value operator()(const ast::DecimalArg& a) const { return Value::decimal(a.text); }
    Value operator()(const ast::BoolArg& a) const { return Value::boolean(a.value); }
    Value operator()(const ast::SetArg& a) const {
      // Literal sets nest only as deep as the policy text that wrote them; past the stack's
      // reserve a deeper set resolves to `Null` rather than overflowing.
      if (orvane_policy_core::kernel::stack_is_low()) return Value::null();
      Value::Set items;
      items.reserve(a.items.size());
      // The visitor passes itself on, so nested sets and field paths resolve by the same rules,
      // and an unresolved path enters the set as `Null`.
      for (const ast::Arg& item : a.items) items.push_back(std::visit(*this, item.value));
      return Value::set(std::move(items));
    }
  };
  return std::visit(Visitor{event}, arg.value);
}

}  // namespace vestrin_language::api
