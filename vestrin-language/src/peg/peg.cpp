// The PEG runtime: body combinators, the compiled program and the matcher.
#include "vestrin_language/peg/peg.h"

#include <algorithm>
#include <cstring>

#include "orvane_policy_core/kernel/stack_guard.h"

namespace vestrin_language::peg {

// ---------------------------------------------------------------------------------------------
// Body expressions as written by a grammar table.

enum class Op : std::uint8_t {
  literal,
  range,
  any_char,
  start_of_input,
  end_of_input,
  rule_ref,
  sequence,
  choice,
  optional,
  zero_or_more,
  one_or_more,
  negative_look_ahead,
  positive_look_ahead,
};

struct ExprNode {
  explicit ExprNode(Op op) : op(op) {}
  Op op;
  std::string text;  // literal
  char32_t first = 0, last = 0;  // range
  RuleId rule = 0;  // rule_ref
  std::vector<Expr> items;  // sequence, choice; one item for the unary forms
};

struct ExprFactory {
  static Expr make(ExprNode node) {
    return Expr(std::make_shared<const ExprNode>(std::move(node)));
  }
  static Expr unary(Op op, Expr item) {
    ExprNode node{op};
    node.items.push_back(std::move(item));
    return make(std::move(node));
  }
  // Nested sequences (or choices) are flattened so `a >> b >> c` is one three-item sequence.
  static Expr nary(Op op, std::initializer_list<Expr> items) {
    ExprNode node{op};
    for (const Expr& item : items) {
      if (item.node()->op == op) {
        node.items.insert(node.items.end(), item.node()->items.begin(), item.node()->items.end());
      } else {
        node.items.push_back(item);
      }
    }
    if (node.items.size() == 1) return node.items.front();
    return make(std::move(node));
  }
};

Expr::Expr(const char* literal_text) : Expr(literal(literal_text)) {}
Expr::Expr(std::string_view literal_text) : Expr(literal(literal_text)) {}

Expr Expr::reference_to(RuleId rule) { return rule_ref(rule); }

Expr literal(std::string_view text) {
  ExprNode node{Op::literal};
  node.text = std::string(text);
  return ExprFactory::make(std::move(node));
}

Expr range(char32_t first, char32_t last) {
  ExprNode node{Op::range};
  node.first = first;
  node.last = last;
  return ExprFactory::make(std::move(node));
}

Expr any_char() { return ExprFactory::make(ExprNode{Op::any_char}); }
Expr start_of_input() { return ExprFactory::make(ExprNode{Op::start_of_input}); }
Expr end_of_input() { return ExprFactory::make(ExprNode{Op::end_of_input}); }

Expr rule_ref(RuleId rule) {
  ExprNode node{Op::rule_ref};
  node.rule = rule;
  return ExprFactory::make(std::move(node));
}

Expr seq(std::initializer_list<Expr> items) { return ExprFactory::nary(Op::sequence, items); }
Expr choice(std::initializer_list<Expr> alternatives) {
  return ExprFactory::nary(Op::choice, alternatives);
}
Expr opt(Expr item) { return ExprFactory::unary(Op::optional, std::move(item)); }
Expr star(Expr item) { return ExprFactory::unary(Op::zero_or_more, std::move(item)); }
Expr plus(Expr item) { return ExprFactory::unary(Op::one_or_more, std::move(item)); }
Expr not_followed_by(Expr item) {
  return ExprFactory::unary(Op::negative_look_ahead, std::move(item));
}
Expr followed_by(Expr item) { return ExprFactory::unary(Op::positive_look_ahead, std::move(item)); }

Expr operator>>(Expr first, Expr second) { return seq({std::move(first), std::move(second)}); }
Expr operator|(Expr first, Expr second) { return choice({std::move(first), std::move(second)}); }

// ---------------------------------------------------------------------------------------------
// The parse tree.

const NodeRecord& Node::record() const { return tree_->nodes_[index_]; }

std::string_view Node::text() const {
  const NodeRecord& r = record();
  return tree_->text_.substr(r.start, r.end - r.start);
}

Node::Children Node::children() const {
  return Children(tree_, index_ + 1, record().subtree_end);
}

std::size_t Node::child_count() const { return children().size(); }

std::optional<Node> Node::first_child() const {
  Children kids = children();
  if (kids.empty()) return std::nullopt;
  return *kids.begin();
}

Node::Children::iterator& Node::Children::iterator::operator++() {
  index_ = tree_->records()[index_].subtree_end;
  return *this;
}

std::size_t Node::Children::size() const {
  std::size_t count = 0;
  for (auto it = begin(); it != end(); ++it) ++count;
  return count;
}

std::optional<Node> ParseTree::root() const {
  if (nodes_.empty()) return std::nullopt;
  return Node(this, 0);
}

LineColumn line_column(std::string_view text, std::size_t position) {
  LineColumn where;
  position = std::min(position, text.size());
  for (std::size_t i = 0; i < position; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++where.line;
      where.column = 1;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // The carriage return of a CRLF pair belongs to the line break.
    } else if ((c & 0xC0) != 0x80) {
      ++where.column;
    }
  }
  return where;
}

