#pragma once
// Distinct binding rows in order of first appearance. Rows are equal when their names are
// byte-equal and their values domain-equal, position by position; a hash consistent with that
// equality finds the candidates, and every candidate is still compared in full, so the result is
// exactly that of comparing a new row with every row kept so far, without its quadratic cost.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "vestrin_language/interpreter/eval.h"

namespace vestrin_language::interpreter::eval {

// Equal under `Value::dom_eq` implies equal hashes: a decimal that has the fixed-point reading
// hashes by it, any other by its text.
std::uint64_t dom_hash(const Value& value);
std::uint64_t row_hash(const BindingRow& row);

class RowSet {
 public:
  // Appends the row unless an equal one is already there; true when it was appended.
  bool insert(BindingRow row);
  bool contains(const BindingRow& row) const;
  std::vector<BindingRow> take() && { return std::move(rows_); }
  const std::vector<BindingRow>& rows() const { return rows_; }

 private:
  std::vector<BindingRow> rows_;
  std::unordered_multimap<std::uint64_t, std::size_t> index_;
};

}  // namespace vestrin_language::interpreter::eval
