#pragma once
// The read-only view of the policy schema that event derivation needs, and nothing more: the
// namespaces in the schema's order, each namespace's actions with their applies-to part, and the
// lookups that resolve a type reference (namespaces, common types, entity types, the validity of
// a namespace name).
//
// Derivation is written against this view rather than against the schema document itself so it
// can be built and tested before the schema text reader exists, and so it never depends on the
// document's name stages. The adapter over the schema document (`Fragment` over raw names, read
// from the policy schema text) answers each call from the document: namespaces in the document's
// order (the unnamed one first), action ids in byte order, principal and resource type names as
// the document displays them, types converted into `SchemaType` below.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vestrin_language::event_schema {

struct SchemaAttribute;

// A schema type as derivation sees it.
struct SchemaType {
  // A record type: its attributes in the schema's order (required or not plays no part).
  struct Record {
    std::vector<SchemaAttribute> attributes;
  };
  // A name still to be resolved: a common-type reference, or a name that may denote an entity
  // type or a common type. `name` is the reference as displayed ("Ns::T", "T").
  struct Reference {
    std::string name;
  };
  // Any other type (String, Long, Boolean, a set, an entity type, an extension type), with its
  // printed schema-text form (`__orvane::String`, `Set<__orvane::Long>`, ...).
  struct Other {
    std::string printed;
  };

  std::variant<Record, Reference, Other> kind;

  // The type as written, printed: a reference's name or the printed form. Records print as
  // "{...}" (derivation never prints one: a record always becomes a field group).
  std::string printed() const;
};

struct SchemaAttribute {
  std::string name;
  SchemaType type;
};

// What an action declares beyond its id, when it has an applies-to part.
struct AppliesTo {
  std::vector<std::string> principal_types;
  std::vector<std::string> resource_types;
  SchemaType context;
};

class ActionSchemaView {
 public:
  virtual ~ActionSchemaView() = default;

  // Namespace names, identifiers joined by "::", in the schema's order; "" is the unnamed
  // namespace and comes first when the schema has it.
  virtual std::vector<std::string> namespaces() const = 0;
  // The ids of the actions `ns` declares, ascending by bytes.
  virtual std::vector<std::string> actions(std::string_view ns) const = 0;
  // The action's applies-to part; null when it has none.
  virtual const AppliesTo* applies_to(std::string_view ns, std::string_view action) const = 0;
  // The applies-to parts of the actions `actions(ns)` lists, in that order. One `applies_to` per
  // action unless a view that holds them in that order lists them in one pass.
  virtual std::vector<const AppliesTo*> applies_to_each(std::string_view ns) const {
    std::vector<const AppliesTo*> out;
    for (const std::string& action : actions(ns)) out.push_back(applies_to(ns, action));
    return out;
  }

  virtual bool has_namespace(std::string_view ns) const = 0;
  // The definition of common type `name` declared in `ns`, or null.
  virtual const SchemaType* common_type(std::string_view ns, std::string_view name) const = 0;
  virtual bool has_entity_type(std::string_view ns, std::string_view name) const = 0;
  // Nothing when `qualifier` is a valid namespace name written in normal form; otherwise the
  // rendering of the name's parse errors.
  virtual std::optional<std::string> namespace_name_error(std::string_view qualifier) const = 0;
};

}  // namespace vestrin_language::event_schema
