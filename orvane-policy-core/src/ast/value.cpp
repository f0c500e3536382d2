#include "orvane_policy_core/ast/value.h"

#include <algorithm>
#include <array>
#include <variant>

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

// Compares the heads of two value kinds. A result decides; nothing means both are collections
// of the same kind whose elements must be walked, and a frame has been pushed for that.
std::optional<std::strong_ordering> compare_heads(const ValueKind& x, const ValueKind& y,
                                                  std::vector<PairFrame>& frames) {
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
std::optional<bool> equal_heads(const ValueKind& x, const ValueKind& y, std::vector<PairFrame>& frames) {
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
  std::vector<PairFrame> frames;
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
std::strong_ordering order(const Value& a, const Value& b) {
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

// `sort_distinct` for a small set of strings alone (the usual list of an input): the texts are
// sorted as views beside their positions, so a comparison is one of two texts and each value
// moves once. False, with nothing changed, when some value is not a string.
bool sort_distinct_small_strings(std::vector<Value>& values) {
  struct Key {
    std::string_view text;
    std::size_t at;
  };
  std::array<Key, Set::max_unindexed> keys;
  const std::size_t n = values.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Literal* lit = values[i].as_lit();
    const ImmutableText* text = lit ? lit->as_string() : nullptr;
    if (!text) return false;
    keys[i] = {text->view(), i};
  }
  for (std::size_t i = 1; i < n; ++i) {
    Key key = keys[i];
    std::size_t j = i;
    for (; j > 0 && key.text < keys[j - 1].text; --j) keys[j] = keys[j - 1];
    keys[j] = key;
  }
  // A run of equal texts keeps its given order, so its last key is the value given last. Each
  // view is read before its own value moves.
  std::vector<Value> sorted;
  sorted.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    if (k + 1 < n && keys[k].text == keys[k + 1].text) continue;
    sorted.push_back(std::move(values[keys[k].at]));
  }
  values = std::move(sorted);
  return true;
}

// Sorts `values` and keeps one of each run of equal values: the one given last.
void sort_distinct(std::vector<Value>& values) {
  auto less = [](const Value& a, const Value& b) { return order(a, b) < 0; };
  if (values.size() <= Set::max_unindexed) {
    if (sort_distinct_small_strings(values)) return;
    // A stable insertion sort: no buffer, and few moves for the few elements.
    for (std::size_t i = 1; i < values.size(); ++i) {
      if (!less(values[i], values[i - 1])) continue;
      Value moving = std::move(values[i]);
      std::size_t j = i;
      for (; j > 0 && less(moving, values[j - 1]); --j) values[j] = std::move(values[j - 1]);
      values[j] = std::move(moving);
    }
  } else {
    std::stable_sort(values.begin(), values.end(), less);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i + 1 < values.size() && order(values[i], values[i + 1]) == 0) continue;
    if (kept != i) values[kept] = std::move(values[i]);
    ++kept;
  }
  values.erase(values.begin() + static_cast<std::ptrdiff_t>(kept), values.end());
}

std::shared_ptr<const LiteralHashSet> hash_set_of(const std::vector<Value>& values) {
  auto hashed = std::make_shared<LiteralHashSet>();
  hashed->reserve(values.size());
  for (const Value& element : values) hashed->insert(*element.as_lit());
  return hashed;
}

}  // namespace

Set::Set() {
  static const std::shared_ptr<const Elements> empty = std::make_shared<const Elements>();
  elements_ = empty;
}

Set::~Set() {
  // Only a set holding collections can start a deep chain; literals are dropped in place.
  if (elements_ && !elements_->all_literals && elements_.use_count() == 1) kernel::release_children(elements_);
}

Set Set::from_values(std::vector<Value> values) {
  if (values.empty()) return Set();
  sort_distinct(values);
  auto elements = std::make_shared<Elements>();
  elements->all_literals = std::all_of(values.begin(), values.end(), [](const Value& v) { return v.as_lit() != nullptr; });
  if (elements->all_literals && values.size() > max_unindexed) elements->index = hash_set_of(values);
  elements->values = std::move(values);
  return Set(std::move(elements));
}

const std::shared_ptr<const ValueSet>& Set::shared_authoritative() const {
  const Elements& e = *elements_;
  std::call_once(e.views_made, [&] {
    e.ordered = std::make_shared<const ValueSet>(e.values.begin(), e.values.end());
    if (e.all_literals) e.hashed = e.index ? e.index : hash_set_of(e.values);
  });
  return e.ordered;
}

const std::shared_ptr<const LiteralHashSet>& Set::shared_fast() const {
  shared_authoritative();
  return elements_->hashed;
}

bool Set::contains(const Literal& lit) const {
  const Elements& e = *elements_;
  if (e.index) return e.index->contains(lit);
  auto at = std::lower_bound(e.values.begin(), e.values.end(), lit,
                             [](const Value& element, const Literal& probe) { return order(element, probe) < 0; });
  return at != e.values.end() && order(*at, lit) == 0;
}

bool Set::contains(const Value& value) const {
  if (const Literal* lit = value.as_lit()) return contains(*lit);
  const Elements& e = *elements_;
  if (e.all_literals) return false;
  auto at = std::lower_bound(e.values.begin(), e.values.end(), value,
                             [](const Value& element, const Value& probe) { return order(element, probe) < 0; });
  return at != e.values.end() && order(*at, value) == 0;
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

// Whether dropping the record in place stays shallow: its values are literals and sets (a set
// defers its own collections), so no chain of records or extension values starts here.
bool drops_in_place(const RecordMap& record) {
  return std::all_of(record.begin(), record.end(), [](const RecordMap::value_type& entry) {
    const ValueKindTag tag = entry.second.kind().tag();
    return tag == ValueKindTag::Lit || tag == ValueKindTag::Set;
  });
}

}  // namespace

ValueKind::~ValueKind() {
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
  auto map = std::make_shared<const RecordMap>(RecordMap::from_pairs(std::move(pairs)));
  return Value(ValueKind(ValueKind::Record(std::move(map))), std::move(loc));
}

Value Value::empty_record(std::optional<Loc> loc) { return record({}, std::move(loc)); }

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
