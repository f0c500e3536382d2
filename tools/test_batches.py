#!/usr/bin/env python3
"""Tests of the batch planner: which files may share a translation unit, and what it writes."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import batches  # noqa: E402

# name -> text; every case plans these files (in a folder of their own) with the given size.
PLAIN_A = "namespace n {\nint a() { return 1; }\n}  // namespace n\n"
PLAIN_B = "namespace n {\nint b() { return 2; }\n}  // namespace n\n"
HELPER_SHOW = "namespace {\nstd::string show(int v) { return \"x\"; }\n}  // namespace\nint f() { show(1); }\n"
HELPER_SHOW_TOO = "namespace {\nstd::string show(long v) { return \"y\"; }\n}  // namespace\nint g() { show(2); }\n"
USES_SHOW = "namespace m {\nint h() { return show(3).size(); }\n}  // namespace m\n"
MEMBER_SHOW = "int k(const T& t) { return t.show() + p->show() + q::show(); }\n"
STATIC_HELPER = "static int twice(int v) { return 2 * v; }\n"
CONSTANT = "namespace n {\nconstexpr int kLimit = 3;\n}\n"
USES_LIMIT = "int l() { return kLimit; }\n"
STRUCT_CASE = "namespace {\nstruct Case {\n  int x;\n};\n}  // namespace\nint c1() { Case c{}; }\n"
STRUCT_CASE_TOO = "namespace {\nstruct Case {\n  long y;\n};\n}  // namespace\nint c2() { Case c{}; }\n"
COMMENTED = "// show(1) and kLimit in a comment\n/* Case twice */\nconst char* s = \"show kLimit\";\nint z();\n"
RAW_STRING = 'const char* r = R"(namespace { int show(); } )";\nint w();\n'
LOCAL_OPERATOR = "namespace {\nbool operator==(const A& a, const B& b) { return true; }\n}  // namespace\n"
MACRO = "#define TWICE(x) ((x) * 2)\nint m1() { return TWICE(1); }\n"
DIRECTIVE_X = "namespace {\nusing namespace x;\n}  // namespace\nint d1();\n"
DIRECTIVE_X_Y = "namespace {\nusing namespace x;\nusing namespace y;\n}  // namespace\nint d2();\n"
DIRECTIVE_Y = "namespace {\nusing namespace y;\n}  // namespace\nint d3();\n"
ALIAS_AST = "namespace {\nnamespace ast = p::ast;\n}  // namespace\nint e1() { ast::Expr e; }\n"
USES_AST = "namespace v {\nint e2() { ast::Expr e; }\n}  // namespace v\n"
SAME_ALIAS_AST = "namespace {\nnamespace ast = p::ast;\n}  // namespace\nint e3() { ast::Expr e; }\n"
DECL_VALUE = "namespace {\nusing a::Value;\n}  // namespace\nValue u1();\n"
USES_VALUE = "namespace {\nusing b::Value;\n}  // namespace\nValue u2();\n"


GUARDED = "// a header\n#ifndef SHAPES_H\n#define SHAPES_H\nstruct Shape {};\n#endif  // SHAPES_H\n"
ONCE = "#pragma once\nstruct Shape {};\n"
UNGUARDED = "struct Shape {};\n"
OUTSIDE_GUARD = "#ifndef SHAPES_H\n#define SHAPES_H\n#endif\nstruct Shape {};\n"
TWO_BLOCKS = "#ifndef SHAPES_H\n#define SHAPES_H\n#endif\n#if 1\nstruct Shape {};\n#endif\n"
# Test files as they are usually written: everything of their own, most in an unnamed namespace.
OWN_SHOW = HELPER_SHOW.replace("int f() {", "TEST(Show, Int) {")
OWN_SHOW_TOO = HELPER_SHOW_TOO.replace("int g() {", "TEST(Show, Long) {")
OWN_CASE = STRUCT_CASE.replace("int c1() {", "TEST(Case, Int) {")
OWN_CASE_TOO = STRUCT_CASE_TOO.replace("int c2() {", "TEST(Case, Long) {")
OWN_DIRECTIVE_X = DIRECTIVE_X.replace("int d1();", "TEST(X, Y) {}")
OWN_DIRECTIVE_Y = DIRECTIVE_Y.replace("int d3();", "TEST(Y, X) {}")
OWN_ALIAS_AST = ALIAS_AST.replace("int e1() {", "TEST(Ast, Expr) {")
TEST_FILE = "namespace {\nint helper() { return 1; }\n}  // namespace\nTEST(Shapes, Count) { EXPECT_EQ(helper(), 1); }\n"


def write(root, files):
    """Writes files given as (name, text) under root; their paths."""
    paths = []
    for name, text in files:
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        paths.append(path)
    return paths


class PlanTest(unittest.TestCase):
    def plan(self, files, size=8, wrap=False):
        """The batches as lists of names, for files given as (name, text)."""
        with tempfile.TemporaryDirectory() as root:
            paths = write(root, files)
            return [[os.path.basename(p) for p in batch]
                    for batch in batches.plan(paths, size, root, wrap)[0]]

    def test_files_share_a_batch_unless_one_sees_a_name_another_keeps_for_itself(self):
        cases = [
            # (files, expected batches)
            ([("a.cpp", PLAIN_A), ("b.cpp", PLAIN_B)], [["a.cpp", "b.cpp"]]),
            ([("a.cpp", HELPER_SHOW), ("b.cpp", HELPER_SHOW_TOO)], [["a.cpp"], ["b.cpp"]]),
            ([("a.cpp", HELPER_SHOW), ("b.cpp", USES_SHOW)], [["a.cpp"], ["b.cpp"]]),
            ([("a.cpp", USES_SHOW), ("b.cpp", HELPER_SHOW)], [["a.cpp"], ["b.cpp"]]),
            ([("a.cpp", HELPER_SHOW), ("b.cpp", MEMBER_SHOW)], [["a.cpp", "b.cpp"]]),
            ([("a.cpp", STATIC_HELPER), ("b.cpp", "int t() { return twice(2); }\n")], [["a.cpp"], ["b.cpp"]]),
            ([("a.cpp", CONSTANT), ("b.cpp", USES_LIMIT)], [["a.cpp"], ["b.cpp"]]),
            ([("a.cpp", STRUCT_CASE), ("b.cpp", STRUCT_CASE_TOO)], [["a.cpp"], ["b.cpp"]]),
            ([("a.cpp", HELPER_SHOW), ("b.cpp", COMMENTED), ("c.cpp", CONSTANT), ("d.cpp", STRUCT_CASE),
              ("e.cpp", STATIC_HELPER)], [["a.cpp", "b.cpp", "c.cpp", "d.cpp", "e.cpp"]]),
            ([("a.cpp", RAW_STRING), ("b.cpp", HELPER_SHOW)], [["a.cpp", "b.cpp"]]),
            ([("a.cpp", ALIAS_AST), ("b.cpp", USES_AST)], [["a.cpp"], ["b.cpp"]]),
            ([("a.cpp", ALIAS_AST), ("b.cpp", SAME_ALIAS_AST)], [["a.cpp", "b.cpp"]]),
            ([("a.cpp", DECL_VALUE), ("b.cpp", USES_VALUE)], [["a.cpp"], ["b.cpp"]]),
        ]
        for files, expected in cases:
            with self.subTest(files=[name for name, _ in files], texts=[text[:40] for _, text in files]):
                self.assertEqual(self.plan(files), expected)

    def test_a_file_that_defines_macros_or_local_operators_compiles_alone(self):
        for alone in (MACRO, LOCAL_OPERATOR):
            with self.subTest(alone=alone):
                self.assertEqual(self.plan([("a.cpp", PLAIN_A), ("m.cpp", alone), ("z.cpp", PLAIN_B)]),
                                 [["a.cpp", "z.cpp"], ["m.cpp"]])

    def test_a_using_directive_reaches_only_files_that_make_it_too(self):
        # x;y may follow x or y, but x and y never share a batch.
        plan = self.plan([("1.cpp", DIRECTIVE_X), ("2.cpp", DIRECTIVE_Y), ("3.cpp", DIRECTIVE_X_Y)])
        self.assertEqual(plan, [["1.cpp", "3.cpp"], ["2.cpp"]])
        # Without directives first; a file without them never comes after one with them.
        plan = self.plan([("1.cpp", DIRECTIVE_X), ("2.cpp", PLAIN_A)])
        self.assertEqual(plan, [["2.cpp", "1.cpp"]])

    def test_batches_hold_at_most_their_size(self):
        files = [(f"f{i}.cpp", f"int f{i}();\n") for i in range(7)]
        self.assertEqual([len(b) for b in self.plan(files, 3)], [3, 3, 1])


class WrapTest(unittest.TestCase):
    def wraps(self, text, headers=()):
        """Whether a file with this text (headers beside it, as (name, text)) is wrapped."""
        with tempfile.TemporaryDirectory() as root:
            path = write(root, [("t.cpp", text), *headers])[0]
            return batches.hoisted_includes(path, batches.local_names(path), root) is not None

    def test_a_file_is_wrapped_only_when_all_it_declares_is_its_own(self):
        cases = [
            # (text, wrapped)
            (OWN_SHOW, True), (OWN_CASE, True), (STATIC_HELPER, True), (TEST_FILE, True),
            (OWN_DIRECTIVE_X, True), (OWN_ALIAS_AST, True), (LOCAL_OPERATOR, True),
            ("#include <string>\n" + TEST_FILE, True),
            (HELPER_SHOW, False),  # `f` at global scope: a header may declare it
            (PLAIN_A, False),  # a named namespace
            ("inline namespace v1 {\nint f();\n}\n", False),
            (MACRO, False),
            ("#if 1\nint f();\n#endif\n", False),
            ("void Shape::area() {}\n", False),  # a member of another scope
            ("template <>\nstruct std::hash<Key> {\n};\n", False),  # a specialisation elsewhere
            ("extern int counter;\n", False),
            ('extern "C" {\nint f();\n}\n', False),
            ("int main() { return 0; }\n", False),
            ("int helper(int v) { return v; }\n", False),  # a header may declare it
            ("#include <no_such_header_anywhere.h>\n", False),
        ]
        for text, wrapped in cases:
            with self.subTest(text=text):
                self.assertEqual(self.wraps(text), wrapped)

    def test_a_file_is_wrapped_only_when_its_headers_read_as_nothing_the_second_time(self):
        for header, wrapped in [(GUARDED, True), (ONCE, True), (UNGUARDED, False), (OUTSIDE_GUARD, False),
                                (TWO_BLOCKS, False)]:
            with self.subTest(header=header):
                self.assertEqual(self.wraps('#include "shapes.h"\n' + TEST_FILE, [("shapes.h", header)]), wrapped)

    def test_wrapped_files_share_a_batch_whatever_their_local_names(self):
        for first, second in [(OWN_SHOW, OWN_SHOW_TOO), (OWN_CASE, OWN_CASE_TOO),
                              (STATIC_HELPER, STATIC_HELPER), (OWN_DIRECTIVE_X, OWN_DIRECTIVE_Y),
                              (LOCAL_OPERATOR, LOCAL_OPERATOR)]:
            with self.subTest(first=first, second=second):
                self.assertEqual(PlanTest.plan(self, [("a.cpp", first), ("b.cpp", second)], wrap=True),
                                 [["a.cpp", "b.cpp"]])

    def test_wrapped_files_come_first_and_the_others_keep_their_rules(self):
        plan = PlanTest.plan
        # The wrapped file's `show` cannot reach the file after it.
        self.assertEqual(plan(self, [("a.cpp", USES_SHOW), ("b.cpp", OWN_SHOW)], wrap=True),
                         [["b.cpp", "a.cpp"]])
        # Neither file is wrapped: the constant still keeps them apart; the macro file stays alone.
        self.assertEqual(plan(self, [("a.cpp", CONSTANT), ("b.cpp", USES_LIMIT)], wrap=True), [["a.cpp"], ["b.cpp"]])
        self.assertEqual(plan(self, [("a.cpp", TEST_FILE), ("m.cpp", MACRO)], wrap=True), [["m.cpp"], ["a.cpp"]])
        # Without WRAP nothing is wrapped.
        self.assertEqual(plan(self, [("a.cpp", OWN_SHOW), ("b.cpp", OWN_SHOW_TOO)]), [["a.cpp"], ["b.cpp"]])
        self.assertEqual([len(b) for b in plan(self, [(f"{i}.cpp", TEST_FILE) for i in range(5)], 2, True)],
                         [2, 2, 1])


def run_planner(root, manifest_line):
    """Runs the planner on a one-line manifest into <root>/build/batches; gives that folder."""
    out = os.path.join(root, "build", "batches")
    os.makedirs(out, exist_ok=True)
    manifest = os.path.join(out, "manifest.txt")
    with open(manifest, "w", encoding="utf-8") as f:
        f.write(manifest_line)
    sys.argv = ["batches.py", manifest, out, root]
    batches.main()
    return out


class WriteTest(unittest.TestCase):
    def test_a_batch_reads_the_wrapped_files_headers_then_each_wrapped_file_in_a_namespace(self):
        with tempfile.TemporaryDirectory() as root:
            files = write(root, [
                ("area/tests/a_test.cpp", '#include <string>\n#include "shapes.h"\n' + OWN_CASE),
                ("area/tests/b_test.cpp", '#include <string>\n' + OWN_CASE_TOO),
                ("area/tests/c_test.cpp", PLAIN_A), ("area/tests/shapes.h", GUARDED)])[:3]
            out = run_planner(root, "t\t8\t" + ";".join(files) + "\twrap\n")
            with open(os.path.join(out, "t_1.cpp"), encoding="utf-8") as f:
                text = f.read()
            self.assertEqual(text.split("\n", 1)[1],
                             '#include <string>\n#include "area/tests/shapes.h"\n'
                             'namespace batch_member_1 {\n#include "area/tests/a_test.cpp"\n}  // namespace batch_member_1\n'
                             'namespace batch_member_2 {\n#include "area/tests/b_test.cpp"\n}  // namespace batch_member_2\n'
                             '#include "area/tests/c_test.cpp"\n')
            compiler = shutil.which(os.environ.get("CXX") or "c++")
            if compiler:  # two `Case`s, each in its own file's namespace, compile in one unit
                run = subprocess.run([compiler, "-std=c++20", "-fsyntax-only", "-I", root, "-D", "TEST(s,t)=void s##t()",
                                      os.path.join(out, "t_1.cpp")], capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stderr)

    def test_batches_include_their_files_from_the_root_and_stale_ones_go(self):
        with tempfile.TemporaryDirectory() as root:
            src = os.path.join(root, "area", "src")
            out = os.path.join(root, "build", "batches")
            os.makedirs(src)
            os.makedirs(out)
            stale = os.path.join(out, "old_1.cpp")
            open(stale, "w").close()
            files = []
            for name, text in [("a.cpp", PLAIN_A), ("b.cpp", PLAIN_B), ("c.cpp", MACRO)]:
                files.append(os.path.join(src, name))
                with open(files[-1], "w", encoding="utf-8") as f:
                    f.write(text)
            run_planner(root, "lib\t8\t" + ";".join(files) + "\n")
            with open(os.path.join(out, "lib_1.cpp"), encoding="utf-8") as f:
                text = f.read()
            self.assertIn('#include "area/src/a.cpp"\n#include "area/src/b.cpp"\n', text)
            self.assertNotIn(root, text)
            self.assertFalse(os.path.exists(stale))
            with open(os.path.join(out, "plan.cmake"), encoding="utf-8") as f:
                plan = f.read()
            self.assertEqual(plan, f'set(VESTRIN_BATCHED_lib "{os.path.join(out, "lib_1.cpp")};{files[2]}")\n')


if __name__ == "__main__":
    unittest.main()
