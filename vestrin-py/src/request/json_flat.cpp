// The one-pass reading of `input_json`: the text read straight into values, no document in
// between. It takes only what it is sure the full reader accepts with the same values, and
// declines everything else (every error among it), so the full reader stays the one that words
// errors.
//
// The reader is written once over the values it makes (`Values`): runtime values, or the engine's
// own values for a request context, which take no decimal and nest only as deep as the context's
// direct conversion does (anything else is declined, and that road decides), or no values at all:
// the engine's reading checked alone, for a decision that never reads the input. Each value is made
// once and moved once, into its container; a string without escapes is taken from the text as it
// stands, its plain characters passed eight at a time.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <forward_list>
#include <iterator>
#include <limits>
#include <memory>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/container/small_vector.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "orvane_policy_core/kernel/utf8.h"
#include "vestrin_language/authorize/request.h"
#include "vestrin_py/request/json_input.h"

namespace vestrin_py_native {

namespace {

using vestrin_language::interpreter::value::Record;
namespace core_ast = orvane_policy_core::ast;

// The members of `stack` from `start` on (a record's, in reading order, each a name and a value),
// sorted by name and handed to `take(count, each)` with their exact number once repeated names
// are dropped (a repeated name keeps its last value, as inserting one by one would), where
// `each(out)` calls `out(name, value)` for each in name order, the value to be moved from; then
// taken off the stack. The members' places are sorted, never the members: each value is moved
// once, into its place.
template <class Stack, class Take>
decltype(auto) take_sorted_members(Stack& stack, std::size_t start, Take&& take) {
  using Member = typename Stack::value_type;
  const std::size_t n = stack.size() - start;
  Member* members = stack.data() + start;
  std::uint32_t few[16];
  std::unique_ptr<std::uint32_t[]> many;
  std::uint32_t* order = few;
  if (n > std::size(few)) {
    many.reset(new std::uint32_t[n]);
    order = many.get();
  }
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  // Byte-wise by name, most pairs decided by their first bytes alone; equal names in reading order.
  const auto before = [&](std::uint32_t a, std::uint32_t b) {
    const std::string_view x = members[a].first;
    const std::string_view y = members[b].first;
    if (!x.empty() && !y.empty() && x[0] != y[0]) return static_cast<unsigned char>(x[0]) < static_cast<unsigned char>(y[0]);
    const int c = x.compare(y);
    return c != 0 ? c < 0 : a < b;
  };
  if (n <= std::size(few)) {
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint32_t moving = order[i];
      std::size_t j = i;
      for (; j > 0 && before(moving, order[j - 1]); --j) order[j] = order[j - 1];
      order[j] = moving;
    }
  } else {
    std::sort(order, order + n, before);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 < n && members[order[i + 1]].first == members[order[i]].first) continue;
    order[kept++] = order[i];
  }
  const auto each = [&](auto&& out) {
    for (std::size_t k = 0; k < kept; ++k) {
      Member& member = members[order[k]];
      out(member.first, member.second);
    }
  };
  struct Truncate {
    Stack& stack;
    std::size_t start;
    ~Truncate() { stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(start), stack.end()); }
  } truncate{stack, start};
  return std::forward<Take>(take)(kept, each);
}

// The same into a vector of entries of their exact number.
template <class Entry, class Stack>
std::vector<Entry> sorted_members(Stack& stack, std::size_t start) {
  return take_sorted_members(stack, start, [](std::size_t kept, const auto& each) {
    std::vector<Entry> sorted;
    sorted.reserve(kept);
    each([&](std::string_view name, auto& value) {
      sorted.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(std::move(value)));
    });
    return sorted;
  });
}

// The number of items of each long array of a text (`long_list` items or more), counted in one
// pass before the reader opens its first array: such a list is then made at its size, its items
// written once, into their place (growing a list, or a stack beside the lists, writes each item
// again, and for a long list every copy lands on fresh pages). Arrays are numbered in the order
// their `[` stand; a short one is not counted, so a deep text's many small arrays cost no room.
// Counted as a valid text is read (brackets inside strings are no tokens); for any other text a
// count is only wrong room, never a wrong value, and the reader declines that text anyway.
class ListSizes {
 public:
  static constexpr std::uint32_t long_list = 16;

  explicit ListSizes(std::string_view text) {
    count(text);
    // Arrays close inner first: sorted by their number once all are counted.
    std::sort(long_.begin(), long_.end());
  }
  // The count of the next array in text order, 0 for a short one.
  std::size_t next() {
    const std::size_t number = opened_++;
    while (read_ < long_.size() && long_[read_].first < number) ++read_;
    return read_ < long_.size() && long_[read_].first == number ? long_[read_].second : 0;
  }

