// Generated temporal conditions (`shape_generator.h`) against the rule interpreter, and a census
// of which of them the engine compiles.
//
// The census compiles every form over every leaf (and pair of leaves) and seeded samples two and
// three deep, as written and relativized; each shape not compiled is put in the class of its
// smallest sub-shape not compiled on its own (its outline: that node's form and its operands').
// Every class met must be listed below, and every class listed must still be met: a shape that
// stops compiling fails, and so does a list that claims more than is so.
// `VESTRIN_SHAPE_CENSUS=1` prints the figures and one example per class.
//
// The differential test decides a few hundred generated shapes after every event of histories
// with keys new on most events (`sessions`), through `differences` (timestamp modes, flat and
// partitioned, prepared late) and through an engine copied midway and prepared again; every
// answer must be the interpreter's, and the answers true and false alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "differential.h"
#include "relativized.h"
#include "shape_generator.h"
#include "vestrin_language/engine/temporal_engine.h"

namespace {

using namespace engine_tests;

C relativize_tree(const C& condition) { return relativized_for(condition, {"pay", "login", "logout", "view"}); }

bool compiles(const C& condition) {
  InMemoryTemporalEngine engine;
  std::vector<PreparedField> fields;
  fields.push_back({"f", condition});
  (void)engine.prepare(std::move(fields));
  return engine.compiled_fields() == 1;
}

C form_of(const Shape& s, bool relative) { return relative ? relativize_tree(s.tree()) : s.tree(); }

// Every form over every leaf (and pair of leaves), then seeded samples two and three deep.
std::vector<Shape> census_shapes() {
  ShapeGenerator g(20261218);
  std::vector<Shape> out;
  const auto& leaves = ShapeGenerator::leaves();
  for (const ShapeGenerator::Form& f : ShapeGenerator::forms()) {
    for (const auto& x : leaves) {
      if (f.arity == 1) {
        out.push_back(g.make(f, {ShapeGenerator::leaf(x)}, 1));
        continue;
      }
      for (const auto& y : leaves) out.push_back(g.make(f, {ShapeGenerator::leaf(x), ShapeGenerator::leaf(y)}, 1));
    }
  }
  for (int k = 0; k < 600; ++k) out.push_back(g.shape(2));
  for (int k = 0; k < 600; ++k) out.push_back(g.shape(3));
  // A listed class the samples may miss: a sum over a bare chain ending in a bare join.
  auto form = [](std::string_view name) {
    return *std::find_if(ShapeGenerator::forms().begin(), ShapeGenerator::forms().end(),
                         [&](const ShapeGenerator::Form& f) { return f.name == name; });
  };
  const Shape join = g.make(form("join now bare"), {ShapeGenerator::leaf(leaves[1])}, 1);
  out.push_back(g.make(form("sum bare"), {g.make(form("&& bare"), {ShapeGenerator::leaf(leaves[8]), join}, 2)}, 3));
  return out;
}

// The smallest sub-shape of `s` not compiled on its own: one whose every nested shape compiles.
const Shape& smallest_uncompiled(const Shape& s, bool relative) {
  for (const Shape& child : s.children) {
    if (!compiles(form_of(child, relative))) return smallest_uncompiled(child, relative);
  }
  return s;
}

bool holds_leaf(const Shape& s, std::string_view form) {
  return s.form == form || std::any_of(s.children.begin(), s.children.end(), [&](const Shape& c) { return holds_leaf(c, form); });
}

// The classes of shapes left to the interpreter, each by what its smallest sub-shape not compiled
// is; each must still be met.
struct Listed {
  const char* name;
  std::function<bool(const Shape&)> holds;
};
const std::vector<Listed>& listed_classes() {
  static const std::vector<Listed> all = {
      // An operand whose rows bind a variable of a predicate inside it (the leaf
      // `(App::"pay"::request { amount: a0 } && a0 > 5)`), where those rows are read rather than
      // whether it holds: a `since`'s anchor under an aggregate (the left operand is decided
      // under each anchor row), a keyed node's operands (relativized), a marked `exists` under a
      // sum. The bound value is read by no one outside; a rule that drops such variables from
      // the rows would compile these.
      {"rows binding a variable no one reads",
       [](const Shape& s) {
         return holds_leaf(s, "P{a} && a") && s.form != "!" && s.form != "&&" && s.form != "&& bare" && s.form != "||" &&
                s.form != "formerly";
       }},
      // A sum whose body is `P { amount: a } && B && exists (u). A && tp(t)`: the marked
      // `exists` behind a further conjunct (only `G && (exists (u). A && tp(t))` is taken).
      {"a marked exists behind a further conjunct",
       [](const Shape& s) { return s.form == "sum bare" && s.children.at(0).form == "&& bare"; }},
  };
  return all;
}

TEST(GeneratedShapes, CompileAllButTheListedClasses) {
  const std::vector<Shape> shapes = census_shapes();
  const bool print = std::getenv("VESTRIN_SHAPE_CENSUS") != nullptr;
  std::map<std::string, std::size_t> met;
  for (const bool relative : {false, true}) {
    std::map<std::string, std::vector<const Shape*>> classes;
    std::size_t compiled = 0;
    for (const Shape& s : shapes) {
      if (compiles(form_of(s, relative))) {
        ++compiled;
        continue;
      }
      const Shape& smallest = smallest_uncompiled(s, relative);
      classes[smallest.outline()].push_back(&s);
      const auto listed = std::find_if(listed_classes().begin(), listed_classes().end(),
                                       [&](const Listed& l) { return l.holds(smallest); });
      if (listed != listed_classes().end()) {
        ++met[listed->name];
        continue;
      }
      ADD_FAILURE() << (relative ? "relativized, " : "as written, ") << "not compiled, of no listed class: "
                    << smallest.outline() << "\n  " << smallest.text << "\nin\n  " << s.text;
    }
    // Most shapes compile: the list is of exceptions.
    EXPECT_GT(compiled, shapes.size() * 99 / 100) << (relative ? "relativized" : "as written");
    if (print) {
      std::cout << (relative ? "relativized" : "as written") << ": " << shapes.size() << " generated, " << compiled
                << " compiled, " << shapes.size() - compiled << " not; by the outline of the smallest not compiled:\n";
      for (const auto& [outline, members] : classes) {
        std::cout << "  " << members.size() << "  " << outline << "\n      e.g. "
                  << smallest_uncompiled(*members.front(), relative).text << "\n";
      }
    }
  }
  for (const Listed& l : listed_classes()) {
    EXPECT_TRUE(met.contains(l.name)) << "listed but no longer met: " << l.name;
    if (print) std::cout << met[l.name] << " of the listed class: " << l.name << "\n";
  }
}

// The forms the census found left to the interpreter and that the compiler now takes, with the
// likely fault of each rule shown by a case it must leave alone (or decide otherwise): written,
// relativized, and through `||` (which only relativization writes, so built here as a shape).
std::vector<Case> regrouped_cases() {
  std::vector<Case> out;
  auto add = [&](std::string text, bool compiled, std::optional<bool> relativized = std::nullopt) {
    out.push_back({text, parsed(text), compiled});
    out.push_back({"relativized " + text, relativize_tree(parsed(text)), relativized.value_or(compiled)});
  };
  // A window body written as a chain from its binding predicate: `P && A && B`.
  add(R"((count for (c: Long). where formerly within 1m (App::"pay"::request { copy: c } && App::"pay"::request { callerPrincipal: principal } && !App::"view"::request {})) >= 2)",
      true);
  add(R"((sum a for (a: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { amount: a } && App::"pay"::request { callerPrincipal: principal } && previous within 1h (App::"login"::request {}) && tp(t))) > 10)",
      true);
  add(R"(exists (v: Long). App::"pay"::request { copy: v } && formerly within 30s (App::"pay"::request { group.id: v } && App::"pay"::request {} && !App::"login"::request { session: context.session }))",
      true);
  add(R"(exists (v: Long). formerly within 1m (App::"pay"::request { group.id: v } && App::"pay"::request {} && formerly within 1h (App::"view"::request {})) && App::"pay"::request { copy: v })",
      true);
  // ... not where a later operand reads what P (or a predicate second) binds: unbound there.
  add(R"(formerly within 1m (App::"pay"::request { amount: a } && App::"pay"::request {} && a > 5))", false);
  add(R"(formerly within 1m (App::"pay"::request { amount: a } && App::"pay"::request { copy: c } && c > 0))", false);
  // The binding predicate written after the rest; under an aggregate, the one binding its value.
  add(R"((count for (c: Long). where formerly within 1h (!App::"view"::request {} && App::"pay"::request { copy: c })) >= 2)", true);
  add(R"((sum a for (a: Long), (t: Timepoint). where formerly within 1h (previous within 1h (App::"login"::request {}) && App::"pay"::request { amount: a } && tp(t))) > 10)",
      true);
  add(R"((count for (c: Long). where formerly within 1h ((App::"pay"::request { amount: a } && a > 5) && App::"pay"::request { copy: c })) >= 2)",
      true);
  add(R"(exists (v: Long). App::"pay"::request { copy: v } && formerly within 30s (App::"pay"::request {} && App::"pay"::request { group.id: v }))",
      true);
  // ... not where another operand names what it binds (there it reads c unbound).
  add(R"((count for (c: Long). where formerly within 1h (!App::"view"::request { copy: c } && App::"pay"::request { copy: c })) >= 1)", false);
  add(R"(formerly within 1h (!previous within 1h (App::"view"::request { copy: c }) && App::"pay"::request { copy: c }))", true);
  // A sum guarded by its amount's predicate over a marked `exists`.
  add(R"((sum a for (a: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { amount: a } && exists (u: Timepoint). formerly within 30s (App::"login"::request {} && tp(u)) && tp(t))) > 10)",
      true);
  add(R"((sum a for (a: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { amount: a } && exists (v: Long). App::"pay"::request { copy: v } && formerly within 1m (App::"view"::request { copy: v }) && tp(t))) > 0)",
      true);
  // ... not where the marked part names the amount (as the check sees it, a name its rows bind).
  add(R"((sum a for (a: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { amount: a } && exists (u: Timepoint). formerly within 30s (App::"login"::request { amount: a } && tp(u)) && tp(t))) > 0)",
      false);
  // Parts binding a name each inside: a keyed node's (relativized), an `exists` reaching over a
  // further part, which may mark the binder's own position.
  add(R"((exists (v: Long). App::"pay"::request { copy: v } && formerly within 30s (App::"view"::request { group.id: v })) since within 1h (exists (v: Long). formerly within 1m (App::"login"::request { copy: v }) && App::"pay"::request { group.id: v }))",
      true);
  add(R"(((count for (t: Timepoint). where formerly within 1h (App::"pay"::request {} && tp(t))) >= 2) since within 1m (exists (t: Timepoint). formerly within 1h (App::"view"::request {} && tp(t))))",
      true);
  add(R"(exists (v: Long). App::"pay"::request { copy: v } && formerly within 30s (App::"pay"::request { group.id: v }) && exists (v: Long). formerly within 1m (App::"view"::request { copy: v }) && App::"pay"::request { group.id: v })",
      true);
  add(R"(exists (t: Timepoint). formerly within 30s (App::"pay"::request { session: context.session } && tp(t)) && exists (t: Timepoint). formerly within 1h (App::"pay"::request {} && tp(t)))",
      true);
  // ... and where one reads the other's openly: one position inside both windows.
  add(R"(exists (t: Timepoint). formerly within 30s (App::"pay"::request {} && tp(t)) && formerly within 1h (App::"view"::request {} && tp(t)))", true);
  add(R"(App::"pay"::request { amount: a } since within 1m App::"login"::request { amount: a })", true, false);
  // `||` of operands with rows, under a distinct count and an `exists` of a position.
  ShapeGenerator g(5);
  auto form = [](std::string_view name) {
    return *std::find_if(ShapeGenerator::forms().begin(), ShapeGenerator::forms().end(),
                         [&](const ShapeGenerator::Form& f) { return f.name == name; });
  };
  const Shape bind = ShapeGenerator::leaf(ShapeGenerator::leaves().back());
  const Shape view = ShapeGenerator::leaf(ShapeGenerator::leaves()[2]);
  for (const char* outer : {"distinct", "exists tp", "sum"}) {
    const Shape either = g.make(form(outer), {g.make(form("||"), {bind, view}, 1)}, 2);
    out.push_back({either.text, either.tree(), true});
  }
  // ... not where an operand's rows are not where it holds: a since whose left operand reads the
  // anchor's value is decided under each anchor row for its rows, not for whether it holds.
  const char* since = R"(App::"pay"::request { amount: a } since within 1m App::"login"::request { amount: a })";
  const Shape reading{"since", since, since, -1, 0, {}};
  // (An `exists` of the position its body marks asks only that the body hold.)
  for (const auto& [outer, compiled] : {std::pair{"distinct", false}, std::pair{"exists tp", true}}) {
    const Shape either = g.make(form(outer), {g.make(form("||"), {view, reading}, 1)}, 2);
    out.push_back({either.text, either.tree(), compiled});
  }
  return out;
}

TEST(GeneratedShapes, AnswerRegroupedFormsAsTheInterpreterDoes) {
  EXPECT_EQ(ShapeGenerator::leaves().back().form, std::string_view("P{a} && a"));
  for (int length : {1, 3}) EXPECT_EQ(differences(regrouped_cases(), 30, sessions(length)), "") << "sessions of " << length;
}

// A nesting of window bodies written as chains that compiles as written stays compiled: read with
// the binding predicate first, each level would nest one more, past the depth limit.
TEST(GeneratedShapes, KeepDeepChainsAsWritten) {
  C c = pred({"App"}, "pay");
  for (int k = 0; k < 400; ++k) {
    c = formerly(within(60), and_(and_(pred({"App"}, "pay", "request", {{"amount", var("a" + std::to_string(k))}}),
                                       pred({"App"}, "login")),
                                  std::move(c)));
  }
  EXPECT_TRUE(compiles(c));
}

// The differential table: generated shapes one to three deep, as written and relativized.
std::vector<Case> differential_cases(int per_depth) {
  ShapeGenerator g(77);
  std::vector<Case> out;
  for (int depth = 1; depth <= 3; ++depth) {
    for (int k = 0; k < per_depth; ++k) {
      const Shape s = g.shape(depth);
      for (const bool relative : {false, true}) {
        C condition = form_of(s, relative);
        // Which shapes compile is pinned by the census above; here, that most do.
        const bool compiled = compiles(condition);
        out.push_back({(relative ? "relativized " : "") + s.text, std::move(condition), compiled});
      }
    }
  }
  return out;
}

// An engine copied midway and prepared again (the fields in reverse order) answers as the
// interpreter does from then on, and so does the original: the faults, and the interpreter's
// answers counted per condition.
struct Answers {
  std::string faults;
  std::vector<std::size_t> held, failed;
};
Answers copied_differences(const std::vector<Case>& table, int length,
                           const std::function<std::vector<Event>(Times, int)>& make) {
  std::vector<PreparedField> fields, reversed;
  for (std::size_t n = 0; n < table.size(); ++n) fields.push_back({"f" + std::to_string(100000 + n), table[n].condition});
  reversed.assign(fields.rbegin(), fields.rend());
  Answers out;
  out.held.assign(table.size(), 0);
  out.failed.assign(table.size(), 0);
  auto compare = [&](InMemoryTemporalEngine& engine, const std::string& what) {
    const std::string fast = show(engine.evaluate()), reference = show(engine.evaluate_reference());
    if (reference.size() == table.size()) {
      for (std::size_t n = 0; n < table.size(); ++n) ++(reference[n] == '1' ? out.held : out.failed)[n];
    }
    if (fast == reference || out.faults.size() > 4000) return;
    out.faults += what + ": " + fast.substr(0, 100) + " vs " + reference.substr(0, 100) + "\n";
    for (std::size_t n = 0; n < table.size() && n < fast.size() && n < reference.size(); ++n) {
      if (fast[n] != reference[n]) out.faults += "  " + table[n].name + "\n";
    }
  };
  for (Times times : {Times::Rising, Times::SteppedBack, Times::Zero}) {
    const std::vector<Event> events = make(times, length);
    InMemoryTemporalEngine original;
    (void)original.prepare(fields);
    std::optional<InMemoryTemporalEngine> copy;
    for (std::size_t k = 0; k < events.size(); ++k) {
      original.observe(events[k]);
      (void)original.evaluate();
      if (k == events.size() / 2) {
        copy.emplace(original);
        (void)copy->prepare(reversed);
      }
      if (!copy || k == events.size() / 2) continue;
      const std::string at = "times " + std::to_string(static_cast<int>(times)) + " event " + std::to_string(k);
      // The copy sees an extra event first: a history of its own.
      copy->observe(events[(k * 7) % events.size()]);
      compare(*copy, "copy, " + at);
      copy->observe(events[k]);
      compare(*copy, "copy, " + at);
      compare(original, "original, " + at);
    }
  }
  return out;
}

TEST(GeneratedShapes, AnswerAsTheInterpreterDoes) {
  const std::vector<Case> table = differential_cases(60);
  const std::size_t compiled = std::count_if(table.begin(), table.end(), [](const Case& c) { return c.compiled; });
  EXPECT_GT(compiled, table.size() * 9 / 10);
  EXPECT_EQ(differences(table, 24, sessions(3)), "");
  const Answers answers = copied_differences(table, 24, sessions(3));
  EXPECT_EQ(answers.faults, "");
  // Not vacuous: a good share of the answers hold and a good share fail, and most shapes do both.
  std::size_t held = 0, failed = 0, both = 0;
  for (std::size_t n = 0; n < table.size(); ++n) {
    held += answers.held[n];
    failed += answers.failed[n];
    both += answers.held[n] > 0 && answers.failed[n] > 0;
  }
  EXPECT_GT(held * 6, held + failed) << held << " held, " << failed << " failed";
  EXPECT_GT(failed * 6, held + failed) << held << " held, " << failed << " failed";
  EXPECT_GT(both * 3, table.size() * 2) << both << " of " << table.size() << " held and failed";
}

}  // namespace
