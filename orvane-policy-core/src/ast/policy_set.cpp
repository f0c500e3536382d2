/*
 * Keeps templates and the policies linked from them in two growing lists, with one id index over
 * both. Each index entry is a Place holding a position in the template list, a position in the
 * link list, or both; kNone marks the one that is absent. An addition first claims its id, then
 * fills the Place from the current list sizes, and only then appends, so the stored positions are
 * the ones the entries receive. Each linked policy also goes to the scope index, in the same order
 * as to the link list.
 */
#include "orvane_policy_core/ast/policy_set.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

#include "orvane_policy_core/kernel/deep_release.h"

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
    // Borrows the wording of PolicySetError, so a taken id reads the same whether it came from
    // adding or from linking.
    case Kind::DuplicateId: return PolicySetError{id}.message();
    case Kind::MissingValues:
      return "template `" + id.to_string() + "` needs values for its slots: " + slot_list(slots);
    case Kind::ExtraValues:
      return "template `" + id.to_string() + "` has no slots named: " + slot_list(slots);
  }
  return "linking failed";
}

const PolicySet::Place* PolicySet::Index::find(std::string_view id, const PolicySet& set) const {
  const std::size_t held = table_.find(id, id_at(set));
  return held == kernel::no_position ? nullptr : &places_[held];
}

// The table records a new id at places_.size(), the slot that emplace_back then creates: with 3
// places held, the new one is number 3. The place comes back unfilled, and the caller has to set
// it before the next look-up.
std::pair<PolicySet::Place*, bool> PolicySet::Index::try_emplace(std::string_view id, const PolicySet& set) {
  const std::size_t held = table_.find_or_insert(id, places_.size(), id_at(set));
  if (held != kernel::no_position) return {&places_[held], false};
  places_.emplace_back();
  return {&places_.back(), true};
}

// Here n counts further entries, not the total: with 10 held and n = 5, room is made for 15.
void PolicySet::Index::reserve(std::size_t n, const PolicySet& set) {
  places_.reserve(places_.size() + n);
  table_.reserve(places_.size() + n, places_.size(), id_at(set));
}

// The id is read back from the list that holds the entry, so a claimed place resolves only once
// its entry is appended. A static policy has both positions under one id, and either would do; a
// linked policy has only the second.
const PolicyID& PolicySet::id_at(const Place& place) const {
  return place.template_at != kNone ? templates_.at(place.template_at).first : links_.at(place.link_at).first;
}

PolicySet::~PolicySet() {
  // Links only share their templates' trees; with them gone first, each tree goes with its
  // template, the last added first, where freed room lies nearest the end of the heap.
  links_ = {};
  kernel::StretchedRelease stretches;
  while (!templates_.empty()) {
    templates_.pop_back();
    stretches.after_one();
  }
}

// Both lists get room for n, since a static policy takes an entry in each.
void PolicySet::reserve(std::size_t n) {
  index_.reserve(n, *this);
  templates_.reserve(templates_.size() + n);
  links_.reserve(links_.size() + n);
}

std::expected<void, PolicySetError> PolicySet::add_static(StaticPolicy policy) {
  auto [shared, linked] = Template::link_static_policy(std::move(policy));
  // One look-up both checks the id and claims it; a taken id leaves the set as it was.
  auto [place, fresh] = index_.try_emplace(shared->id().as_str(), *this);
  if (!fresh) return std::unexpected(PolicySetError{shared->id()});
  // Taken before either push_back, while the size still equals the index the new link will get.
  const auto link_at = static_cast<std::uint32_t>(links_.size());
  *place = Place{static_cast<std::uint32_t>(templates_.size()), link_at};
  // Copied out because shared is moved away on the next line, while the link list still needs the
  // id.
  PolicyID id = shared->id();
  templates_.push_back(id, std::move(shared));
  // The scope index numbers policies by its own count of additions. One add for each push to
  // links_, in the same order, keeps its positions equal to positions in links_.
  scope_index_.add(linked);
  links_.push_back(std::move(id), std::move(linked));
  return {};
}

