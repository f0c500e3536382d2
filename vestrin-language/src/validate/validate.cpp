#include "vestrin_language/validate/validate.h"

#include "orvane_policy/api/policy_set.h"
#include "vestrin_language/extension/provider/validate/provider_dialect.h"
#include "vestrin_language/extension/temporal/validate/temporal_dialect.h"

namespace vestrin_language::validate {

using error::ValidationError;
using error::ValidationWarning;

namespace {

// The span of an error without labels: the Vestrin policy whose lowered id it names.
error::ValidationSpan policy_span(const api::Lowered& lowered, const std::string& id) {
  for (std::size_t i = 0; i < lowered.policy_ids.size(); ++i) {
    if (lowered.policy_ids[i] != id) continue;
    if (i >= lowered.policy_spans.size()) break;
    const auto& s = lowered.policy_spans[i];
    return {static_cast<std::size_t>(s.start), s.end < s.start ? 0 : static_cast<std::size_t>(s.end - s.start)};
  }
  return {0, 1};
}

// The augmented schema as the validator sees it, or the reason it does not build. A lowering
// has built it already from the same document: that one is shared, not built a second time (and
// the lowering need not keep the document beside it).
std::expected<orvane_policy::Schema, orvane_policy::SchemaError> augmented_schema(const api::Lowered& lowered) {
  if (lowered.schema) return *lowered.schema;
  if (!lowered.schema_fragment) return orvane_policy::Schema::empty();
  auto fragment = orvane_policy::SchemaFragment::try_from(*lowered.schema_fragment);
  if (!fragment) return std::unexpected(std::move(fragment.error()));
  return std::move(*fragment).try_into();
}

}  // namespace

void validate_orvane_side(const api::Lowered& lowered, const orvane_policy::Schema& schema,
                          std::vector<ValidationError>& errors, std::vector<ValidationWarning>& warnings) {
  if (!lowered.policy_set) return;
  // The public set never fails to build; its error type is shared by every policy-set operation.
  auto policies = orvane_policy::PolicySet::try_from(*lowered.policy_set);
  if (!policies || (policies->templates().empty() && policies->policies().empty())) return;
  auto result = orvane_policy::Validator(schema).validate(*policies);
  for (auto& e : result.errors) {
    const auto labels = e.labels();
    error::Finding out;
    if (!labels.empty()) {
      const auto& first = labels.front();
      out.span = {first.loc.span.offset, first.loc.span.length == 0 ? 1 : first.loc.span.length};
      out.detail = first.label;
    } else {
      out.span = policy_span(lowered, orvane_policy::PolicyId(e.policy_id()).to_string());
    }
    // Labels and policy ranges come from the lowering; keep them inside the source all the same.
    out.span = error::clamp_span(out.span.offset, out.span.end(),
                                 lowered.source ? lowered.source->size() : 0);
    out.help = e.help();
    out.message = e.message();
    out.src = lowered.source;
    out.related = std::make_shared<const orvane_policy_core::kernel::Diagnostic>(e.to_diagnostic());
    errors.emplace_back(error::OrvaneFinding{std::move(out)});
  }
  for (const auto& w : result.warnings) {
    const std::string text = w.message();
    warnings.emplace_back(error::OrvaneWarning{text, text});
  }
}

error::ValidationResult validate_impl(const api::Lowered& lowered) {
  error::ValidationResult result;
  auto built = augmented_schema(lowered);
  if (!built) {
    // The lowering hands over the schema document unchecked; a schema that does not validate is
    // reported once, over the whole source, and the checks run against the empty schema.
    const std::size_t size = lowered.source ? lowered.source->size() : 0;
    result.errors.emplace_back(error::OrvaneFinding{error::Finding{built.error().message(), std::nullopt,
                                                                   std::nullopt, lowered.source,
                                                                   error::clamp_span(0, size, size), nullptr}});
  }
  const orvane_policy::Schema schema = built ? *std::move(built) : orvane_policy::Schema::empty();
  if (result.errors.empty()) validate_orvane_side(lowered, schema, result.errors, result.warnings);

  const extension::dialect::DialectContext context{schema, lowered.event_schema, lowered.source};
  auto temporal = extension::temporal::validate::TemporalDialect{}.run(lowered.temporal_fields, context);
  auto provider = extension::provider::validate::ProviderDialect{}.run(lowered.provider_fields, context);
  for (auto* out : {&temporal, &provider}) {
    for (auto& e : out->errors) result.errors.push_back(std::move(e));
  }
  for (auto* out : {&temporal, &provider}) {
    for (auto& w : out->warnings) result.warnings.push_back(std::move(w));
  }
  return result;
}

}  // namespace vestrin_language::validate
