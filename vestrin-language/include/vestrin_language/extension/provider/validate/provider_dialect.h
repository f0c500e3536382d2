#pragma once
// The provider validation dialect: every hoisted provider call is checked against the copy of
// its declaration the lowering attached: that the provider is declared, that its arguments agree
// in number and literal kind, and that each method of the chain is declared, does not take the
// name of an Orvane extension method, accepts what the preceding stage produces and gets the
// right arguments. Field-path arguments are left to the Orvane validator. Every finding is an
// error placed on the call or the method in the Vestrin source, with a help text chosen from its
// message.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vestrin_language/api/lower/lower.h"
#include "vestrin_language/extension/dialect/dialect.h"

namespace vestrin_language::extension::provider::validate {

// One finding: absolute byte offsets into the Vestrin source.
struct ProviderFinding {
  std::string message;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const ProviderFinding&, const ProviderFinding&) = default;
};

// Whether a parameter declared with `declared` accepts a literal of kind `kind` ("string",
// "integer", "decimal", "bool", "set").
bool param_type_accepts(std::string_view declared, std::string_view kind);

// The help text the message earns, or nothing.
std::optional<std::string> provider_help(std::string_view message);

class ProviderDialect : public dialect::VestrinDialect<ProviderDialect> {
 public:
  using Item = api::ProviderField;
  using Finding = ProviderFinding;

  std::vector<ProviderFinding> validate(const std::vector<api::ProviderField>& fields,
                                        const dialect::DialectContext& context) const;
  std::vector<ProviderFinding> validate(const std::vector<api::ProviderField>& fields) const;
  dialect::Rendered render(ProviderFinding finding, const error::SourceText& source) const;
};

}  // namespace vestrin_language::extension::provider::validate
