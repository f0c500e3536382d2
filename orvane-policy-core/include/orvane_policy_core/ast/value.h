#pragma once
// Runtime values: literals, sets, records and extension values. Values are immutable; sets and
// records share their contents, so copying a value never copies a collection.
//
// Every walk over a value here (equality, order, hashing, printing, conversion) is iterative,
// and so is releasing one, so values of any depth are handled without deep recursion.
#include <atomic>
#include <compare>
#include <concepts>
#include <cstdint>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/hashing.h"
#include "orvane_policy_core/ast/literal.h"
#include "orvane_policy_core/ast/types.h"
#include "orvane_policy_core/kernel/loc.h"
#include "orvane_policy_core/kernel/ref_count.h"

namespace orvane_policy_core::evaluator {
class EvaluationError;
}

namespace orvane_policy_core::ast {

class Value;
class RepresentableExtensionValue;

// The total order of values, for ordered sets and sorting.
struct ValueLess {
  bool operator()(const Value& a, const Value& b) const;
};

using ValueSet = std::set<Value, ValueLess>;
using LiteralHashSet = std::unordered_set<Literal, KeyedHash<Literal>>;
// A record's attributes, names in byte-wise order (`record_map.h`).
class RecordMap;

// A set of values: its distinct elements in one shared block, sorted by the total order of
// values, so iterating, printing and comparing walk it in that order. Membership, subset and
// disjointness search the elements; a larger set whose elements are all literals also keeps a
// hash set of them, made on the first such question, which answers those instead. Every answer is
// the one an ordered set of the elements would give.
//
// The block holds its count, its size and its elements in one allocation, so a set costs one
// heap block (its elements' own aside) and its handle one pointer; the empty set holds no block
// at all, so an empty set costs its slot and nothing else. Dropping a set whose elements hold
// collections releases them without recursion, however deep they nest.
class Set {
 public:
  using const_iterator = const Value*;
  // Sets of all literals with more elements than this keep a hash set for membership.
  static constexpr std::size_t max_unindexed = 16;

  // The empty set.
  Set() noexcept = default;
  // Equal values collapse into one element; the one given last is kept, with its location.
  static Set from_values(std::vector<Value> values);
  // The same of the values in `values`, which are moved from (their order and contents are left
  // unspecified). Where none has a location the collapse needs no buffer: equal values without
  // locations are alike in every respect.
  static Set from_moved(std::span<Value> values);
  // The distinct values of `values` moved to its front in the order of values, each the one given
  // last of its equals; the count of them. What is left behind them is moved-from. For a reader
  // that collects many values before it makes their set, to keep only what the set will hold.
  static std::size_t collapse(std::span<Value> values);

  Set(const Set& other) noexcept;
  Set(Set&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  Set& operator=(const Set& other) noexcept {
    Set(other).swap(*this);
    return *this;
  }
  Set& operator=(Set&& other) noexcept {
    Set(std::move(other)).swap(*this);
    return *this;
  }
  ~Set();
  void swap(Set& other) noexcept { std::swap(block_, other.block_); }

  // The elements as an ordered set and, when they are all literals, as a hash set (else null),
  // made anew on each call: the set itself needs neither, and keeping them would cost every
  // block a slot (tools and tests ask for them, decisions never do).
  std::shared_ptr<const ValueSet> authoritative() const;
  std::shared_ptr<const LiteralHashSet> fast() const;

  std::size_t size() const;
  bool empty() const { return block_ == nullptr; }
  const_iterator begin() const;
  const_iterator end() const;
  // Whether every element is a literal.
  bool all_literals() const;
  // Whether both sets are the one shared block (so they are equal).
  bool shares_elements(const Set& other) const { return block_ == other.block_; }

  bool contains(const Value& value) const;
  bool contains(const Literal& lit) const;
  // Every element of this set is in `other`.
  bool is_subset(const Set& other) const;
  // No element in common.
  bool is_disjoint(const Set& other) const;

 private:
  struct Block;
  explicit Set(Block* block) noexcept : block_(block) {}
  static void destroy(Block* block) noexcept;
  // The hash set of a larger set of literals, made on the first call; null for the others.
  const LiteralHashSet* index() const;

  Block* block_ = nullptr;  // null: the empty set
};

enum class ValueKindTag : std::uint8_t { Lit, Set, Record, ExtensionValue };

class ValueKind {
 public:
  using Record = std::shared_ptr<const RecordMap>;
  using Extension = std::shared_ptr<const RepresentableExtensionValue>;
  using Variant = std::variant<Literal, Set, Record, Extension>;