 private:
  // One pass, a table telling each byte's part: most bytes of a long list are its items' own
  // characters, passed at one load and one comparison.
  enum Part : std::uint8_t { Value, Blank, Quote, OpenList, OpenRecord, Close, Comma };
  static constexpr std::array<Part, 256> parts = [] {
    std::array<Part, 256> table{};
    table.fill(Value);
    table[' '] = table['\t'] = table['\n'] = table['\r'] = Blank;
    table['"'] = Quote;
    table['['] = OpenList;
    table['{'] = OpenRecord;
    table[']'] = table['}'] = Close;
    table[','] = Comma;
    return table;
  }();
  void count(std::string_view text) {
    // Per open container: its commas (at its own level), whether a value has begun in it, and
    // for an array its number in text order (records: none). Deeper than the reader reads,
    // counting stops: the reader declines the text.
    constexpr std::size_t most = max_json_depth + 2;
    std::array<std::uint32_t, most> commas;
    std::array<bool, most> holds;
    std::array<std::size_t, most> number;
    constexpr std::size_t record = SIZE_MAX;
    std::size_t depth = 0;
    std::size_t arrays = 0;
    const char* at = text.data();
    const char* const end = at + text.size();
    for (; at < end; ++at) {
      switch (parts[static_cast<unsigned char>(*at)]) {
        case Blank:
          break;
        case Value:
          if (depth > 0) holds[depth - 1] = true;
          break;
        case Comma:
          if (depth > 0) ++commas[depth - 1];
          break;
        case Quote:
          if (depth > 0) holds[depth - 1] = true;
          for (++at; at < end && *at != '"'; ++at) {
            if (*at == '\\') ++at;
          }
          break;
        case OpenList:
        case OpenRecord:
          if (depth > 0) holds[depth - 1] = true;
          if (depth == most) return;
          commas[depth] = 0;
          holds[depth] = false;
          number[depth] = *at == '[' ? arrays++ : record;
          ++depth;
          break;
        case Close: {
          if (depth == 0) return;
          --depth;
          const std::uint32_t items = holds[depth] ? commas[depth] + 1 : 0;
          if (number[depth] != record && items >= long_list) long_.emplace_back(number[depth], items);
          break;
        }
      }
    }
  }
  std::vector<std::pair<std::size_t, std::uint32_t>> long_;  // an array's number and its count
  std::size_t opened_ = 0;
  std::size_t read_ = 0;
};

// The items of the open runtime lists. A long list (its count known, `ListSizes`) is written in
// a vector of its own with room for all its items and moved out whole; a short one is written
// in a buffer its depth keeps from list to list, then moved into a vector of its exact size.
// Either way each list is one allocation of its size. `size()` is the number of open lists.
template <class T>
class OpenLists {
 public:
  using value_type = T;

  std::size_t size() const { return open_; }
  // `room` 0: a short list.
  void open(std::size_t room) {
    if (open_ == lists_.size()) lists_.emplace_back();
    List& list = lists_[open_++];
    list.own = room > 0;
    if (list.own) {
      list.items = {};
      list.items.reserve(room);
    }
  }
  template <class... Args>
  void emplace_back(Args&&... args) {
    lists_[open_ - 1].items.emplace_back(std::forward<Args>(args)...);
  }
  // The innermost open list, closed.
  std::vector<T> take_last() {
    List& list = lists_[--open_];
    if (list.own) return std::exchange(list.items, {});
    std::vector<T> exact;
    exact.reserve(list.items.size());
    std::move(list.items.begin(), list.items.end(), std::back_inserter(exact));
    list.items.clear();
    return exact;
  }

 private:
  struct List {
    std::vector<T> items;
    bool own = false;  // the list's own vector, else its depth's buffer
  };
  std::vector<List> lists_;  // per depth; the open ones first
  std::size_t open_ = 0;
};

// Runtime values, as `json_to_vestrin` makes them.
struct RuntimeValues {
  using Value = vestrin_language::interpreter::value::Value;
  using Entry = Record::Entry;
  // What a value without children is made as before it takes its place.
  using Scalar = Value;
  // The reader's stacks: the members of open records, in reading order, sorted when one closes
  // (each name a view of the text, or of the reader's copy where it holds an escape), and the
  // items of open lists. The first few live in the reader itself, so a small input allocates no
  // stack.
  using Members = boost::container::small_vector<std::pair<std::string_view, Value>, 8>;
  using Items = OpenLists<Value>;
  static constexpr bool takes_decimals = true;
  static constexpr std::size_t max_open = max_json_depth;
  static constexpr bool makes_values = true;
  // A list keeps every item it is given.
  static constexpr bool collapses_lists = false;

