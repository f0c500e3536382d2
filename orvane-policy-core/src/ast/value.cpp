#include "orvane_policy_core/ast/value.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <variant>

#include <boost/container/small_vector.hpp>

#include "orvane_policy_core/ast/evaluation_error.h"
#include "orvane_policy_core/ast/extension_value.h"
#include "orvane_policy_core/kernel/deep_release.h"
#include "orvane_policy_core/kernel/text_escape.h"

namespace orvane_policy_core::ast {
namespace {

std::strong_ordering from_weak(std::weak_ordering order) {
  if (order < 0) return std::strong_ordering::less;
  if (order > 0) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

// A pair of collections being walked side by side, element by element.
struct SetPair {
  Set::const_iterator a, a_end, b, b_end;
};
struct RecordPair {
  RecordMap::const_iterator a, a_end, b, b_end;
};
using PairFrame = std::variant<SetPair, RecordPair>;
// A comparison walks as many frames as its values nest: the first few live in the walk itself, so
// comparing values of a few levels (elements of a set being collapsed) allocates nothing.
using PairFrames = boost::container::small_vector<PairFrame, 8>;

// Compares the heads of two value kinds. A result decides; nothing means both are collections
// of the same kind whose elements must be walked, and a frame has been pushed for that.
std::optional<std::strong_ordering> compare_heads(const ValueKind& x, const ValueKind& y,
                                                  PairFrames& frames) {
  if (x.tag() != y.tag()) return x.tag() <=> y.tag();
  switch (x.tag()) {
    case ValueKindTag::Lit:
      return *x.as_lit() <=> *y.as_lit();
    case ValueKindTag::Set: {
      const Set& a = *x.as_set();
      const Set& b = *y.as_set();
      if (a.shares_elements(b)) return std::strong_ordering::equal;
      frames.push_back(SetPair{a.begin(), a.end(), b.begin(), b.end()});
      return std::nullopt;
    }
    case ValueKindTag::Record: {
      if (*x.shared_record() == *y.shared_record()) return std::strong_ordering::equal;
      const RecordMap& a = *x.as_record();
      const RecordMap& b = *y.as_record();
      frames.push_back(RecordPair{a.begin(), a.end(), b.begin(), b.end()});
      return std::nullopt;
    }
    case ValueKindTag::ExtensionValue: {
      if (*x.shared_extension() == *y.shared_extension()) return std::strong_ordering::equal;
      return from_weak(x.as_extension()->value()->cmp_extvalue(*y.as_extension()->value()));
    }
  }
  return std::strong_ordering::equal;
}

// Equality of the heads of two value kinds, in the same shape as `compare_heads`. Sets of
// literals are decided here, element by element in their common order, without a walk.
std::optional<bool> equal_heads(const ValueKind& x, const ValueKind& y, PairFrames& frames) {
  if (x.tag() != y.tag()) return false;
  switch (x.tag()) {
    case ValueKindTag::Lit:
      return *x.as_lit() == *y.as_lit();
    case ValueKindTag::Set: {
      const Set& a = *x.as_set();
      const Set& b = *y.as_set();
      if (a.shares_elements(b)) return true;
      if (a.size() != b.size() || a.all_literals() != b.all_literals()) return false;
      if (a.all_literals())
        return std::equal(a.begin(), a.end(), b.begin(), [](const Value& p, const Value& q) { return *p.as_lit() == *q.as_lit(); });
      frames.push_back(SetPair{a.begin(), a.end(), b.begin(), b.end()});
      return std::nullopt;
    }
    case ValueKindTag::Record: {
      if (*x.shared_record() == *y.shared_record()) return true;
      const RecordMap& a = *x.as_record();
      const RecordMap& b = *y.as_record();
      if (a.size() != b.size()) return false;
      frames.push_back(RecordPair{a.begin(), a.end(), b.begin(), b.end()});
      return std::nullopt;
    }
    case ValueKindTag::ExtensionValue: {
      if (*x.shared_extension() == *y.shared_extension()) return true;
      return x.as_extension()->value()->equals_extvalue(*y.as_extension()->value());
    }
  }
  return false;
}

// The walk shared by equality and order: `Heads` decides one pair, `on_key_difference` turns
// two different attribute names into a result, `on_length_difference` a walk where one side
// ran out first into a result.
template <class Result, class Heads>
Result walk_pairs(const ValueKind& a, const ValueKind& b, Heads heads, Result equal_result, Result a_shorter,
                  Result b_shorter, Result (*key_difference)(const std::string&, const std::string&)) {
  PairFrames frames;
  if (auto decided = heads(a, b, frames)) return *decided;
  while (!frames.empty()) {
    PairFrame& frame = frames.back();
    const ValueKind* x = nullptr;
    const ValueKind* y = nullptr;
    if (auto* sets = std::get_if<SetPair>(&frame)) {
      bool a_done = sets->a == sets->a_end;
      bool b_done = sets->b == sets->b_end;
      if (a_done || b_done) {
        if (a_done && b_done) {
          frames.pop_back();
          continue;
        }
        return a_done ? a_shorter : b_shorter;
      }
      x = &(sets->a++)->kind();
      y = &(sets->b++)->kind();
    } else {
      auto& records = std::get<RecordPair>(frame);
      bool a_done = records.a == records.a_end;
      bool b_done = records.b == records.b_end;
      if (a_done || b_done) {
        if (a_done && b_done) {
          frames.pop_back();
          continue;
        }
        return a_done ? a_shorter : b_shorter;
      }
      if (records.a->first != records.b->first) return key_difference(records.a->first, records.b->first);
      x = &(records.a++)->second.kind();
      y = &(records.b++)->second.kind();
    }
    // `frame` may move when a child frame is pushed; it is not used below.
    auto decided = heads(*x, *y, frames);
    if (decided && *decided != equal_result) return *decided;
  }
  return equal_result;
}

void write_record_key(std::string& out, const std::string& name) {
  // Only a name that reads back as the same identifier may go bare; any other is written as a
  // string literal, escaped, so that the printed record says exactly which name it holds.
  if (is_normalized_ident(name)) {
    out += name;
  } else {
    out += '"';
    kernel::escape_debug_to(out, name);
    out += '"';
  }
  out += ": ";
}

struct SetPrint {
  Set::const_iterator next, end;
  std::size_t size;
  std::size_t printed = 0;
};
struct RecordPrint {
  RecordMap::const_iterator next, end;
  std::size_t size;
  std::size_t printed = 0;
};
using PrintFrame = std::variant<SetPrint, RecordPrint>;

void print_head(std::string& out, const ValueKind& kind, std::vector<PrintFrame>& frames) {
  switch (kind.tag()) {
    case ValueKindTag::Lit:
      out += kind.as_lit()->to_string();
      return;
    case ValueKindTag::Set: {
      const Set& set = *kind.as_set();
      out += '[';
      frames.push_back(SetPrint{set.begin(), set.end(), set.size()});
      return;
    }
    case ValueKindTag::Record: {
      const RecordMap& record = *kind.as_record();
      out += '{';
      frames.push_back(RecordPrint{record.begin(), record.end(), record.size()});
      return;
    }
    case ValueKindTag::ExtensionValue:
      out += kind.as_extension()->to_string();
      return;
  }
}

// One step of a collection being printed: the next element, or the closing of the collection.
template <class Frame>
const ValueKind* print_step(std::string& out, Frame& frame, std::optional<std::size_t> limit, char close, bool& done) {
  bool within_limit = !limit || frame.printed < *limit;
  if (frame.next != frame.end && within_limit) {
    if (frame.printed > 0) out += ", ";
    ++frame.printed;
    auto current = frame.next++;
    if constexpr (std::same_as<Frame, RecordPrint>) {
      write_record_key(out, current->first);
      return &current->second.kind();
    } else {
      return &current->kind();
    }
  }
  // The separator follows every printed element but the set's very last.
  if (frame.printed > 0 && frame.printed < frame.size) out += ", ";
  if (frame.printed < frame.size) out += ".. ";
  out += close;
  done = true;
  return nullptr;
}

}  // namespace

// ---- Set --------------------------------------------------------------------------------------

namespace {

// The total order of values, with literals (the usual elements) and strings among them
// compared directly.
std::strong_ordering set_order(const Value& a, const Value& b) {
  const Literal* x = a.as_lit();
  const Literal* y = b.as_lit();
  if (x && y) {
    const ImmutableText* s = x->as_string();
    const ImmutableText* t = y->as_string();
    if (s && t) return s->view() <=> t->view();
    return *x <=> *y;
  }
  return a.kind() <=> b.kind();
}

// Where `lit` stands against `element` in that order: literals come before every other value.
std::strong_ordering order(const Value& element, const Literal& lit) {
  const Literal* held = element.as_lit();
  return held ? *held <=> lit : std::strong_ordering::greater;
}

// `a < b` byte-wise, deciding most pairs by their first bytes alone.
bool text_less(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  return a < b;
}

// The positions of `values` in the order of values, each run of equal values reduced to its last
// position (the value given last), written to `order`, which has room for every position; the
// count kept. Positions are sorted rather than values: a value is costly to move about, and each
// then moves once, into its set.
std::size_t distinct_order(std::span<const Value> values, std::uint32_t* order) {
  const std::size_t n = values.size();
  // One value is its own order (a level of a nested list): nothing to sort or compare.
  if (n == 1) {
    order[0] = 0;
    return 1;
  }
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  auto compare = [&](std::uint32_t a, std::uint32_t b) { return set_order(values[a], values[b]); };
  if (n <= Set::max_unindexed) {
    // Strings alone (the usual short list of an input): sorted by their texts, each read once.
    std::array<std::string_view, Set::max_unindexed> texts;
    std::size_t strings = 0;
    for (; strings < n; ++strings) {
      const Literal* lit = values[strings].as_lit();
      const ImmutableText* text = lit ? lit->as_string() : nullptr;
      if (!text) break;
      texts[strings] = text->view();
    }
    if (strings == n) {
      const auto less = [&](std::uint32_t a, std::uint32_t b) { return text_less(texts[a], texts[b]); };
      for (std::size_t i = 1; i < n; ++i) {
        const std::uint32_t moving = order[i];
        std::size_t j = i;
        for (; j > 0 && less(moving, order[j - 1]); --j) order[j] = order[j - 1];
        order[j] = moving;
      }
      std::size_t kept = 0;
      for (std::size_t k = 0; k < n; ++k) {
        if (k + 1 < n && texts[order[k]] == texts[order[k + 1]]) continue;
        order[kept++] = order[k];
      }
      return kept;
    }
    // A stable insertion sort: few elements, no buffer.
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint32_t moving = order[i];
      std::size_t j = i;
      for (; j > 0 && compare(moving, order[j - 1]) < 0; --j) order[j] = order[j - 1];
      order[j] = moving;
    }
  } else {
    // Values given in order (as lists often are, and a list of one value repeated) need no sort,
    // and the one look at each pair of neighbours that finds them so also finds their runs.
    std::size_t kept = 0;
    std::size_t ascending = 1;
    for (; ascending < n; ++ascending) {
      const auto c = compare(ascending - 1, ascending);
      if (c > 0) break;
      if (c < 0) order[kept++] = static_cast<std::uint32_t>(ascending - 1);  // the last of its run
    }
    if (ascending == n) {
      order[kept++] = static_cast<std::uint32_t>(n - 1);
      return kept;
    }
    for (std::size_t i = 0; i < kept; ++i) order[i] = static_cast<std::uint32_t>(i);
    // Equal values keep their given order through the positions themselves.
    std::sort(order, order + n, [&](std::uint32_t a, std::uint32_t b) {
      const auto c = compare(a, b);
      return c != 0 ? c < 0 : a < b;
    });
  }
  std::size_t kept = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (k + 1 < n && compare(order[k], order[k + 1]) == 0) continue;
    order[kept++] = order[k];
  }
  return kept;
}

}  // namespace

