#pragma once
// The hand-over of the hoisted leaves at the end of lowering: the lowering context's lists of
// temporal fields and provider calls leave it through this store, one list per leaf type, and
// the driver takes each back out by its type.
//
// A list is held type-erased and its type is checked when it is taken: taking a type that was
// never stored, or whose stored list is of another type, gives an empty list, never a wrong one.
#include <map>
#include <memory>
#include <typeindex>
#include <vector>

namespace vestrin_language::orvaneify {

class HoistedLeaves {
 public:
  // Stores the list under T, dropping a list already stored there.
  template <class T>
  void insert(std::vector<T> leaves) {
    lists_[std::type_index(typeid(T))] = std::make_unique<List<T>>(std::move(leaves));
  }

  // Removes the list stored under T and returns it; an empty list when there is none.
  template <class T>
  std::vector<T> take() {
    auto it = lists_.find(std::type_index(typeid(T)));
    if (it == lists_.end()) return {};
    std::unique_ptr<Held> held = std::move(it->second);
    lists_.erase(it);
    if (auto* list = dynamic_cast<List<T>*>(held.get())) return std::move(list->items);
    return {};
  }

  bool empty() const { return lists_.empty(); }

 private:
  struct Held {
    virtual ~Held() = default;
  };
  template <class T>
  struct List final : Held {
    explicit List(std::vector<T> leaves) : items(std::move(leaves)) {}
    std::vector<T> items;
  };
  std::map<std::type_index, std::unique_ptr<Held>> lists_;
};

}  // namespace vestrin_language::orvaneify
