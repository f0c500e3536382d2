#pragma once
// Temporal conditions compiled for the engine's indexed histories (`history_index.h`): the same
// answers as the rule interpreter (`interpreter/eval.h`, the reference), without its per-event
// costs. Compilation resolves once what the interpreter looks up by name at every event: field
// paths are split, action and kind become a signature number, request values are read straight
// from the current event (`request_value`) instead of through a built environment, windows are
// lengths in seconds. Evaluation then uses the index: a window meets each run of non-decreasing
// timestamps in one range of positions found by binary search, a predicate whose field is
// compared with a request value visits only the events of that value's class, and a count of
// such events over a window is two binary searches per run.
//
// Only the shapes whose answer provably equals the interpreter's are compiled: boolean structure,
// predicates, comparisons of literals, request values, aggregates and bound variables, `exists`
// over a body whose rows are empty exactly where it fails (`tp` marks included), the `bind`
// macro's `exists (n). A == n && B` (n bound to A's value while B is decided; written as a flat
// chain `A == n && B1 && B2`, the same), an `exists` over `formerly within W (P) && R` or
// `previous within W (P) && R` (R decided now under each match of P in the window), an `exists`
// over two past windows each binding its binder (`formerly within W1 (P { f: v } && S) && formerly
// within W2 (Q { g: v })`, `previous` for either: per value, each side's latest position, kept in
// `Memo::joins` while the timestamps rise and the request values the sides read are scope entries
// or deferred as below, both windows walked otherwise), an `exists` of a
// timepoint marked in two windows (`formerly within W1 (A && tp(t)) && formerly within W2 (B &&
// tp(t))`: one position, inside the shorter window, where `A && B` holds), `formerly`,
// `previous`, `since`, the keyed `previous` and `since` that relativization makes (read from the
// node: its anchor, key test and left operand), and `count`/`sum` over `formerly within W (X && tp(t))` or `formerly within W X` where
// X is a predicate, binds nothing, or is a predicate joined with such a part (a window's body
// written as a chain is read with its binding predicate first where the conjunction and its rows
// stay the same, `P && A && B` as `P && (A && B)`, `A && P` as `P && A`). Where rows are read,
// names they bind that no one reads are no obstacle: what a `!` or a `since`'s left operand binds
// reaches no row; a `since`, a chain or a keyed node's anchor (found again under its own row)
// whose rows bind names read by none of the parts decided under them, a sum's marked `exists`
// behind further conjuncts (written as a chain, or right-nested behind a guard as relativization
// writes it), and an aggregate over `G && previous within W (P)` whose guard G binds names the
// chain does not read, compile; a chain whose later operand reads a bind form's names is
// decided under its row where the chain's rows are read. A predicate left of
// `&&` binds its variables for the right operand, as the interpreter's `&&` does: comparisons
// read them, and a predicate there naming one compares its field with the bound value, so its
// position list is that value's class, looked up once per match of the binding predicate (a
// join costs a lookup, not a walk); `tp` of a bound name compares its value with the position.
// Everything else (rows of a left operand other than a windowed predicate binding the right one,
// or any inside an aggregate's own body, macro forms left unexpanded, conditions nested deeper
// than a fixed limit) is left to the interpreter, so its answers and its internal errors stay
// exactly as they were. A condition is compiled as its top parts (`ast::top_parts`), each a
// program of its own decided in order, so a chain of `&&` or a run of `!` at its top, however
// long, is many shallow programs rather than one past the depth limit. The compiled form is
// immutable once built.
//
// What a decision costs with a window holding n events (say every event, as all carry time 0):
// - a predicate with a literal field test, or whose variable the right operand of its Bind or
//   Join requires to equal a literal (`exists (x). formerly within W (P { f: x }) && x == 5`):
//   one hash lookup of the literal's list, then only the events of that list (none, or the few
//   that hold the value), since every match where the whole holds lies in it; where a request
//   value (a pin) keys the predicate too, both lists are looked up and the shorter one read;
// - `count` over every position of a predicate its index entry decides: two binary searches per
//   run of non-decreasing timestamps, O(log² n) through the time order once they are shuffled;
// - `sum` over every position of a predicate with one variable: a difference of running totals
//   per run, O(log² n) once shuffled (per covering block), whatever the amounts: the totals are
//   exact in 128 bits and saturate to 64 bits once, at the end, as the interpreter's do;
// - `count` of the distinct values of a predicate's one variable: O(log n) through the latest
//   occurrences (a Fenwick tree) while the timestamps never decrease and the window ends at the
//   list's last entry (a decision at the current event); shuffled, O(log n) through each value's
//   earliest time where the window holds every entry up to its end; O(n) otherwise (a window
//   decided at an earlier event, or a slice of shuffled timestamps);
// - any other scan visits the candidates in the window, O(n).
//
// An aggregate over `G1 && ... && previous within W (B)` with a keyed `previous` (B a predicate P,
// or `M && P`; the Gi binding nothing) has at a position k the rows of P at every event where B
// holds from lo(k) (the key's latest earlier event in the window, or the window's start) up to k,
// exclusive: several events, not one. Its body is kept decided; a sum tallies per position the
// total of the distinct amounts among its rows (fixed once k is recorded), so a window is a
// difference of running totals; a count of one variable's distinct values keeps, while the
// timestamps never step back (lo(k) then never decreases), an entry per event in the order
// positions first reach it, and a window [a, now] counts the entries from the first at or above
// lo(k1), k1 its first position where the body holds, whose value's previous occurrence lies below
// (an entry deferring below its base starts again at its first position's lo, numbered after the
// chain's entries). Other for-lists, and any window once the timestamps have stepped back, walk
// the window's positions and each one's rows. A sum's per-position total walks B's listed events
// in [lo(k), k) once, when k is recorded: bounded by the events between two of the key's, but
// the whole window where the key has no event (a value new on most requests, deferring to the
// entry without it).
//
// A keyed `previous` is "the latest earlier event of the key lies no later than an event
// where the body held": two searches for a latest position. A `since` holds when an anchor lies
// no earlier than the latest event of the key where the left operand failed; those failures
// never change once past (a keyed `since` counts only the key's events), so each history keeps them in a `Memo`, per since and per request
// values and bound values it reads, extended by each decision with the events recorded since the
// last one.
//
// Nesting: an operand of `formerly`, `previous` or `since` (keyed or not) that
// holds a temporal operator itself, or that no index list drives, is kept decided
// (`Memo::Truths`, one entry per set of request values and of values of variables bound outside
// it that it reads): its value at each position is decided once,
// when a decision first needs it, from its children's kept values, and kept as ranges of
// positions. A window over it is then one search of those ranges per run of timestamps, a
// `since`'s floor the start of the range holding the current position, so a decision costs in
// proportion to the condition (times the runs), not to the history, at any nesting up to
// `depth_limit`; each event costs each kept operand one decision, once (one that holds only at a
// predicate's listed positions is decided at those alone). A count of the positions where such an
// operand holds is a difference of running counts kept with its ranges; a sum over them, or a
// count of the distinct values of one variable, reads a tally kept beside them (`Memo::Tally`).
// An aggregate compared at a past position, and a join (`P && R` binding R's variables), are
// operands like any other, kept decided the same way. Joins nest: an `exists` inside another's
// body adds nothing to the outer one's rows (its own binder is dropped from them), so the outer
// one binds its binder alone and compiles as any join; the inner one, kept, is keyed by the outer
// binder's value where it reads it, and decided once per position otherwise. An `exists` written
// to reach over a further part that does not name its binder (`exists (u). X && tp(t)`, as an
// unparenthesized `exists` reads) compiles as `(exists (u). X) && ...`, whose rows are the same.
//
// A count of the distinct values of k where an inner window binds it, `count for (k). where
// formerly within W (S && formerly within W2 (P { f: k }))` (S binding nothing, P binding k
// alone, as `count_distinct_within` writes it over such a body): k counts where P held with it at
// some j covered by an S-position i >= j inside W2 of j, i inside W. While the timestamps never
// step back only each j's latest covering i matters, so per set of request values
// `Memo::InnerCounted` moves each position once (open, covered, closed, dropped) and a decision
// reads three running counts. An entry for request values that no list of the body held before
// the current event answers from the entry without them, adding the current event unrecorded; a
// variable bound outside, or more sets of values than the entries kept, count from the first
// position for the one decision; stepped-back timestamps walk both windows. The same body summed
// (`sum a for (a), (t). where formerly within W ((S && formerly within W2 (P { f: a })) &&
// tp(t))`, as `sum_within` writes it) keeps the distinct Long amounts of the open positions and,
// per S-position in W, what its inner window added.
//
// Request values: an entry (kept operand or since log) for request values that no event held
// before some position defers below it to the entry for the same values less that one (`Memo::Log`,
// `Memo::Truths`: `base`, `deferred`). A request value that the operand reads only as the key of a
// predicate's index list makes no difference before the first event its lists hold, so the entry
// is decided only from there: a value new on most requests (a session, a new principal) costs a
// decision what a known one costs; one that no event holds, or that the current event holds first,
// keeps no entry at all. A distinct count's tally in such an entry shares the prefix of the entry
// it defers to (`Memo::Tally`), so a window reaching below the base is one count per entry of the
// chain, not a scan. A join of two past windows defers the same way (`Memo::Joined`): its entry
// for such values keeps only its own positions, each paired with the other side's latest position
// below the base in the entry deferred to (a search of that entry's kept positions), and starts
// from that entry's best over the pairs wholly below the base (a search of its best as it grew).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <new>
#include <utility>
#include <span>
#include <vector>

