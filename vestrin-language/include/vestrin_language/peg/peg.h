#pragma once
// A small parsing-expression-grammar runtime shared by the Vestrin, temporal and event-schema
// grammars. A grammar is a table of rules (number, name, kind, display name, body); bodies are
// written with the combinators below and compiled once into an immutable `Grammar`, which then
// parses any number of texts from any start rule.
//
// Behaviour every grammar relies on:
//  - Four rule kinds: normal (runs in the caller's mode), atomic (runs in atomic mode),
//    compound-atomic (runs in compound-atomic mode, always makes its node and is always
//    tracked) and silent (never makes a node, never tracked). In atomic mode no normal or
//    atomic rule makes a node or is tracked.
//  - The rules named "WHITESPACE" and "COMMENT" (when present; they must be silent) are skipped
//    implicitly in non-atomic mode between the items of a sequence and before every further
//    match of a repetition, and nowhere else; whitespace skipped before a repetition step that
//    then fails is given back (`a+` is `a a*`, so the skip after its first match stays). Both
//    are always matched in atomic mode.
//  - Look-aheads never consume and never make nodes; a failing sequence, alternative, optional
//    item or repetition step discards every node it made.
//  - A failed parse yields the farthest position at which a tracked rule was recorded and the
//    rules expected (failed outside a negative look-ahead) and unexpected (succeeded inside
//    one) there, each ascending by number without duplicates. A rule whose body left exactly
//    one record at its own start position is reported through that record, otherwise as itself.
//  - Nesting is bounded by a count: a rule call made while `max_rule_nesting` rule bodies are
//    running stops the parse with `recursion_limit_reached` set, located where that rule was
//    about to run, so the outcome is a function of the text alone. The thread's stack running
//    low stops it the same way, as the last resort for callers with little stack. Results are memoised so that no grammar can make parsing exponential;
//    the memo replays exactly the records a re-run would make.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvane_policy_core/kernel/diagnostic.h"

namespace vestrin_language::peg {

// A rule's number: its identity in parse trees and failure reports.
using RuleId = std::uint16_t;

enum class RuleKind : std::uint8_t { normal, atomic, compound_atomic, silent };

// How many rule bodies may run one inside the other (a parenthesis of Vestrin text takes about
// ten). A parse at the limit stays clear of the stack guard on a default 8 MiB stack in the
// sanitizer build too, whose frames take about 3 KB a rule there (under 400 bytes in a release
// build).
inline constexpr std::size_t max_rule_nesting = 2000;

struct ExprNode;  // defined in the implementation

// A rule body, or a part of one. Cheap to copy; immutable once made.
//
// Literal text and rule references convert implicitly, so bodies read like the grammar
// notation:
//   using namespace vestrin_language::peg;
//   Rule::kw_if >> Rule::expr >> Rule::kw_then >> Rule::expr   // sequence
//   Rule::if_expr | Rule::or_                                  // ordered choice
//   "(" >> opt(Rule::param_list) >> ")"                        // literals, optional
//   star(Rule::mem_access), plus("!"), not_followed_by(Rule::ident_cont), followed_by(x)
//   range('a', 'z'), any_char(), start_of_input(), end_of_input()
// Literal text is matched byte for byte (write escapes with ordinary C++ escapes: "\"", "\\",
// "\n", "\r", "\t").
class Expr {
 public:
  Expr(const char* literal_text);
  Expr(std::string_view literal_text);
  Expr(std::string literal_text) : Expr(std::string_view(literal_text)) {}
  // A reference to the rule with this number; any grammar's rule enumeration converts.
  template <class RuleEnum>
    requires std::is_enum_v<RuleEnum>
  Expr(RuleEnum rule) : Expr(reference_to(static_cast<RuleId>(rule))) {}

  static Expr reference_to(RuleId rule);

  const std::shared_ptr<const ExprNode>& node() const { return node_; }