  // Defined below `Value`: making the variant needs its destructor, and so a complete `Value`.
  ValueKind(Literal lit);
  ValueKind(Set set);
  // A null record or extension pointer is a caller's bug; the value would be unusable.
  ValueKind(Record record);
  ValueKind(Extension ext);
  // Anything a literal is made from.
  template <class T>
    requires std::constructible_from<Literal, T> && (!std::same_as<std::remove_cvref_t<T>, Literal>)
  ValueKind(T&& lit);

  ValueKind(const ValueKind&) = default;
  ValueKind(ValueKind&&) noexcept = default;
  ValueKind& operator=(const ValueKind&) = default;
  ValueKind& operator=(ValueKind&&) noexcept = default;
  // A literal or a set frees itself; a record or an extension value may start a deep chain.
  ~ValueKind() {
    if (tag() >= ValueKindTag::Record) release_shared();
  }

  ValueKindTag tag() const { return static_cast<ValueKindTag>(value_.index()); }
  const Variant& variant() const { return value_; }
  const Literal* as_lit() const { return std::get_if<Literal>(std::addressof(value_)); }
  const Set* as_set() const { return std::get_if<Set>(std::addressof(value_)); }
  const RecordMap* as_record() const {
    auto* held = std::get_if<Record>(std::addressof(value_));
    return held ? held->get() : nullptr;
  }
  const Record* shared_record() const { return std::get_if<Record>(std::addressof(value_)); }
  const RepresentableExtensionValue* as_extension() const {
    auto* held = std::get_if<Extension>(std::addressof(value_));
    return held ? held->get() : nullptr;
  }
  const Extension* shared_extension() const { return std::get_if<Extension>(std::addressof(value_)); }

  // Prints with at most `limit` elements shown per set or record (all of them without one).
  void fmt(std::string& out, std::optional<std::size_t> limit = std::nullopt) const;
  std::string to_string() const;

  friend bool operator==(const ValueKind& a, const ValueKind& b);
  friend std::strong_ordering operator<=>(const ValueKind& a, const ValueKind& b);
  void hash_into(Hasher& hasher) const;

 private:
  // The record or extension value's last holder releases what it holds without recursion.
  void release_shared() noexcept;

  Variant value_;
};

// A value with the location of the expression that produced it; the location never takes part
// in equality, order or printing.
class Value {
 public:
  // Without a location: most values (every value a reader makes) are made so, at no cost for it.
  Value(ValueKind kind) : kind_(std::move(kind)) {}
  Value(ValueKind kind, std::optional<Loc> loc) : kind_(std::move(kind)), loc_(packed(std::move(loc))) {}
  template <class T>
    requires std::constructible_from<Literal, T> && (!std::same_as<std::remove_cvref_t<T>, Literal>)
  Value(T&& lit) : kind_(Literal(std::forward<T>(lit))) {}
  template <class T>
    requires std::constructible_from<Literal, T> && (!std::same_as<std::remove_cvref_t<T>, Literal>)
  Value(T&& lit, std::optional<Loc> loc) : kind_(Literal(std::forward<T>(lit))), loc_(packed(std::move(loc))) {}
  Value(Literal lit) : kind_(std::move(lit)) {}
  Value(Literal lit, std::optional<Loc> loc) : kind_(std::move(lit)), loc_(packed(std::move(loc))) {}

  static Value set(std::vector<Value> values, std::optional<Loc> loc = std::nullopt);
  // When a name occurs more than once, the pair given last wins.
  static Value record(std::vector<std::pair<std::string, Value>> pairs, std::optional<Loc> loc = std::nullopt);
  static Value empty_record(std::optional<Loc> loc = std::nullopt);

  const ValueKind& kind() const { return kind_; }
  std::optional<Loc> loc() const {
    if (!has_loc()) return std::nullopt;
    return loc_;
  }
  bool has_loc() const { return loc_.src || loc_.span.offset != no_loc || loc_.span.length != no_loc; }
  Value with_loc(std::optional<Loc> loc) const& { return Value(kind_, std::move(loc)); }
  Value with_loc(std::optional<Loc> loc) && { return Value(std::move(kind_), std::move(loc)); }
  void set_loc(std::optional<Loc> loc) { loc_ = packed(std::move(loc)); }

  const Literal* as_lit() const { return kind_.as_lit(); }
  const Set* as_set() const { return kind_.as_set(); }
  const RecordMap* as_record() const { return kind_.as_record(); }
  const RepresentableExtensionValue* as_extension() const { return kind_.as_extension(); }

  // Typed access; any other value gives the evaluator's type error naming the expected type.
  std::expected<bool, evaluator::EvaluationError> get_as_bool() const;
  std::expected<std::reference_wrapper<const ImmutableText>, evaluator::EvaluationError> get_as_string() const;
  std::expected<std::reference_wrapper<const EntityUID>, evaluator::EvaluationError> get_as_entity() const;
  std::expected<std::reference_wrapper<const Set>, evaluator::EvaluationError> get_as_set() const;

