// The matcher: runs a compiled program over a text, building the parse tree and tracking
// failures for the report; where it backtracks over rule invocations it replays them from the
// memo table (`memo.h`), so that backtracking stays linear.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "orvane_policy_core/kernel/stack_guard.h"
#include "peg/memo.h"
#include "peg/peg_internal.h"

namespace vestrin_language::peg {

// Memory is what parsing costs most when it is not reused, so the matcher keeps no history:
// nodes are written once, in pre-order, straight into the tree it returns (a failed attempt
// gives its nodes back by cutting the store back), and failure records exist only for the
// farthest position.
//
// The helpers marked `gnu::noinline` stay out of the frames of the recursive calls (`call`,
// `invoke`, `eval`): inlined, their vector growth and slow paths make each nesting level take
// several times the stack under the sanitizers, and deep input would meet the stack guard
// before the nesting limit.

namespace {

enum class Mode : std::uint8_t { non_atomic, atomic, compound_atomic };

// The failure records at the farthest position. Only that position's records can reach the
// report, so older ones are dropped as soon as the farthest position moves on. A record is a
// rule and its outcome (`rule * 2 + 1` for unexpected); the list keeps each record once, in
// the order first made, and counts every record made, repeats included: the tracking compares
// counts, while cutting back to an earlier length only has to restore which records are
// present (a repeat of a record that stays was made after it and goes with the same cut).
class FarthestRecords {
 public:
  explicit FarthestRecords(std::size_t rule_count) : present_(rule_count * 2, 0) {}

  std::size_t length() const { return codes_.size(); }
  std::uint64_t count() const { return count_; }
  const std::vector<std::uint32_t>& codes() const { return codes_; }

  [[gnu::noinline]] void add(std::uint32_t code) {
    if (!present_[code]) {
      present_[code] = 1;
      codes_.push_back(code);
    }
    ++count_;
  }

  // Adds records made elsewhere, `count` of them in all, repeats included.
  void add_all(const std::uint32_t* codes, std::size_t length, std::uint64_t count) {
    for (std::size_t i = 0; i < length; ++i) {
      if (!present_[codes[i]]) {
        present_[codes[i]] = 1;
        codes_.push_back(codes[i]);
      }
    }
    count_ += count;
  }

  [[gnu::noinline]] void cut_back(std::size_t length, std::uint64_t count) {
    if (codes_.size() > length) {
      for (std::size_t i = length; i < codes_.size(); ++i) present_[codes_[i]] = 0;
      codes_.resize(length);
    }
    count_ = count;
  }

  void clear() { cut_back(0, 0); }

 private:
  std::vector<std::uint32_t> codes_;
  std::vector<std::uint8_t> present_;
  std::uint64_t count_ = 0;
};

// A parse that succeeds never reads its failure records, so the matcher first runs without
// them (`tracking` false): no bookkeeping on the success path. Only a parse that fails runs
// again with them, to make its report; the two runs take the same path through the text.
template <bool tracking>
class Matcher {
 public:
  Matcher(const Grammar::Program& program, std::string_view text, ParseOptions options)
      : program_(program),
        options_(options),
        forgetful_(tracking && options.expect_failure),
        text_(text),
        base_(reinterpret_cast<const unsigned char*>(text.data())),
        records_(program.rules.size()) {
    // The stack guard's bound as an address, so each rule call compares one pointer (0 when the
    // guard cannot tell: the nesting count alone then bounds the depth).
    stack_limit_ = orvane_policy_core::kernel::stack_limit_address();
  }

  ParseResult run(RuleId start) {
    farthest_ = 0;
    const bool matched = call(start);
    if (too_many_nodes_) return std::unexpected(FailureReport::past_limit(too_many_nodes_message()));
    if (aborted_) return std::unexpected(recursion_limit_report(abort_position_));
    if (!matched) return std::unexpected(farthest_failure_report(records_.codes(), farthest_));
    if (stand_ins_written_) {
      for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (nodes_[i].rule == stand_in_rule) return ParseTree(text_, memo_.written_out(nodes_));
      }
    }
    return ParseTree(text_, std::move(nodes_));
  }

