#pragma once
// Helpers for the extension tests: values, names, calls through the registry, and a printer of
// an evaluation result so table tests can show every mismatch at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane_policy_core/ast/evaluation_error.h"
#include "orvane_policy_core/ast/value.h"
#include "orvane_policy_core/extensions/extensions.h"

namespace orvane_policy_core::extensions::testing {

inline ast::Name name(std::string text) {
  return ast::Name::unqualified(*ast::UnreservedId::try_from(ast::Id(std::move(text))));
}

inline ast::Value str(std::string text) { return ast::Value(ast::Literal(std::move(text))); }

inline parser::Loc loc_at(std::size_t start, std::size_t end) {
  static const auto src = parser::share_source("0123456789abcdefghij");
  return parser::Loc::make(start, end, src);
}

// Calls the registered function `fn` on `args`.
inline ast::EvalResult<ast::Value> call(const std::string& fn, std::vector<ast::Value> args) {
  auto f = Extensions::all_available().func(name(fn));
  if (!f) return std::unexpected(evaluator::EvaluationError::failed_extension_function_lookup(f.error()));
  auto out = (*f)->call(args);
  if (!out) return std::unexpected(std::move(out.error()));
  return *out->as_value();
}

// Calls the constructor `fn` on a string; the value, or a failed test.
inline ast::Value make(const std::string& fn, std::string text) {
  auto v = call(fn, {str(text)});
  EXPECT_TRUE(v.has_value()) << fn << "(\"" << text << "\"): " << (v ? "" : v.error().message());
  return v ? *v : ast::Value(false);
}

// "value <text>" or "error <message> | help <help>".
inline std::string describe(const ast::EvalResult<ast::Value>& r) {
  if (r) return "value " + r->to_string();
  std::string out = "error " + r.error().message();
  if (auto h = r.error().help()) out += " | help " + *h;
  return out;
}

// One call of a registered function and its expected `describe` text.
struct CallCase {
  std::string fn;
  std::vector<ast::Value> args;
  std::string expected;
};

// One line per call whose outcome differs from the expected one.
inline std::string call_faults(const std::vector<CallCase>& cases) {
  std::string faults;
  for (const auto& c : cases) {
    std::string got = describe(call(c.fn, c.args));
    if (got != c.expected) faults += c.fn + ": " + got + "\n";
  }
  return faults;
}

}  // namespace orvane_policy_core::extensions::testing
