// Program compilation: checks a grammar table, flattens every body into one instruction
// array, and works out what lets the matcher fail early (first bytes, choice shortcuts) and
// the cheaper instruction forms it rewrites bodies into.
#include <algorithm>

#include "peg/peg_internal.h"

namespace vestrin_language::peg {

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

// The same in the non-atomic mode, where the implicit skip may run between items: what it can
// begin with (`skip`) and what is known so far of every rule invoked in that mode.
struct Skipping {
  const std::bitset<256>& skip;
  const std::vector<FirstBytes>& rules;
};

// `rules` holds what is known so far of every rule; without it a rule may begin anywhere.
FirstBytes first_bytes(const Grammar::Program& program, std::uint32_t index,
                       const std::vector<FirstBytes>* rules = nullptr,
                       const Skipping* skipping = nullptr) {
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
      // Atomic and compound-atomic bodies never skip; the others run in the caller's mode.
      if (skipping != nullptr && program.rules[instr.a].kind != RuleKind::atomic &&
          program.rules[instr.a].kind != RuleKind::compound_atomic) {
        return skipping->rules[instr.a];
      }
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
        if (i > 0 && skipping != nullptr) out.bytes |= skipping->skip;
        const FirstBytes item = first_bytes(program, program.items[instr.a + i], rules, skipping);
        out.bytes |= item.bytes;
        out.can_be_empty = item.can_be_empty;
      }
      break;
    case Op::choice:
      for (std::uint32_t i = 0; i < instr.b; ++i) {
        const FirstBytes item =
            first_bytes(program, program.items[instr.a + i], rules, skipping);
        out.bytes |= item.bytes;
        out.can_be_empty = out.can_be_empty || item.can_be_empty;
      }
      break;
    case Op::optional:
    case Op::zero_or_more:
      out = first_bytes(program, instr.a, rules, skipping);
      out.can_be_empty = true;
      break;
    case Op::one_or_more:
      // The skip after the first match runs even when that match consumed nothing.
      out = first_bytes(program, instr.a, rules, skipping);
      if (skipping != nullptr && out.can_be_empty) out.bytes |= skipping->skip;
      break;
    case Op::byte_class:
      out.bytes = program.byte_classes[instr.a];
      break;
    case Op::byte_class_ahead:
      out.can_be_empty = true;
      break;
    case Op::any_char_except:
      // Where skipping is on, its sequence runs as written, skipping before the character.
      out.bytes = ~program.byte_classes[instr.a];
      if (skipping != nullptr) out.bytes |= skipping->skip;
      break;
  }
  return out;
}

// The longest chain of rule calls that running the rule can make at the position it starts
// from, when no byte there can begin it (so nothing outside a look-ahead consumes), or
// `unbounded_chain` when that chain is not bounded by the grammar alone: a cycle of such calls,
// or a look-ahead there that invokes a rule which invokes others (that rule may consume and
// go on calling). A rule whose chain, counted from where it is called, stays under the nesting
// limit fails without running, as running it would.
constexpr std::uint32_t unbounded_chain = UINT32_MAX;

// The rules `index` may invoke where it starts when nothing is consumed (`calls`), for a
// look-ahead or its contents (`in_look_ahead`); false when such a run is not bounded.
bool start_calls(const Grammar::Program& program, std::uint32_t index, bool in_look_ahead,
                 const std::vector<FirstBytes>& known, std::vector<std::uint32_t>& calls) {
  const Instr& instr = program.instrs[index];
  switch (instr.op) {
    case Op::rule_ref:
      if (in_look_ahead && !program.rules[instr.a].plain_body) return false;
      calls.push_back(instr.a);
      return true;
    case Op::sequence:
    case Op::choice:
      for (std::uint32_t i = 0; i < instr.b; ++i) {
        const std::uint32_t item = program.items[instr.a + i];
        if (!start_calls(program, item, in_look_ahead, known, calls)) return false;
        if (instr.op == Op::choice || first_bytes(program, item, &known).can_be_empty) continue;
        // Past a consuming item of a sequence: reached only inside a look-ahead, at a later
        // position, where a rule that invokes others may go on calling.
        if (!in_look_ahead) return true;
        for (std::uint32_t j = i + 1; j < instr.b; ++j) {
          if (!invokes_no_rules(program, program.items[instr.a + j])) return false;
        }
        return true;
      }
      return true;
    case Op::optional:
    case Op::zero_or_more:
    case Op::one_or_more:
      return start_calls(program, instr.a, in_look_ahead, known, calls);
    case Op::negative_look_ahead:
    case Op::positive_look_ahead:
      return start_calls(program, instr.a, true, known, calls);
    default:
      return true;
  }
}