 private:
  // Replays of up to this many nodes write them out at once; larger ones leave a stand-in in
  // the store, written out when the parse ends, so re-reading nested text stays linear.
  static constexpr std::size_t largest_copied_replay = 8;

  // A point to backtrack to: the position and the height of the node store.
  struct Mark {
    std::size_t pos;
    std::size_t height;
  };

  Mark mark() const { return {pos_, nodes_.size()}; }

  void restore(const Mark& m) {
    pos_ = m.pos;
    if (nodes_.size() > m.height) cut_nodes(m.height);
  }

  // Gives back the nodes above `height`. Invocations nest, so a remembered run lies wholly
  // above or wholly below any height the parse returns to.
  [[gnu::noinline]] void cut_nodes(std::size_t height) {
    if (nodes_.size() <= height) return;
    nodes_.cut_back(height);
    memo_.forget_runs_above(height);
  }

  bool negated() const { return negations_ % 2 == 1; }

  // One character of UTF-8 at pos: its code point and length; invalid bytes read as one
  // character each so that ANY still advances.
  [[gnu::noinline]] bool decode(std::size_t pos, char32_t& code_point, std::size_t& length) const {
    if (pos >= text_.size()) return false;
    const unsigned char lead = base_[pos];
    std::size_t need = 0;
    char32_t value = 0;
    if (lead < 0x80) {
      code_point = lead;
      length = 1;
      return true;
    } else if ((lead & 0xE0) == 0xC0) {
      need = 1;
      value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      need = 2;
      value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      need = 3;
      value = lead & 0x07;
    } else {
      code_point = 0xFFFFFFFF;
      length = 1;
      return true;
    }
    if (pos + need >= text_.size()) {
      code_point = 0xFFFFFFFF;
      length = 1;
      return true;
    }
    for (std::size_t i = 1; i <= need; ++i) {
      const unsigned char next = base_[pos + i];
      if ((next & 0xC0) != 0x80) {
        code_point = 0xFFFFFFFF;
        length = 1;
        return true;
      }
      value = (value << 6) | (next & 0x3F);
    }
    code_point = value;
    length = need + 1;
    return true;
  }

  // The implicit skip: WHITESPACE* (COMMENT WHITESPACE*)*, matched in atomic mode, no nodes.
  void skip() {
    if (mode_ != Mode::non_atomic) return;
    if (program_.whitespace == no_rule && program_.comment == no_rule) return;
    if (program_.skip_is_plain && (pos_ >= text_.size() || !program_.skip_starts[base_[pos_]])) {
      return;
    }
    if (program_.whitespace_class != no_rule) {
      // Plain skipping over white space of one byte each: no rule body to run.
      const std::bitset<256>& blank = program_.byte_classes[program_.whitespace_class];
      for (;;) {
        while (pos_ < text_.size() && blank[base_[pos_]]) ++pos_;
        if (program_.comment == no_rule || pos_ >= text_.size() ||
            !program_.comment_starts[base_[pos_]]) {
          return;
        }
        const std::size_t before = pos_;
        mode_ = Mode::atomic;
        const bool comment = eval(program_.instrs[program_.rules[program_.comment].body]);
        mode_ = Mode::non_atomic;
        if (!comment || pos_ == before) return;
      }
    }
    const std::size_t height = nodes_.size();
    mode_ = Mode::atomic;
    for (;;) {
      while (program_.whitespace != no_rule && !aborted_) {
        const std::size_t before = pos_;
        if (!eval(program_.instrs[program_.rules[program_.whitespace].body]) || pos_ == before) break;
      }
      if (program_.comment == no_rule || aborted_) break;
      const std::size_t before = pos_;
      if (!eval(program_.instrs[program_.rules[program_.comment].body]) || pos_ == before) break;
    }
    mode_ = Mode::non_atomic;
    cut_nodes(height);
  }