std::expected<void, PolicySetError> PolicySet::add_template(Template t) {
  auto [place, fresh] = index_.try_emplace(t.id().as_str(), *this);
  if (!fresh) return std::unexpected(PolicySetError{t.id()});
  *place = Place{static_cast<std::uint32_t>(templates_.size()), kNone};
  PolicyID id = t.id();
  templates_.push_back(std::move(id), std::make_shared<const Template>(std::move(t)));
  return {};
}

// The id is claimed last, after the template and the values have passed, so a refused link leaves
// nothing behind in the index.
std::expected<void, LinkingError> PolicySet::link(const PolicyID& template_id, PolicyID new_id,
                                                  SlotValues values) {
  const Place* found = index_.find(template_id.as_str(), *this);
  // The id of a linked policy is found too, but it has no template position and counts as no
  // template.
  if (!found || found->template_at == kNone)
    return std::unexpected(LinkingError{LinkingError::Kind::NoSuchTemplate, template_id, {}});
  // Copied out because found points into the index's places, which the insertion below may move.
  const std::uint32_t template_at = found->template_at;
  std::shared_ptr<const Template> t = templates_.at(template_at).second;

  std::vector<SlotId> missing, extra;
  // A slot that occurs several times in the template is reported once.
  for (const Slot& slot : t->slots()) {
    if (!values.contains(slot.id) &&
        std::find(missing.begin(), missing.end(), slot.id) == missing.end())
      missing.push_back(slot.id);
  }
  // A template with only a principal slot, given values for both, ends with the resource slot in
  // extra.
  for (SlotId id : {SlotId::principal(), SlotId::resource()}) {
    bool in_template = std::any_of(t->slots().begin(), t->slots().end(),
                                   [&](const Slot& s) { return s.id == id; });
    if (values.contains(id) && !in_template) extra.push_back(id);
  }
  std::sort(missing.begin(), missing.end());
  // Missing values win over extra ones when a call has both faults.
  if (!missing.empty())
    return std::unexpected(LinkingError{LinkingError::Kind::MissingValues, template_id, missing});
  if (!extra.empty())
    return std::unexpected(LinkingError{LinkingError::Kind::ExtraValues, template_id, extra});
  auto [place, fresh] = index_.try_emplace(new_id.as_str(), *this);
  if (!fresh) return std::unexpected(LinkingError{LinkingError::Kind::DuplicateId, std::move(new_id), {}});

  const auto link_at = static_cast<std::uint32_t>(links_.size());
  // Only the link position is set; id_at depends on template_at staying kNone to look in links_.
  place->link_at = link_at;
  template_links_[template_at].push_back(link_at);
  Policy linked(std::move(t), new_id, std::move(values));
  scope_index_.add(linked);
  links_.push_back(std::move(new_id), std::move(linked));
  return {};
}

const Template* PolicySet::get_template(const PolicyID& id) const {
  const Place* at = index_.find(id.as_str(), *this);
  return at && at->template_at != kNone ? templates_.at(at->template_at).second.get() : nullptr;
}

std::shared_ptr<const Template> PolicySet::get_template_shared(const PolicyID& id) const {
  const Place* at = index_.find(id.as_str(), *this);
  return at && at->template_at != kNone ? templates_.at(at->template_at).second : nullptr;
}

// A template that was only added, not linked, has an id but no position here.
std::optional<std::size_t> PolicySet::position(const PolicyID& id) const {
  const Place* at = index_.find(id.as_str(), *this);
  if (!at || at->link_at == kNone) return std::nullopt;
  return at->link_at;
}

const Policy* PolicySet::get(const PolicyID& id) const {
  auto at = position(id);
  return at ? &links_.at(*at).second : nullptr;
}

std::vector<PolicyID> PolicySet::links_of(const PolicyID& template_id) const {
  std::vector<PolicyID> ids;
  const Place* found = index_.find(template_id.as_str(), *this);
  if (!found || found->template_at == kNone) return ids;
  // A static policy is its own template's first link.
  if (found->link_at != kNone) ids.push_back(links_.at(found->link_at).first);
  if (auto made = template_links_.find(found->template_at); made != template_links_.end())
    for (std::uint32_t at : made->second) ids.push_back(links_.at(at).first);
  return ids;
}

}  // namespace orvane_policy_core::ast
