// A schema of many plain entity types costs the same few allocations for every type, from text
// to validated schema: no step keeps per-type work that grows with the schema (a set per type,
// a copied map per namespace), so the whole stays linear. And it never holds much more than
// its document and its validated form at once: each step frees its input as it goes.
#include <gtest/gtest.h>

#include <string>

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/validator/orvane_schema/from_text.h"
#include "orvane_policy_core/validator/schema/validator_schema.h"
#include "support/counted_allocations.h"

namespace {

namespace opc = orvane_policy_core;

// What reading and validating a schema of `types` plain entity types and one action costs:
// its allocations, or the most bytes held at once.
enum class Measure { Allocations, PeakBytes };

std::size_t cost_to_validate(std::size_t types, Measure measure) {
  std::string text;
  for (std::size_t i = 0; i < types; ++i) text += "entity E" + std::to_string(i) + ";\n";
  text += "entity User; action view appliesTo { principal: User, resource: User };\n";
  std::size_t held = 0;
  const auto work = [&] {
    // The document is kept while the validated schema is built from it, as the lowering does.
    auto read = opc::validator::orvane_schema::from_orvaneschema_str(text);
    if (!read) return;
    auto schema = opc::validator::schema::ValidatorSchema::from_fragment(read->fragment,
                                                                         opc::extensions::Extensions::all_available());
    if (schema) held = (*schema)->entity_types().size();
  };
  const std::size_t cost = measure == Measure::Allocations ? counted_allocations::of(work)
                                                           : counted_allocations::peak_bytes_of(work);
  EXPECT_EQ(held, types + 1) << types;  // and `User`
  return cost;
}

std::size_t allocations_to_validate(std::size_t types) { return cost_to_validate(types, Measure::Allocations); }

TEST(FlatSchemaCost, EveryPlainEntityTypeCostsTheSameFewAllocations) {
  const std::size_t base = allocations_to_validate(0);
  const std::size_t small = allocations_to_validate(1000);
  const std::size_t large = allocations_to_validate(2000);
  const double first = static_cast<double>(small - base) / 1000;
  const double second = static_cast<double>(large - small) / 1000;
  // The same per type at both sizes (vectors growing add a fraction), and few of them: 7 now,
  // against 10 with a wrapper and a list of entries per declaration, 11 with a hash node per
  // name in the duplicate check, 13 with empty records walked and 21 with the tables reading
  // every declaration.
  EXPECT_NEAR(first, second, 0.5) << base << " " << small << " " << large;
  EXPECT_LE(second, 7.5) << base << " " << small << " " << large;
}

TEST(FlatSchemaCost, EveryPlainEntityTypeHoldsFewBytesAtOnce) {
  const std::size_t base = cost_to_validate(0, Measure::PeakBytes);
  const std::size_t large = cost_to_validate(4000, Measure::PeakBytes);
  const double per_type = static_cast<double>(large - base) / 4000;
  // About 1,200 bytes a type now: the document, the validated form and one form in between
  // shrinking as the next grows. 1,800 with each step holding its input whole and the
  // declarations copied from list to list.
  EXPECT_LE(per_type, 1350.0) << base << " " << large;
}

}  // namespace
