#pragma once
// The policy schema document (`Fragment<RawName>`: names as written, nothing resolved) seen
// through `ActionSchemaView`, the narrow view event derivation reads.
//
// Everything derivation asks is taken from the document once, when the view is made: the
// namespaces in the document's order (the unnamed one, "", first), each namespace's actions
// (byte order of ids) with their applies-to part, its common types and its entity type names.
// The ids are the document's own, which must outlive the view, and an action declared as the
// one before it shares that one's part: a large schema of like actions is not copied again.
// Types become derivation's `SchemaType`: a record stays a record (attributes in name order),
// a common-type reference or an entity-or-common name becomes a reference holding the name as
// written, and any other type is printed in schema text form at no indentation. Making the view
// is the only step that can fail (a type the printer refuses, or nesting too deep for the
// stack); the queries never fail.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_policy_core/validator/json_schema/types.h"
#include "vestrin_language/event_schema/action_schema.h"

namespace vestrin_language::event_schema {

using PolicySchemaDocument = orvane_policy_core::validator::json_schema::Fragment<
    orvane_policy_core::validator::schema::RawName>;

class DocumentSchemaView final : public ActionSchemaView {
 public:
  // The view of `document`, or the message of the first type that has no derivation form.
  static std::expected<DocumentSchemaView, std::string> make(const PolicySchemaDocument& document);
  static std::expected<DocumentSchemaView, std::string> make(const PolicySchemaDocument&& document) = delete;

  std::vector<std::string> namespaces() const override { return order_; }
  std::vector<std::string> actions(std::string_view ns) const override;
  std::vector<const AppliesTo*> applies_to_each(std::string_view ns) const override;
  const AppliesTo* applies_to(std::string_view ns, std::string_view action) const override;
  bool has_namespace(std::string_view ns) const override;
  const SchemaType* common_type(std::string_view ns, std::string_view name) const override;
  bool has_entity_type(std::string_view ns, std::string_view name) const override;
  // The normalized-name reading of `qualifier`: nothing, or its first error's message.
  std::optional<std::string> namespace_name_error(std::string_view qualifier) const override;

 private:
  struct Namespace {
    // The document's action ids in their order, and beside them each one's applies-to part
    // (null without one): an action declared as the one before it shares its converted part.
    std::vector<const std::string*> ids;
    std::vector<const AppliesTo*> applies;
    std::vector<std::unique_ptr<const AppliesTo>> parts;
    std::map<std::string, SchemaType, std::less<>> common_types;
    std::set<std::string, std::less<>> entity_types;
  };
  const Namespace* find(std::string_view ns) const;

  std::vector<std::string> order_;
  std::map<std::string, Namespace, std::less<>> spaces_;
};

}  // namespace vestrin_language::event_schema
