#pragma once
// Validated schemas built from test documents, and small readers of their answers.
#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/validator/schema/validator_schema.h"
#include "validator/schema_test_support.h"

namespace schema_test {

using Schema = std::shared_ptr<const orvane_policy_core::validator::schema::ValidatorSchema>;

inline std::expected<Schema, orvane_policy_core::validator::schema::SchemaError> build(const Doc& doc) {
  return orvane_policy_core::validator::schema::ValidatorSchema::from_fragment(
      doc.fragment, orvane_policy_core::extensions::Extensions::all_available());
}

// The schema, or the empty one after a failed expectation.
inline Schema must_build(const Doc& doc) {
  auto built = build(doc);
  EXPECT_TRUE(built) << built.error().message();
  return built ? *built : orvane_policy_core::validator::schema::ValidatorSchema::empty();
}

inline ast::EntityType ety(std::string_view name) { return ast::EntityType(*ast::Name::try_from(iname(name))); }

// Each item's text, in the given order.
std::vector<std::string> texts(const auto& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.to_string());
  return out;
}

}  // namespace schema_test