  static Value string(std::string_view text) { return Value(std::in_place_type<std::string>, text); }
  static Value boolean(bool b) { return Value::boolean(b); }
  static Value null() { return Value::null(); }
  static Value long_(std::int64_t n) { return Value::long_(n); }
  static Value decimal(std::string text) { return Value::decimal(std::move(text)); }
  // The items or members of `stack` from `start` on as one container, taken off the stack.
  // Runtime lists are owned vectors: nothing to share between them.
  struct Recent {};
  static void open_list(Items& items, std::size_t room) { items.open(room); }
  static Value close_set(Items& items, std::size_t, Recent&, std::size_t) { return Value::set(items.take_last()); }
  static Record record_of(Members& members, std::size_t start) {
    Record record;
    if (members.size() > start) record.mutable_entries() = sorted_members<Entry>(members, start);
    return record;
  }
  static Value close_record(Members& members, std::size_t start) { return Value::record(record_of(members, start)); }
};

// The engine's values, as the context's direct conversion (`value_to_core_value`) makes them of
// the runtime values: null is the empty string, a list is a set (equal items collapse), a record
// keeps its names in order. Decimals and containers at the conversion's depth limit are declined.
// A set is built straight from the reader's stack into its one block, a record's entries into
// one array; an empty record is the one shared empty record.
struct EngineValues {
  using Value = core_ast::Value;
  // A value without children as it is read: what its literal is made of, the literal made once,
  // in the slot the value takes (a literal moved on its way there costs a visit of its variant
  // at each step, and one more to drop what was left behind).
  struct Scalar {
    enum class Kind : std::uint8_t { Text, Bool, Long };
    Kind kind;
    bool boolean = false;
    std::int64_t number = 0;
    std::string_view text;  // of the text read, or of the reader's scratch text until the next string
  };
  // The reader's stacks, as for runtime values: a record's members sorted into the record once it
  // closes, a repeated name taking its last value.
  using Members = boost::container::small_vector<std::pair<std::string_view, Value>, 8>;
  using Items = boost::container::small_vector<Value, 16>;
  static constexpr bool takes_decimals = false;
  static constexpr bool makes_values = true;
  // A list becomes a set, whose equal items collapse into one.
  static constexpr bool collapses_lists = true;
  static std::size_t collapse(std::span<Value> items) { return core_ast::Set::collapse(items); }
  // The input record is the conversion's depth 0, an open container at depth `open.size()`.
  static constexpr std::size_t max_open = vestrin_language::api::direct_value_depth_limit;
  // Items wait on one stack, with room for the list's items at its top.
  // Grown as a vector grows, never by a little: the lists of a deep text open one on another.
  static void open_list(Items& items, std::size_t room) {
    if (items.size() + room > items.capacity()) items.reserve(std::max(items.size() + room, 2 * items.capacity()));
  }

  static Scalar string(std::string_view text) { return Scalar{Scalar::Kind::Text, false, 0, text}; }
  static Scalar boolean(bool b) { return Scalar{Scalar::Kind::Bool, b, 0, {}}; }
  static Scalar null() { return Scalar{Scalar::Kind::Text, false, 0, {}}; }
  static Scalar long_(std::int64_t n) { return Scalar{Scalar::Kind::Long, false, n, {}}; }
  static Scalar decimal(std::string) = delete;
  // `make(what)` of what the scalar's literal is made of.
  template <class Make>
  static void made_of(const Scalar& scalar, Make&& make) {
    switch (scalar.kind) {
      case Scalar::Kind::Text: make(scalar.text); return;
      case Scalar::Kind::Bool: make(scalar.boolean); return;
      case Scalar::Kind::Long: make(scalar.number); return;
    }
  }
  // The list of at most one item closed last at each depth. Values are immutable and shared, so a
  // list whose item is that set's element is that set: it is shared, not made again. Nesting is
  // made of such lists, and inputs repeat it (a member of nested lists per record, a list of like
  // lists): a repeated nesting then costs its outer level alone, and the first call touches fewer
  // fresh pages. Longer lists are made as they come, at no cost for this.
  using Recent = boost::container::small_vector<core_ast::Set, 8>;
  // The same value, known without a walk: one literal, or one shared set or record.
  static bool alike(const Value& a, const Value& b) {
    const core_ast::ValueKind& x = a.kind();
    const core_ast::ValueKind& y = b.kind();
    if (x.tag() != y.tag()) return false;
    switch (x.tag()) {
      case core_ast::ValueKindTag::Lit: return *x.as_lit() == *y.as_lit();
      case core_ast::ValueKindTag::Set: return x.as_set()->shares_elements(*y.as_set());
      case core_ast::ValueKindTag::Record: return x.as_record() == y.as_record();
      case core_ast::ValueKindTag::ExtensionValue: return false;
    }
    return false;
  }
  static Value close_set(Items& items, std::size_t start, Recent& recent, std::size_t depth) {
    const std::span<Value> closing(items.data() + start, items.size() - start);
    core_ast::Set* last = nullptr;
    if (closing.size() <= 1) {
      if (recent.size() <= depth) recent.resize(depth + 1);
      last = &recent[depth];
    }
    // The empty set a depth starts with is the set of an empty list.
    const bool same = last != nullptr && last->size() == closing.size() &&
                      (closing.empty() || alike(closing.front(), *last->begin()));
    core_ast::Set set = same ? *last : core_ast::Set::from_moved(closing);
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(start), items.end());
    if (last != nullptr && !same) *last = set;
    return Value(core_ast::ValueKind(std::move(set)));
  }
  static Value close_record(Members& members, std::size_t start) {
    if (members.size() == start) return Value::empty_record();
    return Value(core_ast::ValueKind(core_ast::ValueKind::Record(shared_record(members, start))));
  }
  // The record of the members from `start` on, in one block with its entries.
  static std::shared_ptr<const core_ast::RecordMap> shared_record(Members& members, std::size_t start,
                                                                 std::size_t extra_room = 0) {
    return take_sorted_members(members, start, [&](std::size_t kept, const auto& each) {
      return core_ast::RecordMap::make_shared(kept + extra_room, [&](core_ast::RecordMap& map) {
        each([&](std::string_view name, Value& value) { map.append_sorted(name, std::move(value)); });
      });
    });
  }
};

