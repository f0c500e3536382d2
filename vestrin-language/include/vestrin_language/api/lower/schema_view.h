#pragma once
// The event derivation's view of the policy schema (`ActionSchemaView`), answered from the
// schema document read from the policy schema text. Everything is converted once, when the view
// is made: namespaces in the document's order, action ids ascending, principal and resource
// type names as written, types as derivation sees them (records with their attributes,
// references by their written name, every other type printed as schema text).
#include <expected>
#include <map>
#include <set>
#include <string>

#include "orvane_policy_core/validator/json_schema/types.h"
#include "vestrin_language/event_schema/action_schema.h"

namespace vestrin_language::api {

class DocumentSchemaView final : public event_schema::ActionSchemaView {
 public:
  using Document = orvane_policy_core::validator::json_schema::Fragment<orvane_policy_core::validator::schema::RawName>;

  // Fails only on types nested deeper than the stack allows ("recursion limit reached").
  static std::expected<DocumentSchemaView, std::string> make(const Document& document);

  std::vector<std::string> namespaces() const override;
  std::vector<std::string> actions(std::string_view ns) const override;
  const event_schema::AppliesTo* applies_to(std::string_view ns, std::string_view action) const override;
  bool has_namespace(std::string_view ns) const override;
  const event_schema::SchemaType* common_type(std::string_view ns, std::string_view name) const override;
  bool has_entity_type(std::string_view ns, std::string_view name) const override;
  std::optional<std::string> namespace_name_error(std::string_view qualifier) const override;

 private:
  struct Namespace {
    std::string name;
    std::map<std::string, std::optional<event_schema::AppliesTo>, std::less<>> actions;
    std::map<std::string, event_schema::SchemaType, std::less<>> common_types;
    std::set<std::string, std::less<>> entity_types;
  };
  const Namespace* find(std::string_view ns) const;

  std::vector<Namespace> namespaces_;
};

}  // namespace vestrin_language::api