  bool call(RuleId rule_id) {
    if (aborted_) return false;
    if (too_deep()) {
      aborted_ = true;
      abort_position_ = pos_;
      return false;
    }
    const CompiledRule& rule = program_.rules[rule_id];
    // A silent rule that invokes no others makes no nodes and no records in any mode: only
    // its body's match matters.
    if (rule.kind == RuleKind::silent && rule.plain_body) return eval_item(program_.instrs[rule.body]);
    const Mode body_mode = rule.kind == RuleKind::atomic            ? Mode::atomic
                           : rule.kind == RuleKind::compound_atomic ? Mode::compound_atomic
                                                                    : mode_;
    if constexpr (!tracking) {
      if (cannot_begin_here(rule, body_mode)) return false;
    }
    if (known_to_fail(rule, body_mode)) {
      // All that running it would leave is its own failure record. (Its body runs in atomic
      // mode, so it is no compound-atomic rule.)
      const bool tracked = rule.kind != RuleKind::silent && mode_ != Mode::atomic;
      if (tracking && tracked && !negated()) record_quiet_failure(rule_id);
      return false;
    }
    if constexpr (!tracking) {
      if (rule.recallable && options_.memoise && depth_ + rule.run_chain < max_rule_nesting) {
        if (rule.reread) return call_recalled(rule_id, rule);
        if (pos_ >= high_water_) high_water_ = pos_;
        return invoke(rule_id, rule);
      }
    }
    if (!rule.memoised || !options_.memoise) return invoke(rule_id, rule);

    // An invocation at or beyond every position reached so far cannot repeat an earlier one
    // that went further, so it runs plainly: that is most of them. Below that mark the parse
    // has backtracked; such an invocation runs once from an empty failure state and is kept,
    // and repeats replay it. So no body runs more than twice at one position with work past it.
    if (pos_ >= high_water_) {
      high_water_ = pos_;
      return invoke(rule_id, rule);
    }
    return call_remembered(rule_id, rule);
  }

  // An invocation's key: the position, the rule and the context its run depends on, made in
  // mode `mode` (the caller's).
  std::uint64_t invocation_key(RuleId rule_id, Mode mode) const {
    const std::uint64_t context = static_cast<std::uint64_t>(mode) * 3 +
                                  (look_ahead_depth_ == 0 ? 0 : (negated() ? 2 : 1));
    return (static_cast<std::uint64_t>(pos_) * program_.rules.size() + rule_id) * 9 + context;
  }

  // A recallable rule in the run without failure records: a repeat of a recent invocation
  // copies its nodes; any other runs and is kept, when it made few nodes.
  [[gnu::noinline]] bool call_recalled(RuleId rule_id, const CompiledRule& rule) {
    if (pos_ >= high_water_) high_water_ = pos_;
    // A compound-atomic rule runs alike and makes its nodes in every mode it is called in.
    const std::uint64_t key = invocation_key(
        rule_id, rule.kind == RuleKind::compound_atomic ? Mode::non_atomic : mode_);
    RecentResults::Result& recent = recent_.slot(key);
    const std::size_t height = nodes_.size();
    if (recent.key == key) {
      if (height + recent.count >= max_nodes) [[unlikely]] return stop_for_too_many_nodes();
      for (std::uint32_t i = 0; i < recent.count; ++i) {
        NodeRecord node = recent.nodes[i];
        node.subtree_end += static_cast<std::uint32_t>(height);
        nodes_.push_back(node);
      }
      if (recent.matched) pos_ = recent.end;
      return recent.matched;
    }
    const bool matched = invoke(rule_id, rule);
    if (aborted_) return false;
    RecentResults::keep(recent, key, matched, pos_, nodes_, height);
    return matched;
  }