// ---------------------------------------------------------------------------------------------
// The compiled program: every body flattened into one instruction array.

namespace {

struct Instr {
  Op op;
  std::uint32_t a = 0;  // literal: offset in the literal pool; range: first; rule_ref: rule;
                        // n-ary: first index in the item list; unary: the item's instruction
  std::uint32_t b = 0;  // literal: length; range: last; n-ary: item count
};

struct CompiledRule {
  std::string name;
  std::string display_name;
  RuleKind kind = RuleKind::normal;
  std::uint32_t body = 0;
  bool memoised = false;  // bodies that invoke rules; leaf bodies are cheaper to re-run
};

constexpr std::uint32_t no_rule = UINT32_MAX;

}  // namespace

struct Grammar::Program {
  std::vector<CompiledRule> rules;
  std::vector<Instr> instrs;
  std::vector<std::uint32_t> items;  // instruction indices of n-ary items
  std::string literals;
  std::uint32_t whitespace = no_rule;
  std::uint32_t comment = no_rule;
};

namespace {

class Compiler {
 public:
  explicit Compiler(Grammar::Program& program) : program_(program) {}

  std::uint32_t compile(const ExprNode& node, bool& invokes_rules) {
    Instr instr{node.op};
    switch (node.op) {
      case Op::literal:
        instr.a = static_cast<std::uint32_t>(program_.literals.size());
        instr.b = static_cast<std::uint32_t>(node.text.size());
        program_.literals += node.text;
        break;
      case Op::range:
        instr.a = node.first;
        instr.b = node.last;
        break;
      case Op::rule_ref:
        instr.a = node.rule;
        invokes_rules = true;
        break;
      case Op::sequence:
      case Op::choice: {
        std::vector<std::uint32_t> compiled;
        for (const Expr& item : node.items) compiled.push_back(compile(*item.node(), invokes_rules));
        instr.a = static_cast<std::uint32_t>(program_.items.size());
        instr.b = static_cast<std::uint32_t>(compiled.size());
        program_.items.insert(program_.items.end(), compiled.begin(), compiled.end());
        break;
      }
      case Op::optional:
      case Op::zero_or_more:
      case Op::one_or_more:
      case Op::negative_look_ahead:
      case Op::positive_look_ahead:
        instr.a = compile(*node.items.front().node(), invokes_rules);
        break;
      case Op::any_char:
      case Op::start_of_input:
      case Op::end_of_input:
        break;
    }
    program_.instrs.push_back(instr);
    return static_cast<std::uint32_t>(program_.instrs.size() - 1);
  }

 private:
  Grammar::Program& program_;
};

bool references_resolve(const ExprNode& node, std::size_t rule_count, RuleId& unknown) {
  if (node.op == Op::rule_ref && node.rule >= rule_count) {
    unknown = node.rule;
    return false;
  }
  for (const Expr& item : node.items) {
    if (!references_resolve(*item.node(), rule_count, unknown)) return false;
  }
  return true;
}

}  // namespace

Grammar::Grammar(std::unique_ptr<const Program> program) : program_(std::move(program)) {}
Grammar::~Grammar() = default;

