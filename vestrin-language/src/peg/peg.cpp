// The PEG runtime: body combinators, the compiled program and the matcher.
#include "vestrin_language/peg/peg.h"

#include <algorithm>
#include <array>
#include <bitset>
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
  // Compiled forms only. One byte out of a set, for single-byte literals, ASCII ranges and
  // choices of them (each of which reads exactly one byte when it matches):
  byte_class,
  // a look-ahead at such a set (`b`: 1 when negative):
  byte_class_ahead,
  // one character whose first byte is not in a set, for `!x !y ANY` with x and y such sets
  // where nothing is skipped between the items (`b`: the sequence, run where skipping is on).
  any_char_except,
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
  unsigned char first = 0;  // literal: its first byte, checked before the rest
  std::uint32_t shortcut = no_shortcut;  // choice: its table of alternatives to start from
  static constexpr std::uint32_t no_shortcut = UINT32_MAX;
};

// For a choice whose first alternatives invoke atomic rules that fail without a trace where
// they cannot begin: by next byte (256: the end of the text), the first of those alternatives
// that may match, or their count. The ones before it only leave their failure records.
using ChoiceShortcut = std::array<std::uint8_t, 257>;

struct CompiledRule {
  std::string name;
  std::string display_name;
  RuleKind kind = RuleKind::normal;
  std::uint32_t body = 0;
  bool memoised = false;  // bodies that invoke rules; leaf bodies are cheaper to re-run
  bool plain_body = false;  // the body invokes no rules
  // Where the body runs in atomic mode and can invoke no compound-atomic rule, it makes no
  // nodes and no failure records, so at a byte that cannot begin it (and when it cannot match
  // empty) its failure is known without running it.
  bool fails_quietly_in_atomic_mode = false;
  bool can_be_empty = true;
  std::bitset<256> starts;
};

constexpr std::uint32_t no_rule = UINT32_MAX;

}  // namespace

struct Grammar::Program {
  std::vector<CompiledRule> rules;
  std::vector<Instr> instrs;
  std::vector<std::uint32_t> items;  // instruction indices of n-ary items
  std::string literals;
  std::vector<std::bitset<256>> byte_classes;
  std::vector<ChoiceShortcut> choice_shortcuts;
  std::uint32_t whitespace = no_rule;
  std::uint32_t comment = no_rule;
  // When the WHITESPACE and COMMENT bodies invoke no rules, skipping has no effect but moving
  // the position, and it can only move when the next byte is one of these; the matcher then
  // skips without running the bodies at every other byte.
  bool skip_is_plain = false;
  std::array<bool, 256> skip_starts{};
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
        if (!node.text.empty()) instr.first = static_cast<unsigned char>(node.text.front());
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
      case Op::byte_class:
      case Op::byte_class_ahead:
      case Op::any_char_except:
        break;
    }
    if (std::optional<std::bitset<256>> bytes = byte_class_of(instr)) {
      instr = Instr{Op::byte_class};
      instr.a = static_cast<std::uint32_t>(program_.byte_classes.size());
      program_.byte_classes.push_back(*bytes);
    }
    program_.instrs.push_back(instr);
    return static_cast<std::uint32_t>(program_.instrs.size() - 1);
  }

 private:
  std::optional<std::bitset<256>> byte_class_of(const Instr& instr) const {
    std::bitset<256> bytes;
    switch (instr.op) {
      case Op::literal:
        if (instr.b != 1) return std::nullopt;
        bytes.set(instr.first);
        return bytes;
      case Op::range:
        if (instr.b >= 0x80) return std::nullopt;
        for (std::uint32_t c = instr.a; c <= instr.b; ++c) bytes.set(c);
        return bytes;
      case Op::choice:
        for (std::uint32_t i = 0; i < instr.b; ++i) {
          const Instr& item = program_.instrs[program_.items[instr.a + i]];
          if (item.op != Op::byte_class) return std::nullopt;
          bytes |= program_.byte_classes[item.a];
        }
        return bytes;
      default:
        return std::nullopt;
    }
  }

 public:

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