 private:
  explicit Expr(std::shared_ptr<const ExprNode> node) : node_(std::move(node)) {}
  friend struct ExprFactory;
  std::shared_ptr<const ExprNode> node_;
};

Expr literal(std::string_view text);
// One character (Unicode scalar value) whose code point lies in [first, last].
Expr range(char32_t first, char32_t last);
// Any one character (one to four bytes of UTF-8); fails only at the end of the text.
Expr any_char();
// Succeeds only at byte 0; consumes nothing.
Expr start_of_input();
// Succeeds only at the end of the text; consumes nothing. The body of a grammar's `EOI` rule.
Expr end_of_input();
Expr rule_ref(RuleId rule);

Expr seq(std::initializer_list<Expr> items);
Expr choice(std::initializer_list<Expr> alternatives);
Expr opt(Expr item);              // a?
Expr star(Expr item);             // a*
Expr plus(Expr item);             // a+, exactly `a a*` (the skip after the first match stays)
Expr not_followed_by(Expr item);  // !a
Expr followed_by(Expr item);      // &a

// Sequence and ordered choice. The enumeration overloads let two rule references, or a rule
// reference and a literal, be joined directly (`Rule::a >> ")"`); two bare literals cannot be
// (write `literal("a") >> "b"` or `seq({"a", "b"})`).
template <class T>
concept RuleEnumeration = std::is_enum_v<T>;

Expr operator>>(Expr first, Expr second);
Expr operator|(Expr first, Expr second);
template <RuleEnumeration A>
Expr operator>>(A first, Expr second) {
  return Expr(first) >> std::move(second);
}
template <RuleEnumeration B>
Expr operator>>(Expr first, B second) {
  return std::move(first) >> Expr(second);
}
template <RuleEnumeration A, RuleEnumeration B>
Expr operator>>(A first, B second) {
  return Expr(first) >> Expr(second);
}
template <RuleEnumeration A>
Expr operator|(A first, Expr second) {
  return Expr(first) | std::move(second);
}
template <RuleEnumeration B>
Expr operator|(Expr first, B second) {
  return std::move(first) | Expr(second);
}
template <RuleEnumeration A, RuleEnumeration B>
Expr operator|(A first, B second) {
  return Expr(first) | Expr(second);
}

// One row of a grammar's rule table.
struct RuleDef {
  RuleId number = 0;
  std::string_view name;          // the rule's own name ("EOI", "kw_if", ...)
  RuleKind kind = RuleKind::normal;
  std::string_view display_name;  // how messages name the rule
  Expr body;

  template <class RuleEnum>
    requires std::is_enum_v<RuleEnum>
  RuleDef(RuleEnum rule, std::string_view name, RuleKind kind, std::string_view display_name,
          Expr body)
      : number(static_cast<RuleId>(rule)), name(name), kind(kind), display_name(display_name),
        body(std::move(body)) {}
  RuleDef(RuleId number, std::string_view name, RuleKind kind, std::string_view display_name,
          Expr body)
      : number(number), name(name), kind(kind), display_name(display_name), body(std::move(body)) {}
};

// What a failed parse reports.
struct FailureReport {
  // Byte offset of the farthest failure (or of the too-deep nesting).
  std::size_t position = 0;
  // Rules that failed there (outside a negative look-ahead), ascending, no duplicates.
  std::vector<RuleId> expected;
  // Rules that matched there inside a negative look-ahead, ascending, no duplicates.
  std::vector<RuleId> unexpected;
  // The text nested deeper than `max_rule_nesting` (or than the stack allows);
  // `expected`/`unexpected` are then empty.
  bool recursion_limit_reached = false;
  // Set when the text passes a limit of the parser itself (its length, or the tree nodes a
  // parse can count): the message, reported as a parse error of the text at its start
  // (`position` 0); the lists are empty. Input, not a defect, so never an internal error.
  std::optional<std::string> limit_exceeded;
  // Set when the parse could not run at all: a start rule the grammar does not define, or a
  // grammar that did not build. A defect of the program, never a fault of the text, so it must
  // be reported as an internal error and not as a syntax error; position and lists are empty.
  std::optional<orvane_policy_core::kernel::InternalError> internal_error;

