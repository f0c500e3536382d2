#!/usr/bin/env python3
"""Tests of the LALR(1) table generator on small grammars with known answers."""

import io
import os
import sys
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lalr_gen  # noqa: E402

# Assignments: LALR(1) but not SLR(1) (FOLLOW(R) holds "=", which a SLR table would reduce on).
ASSIGNMENT = """
%terminals "=" "*" id ;
%start S ;
S = L "=" R => assign | R => value ;
L = "*" R => deref | id => name ;
R = L => lvalue ;
"""

# LR(1) but not LALR(1): merging the two states holding `A = c .` and `B = c .` makes their
# lookaheads collide.
NOT_LALR = """
%terminals a b c d e ;
%start S ;
S = a A d => s1 | b B d => s2 | a B e => s3 | b A e => s4 ;
A = c => a ;
B = c => b ;
"""

AMBIGUOUS = """
%terminals "+" id ;
%start E ;
E = E "+" E => add | id => leaf ;
"""

# An error alternative and an empty production.
WITH_ERROR = """
%terminals "(" ")" x ";" ;
%error error ;
%start Item ;
Item = "(" Body ")" ";" => item | error ";" => broken ;
Body = x => one | => none | error => bad ;
"""


def build(text):
    g = lalr_gen.parse_grammar(text, "test")
    first, nullable = lalr_gen.compute_first(g)
    automata = []
    for start in g.starts:
        a = lalr_gen.build_lr0(g, start)
        lalr_gen.compute_lalr_lookaheads(g, a, first, nullable)
        lalr_gen.build_tables(g, a)
        lalr_gen.build_gotos(g, a)
        automata.append(a)
    return g, automata


def parse(g, a, words):
    """Runs the tables over a list of terminal names; True when they accept."""
    states = [0]
    # Punctuation terminals are named with their quotes.
    stream = [g.terminal_index[w if w in g.terminal_index else f'"{w}"'] for w in words] + [None]
    i = 0
    for _ in range(10000):
        t = stream[i]
        code = a.end_of_input[states[-1]] if t is None else a.action[states[-1]][t]
        if code > 0:
            states.append(code - 1)
            i += 1
        elif code < 0:
            p = g.productions[-(code + 1)]
            if p.action is None:
                return t is None
            del states[len(states) - len(p.rhs):]
            states.append(a.gotos[states[-1]][g.nonterminal_index[p.lhs]])
        else:
            return False
    raise AssertionError("no progress")


def run_main(text, extra=()):
    with tempfile.TemporaryDirectory() as d:
        grammar = os.path.join(d, "g.grammar")
        with open(grammar, "w") as f:
            f.write(text)
        header = os.path.join(d, "g.h")
        source = os.path.join(d, "g.cpp")
        out, err = io.StringIO(), io.StringIO()
        with redirect_stdout(out), redirect_stderr(err):
            code = lalr_gen.main([grammar, "--header", header, "--source", source, "--header-include", "g.h",
                                  "--namespace", "ns", "--name", "toy", *extra])
        written = {}
        for path in (header, source):
            if os.path.exists(path):
                with open(path) as f:
                    written[os.path.basename(path)] = f.read()
        return code, out.getvalue(), err.getvalue(), written