bool invokes_no_rules(const Grammar::Program& program, std::uint32_t index) {
  const Instr& instr = program.instrs[index];
  switch (instr.op) {
    case Op::rule_ref:
      return false;
    case Op::sequence:
    case Op::choice:
      for (std::uint32_t i = 0; i < instr.b; ++i) {
        if (!invokes_no_rules(program, program.items[instr.a + i])) return false;
      }
      return true;
    case Op::optional:
    case Op::zero_or_more:
    case Op::one_or_more:
    case Op::negative_look_ahead:
    case Op::positive_look_ahead:
      return invokes_no_rules(program, instr.a);
    default:
      return true;
  }
}

// The bytes at which an expression can begin a match that consumes something (a superset),
// and whether it can match consuming nothing, when nothing is skipped between items (as in
// every mode but the non-atomic one).
struct FirstBytes {
  std::bitset<256> bytes;
  bool can_be_empty = false;
  friend bool operator==(const FirstBytes&, const FirstBytes&) = default;
};

// `rules` holds what is known so far of every rule; without it a rule may begin anywhere.
FirstBytes first_bytes(const Grammar::Program& program, std::uint32_t index,
                       const std::vector<FirstBytes>* rules = nullptr) {
  const Instr& instr = program.instrs[index];
  FirstBytes out;
  switch (instr.op) {
    case Op::literal:
      if (instr.b == 0) {
        out.can_be_empty = true;
      } else {
        out.bytes.set(static_cast<unsigned char>(program.literals[instr.a]));
      }
      break;
    case Op::range:
      for (std::uint32_t c = instr.a; c <= instr.b && c < 0x80; ++c) out.bytes.set(c);
      if (instr.b >= 0x80) {
        for (unsigned byte = 0x80; byte < 256; ++byte) out.bytes.set(byte);
      }
      break;
    case Op::any_char:
      out.bytes.set();
      break;
    case Op::rule_ref:
      if (rules != nullptr) return (*rules)[instr.a];
      out.bytes.set();
      out.can_be_empty = true;
      break;
    case Op::start_of_input:
    case Op::end_of_input:
    case Op::negative_look_ahead:
    case Op::positive_look_ahead:
      out.can_be_empty = true;
      break;
    case Op::sequence:
      out.can_be_empty = true;
      for (std::uint32_t i = 0; i < instr.b && out.can_be_empty; ++i) {
        const FirstBytes item = first_bytes(program, program.items[instr.a + i], rules);
        out.bytes |= item.bytes;
        out.can_be_empty = item.can_be_empty;
      }
      break;
    case Op::choice:
      for (std::uint32_t i = 0; i < instr.b; ++i) {
        const FirstBytes item = first_bytes(program, program.items[instr.a + i], rules);
        out.bytes |= item.bytes;
        out.can_be_empty = out.can_be_empty || item.can_be_empty;
      }
      break;
    case Op::optional:
    case Op::zero_or_more:
      out = first_bytes(program, instr.a, rules);
      out.can_be_empty = true;
      break;
    case Op::one_or_more:
      out = first_bytes(program, instr.a, rules);
      break;
    case Op::byte_class:
      out.bytes = program.byte_classes[instr.a];
      break;
    case Op::byte_class_ahead:
      out.can_be_empty = true;
      break;
    case Op::any_char_except:
      out.bytes = ~program.byte_classes[instr.a];
      break;
  }
  return out;
}