// A stack of values that holds none, only their number: what a reading that makes no value keeps
// of the members and items it passes.
template <class T>
class Counted {
 public:
  using value_type = T;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  template <class... Args>
  void emplace_back(Args&&...) {
    ++size_;
  }
  void truncate(std::size_t size) { size_ = size; }

 private:
  std::size_t size_ = 0;
};

// No values: the engine's reading, checked. Its limits are the engine values' own, so exactly the
// texts that reading takes are taken; what only shapes values is left out (no set collapses, no
// list is counted ahead, no escaped text is kept), and the stacks are counts.
struct CheckedValues {
  struct Value {};
  using Scalar = Value;
  using Members = Counted<std::pair<std::string_view, Value>>;
  using Items = Counted<Value>;
  static constexpr bool takes_decimals = EngineValues::takes_decimals;
  static constexpr std::size_t max_open = EngineValues::max_open;
  static constexpr bool makes_values = false;
  static constexpr bool collapses_lists = false;

  static Value string(std::string_view) { return {}; }
  static Value boolean(bool) { return {}; }
  static Value null() { return {}; }
  static Value long_(std::int64_t) { return {}; }
  static Value decimal(std::string) = delete;
  struct Recent {};
  static void open_list(Items&, std::size_t) {}
  static Value close_set(Items& items, std::size_t start, Recent&, std::size_t) {
    items.truncate(start);
    return {};
  }
  static Value close_record(Members& members, std::size_t start) {
    members.truncate(start);
    return {};
  }
};

// Where a reading that makes no value decodes a string with an escape: nowhere. The escape is
// checked all the same; its characters are dropped.
struct Discarded {
  void clear() {}
  void append(const char*, std::size_t) {}
  Discarded& operator+=(char) { return *this; }
  operator std::string_view() const { return {}; }
};

template <class Values>
class DirectReader {
 public:
  using Value = typename Values::Value;
  using Scalar = typename Values::Scalar;
  using Members = typename Values::Members;
  using Member = typename Members::value_type;
  // A string's characters once it has an escape: kept where values are made.
  using Decoded = std::conditional_t<Values::makes_values, std::string, Discarded>;

  explicit DirectReader(std::string_view text) : text_(text) {}

  // Whether the text is an object the reader takes; its members are then `members()`.
  bool read() {
    skip_space();
    if (!take('{')) return false;
    if (!read_object_body()) return false;
    skip_space();
    return at_ == text_.size();
  }
  // The top-level object's members in reading order, once `read` took the text.
  Members& members() { return members_; }

 private:
  // An open object or array below the top-level object, waiting for its next member. Its values
  // so far sit at the ends of the reader's two stacks, from `start` on, so an open container
  // holds no buffer of its own and a closed one is made once at its exact size: a level of
  // nesting costs its value, never spare room.
  struct Frame {
    bool object;
    std::size_t start;  // its first member in `members_`, or item in `items_`
    std::string_view key;  // the name of an object's member being read
    // An array of values that collapse into a set is collapsed on the stack once it holds this
    // many items, so that a long list of few distinct values never holds them all.
    std::size_t collapse_at = first_collapse;
  };
  static constexpr std::size_t first_collapse = 4096;
  static constexpr std::size_t run_check_from = 16;