namespace {

// A larger set of literals keeps, after its elements, the place of its hash set: made on the first
// membership question, so a set nobody searches (most sets a request's input makes) never pays for
// one, and one searched again and again (a policy's) answers from it ever after.
using IndexPlace = std::atomic<const LiteralHashSet*>;

bool indexed(bool all_literals, std::size_t size) { return all_literals && size > Set::max_unindexed; }

std::size_t block_bytes(std::size_t head, std::size_t size, bool all_literals) {
  return head + size * sizeof(Value) + (indexed(all_literals, size) ? sizeof(IndexPlace) : 0);
}

IndexPlace* index_after(const Value* elements, std::size_t size) {
  return std::launder(reinterpret_cast<IndexPlace*>(const_cast<Value*>(elements + size)));
}

std::unique_ptr<LiteralHashSet> hash_set_of(const Value* first, const Value* last) {
  auto hashed = std::make_unique<LiteralHashSet>();
  hashed->reserve(static_cast<std::size_t>(last - first));
  for (; first != last; ++first) hashed->insert(*first->as_lit());
  return hashed;
}

}  // namespace

static_assert(alignof(IndexPlace) <= alignof(Value) && sizeof(Value) % alignof(IndexPlace) == 0);

namespace {

// Room for one position per value: on the stack for the small sets most are, else on the heap.
class Positions {
 public:
  explicit Positions(std::size_t n) {
    if (n > few_.size()) many_.reset(new std::uint32_t[n]);
  }
  std::uint32_t* data() { return many_ ? many_.get() : few_.data(); }