  // Kept out of `call`, so the frames of forward parsing stay small.
  [[gnu::noinline]] bool call_remembered(RuleId rule_id, const CompiledRule& rule) {
    if (forgetful_) forget_passed_text();
    const std::uint64_t key = invocation_key(rule_id, mode_);
    if (const std::uint32_t known = memo_.find(key); known != MemoTable::unseen) {
      replay(known);
      return memo_.entry(known).matched;
    }
    if constexpr (!tracking) {
      const std::size_t height = nodes_.size();
      const bool matched = invoke(rule_id, rule);
      if (!aborted_) memo_.remember(key, matched, pos_, nodes_, height, nullptr);
      return matched;
    }

    // Run the invocation from an empty failure state, keep what it did, then merge.
    if (forgetful_) memo_top_ = std::max(memo_top_, pos_);
    const std::int64_t outer_farthest = farthest_;
    const std::uint64_t outer_count = records_.count();
    const std::size_t saved_offset = saved_records_.size();
    saved_records_.insert(saved_records_.end(), records_.codes().begin(), records_.codes().end());
    records_.clear();
    farthest_ = -1;
    const std::size_t height = nodes_.size();

    const bool matched = invoke(rule_id, rule);

    if (!aborted_) {
      const MemoFailures failures{farthest_, records_.count(), &records_.codes()};
      memo_.remember(key, matched, pos_, nodes_, height, &failures);
      memo_used_ = true;
    }
    merge(outer_farthest, outer_count, saved_offset);
    return matched;
  }

  // A run that makes no nodes (only its report is wanted) drops what it remembered once the
  // parse can no longer come back to any of it: when every point it may return to (a choice's
  // next alternative, an optional item, a repetition's next step, a look-ahead's start) and the
  // position itself lie past every remembered invocation. Invocations run only at the current
  // position, which goes back only to such points (a failed rule's start lies above the points
  // held when it began, and its failure reaches one of them before anything else runs), so no
  // remembered result is asked for again: the memory stays that of the stretch of text the
  // parse may still re-read, not of the whole text.
  void forget_passed_text() {
    const std::size_t lowest = return_points_.empty() ? pos_ : return_points_.front();
    if (!memo_used_ || lowest <= memo_top_) return;
    memo_.clear();
    memo_used_ = false;
    memo_top_ = 0;
  }

  // A point the parse may come back to, held while the object lives (only a forgetful run
  // keeps them). Points are held in the order of their positions: each is taken at the
  // position reached since the ones before it.
  class ReturnPoint {
   public:
    ReturnPoint(Matcher& matcher, std::size_t pos) : matcher_(matcher) {
      if (matcher_.forgetful_) matcher_.return_points_.push_back(pos);
    }
    ~ReturnPoint() {
      if (matcher_.forgetful_) matcher_.return_points_.pop_back();
    }
    ReturnPoint(const ReturnPoint&) = delete;
    ReturnPoint& operator=(const ReturnPoint&) = delete;

   private:
    Matcher& matcher_;
  };

  // Folds the failure state of a fresh run into the state that was in force before it
  // (farthest position `outer_farthest`, its records saved from `saved_offset` on).
  void merge(std::int64_t outer_farthest, std::uint64_t outer_count, std::size_t saved_offset) {
    if (farthest_ > outer_farthest) {  // the fresh state is the real one
      saved_records_.resize(saved_offset);
      return;
    }
    const std::uint64_t fresh_count = records_.count();
    scratch_.assign(records_.codes().begin(), records_.codes().end());
    records_.clear();
    records_.add_all(saved_records_.data() + saved_offset, saved_records_.size() - saved_offset,
                     outer_count);
    saved_records_.resize(saved_offset);
    if (farthest_ == outer_farthest) {
      records_.add_all(scratch_.data(), scratch_.size(), fresh_count);
    } else {
      farthest_ = outer_farthest;
    }
  }

