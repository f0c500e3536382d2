// Reading derived events: lookups and leaf listings, over explicit work lists.
#include "vestrin_language/event_schema/derived.h"

#include <algorithm>

#include "event_schema/messages.h"

namespace vestrin_language::event_schema {
namespace {

// Calls `visit(path, leaf)` for every leaf, depth first in map order.
template <class Visit>
void for_each_leaf(const DerivedFields& fields, Visit visit) {
  // One open record: the siblings still to visit, from `next` up to but not including `end`.
  struct Frame {
    DerivedFields::const_iterator next;
    DerivedFields::const_iterator end;
  };
  // At the top of the loop `path` holds one name for each open record below the root, so the stack
  // is one deeper than the path.
  std::vector<Frame> stack{{fields.begin(), fields.end()}};
  std::vector<std::string> path;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.end) {
      stack.pop_back();
      // The root frame has no name to drop, hence the check. A record with no children gets here
      // without a visit, so it adds no leaf.
      if (!path.empty()) path.pop_back();
      continue;
    }
    // The iterator moves on before the push below, which may reallocate the stack and leave `top`
    // dangling. `name` and `node` refer to the map's element, not to the frame, so they stay
    // usable.
    const auto& [name, node] = *top.next++;
    path.push_back(name);
    if (const auto* record = std::get_if<Record>(&node.kind)) {
      stack.push_back({record->children.begin(), record->children.end()});
      continue;
    }
    visit(path, node);
    path.pop_back();
  }
}

}  // namespace

bool operator==(const Record& a, const Record& b) { return a.children == b.children; }

std::vector<std::pair<std::vector<std::string>, FieldType>> DerivedEvent::leaf_fields() const {
  std::vector<std::pair<std::vector<std::string>, FieldType>> out;
  for_each_leaf(fields, [&](const std::vector<std::string>& path, const DerivedFieldNode& leaf) {
    if (const auto* text = std::get_if<TypeText>(&leaf.kind)) {
      out.emplace_back(path, FieldType{*text});
    } else {
      out.emplace_back(path, FieldType{std::get<EntityTypes>(leaf.kind)});
    }
  });
  // The order is that of the joined text, which can differ from the walk: "a-b" sorts before
  // "a.b", since '-' is below '.', though the walk may reach record "a" first.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) keys.emplace_back(text::joined(out[i].first, "."), i);
  // Stable, because different paths can join to the same text: {"a.b"} and {"a", "b"} then keep
  // their walk order.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::vector<std::string>, FieldType>> sorted;
  sorted.reserve(out.size());
  // Each index occurs once in `keys`, so no entry is moved from twice.
  for (const auto& key : keys) sorted.push_back(std::move(out[key.second]));
  return sorted;
}

std::vector<std::string> DerivedEvent::declared_paths() const {
  std::vector<std::string> out;
  for_each_leaf(fields, [&](const std::vector<std::string>& path, const DerivedFieldNode&) {
    out.push_back(text::joined(path, "."));
  });
  std::sort(out.begin(), out.end());
  return out;
}

// The first match in list order wins. The result points into `events`, so it is good only while
// that list is left alone.
const DerivedEvent* DerivedEventSchema::get(const std::vector<std::string>& action_type,
                                            std::string_view action, std::string_view kind) const {
  for (const DerivedEvent& event : events) {
    if (event.action_type == action_type && event.action == action && event.kind == kind) {
      return &event;
    }
  }
  return nullptr;
}

std::set<std::string> DerivedEventSchema::decision_kinds() const {
  std::set<std::string> out;
  // Kinds repeat action after action: the one inserted last is not looked up again.
  const std::string* last = nullptr;
  for (const DerivedEvent& event : events) {
    if (!event.decision || (last != nullptr && *last == event.kind)) continue;
    // For a kind already present, insert returns the existing element, so `last` is right either
    // way. A set never moves its elements, so the pointer outlives later inserts.
    last = &*out.insert(event.kind).first;
  }
  return out;
}

}  // namespace vestrin_language::event_schema
