#include "orvane_policy_core/ast/policy_set.h"

#include <algorithm>

namespace orvane_policy_core::ast {

std::string PolicySetError::message() const {
  return "duplicate template or policy id `" + id.to_string() + "`";
}

namespace {
// The `field` position of the id's place, unless the id has none there.
template <class Index, class Place>
std::optional<std::uint32_t> place_of(const Index& index, const PolicyID& id, std::uint32_t Place::*field,
                                      std::uint32_t none) {
  auto found = index.find(id);
  if (found == index.end() || found->second.*field == none) return std::nullopt;
  return found->second.*field;
}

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

std::expected<void, PolicySetError> PolicySet::add_static(StaticPolicy policy) {
  auto [shared, linked] = Template::link_static_policy(std::move(policy));
  // One look-up both checks the id and claims it; a taken id leaves the set as it was.
  auto [place, fresh] = index_.try_emplace(shared->id());
  if (!fresh) return std::unexpected(PolicySetError{place->first});
  const auto link_at = static_cast<std::uint32_t>(links_.size());
  place->second = Place{static_cast<std::uint32_t>(templates_.size()), link_at};
  template_links_.push_back({link_at});
  templates_.push_back(place->first, std::move(shared));
  scope_index_.add(linked);
  links_.push_back(place->first, std::move(linked));
  return {};
}

std::expected<void, PolicySetError> PolicySet::add_template(Template t) {
  auto [place, fresh] = index_.try_emplace(t.id());
  if (!fresh) return std::unexpected(PolicySetError{place->first});
  place->second = Place{static_cast<std::uint32_t>(templates_.size()), kNone};
  template_links_.emplace_back();
  templates_.push_back(place->first, std::make_shared<const Template>(std::move(t)));
  return {};
}

std::expected<void, LinkingError> PolicySet::link(const PolicyID& template_id, PolicyID new_id,
                                                  SlotValues values) {
  const auto found = place_of(index_, template_id, &Place::template_at, kNone);
  if (!found) return std::unexpected(LinkingError{LinkingError::Kind::NoSuchTemplate, template_id, {}});
  const std::uint32_t template_at = *found;
  std::shared_ptr<const Template> t = templates_.at(template_at).second;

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
  auto [place, fresh] = index_.try_emplace(new_id);
  if (!fresh) return std::unexpected(LinkingError{LinkingError::Kind::DuplicateId, place->first, {}});

  const auto link_at = static_cast<std::uint32_t>(links_.size());
  place->second.link_at = link_at;
  template_links_[template_at].push_back(link_at);
  Policy linked(std::move(t), std::move(new_id), std::move(values));
  scope_index_.add(linked);
  links_.push_back(place->first, std::move(linked));
  return {};
}

const Template* PolicySet::get_template(const PolicyID& id) const {
  const auto at = place_of(index_, id, &Place::template_at, kNone);
  return at ? templates_.at(*at).second.get() : nullptr;
}

std::shared_ptr<const Template> PolicySet::get_template_shared(const PolicyID& id) const {
  const auto at = place_of(index_, id, &Place::template_at, kNone);
  return at ? templates_.at(*at).second : nullptr;
}

std::optional<std::size_t> PolicySet::position(const PolicyID& id) const {
  return place_of(index_, id, &Place::link_at, kNone);
}

const Policy* PolicySet::get(const PolicyID& id) const {
  auto at = position(id);
  return at ? &links_.at(*at).second : nullptr;
}

std::vector<PolicyID> PolicySet::links_of(const PolicyID& template_id) const {
  std::vector<PolicyID> ids;
  const auto found = place_of(index_, template_id, &Place::template_at, kNone);
  if (!found) return ids;
  for (std::uint32_t at : template_links_[*found]) ids.push_back(links_.at(at).first);
  return ids;
}

}  // namespace orvane_policy_core::ast
