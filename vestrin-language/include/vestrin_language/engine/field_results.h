#pragma once
// What a temporal engine answers for the event observed last: field name -> whether its
// condition holds, names in byte-wise order, each once (of a name given twice, the later answer).
//
// One flat array with the interface of the ordered map it replaces (iteration in name order,
// `find`, `at`, `insert_or_assign`, equality, a list of pairs). Made for being refilled: an
// authorizer keeps one and the engine fills it on every decision (`TemporalEngine::evaluate_into`);
// `clear` keeps the entries' names aside, so refilling with the same names allocates nothing.
// `insert_or_assign` out of name order moves the names after it; engines that know their names
// up front place them once (`assign_names`) and set each answer by its index.
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vestrin_language::engine {

class FieldResults {
 public:
  using value_type = std::pair<std::string, bool>;
  using const_iterator = std::vector<value_type>::const_iterator;

  FieldResults() = default;
  // Each pair inserted in turn.
  FieldResults(std::initializer_list<value_type> pairs);

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.begin() + static_cast<std::ptrdiff_t>(size_); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  const_iterator find(std::string_view name) const;
  // The answer under `name`; `std::out_of_range` when there is none, as the map's.
  bool at(std::string_view name) const;

  // The answer under `name` replaced, or a new entry; true when new.
  bool insert_or_assign(std::string_view name, bool holds);
  // No entries; the names' buffers are kept for the next fill.
  void clear() { size_ = 0; }

  // The entries become `names` (sorted byte-wise, distinct), each false, reusing the buffers of
  // the names held before.
  void assign_names(std::span<const std::string> names);
  // The answer of the entry at `index`, in name order.
  void set(std::size_t index, bool holds) { entries_[index].second = holds; }

  friend bool operator==(const FieldResults& a, const FieldResults& b);

 private:
  // Entries [0, size_) are in use; those after hold names kept for reuse.
  std::vector<value_type> entries_;
  std::size_t size_ = 0;
};

}  // namespace vestrin_language::engine
