/*
 * Checks that RowSet drops repeated rows exactly as a plain pairwise scan does. Random rows go
 * through both, and the results are compared position by position. The later tests use fixed
 * values to pin down the link between dom_hash and equality: values that are domain-equal must
 * hash alike, or a repeated row could be kept twice.
 */
#include "interpreter/row_set.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace vestrin_language::interpreter::eval;
using vestrin_language::interpreter::value::Record;

// The plain definition: a row is kept unless an equal row was kept before it.
std::vector<BindingRow> naive_dedup(const std::vector<BindingRow>& rows) {
  std::vector<BindingRow> out;
  for (const auto& row : rows) {
    bool seen = false;
    for (const auto& kept : out) seen = seen || rows_equal(kept, row);
    if (!seen) out.push_back(row);
  }
  return out;
}

// Small values with many domain-equal spellings: decimals with trailing zeros, texts beyond the
// fixed-point reading, and the same inside sets and records.
Value random_value(std::mt19937& rng, int depth = 0) {
  static const char* decimals[] = {"1.5", "1.50", "1.500", "1.23456", "1.234560", "5", "2.0", "2"};
  // Sets and records can be drawn only at depths 0 and 1, so recursion ends: a set inside a set
  // holds scalars alone.
  switch (rng() % (depth < 2 ? 7 : 5)) {
    case 0: return Value::long_(static_cast<std::int64_t>(rng() % 3));
    case 1: return Value::decimal(decimals[rng() % 8]);
    case 2: return Value::string(rng() % 2 ? "a" : "b");
    case 3: return Value::entity("T", rng() % 2 ? "a" : "b");
    case 4: return rng() % 2 ? Value::null() : Value::boolean(rng() % 2);
    case 5: {
      Value::Set items;
      for (unsigned n = rng() % 3; n > 0; --n) items.push_back(random_value(rng, depth + 1));
      return Value::set(std::move(items));
    }
    default: {
      Record record;
      // A repeated key replaces the earlier value, so two draws may leave a single entry.
      for (unsigned n = rng() % 3; n > 0; --n) record.insert(rng() % 2 ? "k" : "j", random_value(rng, depth + 1));
      return Value::record(std::move(record));
    }
  }
}

TEST(RowSet, AgreesWithComparingEveryKeptRow) {
  // The fixed seed makes a failing round repeat when the same build is run again.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<BindingRow> rows;
    for (int r = 0; r < 40; ++r) {
      BindingRow row;
      for (unsigned n = rng() % 3; n > 0; --n) row.emplace_back(rng() % 2 ? "x" : "y", random_value(rng));
      rows.push_back(std::move(row));
    }
    RowSet set;
    for (const auto& row : rows) set.insert(row);
    auto expected = naive_dedup(rows);
    // Stops the test on a size mismatch, since the loop below indexes both lists up to the
    // expected size.
    ASSERT_EQ(set.rows().size(), expected.size()) << "round " << round;
    // Comparing by index also requires the rows to stay in the order they were first inserted.
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_TRUE(rows_equal(set.rows()[i], expected[i])) << "round " << round << " row " << i;
    }
  }
}

TEST(RowSet, DomainEqualValuesHashAlike) {
  EXPECT_EQ(dom_hash(Value::decimal("1.5")), dom_hash(Value::decimal("1.5000")));
  EXPECT_EQ(dom_hash(Value::set({Value::decimal("2.0")})), dom_hash(Value::set({Value::decimal("2.00")})));
  RowSet set;
  EXPECT_TRUE(set.insert({{"d", Value::decimal("1.23456")}}));
  // Five or more fraction digits have no fixed-point reading, so 1.23456 and 1.234560 differ as
  // texts and both are kept.
  EXPECT_TRUE(set.insert({{"d", Value::decimal("1.234560")}}));
  EXPECT_FALSE(set.insert({{"d", Value::decimal("1.23456")}}));
  EXPECT_TRUE(set.insert({{"d", Value::long_(1)}}));
  EXPECT_FALSE(set.insert({{"d", Value::long_(1)}}));
  // A row without bindings counts as a row and is kept once.
  EXPECT_TRUE(set.insert({}));
  EXPECT_FALSE(set.insert({}));
  // Two decimals, one long and the empty row.
  EXPECT_EQ(set.rows().size(), 4u);
}

TEST(RowSet, EntitiesHashByTheirTextsNotTheirHolding) {
  // Made apart, copied (sharing one reference) and moved: equal entities hash alike; a different
  // id or type does not collide here.
  const Value made = Value::entity("Ns::User", "alice");
  Value copy = made;
  Value moved = Value::entity("Ns::User", "alice");
  const Value taken = std::move(moved);
  const std::uint64_t h = dom_hash(Value::entity("Ns::User", "alice"));
  EXPECT_EQ(dom_hash(made), h);
  EXPECT_EQ(dom_hash(copy), h);
  EXPECT_EQ(dom_hash(taken), h);
  EXPECT_EQ(dom_hash(Value::set({copy, taken})), dom_hash(Value::set({made, made})));
  EXPECT_NE(dom_hash(Value::entity("Ns::User", "bob")), h);
  EXPECT_NE(dom_hash(Value::entity("Ns::Group", "alice")), h);
  RowSet set;
  EXPECT_TRUE(set.insert({{"e", made}}));
  // Built separately from the stored entity, so only matching type and id texts can make this a
  // repeat.
  EXPECT_FALSE(set.insert({{"e", Value::entity("Ns::User", "alice")}}));
  EXPECT_TRUE(set.insert({{"e", Value::entity("Ns::User", "bob")}}));
}

}  // namespace