  void replay(std::uint32_t entry_index) {
    const MemoEntry& entry = memo_.entry(entry_index);
    if (entry.matched) pos_ = entry.end;
    if (entry.node_count > largest_copied_replay) {
      nodes_.push_back({stand_in_rule, entry_index, entry_index, nodes_.size() + 1});
      stand_ins_written_ = true;
    } else if (entry.items_length > 0) {
      const std::size_t first = nodes_.size();
      memo_.write_nodes(entry_index, nodes_);
      // Later remembered invocations around this one refer to these nodes, not copy them.
      memo_.note_run(entry_index, first, nodes_.size());
    }
    if (!tracking || entry.farthest < 0 || entry.farthest < farthest_) return;
    if (entry.farthest > farthest_) {
      farthest_ = entry.farthest;
      records_.clear();
    }
    records_.add_all(memo_.records(entry), entry.records_length, entry.record_count);
  }

  // Node indices are kept in 32 bits (and a memo's node counts with them).
  static constexpr std::size_t max_nodes = UINT32_MAX - 1;

  [[gnu::noinline]] bool stop_for_too_many_nodes() {
    too_many_nodes_ = true;
    aborted_ = true;
    return false;
  }

  static std::string too_many_nodes_message() {
    return "a parse made more tree nodes than " + std::to_string(max_nodes);
  }

  // Whether the rule cannot match here and running it could not reach the nesting limit: its
  // run would then leave nothing a parse without failure records keeps.
  bool cannot_begin_here(const CompiledRule& rule, Mode body_mode) const {
    if (rule.can_be_empty || rule.start_chain >= max_rule_nesting - depth_) return false;
    if (pos_ >= text_.size()) return true;
    return !(body_mode == Mode::non_atomic ? rule.starts_skipping : rule.starts)[base_[pos_]];
  }

  // Whether the rule's body, running in `body_mode`, fails here without leaving any trace.
  bool known_to_fail(const CompiledRule& rule, Mode body_mode) const {
    return body_mode == Mode::atomic && rule.fails_quietly_in_atomic_mode && !rule.can_be_empty &&
           (pos_ >= text_.size() || !rule.starts[base_[pos_]]);
  }

  // Whether a rule call here must not run: the nesting limit, then the stack guard (read once
  // per parse as an address bound) as the last resort.
  [[gnu::always_inline]] bool too_deep() const {
    return depth_ >= max_rule_nesting ||
           reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < stack_limit_;
  }

  // The failure records of the first `count` alternatives of a choice, rules that fail here
  // without a trace of their own.
  void record_quiet_failures(const Instr& choice, std::uint32_t count) {
    const auto p = static_cast<std::int64_t>(pos_);
    if (p < farthest_) return;
    if (p > farthest_) {
      farthest_ = p;
      records_.clear();
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      records_.add(program_.instrs[program_.items[choice.a + i]].a * 2);
    }
  }

  // What tracking a failed rule whose body made no records comes to.
  void record_quiet_failure(RuleId rule_id) {
    const auto p = static_cast<std::int64_t>(pos_);
    if (p < farthest_) return;
    if (p > farthest_) {
      farthest_ = p;
      records_.clear();
    }
    records_.add(static_cast<std::uint32_t>(rule_id) * 2);
  }

  bool invoke(RuleId rule_id, const CompiledRule& rule) {
    const Mode caller_mode = mode_;
    const bool silent = rule.kind == RuleKind::silent;
    const bool compound = rule.kind == RuleKind::compound_atomic;
    const bool tracked = !silent && (caller_mode != Mode::atomic || compound);
    const bool makes_node = tracked && look_ahead_depth_ == 0 && !forgetful_;
    if (rule.kind == RuleKind::atomic) mode_ = Mode::atomic;
    if (compound) mode_ = Mode::compound_atomic;

    const Mark start = mark();
    // The records at the start position when the body starts: none unless it is the farthest.
    const bool farthest_was_start = tracking && farthest_ == static_cast<std::int64_t>(start.pos);
    const std::size_t length_at_start = farthest_was_start ? records_.length() : 0;
    const std::uint64_t count_at_start = farthest_was_start ? records_.count() : 0;
    // The node is begun now and completed if the body matches.
    if (makes_node) {
      if (nodes_.size() >= max_nodes) [[unlikely]] return stop_for_too_many_nodes();
      nodes_.push_back({rule_id, start.pos, start.pos, 0});
    }

    // (`call` found the body not known to fail here before it came this far.)
    ++depth_;
    const bool matched = eval(program_.instrs[rule.body]);
    --depth_;
    mode_ = caller_mode;
    if (aborted_) return false;

    if (!matched) {
      restore(start);
    } else if (makes_node) {
      NodeRecord& node = nodes_[start.height];
      node.end = pos_;
      node.subtree_end = nodes_.size();
    }

    if (tracking && tracked) {
      const bool as_expected = !matched && !negated();
      const bool as_unexpected = matched && negated();
      if (as_expected || as_unexpected) {
        track(rule_id, start.pos, farthest_was_start, length_at_start, count_at_start,
              as_unexpected);
      }
    }
    return matched;
  }