#include "vestrin_language/engine/history_index.h"
#include "vestrin_language/engine/latest_by_value.h"
#include "vestrin_language/engine/window_aggregates.h"
#include "vestrin_language/extension/temporal/ast.h"
#include "vestrin_language/interpreter/eval.h"

namespace vestrin_language::engine {

class CompiledConditions {
 public:
  struct Program;
  class Evaluation;
  class Memo;

  // Top parts nested deeper than this many levels are not compiled. The lowering refuses
  // temporal conditions nested past `api::max_temporal_depth` as written, counted per top part;
  // relativized, they are at most twice as deep and a level (a guard `mu && ...` per operator,
  // the key test under a keyed node): below this, with room for the compiler's own steps, so no
  // nesting of temporal operators reaches the interpreter's walks.
  static constexpr std::size_t depth_limit = 1024;

  CompiledConditions();
  // Compiles each condition it can, numbering signatures through `signatures`.
  CompiledConditions(std::span<const extension::temporal::ast::Condition* const> conditions,
                     SignatureTable& signatures);

  // The position lists the compiled conditions read; every history index is kept for these.
  std::span<const IndexSpec> specs() const;
  // Whether condition `n` (in the order given) was compiled.
  bool compiled(std::size_t n) const;

  // Reads into `evaluation` (fresh) what the conditions need of the current event, the last of
  // `history`, which must not be empty and which `index` must describe. `memo` belongs to that
  // history and to these conditions (emptied whenever either is replaced).
  void begin(Evaluation& evaluation, interpreter::eval::History history, const HistoryIndex& index,
             Memo& memo) const;
  // Whether compiled condition `n` holds at the current event.
  bool holds(Evaluation& evaluation, std::size_t n) const;

