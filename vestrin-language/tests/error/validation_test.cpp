// Validation findings: what each form displays and how it reads in its debug form.
#include "vestrin_language/error/validation.h"

#include <gtest/gtest.h>

namespace vestrin_language::error {
namespace {

namespace kernel = orvane_policy_core::kernel;

// The span is an offset and a length: 7 skips `permit(` and 9 covers `principal`, so the debug
// form prints the half-open range 7..16. Leaving out `related` gives a null pointer, which prints
// as `None`.
Finding finding(std::string message, RelatedDiagnostic related = nullptr) {
  auto src = orvane_policy_core::parser::share_source("permit(principal, action, resource);");
  return Finding{std::move(message), "the detail", "try \"this\"", src, DiagnosticSpan{7, 9}, std::move(related)};
}

TEST(ValidationFindings, DisplayTheMessageAlone) {
  auto related = std::make_shared<const kernel::Diagnostic>(kernel::Diagnostic("declared here").with_help("h"));
  const ValidationError dialect = DialectFinding{finding("window exceeds max_window", related), "temporal"};
  const ValidationError orvane = OrvaneFinding{finding("attribute `a` not found")};
  EXPECT_EQ(dialect.display(), "window exceeds max_window");
  EXPECT_EQ(orvane.display(), "attribute `a` not found");
  EXPECT_EQ(dialect.finding().help, "try \"this\"");
  EXPECT_EQ(dialect.finding().related.get(), related.get());  // shared, not copied

  // The whole string is compared, so field order, the `Some(...)` wrapping and the escaping of the
  // quotes in `help` are all fixed by this test.
  EXPECT_EQ(dialect.debug_form(),
            "Dialect { dialect: \"temporal\", message: \"window exceeds max_window\", detail: Some(\"the detail\"), "
            "help: Some(\"try \\\"this\\\"\"), span: 7..16, related: Some(\"declared here\") }");
  EXPECT_EQ(orvane.debug_form(),
            "Orvane { message: \"attribute `a` not found\", detail: Some(\"the detail\"), "
            "help: Some(\"try \\\"this\\\"\"), span: 7..16, related: None }");
}

TEST(ValidationFindings, AWarningIsADialectFindingOrAnOrvaneWarning) {
  const ValidationWarning dialect = DialectFinding{finding("provider result unused"), "provider"};
  // The message contains U+200B, a zero-width space; displaying it must pass the character through
  // unchanged.
  const ValidationWarning orvane = OrvaneWarning{"policy0: string `a\u200bb` contains mixed scripts", "MixedScript"};
  EXPECT_EQ(dialect.display(), "provider result unused");
  EXPECT_EQ(orvane.display(), "policy0: string `a\u200bb` contains mixed scripts");
  // A prefix is enough here, as the previous test already compares the full debug form of a
  // dialect finding.
  EXPECT_TRUE(dialect.debug_form().starts_with("Dialect { dialect: \"provider\", message: \"provider result unused\""));
  // The debug form of this alternative carries the second member only and drops the message.
  EXPECT_EQ(orvane.debug_form(), "Orvane(MixedScript)");
}

}  // namespace
}  // namespace vestrin_language::error
