#pragma once
// The temporal validation dialect: each hoisted temporal block (pins injected, not relativized)
// is checked against the derived events and, through the schema view, the validated schema.
// Per block, in this order: the first predicate naming no derived event or an undeclared field;
// windows that are not positive, overflow, or exceed the event schema's `max_window`; entity
// literals of undeclared types or with ids an enumerated type does not permit; `context`,
// `principal` and `resource` paths that do not resolve on the rule's admitted actions; then the
// timepoint, type and sum checks (`checks.h`). Every finding is an error carrying the tag
// "temporal" and the help text its message earns; the dialect gives no warnings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vestrin_language/api/lower/lower.h"
#include "vestrin_language/extension/dialect/dialect.h"
#include "vestrin_language/extension/temporal/validate/checks.h"

namespace vestrin_language::extension::temporal::validate {

// One finding: absolute byte offsets into the policy text.
struct TemporalFinding {
  std::string message;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const TemporalFinding&, const TemporalFinding&) = default;
};

// The window findings of a condition, against a maximum window.
void check_windows(const ast::Condition& condition, const ast::Interval& max_window, std::vector<LeafError>& out);
// The entity literal findings of a condition.
void check_entity_types(const ast::Condition& condition, const schema_info::SchemaInfo& info,
                        std::vector<LeafError>& out);
// The path findings of a condition on one action.
void check_context_fields(const ast::Condition& condition, const schema_info::ActionHandle& action,
                          const orvaneify::ScopeConstraint& principal, const orvaneify::ScopeConstraint& resource,
                          std::vector<LeafError>& out);
// Each id in double quotes.
std::vector<std::string> enum_choices(const std::vector<std::string>& ids);
// The help text the message earns, or nothing.
std::optional<std::string> temporal_help(std::string_view message);

class TemporalDialect : public dialect::VestrinDialect<TemporalDialect> {
 public:
  using Item = api::TemporalField;
  using Finding = TemporalFinding;

  std::vector<TemporalFinding> validate(const std::vector<api::TemporalField>& fields,
                                        const dialect::DialectContext& context) const;
  dialect::Rendered render(TemporalFinding finding, const error::SourceText& source) const;
};

}  // namespace vestrin_language::extension::temporal::validate
