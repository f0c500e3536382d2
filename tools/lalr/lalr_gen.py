#!/usr/bin/env python3
"""LALR(1) table generator for the project's LR grammars.

Reads one grammar description (terminals in their fixed order, an optional error token, start
symbols and plain productions, each naming the action that builds its value) and writes C++
tables: one automaton per start symbol, sharing one production list. Every state row lists
every terminal explicitly (no default reductions), so a driver can compute expected-terminal
lists by simulating reductions. Prints each automaton's state and conflict count; any conflict
fails the run.

Grammar description:

    # comment to the end of the line
    %terminals STRINGLIT NUMBER "!" "!=" ... ;   terminal names, in terminal-number order
    %error error ;                                the error token, numbered after the terminals
    %start Policy Ident ;                         one automaton per start symbol, in this order
    Lhs = Sym Sym => action_name                  an alternative; no symbols = empty production
        | Sym "::" => other_action
        ;

Quoted names are terminal names and keep their quotes. Bare names are terminals when listed
under %terminals (or the error token), nonterminals otherwise.

Action codes: v > 0 shifts to state v - 1, v < 0 reduces production -(v + 1), 0 is an error.
Each start symbol S gets a production __S -> S; its reduction at end of input is the accept.

Only the Python standard library is used.
"""

import argparse
import re
import sys
from collections import deque

ACCEPT_ACTION = 0xFFFF


