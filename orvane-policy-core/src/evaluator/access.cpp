// Attribute access and `has`, the tag operators and the hierarchy test `in`: the steps of
// evaluation that read records and the entity store. Missing names are reported with the first
// five names that do exist, in key order, and their total.
#include <string_view>

#include "evaluator/internal.h"
#include "orvane_policy_core/ast/expr.h"

namespace orvane_policy_core::evaluator::detail {
namespace {

using ast::types::Type;

constexpr std::size_t hint_names = 5;
constexpr std::string_view in_set_advice = "`in` is for checking the entity hierarchy; use `.contains()` to test set membership";
constexpr std::string_view in_record_advice = "`in` is for checking the entity hierarchy; use `has` to test if a record has a key";

template <class Map>
std::vector<std::string> first_names(const Map& map) {
  std::vector<std::string> names;
  for (const auto& [name, _] : map) {
    if (names.size() == hint_names) break;
    names.push_back(name);
  }
  return names;
}

Type any_entity() { return Type::entity(any_entity_type()); }

// Null for anything but an entity literal; callers use that to raise their type errors. The shared
// pointer is returned, not the bare uid, because the store lookup and the errors take it in that
// form.
const std::shared_ptr<const ast::EntityUID>* entity_of(const Value& v) {
  return v.as_lit() ? v.as_lit()->shared_entity_uid() : nullptr;
}

EvaluationError record_or_entity_expected(const Value& v) {
  return EvaluationError::type_error({Type::record_type(), any_entity()}, v);
}

}  // namespace

// An unknown operand gives a residual where the field cannot be settled yet; a known one must be a
// record or an entity.
Result get_attr(const Evaluator& ev, PartialValue operand, std::string_view attr, const SlotEnv& slots,
                const std::optional<Loc>& loc) {
  if (const Expr* residual = operand.as_residual()) {
    const auto* record = residual->as<Expr::Record>();
    if (!record) return Expr(Expr::GetAttr{share(std::move(*residual)), attr});
    auto field = record->fields->find(std::string(attr));
    // The keys of a residual record are known even when its values are not, so a missing field is
    // already an error here.
    if (field == record->fields->end())
      return std::unexpected(EvaluationError::record_attr_does_not_exist(std::string(attr), first_names(*record->fields),
                                                                        record->fields->size(), loc));
    // Only the chosen field is evaluated, in a new walk started inside the current one. That
    // nesting uses native stack, which is why `partial_interpret` checks how much is left.
    if (ast::is_projectable(*residual)) return ev.partial_interpret(field->second, slots);
    // The field exists but may not be taken out alone, so the residual keeps the whole record and
    // its other fields with it.
    return Expr(Expr::GetAttr{share(std::move(*residual)), attr});
  }
  const Value& v = *operand.as_value();
  if (const ast::RecordMap* record = v.as_record()) {
    auto field = record->find(attr);
    if (field == record->end())
      return std::unexpected(EvaluationError::record_attr_does_not_exist(std::string(attr), first_names(*record), record->size(), loc));
    return field->second;
  }
  const auto* uid = entity_of(v);
  if (!uid) return std::unexpected(record_or_entity_expected(v));
  const ast::Entity* entity = ev.entity(*uid);
  // An entity absent from the store is an error here, whereas `has_attr` answers false for it.
  if (!entity) return std::unexpected(EvaluationError::entity_does_not_exist(*uid, v.loc()));
  if (const PartialValue* found = entity->get(attr)) return *found;
  // The error also records whether a tag of the same name exists, and `get_tag` does the reverse
  // with attributes.
  return std::unexpected(EvaluationError::entity_attr_does_not_exist(
      *uid, std::string(attr), first_names(entity->attrs()), entity->get_tag(attr) != nullptr, entity->attrs().size(), loc));
}

Result has_attr(const Evaluator& ev, PartialValue operand, std::string_view attr) {
  if (const Expr* residual = operand.as_residual()) {
    const auto* record = residual->as<Expr::Record>();
    // Knowing the keys is not enough: a record that is not projectable stays in a residual `has`,
    // so its fields are still there to be evaluated later.
    if (record && ast::is_projectable(*residual)) return Value(record->fields->contains(std::string(attr)));
    return Expr(Expr::HasAttr{share(std::move(*residual)), attr});
  }
  const Value& v = *operand.as_value();
  if (const ast::RecordMap* record = v.as_record()) return Value(record->contains(attr));
  const auto* uid = entity_of(v);
  if (!uid) return std::unexpected(record_or_entity_expected(v));
  const ast::Entity* entity = ev.entity(*uid);
  return Value(entity && entity->get(attr));
}

// The entity operand is checked before the tag, so when both have the wrong type the error is
// about the entity.
Result get_tag(const Evaluator& ev, const Value& entity_value, const Value& tag_value, const std::optional<Loc>& loc) {
  auto uid = entity_value.get_as_entity();
  if (!uid) return std::unexpected(std::move(uid.error()));
  auto tag = tag_value.get_as_string();
  if (!tag) return std::unexpected(std::move(tag.error()));
  // Dereferenced without a test because `get_as_entity` has already succeeded on the same value.
  const auto& shared = *entity_of(entity_value);
  const ast::Entity* entity = ev.entity(shared);
  if (!entity) return std::unexpected(EvaluationError::entity_does_not_exist(shared, entity_value.loc()));
  if (const PartialValue* found = entity->get_tag(tag->get())) return *found;
  return std::unexpected(EvaluationError::entity_tag_does_not_exist(
      shared, tag->get().str(), first_names(entity->tags()), entity->get(tag->get()) != nullptr, entity->tags().size(), loc));
}

// Operands of the wrong type still fail as in `get_tag`; a missing entity or a missing tag gives
// false.
Result has_tag(const Evaluator& ev, const Value& entity_value, const Value& tag_value) {
  auto uid = entity_value.get_as_entity();
  if (!uid) return std::unexpected(std::move(uid.error()));
  auto tag = tag_value.get_as_string();
  if (!tag) return std::unexpected(std::move(tag.error()));
  const ast::Entity* entity = ev.entity(*entity_of(entity_value));
  return Value(entity && entity->get_tag(tag->get()));
}

Result in(const Evaluator& ev, const Value& lhs, const Value& rhs) {
  const auto* uid = entity_of(lhs);
  if (!uid) {
    std::optional<std::string> advice;
    // Only a set or a record on the left gets advice, since those suggest that membership or a key
    // test was meant. Other types get the plain type error.
    if (lhs.as_set()) advice = std::string(in_set_advice);
    else if (lhs.as_record()) advice = std::string(in_record_advice);
    return std::unexpected(EvaluationError(evaluation_errors::TypeError{{any_entity()}, lhs.type_of(), std::move(advice), lhs.loc()}));
  }
  // The left entity need not be in the store: the lookup may give null, which `eval_in` accepts.
  auto found = eval_in(**uid, ev.entity(*uid), rhs);
  if (!found) return std::unexpected(std::move(found.error()));
  return Value(*found);
}

ast::EvalResult<bool> eval_in(const ast::EntityUID& uid, const ast::Entity* entity, const Value& rhs) {
  auto matches = [&](const ast::EntityUID& candidate) {
    // An entity is in itself, even with no stored record; without one, equality is the only way to
    // match.
    return candidate == uid || (entity && entity->is_ancestor(candidate));
  };
  if (const ast::EntityUID* single = rhs.as_lit() ? rhs.as_lit()->as_entity_uid() : nullptr) return matches(*single);
  const ast::Set* set = rhs.as_set();
  if (!set) return std::unexpected(EvaluationError::type_error({Type::set_type(), any_entity()}, rhs));
  // Every element must be an entity, even when an earlier one already matches.
  for (const Value& element : *set) {
    // With an entity A whose ancestor is B, `A in [B, 1]` therefore fails on the 1 instead of
    // returning true for B.
    auto candidate = element.get_as_entity();
    if (!candidate) return std::unexpected(std::move(candidate.error()));
  }
  // The loop above has shown each element to be an entity literal, so the pointers followed here
  // are not null. For the same A, `[C, B]` misses on C and returns true at B.
  for (const Value& element : *set)
    if (matches(*element.as_lit()->as_entity_uid())) return true;
  // Also the answer for an empty set, which runs neither loop.
  return false;
}

}  // namespace orvane_policy_core::evaluator::detail