  // Records a tracked rule R that failed (or matched inside a negative look-ahead) at `start`:
  // a body that left exactly one record there is reported through it; otherwise what the
  // body recorded there is replaced by R itself, if `start` is the farthest position.
  void track(RuleId rule_id, std::size_t start, bool farthest_was_start,
             std::size_t length_at_start, std::uint64_t count_at_start, bool as_unexpected) {
    const auto p = static_cast<std::int64_t>(start);
    if (p < farthest_) return;
    if (p == farthest_ && records_.count() == count_at_start + 1) return;
    if (p > farthest_) {
      farthest_ = p;
      records_.clear();
    } else if (farthest_was_start) {
      records_.cut_back(length_at_start, count_at_start);
    } else {
      records_.clear();
    }
    records_.add(static_cast<std::uint32_t>(rule_id) * 2 + (as_unexpected ? 1 : 0));
  }

  [[gnu::noinline]] bool match_literal(const Instr& instr) {
    if (text_.size() - pos_ < instr.b) return false;
    if (instr.b == 0) return true;
    if (base_[pos_] != instr.first) return false;
    if (instr.b > 1 &&
        std::memcmp(base_ + pos_ + 1, program_.literals.data() + instr.a + 1, instr.b - 1) != 0) {
      return false;
    }
    pos_ += instr.b;
    return true;
  }

  // The items of compound expressions are mostly literals and rule references; testing for
  // them where they stand keeps the general dispatch out of the common paths.
  [[gnu::always_inline]] bool eval_item(const Instr& instr) {
    if (instr.op == Op::rule_ref) return call(static_cast<RuleId>(instr.a));
    if (instr.op == Op::literal) return match_literal(instr);
    if (instr.op == Op::byte_class) return match_byte_class(instr);
    return eval(instr);
  }

  [[gnu::noinline]] bool match_byte_class(const Instr& instr) {
    if (pos_ >= text_.size() || !program_.byte_classes[instr.a][base_[pos_]]) return false;
    ++pos_;
    return true;
  }

  bool skipping() const {
    return mode_ == Mode::non_atomic &&
           (program_.whitespace != no_rule || program_.comment != no_rule);
  }

  [[gnu::noinline]] bool match_any_char_except(const Instr& instr) {
    if (skipping()) return eval(program_.instrs[instr.b]);  // the sequence as written, skipping between items
    if (pos_ >= text_.size() || program_.byte_classes[instr.a][base_[pos_]]) return false;
    if (base_[pos_] < 0x80) {
      ++pos_;
    } else {
      char32_t code_point = 0;
      std::size_t length = 0;
      decode(pos_, code_point, length);
      pos_ += length;
    }
    return true;
  }