  // The members of the object whose `{` was just taken, up to its `}`. Nested values are read
  // with an explicit stack of open containers, so nesting costs heap; past `max_json_depth`
  // levels the text is declined (the full reader words that error).
  bool read_object_body() {
    boost::container::small_vector<Frame, 8> open;
    // Whether the innermost open container (the top-level object when `open` is empty) is an object.
    auto in_object = [&] { return open.empty() || open.back().object; };
    bool first = true;
    while (true) {
      skip_space();
      // The container's end, or (after the first) a comma before the next member.
      const char close = in_object() ? '}' : ']';
      if (take(close)) {
        if (open.empty()) return true;
        Frame done = std::move(open.back());
        open.pop_back();
        place(open, done.object ? Values::close_record(members_, done.start) : Values::close_set(items_, done.start, recent_sets_, open.size()));
        first = false;
        continue;
      }
      if (!first) {
        if (!take(',')) return false;
        skip_space();
      }
      if (in_object()) {
        // Read into the place the member takes it from.
        std::string_view& key = open.empty() ? pending_top_ : open.back().key;
        auto name = string(scratch_);
        if (!name) return false;
        if constexpr (Values::makes_values) {
          // A name decoded into the scratch text is kept apart: the next string reuses it.
          key = name->data() == scratch_.data() ? std::string_view(decoded_names_.emplace_front(*name)) : *name;
        }
        skip_space();
        if (!take(':')) return false;
        skip_space();
      }
      // The value: a container opens a frame, a scalar is placed at once.
      if (at_ == text_.size()) return false;
      const char c = text_[at_];
      if (c == '{' || c == '[') {
        if (open.size() + 1 >= std::min(max_json_depth, Values::max_open)) return false;
        ++at_;
        if (c == '[') {
          // A short text holds no list long enough to pay for counting; nor does a reading that
          // makes no list.
          std::size_t room = 0;
          if constexpr (Values::makes_values) {
            if (!list_sizes_ && text_.size() >= counted_text) list_sizes_.emplace(text_);
            room = list_sizes_ ? list_sizes_->next() : 0;
          }
          Values::open_list(items_, room);
        }
        open.push_back(Frame{c == '{', c == '{' ? members_.size() : items_.size(), {}, first_collapse});
        first = true;
        continue;
      }
      if (!scalar([&](Scalar&& value) { place(open, std::move(value)); })) return false;
      first = false;
    }
  }