std::expected<std::shared_ptr<const Grammar>, std::string> Grammar::build(
    std::vector<RuleDef> rules) {
  const std::size_t count = rules.size();
  if (count == 0) return std::unexpected("a grammar needs at least one rule");
  if (count > UINT16_MAX) return std::unexpected("too many rules");
  std::vector<const RuleDef*> by_number(count, nullptr);
  for (const RuleDef& rule : rules) {
    if (rule.number >= count) {
      return std::unexpected("rule `" + std::string(rule.name) + "` has number " +
                             std::to_string(rule.number) + ", beyond the " +
                             std::to_string(count) + " rules of the table");
    }
    if (by_number[rule.number] != nullptr) {
      return std::unexpected("rule number " + std::to_string(rule.number) + " is defined twice");
    }
    if (!rule.body.node()) {
      return std::unexpected("rule `" + std::string(rule.name) + "` has no body");
    }
    by_number[rule.number] = &rule;
  }
  auto program = std::make_unique<Program>();
  Compiler compiler(*program);
  for (std::size_t number = 0; number < count; ++number) {
    const RuleDef& rule = *by_number[number];
    RuleId unknown = 0;
    if (!references_resolve(*rule.body.node(), count, unknown)) {
      return std::unexpected("rule `" + std::string(rule.name) + "` invokes rule number " +
                             std::to_string(unknown) + ", which the table does not define");
    }
    CompiledRule compiled;
    compiled.name = std::string(rule.name);
    compiled.display_name = std::string(rule.display_name);
    compiled.kind = rule.kind;
    bool invokes_rules = false;
    compiled.body = compiler.compile(*rule.body.node(), invokes_rules);
    compiled.memoised = invokes_rules;
    if (rule.name == "WHITESPACE" || rule.name == "COMMENT") {
      if (rule.kind != RuleKind::silent) {
        return std::unexpected("rule `" + std::string(rule.name) + "` must be silent");
      }
      (rule.name == "WHITESPACE" ? program->whitespace : program->comment) =
          static_cast<std::uint32_t>(number);
    }
    program->rules.push_back(std::move(compiled));
  }
  return std::make_shared<const Grammar>(std::move(program));
}

std::size_t Grammar::rule_count() const { return program_->rules.size(); }

std::string_view Grammar::rule_name(RuleId rule) const {
  return rule < program_->rules.size() ? std::string_view(program_->rules[rule].name) : "?";
}

std::string_view Grammar::display_name(RuleId rule) const {
  return rule < program_->rules.size() ? std::string_view(program_->rules[rule].display_name)
                                       : "?";
}

RuleKind Grammar::rule_kind(RuleId rule) const {
  return rule < program_->rules.size() ? program_->rules[rule].kind : RuleKind::normal;
}

// ---------------------------------------------------------------------------------------------
// The matcher.

namespace {

enum class Mode : std::uint8_t { non_atomic, atomic, compound_atomic };

constexpr std::uint32_t nil = UINT32_MAX;

// Nodes live in an arena that only grows; a node's children are a persistent list (newest
// first), so giving nodes back on backtracking is restoring one list head, and a memoised
// success can hand out the nodes it made again.
struct ArenaNode {
  RuleId rule;
  std::size_t start;
  std::size_t end;
  std::uint32_t children;  // head of a cell list, newest child first
};

struct Cell {
  std::uint32_t node;
  std::uint32_t next;
};

// The failure records at the farthest position, expected and unexpected in one list. Lists
// are persistent (each state is a handle to its last piece), so cutting a list back is
// restoring a handle and a memoised invocation's records are appended as one piece, however
// many records a re-run would have repeated. Only counts 0, 1 and "2 or more" matter to the
// tracking, so counts saturate at 2.
struct RecordPiece {
  std::uint32_t previous;  // the list this piece extends
  std::uint32_t sublist;   // nil: the piece is one record
  RuleId rule;
  bool unexpected;
  std::uint8_t weight;  // records in this piece, saturated at 2
  std::uint8_t total;   // records in the list ending here, saturated at 2
};

// What one rule invocation did, as it would have done starting from an empty failure state;
// replaying it against any state gives exactly what running the invocation again would.
struct MemoEntry {
  bool matched = false;
  std::size_t end = 0;
  std::uint32_t nodes_offset = 0;  // in the memo node pool, oldest first
  std::uint32_t nodes_count = 0;
  std::int64_t farthest = -1;  // -1: the invocation recorded nothing
  std::uint32_t records = nil;
};

// Open-addressing map from an invocation key (position, rule, context) to its memo state.
class MemoIndex {
 public:
  static constexpr std::uint32_t unseen = UINT32_MAX;

