#include "vestrin_language/authorize/request.h"

#include <map>
#include <memory>
#include <optional>

#include "orvane_policy_core/evaluator/restricted_evaluator.h"
#include "orvane_policy_core/extensions/decimal.h"
#include "orvane_policy_core/kernel/message_template.h"
#include "authorize/uid.h"

namespace vestrin_language::api {

namespace {

using interpreter::value::Decimal;
using interpreter::value::EntityRef;
using interpreter::value::Null;
using interpreter::value::Record;
using interpreter::value::Value;
using orvane_policy_core::kernel::fill_template;

oast::Expr literal(oast::Literal lit) { return oast::Expr(oast::Expr::Lit{std::move(lit)}); }

const oast::EntityUID& placeholder_uid() {
  static const oast::EntityUID uid = *uid_reading::read(
      placeholder_entity_uid);
  return uid;
}

oast::Expr entity_literal(const Value& value) {
  auto text = interpreter::value::value_uid_string(value);
  auto uid = uid_reading::read(*text);
  return literal(oast::Literal(uid ? *std::move(uid) : placeholder_uid()));
}

// A value without children as an expression; nothing for sets and records.
std::optional<oast::Expr> leaf_expr(const Value& value) {
  switch (value.kind()) {
    case interpreter::value::Kind::Null:
      return literal(oast::Literal(std::string()));
    case interpreter::value::Kind::Bool:
      return literal(oast::Literal(*value.get_if<bool>()));
    case interpreter::value::Kind::Long:
      return literal(oast::Literal(*value.get_if<std::int64_t>()));
    case interpreter::value::Kind::Decimal:
      return oast::Expr::call_extension_fn(orvane_policy_core::extensions::decimal::decimal_from_str_name(),
                                           {literal(oast::Literal(value.get_if<Decimal>()->text))});
    case interpreter::value::Kind::String:
      return literal(oast::Literal(*value.get_if<std::string>()));
    case interpreter::value::Kind::Entity:
      return entity_literal(value);
    case interpreter::value::Kind::Set:
    case interpreter::value::Kind::Record:
      return std::nullopt;
  }
  return std::nullopt;
}

// A set or record being converted: its converted children so far.
struct Frame {
  const Value* value;
  std::size_t next = 0;
  std::vector<oast::Expr> done;
};

std::size_t child_count(const Value& value) {
  if (const auto* set = value.get_if<Value::Set>()) return set->size();
  return value.get_if<Record>()->size();
}

const Value& child_at(const Value& value, std::size_t i) {
  if (const auto* set = value.get_if<Value::Set>()) return (*set)[i];
  return value.get_if<Record>()->entries()[i].second;
}

oast::Expr finish(Frame& frame) {
  if (frame.value->get_if<Value::Set>() != nullptr) return oast::Expr::set(std::move(frame.done));
  // Record keys are unique, so the map takes every converted field.
  const Record& record = *frame.value->get_if<Record>();
  std::map<std::string, oast::Expr> fields;
  for (std::size_t i = 0; i < record.size(); ++i) fields.emplace(record.entries()[i].first, std::move(frame.done[i]));
  return oast::Expr(oast::Expr::Record{std::make_shared<const std::map<std::string, oast::Expr>>(std::move(fields))});
}

// Sets and records are converted with an explicit stack, so nesting costs heap only.
oast::Expr convert(const Value& root) {
  if (auto leaf = leaf_expr(root)) return *std::move(leaf);
  std::vector<Frame> stack;
  stack.push_back(Frame{&root, 0, {}});
  while (true) {
    Frame& top = stack.back();
    if (top.next < child_count(*top.value)) {
      const Value& child = child_at(*top.value, top.next++);
      if (auto leaf = leaf_expr(child)) {
        top.done.push_back(*std::move(leaf));
      } else {
        stack.push_back(Frame{&child, 0, {}});
      }
      continue;
    }
    oast::Expr built = finish(top);
    stack.pop_back();
    if (stack.empty()) return built;
    stack.back().done.push_back(std::move(built));
  }
}

}  // namespace

oast::RestrictedExpr value_to_expr(const Value& value) { return oast::RestrictedExpr::new_unchecked(convert(value)); }

ContextPairs build_context(const Record& request_context) {
  ContextPairs pairs;
  pairs.reserve(request_context.size());
  for (const auto& [key, value] : request_context) pairs.emplace_back(key, value_to_expr(value));
  return pairs;
}

std::expected<oast::Context, oast::ContextCreationError> context_from_pairs(ContextPairs pairs) {
  std::vector<std::pair<std::string, oast::Expr>> fields;
  fields.reserve(pairs.size());
  for (auto& [name, expr] : pairs) fields.emplace_back(std::move(name), std::move(expr).expr());
  auto record = oast::Expr::record(std::move(fields));
  if (!record) {
    return std::unexpected(oast::ExpressionConstructionError::duplicate_key(
        record.error().duplicate_key_error().key, "in context"));
  }
  orvane_policy_core::evaluator::RestrictedEvaluator evaluator(
      orvane_policy_core::extensions::Extensions::all_available());
  return oast::Context::from_expr(oast::BorrowedRestrictedExpr::new_unchecked(*record), evaluator);
}

std::expected<oast::EntityUID, std::string> parse_uid_checked(std::string_view text) {
  auto uid = uid_reading::read(text);
  if (!uid) return std::unexpected(fill_template(request_texts::malformed_uid, {text, uid.error().message()}));
  return *std::move(uid);
}

std::string action_uid_text(const interpreter::value::EventData& event) {
  std::string type;
  if (event.action_path.empty()) {
    type = "Action";
  } else {
    for (std::size_t i = 0; i < event.action_path.size(); ++i) {
      if (i > 0) type += "::";
      type += event.action_path[i];
    }
  }
  return interpreter::value::uid_string(type, event.action_id);
}

std::expected<oast::Request, std::string> build_request(const interpreter::value::Event& event,
                                                        oast::Context context) {
  const auto& scope = event.scope;
  if (!scope.principal || scope.principal->get_if<EntityRef>() == nullptr) {
    return std::unexpected(std::string(request_texts::no_principal));
  }
  if (!scope.resource || scope.resource->get_if<EntityRef>() == nullptr) {
    return std::unexpected(std::string(request_texts::no_resource));
  }
  auto principal = parse_uid_checked(*interpreter::value::value_uid_string(*scope.principal));
  if (!principal) return std::unexpected(std::move(principal.error()));
  auto action = parse_uid_checked(action_uid_text(event.data));
  if (!action) return std::unexpected(std::move(action.error()));
  auto resource = parse_uid_checked(*interpreter::value::value_uid_string(*scope.resource));
  if (!resource) return std::unexpected(std::move(resource.error()));
  // Without a schema nothing is validated, so making the request cannot fail.
  return oast::Request::new_unchecked({*std::move(principal), std::nullopt}, {*std::move(action), std::nullopt},
                                      {*std::move(resource), std::nullopt}, std::move(context));
}

std::vector<std::string> split_action_uid(std::string_view text) { return interpreter::value::split_action_path(text); }

}  // namespace vestrin_language::api