 private:
  std::shared_ptr<const Program> program_;
};

// What decisions learnt about past positions of one history, which later events cannot change:
// for each compiled `since` and each set of request values it reads, the positions up to
// `scanned` where its left operand failed on an event it counts.
// Read and written only by the compiled conditions' evaluation.
class CompiledConditions::Memo {
 public:
  Memo() = default;
  // A copy owns copies of the kept entries: an engine copied with its history keeps what it learnt.
  Memo(const Memo& other)
      : logs(other.logs), truths(other.truths), values(other.values), joins(other.joins), inner_counts(other.inner_counts) {
    unkeyed.reserve(other.unkeyed.size());
    for (const auto& entry : other.unkeyed) unkeyed.push_back(entry ? std::make_unique<Truths>(*entry) : nullptr);
  }
  Memo& operator=(const Memo& other) {
    if (this != &other) *this = Memo(other);
    return *this;
  }
  Memo(Memo&&) noexcept = default;
  Memo& operator=(Memo&&) noexcept = default;

  void clear() {
    logs.clear();
    truths.clear();
    unkeyed.clear();
    values = {};
    joins.clear();
    inner_counts.clear();
  }

  // An entry for request values that an earlier entry stands for below `base`: the same values
  // with the one numbered `deferred` absent, which no event held before `base` (none: no such
  // entry, `base` 0). Only positions from `base` are decided and kept here.
  static constexpr std::uint32_t no_deferral = ~std::uint32_t{0};
  struct Log {
    std::size_t scanned = 0;
    std::size_t base = 0;
    std::uint32_t deferred = no_deferral;
    Positions failures;
    // Their timestamps, kept (and caught up) while the history's index keeps time orders.
    TimeOrder order;
  };
  // Ordered, so an entry stays put while deciding one position adds another.
  std::map<std::string, Log, std::less<>> logs;