  MemoIndex() : keys_(1024, empty_key), values_(1024, unseen) {}

  // The value stored for `key`, inserted as `unseen` when absent. Valid until the next call.
  std::uint32_t& slot(std::uint64_t key) {
    if ((size_ + 1) * 2 > keys_.size()) grow();
    const std::size_t mask = keys_.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      if (keys_[i] == key) return values_[i];
      if (keys_[i] == empty_key) {
        keys_[i] = key;
        ++size_;
        return values_[i];
      }
    }
  }

 private:
  static constexpr std::uint64_t empty_key = UINT64_MAX;

  static std::size_t hash(std::uint64_t key) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return static_cast<std::size_t>(key);
  }

  void grow() {
    std::vector<std::uint64_t> old_keys(keys_.size() * 2, empty_key);
    std::vector<std::uint32_t> old_values(values_.size() * 2, unseen);
    old_keys.swap(keys_);
    old_values.swap(values_);
    const std::size_t mask = keys_.size() - 1;
    for (std::size_t j = 0; j < old_keys.size(); ++j) {
      if (old_keys[j] == empty_key) continue;
      std::size_t i = hash(old_keys[j]) & mask;
      while (keys_[i] != empty_key) i = (i + 1) & mask;
      keys_[i] = old_keys[j];
      values_[i] = old_values[j];
    }
  }

  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> values_;
  std::size_t size_ = 0;
};

class Matcher {
 public:
  Matcher(const Grammar::Program& program, std::string_view text, ParseOptions options)
      : program_(program),
        options_(options),
        text_(text),
        base_(reinterpret_cast<const unsigned char*>(text.data())) {}

  ParseResult run(RuleId start) {
    farthest_ = 0;
    const bool matched = call(start);
    if (aborted_) {
      FailureReport report;
      report.position = abort_position_;
      report.recursion_limit_reached = true;
      return std::unexpected(std::move(report));
    }
    if (!matched) {
      FailureReport report;
      report.position = farthest_ < 0 ? 0 : static_cast<std::size_t>(farthest_);
      collect_records(report.expected, report.unexpected);
      return std::unexpected(std::move(report));
    }
    return ParseTree(text_, flatten(head_));
  }

 private:
  static std::vector<RuleId> sorted_unique(std::vector<RuleId> rules) {
    std::sort(rules.begin(), rules.end());
    rules.erase(std::unique(rules.begin(), rules.end()), rules.end());
    return rules;
  }

  // The distinct rules of the final list; every piece is visited once, since memoised pieces
  // are shared.
  void collect_records(std::vector<RuleId>& expected, std::vector<RuleId>& unexpected) const {
    std::vector<bool> visited(pieces_.size(), false);
    std::vector<std::uint32_t> stack;
    if (records_ != nil) stack.push_back(records_);
    while (!stack.empty()) {
      const std::uint32_t index = stack.back();
      stack.pop_back();
      if (index == nil || visited[index]) continue;
      visited[index] = true;
      const RecordPiece& piece = pieces_[index];
      if (piece.sublist == nil) {
        (piece.unexpected ? unexpected : expected).push_back(piece.rule);
      } else {
        stack.push_back(piece.sublist);
      }
      stack.push_back(piece.previous);
    }
    expected = sorted_unique(std::move(expected));
    unexpected = sorted_unique(std::move(unexpected));
  }

  std::uint8_t total(std::uint32_t list) const { return list == nil ? 0 : pieces_[list].total; }

  void append_piece(std::uint32_t sublist, RuleId rule, bool unexpected, std::uint8_t weight) {
    const std::uint8_t sum = static_cast<std::uint8_t>(std::min(2, total(records_) + weight));
    pieces_.push_back({records_, sublist, rule, unexpected, weight, sum});
    records_ = static_cast<std::uint32_t>(pieces_.size() - 1);
  }

  void append_list(std::uint32_t list) {
    if (list != nil) append_piece(list, 0, false, total(list));
  }