  bool eval(const Instr& instr) {
    switch (instr.op) {
      case Op::byte_class:
        return match_byte_class(instr);
      case Op::byte_class_ahead: {
        const bool present =
            pos_ < text_.size() && program_.byte_classes[instr.a][base_[pos_]];
        return instr.b == 1 ? !present : present;
      }
      case Op::any_char_except:
        return match_any_char_except(instr);
      case Op::literal:
        return match_literal(instr);
      case Op::range: {
        char32_t code_point = 0;
        std::size_t length = 0;
        if (!decode(pos_, code_point, length)) return false;
        if (code_point < instr.a || code_point > instr.b) return false;
        pos_ += length;
        return true;
      }
      case Op::any_char: {
        char32_t code_point = 0;
        std::size_t length = 0;
        if (!decode(pos_, code_point, length)) return false;
        pos_ += length;
        return true;
      }
      case Op::start_of_input:
        return pos_ == 0;
      case Op::end_of_input:
        return pos_ == text_.size();
      case Op::rule_ref:
        return call(static_cast<RuleId>(instr.a));
      case Op::sequence: {
        const Mark before = mark();
        for (std::uint32_t i = 0; i < instr.b; ++i) {
          if (i > 0) skip();
          if (!eval_item(program_.item_instrs[instr.a + i])) {
            restore(before);
            return false;
          }
        }
        return true;
      }
      case Op::choice: {
        const Mark before = mark();
        if constexpr (!tracking) {
          if (instr.viable != Instr::no_shortcut && depth_ + viable_chain_bound < max_rule_nesting) {
            const ChoiceViable& table =
                program_.choice_viable[instr.viable + (mode_ == Mode::non_atomic ? 0 : 1)];
            for (std::uint64_t left = table[pos_ < text_.size() ? base_[pos_] : 256]; left != 0;
                 left &= left - 1) {
              if (eval_item(program_.item_instrs[instr.a + std::countr_zero(left)])) return true;
              restore(before);
              if (aborted_) return false;
            }
            return false;
          }
        }
        const ReturnPoint next_alternative(*this, before.pos);
        std::uint32_t i = 0;
        if (instr.shortcut != Instr::no_shortcut && !too_deep()) {
          i = program_.choice_shortcuts[instr.shortcut][pos_ < text_.size() ? base_[pos_] : 256];
          // Atomic rules are tracked unless invoked in atomic mode.
          if (tracking && i > 0 && mode_ != Mode::atomic && !negated()) {
            record_quiet_failures(instr, i);
          }
        }
        for (; i < instr.b; ++i) {
          if (eval_item(program_.item_instrs[instr.a + i])) return true;
          restore(before);
          if (aborted_) return false;
        }
        return false;
      }
      case Op::optional: {
        const Mark before = mark();
        const ReturnPoint without(*this, before.pos);
        if (!eval_item(program_.instrs[instr.a])) restore(before);
        return !aborted_;
      }
      case Op::zero_or_more:
        repeat(instr.a, false);
        return !aborted_;
      case Op::one_or_more: {
        // Exactly `a a*`: the skip between the first match and the repetition is the
        // sequence's and stays, even when no further match follows.
        const Mark before = mark();
        if (!eval_item(program_.instrs[instr.a])) {
          restore(before);
          return false;
        }
        skip();
        repeat(instr.a, false);
        return !aborted_;
      }
      case Op::negative_look_ahead:
      case Op::positive_look_ahead: {
        const bool negative = instr.op == Op::negative_look_ahead;
        const Mark before = mark();
        const ReturnPoint after_look(*this, before.pos);
        ++look_ahead_depth_;
        if (negative) ++negations_;
        const bool matched = eval_item(program_.instrs[instr.a]);
        if (negative) --negations_;
        --look_ahead_depth_;
        restore(before);
        if (aborted_) return false;
        return negative ? !matched : matched;
      }
    }
    return false;
  }