  // The value of one temporal operand (a node nested under a `formerly`, `previous` or `since`
  // that holds one itself) at every position up to `scanned`, for one set of request values: the
  // positions where it holds, as ascending disjoint ranges [first, last). A position's value
  // never changes once its event is recorded, so each is decided once, when a decision first
  // needs it; a decision then costs in proportion to the condition, not to the history.
  // In 32 bits, as an index list's positions (their timestamps alone would fill 32 GB before
  // they overflow): a value that changes at every event keeps a range per event, 12 bytes.
  struct Range {
    std::uint32_t first;
    std::uint32_t second;
    std::uint32_t before;  // positions held from the entry's base up to `first`: counts are differences
  };
  // Beside the entry of a body that an aggregate sums, or counts the distinct values of, over its
  // positions: per position where it holds, in order, the running totals of the summed value, or
  // for the counted value the entry of its previous occurrence (-1 for none) in a time order, so
  // the values first met in any range of entries are those whose previous occurrence lies below
  // it, counted in O(log² n). A window then reads differences or one count, not a walk. Made on
  // the first such position, and copied with its entry.
  //
  // An entry that defers below its base shares the prefix of the entry it defers to: entries are
  // numbered along the chain (the deferred-to entries below the base first, `offset` of them),
  // and a value's first own entry points at its latest occurrence in that prefix. A window
  // reaching below the base then counts, in each entry of the chain, the entries in it whose
  // previous occurrence lies below the window's first: one count per entry of the chain.
  struct Tally {
    RunningSums sums;
    // By the value's number in `Memo::values`, the latest own entry holding it, numbered along
    // the chain.
    LatestByValue latest;
    // Per own entry its previous occurrence plus one (0: none; the greatest value for an entry
    // without a value, never counted).
    ValueOrder previous;
    std::size_t entries = 0;
    std::size_t offset = 0;
    // Only for a node whose entries defer: per own entry with a previous occurrence (numbered
    // among them, `ValueOrder::nonzero_number`), its depth among its value's own entries and a
    // jump to an earlier occurrence, so the latest occurrence below any entry (asked for by the
    // entries deferring here) is found in O(log n) steps, not a walk. An entry whose value is met
    // first there has depth 0 and no jump, and keeps neither: most, where values are new on most
    // events.
    interpreter::Chunked<std::uint32_t> depth;
    interpreter::Chunked<std::uint32_t> jump;  // the entry jumped to plus one (0: none), as `previous`
    // A distinct count over a keyed `previous`'s rows, several events a position: an entry per
    // event whose row a position where the body holds first reaches (in position order), and here
    // that event's position.
    interpreter::Chunked<std::uint32_t> at;
    // A sum over a keyed `previous`'s rows, while the timestamps never step back: the events from
    // `slide_lo` up to `slide_hi` whose rows the last position reached, each distinct amount's
    // count among them, and the total of those amounts; the next position slides them on.
    std::size_t slide_lo = 0, slide_hi = 0;
    std::unordered_map<std::string, std::uint32_t> slide_counts;
    __int128 slide_total = 0;
    std::uint32_t depth_of(std::size_t own) const {
      const auto n = previous.nonzero_number(own);
      return n ? depth[*n] : 0;
    }
    std::uint32_t jump_of(std::size_t own) const {
      const auto n = previous.nonzero_number(own);
      return n ? jump[*n] : 0;
    }
  };
  class TallyBox {
   public:
    TallyBox() = default;
    TallyBox(const TallyBox& other) : tally_(other.tally_ ? std::make_unique<Tally>(*other.tally_) : nullptr) {}
    TallyBox& operator=(const TallyBox& other) {
      if (this != &other) tally_ = other.tally_ ? std::make_unique<Tally>(*other.tally_) : nullptr;
      return *this;
    }
    TallyBox(TallyBox&&) noexcept = default;
    TallyBox& operator=(TallyBox&&) noexcept = default;
    const Tally* get() const { return tally_.get(); }
    Tally& made() {
      if (!tally_) tally_ = std::make_unique<Tally>();
      return *tally_;
    }

