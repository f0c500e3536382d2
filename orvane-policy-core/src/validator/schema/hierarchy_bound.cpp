#include "orvane_policy_core/validator/schema/hierarchy_bound.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvane_policy_core/validator/schema/validator_schema.h"

namespace orvane_policy_core::validator::schema {
namespace {

constexpr std::string_view action_type_word = "Action";
constexpr std::uint32_t none = UINT32_MAX;

// Parent edges as adjacency arrays, member by member; `none` marks a name that resolved to
// nothing declared.
struct Graph {
  std::size_t members = 0;
  std::vector<std::uint32_t> parents;  // member i's parents: [first[i], first[i + 1])
  std::vector<std::uint32_t> first{0};

  void add_member() {
    ++members;
    first.push_back(static_cast<std::uint32_t>(parents.size()));
  }
  void add_parent(std::uint32_t parent) {
    if (parent == none) return;
    parents.push_back(parent);
    ++first.back();
  }
};

// The sum of the longest parent chain above each member, over Kahn's order.
std::size_t longest_chain_sum(const Graph& g) {
  const std::size_t n = g.members;
  std::vector<std::uint32_t> waiting(n, 0);  // parents not yet placed
  std::vector<std::uint32_t> child_first(n + 1, 0);
  for (std::size_t m = 0; m < n; ++m) {
    waiting[m] = g.first[m + 1] - g.first[m];
    for (std::uint32_t i = g.first[m]; i < g.first[m + 1]; ++i) ++child_first[g.parents[i] + 1];
  }
  for (std::size_t m = 0; m < n; ++m) child_first[m + 1] += child_first[m];
  std::vector<std::uint32_t> children(g.parents.size());
  std::vector<std::uint32_t> fill(child_first.begin(), child_first.end() - 1);
  for (std::size_t m = 0; m < n; ++m) {
    for (std::uint32_t i = g.first[m]; i < g.first[m + 1]; ++i) children[fill[g.parents[i]]++] = static_cast<std::uint32_t>(m);
  }
  std::vector<std::uint32_t> depth(n, 0);
  std::vector<std::uint32_t> ready;
  for (std::size_t m = 0; m < n; ++m) {
    if (waiting[m] == 0) ready.push_back(static_cast<std::uint32_t>(m));
  }
  std::size_t sum = 0;
  while (!ready.empty()) {
    const std::uint32_t m = ready.back();
    ready.pop_back();
    sum += depth[m];
    for (std::uint32_t i = child_first[m]; i < child_first[m + 1]; ++i) {
      const std::uint32_t c = children[i];
      depth[c] = std::max(depth[c], depth[m] + 1);
      if (--waiting[c] == 0) ready.push_back(c);
    }
  }
  return sum;
}

std::string joined(const std::vector<ast::Id>& path) {
  std::string out;
  for (const ast::Id& component : path) {
    if (!out.empty()) out += "::";
    out += component.as_str();
  }
  return out;
}

// The document's declarations by namespace: entity types and action ids to member numbers.
class Declared {
 public:
  explicit Declared(const json_schema::Fragment<RawName>& document) {
    spaces_.emplace_back();  // 0: declares nothing, for namespaces the document does not hold
    std::uint32_t entity = 0, action = 0;
    for (const auto& [name, def] : document.namespaces) {
      const std::size_t at = spaces_.size();
      spaces_.emplace_back();
      by_text_.emplace(name ? name->to_string() : std::string(), at);
      if (!name) empty_ = at;
      Space& space = spaces_.back();
      space.entities.reserve(def.entity_types.size());
      for (const auto& [id, type] : def.entity_types) space.entities.emplace(id.as_str(), entity++);
      space.actions.reserve(def.actions.size());
      for (const auto& [id, action_type] : def.actions) space.actions.emplace(id, action++);
    }
    entity_count_ = entity;
  }

  std::size_t entity_count() const { return entity_count_; }

  // The entity type `name`, written in namespace `in`, is declared as.
  std::uint32_t entity(const RawName& written, std::size_t in) const {
    const ast::InternalName& name = written.name();
    const std::string_view base = name.basename().as_str();
    if (!name.is_unqualified()) return find(spaces_[space(joined(name.path()))].entities, base);
    // `Action` may name the namespace's action entity type, which is no declared record.
    if (base == action_type_word) return none;
    if (std::uint32_t found = find(spaces_[in].entities, base); found != none || in == empty_) return found;
    return empty_ == none ? none : find(spaces_[empty_].entities, base);
  }