 private:
  std::array<std::uint32_t, Set::max_unindexed> few_;
  std::unique_ptr<std::uint32_t[]> many_;
};

}  // namespace

Set Set::from_values(std::vector<Value> values) { return from_moved(values); }

std::size_t Set::collapse(std::span<Value> values) {
  const std::size_t n = values.size();
  if (n < 2) return n;
  Positions positions(n);
  std::uint32_t* order = positions.data();
  const std::size_t kept = distinct_order(values, order);
  // The permutation that brings the kept values to the front, in order: the positions of the
  // others follow them (in any order), then each cycle of it is followed with one value in hand.
  std::vector<bool> kept_at(n, false);
  for (std::size_t k = 0; k < kept; ++k) kept_at[order[k]] = true;
  std::size_t next = kept;
  for (std::size_t i = 0; i < n; ++i) {
    if (!kept_at[i]) order[next++] = static_cast<std::uint32_t>(i);
  }
  // `order[j]` is the position whose value goes to `j`; a position done is marked by itself.
  for (std::size_t start = 0; start < n; ++start) {
    if (order[start] == start) continue;
    Value held = std::move(values[start]);
    std::size_t j = start;
    while (order[j] != start) {
      const std::size_t from = order[j];
      values[j] = std::move(values[from]);
      order[j] = static_cast<std::uint32_t>(j);
      j = from;
    }
    values[j] = std::move(held);
    order[j] = static_cast<std::uint32_t>(j);
  }
  return kept;
}