   private:
    std::unique_ptr<Tally> tally_;
  };
  struct Truths {
    std::size_t scanned = 0;
    std::size_t base = 0;
    std::uint32_t deferred = no_deferral;
    // Decided for one decision alone, not kept: its tally numbers values apart from
    // `Memo::values`, which would keep for good the texts of entries that are dropped.
    bool passing = false;
    std::size_t held = 0;  // positions held in [base, scanned)
    // Chunked: a value that changes at every event adds a range per event.
    interpreter::Chunked<Range> ranges;
    TallyBox tally;
  };
  std::map<std::string, Truths, std::less<>> truths;
  // The entries of kept nodes that read no request value, by the node's kept number: found
  // without writing a key (most nested operands read none). Each entry a heap block of its own,
  // so it stays put while the table grows.
  std::vector<std::unique_ptr<Truths>> unkeyed;
  // The values the distinct counts' tallies have met, numbered for them all: each text is kept
  // once, however many entries count it, and a tally keeps numbers.
  TallyValues values;

  // A join of two past windows on one value (`exists (v). formerly within W1 (A) && formerly
  // within W2 (B)`, A and B each binding v), for one set of request values the sides read,
  // decided over positions [base, scanned) while the timestamps never step back: per value
  // (numbered in `values`, shared with the tallies) the latest position where each side held with
  // it, and `best`, the greatest over the values of min(t_A + W1, t_B + W2). Some value has both
  // sides in their windows seen from `now` exactly when best >= now, and best only grows as
  // positions are added, so a decision adds the positions recorded since the last one and compares
  // once.
  //
  // Request values read only as index keys defer as a kept operand's do (`deferred`, `base`):
  // below the base the sides hold as they do for the entry with that value absent. Such an entry
  // keeps only its own positions, pairing a value met there with the latest position the other
  // side held it at below the base in the entry deferred to, and starts `best` at that entry's
  // best over pairs wholly below the base. So an entry that may be deferred to (one of those values
  // is absent from it: `kept_positions`) keeps, per side, every position where the side held
  // (`records`: a chain per value, with jumps, so the latest one below any position is O(log n)
  // steps away) and `best` as it grew (`step_at`, `step_best`); `latest` then holds a value's
  // latest record, not its position. A value new on most requests (held by no earlier event) keeps no entry: the
  // entry without it answers, with the current event's own pairs.
  struct Joined {
    std::size_t scanned = 0;
    std::size_t base = 0;
    std::uint32_t deferred = no_deferral;
    bool kept_positions = false;
    bool any = false;  // whether `best` holds a value
    __int128 best = 0;
    // While it has met at most `few_values` values (and keeps no positions): per value its number
    // and latest position on each side, plus one (0: none). An entry per session holds a handful,
    // and a table per side would cost it hundreds of bytes.
    static constexpr std::size_t few_values = 8;
    struct Few {
      std::uint32_t value;
      std::uint32_t latest[2];
    };
    std::vector<Few> few;
    // A record's parent is the value's record before it, `jump` an earlier one (a skew-binary
    // jump), both plus one (0: none); `depth` counts the value's records before it.
    struct Record {
      std::uint32_t position;
      std::uint32_t parent;
      std::uint32_t jump;
      std::uint32_t depth;
    };
    // Past `few_values`, or where `kept_positions` (from the start): per side and value its latest
    // position, or its latest record where `kept_positions`; then the records, and where an own
    // pair raised `best`: the position, and `best` from there on.
    struct Sides {
      LatestByValue latest[2];
      interpreter::Chunked<Record> records[2];
      interpreter::Chunked<std::uint32_t> step_at;
      interpreter::Chunked<__int128> step_best;
    };
    std::unique_ptr<Sides> sides;