  // Pre-order records from the persistent lists, without recursion.
  std::vector<NodeRecord> flatten(std::uint32_t top_head) const {
    std::vector<NodeRecord> out;
    // Entries: a node to emit, or (closing flag) the record index whose subtree ends here.
    struct Work {
      std::uint32_t node;
      std::size_t close_index;
      bool closing;
    };
    std::vector<Work> stack;
    // A list is newest first, so pushing it in list order leaves the oldest on top.
    for (std::uint32_t c = top_head; c != nil; c = cells_[c].next) {
      stack.push_back({cells_[c].node, 0, false});
    }
    while (!stack.empty()) {
      Work work = stack.back();
      stack.pop_back();
      if (work.closing) {
        out[work.close_index].subtree_end = out.size();
        continue;
      }
      const ArenaNode& node = nodes_[work.node];
      out.push_back({node.rule, node.start, node.end, 0});
      stack.push_back({0, out.size() - 1, true});
      for (std::uint32_t c = node.children; c != nil; c = cells_[c].next) {
        stack.push_back({cells_[c].node, 0, false});
      }
    }
    return out;
  }

  void push_node(std::uint32_t node) {
    cells_.push_back({node, head_});
    head_ = static_cast<std::uint32_t>(cells_.size() - 1);
  }

  // Whether the records at position p are exactly one more than when a rule's body started
  // there (with list `list_at_start`, and `farthest_was_start` telling whether the farthest
  // position was p then).
  bool one_record_added(std::size_t p, std::uint32_t list_at_start, bool farthest_was_start) const {
    if (farthest_ != static_cast<std::int64_t>(p)) return false;
    if (!farthest_was_start) return total(records_) == 1;
    // Since then the list only grew from `list_at_start` (cut-backs return to extensions of
    // it), so exactly one record was added when one piece of weight one was.
    return records_ != list_at_start && pieces_[records_].previous == list_at_start &&
           pieces_[records_].weight == 1;
  }

  bool negated() const { return negations_ % 2 == 1; }

  // One character of UTF-8 at pos: its code point and length; invalid bytes read as one
  // character each so that ANY still advances.
  bool decode(std::size_t pos, char32_t& code_point, std::size_t& length) const {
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
    const Mode saved_mode = mode_;
    const std::uint32_t saved_head = head_;
    mode_ = Mode::atomic;
    for (;;) {
      while (program_.whitespace != no_rule && !aborted_) {
        const std::size_t before = pos_;
        if (!eval(program_.rules[program_.whitespace].body) || pos_ == before) break;
      }
      if (program_.comment == no_rule || aborted_) break;
      const std::size_t before = pos_;
      if (!eval(program_.rules[program_.comment].body) || pos_ == before) break;
    }
    mode_ = saved_mode;
    head_ = saved_head;
  }

  bool call(RuleId rule_id) {
    if (aborted_) return false;
    if (orvane_policy_core::kernel::stack_is_low()) {
      aborted_ = true;
      abort_position_ = pos_;
      return false;
    }
    const CompiledRule& rule = program_.rules[rule_id];
    if (!rule.memoised || !options_.memoise) return invoke(rule_id, rule);

    const std::uint64_t context = static_cast<std::uint64_t>(mode_) * 3 +
                                  (look_ahead_depth_ == 0 ? 0 : (negated() ? 2 : 1));
    const std::uint64_t key =
        (static_cast<std::uint64_t>(pos_) * program_.rules.size() + rule_id) * 9 + context;
    // An invocation at or beyond every position reached so far cannot repeat an earlier one
    // that went further, so it runs plainly: that is most of them. Below that mark the parse
    // has backtracked; such an invocation runs once from an empty failure state and is kept,
    // and repeats replay it. So no body runs more than twice at one position with work past it.
    if (pos_ >= high_water_) {
      high_water_ = pos_;
      return invoke(rule_id, rule);
    }
    if (const std::uint32_t known = memo_index_.slot(key); known != MemoIndex::unseen) {
      const MemoEntry& entry = memo_entries_[known];
      replay(entry);
      return entry.matched;
    }

    // Run the invocation from an empty failure state, keep what it did, then merge.
    const std::int64_t outer_farthest = farthest_;
    const std::uint32_t outer_records = records_;
    records_ = nil;
    farthest_ = -1;
    const std::uint32_t head_before = head_;

    const bool matched = invoke(rule_id, rule);

    if (!aborted_) {
      MemoEntry entry;
      entry.matched = matched;
      entry.end = pos_;
      entry.nodes_offset = static_cast<std::uint32_t>(memo_nodes_.size());
      for (std::uint32_t c = head_; c != head_before; c = cells_[c].next) {
        memo_nodes_.push_back(cells_[c].node);
      }
      entry.nodes_count = static_cast<std::uint32_t>(memo_nodes_.size() - entry.nodes_offset);
      std::reverse(memo_nodes_.begin() + entry.nodes_offset, memo_nodes_.end());
      entry.farthest = farthest_;
      entry.records = records_;
      memo_entries_.push_back(entry);
      // The body may have grown the index; look the slot up again.
      memo_index_.slot(key) = static_cast<std::uint32_t>(memo_entries_.size() - 1);
    }
    merge(outer_farthest, outer_records);
    return matched;
  }

