#pragma once
// Walks over type expressions that keep their own stack, so no nesting of sets and records can
// exhaust the thread's stack. Every pass over a type (the name passes, the JSON writer, the
// entity-or-common decision) is one of these.
//
// `fold_type` visits the tree depth first: a set's element, then a record's attribute types in
// ascending attribute-name order. Only leaves (every node that is neither a set nor a record)
// can fail, and the first failing leaf in that order ends the walk: the later parts are not
// looked at.
#include <algorithm>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "orvane_policy_core/validator/json_schema/types.h"

namespace orvane_policy_core::validator::json_schema {

// The error type of a walk that cannot fail.
struct NoError {};

// leaf(const Type<N>&) -> std::expected<R, E>
// set(const Type<N>& node, R element) -> R
// record(const Type<N>& node, const RecordType<N>&, std::vector<R> attribute_results) -> R,
//   the results in the record's attribute order.
template <class R, class E, class N, class Leaf, class SetStep, class RecordStep>
std::expected<R, E> fold_type(const Type<N>& root, Leaf&& leaf, SetStep&& set, RecordStep&& record) {
  struct Frame {
    const Type<N>* node;
    std::vector<R> done;
    typename AttributesMap<N>::const_iterator next{};
  };
  std::vector<Frame> stack;
  stack.reserve(8);
  std::optional<R> result;
  // Each frame's results are reserved at once, so no result is moved by the vector's growth.
  auto push = [&stack](const Type<N>& node) {
    Frame frame{&node, {}, {}};
    if (const auto* rec = node.template as<RecordType<N>>()) {
      frame.next = rec->attributes.begin();
      frame.done.reserve(rec->attributes.size());
    } else if (node.template as<kinds::Set<N>>() != nullptr) {
      frame.done.reserve(1);
    }
    stack.push_back(std::move(frame));
  };
  auto deliver = [&stack, &result](R&& value) {
    if (stack.empty()) {
      result.emplace(std::move(value));
    } else {
      stack.back().done.push_back(std::move(value));
    }
  };
  push(root);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const Type<N>& node = *frame.node;
    if (const auto* set_node = node.template as<kinds::Set<N>>()) {
      if (frame.done.empty()) {
        push(set_node->element.get());
        continue;
      }
      R value = set(node, std::move(frame.done.front()));
      stack.pop_back();
      deliver(std::move(value));
      continue;
    }
    if (const auto* rec = node.template as<RecordType<N>>()) {
      if (frame.next != rec->attributes.end()) {
        const Type<N>& child = frame.next->second.ty.get();
        ++frame.next;
        push(child);  // may move the frames: `frame` is not used after this
        continue;
      }
      R value = record(node, *rec, std::move(frame.done));
      stack.pop_back();
      deliver(std::move(value));
      continue;
    }
    auto value = leaf(node);
    if (!value) return std::unexpected(std::move(value.error()));
    stack.pop_back();
    deliver(*std::move(value));
  }
  return *std::move(result);
}