Set Set::from_moved(std::span<Value> values) {
  static_assert(alignof(Value) <= alignof(Block) && sizeof(Block) % alignof(Value) == 0);
  static_assert(sizeof(Block) == 8);
  const std::size_t n = values.size();
  if (n == 0) return Set();
  if (n > Block::literals_bit - 1) throw std::length_error("a set of more than 2^31 - 1 elements");
  Positions positions(n);
  std::uint32_t* order = positions.data();
  const std::size_t kept = distinct_order(values, order);
  bool all_literals = true;
  for (std::size_t k = 0; k < kept; ++k) all_literals = all_literals && values[order[k]].as_lit() != nullptr;

  const std::size_t bytes = block_bytes(sizeof(Block), kept, all_literals);
  void* memory = ::operator new(bytes);
  auto* block = ::new (memory) Block{kernel::BasicRefCount<std::uint32_t>(1),
                                     static_cast<std::uint32_t>(kept) | (all_literals ? Block::literals_bit : 0)};
  Value* elements = block->elements();
  for (std::size_t k = 0; k < kept; ++k) ::new (elements + k) Value(std::move(values[order[k]]));
  if (indexed(all_literals, kept)) ::new (index_after(elements, kept)) IndexPlace(nullptr);
  return Set(block);
}

void Set::destroy(Block* block) noexcept {
  auto free_block = [](void* held) noexcept {
    auto* b = static_cast<Block*>(held);
    const std::size_t size = b->size();
    const bool literals = b->all_literals();
    Value* elements = b->elements();
    if (indexed(literals, size)) {
      IndexPlace* place = index_after(elements, size);
      delete place->load(std::memory_order_acquire);
      std::destroy_at(place);
    }
    std::destroy(elements, elements + size);
    const std::size_t bytes = block_bytes(sizeof(Block), size, literals);
    std::destroy_at(b);
    ::operator delete(static_cast<void*>(b), bytes);
  };
  // Literals hold nothing that could start a deep chain: freed at once. Any other element may
  // hold a collection, whose release goes onto the thread's list rather than the stack.
  if (block->all_literals()) {
    free_block(block);
    return;
  }
  kernel::DeferredRelease scope;
  scope.take_block(block, free_block);
}

std::shared_ptr<const ValueSet> Set::authoritative() const { return std::make_shared<const ValueSet>(begin(), end()); }

std::shared_ptr<const LiteralHashSet> Set::fast() const {
  if (!all_literals()) return nullptr;
  return hash_set_of(begin(), end());
}