// Rule by rule, what `FirstBytes` says of its body, grown from nothing until it holds for
// every rule (a rule can only begin where its body's first consuming item can).
void prepare_quick_failures(Grammar::Program& program) {
  const std::size_t count = program.rules.size();
  std::vector<FirstBytes> known(count);
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t rule = 0; rule < count; ++rule) {
      FirstBytes next = first_bytes(program, program.rules[rule].body, &known);
      next.bytes |= known[rule].bytes;
      next.can_be_empty = next.can_be_empty || known[rule].can_be_empty;
      if (!(next == known[rule])) {
        known[rule] = next;
        changed = true;
      }
    }
  }
  // Rules whose bodies can reach a compound-atomic rule, grown the same way.
  std::vector<bool> reaches_compound(count, false);
  std::vector<std::vector<std::uint32_t>> invoked(count);
  for (std::size_t rule = 0; rule < count; ++rule) {
    std::vector<std::uint32_t> work{program.rules[rule].body};
    while (!work.empty()) {
      const Instr& instr = program.instrs[work.back()];
      work.pop_back();
      switch (instr.op) {
        case Op::rule_ref:
          invoked[rule].push_back(instr.a);
          break;
        case Op::sequence:
        case Op::choice:
          for (std::uint32_t i = 0; i < instr.b; ++i) work.push_back(program.items[instr.a + i]);
          break;
        case Op::optional:
        case Op::zero_or_more:
        case Op::one_or_more:
        case Op::negative_look_ahead:
        case Op::positive_look_ahead:
          work.push_back(instr.a);
          break;
        default:
          break;
      }
    }
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t rule = 0; rule < count; ++rule) {
      if (reaches_compound[rule]) continue;
      for (std::uint32_t callee : invoked[rule]) {
        if (program.rules[callee].kind == RuleKind::compound_atomic || reaches_compound[callee]) {
          reaches_compound[rule] = true;
          changed = true;
          break;
        }
      }
    }
  }
  for (std::size_t rule = 0; rule < count; ++rule) {
    CompiledRule& compiled = program.rules[rule];
    compiled.fails_quietly_in_atomic_mode = !reaches_compound[rule];
    compiled.can_be_empty = known[rule].can_be_empty;
    compiled.starts = known[rule].bytes;
  }
  for (Instr& instr : program.instrs) {
    if (instr.op != Op::choice) continue;
    std::size_t leading = 0;
    while (leading < instr.b && leading < 255) {
      const Instr& item = program.instrs[program.items[instr.a + leading]];
      if (item.op != Op::rule_ref) break;
      const CompiledRule& rule = program.rules[item.a];
      if (rule.kind != RuleKind::atomic || !rule.fails_quietly_in_atomic_mode ||
          rule.can_be_empty) {
        break;
      }
      ++leading;
    }
    if (leading < 2) continue;
    ChoiceShortcut shortcut;
    for (unsigned byte = 0; byte <= 256; ++byte) {
      std::size_t first = 0;
      while (first < leading &&
             (byte == 256 ||
              !program.rules[program.instrs[program.items[instr.a + first]].a].starts.test(byte))) {
        ++first;
      }
      shortcut[byte] = static_cast<std::uint8_t>(first);
    }
    instr.shortcut = static_cast<std::uint32_t>(program.choice_shortcuts.size());
    program.choice_shortcuts.push_back(shortcut);
  }
}

// Rewrites instructions into cheaper equivalents once every rule is compiled: a reference to a
// silent rule that invokes no others becomes that rule's body (it makes no nodes and no
// records in any mode, so running its body in place is the same), and look-aheads at byte
// sets and `!x ANY` forms over them get instructions of their own.
void simplify(Grammar::Program& program) {
  for (Instr& instr : program.instrs) {
    if (instr.op != Op::rule_ref) continue;
    const CompiledRule& rule = program.rules[instr.a];
    if (rule.kind == RuleKind::silent && invokes_no_rules(program, rule.body)) {
      instr = program.instrs[rule.body];
    }
  }
  auto is_class = [&](std::uint32_t index) {
    return program.instrs[index].op == Op::byte_class;
  };
  // Sequences kept for where skipping is on are appended, and stay as they are.
  const std::size_t written = program.instrs.size();
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t index = 0; index < written; ++index) {
      Instr& instr = program.instrs[index];
      switch (instr.op) {
        case Op::negative_look_ahead:
        case Op::positive_look_ahead:
          if (is_class(instr.a)) {
            const bool negative = instr.op == Op::negative_look_ahead;
            const std::uint32_t set = program.instrs[instr.a].a;
            instr = Instr{Op::byte_class_ahead};
            instr.a = set;
            instr.b = negative ? 1 : 0;
            changed = true;
          }
          break;
        case Op::choice: {
          bool all_classes = true;
          for (std::uint32_t i = 0; i < instr.b && all_classes; ++i) {
            all_classes = is_class(program.items[instr.a + i]);
          }
          if (!all_classes || instr.b == 0) break;
          std::bitset<256> bytes;
          for (std::uint32_t i = 0; i < instr.b; ++i) {
            bytes |= program.byte_classes[program.instrs[program.items[instr.a + i]].a];
          }
          instr = Instr{Op::byte_class};
          instr.a = static_cast<std::uint32_t>(program.byte_classes.size());
          program.byte_classes.push_back(bytes);
          changed = true;
          break;
        }
        case Op::sequence: {
          if (instr.b < 2) break;
          if (program.instrs[program.items[instr.a + instr.b - 1]].op != Op::any_char) break;
          bool all_refusals = true;
          std::bitset<256> refused;
          for (std::uint32_t i = 0; i + 1 < instr.b && all_refusals; ++i) {
            const Instr& item = program.instrs[program.items[instr.a + i]];
            all_refusals = item.op == Op::byte_class_ahead && item.b == 1;
            if (all_refusals) refused |= program.byte_classes[item.a];
          }
          if (!all_refusals) break;
          const Instr sequence = instr;
          instr = Instr{Op::any_char_except};
          instr.a = static_cast<std::uint32_t>(program.byte_classes.size());
          instr.b = static_cast<std::uint32_t>(program.instrs.size());
          program.byte_classes.push_back(refused);
          // Appending may move the array: `instr` is not read again.
          program.instrs.push_back(sequence);
          changed = true;
          break;
        }
        default:
          break;
      }
    }
  }
  for (CompiledRule& rule : program.rules) {
    rule.plain_body = invokes_no_rules(program, rule.body);
    rule.memoised = !rule.plain_body;
  }
}

