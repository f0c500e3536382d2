#include "orvane_policy_core/ast/value.h"

#include <algorithm>
#include <variant>

#include "orvane_policy_core/ast/evaluation_error.h"
#include "orvane_policy_core/ast/extension_value.h"
#include "orvane_policy_core/kernel/deep_release.h"
#include "orvane_policy_core/kernel/text_escape.h"

namespace orvane_policy_core::ast {
namespace {

const std::shared_ptr<const ValueSet>& shared_empty_set() {
  static const auto empty = std::make_shared<const ValueSet>();
  return empty;
}

const std::shared_ptr<const LiteralHashSet>& shared_empty_fast() {
  static const auto empty = std::make_shared<const LiteralHashSet>();
  return empty;
}

std::strong_ordering from_weak(std::weak_ordering order) {
  if (order < 0) return std::strong_ordering::less;
  if (order > 0) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

// A pair of collections being walked side by side, element by element.
struct SetPair {
  ValueSet::const_iterator a, a_end, b, b_end;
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
      if (a.shared_authoritative() == b.shared_authoritative()) return std::strong_ordering::equal;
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

// Equality of the heads of two value kinds, in the same shape as `compare_heads`. Sets that
// both keep literal hash sets are decided by those, without a walk.
std::optional<bool> equal_heads(const ValueKind& x, const ValueKind& y, std::vector<PairFrame>& frames) {
  if (x.tag() != y.tag()) return false;
  switch (x.tag()) {
    case ValueKindTag::Lit:
      return *x.as_lit() == *y.as_lit();
    case ValueKindTag::Set: {
      const Set& a = *x.as_set();
      const Set& b = *y.as_set();
      if (a.shared_authoritative() == b.shared_authoritative()) return true;
      if (a.fast() && b.fast()) {
        if (a.shared_fast() == b.shared_fast()) return true;
        if (a.fast()->size() != b.fast()->size()) return false;
        return std::all_of(a.fast()->begin(), a.fast()->end(), [&](const Literal& lit) { return b.fast()->contains(lit); });
      }
      if (a.fast() || b.fast()) return false;
      if (a.size() != b.size()) return false;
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
  ValueSet::const_iterator next, end;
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

Set::Set() : authoritative_(shared_empty_set()), fast_(shared_empty_fast()) {}

Set::~Set() { kernel::release_children(authoritative_, fast_); }

Set Set::from_values(std::vector<Value> values) {
  auto authoritative = std::make_shared<ValueSet>();
  for (Value& value : values) {
    auto [at, inserted] = authoritative->insert(value);
    if (!inserted) {
      // Of equal values the one given last stays, with its own location.
      auto hint = authoritative->erase(at);
      authoritative->insert(hint, std::move(value));
    }
  }
  std::shared_ptr<LiteralHashSet> fast = std::make_shared<LiteralHashSet>();
  fast->reserve(authoritative->size());
  for (const Value& element : *authoritative) {
    const Literal* lit = element.as_lit();
    if (lit == nullptr) {
      fast.reset();
      break;
    }
    fast->insert(*lit);
  }
  return Set(std::move(authoritative), std::move(fast));
}

bool Set::contains(const Value& value) const {
  if (fast_) {
    const Literal* lit = value.as_lit();
    return lit != nullptr && fast_->contains(*lit);
  }
  return authoritative_->contains(value);
}

bool Set::is_subset(const Set& other) const {
  if (fast_ && other.fast_) {
    if (fast_->size() > other.fast_->size()) return false;
    return std::all_of(fast_->begin(), fast_->end(), [&](const Literal& lit) { return other.fast_->contains(lit); });
  }
  // Only the other set is all literals: this one holds a non-literal the other cannot have.
  if (!fast_ && other.fast_) return false;
  return std::all_of(begin(), end(), [&](const Value& v) { return other.authoritative_->contains(v); });
}

bool Set::is_disjoint(const Set& other) const {
  if (fast_ && other.fast_) {
    const LiteralHashSet& small = fast_->size() <= other.fast_->size() ? *fast_ : *other.fast_;
    const LiteralHashSet& large = &small == fast_.get() ? *other.fast_ : *fast_;
    return std::none_of(small.begin(), small.end(), [&](const Literal& lit) { return large.contains(lit); });
  }
  const ValueSet& small = size() <= other.size() ? *authoritative_ : *other.authoritative_;
  const ValueSet& large = &small == authoritative_.get() ? *other.authoritative_ : *authoritative_;
  return std::none_of(small.begin(), small.end(), [&](const Value& v) { return large.contains(v); });
}

// ---- ValueKind --------------------------------------------------------------------------------

ValueKind::~ValueKind() {
  if (auto* record = std::get_if<Record>(&value_)) {
    kernel::release_children(*record);
  } else if (auto* ext = std::get_if<Extension>(&value_)) {
    kernel::release_children(*ext);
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
        for (auto it = set.authoritative().rbegin(); it != set.authoritative().rend(); ++it) pending.push_back(&it->kind());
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
  auto map = std::make_shared<RecordMap>();
  for (auto& [name, value] : pairs) map->insert_or_assign(std::move(name), std::move(value));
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