// The longest chain of calls below each rule, given the rules each one calls and whether its
// own calls are bounded (`unbounded_chain` where they are not, or where a cycle is met).
std::vector<std::uint32_t> longest_chains(const std::vector<std::vector<std::uint32_t>>& calls,
                                          std::vector<bool> bounded) {
  const std::size_t count = calls.size();
  // Longest paths over the call graph, by depth-first search on a work list; a rule met again
  // while open closes a cycle.
  enum class State : std::uint8_t { fresh, open, done };
  std::vector<State> state(count, State::fresh);
  std::vector<std::uint32_t> chain(count, 0);
  for (std::size_t root = 0; root < count; ++root) {
    if (state[root] != State::fresh) continue;
    std::vector<std::pair<std::uint32_t, std::size_t>> work{{static_cast<std::uint32_t>(root), 0}};
    state[root] = State::open;
    while (!work.empty()) {
      auto& [rule, next] = work.back();
      if (next < calls[rule].size()) {
        const std::uint32_t callee = calls[rule][next++];
        if (state[callee] == State::open) {
          bounded[callee] = false;
        } else if (state[callee] == State::fresh) {
          state[callee] = State::open;
          work.push_back({callee, 0});
        }
        continue;
      }
      std::uint32_t longest = 0;
      bool finite = bounded[rule];
      for (std::uint32_t callee : calls[rule]) {
        if (!bounded[callee] || chain[callee] == unbounded_chain || state[callee] == State::open) {
          finite = false;
          break;
        }
        longest = std::max(longest, chain[callee] + 1);
      }
      chain[rule] = finite ? longest : unbounded_chain;
      state[rule] = State::done;
      work.pop_back();
    }
  }
  for (std::size_t rule = 0; rule < count; ++rule) {
    if (!bounded[rule]) chain[rule] = unbounded_chain;
  }
  return chain;
}

std::vector<std::uint32_t> start_chains(const Grammar::Program& program,
                                        const std::vector<FirstBytes>& known) {
  const std::size_t count = program.rules.size();
  std::vector<std::vector<std::uint32_t>> calls(count);
  std::vector<bool> bounded(count, true);
  for (std::size_t rule = 0; rule < count; ++rule) {
    bounded[rule] = start_calls(program, program.rules[rule].body, false, known, calls[rule]);
  }
  return longest_chains(calls, std::move(bounded));
}

// Every rule an expression invokes, anywhere in it; or, given what is known of every rule
// (`at_start`), only those it may invoke where it starts (not those their bodies invoke).
void all_calls(const Grammar::Program& program, std::uint32_t index,
               std::vector<std::uint32_t>& calls,
               const std::vector<FirstBytes>* at_start = nullptr) {
  const Instr& instr = program.instrs[index];
  switch (instr.op) {
    case Op::rule_ref:
      calls.push_back(instr.a);
      return;
    case Op::sequence:
    case Op::choice:
      for (std::uint32_t i = 0; i < instr.b; ++i) {
        const std::uint32_t item = program.items[instr.a + i];
        all_calls(program, item, calls, at_start);
        if (at_start != nullptr && instr.op == Op::sequence &&
            !first_bytes(program, item, at_start).can_be_empty) {
          return;
        }
      }
      return;
    case Op::optional:
    case Op::zero_or_more:
    case Op::one_or_more:
    case Op::negative_look_ahead:
    case Op::positive_look_ahead:
      all_calls(program, instr.a, calls, at_start);
      return;
    default:
      return;
  }
}