class LalrTables(unittest.TestCase):
    def test_lalr_lookaheads_resolve_what_follow_sets_cannot(self):
        g, (a,) = build(ASSIGNMENT)
        self.assertEqual(len(a.kernels), 10)
        self.assertEqual(a.conflicts, [])
        for words, accepted in [(["id"], True), (["id", "=", "*", "id"], True), (["*", "*", "id"], True),
                                (["*", "id", "=", "id"], True), (["=", "id"], False), (["id", "="], False),
                                ([], False), (["id", "id"], False)]:
            self.assertEqual(parse(g, a, words), accepted, words)

    def test_no_default_reductions(self):
        # After `id` the name reduces only where something can follow it.
        g, (a,) = build(ASSIGNMENT)
        after_id = a.action[0][g.terminal_index["id"]] - 1
        row = a.action[after_id]
        self.assertLess(row[g.terminal_index['"="']], 0)
        self.assertEqual(row[g.terminal_index['"*"']], 0)
        self.assertEqual(row[g.terminal_index["id"]], 0)
        self.assertLess(a.end_of_input[after_id], 0)

    def test_merged_lookaheads_conflict_where_canonical_lr1_would_not(self):
        g, (a,) = build(NOT_LALR)
        self.assertTrue(a.conflicts)
        code, out, err, written = run_main(NOT_LALR)
        self.assertEqual(code, 1)
        self.assertIn("S: ", out)
        self.assertIn("conflict", err)
        self.assertEqual(written, {})

    def test_ambiguous_grammar_fails(self):
        code, out, err, written = run_main(AMBIGUOUS)
        self.assertEqual(code, 1)
        self.assertRegex(out, r"E: \d+ states, [1-9]\d* conflicts")
        self.assertEqual(written, {})

    def test_error_token_has_its_own_column(self):
        g, (a,) = build(WITH_ERROR)
        self.assertEqual(a.conflicts, [])
        error = g.terminal_index["error"]
        self.assertEqual(error, 4)
        self.assertGreater(a.action[0][error], 0)  # Item = . error ";"
        after_open = a.action[0][g.terminal_index['"("']] - 1
        self.assertGreater(a.action[after_open][error], 0)  # Body = . error
        self.assertLess(a.action[after_open][g.terminal_index['")"']], 0)  # Body = . (empty) on ")"
        self.assertTrue(parse(g, a, ["(", ")", ";"]))
        self.assertTrue(parse(g, a, ["(", "x", ")", ";"]))
        self.assertFalse(parse(g, a, ["(", "x", "x", ")", ";"]))

    def test_one_automaton_per_start_symbol(self):
        g, automata = build(ASSIGNMENT.replace("%start S ;", "%start S R ;"))
        self.assertEqual([a.start for a in automata], ["S", "R"])
        r = automata[1]
        self.assertTrue(parse(g, r, ["*", "id"]))
        self.assertFalse(parse(g, r, ["id", "=", "id"]))

    def test_writes_tables_and_reports_counts(self):
        code, out, err, written = run_main(ASSIGNMENT)
        self.assertEqual(code, 0, err)
        self.assertIn("lalr_gen: S: 10 states, 0 conflicts", out)
        header = written["g.h"]
        self.assertIn("enum class ToyAction : std::uint16_t", header)
        for action in ("assign", "value", "deref", "name", "lvalue"):
            self.assertIn(f"  {action}", header)
        source = written["g.cpp"]
        self.assertIn("constexpr std::int16_t S_actions[]", source)
        # 10 rows of 3 terminal columns.
        actions = source.split("S_actions[] = {")[1].split("};")[0]
        self.assertEqual(len([v for v in actions.replace("\n", " ").split(",") if v.strip()]), 30)

    def test_output_is_reproducible(self):
        policy = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "orvane-policy-core", "src",
                              "parser", "policy.grammar")
        with open(policy) as f:
            text = f.read()
        first = run_main(text)
        second = run_main(text)
        self.assertEqual(first[0], 0, first[2])
        self.assertEqual(first[3], second[3])
        for start, states in (("Policy", 286), ("Ident", 22), ("Name", 29), ("Ref", 57)):
            self.assertIn(f"lalr_gen: {start}: {states} states, 0 conflicts", first[1])

    def test_grammar_mistakes_are_reported(self):
        cases = [
            ("%terminals a ;\n%start S ;\nS = a B => s ;", "undefined symbol B"),
            ("%terminals a ;\n%start S ;\nS = a => s ;\nT = a => t ;", "unreachable nonterminals: T"),
            ("%terminals a ;\n%start S ;\nS = \"b\" => s ;", "is not a listed terminal"),
            ("%terminals a ;\n%start X ;\nS = a => s ;", "start symbol X has no productions"),
            ("%terminals a a ;\n%start S ;\nS = a => s ;", "listed twice"),
            ("%terminals a ;\n%start S ;\nS = a s ;", "expected arrow"),
        ]
        for text, message in cases:
            code, out, err, written = run_main(text)
            self.assertEqual(code, 1, text)
            self.assertIn(message, err, text)
            self.assertEqual(written, {}, text)


if __name__ == "__main__":
    unittest.main(verbosity=1)