class GrammarError(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# Reading the grammar description

TOKEN_RE = re.compile(r'''
    (?P<ws>\s+)
  | (?P<comment>\#[^\n]*)
  | (?P<directive>%[A-Za-z_]+)
  | (?P<arrow>=>)
  | (?P<eq>=)
  | (?P<bar>\|)
  | (?P<semi>;)
  | (?P<quoted>"(?:[^"\\\n]|\\.)*")
  | (?P<word>[A-Za-z_][A-Za-z0-9_]*)
''', re.VERBOSE)


def tokenize(text, path):
    pos = 0
    line = 1
    tokens = []
    while pos < len(text):
        m = TOKEN_RE.match(text, pos)
        if not m:
            raise GrammarError(f"{path}:{line}: unexpected character {text[pos]!r}")
        kind = m.lastgroup
        value = m.group(kind)
        if kind not in ("ws", "comment"):
            tokens.append((kind, value, line))
        line += value.count("\n")
        pos = m.end()
    return tokens


class Production:
    __slots__ = ("index", "lhs", "rhs", "action", "line")

    def __init__(self, index, lhs, rhs, action, line):
        self.index = index
        self.lhs = lhs          # nonterminal name
        self.rhs = rhs          # tuple of symbol names
        self.action = action    # action name, or None for an accept production
        self.line = line


class Grammar:
    def __init__(self):
        self.terminals = []      # names, in terminal order, the error token last if any
        self.error_token = None
        self.starts = []
        self.nonterminals = []   # in order of first definition
        self.productions = []
        self.by_lhs = {}

    def is_terminal(self, name):
        return name in self.terminal_index

    def finish(self, path):
        self.terminal_index = {t: i for i, t in enumerate(self.terminals)}
        self.nonterminal_index = {n: i for i, n in enumerate(self.nonterminals)}
        for p in self.productions:
            for s in p.rhs:
                if s not in self.terminal_index and s not in self.nonterminal_index:
                    raise GrammarError(f"{path}:{p.line}: undefined symbol {s}")
        for s in self.starts:
            if s not in self.nonterminal_index:
                raise GrammarError(f"{path}: start symbol {s} has no productions")
        # Accept productions, one per start symbol, after the user productions.
        self.accept_production = {}
        for s in self.starts:
            name = "__" + s
            if name in self.nonterminal_index:
                raise GrammarError(f"{path}: nonterminal {name} is reserved")
            self.nonterminal_index[name] = len(self.nonterminals)
            self.nonterminals.append(name)
            p = Production(len(self.productions), name, (s,), None, 0)
            self.productions.append(p)
            self.by_lhs[name] = [p]
            self.accept_production[s] = p.index
        self.eof = len(self.terminals)  # lookahead bit for the end of input
        self.actions = []
        seen = set()
        for p in self.productions:
            if p.action is not None and p.action not in seen:
                seen.add(p.action)
                self.actions.append(p.action)
        self.action_index = {a: i for i, a in enumerate(self.actions)}


def parse_grammar(text, path):
    tokens = tokenize(text, path)
    g = Grammar()
    i = 0

    def expect(kind):
        nonlocal i
        if i >= len(tokens) or tokens[i][0] != kind:
            where = tokens[i][2] if i < len(tokens) else "end"
            got = tokens[i][1] if i < len(tokens) else "end of file"
            raise GrammarError(f"{path}:{where}: expected {kind}, found {got}")
        i += 1
        return tokens[i - 1]

    def names_until_semi():
        nonlocal i
        out = []
        while i < len(tokens) and tokens[i][0] in ("word", "quoted"):
            out.append(tokens[i][1])
            i += 1
        expect("semi")
        return out

    terminals_seen = False
    while i < len(tokens):
        kind, value, line = tokens[i]
        if kind == "directive":
            i += 1
            if value == "%terminals":
                if terminals_seen:
                    raise GrammarError(f"{path}:{line}: %terminals given twice")
                terminals_seen = True
                g.terminals = names_until_semi()
                if len(set(g.terminals)) != len(g.terminals):
                    raise GrammarError(f"{path}:{line}: a terminal is listed twice")
            elif value == "%error":
                names = names_until_semi()
                if len(names) != 1:
                    raise GrammarError(f"{path}:{line}: %error takes one name")
                g.error_token = names[0]
            elif value == "%start":
                g.starts = names_until_semi()
            else:
                raise GrammarError(f"{path}:{line}: unknown directive {value}")
            continue
        if kind != "word":
            raise GrammarError(f"{path}:{line}: expected a nonterminal, found {value}")
        lhs = value
        i += 1
        if not terminals_seen:
            raise GrammarError(f"{path}:{line}: rules must follow %terminals")
        if lhs in g.terminals or lhs == g.error_token:
            raise GrammarError(f"{path}:{line}: {lhs} is a terminal")
        expect("eq")
        if lhs not in g.by_lhs:
            g.by_lhs[lhs] = []
            g.nonterminals.append(lhs)
        while True:
            rhs = []
            while i < len(tokens) and tokens[i][0] in ("word", "quoted"):
                rhs.append(tokens[i][1])
                i += 1
            expect("arrow")
            _, action, aline = expect("word")
            p = Production(len(g.productions), lhs, tuple(rhs), action, aline)
            g.productions.append(p)
            g.by_lhs[lhs].append(p)
            if i < len(tokens) and tokens[i][0] == "bar":
                i += 1
                continue
            expect("semi")
            break
    if not g.terminals:
        raise GrammarError(f"{path}: no %terminals")
    if not g.starts:
        raise GrammarError(f"{path}: no %start")
    if g.error_token is not None:
        if g.error_token in g.terminals:
            raise GrammarError(f"{path}: the error token is also a terminal")
        g.terminals.append(g.error_token)
    for p in g.productions:
        for s in p.rhs:
            if s.startswith('"') and s not in g.terminals:
                raise GrammarError(f"{path}:{p.line}: {s} is not a listed terminal")
    g.finish(path)
    return g


# ---------------------------------------------------------------------------------------------
# FIRST sets and nullability, over terminal bitsets

def compute_first(g):
    nullable = {n: False for n in g.nonterminals}
    first = {n: 0 for n in g.nonterminals}
    changed = True
    while changed:
        changed = False
        for p in g.productions:
            acc = 0
            all_nullable = True
            for s in p.rhs:
                if s in g.terminal_index:
                    acc |= 1 << g.terminal_index[s]
                    all_nullable = False
                    break
                acc |= first[s]
                if not nullable[s]:
                    all_nullable = False
                    break
            if acc & ~first[p.lhs]:
                first[p.lhs] |= acc
                changed = True
            if all_nullable and not nullable[p.lhs]:
                nullable[p.lhs] = True
                changed = True
    return first, nullable


def first_of_sequence(g, seq, first, nullable):
    """FIRST of a symbol sequence and whether it is nullable."""
    acc = 0
    for s in seq:
        if s in g.terminal_index:
            return acc | (1 << g.terminal_index[s]), False
        acc |= first[s]
        if not nullable[s]:
            return acc, False
    return acc, True


# ---------------------------------------------------------------------------------------------
# LR(0) automaton and LALR(1) lookaheads

class Automaton:
    def __init__(self, start):
        self.start = start
        self.kernels = []        # state -> tuple of (prod, dot), sorted
        self.closures = []       # state -> list of (prod, dot)
        self.transitions = []    # state -> dict symbol -> state
        self.lookaheads = None   # state -> dict item -> bitset
        self.action = None       # state -> list of codes per terminal
        self.end_of_input = None
        self.conflicts = []


def closure(g, kernel):
    items = list(kernel)
    seen = set(kernel)
    k = 0
    while k < len(items):
        prod, dot = items[k]
        k += 1
        rhs = g.productions[prod].rhs
        if dot < len(rhs) and rhs[dot] in g.by_lhs:
            for p in g.by_lhs[rhs[dot]]:
                item = (p.index, 0)
                if item not in seen:
                    seen.add(item)
                    items.append(item)
    return items


def symbol_order_key(g, s):
    if s in g.terminal_index:
        return (0, g.terminal_index[s])
    return (1, g.nonterminal_index[s])


def build_lr0(g, start):
    a = Automaton(start)
    start_kernel = ((g.accept_production[start], 0),)
    index = {start_kernel: 0}
    a.kernels.append(start_kernel)
    queue = deque([0])
    while queue:
        s = queue.popleft()
        items = closure(g, a.kernels[s])
        a.closures.append(None)
        a.transitions.append(None)
        a.closures[s] = items
        moves = {}
        for prod, dot in items:
            rhs = g.productions[prod].rhs
            if dot < len(rhs):
                moves.setdefault(rhs[dot], []).append((prod, dot + 1))
        trans = {}
        for sym in sorted(moves, key=lambda x: symbol_order_key(g, x)):
            kernel = tuple(sorted(set(moves[sym])))
            if kernel not in index:
                index[kernel] = len(a.kernels)
                a.kernels.append(kernel)
                queue.append(index[kernel])
            trans[sym] = index[kernel]
        a.transitions[s] = trans
    return a


def compute_lalr_lookaheads(g, a, first, nullable):
    # Nodes are (state, item); lookaheads flow along edges, some arise spontaneously.
    la = [dict() for _ in a.kernels]
    edges = {}
    for s, items in enumerate(a.closures):
        for item in items:
            la[s][item] = 0
    for s, items in enumerate(a.closures):
        for item in items:
            prod, dot = item
            rhs = g.productions[prod].rhs
            if dot >= len(rhs):
                continue
            sym = rhs[dot]
            # Moving over the symbol carries the lookahead into the next state's kernel item.
            target = (a.transitions[s][sym], (prod, dot + 1))
            edges.setdefault((s, item), []).append(target)
            if sym in g.by_lhs:
                rest_first, rest_nullable = first_of_sequence(g, rhs[dot + 1:], first, nullable)
                for p in g.by_lhs[sym]:
                    child = (p.index, 0)
                    la[s][child] |= rest_first
                    if rest_nullable:
                        edges.setdefault((s, item), []).append((s, child))
    la[0][(g.accept_production[a.start], 0)] |= 1 << g.eof
    work = deque((s, item) for s in range(len(la)) for item in la[s] if la[s][item])
    queued = set(work)
    while work:
        node = work.popleft()
        queued.discard(node)
        s, item = node
        bits = la[s][item]
        for (t, titem) in edges.get(node, ()):
            if bits & ~la[t][titem]:
                la[t][titem] |= bits
                if (t, titem) not in queued:
                    queued.add((t, titem))
                    work.append((t, titem))
    a.lookaheads = la


def build_tables(g, a):
    nterm = len(g.terminals)
    a.action = []
    a.end_of_input = []
    a.conflicts = []
    for s, items in enumerate(a.closures):
        row = [0] * nterm
        owner = [None] * nterm  # what put the entry there, for conflict reports
        eoi = 0
        eoi_owner = None
        for sym, target in a.transitions[s].items():
            if sym in g.terminal_index:
                t = g.terminal_index[sym]
                row[t] = target + 1
                owner[t] = ("shift", target)
        for item in items:
            prod, dot = item
            if dot != len(g.productions[prod].rhs):
                continue
            bits = a.lookaheads[s][item]
            code = -(prod + 1)
            for t in range(nterm + 1):
                if not (bits >> t) & 1:
                    continue
                if t == nterm:  # end of input
                    if eoi != 0 and eoi != code:
                        a.conflicts.append((s, "end of input", eoi_owner, ("reduce", prod)))
                        continue
                    eoi = code
                    eoi_owner = ("reduce", prod)
                    continue
                if row[t] != 0 and row[t] != code:
                    a.conflicts.append((s, g.terminals[t], owner[t], ("reduce", prod)))
                    continue
                row[t] = code
                owner[t] = ("reduce", prod)
        a.action.append(row)
        a.end_of_input.append(eoi)


def build_gotos(g, a):
    nnon = len(g.nonterminals)
    gotos = []
    for s in range(len(a.kernels)):
        row = [-1] * nnon
        for sym, target in a.transitions[s].items():
            if sym in g.nonterminal_index:
                row[g.nonterminal_index[sym]] = target
        gotos.append(row)
    a.gotos = gotos


def describe_production(g, prod):
    p = g.productions[prod]
    return f"{p.lhs} = {' '.join(p.rhs) if p.rhs else '(empty)'}"


def describe_item(g, item):
    prod, dot = item
    p = g.productions[prod]
    syms = list(p.rhs)
    syms.insert(dot, ".")
    return f"{p.lhs} = {' '.join(syms)}"


def describe_entry(g, entry):
    kind, value = entry
    if kind == "shift":
        return f"shift to {value}"
    return f"reduce {describe_production(g, value)}"


def check_reachable(g):
    reach = set()
    stack = list(g.starts)
    while stack:
        n = stack.pop()
        if n in reach:
            continue
        reach.add(n)
        for p in g.by_lhs[n]:
            for s in p.rhs:
                if s in g.by_lhs and s not in reach:
                    stack.append(s)
    return [n for n in g.nonterminals if n not in reach and not n.startswith("__")]


# ---------------------------------------------------------------------------------------------
# C++ output

def c_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def int_rows(values, per_row, indent="    "):
    lines = []
    for k in range(0, len(values), per_row):
        lines.append(indent + ", ".join(str(v) for v in values[k:k + per_row]) + ",")
    return "\n".join(lines) if lines else indent + "0,"


def write_outputs(g, automata, args):
    ns = args.namespace
    name = args.name
    header_guard_free = "#pragma once\n"
    cap = "".join(part.capitalize() for part in name.split("_"))
    enum_lines = ",\n".join(f"  {a}" for a in g.actions)
    start_lines = ",\n".join(f"  {s}" for s in g.starts)
    header = f"""{header_guard_free}// Generated by tools/lalr/lalr_gen.py from {args.grammar_display}. Do not edit.
#include <cstddef>
#include <cstdint>

#include "orvane_policy_core/parser/lr_tables.h"

namespace {ns} {{

// The value-building action of each production.
enum class {cap}Action : std::uint16_t {{
{enum_lines}
}};

inline constexpr std::size_t {name}_action_count = {len(g.actions)};

// The grammar's start symbols, one automaton each.
enum class {cap}Start : std::uint8_t {{
{start_lines}
}};

inline constexpr std::size_t {name}_start_count = {len(g.starts)};
inline constexpr std::size_t {name}_terminal_count = {len(g.terminals) - (1 if g.error_token else 0)};

const ::orvane_policy_core::parser::lr::Grammar& {name}_grammar();
const ::orvane_policy_core::parser::lr::Automaton& {name}_automaton({cap}Start start);
const char* {name}_action_name({cap}Action action);

}}  // namespace {ns}
"""
    nterm = len(g.terminals)
    nnon = len(g.nonterminals)
    parts = []
    parts.append(f"// Generated by tools/lalr/lalr_gen.py from {args.grammar_display}. Do not edit.\n")
    parts.append(f'#include "{args.header_include}"\n\n#include <iterator>\n#include <span>\n\n')
    parts.append(f"namespace {ns} {{\nnamespace {{\n\n")
    parts.append("namespace lr = ::orvane_policy_core::parser::lr;\n\n")
    parts.append("constexpr const char* terminal_names[] = {\n")
    parts.append("".join(f"    {c_string(t)},\n" for t in g.terminals))
    parts.append("};\n\n")
    parts.append("constexpr const char* nonterminal_names[] = {\n")
    parts.append("".join(f"    {c_string(n)},\n" for n in g.nonterminals))
    parts.append("};\n\n")
    parts.append("constexpr const char* action_names[] = {\n")
    parts.append("".join(f"    {c_string(a)},\n" for a in g.actions))
    parts.append("};\n\n")
    rhs_flat = []
    prod_rows = []
    for p in g.productions:
        offset = len(rhs_flat)
        for s in p.rhs:
            if s in g.terminal_index:
                rhs_flat.append(g.terminal_index[s])
            else:
                rhs_flat.append(nterm + g.nonterminal_index[s])
        action = ACCEPT_ACTION if p.action is None else g.action_index[p.action]
        prod_rows.append(f"    {{{g.nonterminal_index[p.lhs]}, {len(p.rhs)}, {action}, {offset}}},"
                         f"  // {p.index}: {describe_production(g, p.index)}")
    parts.append("// Right-hand sides: terminal numbers, or the terminal count plus a nonterminal number.\n")
    parts.append("constexpr std::int16_t rhs_symbols[] = {\n")
    parts.append(int_rows(rhs_flat, 20) + "\n};\n\n")
    parts.append("constexpr lr::Production productions[] = {\n")
    parts.append("\n".join(prod_rows) + "\n};\n\n")
    parts.append(f"""const lr::Grammar grammar{{
    std::span<const char* const>(terminal_names),
    {len(g.terminals) - (1 if g.error_token else 0)},
    {'true' if g.error_token else 'false'},
    std::span<const char* const>(nonterminal_names),
    std::span<const char* const>(action_names),
    std::span<const lr::Production>(productions),
    std::span<const std::int16_t>(rhs_symbols),
}};

""")
    for s, a in zip(g.starts, automata):
        flat = [v for row in a.action for v in row]
        gflat = [v for row in a.gotos for v in row]
        parts.append(f"// {s}: {len(a.kernels)} states; rows of {nterm} entries.\n")
        parts.append(f"constexpr std::int16_t {s}_actions[] = {{\n{int_rows(flat, nterm)}\n}};\n\n")
        parts.append(f"constexpr std::int16_t {s}_end_of_input[] = {{\n{int_rows(a.end_of_input, 20)}\n}};\n\n")
        parts.append(f"constexpr std::int16_t {s}_gotos[] = {{\n{int_rows(gflat, nnon)}\n}};\n\n")
        parts.append(f"""const lr::Automaton {s}_automaton{{
    &grammar,
    {c_string(s)},
    {len(a.kernels)},
    {g.accept_production[s]},
    std::span<const std::int16_t>({s}_actions),
    std::span<const std::int16_t>({s}_end_of_input),
    std::span<const std::int16_t>({s}_gotos),
}};

""")
    parts.append("}  // namespace\n\n")
    parts.append(f"const lr::Grammar& {name}_grammar() {{ return grammar; }}\n\n")
    parts.append(f"const lr::Automaton& {name}_automaton({cap}Start start) {{\n")
    parts.append("  switch (start) {\n")
    for s in g.starts:
        parts.append(f"    case {cap}Start::{s}: return {s}_automaton;\n")
    parts.append(f"  }}\n  return {g.starts[0]}_automaton;\n}}\n\n")
    parts.append(f"const char* {name}_action_name({cap}Action action) {{\n")
    parts.append("  const auto i = static_cast<std::size_t>(action);\n")
    parts.append("  return i < std::size(action_names) ? action_names[i] : \"\";\n}\n\n")
    parts.append(f"}}  // namespace {ns}\n")
    write_file(args.header, header)
    write_file(args.source, "".join(parts))


def write_file(path, text):
    # Always written, so the build sees the outputs as newer than the grammar.
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def write_report(g, automata, path):
    out = []
    for a in automata:
        out.append(f"=== {a.start}: {len(a.kernels)} states\n")
        for s, items in enumerate(a.closures):
            out.append(f"state {s}\n")
            for item in a.kernels[s]:
                bits = a.lookaheads[s][item]
                las = [("$end" if t == g.eof else g.terminals[t]) for t in range(g.eof + 1) if (bits >> t) & 1]
                out.append(f"    {describe_item(g, item)}    [{' '.join(las)}]\n")
            for sym, target in a.transitions[s].items():
                out.append(f"    on {sym} -> {target}\n")
            for item in items:
                prod, dot = item
                if dot == len(g.productions[prod].rhs):
                    bits = a.lookaheads[s][item]
                    las = [("$end" if t == g.eof else g.terminals[t]) for t in range(g.eof + 1) if (bits >> t) & 1]
                    out.append(f"    reduce {prod} on {' '.join(las)}\n")
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(out))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("grammar")
    ap.add_argument("--header", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--header-include", required=True,
                    help="how the generated source includes the generated header")
    ap.add_argument("--namespace", required=True)
    ap.add_argument("--name", required=True, help="prefix of the generated names")
    ap.add_argument("--report", help="write a readable dump of every state here")
    args = ap.parse_args(argv)
    args.grammar_display = args.grammar.replace("\\", "/").split("/")[-1]
    try:
        with open(args.grammar, encoding="utf-8") as f:
            g = parse_grammar(f.read(), args.grammar)
    except (GrammarError, OSError) as e:
        print(f"lalr_gen: {e}", file=sys.stderr)
        return 1
    unreachable = check_reachable(g)
    if unreachable:
        print(f"lalr_gen: unreachable nonterminals: {' '.join(unreachable)}", file=sys.stderr)
        return 1
    if len(g.terminals) >= 0x7FFF or len(g.productions) >= 0x7FFF:
        print("lalr_gen: grammar too large for 16-bit tables", file=sys.stderr)
        return 1
    first, nullable = compute_first(g)
    automata = []
    total_conflicts = 0
    for s in g.starts:
        a = build_lr0(g, s)
        if len(a.kernels) >= 0x7FFF:
            print(f"lalr_gen: {s}: too many states for 16-bit tables", file=sys.stderr)
            return 1
        compute_lalr_lookaheads(g, a, first, nullable)
        build_tables(g, a)
        build_gotos(g, a)
        automata.append(a)
        print(f"lalr_gen: {s}: {len(a.kernels)} states, {len(a.conflicts)} conflicts")
        for (state, term, first_entry, second) in a.conflicts:
            print(f"lalr_gen:   conflict in state {state} on {term}: "
                  f"{describe_entry(g, first_entry)} / {describe_entry(g, second)}", file=sys.stderr)
            for item in a.kernels[state]:
                print(f"lalr_gen:     {describe_item(g, item)}", file=sys.stderr)
        total_conflicts += len(a.conflicts)
    if args.report:
        write_report(g, automata, args.report)
    if total_conflicts:
        print(f"lalr_gen: {total_conflicts} conflicts; no tables written", file=sys.stderr)
        return 1
    write_outputs(g, automata, args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