void prepare_skip(Grammar::Program& program) {
  std::bitset<256> starts;
  for (std::uint32_t rule : {program.whitespace, program.comment}) {
    if (rule == no_rule) continue;
    const std::uint32_t body = program.rules[rule].body;
    if (!invokes_no_rules(program, body)) return;
    starts |= first_bytes(program, body).bytes;
  }
  program.skip_is_plain = true;
  for (unsigned byte = 0; byte < 256; ++byte) program.skip_starts[byte] = starts.test(byte);
}

}  // namespace

Grammar::Grammar(std::unique_ptr<const Program> program) : program_(std::move(program)) {}
Grammar::~Grammar() = default;

std::expected<std::shared_ptr<const Grammar>, std::string> Grammar::build(
    std::vector<RuleDef> rules) {
  const std::size_t count = rules.size();
  if (count == 0) return std::unexpected("a grammar needs at least one rule");
  if (count >= UINT16_MAX) return std::unexpected("too many rules");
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
    compiled.plain_body = !invokes_rules;
    if (rule.name == "WHITESPACE" || rule.name == "COMMENT") {
      if (rule.kind != RuleKind::silent) {
        return std::unexpected("rule `" + std::string(rule.name) + "` must be silent");
      }
      (rule.name == "WHITESPACE" ? program->whitespace : program->comment) =
          static_cast<std::uint32_t>(number);
    }
    program->rules.push_back(std::move(compiled));
  }
  simplify(*program);
  prepare_skip(*program);
  prepare_quick_failures(*program);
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
//
// Memory is what parsing costs most when it is not reused, so the matcher keeps no history:
// nodes are written once, in pre-order, straight into the tree it returns (a failed attempt
// gives its nodes back by cutting the store back), and failure records exist only for the
// farthest position.

namespace {

enum class Mode : std::uint8_t { non_atomic, atomic, compound_atomic };

// One item of a remembered invocation's nodes: a node (with the number of items its
// descendants take), or a stand-in for the nodes of another remembered invocation, so that
// remembered results nested in each other are stored once.
struct MemoItem {
  static constexpr std::uint32_t not_a_reference = UINT32_MAX;
  std::uint32_t reference = not_a_reference;  // the entry whose nodes stand here
  RuleId rule = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint32_t descendant_items = 0;
};

// What one rule invocation did, as it would have done starting from an empty failure state;
// replaying it against any state gives exactly what running the invocation again would.
struct MemoEntry {
  bool matched = false;
  std::size_t end = 0;
  std::uint32_t items_offset = 0;  // its nodes, in the memo item pool
  std::uint32_t items_length = 0;
  std::size_t node_count = 0;  // its nodes with every stand-in written out
  std::int64_t farthest = -1;  // -1: the invocation recorded nothing
  std::uint64_t record_count = 0;  // records made at `farthest`, repeats included
  std::uint32_t records_offset = 0;  // its distinct records, in the memo record pool
  std::uint32_t records_length = 0;
};

// Open-addressing map from an invocation key (position, rule, context) to its memo entry.
// Allocated on first use: a parse that never backtracks over rule invocations never needs it.
class MemoIndex {
 public:
  static constexpr std::uint32_t unseen = UINT32_MAX;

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
    const std::size_t capacity = keys_.empty() ? 256 : keys_.size() * 2;
    std::vector<std::uint64_t> old_keys(capacity, empty_key);
    std::vector<std::uint32_t> old_values(capacity, unseen);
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