// The longest chain of calls below each rule over a whole run of it, wherever it goes
// (`unbounded_chain` for rules that may recurse). Skipping runs the WHITESPACE and COMMENT
// bodies at the caller's depth, so their calls count under every rule.
std::vector<std::uint32_t> run_chains(const Grammar::Program& program) {
  const std::size_t count = program.rules.size();
  std::vector<std::uint32_t> skip_calls;
  for (std::uint32_t rule : {program.whitespace, program.comment}) {
    if (rule != no_rule) all_calls(program, program.rules[rule].body, skip_calls);
  }
  std::vector<std::vector<std::uint32_t>> calls(count);
  for (std::size_t rule = 0; rule < count; ++rule) {
    all_calls(program, program.rules[rule].body, calls[rule]);
    calls[rule].insert(calls[rule].end(), skip_calls.begin(), skip_calls.end());
  }
  return longest_chains(calls, std::vector<bool>(count, true));
}

// Which rules the grammar may invoke twice at one position on the way forward: where two
// alternatives of a choice may each invoke one where they start, or an item of a sequence and
// one after it with only items that can match empty between them. Only such rules are worth
// keeping the recent results of: others are met again at a position only after backtracking
// over text that was read, which is rare enough to run them again.
std::vector<bool> reread_rules(const Grammar::Program& program,
                               const std::vector<FirstBytes>& known, const std::vector<bool>& covers) {
  const std::size_t count = program.rules.size();
  // `below[r]`: the rules invoked where r starts, through any number of such calls.
  std::vector<std::vector<bool>> below(count, std::vector<bool>(count, false));
  std::vector<std::vector<std::uint32_t>> direct(count);
  for (std::size_t rule = 0; rule < count; ++rule) {
    all_calls(program, program.rules[rule].body, direct[rule], &known);
  }
  for (std::size_t rule = 0; rule < count; ++rule) {
    std::vector<std::uint32_t> work = direct[rule];
    while (!work.empty()) {
      const std::uint32_t callee = work.back();
      work.pop_back();
      if (below[rule][callee]) continue;
      below[rule][callee] = true;
      work.insert(work.end(), direct[callee].begin(), direct[callee].end());
    }
  }
  auto leading = [&](std::uint32_t index) {
    std::vector<bool> out(count, false);
    std::vector<std::uint32_t> calls;
    all_calls(program, index, calls, &known);
    for (std::uint32_t callee : calls) {
      out[callee] = true;
      for (std::size_t rule = 0; rule < count; ++rule) out[rule] = out[rule] || below[callee][rule];
    }
    return out;
  };
  std::vector<bool> reread(count, false);
  for (const Instr& instr : program.instrs) {
    if (instr.op != Op::choice && instr.op != Op::sequence) continue;
    std::vector<bool> seen(count, false);  // invoked where an earlier item may start
    for (std::uint32_t i = 0; i < instr.b; ++i) {
      const std::uint32_t item = program.items[instr.a + i];
      const std::vector<bool> here = leading(item);
      std::vector<std::uint32_t> both;
      for (std::size_t rule = 0; rule < count; ++rule) {
        if (here[rule] && seen[rule]) both.push_back(static_cast<std::uint32_t>(rule));
      }
      // Of the rules read again, those that a rule read again around them does not hide
      // (that one's recent result holds theirs).
      for (std::uint32_t rule : both) {
        const bool hidden = std::any_of(both.begin(), both.end(), [&](std::uint32_t outer) {
          return outer != rule && covers[outer] && below[outer][rule];
        });
        if (!hidden) reread[rule] = true;
      }
      // A sequence's later items start where this one did only when it can match empty.
      if (instr.op == Op::sequence && !first_bytes(program, item, &known).can_be_empty) {
        seen.assign(count, false);
        continue;
      }
      for (std::size_t rule = 0; rule < count; ++rule) seen[rule] = seen[rule] || here[rule];
    }
  }
  return reread;
}

