#include "orvane_policy_core/ast/policy_set.h"

#include <algorithm>

namespace orvane_policy_core::ast {

std::string PolicySetError::message() const {
  return "duplicate template or policy id `" + id.to_string() + "`";
}

namespace {
std::string slot_list(const std::vector<SlotId>& slots) {
  std::string out;
  for (const auto& s : slots) {
    if (!out.empty()) out += ", ";
    out += s.to_string();
  }
  return out;
}
}  // namespace

std::string LinkingError::message() const {
  switch (kind) {
    case Kind::NoSuchTemplate: return "no template with id `" + id.to_string() + "`";
    case Kind::DuplicateId: return PolicySetError{id}.message();
    case Kind::MissingValues:
      return "template `" + id.to_string() + "` needs values for its slots: " + slot_list(slots);
    case Kind::ExtraValues:
      return "template `" + id.to_string() + "` has no slots named: " + slot_list(slots);
  }
  return "linking failed";
}

std::optional<PolicySetError> PolicySet::id_taken(const PolicyID& id) const {
  // The id as already stored is the one reported.
  if (const PolicyID* held = templates_.find_key(id)) return PolicySetError{*held};
  if (const PolicyID* held = links_.find_key(id)) return PolicySetError{*held};
  return std::nullopt;
}

std::expected<void, PolicySetError> PolicySet::add_static(StaticPolicy policy) {
  auto [shared, linked] = Template::link_static_policy(std::move(policy));
  const PolicyID& id = shared->id();
  if (auto taken = id_taken(id)) return std::unexpected(std::move(*taken));
  template_links_.insert_or_assign(id, std::vector<PolicyID>{linked.id()});
  PolicyID key = id;
  templates_.insert_or_assign(key, std::move(shared));
  scope_index_.add(linked);
  links_.insert_or_assign(std::move(key), std::move(linked));
  return {};
}

std::expected<void, PolicySetError> PolicySet::add_template(Template t) {
  PolicyID id = t.id();
  if (auto taken = id_taken(id)) return std::unexpected(std::move(*taken));
  template_links_.insert_or_assign(id, {});
  templates_.insert_or_assign(std::move(id), std::make_shared<const Template>(std::move(t)));
  return {};
}

std::expected<void, LinkingError> PolicySet::link(const PolicyID& template_id, PolicyID new_id,
                                                  SlotValues values) {
  std::shared_ptr<const Template> t = get_template_shared(template_id);
  if (!t) return std::unexpected(LinkingError{LinkingError::Kind::NoSuchTemplate, template_id, {}});

  std::vector<SlotId> missing, extra;
  for (const Slot& slot : t->slots()) {
    if (!values.contains(slot.id) &&
        std::find(missing.begin(), missing.end(), slot.id) == missing.end())
      missing.push_back(slot.id);
  }
  for (SlotId id : {SlotId::principal(), SlotId::resource()}) {
    bool in_template = std::any_of(t->slots().begin(), t->slots().end(),
                                   [&](const Slot& s) { return s.id == id; });
    if (values.contains(id) && !in_template) extra.push_back(id);
  }
  std::sort(missing.begin(), missing.end());
  if (!missing.empty())
    return std::unexpected(LinkingError{LinkingError::Kind::MissingValues, template_id, missing});
  if (!extra.empty())
    return std::unexpected(LinkingError{LinkingError::Kind::ExtraValues, template_id, extra});
  if (auto taken = id_taken(new_id))
    return std::unexpected(LinkingError{LinkingError::Kind::DuplicateId, taken->id, {}});

  if (auto* own = template_links_.find_mut(template_id)) own->push_back(new_id);
  PolicyID key = new_id;
  Policy linked(std::move(t), std::move(new_id), std::move(values));
  scope_index_.add(linked);
  links_.insert_or_assign(std::move(key), std::move(linked));
  return {};
}

const Template* PolicySet::get_template(const PolicyID& id) const {
  auto* found = templates_.find(id);
  return found ? found->get() : nullptr;
}

std::shared_ptr<const Template> PolicySet::get_template_shared(const PolicyID& id) const {
  auto* found = templates_.find(id);
  return found ? *found : nullptr;
}

const Policy* PolicySet::get(const PolicyID& id) const { return links_.find(id); }

std::vector<PolicyID> PolicySet::links_of(const PolicyID& template_id) const {
  const auto* own = template_links_.find(template_id);
  return own ? *own : std::vector<PolicyID>{};
}

}  // namespace orvane_policy_core::ast