  // The action `parent`, written in namespace `in`.
  std::uint32_t action(const json_schema::ActionEntityUID<RawName>& parent, std::size_t in) const {
    // The type as written (`Action` when none is), tried in this namespace first when it has no
    // path; an action type is a namespace's `Action`.
    if (parent.ty && parent.ty->name().basename().as_str() != action_type_word) return none;
    if (!parent.ty || parent.ty->name().is_unqualified()) {
      if (std::uint32_t found = find(spaces_[in].actions, parent.id); found != none || in == empty_) return found;
      return empty_ == none ? none : find(spaces_[empty_].actions, parent.id);
    }
    return find(spaces_[space(joined(parent.ty->name().path()))].actions, parent.id);
  }

 private:
  struct Space {
    std::unordered_map<std::string_view, std::uint32_t> entities, actions;
  };

  static std::uint32_t find(const std::unordered_map<std::string_view, std::uint32_t>& map, std::string_view key) {
    auto at = map.find(key);
    return at == map.end() ? none : at->second;
  }
  std::size_t space(const std::string& text) const {
    auto at = by_text_.find(text);
    return at == by_text_.end() ? 0 : at->second;
  }

  std::vector<Space> spaces_;
  std::unordered_map<std::string, std::size_t> by_text_;
  std::size_t empty_ = none;
  std::size_t entity_count_ = 0;
};

// Whether any entity type or action names a parent: without one, every chain is empty, and the
// name tables need not be built.
bool has_parents(const json_schema::Fragment<RawName>& document) {
  for (const auto& [name, def] : document.namespaces) {
    for (const auto& [id, type] : def.entity_types) {
      const auto* standard = std::get_if<json_schema::StandardEntityType<RawName>>(&type.kind);
      if (standard && !standard->member_of_types.empty()) return true;
    }
    for (const auto& [id, action] : def.actions) {
      if (action.member_of && !action.member_of->empty()) return true;
    }
  }
  return false;
}

}  // namespace

HierarchyPairBounds hierarchy_pair_lower_bounds(const json_schema::Fragment<RawName>& document) {
  if (!has_parents(document)) {
    std::size_t types = 0;
    for (const auto& [name, def] : document.namespaces) types += def.entity_types.size();
    return HierarchyPairBounds{types, 0, 0};
  }
  const Declared declared(document);
  Graph entities, actions;
  std::size_t in = 1;  // the document's namespaces follow space 0
  for (const auto& [name, def] : document.namespaces) {
    (void)name;
    for (const auto& [id, type] : def.entity_types) {
      entities.add_member();
      if (const auto* standard = std::get_if<json_schema::StandardEntityType<RawName>>(&type.kind)) {
        for (const RawName& parent : standard->member_of_types) entities.add_parent(declared.entity(parent, in));
      }
    }
    for (const auto& [id, action] : def.actions) {
      actions.add_member();
      if (!action.member_of) continue;
      for (const auto& parent : *action.member_of) actions.add_parent(declared.action(parent, in));
    }
    ++in;
  }
  return HierarchyPairBounds{declared.entity_count(), longest_chain_sum(entities), longest_chain_sum(actions)};
}

std::optional<HierarchyTooLargeError> hierarchy_surely_too_large(const json_schema::Fragment<RawName>& document) {
  const HierarchyPairBounds bounds = hierarchy_pair_lower_bounds(document);
  if (bounds.entity_pairs > max_hierarchy_pairs) {
    return HierarchyTooLargeError{HierarchyTooLargeError::Of::EntityTypes, max_hierarchy_pairs};
  }
  // n types close to at most n² pairs (a cycle through all of them).
  const bool entities_within = bounds.entity_types * bounds.entity_types <= max_hierarchy_pairs;
  if (entities_within && bounds.action_pairs > max_hierarchy_pairs) {
    return HierarchyTooLargeError{HierarchyTooLargeError::Of::Actions, max_hierarchy_pairs};
  }
  return std::nullopt;
}

}  // namespace orvane_policy_core::validator::schema