  static FailureReport internal(orvane_policy_core::kernel::InternalError error) {
    FailureReport report;
    report.internal_error = std::move(error);
    return report;
  }
  static FailureReport past_limit(std::string message) {
    FailureReport report;
    report.limit_exceeded = std::move(message);
    return report;
  }
  bool is_internal_error() const { return internal_error.has_value(); }

  friend bool operator==(const FailureReport&, const FailureReport&) = default;
};

// The longest text a grammar parses (a longer one gives a report with `limit_exceeded` set).
// Positions and node indices are kept in 32 bits, which halves what a tree takes, and no text
// this long makes more nodes than 32 bits can count.
inline constexpr std::size_t max_text_size = std::size_t{1} << 28;

// The report every parse gives for a text of `text_size` bytes before reading any of it: the
// refusal of a text past `max_text_size` ("a text of N bytes is longer than the parser's limit
// of M bytes"), nothing for a text within it.
std::optional<FailureReport> text_size_failure(std::size_t text_size);

// One node of the flat tree store (pre-order). Read it through `Node`. Made without initial
// values when room for nodes is made (`NodeRecord{}` is all zero): the store and the matcher's
// tables fill room before reading it, and clearing every block first showed in profiles.
struct NodeRecord {
  NodeRecord() = default;
  NodeRecord(RuleId rule, std::size_t start, std::size_t end, std::size_t subtree_end)
      : rule(rule), start(static_cast<std::uint32_t>(start)), end(static_cast<std::uint32_t>(end)),
        subtree_end(static_cast<std::uint32_t>(subtree_end)) {}

  RuleId rule;
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t subtree_end;  // index one past this node's last descendant
};

// The nodes of a tree in pre-order, kept in blocks of fixed size: the store grows without moving
// what it holds (no copy, no moment at twice the size), its spare room stays under one block,
// and a reader done with the nodes before some point can give their blocks back early.
class NodeStore {
 public:
  static constexpr unsigned block_bits = 8;
  static constexpr std::size_t block_size = std::size_t{1} << block_bits;

  NodeStore() = default;
  NodeStore(NodeStore&& other) noexcept
      : blocks_(std::move(other.blocks_)),
        size_(std::exchange(other.size_, 0)),
        next_(std::exchange(other.next_, nullptr)),
        block_end_(std::exchange(other.block_end_, nullptr)),
        released_(std::exchange(other.released_, 0)) {}
  NodeStore& operator=(NodeStore&& other) noexcept {
    blocks_ = std::move(other.blocks_);
    size_ = std::exchange(other.size_, 0);
    next_ = std::exchange(other.next_, nullptr);
    block_end_ = std::exchange(other.block_end_, nullptr);
    released_ = std::exchange(other.released_, 0);
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  NodeRecord& operator[](std::size_t index) {
    return blocks_[index >> block_bits][index & (block_size - 1)];
  }
  const NodeRecord& operator[](std::size_t index) const {
    return blocks_[index >> block_bits][index & (block_size - 1)];
  }
  void push_back(const NodeRecord& node) {
    if (next_ == block_end_) next_block();
    *next_++ = node;
    ++size_;
  }
  // Drops the nodes from `size` on; their room stays for the nodes that follow (a block given
  // back is made again when nodes reach it).
  void cut_back(std::size_t size);
  // Frees the blocks that hold only nodes before `index`.
  void release_before(std::size_t index);
  // Frees the blocks that hold only nodes in [first, last).
  void release_between(std::size_t first, std::size_t last);
  // Drops every node and frees every block but the first, whose room the next tree takes: a
  // reader of many small trees makes no block per tree, and keeps nothing of a large one.
  void clear_keeping_first_block();
  // The blocks the store holds now (given-back ones not counted).
  std::size_t blocks_held() const;

 private:
  void next_block();
  std::vector<std::unique_ptr<NodeRecord[]>> blocks_;
  std::size_t size_ = 0;
  // Where the next node goes, and the end of its block (both null before the first node).
  NodeRecord* next_ = nullptr;
  NodeRecord* block_end_ = nullptr;
  std::size_t released_ = 0;  // the blocks before this one are freed
};

class ParseTree;

// A view of one node of a parse tree; valid while its tree lives.
class Node {
 public:
  class Children;

