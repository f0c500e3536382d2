#pragma once
// The variable sets of the static checks as views into the checked tree: the checks build many
// small sets per block, and a copy of each name in a set node of its own would make them mostly
// allocation. A `Collector` keeps its work lists between uses, so a check that runs many
// collections reuses the same memory.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "vestrin_language/extension/temporal/ast.h"

namespace vestrin_language::extension::temporal::check::detail {

// Names viewed in the tree; ascending byte-wise and without repeats once `settle`d.
using NameViews = std::vector<std::string_view>;

inline void settle(NameViews& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

inline bool holds(const NameViews& names, std::string_view name) {
  return std::binary_search(names.begin(), names.end(), name);
}

class Collector {
 public:
  // Each appends to `out` without settling it.
  void append_free(const ast::Condition& condition, NameViews& out);
  void append_term_vars(const ast::Term& term, NameViews& out);
  void append_restricted(const ast::Condition& condition, NameViews& out);

 private:
  // Names hidden below a binder: `exists` binders and the `for` binders of aggregates. One frame
  // per binder or `for` list; its names are `hidden_[begin, end)`, sorted, so a list of thousands
  // of binders is searched, not walked, for each variable below it.
  struct Frame {
    std::uint32_t begin;
    std::uint32_t end;
    std::int32_t outer;  // -1: none
  };
  struct Item {
    std::variant<const ast::Condition*, const ast::Term*> node;
    std::int32_t hidden;
  };

  void free_from(Item root, NameViews& out);
  bool is_hidden(std::int32_t frame, std::string_view name) const;
  void add(NameViews& out, std::int32_t hidden, std::string_view name) const {
    if (!is_hidden(hidden, name)) out.push_back(name);
  }
  std::int32_t hide(std::int32_t outer, const ast::BinderSlot& slot);
  std::int32_t hide_all(std::int32_t outer, const std::vector<ast::TypedBinder>& binders);
  void begin();

  std::vector<Item> stack_;
  std::vector<Frame> frames_;
  std::vector<std::string_view> hidden_;
};

// The operands of the nested `And`s at `condition`, in text order, into `out`; `waiting` is
// work room.
void flatten_into(const ast::Condition& condition, std::vector<const ast::Condition*>& out,
                  std::vector<const ast::Condition*>& waiting);

// The variable an equality between these operands binds, if any.
std::optional<std::string_view> eq_restricted_view(const ast::Term& lhs, const ast::Term& rhs);

}  // namespace vestrin_language::extension::temporal::check::detail