  // `a*`: skip before every match after the first, give the skipped text back when the match
  // fails. A match that consumes nothing ends the repetition.
  void repeat(std::uint32_t item, bool matched_once) {
    const Instr& instr = program_.instrs[item];
    // Byte-level items where nothing is skipped between matches: a plain loop.
    if (!skipping()) {
      if (instr.op == Op::byte_class) {
        const std::bitset<256>& in_class = program_.byte_classes[instr.a];
        while (pos_ < text_.size() && in_class[base_[pos_]]) ++pos_;
        return;
      }
      if (instr.op == Op::any_char_except) {
        // ASCII in place; a longer character, or the end, through the general step.
        const std::bitset<256>& stop = program_.byte_classes[instr.a];
        for (;;) {
          while (pos_ < text_.size() && base_[pos_] < 0x80 && !stop[base_[pos_]]) ++pos_;
          if (!match_any_char_except(instr)) return;
        }
      }
    }
    for (;;) {
      const Mark before = mark();
      const ReturnPoint without_step(*this, before.pos);
      if (matched_once) skip();
      if (!eval_item(instr) || aborted_) {
        restore(before);
        return;
      }
      if (pos_ == before.pos) return;
      matched_once = true;
    }
  }

  const Grammar::Program& program_;
  ParseOptions options_;
  std::string_view text_;
  const unsigned char* base_;
  std::uintptr_t stack_limit_ = 0;
  // Rule bodies running now, one inside the other.
  std::size_t depth_ = 0;
  std::size_t pos_ = 0;
  Mode mode_ = Mode::non_atomic;
  std::uint32_t look_ahead_depth_ = 0;
  std::uint32_t negations_ = 0;

  // The tree so far, in pre-order; the node of a rule still running has its start only.
  NodeStore nodes_;
  bool stand_ins_written_ = false;  // some stand-in went into the store (it may be cut since)

  std::int64_t farthest_ = 0;
  FarthestRecords records_;

  std::size_t high_water_ = 0;  // the farthest position at which a rule was invoked
  // A run for its report only (`ParseOptions::expect_failure`): no nodes, and the memo dropped
  // where the parse cannot come back (`forget_passed_text`).
  const bool forgetful_;
  std::vector<std::size_t> return_points_;
  bool memo_used_ = false;     // something is remembered
  std::size_t memo_top_ = 0;   // the farthest position of a remembered invocation
  // Recent results of recallable rules (only the run without failure records uses them).
  RecentResults recent_;
  MemoTable memo_;
  std::vector<std::uint32_t> saved_records_;  // outer records while fresh runs go on
  std::vector<std::uint32_t> scratch_;

  bool aborted_ = false;
  bool too_many_nodes_ = false;
  std::size_t abort_position_ = 0;
};

}  // namespace

std::optional<FailureReport> text_size_failure(std::size_t text_size) {
  if (text_size <= max_text_size) return std::nullopt;
  return FailureReport::past_limit("a text of " + std::to_string(text_size) + " bytes is longer than the parser's limit of " +
                                   std::to_string(max_text_size) + " bytes");
}

ParseResult Grammar::parse(RuleId start, std::string_view text, ParseOptions options) const {
  if (start >= program_->rules.size()) {
    return std::unexpected(FailureReport::internal(orvane_policy_core::kernel::InternalError(
        "a parse was started from rule number " + std::to_string(start) +
        ", but the grammar has " + std::to_string(program_->rules.size()) + " rules")));
  }
  if (auto too_long = text_size_failure(text.size())) return std::unexpected(std::move(*too_long));
  if (options.expect_failure) {
    // Only the report is wanted: a run without nodes, whose memory the parse's progress frees.
    // Where the hint was wrong (the text matches) or the run stopped, read as usual.
    ParseResult reported = Matcher<true>(*program_, text, options).run(start);
    if (!reported && !reported.error().recursion_limit_reached && !reported.error().limit_exceeded &&
        !reported.error().is_internal_error()) {
      return reported;
    }
    options.expect_failure = false;
  }
  ParseResult result = Matcher<false>(*program_, text, options).run(start);
  if (result || result.error().recursion_limit_reached || result.error().limit_exceeded ||
      result.error().is_internal_error()) {
    return result;
  }
  return Matcher<true>(*program_, text, options).run(start);
}

}  // namespace vestrin_language::peg
