// The event predicate check over the shared condition walk.
#include "vestrin_language/event_schema/validate.h"

#include "event_schema/condition_walk.h"
#include "event_schema/messages.h"

namespace vestrin_language::event_schema {

namespace tast = extension::temporal::ast;

namespace {

// Looks up a predicate's event in the schema, then follows each argument's dotted path down that
// event's field tree, returning a message for the first mismatch or nullopt. `validate_condition`
// runs this on the predicates its walk reaches and reports one problem at a time.
std::optional<std::string> check_predicate(const tast::Predicate& predicate,
                                           const DerivedEventSchema& schema) {
  const std::string head =
      qualified_head(predicate.action_path, predicate.action_id, predicate.event_kind);
  const DerivedEvent* event =
      schema.get(predicate.action_path, predicate.action_id, predicate.event_kind);
  if (event == nullptr) {
    return text::fill(text::undeclared_event, {head, predicate.event_kind, predicate.action_id});
  }
  for (const tast::NamedArg& arg : predicate.args) {
    const DerivedFields* level = &event->fields.get();
    const DerivedFieldNode* reached = nullptr;
    bool declared = true;
    for (const std::string& segment : text::split(arg.path, ".")) {
      if (level == nullptr) {
        declared = false;  // a further segment after a leaf
        break;
      }
      const auto found = level->find(segment);
      if (found == level->end()) {
        declared = false;
        break;
      }
      reached = &found->second;
      const auto* record = std::get_if<Record>(&reached->kind);
      // A leaf leaves `level` null: for `a.b` where `a` is a leaf, the step to `b` finds no level
      // and the path counts as undeclared.
      level = record != nullptr ? &record->children : nullptr;
    }
    if (!declared) {
      return text::fill(text::undeclared_field,
                        {head, arg.path, text::joined(event->declared_paths(), ", ")});
    }
    // Every segment was found, but the path stopped at a group of fields, which gets its own
    // message.
    if (reached != nullptr && !reached->is_leaf()) {
      return text::fill(text::field_group, {head, arg.path, arg.path});
    }
  }
  return std::nullopt;
}

}  // namespace

std::string qualified_head(const std::vector<std::string>& action_path, std::string_view action_id,
                           std::string_view event_kind) {
  std::string out;
  // Path {"A", "B"}, id `read` and kind `request` give `A::B::"read"::request`; an empty path
  // gives `"read"::request`, with no leading `::`.
  if (!action_path.empty()) out = text::joined(action_path, "::") + "::";
  out += "\"";
  out += action_id;
  out += "\"::";
  out += event_kind;
  return out;
}

std::optional<std::string> validate_condition(const tast::Condition& condition,
                                              const DerivedEventSchema& schema) {
  std::optional<std::string> problem;
  detail::walk_conditions(condition, [&](const tast::Condition& at) {
    if (const auto* predicate = std::get_if<tast::Predicate>(&at.kind)) {
      problem = check_predicate(*predicate, schema);
    }
    // Returning false at the first problem matters because each predicate assigns `problem` anew,
    // so a later valid one would reset it to nullopt.
    return !problem.has_value();
  });
  return problem;
}

}  // namespace vestrin_language::event_schema