  void add(std::uint32_t code) {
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

  void cut_back(std::size_t length, std::uint64_t count) {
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

class Matcher {
 public:
  Matcher(const Grammar::Program& program, std::string_view text, ParseOptions options)
      : program_(program),
        options_(options),
        text_(text),
        base_(reinterpret_cast<const unsigned char*>(text.data())),
        records_(program.rules.size()) {
    // The stack guard's bound as an address, so each rule call compares one pointer (0 when the
    // guard cannot tell: the nesting count alone then bounds the depth).
    stack_limit_ = orvane_policy_core::kernel::stack_limit_address();
    // Room for a node per two bytes (policy text has fewer), so the store rarely moves.
    nodes_.reserve(std::min<std::size_t>(text.size() / 2 + 16, std::size_t{1} << 22));
  }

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
      for (std::uint32_t code : records_.codes()) {
        (code % 2 == 1 ? report.unexpected : report.expected)
            .push_back(static_cast<RuleId>(code / 2));
      }
      std::sort(report.expected.begin(), report.expected.end());
      std::sort(report.unexpected.begin(), report.unexpected.end());
      return std::unexpected(std::move(report));
    }
    for (const NodeRecord& node : nodes_) {
      if (node.rule == stand_in_rule) return ParseTree(text_, written_out());
    }
    return ParseTree(text_, std::move(nodes_));
  }

 private:
  // A node of the store standing for the nodes of the remembered invocation numbered `start`.
  static constexpr RuleId stand_in_rule = UINT16_MAX;

  // Replays of up to this many nodes write them out at once; larger ones leave a stand-in in
  // the store, written out when the parse ends, so re-reading nested text stays linear.
  static constexpr std::size_t largest_copied_replay = 8;

  // The store with every stand-in written out.
  std::vector<NodeRecord> written_out() {
    std::size_t count = 0;
    for (const NodeRecord& node : nodes_) {
      count += node.rule == stand_in_rule ? memo_entries_[node.start].node_count : 1;
    }
    std::vector<NodeRecord> out;
    out.reserve(count);
    std::vector<std::pair<std::size_t, std::size_t>> open;  // output index, store subtree end
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      while (!open.empty() && open.back().second == i) {
        out[open.back().first].subtree_end = out.size();
        open.pop_back();
      }
      const NodeRecord& node = nodes_[i];
      if (node.rule == stand_in_rule) {
        write_nodes(static_cast<std::uint32_t>(node.start), out);
        continue;
      }
      out.push_back({node.rule, node.start, node.end, out.size() + 1});
      if (node.subtree_end > i + 1) open.push_back({out.size() - 1, node.subtree_end});
    }
    while (!open.empty()) {
      out[open.back().first].subtree_end = out.size();
      open.pop_back();
    }
    return out;
  }

  // A remembered invocation whose nodes stand in the store at [first, end).
  struct StoredRun {
    std::uint32_t entry;
    std::size_t first;
    std::size_t end;
  };

  // Work lists of `write_nodes`: item ranges being written, and nodes whose descendants are.
  struct WriteSpan {
    std::uint32_t next;
    std::uint32_t end;
  };
  struct WriteOpen {
    std::size_t node;       // in the output
    std::size_t level;      // the span it belongs to
    std::uint32_t ends_at;  // item index after its descendants
  };

  // A point to backtrack to: the position and the height of the node store.
  struct Mark {
    std::size_t pos;
    std::size_t height;
  };

  Mark mark() const { return {pos_, nodes_.size()}; }

  void restore(const Mark& m) {
    pos_ = m.pos;
    cut_nodes(m.height);
  }