  // A finished value (or the scalar it is made of, made there) into the innermost open container.
  template <class Open, class Made>
  void place(Open& open, Made&& value) {
    if constexpr (std::is_same_v<std::remove_cvref_t<Made>, Scalar> && !std::is_same_v<Scalar, Value>) {
      Values::made_of(value, [&](const auto& what) { put(open, what); });
    } else {
      put(open, std::forward<Made>(value));
    }
  }
  // The value made of `value` in its place, which it enters once.
  template <class Open, class Made>
  void put(Open& open, Made&& value) {
    if (open.empty() || open.back().object) {
      members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(open.empty() ? pending_top_ : open.back().key),
                            std::forward_as_tuple(std::forward<Made>(value)));
    } else {
      items_.emplace_back(std::forward<Made>(value));
      if constexpr (Values::collapses_lists) {
        Frame& array = open.back();
        // In a long list, an item like the one before it adds nothing to the set: a run of like
        // items (a list of ones) is held as one, never sorted. A short list (a request's usual
        // few tags) is collapsed once, at no cost per item for this.
        if (items_.size() - array.start >= run_check_from &&
            Values::alike(items_[items_.size() - 1], items_[items_.size() - 2])) {
          items_.pop_back();
          return;
        }
        if (items_.size() - array.start >= array.collapse_at) {
          const std::size_t kept = Values::collapse(std::span<Value>(items_.data() + array.start, items_.size() - array.start));
          items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(array.start + kept), items_.end());
          // Twice what was kept: collapsing costs its items a sort, so each item is sorted a few times at most.
          array.collapse_at = std::max(first_collapse, 2 * kept);
        }
      }
    }
  }

  // Inlined, and a byte above the space ends it at one comparison: most calls find no space or
  // one, and a call made for every token must cost little more than that test.
  [[gnu::always_inline]] void skip_space() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (static_cast<unsigned char>(c) > ' ' || (c != ' ' && c != '\t' && c != '\n' && c != '\r')) return;
      ++at_;
    }
  }
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool take_word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Four hexadecimal digits.
  bool hex4(std::uint32_t& out) {
    if (text_.size() - at_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        out |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        out |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // The length of the well-formed UTF-8 sequence starting at `at_` (a lead byte of 0x80 or more),
  // or 0 (the ranges of RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF).
  std::size_t utf8_sequence() const {
    const auto byte = [&](std::size_t i) -> unsigned {
      return at_ + i < text_.size() ? static_cast<unsigned char>(text_[at_ + i]) : 0u;
    };
    const auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    const unsigned b0 = byte(0);
    if (in(b0, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? 2 : 0;
    if (b0 == 0xE0) return in(byte(1), 0xA0, 0xBF) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
    if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) return in(byte(1), 0x80, 0xBF) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
    if (b0 == 0xED) return in(byte(1), 0x80, 0x9F) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
    if (b0 == 0xF0) {
      return in(byte(1), 0x90, 0xBF) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
    }
    if (in(b0, 0xF1, 0xF3)) {
      return in(byte(1), 0x80, 0xBF) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
    }
    if (b0 == 0xF4) {
      return in(byte(1), 0x80, 0x8F) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
  }

  // Neither a quote, a backslash, a control character, DEL nor a byte of a multi-byte sequence.
  static bool plain(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7f && u != '"' && u != '\\';
  }

  // Bytes of a word that are not plain (`plain`), each marked by its high bit. Above the first
  // one a mark may be false (a borrow runs upward), so only the lowest mark is read.
  static std::uint64_t non_plain(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = ones * 0x80;
    const std::uint64_t control = (word - ones * 0x20) & ~word & highs;
    const std::uint64_t del_or_high = (((word & ~highs) + ones) | word) & highs;
    const std::uint64_t quote = word ^ (ones * '"');
    const std::uint64_t backslash = word ^ (ones * '\\');
    return control | del_or_high | ((quote - ones) & ~quote & highs) | ((backslash - ones) & ~backslash & highs);
  }

  // Past the plain characters from `at_`: sixteen at a time while sixteen remain (where the
  // processor compares sixteen bytes at once), then eight at a time while eight remain.
  void skip_plain() {
#if defined(__SSE2__)
    while (text_.size() - at_ >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + at_));
      // Printable ASCII is 0x20..0x7E: byte - 0x20 below 0x5F, compared as signed bytes with the
      // top bit flipped.
      const __m128i shifted = _mm_xor_si128(_mm_sub_epi8(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8(char(0x80)));
      const __m128i printable = _mm_cmplt_epi8(shifted, _mm_set1_epi8(char(0x5F ^ 0x80)));
      const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
      const unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(special, printable))) ^ 0xFFFFu;
      if (marks != 0) {
        at_ += static_cast<std::size_t>(std::countr_zero(marks));
        return;
      }
      at_ += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
      while (text_.size() - at_ >= 8) {
        std::uint64_t word;
        std::memcpy(&word, text_.data() + at_, 8);
        if (const std::uint64_t marks = non_plain(word); marks != 0) {
          at_ += static_cast<std::size_t>(std::countr_zero(marks)) / 8;
          return;
        }
        at_ += 8;
      }
    }
    while (at_ < text_.size() && plain(text_[at_])) ++at_;
  }

  // A string: its characters where the text holds them as they are (no escape), else decoded
  // into `decoded`. Runs of plain characters are passed whole. Inlined: called for every name
  // and string, and a reader with
  // three kinds of values otherwise leaves it out of line.
  [[gnu::always_inline]] std::optional<std::string_view> string(Decoded& decoded) {
    if (!take('"')) return std::nullopt;
    const std::size_t start = at_;
    skip_plain();
    // The common case, plain characters up to the quote, without the general loop's frame.
    if (at_ < text_.size() && text_[at_] == '"') {
      ++at_;
      return std::string_view(text_.data() + start, at_ - 1 - start);
    }
    return string_rest(start, decoded);
  }

  // The rest of a string that does not end at its first run of plain characters.
  [[gnu::noinline]] std::optional<std::string_view> string_rest(std::size_t start, Decoded& decoded) {
    std::size_t run = start;
    bool escaped = false;
    while (true) {
      skip_plain();
      if (at_ == text_.size()) return std::nullopt;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        if (!escaped) return std::string_view(text_.data() + start, at_ - 1 - start);
        decoded.append(text_.data() + run, at_ - 1 - run);
        return std::string_view(decoded);
      }
      if (c < 0x20) return std::nullopt;
      if (c >= 0x80) {
        const std::size_t length = utf8_sequence();
        if (length == 0) return std::nullopt;
        at_ += length;
        continue;
      }
      if (c != '\\') {
        ++at_;
        continue;
      }
      if (!escaped) {
        decoded.clear();
        escaped = true;
      }
      decoded.append(text_.data() + run, at_ - run);
      ++at_;
      if (at_ == text_.size()) return std::nullopt;
      const char e = text_[at_++];
      switch (e) {
        case '"': decoded += '"'; break;
        case '\\': decoded += '\\'; break;
        case '/': decoded += '/'; break;
        case 'b': decoded += '\b'; break;
        case 'f': decoded += '\f'; break;
        case 'n': decoded += '\n'; break;
        case 'r': decoded += '\r'; break;
        case 't': decoded += '\t'; break;
        case 'u': {
          std::uint32_t code = 0;
          if (!hex4(code)) return std::nullopt;
          if (code >= 0xDC00 && code <= 0xDFFF) return std::nullopt;  // a low surrogate alone
          if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          if constexpr (Values::makes_values) orvane_policy_core::kernel::append_utf8(decoded, static_cast<char32_t>(code));
          break;
        }
        default:
          return std::nullopt;
      }
      run = at_;
    }
  }

  // A value that is no container, handed to `sink` as it is made; false where none is read.
  template <class Sink>
  bool scalar(Sink&& sink) {
    if (at_ == text_.size()) return false;
    const char c = text_[at_];
    if (c == '"') {
      auto text = string(scratch_);
      if (!text) return false;
      sink(Values::string(*text));
      return true;
    }
    // A word is known by its first letter: a number (most scalars of a long list) is tried
    // against none of them.
    if (c == 't' || c == 'f' || c == 'n') {
      if (take_word("true")) {
        sink(Values::boolean(true));
        return true;
      }
      if (take_word("false")) {
        sink(Values::boolean(false));
        return true;
      }
      if (take_word("null")) {
        sink(Values::null());
        return true;
      }
      return false;
    }
    auto value = number();
    if (!value) return false;
    sink(*std::move(value));
    return true;
  }

  // `-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?`, valued as the full reader and the conversion
  // value it: an integer that fits 64 signed bits is a `Long`; an unsigned one that fits 64 bits
  // is a `Decimal` of its digits; everything else is the nearest 64-bit float's `float_text`
  // (declined when out of the float range either way, which the full reader words).
  std::optional<Scalar> number() {
    const std::size_t start = at_;
    const bool negative = take('-');
    const auto digit = [&] { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; };
    if (!digit()) return std::nullopt;
    // The integer part valued as it is passed: up to 18 digits it cannot overflow, and most
    // numbers of an input are such integers, which then need no second reading.
    std::uint64_t whole = 0;
    const std::size_t digits_from = at_;
    if (text_[at_] == '0') {
      ++at_;
      if (digit()) return std::nullopt;  // a leading zero
    } else {
      while (digit()) {
        whole = whole * 10 + static_cast<std::uint64_t>(text_[at_] - '0');
        ++at_;
      }
    }
    const bool short_integer = at_ - digits_from <= 18;
    bool integral = true;
    if (take('.')) {
      if (!digit()) return std::nullopt;
      while (digit()) ++at_;
      integral = false;
    }
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digit()) return std::nullopt;
      while (digit()) ++at_;
      integral = false;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    if (integral && short_integer) {
      if (!negative) return Values::long_(static_cast<std::int64_t>(whole));
      return Values::long_(-static_cast<std::int64_t>(whole));
    }
    if (integral) {
      if (negative) {
        std::int64_t value = 0;
        if (auto [end, error] = std::from_chars(first, last, value); error == std::errc() && end == last) {
          return Values::long_(value);
        }
      } else {
        std::uint64_t value = 0;
        if (auto [end, error] = std::from_chars(first, last, value); error == std::errc() && end == last) {
          if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return Values::long_(static_cast<std::int64_t>(value));
          }
          if constexpr (!Values::takes_decimals) {
            return std::nullopt;
          } else {
            return Values::decimal(std::to_string(value));
          }
        }
      }
    }
    if (!Values::takes_decimals) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
    if constexpr (Values::takes_decimals) {
      return Values::decimal(float_text(value));
    } else {
      return std::nullopt;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string_view pending_top_;  // the name of the top-level object's member being read
  Decoded scratch_;               // a string's characters once it has an escape
  // Names that hold an escape, decoded: the members' names view them (a list never moves them).
  std::forward_list<std::string> decoded_names_;
  // The members of every open object, the top-level one first, and the items of every open
  // array, innermost last.
  Members members_;
  typename Values::Items items_;
  typename Values::Recent recent_sets_;
  // The item count of each long array of the text, counted when the first array opens.
  static constexpr std::size_t counted_text = 4096;
  std::optional<ListSizes> list_sizes_;
};