    Joined() = default;
    Joined(const Joined& other)
        : scanned(other.scanned), base(other.base), deferred(other.deferred), kept_positions(other.kept_positions),
          any(other.any), best(other.best), few(other.few),
          sides(other.sides ? std::make_unique<Sides>(*other.sides) : nullptr) {}
    Joined& operator=(const Joined& other) {
      if (this != &other) *this = Joined(other);
      return *this;
    }
    Joined(Joined&&) noexcept = default;
    Joined& operator=(Joined&&) noexcept = default;
  };
  // By the join's number in the program and the request values its sides read.
  std::map<std::string, Joined, std::less<>> joins;

  // A distinct count whose variable an inner window of its body binds, `count for (k). where
  // formerly within Wo (S && formerly within Wi (P { f: k }))`, for one set of request values,
  // decided over positions [0, scanned) while the timestamps never step back. An inner position j
  // (P holds, binding k) is covered by an S-position i >= j with t_i <= t_j + Wi, and k counts
  // where one of its positions has a covering i inside the outer window: for each j only the
  // latest covering i matters. `open` holds the inner positions a later S-position may still
  // cover, in order; those at or before the latest S-position (a prefix, `covered` of them) are
  // all covered by it. A position leaving `open` takes its final covering time along, to
  // `closed` (in rising order, as they leave in order), where a value counts while its latest
  // entry lies inside the outer window. The count is then the covered open values (while the
  // latest S-position lies inside the outer window) plus the closed ones not among them: kept
  // as three running counts, each event moving each position once.
  struct InnerCounted {
    std::size_t scanned = 0;
    std::deque<std::pair<std::uint32_t, std::uint32_t>> open;  // position, value number
    std::size_t covered = 0;
    bool any_s = false;
    std::int64_t last_s = 0;                                  // the latest S-position's time
    std::deque<std::pair<std::uint32_t, std::int64_t>> closed;  // value number, covering time
    std::size_t popped = 0;  // entries of `closed` dropped: the number of its first
    LatestByValue covering;  // per value: its covered open positions
    LatestByValue latest;    // per value: its latest entry of `closed`, plus one
    std::size_t open_values = 0;    // values with a covered open position
    std::size_t closed_values = 0;  // values with an entry in `closed`
    std::size_t both = 0;           // values of both kinds
    // The same for every open position, covered or not: what the count is once an S-position
    // covers them all, asked for request values new at the current event (the entry without
    // them answers below it).
    LatestByValue opened;
    std::size_t all_values = 0;
    std::size_t all_both = 0;
    // A sum over the same body (one row per S-position and value): beside `open` each position's
    // amount (whether a Long, and its value), the distinct Long amounts open, and per S-position
    // still in the outer window its time and what its inner window added.
    std::deque<std::pair<bool, std::int64_t>> amounts;
    __int128 window_sum = 0;
    std::deque<std::pair<std::int64_t, __int128>> sums;
    __int128 total = 0;
  };
  // By the aggregate's number in the program and the request values its body reads.
  std::map<std::string, InnerCounted, std::less<>> inner_counts;
};

// The request values, index lookups and scratch space of one evaluation. The state sits in the
// object itself, not on the heap: a decision allocates nothing for it. Made where it is used.
class CompiledConditions::Evaluation {
 public:
  struct State;

  Evaluation();
  Evaluation(const Evaluation&) = delete;
  Evaluation& operator=(const Evaluation&) = delete;
  ~Evaluation();

 private:
  friend class CompiledConditions;
  State& state();
  static constexpr std::size_t state_size = 2560;
  alignas(std::max_align_t) std::byte storage_[state_size];
};

}  // namespace vestrin_language::engine