  RuleId rule() const { return record().rule; }
  template <class RuleEnum>
    requires std::is_enum_v<RuleEnum>
  RuleEnum rule_as() const {
    return static_cast<RuleEnum>(rule());
  }
  template <class RuleEnum>
    requires std::is_enum_v<RuleEnum>
  bool is(RuleEnum rule) const {
    return this->rule() == static_cast<RuleId>(rule);
  }
  std::size_t start() const { return record().start; }
  std::size_t end() const { return record().end; }
  // The text the node spans.
  std::string_view text() const;
  Children children() const;
  std::size_t child_count() const;
  std::optional<Node> first_child() const;
  // The node as many levels down as `rules` has entries, where each level is the only child of
  // the one above and has the rule given for it; none where the tree differs.
  std::optional<Node> lone_descendant(std::span<const RuleId> rules) const;

  friend bool operator==(const Node& a, const Node& b) {
    return a.tree_ == b.tree_ && a.index_ == b.index_;
  }

 private:
  friend class ParseTree;
  Node(const ParseTree* tree, std::size_t index) : tree_(tree), index_(index) {}
  const NodeRecord& record() const;
  const ParseTree* tree_;
  std::size_t index_;
};

// Siblings in text order: the children of a node, or the top-level nodes of a tree.
class Node::Children {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Node;

    iterator() = default;
    Node operator*() const { return Node(tree_, index_); }
    iterator& operator++();
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }

   private:
    friend class Node::Children;
    iterator(const ParseTree* tree, std::size_t index) : tree_(tree), index_(index) {}
    const ParseTree* tree_ = nullptr;
    std::size_t index_ = 0;
  };

  iterator begin() const { return iterator(tree_, first_); }
  iterator end() const { return iterator(tree_, last_); }
  bool empty() const { return first_ == last_; }
  std::size_t size() const;

 private:
  friend class Node;
  friend class ParseTree;
  Children(const ParseTree* tree, std::size_t first, std::size_t last)
      : tree_(tree), first_(first), last_(last) {}
  const ParseTree* tree_;
  std::size_t first_;
  std::size_t last_;
};

// The nodes a successful parse made. It refers to the parsed text, which must outlive it.
// Stored flat, so trees of any depth are released without recursion.
class ParseTree {
 public:
  ParseTree() = default;
  ParseTree(std::string_view text, NodeStore nodes) : text_(text), nodes_(std::move(nodes)) {}
  ParseTree(std::string_view text, const std::vector<NodeRecord>& nodes);

  std::string_view text() const { return text_; }
  // The nodes the start rule made (one unless the start rule is silent).
  Node::Children top_level() const { return Node::Children(this, 0, nodes_.size()); }
  // The first top-level node, if any.
  std::optional<Node> root() const;
  // The nodes in pre-order, by index.
  std::size_t size() const { return nodes_.size(); }
  const NodeRecord& record(std::size_t index) const { return nodes_[index]; }
  // Gives back the room of the nodes before `node` in pre-order, for a reader that has done
  // with them (and with every view and iterator that would read them: reading one afterwards
  // is a fault). A builder walking the top-level items of a large text keeps only the tree of
  // what is left to build beside what it has built.
  void release_before(const Node& node) { nodes_.release_before(node.index_); }
  // The same for the descendants of `ancestor` that come before `next`, one of them or the end
  // of its subtree: a builder folding a long operator chain gives back each operand's nodes once
  // it has built it, while the chain's own node and those around it stay readable.
  void release_inside(const Node& ancestor, const Node& next) {
    nodes_.release_between(ancestor.index_ + 1, next.index_);
  }
  // The nodes, for a matcher that reuses their room for the next tree.
  NodeStore take_nodes() && { return std::move(nodes_); }