// The text of an object that the one-pass reading takes, cut down to the members along some
// paths: each member a path goes on through is kept (its name as written), read whole where a
// path ends at it, cut down in turn where it is an object, and `null` otherwise (a path through
// anything but an object finds nothing, whatever it holds). Every other member is left out, and
// a repeated name is kept each time, so the last still wins. Nothing for text it cannot follow.
class PathCutter {
 public:
  using Path = std::vector<std::string>;

  explicit PathCutter(std::string_view text) : text_(text) {}

  std::optional<std::string> cut(const std::vector<Path>& paths) {
    std::vector<const Path*> live;
    for (const Path& path : paths) live.push_back(&path);
    skip_space();
    if (!at('{') || !object(live, 0)) return std::nullopt;
    return std::move(out_);
  }

 private:
  bool at(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool take(char c) {
    if (!at(c)) return false;
    ++at_;
    return true;
  }
  // Inlined, and a byte above the space ends it at one comparison: most calls find no space or
  // one, and a call made for every token must cost little more than that test.
  [[gnu::always_inline]] void skip_space() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (static_cast<unsigned char>(c) > ' ' || (c != ' ' && c != '\t' && c != '\n' && c != '\r')) return;
      ++at_;
    }
  }
  // Past a string whose quote is at `at_`; its characters decoded into `decoded` when asked.
  bool string(std::string* decoded) {
    if (!take('"')) return false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        if (decoded) *decoded += c;
        continue;
      }
      if (at_ == text_.size()) return false;
      const char e = text_[at_++];
      if (e != 'u') {
        if (decoded) {
          static constexpr std::string_view from = "\"\\/bfnrt";
          static constexpr std::string_view to = "\"\\/\b\f\n\r\t";
          const std::size_t which = from.find(e);
          if (which == std::string_view::npos) return false;
          *decoded += to[which];
        }
        continue;
      }
      std::uint32_t code = 0;
      if (!hex4(code)) return false;
      if (code >= 0xD800 && code <= 0xDBFF) {
        std::uint32_t low = 0;
        if (!take('\\') || !take('u') || !hex4(low)) return false;
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      }
      if (decoded) orvane_policy_core::kernel::append_utf8(*decoded, static_cast<char32_t>(code));
    }
    return false;
  }
  bool hex4(std::uint32_t& out) {
    if (text_.size() - at_ < 4) return false;
    const auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, out, 16);
    if (error != std::errc() || end != text_.data() + at_ + 4) return false;
    at_ += 4;
    return true;
  }
  // Past any value.
  bool skip_value() {
    if (at('"')) return string(nullptr);
    if (at('{') || at('[')) {
      std::size_t depth = 0;
      while (at_ < text_.size()) {
        const char c = text_[at_];
        if (c == '"') {
          if (!string(nullptr)) return false;
          continue;
        }
        ++at_;
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return true;
      }
      return false;
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && std::string_view(",}] \t\n\r").find(text_[at_]) == std::string_view::npos) ++at_;
    return at_ > start;
  }
  // The object at `at_`, its members along `live` (at their name `depth`) written out.
  bool object(const std::vector<const Path*>& live, std::size_t depth) {
    ++at_;
    out_ += '{';
    bool first = true;
    std::string name;
    skip_space();
    if (take('}')) {
      out_ += '}';
      return true;
    }
    while (true) {
      skip_space();
      const std::size_t name_start = at_;
      name.clear();
      if (!string(&name)) return false;
      const std::string_view written = text_.substr(name_start, at_ - name_start);
      skip_space();
      if (!take(':')) return false;
      skip_space();
      bool whole = false;
      std::vector<const Path*> next;
      for (const Path* path : live) {
        if ((*path)[depth] != name) continue;
        if (path->size() == depth + 1) {
          whole = true;
        } else {
          next.push_back(path);
        }
      }
      const std::size_t value_start = at_;
      if (whole || !next.empty()) {
        if (!first) out_ += ',';
        first = false;
        out_ += written;
        out_ += ':';
        if (whole) {
          if (!skip_value()) return false;
          out_ += text_.substr(value_start, at_ - value_start);
        } else if (at('{')) {
          if (!object(next, depth + 1)) return false;
        } else {
          if (!skip_value()) return false;
          out_ += "null";
        }
      } else if (!skip_value()) {
        return false;
      }
      skip_space();
      if (take(',')) continue;
      if (!take('}')) return false;
      out_ += '}';
      return true;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string out_;
};

}  // namespace

// The members' names may view the reader's own copies: each reader outlives what is made of them.

std::optional<Record> read_input_object(std::string_view text) {
  DirectReader<RuntimeValues> reader(text);
  if (!reader.read()) return std::nullopt;
  return RuntimeValues::record_of(reader.members(), 0);
}

std::optional<EngineInput> read_input_value(std::string_view text) {
  DirectReader<EngineValues> reader(text);
  if (!reader.read()) return std::nullopt;
  if (reader.members().empty()) return EngineInput{};
  return EngineInput{EngineValues::close_record(reader.members(), 0)};
}

std::optional<CheckedInput> check_input_value(std::string_view text) {
  DirectReader<CheckedValues> reader(text);
  if (!reader.read()) return std::nullopt;
  return CheckedInput{!reader.members().empty()};
}

std::optional<Record> read_input_paths(std::string_view text, const std::vector<std::vector<std::string>>& paths) {
  // An empty path (the input whole) is not one this cuts along.
  for (const auto& path : paths) {
    if (path.empty()) return std::nullopt;
  }
  auto cut = PathCutter(text).cut(paths);
  if (!cut) return std::nullopt;
  return read_input_object(*cut);
}

}  // namespace vestrin_py_native