  // Folds the failure state of a fresh run (from the current bases) into the state that was
  // in force before it (farthest position `outer_farthest`, lists below the current bases).
  void merge(std::int64_t outer_farthest, std::uint32_t outer_records) {
    if (farthest_ > outer_farthest) return;  // the fresh state is the real one
    const std::uint32_t fresh = records_;
    records_ = outer_records;
    if (farthest_ == outer_farthest) {
      append_list(fresh);
    } else {
      farthest_ = outer_farthest;
    }
  }

  void replay(const MemoEntry& entry) {
    if (entry.matched) pos_ = entry.end;
    for (std::uint32_t i = 0; i < entry.nodes_count; ++i) {
      push_node(memo_nodes_[entry.nodes_offset + i]);
    }
    if (entry.farthest < 0 || entry.farthest < farthest_) return;
    if (entry.farthest > farthest_) {
      farthest_ = entry.farthest;
      records_ = entry.records;
    } else {
      append_list(entry.records);
    }
  }

  bool invoke(RuleId rule_id, const CompiledRule& rule) {
    const Mode caller_mode = mode_;
    const bool silent = rule.kind == RuleKind::silent;
    const bool compound = rule.kind == RuleKind::compound_atomic;
    const bool tracked = !silent && (caller_mode != Mode::atomic || compound);
    const bool makes_node = tracked && look_ahead_depth_ == 0;
    if (rule.kind == RuleKind::atomic) mode_ = Mode::atomic;
    if (compound) mode_ = Mode::compound_atomic;

    const std::size_t start = pos_;
    const std::uint32_t head_before = head_;
    const std::uint32_t list_at_start = records_;
    const bool farthest_was_start = farthest_ == static_cast<std::int64_t>(start);
    if (makes_node) head_ = nil;

    const bool matched = eval(rule.body);
    mode_ = caller_mode;
    if (aborted_) {
      head_ = head_before;
      return false;
    }

    if (makes_node) {
      if (matched) {
        nodes_.push_back({rule_id, start, pos_, head_});
        head_ = head_before;
        push_node(static_cast<std::uint32_t>(nodes_.size() - 1));
      } else {
        head_ = head_before;
      }
    } else if (!matched) {
      head_ = head_before;
    }
    if (!matched) pos_ = start;

    if (tracked) {
      const bool as_expected = !matched && !negated();
      const bool as_unexpected = matched && negated();
      if (as_expected || as_unexpected) {
        track(rule_id, start, list_at_start, farthest_was_start, as_unexpected);
      }
    }
    return matched;
  }

  // Records a tracked rule R that failed (or matched inside a negative look-ahead) at `start`:
  // a body that left exactly one record there is reported through it; otherwise what the
  // body recorded there is replaced by R itself, if `start` is the farthest position.
  void track(RuleId rule_id, std::size_t start, std::uint32_t list_at_start,
             bool farthest_was_start, bool as_unexpected) {
    const auto p = static_cast<std::int64_t>(start);
    if (one_record_added(start, list_at_start, farthest_was_start)) return;
    if (p < farthest_) return;
    if (p > farthest_) {
      farthest_ = p;
      records_ = nil;
    } else {
      records_ = farthest_was_start ? list_at_start : nil;
    }
    append_piece(nil, rule_id, as_unexpected, 1);
  }

