#pragma once
// The derived events: every event declaration of the event schema instantiated for every action
// of the policy schema, with a concrete field tree and the pins it carries. `derive` (derive.h)
// builds them once per lowering; the predicate check, pin injection, relativization, the
// temporal validation and the runtime's event signatures only read them.
//
// Maps are ordered by the byte order of their keys. Walks over field trees here keep their own
// work lists, so no nesting depth can exhaust the stack.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vestrin_language/extension/temporal/ast.h"

namespace vestrin_language::event_schema {

using extension::temporal::ast::Interval;

struct DerivedFieldNode;

// A leaf whose type is given as text (a concrete type path, or a schema type printed as schema
// text).
struct TypeText {
  std::string text;
  friend bool operator==(const TypeText&, const TypeText&) = default;
};
// A leaf holding an entity of one of these types (possibly none), names as the schema writes them.
struct EntityTypes {
  std::vector<std::string> names;
  friend bool operator==(const EntityTypes&, const EntityTypes&) = default;
};
// A field group; may be empty.
struct Record {
  std::map<std::string, DerivedFieldNode> children;
  friend bool operator==(const Record&, const Record&);
};

// `TypeText`, `EntityTypes` or `Record`, in this order.
struct DerivedFieldNode {
  std::variant<TypeText, EntityTypes, Record> kind;
  bool is_leaf() const { return kind.index() != 2; }
  friend bool operator==(const DerivedFieldNode&, const DerivedFieldNode&) = default;
};

using DerivedFields = std::map<std::string, DerivedFieldNode>;

// A value its copies share, never changed once made: a schema's many actions derive the same
// fields and pins, and each event of theirs holds them at the cost of a reference count rather
// than a copy of the tree. Read like the value itself; replaced whole, never changed in place.
template <class T>
class Shared {
 public:
  using value_type = typename T::value_type;
  using const_iterator = typename T::const_iterator;

  Shared() = default;
  Shared(T value) : value_(std::make_shared<const T>(std::move(value))) {}  // NOLINT: read as a T

  const T& get() const { return value_ ? *value_ : none(); }
  operator const T&() const { return get(); }  // NOLINT: read as a T
  const T* operator->() const { return &get(); }
  const_iterator begin() const { return get().begin(); }
  const_iterator end() const { return get().end(); }
  std::size_t size() const { return get().size(); }
  bool empty() const { return get().empty(); }
  template <class K>
  decltype(auto) at(const K& key) const {
    return get().at(key);
  }

  // Equal by value; copies of one value without reading it.
  friend bool operator==(const Shared& a, const Shared& b) { return a.value_ == b.value_ || a.get() == b.get(); }
  friend bool operator==(const Shared& a, const T& b) { return a.get() == b; }

 private:
  static const T& none() {
    static const T empty;
    return empty;
  }
  std::shared_ptr<const T> value_;
};

// The type of a leaf as handed out by `leaf_fields`: `TypeText` or `EntityTypes`.
using FieldType = std::variant<TypeText, EntityTypes>;

// One pinned field of one event.
struct Pin {
  // The field's path from the event root: enclosing record fields, then the field's own name.
  std::vector<std::string> field;
  // The request-side path: `principal`/`resource` then attribute names for a scope pin; the
  // attribute names below `context` for a context pin.
  std::vector<std::string> value;
  bool is_context = false;
  friend bool operator==(const Pin&, const Pin&) = default;
};

// One declaration instantiated for one action.
struct DerivedEvent {
  // The declaring namespace's segments, then `Action`; one list shared by a namespace's events.
  Shared<std::vector<std::string>> action_type;
  std::string action;
  std::string kind;
  // In field order, depth first.
  Shared<std::vector<Pin>> pins;
  Shared<DerivedFields> fields;
  bool decision = false;

  // Every leaf as (path, type), sorted stably by the path joined with "." (byte order).
  std::vector<std::pair<std::vector<std::string>, FieldType>> leaf_fields() const;
  // Every leaf's dotted path, sorted by bytes.
  std::vector<std::string> declared_paths() const;

  friend bool operator==(const DerivedEvent&, const DerivedEvent&) = default;
};

struct DerivedEventSchema {
  // Namespace by namespace (the unnamed first), then action id in byte order, then declaration.
  std::vector<DerivedEvent> events;
  // The schema's cap, or 24 hours when it declares none.
  Interval max_window;

  // The first event whose action type equals `action_type` segment for segment and whose action
  // and kind match; null when there is none. A linear scan.
  const DerivedEvent* get(const std::vector<std::string>& action_type, std::string_view action,
                          std::string_view kind) const;
  // The distinct kinds of the decision events, ascending.
  std::set<std::string> decision_kinds() const;
};

}  // namespace vestrin_language::event_schema