const LiteralHashSet* Set::index() const {
  if (!block_ || !indexed(block_->all_literals(), block_->size())) return nullptr;
  IndexPlace* place = index_after(block_->elements(), block_->size());
  if (const LiteralHashSet* made = place->load(std::memory_order_acquire)) return made;
  // Made once: a thread that loses the race drops its own and reads the winner's.
  std::unique_ptr<LiteralHashSet> hashed = hash_set_of(begin(), end());
  const LiteralHashSet* expected = nullptr;
  if (place->compare_exchange_strong(expected, hashed.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    return hashed.release();
  }
  return expected;
}

bool Set::contains(const Literal& lit) const {
  if (const LiteralHashSet* hashed = index()) return hashed->contains(lit);
  auto at = std::lower_bound(begin(), end(), lit,
                             [](const Value& element, const Literal& probe) { return order(element, probe) < 0; });
  return at != end() && order(*at, lit) == 0;
}

bool Set::contains(const Value& value) const {
  if (const Literal* lit = value.as_lit()) return contains(*lit);
  if (all_literals()) return false;
  auto at = std::lower_bound(begin(), end(), value,
                             [](const Value& element, const Value& probe) { return set_order(element, probe) < 0; });
  return at != end() && set_order(*at, value) == 0;
}

bool Set::is_subset(const Set& other) const {
  if (size() > other.size()) return false;
  // This set holds a non-literal that a set of literals cannot have.
  if (!all_literals() && other.all_literals()) return false;
  return std::all_of(begin(), end(), [&](const Value& v) { return other.contains(v); });
}

bool Set::is_disjoint(const Set& other) const {
  const Set& small = size() <= other.size() ? *this : other;
  const Set& large = &small == this ? other : *this;
  return std::none_of(small.begin(), small.end(), [&](const Value& v) { return large.contains(v); });
}

// ---- ValueKind --------------------------------------------------------------------------------

namespace {

// Whether dropping the record in place stays shallow: its values are literals, sets (a set defers
// its own collections) and records whose own values are literals and sets, so no chain of more
// than two records, nor an extension value, starts here. (A request's context, the input record
// under one name, is such a record.)
bool drops_in_place(const RecordMap& record, int levels = 2) {
  return std::all_of(record.begin(), record.end(), [levels](const RecordMap::value_type& entry) {
    const ValueKind& kind = entry.second.kind();
    const ValueKindTag tag = kind.tag();
    if (tag == ValueKindTag::Lit || tag == ValueKindTag::Set) return true;
    return tag == ValueKindTag::Record && levels > 1 && drops_in_place(*kind.as_record(), levels - 1);
  });
}

}  // namespace

void ValueKind::release_shared() noexcept {
  // A record or extension value others still hold loses one reference, nothing more.
  if (auto* record = std::get_if<Record>(&value_)) {
    if (record->use_count() == 1 && !drops_in_place(**record)) kernel::release_children(*record);
  } else if (auto* ext = std::get_if<Extension>(&value_)) {
    if (ext->use_count() == 1) kernel::release_children(*ext);
  }
}

bool operator==(const ValueKind& a, const ValueKind& b) {
  return walk_pairs<bool>(a, b, equal_heads, true, false, false,
                          [](const std::string&, const std::string&) { return false; });
}

std::strong_ordering operator<=>(const ValueKind& a, const ValueKind& b) {
  return walk_pairs<std::strong_ordering>(
      a, b, compare_heads, std::strong_ordering::equal, std::strong_ordering::less, std::strong_ordering::greater,
      [](const std::string& x, const std::string& y) { return x.compare(y) <=> 0; });
}

void ValueKind::hash_into(Hasher& hasher) const {
  // Pre-order over an explicit stack: a kind, or an attribute name to feed before its value.
  using Item = std::variant<const ValueKind*, const std::string*>;
  std::vector<Item> pending = {this};
  while (!pending.empty()) {
    Item item = pending.back();
    pending.pop_back();
    if (auto* name = std::get_if<const std::string*>(&item)) {
      hasher.write_str(**name);
      continue;
    }
    const ValueKind& kind = *std::get<const ValueKind*>(item);
    hasher.write_u64(static_cast<std::uint64_t>(kind.tag()));
    switch (kind.tag()) {
      case ValueKindTag::Lit:
        kind.as_lit()->hash_into(hasher);
        break;
      case ValueKindTag::Set: {
        const Set& set = *kind.as_set();
        hasher.write_u64(set.size());
        for (auto it = set.end(); it != set.begin();) pending.push_back(&(--it)->kind());
        break;
      }
      case ValueKindTag::Record: {
        const RecordMap& record = *kind.as_record();
        hasher.write_u64(record.size());
        for (auto it = record.rbegin(); it != record.rend(); ++it) {
          pending.push_back(&it->second.kind());
          pending.push_back(&it->first);
        }
        break;
      }
      case ValueKindTag::ExtensionValue:
        // Equal extension values share a concrete type, hence a type name.
        kind.as_extension()->type_name().hash_into(hasher);
        break;
    }
  }
}

void ValueKind::fmt(std::string& out, std::optional<std::size_t> limit) const {
  std::vector<PrintFrame> frames;
  print_head(out, *this, frames);
  while (!frames.empty()) {
    bool done = false;
    const ValueKind* next = std::visit(
        [&](auto& frame) {
          char close = std::same_as<std::remove_cvref_t<decltype(frame)>, SetPrint> ? ']' : '}';
          return print_step(out, frame, limit, close, done);
        },
        frames.back());
    if (done) {
      frames.pop_back();
    } else {
      print_head(out, *next, frames);
    }
  }
}

std::string ValueKind::to_string() const {
  std::string out;
  fmt(out, std::nullopt);
  return out;
}

// ---- Value ------------------------------------------------------------------------------------

Value Value::set(std::vector<Value> values, std::optional<Loc> loc) {
  return Value(ValueKind(Set::from_values(std::move(values))), std::move(loc));
}

Value Value::record(std::vector<std::pair<std::string, Value>> pairs, std::optional<Loc> loc) {
  if (pairs.empty()) return empty_record(std::move(loc));
  return Value(ValueKind(ValueKind::Record(RecordMap::shared_from_pairs(std::move(pairs)))), std::move(loc));
}

Value Value::empty_record(std::optional<Loc> loc) {
  // One map for every empty record: it costs its holders their slot and nothing else.
  static const ValueKind::Record empty = std::make_shared<const RecordMap>();
  return Value(ValueKind(empty), std::move(loc));
}

std::expected<bool, evaluator::EvaluationError> Value::get_as_bool() const {
  if (const Literal* lit = as_lit()) {
    if (const bool* b = lit->as_bool()) return *b;
  }
  return std::unexpected(evaluator::EvaluationError::type_error_single(types::Type::bool_type(), *this));
}

std::expected<std::reference_wrapper<const ImmutableText>, evaluator::EvaluationError> Value::get_as_string() const {
  if (const Literal* lit = as_lit()) {
    if (const ImmutableText* s = lit->as_string()) return std::cref(*s);
  }
  return std::unexpected(evaluator::EvaluationError::type_error_single(types::Type::string_type(), *this));
}

std::expected<std::reference_wrapper<const EntityUID>, evaluator::EvaluationError> Value::get_as_entity() const {
  if (const Literal* lit = as_lit()) {
    if (const EntityUID* uid = lit->as_entity_uid()) return std::cref(*uid);
  }
  return std::unexpected(
      evaluator::EvaluationError::type_error_single(types::Type::entity(evaluator::any_entity_type()), *this));
}

std::expected<std::reference_wrapper<const Set>, evaluator::EvaluationError> Value::get_as_set() const {
  if (const Set* set = as_set()) return std::cref(*set);
  return std::unexpected(evaluator::EvaluationError::type_error_single(types::Type::set_type(), *this));
}

types::Type Value::type_of() const {
  switch (kind_.tag()) {
    case ValueKindTag::Lit: {
      const Literal& lit = *kind_.as_lit();
      switch (lit.kind()) {
        case LiteralKind::Bool: return types::Type::bool_type();
        case LiteralKind::Long: return types::Type::long_type();
        case LiteralKind::String: return types::Type::string_type();
        case LiteralKind::EntityUID: return ast::type_of(*lit.as_entity_uid());
      }
      break;
    }
    case ValueKindTag::Set: return types::Type::set_type();
    case ValueKindTag::Record: return types::Type::record_type();
    case ValueKindTag::ExtensionValue: return types::Type::extension(kind_.as_extension()->type_name());
  }
  return types::Type::record_type();
}

types::Type type_of(const Value& value) { return value.type_of(); }

}  // namespace orvane_policy_core::ast