  // Gives back the nodes above `height`. Invocations nest, so a remembered run lies wholly
  // above or wholly below any height the parse returns to.
  void cut_nodes(std::size_t height) {
    if (nodes_.size() <= height) return;
    nodes_.resize(height);
    while (!stored_runs_.empty() && stored_runs_.back().first >= height) stored_runs_.pop_back();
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
    if (program_.skip_is_plain && (pos_ >= text_.size() || !program_.skip_starts[base_[pos_]])) {
      return;
    }
    const std::size_t height = nodes_.size();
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
    if (rule.kind == RuleKind::silent && rule.plain_body) return eval_item(rule.body);
    const Mode body_mode = rule.kind == RuleKind::atomic            ? Mode::atomic
                           : rule.kind == RuleKind::compound_atomic ? Mode::compound_atomic
                                                                    : mode_;
    if (known_to_fail(rule, body_mode)) {
      // All that running it would leave is its own failure record. (Its body runs in atomic
      // mode, so it is no compound-atomic rule.)
      const bool tracked = rule.kind != RuleKind::silent && mode_ != Mode::atomic;
      if (tracked && !negated()) record_quiet_failure(rule_id);
      return false;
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

  // Kept out of `call`, so the frames of forward parsing stay small.
  [[gnu::noinline]] bool call_remembered(RuleId rule_id, const CompiledRule& rule) {
    const std::uint64_t context = static_cast<std::uint64_t>(mode_) * 3 +
                                  (look_ahead_depth_ == 0 ? 0 : (negated() ? 2 : 1));
    const std::uint64_t key =
        (static_cast<std::uint64_t>(pos_) * program_.rules.size() + rule_id) * 9 + context;
    if (const std::uint32_t known = memo_index_.slot(key); known != MemoIndex::unseen) {
      replay(known);
      return memo_entries_[known].matched;
    }

    // Run the invocation from an empty failure state, keep what it did, then merge.
    const std::int64_t outer_farthest = farthest_;
    const std::uint64_t outer_count = records_.count();
    const std::size_t saved_offset = saved_records_.size();
    saved_records_.insert(saved_records_.end(), records_.codes().begin(), records_.codes().end());
    records_.clear();
    farthest_ = -1;
    const std::size_t height = nodes_.size();

    const bool matched = invoke(rule_id, rule);

    if (!aborted_) remember(key, matched, height);
    merge(outer_farthest, outer_count, saved_offset);
    return matched;
  }

  void remember(std::uint64_t key, bool matched, std::size_t height) {
    MemoEntry entry;
    entry.matched = matched;
    entry.end = pos_;
    entry.items_offset = static_cast<std::uint32_t>(memo_items_.size());
    const auto index = static_cast<std::uint32_t>(memo_entries_.size());
    if (nodes_.size() > height) {
      entry.node_count = store_nodes(height);
      stored_runs_.push_back({index, height, nodes_.size()});
    }
    entry.items_length = static_cast<std::uint32_t>(memo_items_.size() - entry.items_offset);
    entry.farthest = farthest_;
    entry.record_count = records_.count();
    entry.records_offset = static_cast<std::uint32_t>(memo_records_.size());
    entry.records_length = static_cast<std::uint32_t>(records_.length());
    memo_records_.insert(memo_records_.end(), records_.codes().begin(), records_.codes().end());
    memo_entries_.push_back(entry);
    // The body may have grown the index; look the slot up again.
    memo_index_.slot(key) = index;
  }

  // Copies the nodes above `height` into the item pool, writing a stand-in for each run of
  // nodes that another remembered invocation already holds (those runs are the ones above
  // `height` on the run stack, and are taken off it). Returns how many nodes they stand for.
  std::size_t store_nodes(std::size_t height) {
    std::size_t node_count = 0;
    std::size_t run = stored_runs_.size();
    while (run > 0 && stored_runs_[run - 1].first >= height) --run;
    // Open nodes: their item index and the store index where their subtree ends.
    open_.clear();
    std::size_t i = height;
    const std::size_t end = nodes_.size();
    while (i < end) {
      while (!open_.empty() && open_.back().second == i) close_item();
      if (run < stored_runs_.size() && stored_runs_[run].first == i) {
        MemoItem stand_in;
        stand_in.reference = stored_runs_[run].entry;
        memo_items_.push_back(stand_in);
        node_count += memo_entries_[stand_in.reference].node_count;
        i = stored_runs_[run].end;
        ++run;
        continue;
      }
      const NodeRecord& node = nodes_[i];
      if (node.rule == stand_in_rule) {
        MemoItem stand_in;
        stand_in.reference = static_cast<std::uint32_t>(node.start);
        memo_items_.push_back(stand_in);
        node_count += memo_entries_[stand_in.reference].node_count;
        ++i;
        continue;
      }
      ++node_count;
      MemoItem item;
      item.rule = node.rule;
      item.start = node.start;
      item.end = node.end;
      memo_items_.push_back(item);
      if (node.subtree_end > i + 1) open_.push_back({memo_items_.size() - 1, node.subtree_end});
      ++i;
    }
    while (!open_.empty()) close_item();
    while (stored_runs_.size() > 0 && stored_runs_.back().first >= height) stored_runs_.pop_back();
    return node_count;
  }

  void close_item() {
    const std::size_t item = open_.back().first;
    memo_items_[item].descendant_items =
        static_cast<std::uint32_t>(memo_items_.size() - item - 1);
    open_.pop_back();
  }

  // Writes a remembered invocation's nodes to `out`, expanding stand-ins.
  void write_nodes(std::uint32_t entry_index, std::vector<NodeRecord>& out) {
    std::vector<WriteSpan>& spans = write_spans_;
    std::vector<WriteOpen>& open = write_open_;
    spans.clear();
    open.clear();
    const MemoEntry& entry = memo_entries_[entry_index];
    spans.push_back({entry.items_offset, entry.items_offset + entry.items_length});
    while (!spans.empty()) {
      const std::size_t level = spans.size();
      WriteSpan& span = spans.back();
      while (!open.empty() && open.back().level == level && open.back().ends_at == span.next) {
        out[open.back().node].subtree_end = out.size();
        open.pop_back();
      }
      if (span.next == span.end) {
        spans.pop_back();
        continue;
      }
      const MemoItem& item = memo_items_[span.next++];
      if (item.reference != MemoItem::not_a_reference) {
        const MemoEntry& inner = memo_entries_[item.reference];
        spans.push_back({inner.items_offset, inner.items_offset + inner.items_length});
        continue;
      }
      out.push_back({item.rule, item.start, item.end, out.size() + 1});
      if (item.descendant_items > 0) {
        open.push_back({out.size() - 1, level, span.next + item.descendant_items});
      }
    }
  }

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
    const MemoEntry& entry = memo_entries_[entry_index];
    if (entry.matched) pos_ = entry.end;
    if (entry.node_count > largest_copied_replay) {
      nodes_.push_back({stand_in_rule, entry_index, entry_index, nodes_.size() + 1});
    } else if (entry.items_length > 0) {
      const std::size_t first = nodes_.size();
      write_nodes(entry_index, nodes_);
      // Later remembered invocations around this one refer to these nodes, not copy them.
      stored_runs_.push_back({entry_index, first, nodes_.size()});
    }
    if (entry.farthest < 0 || entry.farthest < farthest_) return;
    if (entry.farthest > farthest_) {
      farthest_ = entry.farthest;
      records_.clear();
    }
    records_.add_all(memo_records_.data() + entry.records_offset, entry.records_length,
                     entry.record_count);
  }

  // Whether the rule's body, running in `body_mode`, fails here without leaving any trace.
  bool known_to_fail(const CompiledRule& rule, Mode body_mode) const {
    return body_mode == Mode::atomic && rule.fails_quietly_in_atomic_mode && !rule.can_be_empty &&
           (pos_ >= text_.size() || !rule.starts.test(base_[pos_]));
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
    const bool makes_node = tracked && look_ahead_depth_ == 0;
    if (rule.kind == RuleKind::atomic) mode_ = Mode::atomic;
    if (compound) mode_ = Mode::compound_atomic;

    const Mark start = mark();
    // The records at the start position when the body starts: none unless it is the farthest.
    const bool farthest_was_start = farthest_ == static_cast<std::int64_t>(start.pos);
    const std::size_t length_at_start = farthest_was_start ? records_.length() : 0;
    const std::uint64_t count_at_start = farthest_was_start ? records_.count() : 0;
    // The node is begun now and completed if the body matches.
    if (makes_node) nodes_.push_back({rule_id, start.pos, start.pos, 0});

    ++depth_;
    const bool matched = !known_to_fail(rule, mode_) && eval(rule.body);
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

    if (tracked) {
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

  bool match_literal(const Instr& instr) {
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
  [[gnu::always_inline]] bool eval_item(std::uint32_t index) {
    const Instr& instr = program_.instrs[index];
    if (instr.op == Op::rule_ref) return call(static_cast<RuleId>(instr.a));
    if (instr.op == Op::literal) return match_literal(instr);
    if (instr.op == Op::byte_class) return match_byte_class(instr);
    return eval(index);
  }

  bool match_byte_class(const Instr& instr) {
    if (pos_ >= text_.size() || !program_.byte_classes[instr.a].test(base_[pos_])) return false;
    ++pos_;
    return true;
  }

  bool skipping() const {
    return mode_ == Mode::non_atomic &&
           (program_.whitespace != no_rule || program_.comment != no_rule);
  }

  bool match_any_char_except(const Instr& instr) {
    if (skipping()) return eval(instr.b);  // the sequence as written, skipping between items
    if (pos_ >= text_.size() || program_.byte_classes[instr.a].test(base_[pos_])) return false;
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

  bool eval(std::uint32_t index) {
    const Instr& instr = program_.instrs[index];
    switch (instr.op) {
      case Op::byte_class:
        return match_byte_class(instr);
      case Op::byte_class_ahead: {
        const bool present =
            pos_ < text_.size() && program_.byte_classes[instr.a].test(base_[pos_]);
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
          if (!eval_item(program_.items[instr.a + i])) {
            restore(before);
            return false;
          }
        }
        return true;
      }
      case Op::choice: {
        const Mark before = mark();
        std::uint32_t i = 0;
        if (instr.shortcut != Instr::no_shortcut && !too_deep()) {
          i = program_.choice_shortcuts[instr.shortcut][pos_ < text_.size() ? base_[pos_] : 256];
          // Atomic rules are tracked unless invoked in atomic mode.
          if (i > 0 && mode_ != Mode::atomic && !negated()) record_quiet_failures(instr, i);
        }
        for (; i < instr.b; ++i) {
          if (eval_item(program_.items[instr.a + i])) return true;
          restore(before);
          if (aborted_) return false;
        }
        return false;
      }
      case Op::optional: {
        const Mark before = mark();
        if (!eval_item(instr.a)) restore(before);
        return !aborted_;
      }
      case Op::zero_or_more:
        repeat(instr.a, false);
        return !aborted_;
      case Op::one_or_more: {
        // Exactly `a a*`: the skip between the first match and the repetition is the
        // sequence's and stays, even when no further match follows.
        const Mark before = mark();
        if (!eval_item(instr.a)) {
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
        ++look_ahead_depth_;
        if (negative) ++negations_;
        const bool matched = eval_item(instr.a);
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
        while (match_byte_class(instr)) {
        }
        return;
      }
      if (instr.op == Op::any_char_except) {
        while (match_any_char_except(instr)) {
        }
        return;
      }
    }
    for (;;) {
      const Mark before = mark();
      if (matched_once) skip();
      if (!eval_item(item) || aborted_) {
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
  std::vector<NodeRecord> nodes_;

  std::int64_t farthest_ = 0;
  FarthestRecords records_;

  std::size_t high_water_ = 0;  // the farthest position at which a rule was invoked
  MemoIndex memo_index_;
  std::vector<MemoEntry> memo_entries_;
  std::vector<MemoItem> memo_items_;
  std::vector<StoredRun> stored_runs_;  // remembered runs standing in the store, in order
  std::vector<std::pair<std::size_t, std::size_t>> open_;
  std::vector<WriteSpan> write_spans_;
  std::vector<WriteOpen> write_open_;
  std::vector<std::uint32_t> memo_records_;
  std::vector<std::uint32_t> saved_records_;  // outer records while fresh runs go on
  std::vector<std::uint32_t> scratch_;

  bool aborted_ = false;
  std::size_t abort_position_ = 0;
};

}  // namespace

ParseResult Grammar::parse(RuleId start, std::string_view text, ParseOptions options) const {
  if (start >= program_->rules.size()) {
    return std::unexpected(FailureReport::internal(orvane_policy_core::kernel::InternalError(
        "a parse was started from rule number " + std::to_string(start) +
        ", but the grammar has " + std::to_string(program_->rules.size()) + " rules")));
  }
  Matcher matcher(*program_, text, options);
  return matcher.run(start);
}

}  // namespace vestrin_language::peg
