/*
 * Indexes a growing event history so that events can be found by signature, by joined field value
 * and by time window without rescanning it. Each append records the event's position in the lists
 * of the matching specs and extends the running sums and distinct values kept for those lists.
 * Once timestamps have fallen back often enough, appends also build time orders, made of sorted
 * power-of-two blocks, working through the events already held in bounded steps. An order speaks
 * for its list only when both have the same number of entries.
 */
#include "vestrin_language/engine/history_index.h"

#include <algorithm>
#include <limits>
#include <new>

#include "vestrin_language/interpreter/eval.h"

namespace vestrin_language::engine {

// Returns the id a triple already has, or gives it the next one. The earliest triples are also
// copied into first_ under the same id and compared there without a map lookup; by_action_id_
// holds every triple, so a scan of its bucket is complete.
std::uint32_t SignatureTable::intern(std::span<const std::string> action_path, std::string_view action_id,
                                     std::string_view kind) {
  auto same = [&](const Triple& triple) {
    return triple.kind == kind && std::ranges::equal(triple.action_path, action_path);
  };
  for (const Numbered& known : first_) {
    if (known.action_id == action_id && same(known.triple)) return known.triple.id;
  }
  // While every triple is among the scanned ones, a miss there is a new triple.
  auto found = by_action_id_.find(action_id);
  if (found == by_action_id_.end()) found = by_action_id_.emplace(std::string(action_id), std::vector<Triple>()).first;
  if (next_ > scanned) {
    for (const Triple& triple : found->second) {
      if (same(triple)) return triple.id;
    }
  }
  found->second.push_back(Triple{{action_path.begin(), action_path.end()}, std::string(kind), next_});
  if (first_.size() < scanned) first_.push_back({std::string(action_id), found->second.back()});
  return next_++;
}

void TimeOrder::push(std::int64_t timestamp) {
  entries_.push_back(timestamp);
  // Ascending, so a block whose halves finish in this push may start in it.
  for (std::size_t k = 1; (std::size_t{1} << k) <= entries_.size(); ++k) {
    // Levels up to read_through can merge a whole block here, so it is finished by the push that
    // brings its last entry. Higher levels move at most step entries per push, which spreads a
    // long merge over many pushes.
    merge(k, k <= read_through ? std::size_t{1} << k : step);
  }
}

// Returns false when a half it needs is unfinished, true when the budget is used up. It adds at
// most one level, so new levels must be asked for in ascending k, as push does.
bool TimeOrder::merge(std::size_t k, std::size_t budget) {
  if (levels_.size() < k) {
    levels_.emplace_back(k);
    sources_.emplace_back(k);
    taken_.push_back(0);
  }
  BlockStore<std::int64_t>& level = levels_[k - 1];
  BlockStore<std::uint32_t>& source = sources_[k - 1];
  const std::size_t half = std::size_t{1} << (k - 1);
  while (budget > 0) {
    const std::size_t first = (level.size() >> k) << k;
    if (!finished(k - 1, first) || !finished(k - 1, first + half)) return false;
    const auto left = block(k - 1, first), right = block(k - 1, first + half);
    // A merge that keeps the left entry first among equal timestamps, recording where each came from.
    const std::uint32_t* left_source = k > 1 ? sources_[k - 2].block(first) : nullptr;
    const std::uint32_t* right_source = k > 1 ? sources_[k - 2].block(first + half) : nullptr;
    // A merge resumes from the level's size and taken_. With k = 2, size 6 and taken_ 1, the block
    // starts at 4 and holds two entries, one from the left, so j is 1.
    std::size_t i = taken_[k - 1], j = level.size() - first - i;
    for (; budget > 0 && (i < half || j < half); --budget) {
      if (j == half || (i < half && !(right[j] < left[i]))) {
        level.push_back(left[i]);
        source.push_back(left_source != nullptr ? left_source[i] : 0);
        ++i;
      } else {
        level.push_back(right[j]);
        // Sources are offsets within the block, so those from the right are shifted by half.
        // Timestamps 5, 3, 4, 3 give halves 3, 5 and 3, 4, each with sources 1, 0; merged they are
        // 3, 3, 4, 5 with sources 1, 3, 2, 0.
        source.push_back(static_cast<std::uint32_t>(half + (right_source != nullptr ? right_source[j] : 0)));
        ++j;
      }
    }
    taken_[k - 1] = i < half || j < half ? i : 0;
  }
  return true;
}

std::span<const std::int64_t> TimeOrder::block(std::size_t k, std::size_t first) const {
  // Level 0 is the entries in order of arrival; one entry alone is already sorted.
  if (k == 0) return {&entries_[first], 1};
  return {levels_[k - 1].block(first), std::size_t{1} << k};
}

// Within a sorted block "too old" holds for a prefix of the timestamps no later than `now`, and
// those later than `now` are a suffix: the window is the range between.
std::pair<std::size_t, std::size_t> TimeOrder::window_range(std::size_t k, std::size_t first, std::int64_t now,
                                                            std::int64_t length) const {
  const auto sorted = block(k, first);
  auto lo = std::partition_point(sorted.begin(), sorted.end(), [&](std::int64_t then) {
    return then <= now && !interpreter::eval::in_window_at(now, then, length);
  });
  // The search can start at lo because everything before it is no later than `now`. If `now` is 10
  // and only 2 is too old, the block 2, 9, 10, 12 gives {1, 3}.
  auto hi = std::partition_point(lo, sorted.end(), [&](std::int64_t then) { return then <= now; });
  return {static_cast<std::size_t>(lo - sorted.begin()), static_cast<std::size_t>(hi - sorted.begin())};
}

// Appends to `out` the (level, start) pairs that split positions [lo, hi) into the largest
// aligned, finished blocks. With all blocks finished, 3 to 8 becomes (0, 3) and (2, 4): one entry,
// then four.
void TimeOrder::cover(std::size_t lo, std::size_t hi, std::vector<std::pair<std::size_t, std::size_t>>& out) const {
  hi = std::min(hi, entries_.size());
  while (lo < hi) {
    std::size_t k = 0;
    // An unfinished block is read as its halves, which are finished before it starts.
    while (lo % (std::size_t{2} << k) == 0 && lo + (std::size_t{2} << k) <= hi && finished(k + 1, lo)) ++k;
    out.push_back({k, lo});
    lo += std::size_t{1} << k;
  }
}

std::size_t TimeOrder::count(std::size_t lo, std::size_t hi, std::int64_t now, std::int64_t length) const {
  std::vector<std::pair<std::size_t, std::size_t>> blocks;
  cover(lo, hi, blocks);
  std::size_t total = 0;
  // The blocks don't overlap, so their counts can be added.
  for (const auto& [k, first] : blocks) total += in_window(k, first, now, length);
  return total;
}

// Orders are keyed by the addresses of the other index's lists, and last_joined_ points into that
// index, so neither is taken over. The copy begins without orders, and a later append starts
// catching up again if there are enough runs.
HistoryIndex::HistoryIndex(const HistoryIndex& other)
    : timestamps_(other.timestamps_),
      signatures_(other.signatures_),
      run_starts_(other.run_starts_),
      lists_(other.lists_),
      kept_(other.kept_),
      sums_(other.sums_),
      distinct_(other.distinct_),
      distinct_texts_(other.distinct_texts_) {}

HistoryIndex& HistoryIndex::operator=(const HistoryIndex& other) {
  if (this != &other) {
    timestamps_ = other.timestamps_;
    signatures_ = other.signatures_;
    run_starts_ = other.run_starts_;
    lists_ = other.lists_;
    kept_ = other.kept_;
    sums_ = other.sums_;
    distinct_ = other.distinct_;
    distinct_texts_ = other.distinct_texts_;
    last_joined_.clear();
    decoded_.reset();
    // These keys are addresses of the lists just replaced, so they must not outlive them.
    orders_.clear();
    all_order_ = {};
    ordered_ = false;
    catching_.reset();
    step_ = 0;
  }
  return *this;
}

// `specs` must be the same, in the same order, on each call, because lists_[s] is tied to specs[s]
// by index alone.
void HistoryIndex::append(const interpreter::eval::History& history, std::size_t at, std::uint32_t signature,
                          std::span<const IndexSpec> specs) {
  const std::size_t position = timestamps_.size();
  const std::int64_t timestamp = history.timestamp(at);
  // A run starts at the first event and wherever time falls: 1, 5, 3, 4, 2 starts runs at 0, 2 and
  // 4. Equal timestamps stay in one run.
  if (timestamps_.empty() || timestamp < timestamps_.back()) run_starts_.push_back(position);
  timestamps_.push_back(timestamp);
  signatures_.push_back(signature);
  if (lists_.size() != specs.size()) lists_.resize(specs.size());
  last_joined_.assign(specs.size(), Joined{});
  const bool ordering = ordered_ || catching_;
  // Pushed here only if the order already holds all earlier events; otherwise catch_up reaches
  // this one in its turn.
  if (ordering && all_order_.size() == position) all_order_.push(timestamp);
  std::size_t brought = 1;  // entries (and distinct values) this event adds to the orders' work
  for (std::size_t s = 0; s < specs.size(); ++s) {
    const IndexSpec& spec = specs[s];
    if (spec.signature != signature) continue;
    brought += 1 + spec.distinct.size();
    if (!spec.path) {
      lists_[s].all.push_back(position);
      if (ordering) extend_order(lists_[s].all, timestamp);
      keep(spec, lists_[s].all, history, at);
      continue;
    }
    const interpreter::value::Value* field = history.field_path(at, *spec.path, decoded_);
    // An event without the joined field enters no keyed list, and its last_joined_ entry stays
    // empty.
    if (field == nullptr) continue;
    write_domain_key(*field, key_);
    Positions& list = lists_[s].by_key.get(key_);
    list.push_back(position);
    if (ordering) extend_order(list, timestamp);
    // Map entries stay put as the map grows; a decoded field does not outlive the next read.
    last_joined_[s] = {decoded_ && field == &*decoded_ ? nullptr : field, &list};
    keep(spec, list, history, at);
  }
  if (!ordering && run_starts_.size() > ordered_runs) {
    catching_.emplace();
    // The step is fixed when catching up starts: 6400 events give 100 per append, before the
    // clamp.
    step_ = std::clamp(timestamps_.size() / 64, min_catch_up, max_catch_up);
  }
  // The work this event brings is paid for on top of step_, so new arrivals don't eat up the
  // progress on older ones. One matching spec with two distinct fields adds 1 + 1 + 2 = 4.
  if (catching_) catch_up(step_ + brought);
}

void HistoryIndex::extend_order(const Positions& list, std::int64_t timestamp) {
  // A list's first entry starts its order: nothing before it to catch up.
  TimeOrder* order = list.size() == 1 ? orders_.try_emplace(&list).first : orders_.find(&list);
  // The list already holds the new entry, so an up-to-date order is exactly one shorter. One
  // further behind must not take this timestamp out of turn.
  if (order != nullptr && order->size() + 1 == list.size()) order->push(timestamp);
}

const TimeOrder* HistoryIndex::complete_order(const Positions& list) const {
  if (!ordered_ && !catching_) return nullptr;
  const TimeOrder* order = orders_.find(&list);
  return order != nullptr && order->size() == list.size() ? order : nullptr;
}

// Called after each push to a list, so sums and distinct values advance once per list entry. The
// tag is the list's index in kept_ plus one, with 0 meaning nothing is kept yet.
void HistoryIndex::keep(const IndexSpec& spec, Positions& list, const interpreter::eval::History& history,
                        std::size_t at) {
  if (spec.summed.empty() && spec.distinct.empty()) return;
  if (list.tag() == 0) {
    // The list's first entry: its sums and distinct values go at the ends of the stores.
    if (kept_.size() == std::numeric_limits<std::uint32_t>::max() - 1 ||
        sums_.size() + spec.summed.size() > std::numeric_limits<std::uint32_t>::max() ||
        distinct_.size() + spec.distinct.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw std::bad_alloc();  // billions of lists: their positions alone fill the memory first
    }
    // Only the starts are stored; a list's stores end where the next list's begin. So all of them
    // must be added together here, and their number can't change later.
    kept_.push_back({static_cast<std::uint32_t>(sums_.size()), static_cast<std::uint32_t>(distinct_.size())});
    for (std::size_t k = 0; k < spec.summed.size(); ++k) sums_.emplace_back();
    for (std::size_t k = 0; k < spec.distinct.size(); ++k) distinct_.emplace_back();
    list.set_tag(static_cast<std::uint32_t>(kept_.size()));
  }
  const KeptAt first = kept_[list.tag() - 1];
  // A list whose order is not yet caught up has its sums and values caught up with it.
  const TimeOrder* order = complete_order(list);
  for (std::size_t k = 0; k < spec.summed.size(); ++k) {
    const interpreter::value::Value* field = history.field_path(at, spec.summed[k], decoded_kept_);
    const std::int64_t* number = field != nullptr ? field->get_if<std::int64_t>() : nullptr;
    RunningSums& sums = sums_[first.sums + k];
    // A missing or non-integer field counts as 0 instead of being skipped, which keeps the sums in
    // step with the list's entries.
    sums.push(number != nullptr ? *number : 0);
    if (order != nullptr) sums.follow(*order);
  }
  for (std::size_t k = 0; k < spec.distinct.size(); ++k) {
    const interpreter::value::Value* field = history.field_path(at, spec.distinct[k], decoded_kept_);
    if (field != nullptr) write_domain_key(*field, key_);
    DistinctValues& distinct = distinct_[first.distinct + k];
    if (order != nullptr) distinct.order_by_time();
    distinct.push(field != nullptr ? &key_ : nullptr, history.timestamp(at), distinct_texts_);
  }
}

// Needs a tag of at least 1. With starts {0, 0} and {2, 1} and four sums in the store, tag 1 has
// sums 0 to 2 and tag 2, the last, has 2 to 4, ends excluded.
std::pair<HistoryIndex::KeptAt, HistoryIndex::KeptAt> HistoryIndex::kept_range(std::uint32_t tag) const {
  const KeptAt next = tag < kept_.size() ? kept_[tag]
                                         : KeptAt{static_cast<std::uint32_t>(sums_.size()),
                                                  static_cast<std::uint32_t>(distinct_.size())};
  return {kept_[tag - 1], next};
}

std::optional<HistoryIndex::Kept> HistoryIndex::kept(const Positions* list) const {
  // The tag is a bare number, so the list must belong to this index; the bound check can't tell
  // another index's list apart.
  if (list == nullptr || list->tag() == 0 || list->tag() > kept_.size()) return std::nullopt;
  const auto [first, next] = kept_range(list->tag());
  return Kept{KeptRange<RunningSums>(sums_, first.sums, next.sums - first.sums),
              KeptRange<DistinctValues>(distinct_, first.distinct, next.distinct - first.distinct)};
}

// Does up to about `budget` units of work and leaves the cursor where it stopped: first the order
// of all events, then each spec's lists. Entry 0 stands for `all`, and entry n for by_key[n - 1].
void HistoryIndex::catch_up(std::size_t budget) {
  Cursor& at = *catching_;
  if (at.all) {
    for (; budget > 0 && all_order_.size() < timestamps_.size(); --budget) all_order_.push(timestamps_[all_order_.size()]);
    if (all_order_.size() < timestamps_.size()) return;
    at.all = false;
  }
  while (budget > 0 && at.spec < lists_.size()) {
    const List& list = lists_[at.spec];
    if (at.entry > list.by_key.size()) {
      ++at.spec;
      at.entry = 0;
      continue;
    }
    if (!catch_up(at.entry == 0 ? list.all : list.by_key[at.entry - 1], budget)) return;
    ++at.entry;
  }
  // The budget ran out with lists still to visit, so the next append goes on from here.
  if (at.spec < lists_.size()) return;
  catching_.reset();
  ordered_ = true;
}

// The budget must be above 0 on entry, since it is unsigned and lowered at once; the caller's loop
// sees to that. Returns true when the order and the distinct values have caught up with the list.
bool HistoryIndex::catch_up(const Positions& list, std::size_t& budget) {
  --budget;  // a visit costs as much as an entry, so many short lists are visited a few per append
  TimeOrder& order = *orders_.try_emplace(&list).first;
  // The order's own size marks where to resume: with 3 entries in it, list[3] is next.
  for (; budget > 0 && order.size() < list.size(); --budget) order.push(timestamps_[list[order.size()]]);
  bool done = order.size() == list.size();
  if (list.tag() != 0) {
    const auto [first, next] = kept_range(list.tag());
    // The sums follow what is merged so far; their block totals are read only once `order` answers.
    for (std::size_t k = first.sums; k < next.sums; ++k) sums_[k].follow(order);
    for (std::size_t k = first.distinct; k < next.distinct; ++k) {
      DistinctValues& distinct = distinct_[k];
      distinct.order_by_time();
      budget -= distinct.catch_up(budget);
      done = done && distinct.time_ordered();
    }
  }
  return done;
}

// Unlike complete_order, this doesn't compare sizes, so while catching up the order returned can
// be shorter than its list. A null list asks for the order of all events.
const TimeOrder* HistoryIndex::ordered(const Positions* list) const {
  if (list == nullptr) return &all_order_;
  return orders_.find(list);
}

void HistoryIndex::append(const interpreter::value::Event& event, std::uint32_t signature,
                          std::span<const IndexSpec> specs) {
  const interpreter::value::Event* const alone[] = {&event};
  // The one-entry history makes the event index 0 there, while its position in this index still
  // comes from timestamps_.
  append(interpreter::eval::History(std::span<const interpreter::value::Event* const>(alone)), 0, signature, specs);
}

// Everything goes together, because list tags index kept_, and orders_ is keyed by list addresses.
void HistoryIndex::clear() {
  timestamps_.clear();
  signatures_.clear();
  run_starts_.clear();
  lists_.clear();
  last_joined_.clear();
  orders_.clear();
  kept_.clear();
  sums_.clear();
  distinct_.clear();
  distinct_texts_.clear();
  all_order_ = {};
  ordered_ = false;
  catching_.reset();
  step_ = 0;
}

const Positions& HistoryIndex::positions(std::size_t spec) const {
  static const Positions none;
  // Before the first append there are no lists, so the caller gets a shared empty one.
  return spec < lists_.size() ? lists_[spec].all : none;
}

// `key` must be in the form write_domain_key gives, as that is how append files the lists. Null
// means an unknown spec or a key not seen.
const Positions* HistoryIndex::positions(std::size_t spec, const std::string& key) const {
  if (spec >= lists_.size()) return nullptr;
  return lists_[spec].by_key.find(key);
}

HistoryIndex::Joined HistoryIndex::last_joined(std::size_t spec) const {
  return spec < last_joined_.size() ? last_joined_[spec] : Joined{};
}

// Replaces the field pointers from the last append with pointers to copies held here, so the event
// they came from is no longer needed. The list pointers stay as they are.
void HistoryIndex::forget_joined_fields() {
  // Sized before the loop, since growing it later could move copies that fields already point to.
  joined_copies_.resize(last_joined_.size());
  for (std::size_t s = 0; s < last_joined_.size(); ++s) {
    Joined& joined = last_joined_[s];
    if (joined.field == nullptr) continue;
    const interpreter::value::Kind kind = joined.field->kind();
    if (kind == interpreter::value::Kind::Set || kind == interpreter::value::Kind::Record) {
      joined.field = nullptr;  // the key is written again where it is asked for
      continue;
    }
    joined.field = &joined_copies_[s].emplace(*joined.field);
  }
}

}  // namespace vestrin_language::engine