// The same tree at another name stage: `leaf(const Type<N>&) -> std::expected<Type<N2>, E>`
// rebuilds every leaf; sets and records are rebuilt around the results with their locations,
// annotations, `required` flags and `additional_attributes` carried over.
template <class N2, class E, class N, class Leaf>
std::expected<Type<N2>, E> map_type(const Type<N>& root, Leaf&& leaf) {
  // Most entity types of a large schema have an empty record for a shape: rebuilt as it stands,
  // without the walk's stack.
  if (const auto* rec = root.template as<RecordType<N>>(); rec && rec->attributes.empty()) {
    return Type<N2>(RecordType<N2>{{}, rec->additional_attributes}, root.loc);
  }
  // A record of leaves only (a wide entity's shape) is rebuilt attribute by attribute, each leaf
  // put in its place as it is made: the walk would first gather every result in a list as large
  // as the record. The leaves are met in the walk's order, so the first failure is the same.
  if (const auto* rec = root.template as<RecordType<N>>();
      rec && std::all_of(rec->attributes.begin(), rec->attributes.end(), [](const auto& entry) {
        const Type<N>& ty = entry.second.ty.get();
        return ty.template as<RecordType<N>>() == nullptr && ty.template as<kinds::Set<N>>() == nullptr;
      })) {
    RecordType<N2> out;
    out.additional_attributes = rec->additional_attributes;
    for (const auto& [name, attribute] : rec->attributes) {
      std::expected<Type<N2>, E> ty = leaf(attribute.ty.get());
      if (!ty) return std::unexpected(std::move(ty.error()));
      out.attributes.emplace_hint(out.attributes.end(), name,
                                  TypeOfAttribute<N2>(*std::move(ty), attribute.annotations, attribute.required));
    }
    return Type<N2>(std::move(out), root.loc);
  }
  return fold_type<Type<N2>, E>(
      root, leaf,
      [](const Type<N>& node, Type<N2> element) { return Type<N2>(kinds::Set<N2>{Box<Type<N2>>(std::move(element))}, node.loc); },
      [](const Type<N>& node, const RecordType<N>& rec, std::vector<Type<N2>> types) {
        RecordType<N2> out;
        out.additional_attributes = rec.additional_attributes;
        std::size_t i = 0;
        for (const auto& [name, attribute] : rec.attributes) {
          out.attributes.emplace_hint(out.attributes.end(), name,
                                      TypeOfAttribute<N2>(std::move(types[i++]), attribute.annotations, attribute.required));
        }
        return Type<N2>(std::move(out), node.loc);
      });
}

// The same tree with every name converted: `convert(const N&, schema::ReferenceType)` gives
// `std::expected<N2, E>`, the kind being that of the name's position (an entity type `Entity`,
// an entity-or-common name `CommonOrEntity`, a common-type reference `Common`). Extension names
// are not staged; locations and everything else carry over.
template <class N2, class E, class N, class Convert>
std::expected<Type<N2>, E> map_names(const Type<N>& root, Convert&& convert) {
  using schema::ReferenceType;
  return map_type<N2, E>(root, [&convert](const Type<N>& node) {
    return std::visit(
        [&](const auto& k) -> std::expected<Type<N2>, E> {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, kinds::Entity<N>>) {
            auto name = convert(k.name, ReferenceType::Entity);
            if (!name) return std::unexpected(std::move(name.error()));
            return Type<N2>(kinds::Entity<N2>{*std::move(name)}, node.loc);
          } else if constexpr (std::is_same_v<K, kinds::EntityOrCommon<N>>) {
            auto name = convert(k.type_name, ReferenceType::CommonOrEntity);
            if (!name) return std::unexpected(std::move(name.error()));
            return Type<N2>(kinds::EntityOrCommon<N2>{*std::move(name)}, node.loc);
          } else if constexpr (std::is_same_v<K, kinds::CommonTypeRef<N>>) {
            auto name = convert(k.type_name, ReferenceType::Common);
            if (!name) return std::unexpected(std::move(name.error()));
            return Type<N2>(kinds::CommonTypeRef<N2>{*std::move(name)}, node.loc);
          } else if constexpr (std::is_same_v<K, kinds::String> || std::is_same_v<K, kinds::Long> ||
                               std::is_same_v<K, kinds::Boolean> || std::is_same_v<K, kinds::Extension>) {
            return Type<N2>(k, node.loc);
          } else {
            return Type<N2>(kinds::String{}, node.loc);  // never a leaf: the walk rebuilds sets and records
          }
        },
        node.kind);
  });
}

// The same type at another stage whose names convert without failing: `convert(const N&) -> N2`.
template <class N2, class N, class Convert>
Type<N2> into_n(const Type<N>& type, Convert&& convert) {
  auto mapped = map_names<N2, NoError>(
      type, [&convert](const N& name, schema::ReferenceType) -> std::expected<N2, NoError> { return convert(name); });
  return *std::move(mapped);
}

}  // namespace orvane_policy_core::validator::json_schema
