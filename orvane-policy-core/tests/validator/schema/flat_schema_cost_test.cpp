// A schema of many plain entity types costs the same few allocations for every type, from text
// to validated schema: no step keeps per-type work that grows with the schema (a set per type,
// a copied map per namespace), so the whole stays linear.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/validator/orvane_schema/from_text.h"
#include "orvane_policy_core/validator/schema/validator_schema.h"

// Allocations made on this thread while counting is on.
namespace {
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace opc = orvane_policy_core;

// Allocations from text to validated schema of `types` plain entity types and one action.
std::size_t allocations_to_validate(std::size_t types) {
  std::string text;
  for (std::size_t i = 0; i < types; ++i) text += "entity E" + std::to_string(i) + ";\n";
  text += "entity User; action view appliesTo { principal: User, resource: User };\n";
  allocations = 0;
  counting = true;
  auto read = opc::validator::orvane_schema::from_orvaneschema_str(text);
  std::size_t held = 0;
  if (read) {
    auto schema = opc::validator::schema::ValidatorSchema::from_fragment(read->fragment,
                                                                         opc::extensions::Extensions::all_available());
    if (schema) held = (*schema)->entity_types().size();
  }
  counting = false;
  EXPECT_EQ(held, types + 1) << types;  // and `User`
  return allocations;
}

TEST(FlatSchemaCost, EveryPlainEntityTypeCostsTheSameFewAllocations) {
  const std::size_t base = allocations_to_validate(0);
  const std::size_t small = allocations_to_validate(1000);
  const std::size_t large = allocations_to_validate(2000);
  const double first = static_cast<double>(small - base) / 1000;
  const double second = static_cast<double>(large - small) / 1000;
  // The same per type at both sizes (vectors growing add a fraction), and few of them: 13 when
  // this was written, against 21 with the tables reading every declaration.
  EXPECT_NEAR(first, second, 0.5) << base << " " << small << " " << large;
  EXPECT_LE(second, 16.0) << base << " " << small << " " << large;
}

}  // namespace
