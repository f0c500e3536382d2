#include "api/prepared_schema.h"

#include "orvane_policy_core/ast/from_normalized_str.h"
#include "orvane_policy_core/extensions/extensions.h"

namespace orvane_policy {

namespace core_entities = orvane_policy_core::entities;
using orvane_policy_core::extensions::Extensions;

PreparedStoreView::PreparedStoreView(
    const std::shared_ptr<const orvane_policy_core::validator::schema::ValidatorSchema>& schema)
    : core_(*schema) {
  namespace coreschema = orvane_policy_core::validator::coreschema;
  const auto& types = schema->entity_types();
  declared_.reserve(types.size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    declared_.emplace(types[i].name, std::make_shared<const coreschema::EntityTypeDescription>(
                                         coreschema::EntityTypeDescription::at(schema, i)));
  }
}

std::shared_ptr<const PreparedStoreView::Description> PreparedStoreView::entity_type(
    const orvane_policy_core::ast::EntityType& type) const {
  auto at = declared_.find(type);
  if (at != declared_.end()) return at->second;
  return core_.entity_type(type);  // undeclared: the core's answer, whatever it is
}

PreparedSchema::Parts::Parts(const std::shared_ptr<const orvane_policy_core::validator::schema::ValidatorSchema>& shared)
    : view(shared) {
  const orvane_policy_core::validator::schema::ValidatorSchema& schema = *shared;
  const Extensions& extensions = Extensions::all_available();
  auto empty = core_entities::Entities::from_entities({}, &view, core_entities::ClosureMode::Compute, extensions);
  if (empty) {
    empty_store = std::make_shared<core_entities::Entities>(*std::move(empty));
  } else {
    empty_store = std::unexpected(std::move(empty.error()));
  }
  // The empty store holds exactly the schema's action entities, a uid given twice once: where
  // it holds as many as the schema gives, each uid is given once and its map answers. Else the
  // schema's own action entities, joined rather than copied: the check only reads them.
  bool distinct = true;
  if (empty_store && (*empty_store)->map().size() == schema.action_entities().size()) {
    actions_in_store = true;
  } else {
    action_uids.reserve(schema.action_entities().size());
    for (const auto& action : schema.action_entities()) {
      auto [at, added] =
          action_uids.find_or_emplace(action->uid(), [&] { return orvane_policy_core::ast::SharedEntity(action); });
      distinct = distinct && (added || at->second->deep_eq(*action));
    }
  }
  // Each type by its text, as the direct reading of that text gives it (a text that reading
  // does not take is left out, and read when met). Actions come by uid, so one action type's
  // run is looked at once.
  const orvane_policy_core::ast::EntityType* last = nullptr;
  auto remember = [this, &last](const orvane_policy_core::ast::EntityType& type) {
    if (last != nullptr && *last == type) return;
    last = &type;
    std::string text = type.to_string();
    if (type_names.contains(text)) return;
    auto read = orvane_policy_core::ast::read_normalized_name_fast(text);
    if (!read || !(orvane_policy_core::ast::EntityType(*read) == type)) return;
    type_names.emplace(std::move(text), orvane_policy_core::ast::EntityType(*std::move(read)));
  };
  type_names.reserve(schema.entity_types().size());
  for (const auto& declared : schema.entity_types()) remember(declared.name);
  for (const auto& action : schema.action_entities()) remember(action->uid().entity_type());
  // The ancestor sets are closed and acyclic as the schema builds them (it closes the action
  // hierarchy and refuses cycles), which is what a store built from them in the verifying mode
  // would check at the cost of every ancestor pair; an action given twice must be equal.
  actions_closed = distinct;
}

}  // namespace orvane_policy