  // Restores the position and the node list head to a saved point.
  void restore(std::size_t pos, std::uint32_t head) {
    pos_ = pos;
    head_ = head;
  }

  bool eval(std::uint32_t index) {
    const Instr& instr = program_.instrs[index];
    switch (instr.op) {
      case Op::literal: {
        if (text_.size() - pos_ < instr.b) return false;
        if (std::memcmp(base_ + pos_, program_.literals.data() + instr.a, instr.b) != 0) {
          return false;
        }
        pos_ += instr.b;
        return true;
      }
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
        const std::size_t pos = pos_;
        const std::uint32_t head = head_;
        for (std::uint32_t i = 0; i < instr.b; ++i) {
          if (i > 0) skip();
          if (!eval(program_.items[instr.a + i])) {
            restore(pos, head);
            return false;
          }
        }
        return true;
      }
      case Op::choice: {
        const std::size_t pos = pos_;
        const std::uint32_t head = head_;
        for (std::uint32_t i = 0; i < instr.b; ++i) {
          if (eval(program_.items[instr.a + i])) return true;
          restore(pos, head);
          if (aborted_) return false;
        }
        return false;
      }
      case Op::optional: {
        const std::size_t pos = pos_;
        const std::uint32_t head = head_;
        if (!eval(instr.a)) restore(pos, head);
        return !aborted_;
      }
      case Op::zero_or_more:
        repeat(instr.a, false);
        return !aborted_;
      case Op::one_or_more: {
        // Exactly `a a*`: the skip between the first match and the repetition is the
        // sequence's and stays, even when no further match follows.
        const std::size_t pos = pos_;
        const std::uint32_t head = head_;
        if (!eval(instr.a)) {
          restore(pos, head);
          return false;
        }
        skip();
        repeat(instr.a, false);
        return !aborted_;
      }
      case Op::negative_look_ahead:
      case Op::positive_look_ahead: {
        const bool negative = instr.op == Op::negative_look_ahead;
        const std::size_t pos = pos_;
        const std::uint32_t head = head_;
        ++look_ahead_depth_;
        if (negative) ++negations_;
        const bool matched = eval(instr.a);
        if (negative) --negations_;
        --look_ahead_depth_;
        restore(pos, head);
        if (aborted_) return false;
        return negative ? !matched : matched;
      }
    }
    return false;
  }

  // `a*`: skip before every match after the first, give the skipped text back when the match
  // fails. A match that consumes nothing ends the repetition.
  void repeat(std::uint32_t item, bool matched_once) {
    for (;;) {
      const std::size_t pos = pos_;
      const std::uint32_t head = head_;
      if (matched_once) skip();
      if (!eval(item) || aborted_) {
        restore(pos, head);
        return;
      }
      if (pos_ == pos) return;
      matched_once = true;
    }
  }

  const Grammar::Program& program_;
  ParseOptions options_;
  std::string_view text_;
  const unsigned char* base_;
  std::size_t pos_ = 0;
  Mode mode_ = Mode::non_atomic;
  std::uint32_t look_ahead_depth_ = 0;
  std::uint32_t negations_ = 0;

  std::vector<ArenaNode> nodes_;
  std::vector<Cell> cells_;
  std::uint32_t head_ = nil;

  std::int64_t farthest_ = 0;
  std::vector<RecordPiece> pieces_;
  std::uint32_t records_ = nil;  // the current list

  std::size_t high_water_ = 0;  // the farthest position at which a rule was invoked
  MemoIndex memo_index_;
  std::vector<MemoEntry> memo_entries_;
  std::vector<std::uint32_t> memo_nodes_;

  bool aborted_ = false;
  std::size_t abort_position_ = 0;
};

}  // namespace

ParseResult Grammar::parse(RuleId start, std::string_view text, ParseOptions options) const {
  if (start >= program_->rules.size()) {
    FailureReport report;
    return std::unexpected(std::move(report));
  }
  Matcher matcher(*program_, text, options);
  return matcher.run(start);
}

}  // namespace vestrin_language::peg
