// The registry's call styles are the ones the policy front end reads and the policy printer
// writes: every registered function prints in its registered style, and policy text with
// extension calls reads, prints in those styles and reads back.
#include <gtest/gtest.h>

#include "orvane_policy_core/est/expr_printer.h"
#include "orvane_policy_core/est/policy.h"
#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"

namespace orvane_policy_core::extensions {
namespace {

TEST(RegistryStyles, ThePrinterWritesEveryFunctionInItsRegisteredStyle) {
  std::string faults;
  for (const ast::ExtensionFunction* f : Extensions::all_available().all_funcs()) {
    bool method = f->style() == ast::CallStyle::MethodStyle;
    bool printed_as_method = est::call_style_of(f->name().to_string()) == est::CallStyle::MethodStyle;
    if (method != printed_as_method) faults += f->name().to_string() + "\n";
  }
  EXPECT_EQ(faults, "");
  // A name the registry does not have prints as a function.
  EXPECT_EQ(est::call_style_of("frobnicate"), est::CallStyle::FunctionStyle);
  EXPECT_EQ(est::call_style_of("a::lessThan"), est::CallStyle::FunctionStyle);
}

TEST(RegistryStyles, PolicyTextWithExtensionCallsPrintsInRegisteredStyles) {
  struct Case {
    std::string text;
    std::string printed;
  };
  const Case cases[] = {
      {"permit(principal, action, resource) when { ip(\"10.0.0.1\").isInRange(ip(\"10.0.0.0/8\")) && "
       "context.addr.isLoopback() };",
       "permit(principal, action, resource) when { ((ip(\"10.0.0.1\")).isInRange(ip(\"10.0.0.0/8\"))) && "
       "((context.addr).isLoopback()) };"},
      {"permit(principal, action, resource) when { decimal(\"1.5\").lessThan(context.limit) };",
       "permit(principal, action, resource) when { (decimal(\"1.5\")).lessThan(context.limit) };"},
      {"permit(principal, action, resource) when { datetime(\"2024-01-01\").offset(duration(\"1d\")).toDate() < "
       "context.now.toDays() };",
       "permit(principal, action, resource) when { (((datetime(\"2024-01-01\")).offset(duration(\"1d\"))).toDate()) "
       "< ((context.now).toDays()) };"},
  };
  std::string faults;
  for (const auto& c : cases) {
    auto parsed = parser::cst_to_ast::parse_policy_or_template_to_est(c.text);
    if (!parsed) {
      faults += "unread: " + c.text + "\n";
      continue;
    }
    auto printed = est::to_text(*parsed);
    if (!printed || *printed != c.printed) faults += "printed: " + printed.value_or("(error)") + "\n";
    // The printed text reads back to the same tree.
    if (!printed) continue;
    auto again = parser::cst_to_ast::parse_policy_or_template_to_est(*printed);
    auto reprinted = again ? est::to_text(*again) : std::unexpected(est::PrintError::missing_operator());
    if (!reprinted || *reprinted != *printed) faults += "reread: " + c.text + "\n";
  }
  EXPECT_EQ(faults, "");
}

}  // namespace
}  // namespace orvane_policy_core::extensions