 private:
  friend class Node;
  std::string_view text_;
  NodeStore nodes_;
};

// Read for every node a builder visits, so kept inline.
inline const NodeRecord& Node::record() const { return tree_->nodes_[index_]; }

inline std::optional<Node> Node::lone_descendant(std::span<const RuleId> rules) const {
  // An only child comes right after its parent and ends the parent's subtree with its own.
  const std::size_t end = record().subtree_end;
  std::size_t at = index_;
  for (RuleId rule : rules) {
    ++at;
    if (at >= end) return std::nullopt;
    const NodeRecord& child = tree_->nodes_[at];
    if (child.rule != rule || child.subtree_end != end) return std::nullopt;
  }
  return Node(tree_, at);
}

inline std::string_view Node::text() const {
  const NodeRecord& r = record();
  return tree_->text_.substr(r.start, r.end - r.start);
}

inline Node::Children Node::children() const {
  return Children(tree_, index_ + 1, record().subtree_end);
}

inline std::optional<Node> Node::first_child() const {
  if (record().subtree_end == index_ + 1) return std::nullopt;
  return Node(tree_, index_ + 1);
}

inline Node::Children::iterator& Node::Children::iterator::operator++() {
  index_ = tree_->record(index_).subtree_end;
  return *this;
}

using ParseResult = std::expected<ParseTree, FailureReport>;

struct ParseOptions {
  // Results of rules that invoke other rules are remembered per position, so no grammar makes
  // parsing exponential. Turning it off gives the plain re-running matcher (same results).
  bool memoise = true;
  // The caller knows the text fails (a direct matcher of the grammar failed on it): the run
  // without failure records, which a failing parse makes in vain before the run that reports,
  // is left out. The outcome is the same either way, only its cost differs.
  bool expect_failure = false;
};

// A compiled grammar: immutable, shareable between threads.
class Grammar {
 public:
  // Checks the table (numbers 0..n-1 each defined once, references resolve, WHITESPACE and
  // COMMENT silent) and compiles it. The error names the first fault found.
  static std::expected<std::shared_ptr<const Grammar>, std::string> build(
      std::vector<RuleDef> rules);

  // Runs `start` from byte 0 of `text` (a rule's number; any rule may start). Success does not
  // by itself require the whole text to be consumed; start rules end in `end_of_input()` for that.
  // A number outside the table gives a report with `internal_error` set.
  ParseResult parse(RuleId start, std::string_view text, ParseOptions options = {}) const;
  template <class RuleEnum>
    requires std::is_enum_v<RuleEnum>
  ParseResult parse(RuleEnum start, std::string_view text, ParseOptions options = {}) const {
    return parse(static_cast<RuleId>(start), text, options);
  }

  std::size_t rule_count() const;
  // "?" for a number outside the table.
  std::string_view rule_name(RuleId rule) const;
  std::string_view display_name(RuleId rule) const;
  RuleKind rule_kind(RuleId rule) const;

  struct Program;  // the compiled form; defined in the implementation
  explicit Grammar(std::unique_ptr<const Program> program);
  ~Grammar();

 private:
  std::unique_ptr<const Program> program_;
};

// 1-based line and column (in characters) of a byte position; a line ends at a line feed or
// at a carriage return directly followed by one.
struct LineColumn {
  std::size_t line = 1;
  std::size_t column = 1;
  friend bool operator==(const LineColumn&, const LineColumn&) = default;
};
LineColumn line_column(std::string_view text, std::size_t position);

}  // namespace vestrin_language::peg