// The tables of `ChoiceViable`, once every rule's first bytes and call chain are known.
void prepare_viable_alternatives(Grammar::Program& program) {
  // Whether the alternative cannot match at `byte` (256: the end) where the choice runs in the
  // non-atomic mode (`skipping`) or another.
  auto cannot_match = [&](const Instr& item, unsigned byte, bool skipping) {
    switch (item.op) {
      case Op::literal:
        return item.b > 0 && (byte == 256 || byte != item.first);
      case Op::byte_class:
        return byte == 256 || !program.byte_classes[item.a].test(byte);
      case Op::rule_ref: {
        const CompiledRule& rule = program.rules[item.a];
        if (rule.can_be_empty || rule.start_chain > viable_chain_bound) return false;
        if (byte == 256) return true;
        const bool keeps_mode = rule.kind == RuleKind::normal || rule.kind == RuleKind::silent;
        return !(skipping && keeps_mode ? rule.starts_skipping : rule.starts).test(byte);
      }
      default:
        return false;
    }
  };
  for (Instr& instr : program.instrs) {
    if (instr.op != Op::choice || instr.b == 0 || instr.b > 64) continue;
    ChoiceViable tables[2];
    bool narrows = false;
    for (int table = 0; table < 2; ++table) {
      for (unsigned byte = 0; byte <= 256; ++byte) {
        std::uint64_t viable = 0;
        for (std::uint32_t i = 0; i < instr.b; ++i) {
          if (!cannot_match(program.instrs[program.items[instr.a + i]], byte, table == 0)) {
            viable |= std::uint64_t{1} << i;
          } else {
            narrows = true;
          }
        }
        tables[table][byte] = viable;
      }
    }
    if (!narrows) continue;
    instr.viable = static_cast<std::uint32_t>(program.choice_viable.size());
    program.choice_viable.push_back(tables[0]);
    program.choice_viable.push_back(tables[1]);
  }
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
  // The same sets where the non-atomic mode skips, grown from nothing the same way. A skip
  // that invokes rules may do anything, so none is known then.
  std::bitset<256> skip;
  const bool skips = program.whitespace != no_rule || program.comment != no_rule;
  if (skips && !program.skip_is_plain) skip.set();
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (program.skip_starts[byte]) skip.set(byte);
  }
  std::vector<FirstBytes> skipping_known(count);
  for (bool changed = true; changed;) {
    changed = false;
    const Skipping skipping{skip, skipping_known};
    for (std::size_t rule = 0; rule < count; ++rule) {
      FirstBytes next = first_bytes(program, program.rules[rule].body, &known, &skipping);
      next.bytes |= skipping_known[rule].bytes;
      next.can_be_empty = next.can_be_empty || skipping_known[rule].can_be_empty;
      if (!(next == skipping_known[rule])) {
        skipping_known[rule] = next;
        changed = true;
      }
    }
  }
  const std::vector<std::uint32_t> chains = start_chains(program, known);
  for (std::size_t rule = 0; rule < count; ++rule) {
    CompiledRule& compiled = program.rules[rule];
    compiled.fails_quietly_in_atomic_mode = !reaches_compound[rule];
    compiled.can_be_empty = known[rule].can_be_empty;
    compiled.starts = known[rule].bytes;
    compiled.starts_skipping = skipping_known[rule].bytes;
    compiled.start_chain = chains[rule];
  }
  const std::vector<std::uint32_t> whole_chains = run_chains(program);
  std::vector<bool> recallable(count, false);
  for (std::size_t rule = 0; rule < count; ++rule) {
    CompiledRule& compiled = program.rules[rule];
    compiled.run_chain = whole_chains[rule];
    compiled.recallable = compiled.memoised && compiled.kind != RuleKind::atomic &&
                          compiled.kind != RuleKind::silent && whole_chains[rule] != unbounded_chain;
    recallable[rule] = compiled.recallable;
  }
  const std::vector<bool> reread = reread_rules(program, known, recallable);
  for (std::size_t rule = 0; rule < count; ++rule) {
    program.rules[rule].reread = recallable[rule] && reread[rule];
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
  prepare_viable_alternatives(program);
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
  if (program.whitespace != no_rule) {
    const Instr& body = program.instrs[program.rules[program.whitespace].body];
    if (body.op == Op::byte_class) program.whitespace_class = body.a;
  }
  if (program.comment != no_rule) {
    const std::bitset<256> comment = first_bytes(program, program.rules[program.comment].body).bytes;
    for (unsigned byte = 0; byte < 256; ++byte) program.comment_starts[byte] = comment.test(byte);
  }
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
  program->item_instrs.reserve(program->items.size());
  for (std::uint32_t item : program->items) program->item_instrs.push_back(program->instrs[item]);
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

}  // namespace vestrin_language::peg
