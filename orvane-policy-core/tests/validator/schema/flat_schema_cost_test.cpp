// A schema of many plain entity types costs the same few allocations for every type, from text
// to validated schema: no step keeps per-type work that grows with the schema (a set per type,
// a copied map per namespace), so the whole stays linear.
#include <gtest/gtest.h>

#include <string>

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/validator/orvane_schema/from_text.h"
#include "orvane_policy_core/validator/schema/validator_schema.h"
#include "support/counted_allocations.h"

namespace {

namespace opc = orvane_policy_core;

// Allocations from text to validated schema of `types` plain entity types and one action.
std::size_t allocations_to_validate(std::size_t types) {
  std::string text;
  for (std::size_t i = 0; i < types; ++i) text += "entity E" + std::to_string(i) + ";\n";
  text += "entity User; action view appliesTo { principal: User, resource: User };\n";
  std::size_t held = 0;
  const std::size_t allocations = counted_allocations::of([&] {
    auto read = opc::validator::orvane_schema::from_orvaneschema_str(text);
    if (!read) return;
    auto schema = opc::validator::schema::ValidatorSchema::from_fragment(read->fragment,
                                                                         opc::extensions::Extensions::all_available());
    if (schema) held = (*schema)->entity_types().size();
  });
  EXPECT_EQ(held, types + 1) << types;  // and `User`
  return allocations;
}

TEST(FlatSchemaCost, EveryPlainEntityTypeCostsTheSameFewAllocations) {
  const std::size_t base = allocations_to_validate(0);
  const std::size_t small = allocations_to_validate(1000);
  const std::size_t large = allocations_to_validate(2000);
  const double first = static_cast<double>(small - base) / 1000;
  const double second = static_cast<double>(large - small) / 1000;
  // The same per type at both sizes (vectors growing add a fraction), and few of them: 10 now,
  // against 11 with a hash node per name in the duplicate check, 13 with empty records walked
  // and 21 with the tables reading every declaration.
  EXPECT_NEAR(first, second, 0.5) << base << " " << small << " " << large;
  EXPECT_LE(second, 10.5) << base << " " << small << " " << large;
}

}  // namespace