  types::Type type_of() const;

  void fmt(std::string& out, std::optional<std::size_t> limit = std::nullopt) const { kind_.fmt(out, limit); }
  std::string to_string() const { return kind_.to_string(); }

  friend bool operator==(const Value& a, const Value& b) { return a.kind_ == b.kind_; }
  friend std::strong_ordering operator<=>(const Value& a, const Value& b) { return a.kind_ <=> b.kind_; }
  void hash_into(Hasher& hasher) const { kind_.hash_into(hasher); }

 private:
  // No location is a span at the far end of no text, which no reader makes (texts are far
  // shorter than 4 GiB): the location takes 16 bytes instead of an optional's 24, so a value
  // is 48.
  static constexpr std::uint32_t no_loc = UINT32_MAX;
  static Loc unlocated() {
    Loc none;
    none.span.offset = no_loc;
    none.span.length = no_loc;
    return none;
  }
  static Loc packed(std::optional<Loc> loc) { return loc ? *std::move(loc) : unlocated(); }

  ValueKind kind_;
  Loc loc_ = unlocated();
};

// The head of a set's block, 8 bytes; the elements follow it in the same allocation and, for a
// larger set of literals, the hash set after them. The size's top bit marks a set of literals
// alone. A set of one element is one 56-byte request, which the allocator serves from 64 bytes:
// a level of a deeply nested input costs that and nothing more.
struct alignas(8) Set::Block {
  // Holders, in 32 bits: each holds a handle inside a value, so no process holds 2^32 of them.
  kernel::BasicRefCount<std::uint32_t> count;
  std::uint32_t size_and_kind;

  static constexpr std::uint32_t literals_bit = std::uint32_t{1} << 31;
  std::size_t size() const { return size_and_kind & ~literals_bit; }
  bool all_literals() const { return (size_and_kind & literals_bit) != 0; }
  const Value* elements() const { return reinterpret_cast<const Value*>(this + 1); }
  Value* elements() { return reinterpret_cast<Value*>(this + 1); }
};
static_assert(sizeof(Set) == sizeof(void*));
static_assert(sizeof(Value) == 48);

inline Set::Set(const Set& other) noexcept : block_(other.block_) {
  if (block_) block_->count.retain();
}
inline Set::~Set() {
  if (block_ && block_->count.release()) destroy(block_);
}
inline std::size_t Set::size() const { return block_ ? block_->size() : 0; }
inline Set::const_iterator Set::begin() const { return block_ ? block_->elements() : nullptr; }
inline Set::const_iterator Set::end() const { return block_ ? block_->elements() + block_->size() : nullptr; }
inline bool Set::all_literals() const { return !block_ || block_->all_literals(); }

inline ValueKind::ValueKind(Literal lit) : value_(std::move(lit)) {}
inline ValueKind::ValueKind(Set set) : value_(std::move(set)) {}
inline ValueKind::ValueKind(Record record) : value_(std::move(record)) {}
inline ValueKind::ValueKind(Extension ext) : value_(std::move(ext)) {}
template <class T>
  requires std::constructible_from<Literal, T> && (!std::same_as<std::remove_cvref_t<T>, Literal>)
ValueKind::ValueKind(T&& lit) : value_(Literal(std::forward<T>(lit))) {}

inline bool ValueLess::operator()(const Value& a, const Value& b) const { return a < b; }

// Things that print with an optional limit on the elements shown per set or record.
template <class T>
concept BoundedDisplay = requires(const T& item, std::string& out, std::optional<std::size_t> limit) {
  item.fmt(out, limit);
};

// Things that print into a new string with such a limit.
template <class T>
concept BoundedToString = requires(const T& item, std::size_t limit) {
  { item.to_string_bounded(limit) } -> std::convertible_to<std::string>;
};

template <BoundedDisplay T>
std::string to_string_bounded(const T& item, std::optional<std::size_t> limit) {
  std::string out;
  item.fmt(out, limit);
  return out;
}

types::Type type_of(const Value& value);

inline std::ostream& operator<<(std::ostream& out, const Value& v) { return out << v.to_string(); }
inline std::ostream& operator<<(std::ostream& out, const ValueKind& v) { return out << v.to_string(); }

}  // namespace orvane_policy_core::ast

template <>
struct std::hash<orvane_policy_core::ast::Value> : orvane_policy_core::ast::KeyedHash<orvane_policy_core::ast::Value> {};

// Records are complete wherever values are.
#include "orvane_policy_core/ast/record_map.h"
