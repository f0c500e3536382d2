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
#include <set>
#include <string>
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
  return out;
}

// The smallest sub-shape of `s` not compiled on its own: one whose every nested shape compiles.
const Shape& smallest_uncompiled(const Shape& s, bool relative) {
  for (const Shape& child : s.children) {
    if (!compiles(form_of(child, relative))) return smallest_uncompiled(child, relative);
  }
  return s;
}

// The classes of shapes left to the interpreter, by the outline of their smallest sub-shape not
// compiled; `relativized`: met only in the relativized forms.
struct Listed {
  const char* outline;
  bool relativized;
};
const std::vector<Listed>& listed_classes() {
  static const std::vector<Listed> all = {
      // A distinct count, sum or join whose window body is a chain `(P && A) && B` (X a bare
      // `&&`): only `P && R` is taken, P the binding predicate.
      {"distinct bare(&&)", false},
      {"distinct bare(&& bare)", false},
      {"sum bare(&&)", false},
      {"sum bare(&& bare)", false},
      {"join now bare(&&)", false},
      {"join now bare(&& bare)", false},
      {"join past bare(&&)", false},
      {"join past bare(&& bare)", false},
      // A sum whose body is `P { amount: a } && exists (u). A && tp(t)` (X a bare `exists`
      // reaching over the mark): the part guarding the marked `exists` must bind nothing.
      {"sum bare(exists tp)", false},
      {"sum bare(exists tp bare)", false},
      {"sum bare(join now)", false},
      {"sum bare(join now bare)", false},
      {"sum bare(join past)", false},
      {"sum bare(join past bare)", false},
      // A count of positions whose body is a bare join followed by another part and the mark:
      // `exists (v). (formerly (...) && Q && C) && tp(t)`.
      {"count bare(&& bare)", false},
      // A bare `exists` reaching over a further part that binds the same name again (each
      // part's binder is its own): the further part is taken to read it.
      {"&& bare(join now bare, join now bare)", false},
      {"&& bare(join now, join past)", false},
      {"&& bare(join now, join past bare)", false},
      {"&& bare(exists tp bare, sum bare)", false},
      // Relativized: a keyed node whose parts (anchor, key test, left operand) name a variable
      // alike, though each binds it inside (an `exists` or an aggregate of its own).
      {"since(join now, join now)", true},
      {"since(join now, join now bare)", true},
      {"since(join now bare, join past bare)", true},
      {"since(count bare, count)", true},
      {"since(distinct bare, distinct)", true},
      {"since(since, !)", true},
      {"since(||, count bare)", true},
      // Relativized: a keyed `previous` over a bare join reaching over an `exists` of a
      // timepoint: the anchor is not taken as match-safe.
      {"previous(&& bare)", true},
  };
  return all;
}

TEST(GeneratedShapes, CompileAllButTheListedClasses) {
  const std::vector<Shape> shapes = census_shapes();
  const bool print = std::getenv("VESTRIN_SHAPE_CENSUS") != nullptr;
  std::set<std::string> met_written, met_relativized;
  for (const bool relative : {false, true}) {
    std::map<std::string, std::vector<const Shape*>> classes;
    std::size_t compiled = 0;
    for (const Shape& s : shapes) {
      if (compiles(form_of(s, relative))) {
        ++compiled;
        continue;
      }
      classes[smallest_uncompiled(s, relative).outline()].push_back(&s);
    }
    // Most shapes compile: the list is of exceptions.
    EXPECT_GT(compiled, shapes.size() * 9 / 10) << (relative ? "relativized" : "as written");
    for (const auto& [outline, members] : classes) {
      (relative ? met_relativized : met_written).insert(outline);
      const bool listed = std::any_of(listed_classes().begin(), listed_classes().end(), [&](const Listed& l) {
        return l.outline == outline && (relative || !l.relativized);
      });
      EXPECT_TRUE(listed) << (relative ? "relativized, " : "as written, ") << members.size()
                          << " not compiled of the unlisted class " << outline << ", e.g.\n"
                          << members.front()->text;
    }
    if (print) {
      std::cout << (relative ? "relativized" : "as written") << ": " << shapes.size() << " generated, " << compiled
                << " compiled, " << shapes.size() - compiled << " not, in " << classes.size() << " classes\n";
      for (const auto& [outline, members] : classes) {
        std::cout << "  " << members.size() << "  " << outline << "\n      e.g. "
                  << smallest_uncompiled(*members.front(), relative).text << "\n";
      }
    }
  }
  for (const Listed& l : listed_classes()) {
    // A class listed for the relativized forms alone must not be met as written.
    const bool written = met_written.contains(l.outline);
    EXPECT_TRUE(l.relativized ? met_relativized.contains(l.outline) && !written : written)
        << "listed but " << (l.relativized && written ? "met as written too" : "no longer met") << ": " << l.outline;
  }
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
  const std::vector<Case> table = differential_cases(80);
  const std::size_t compiled = std::count_if(table.begin(), table.end(), [](const Case& c) { return c.compiled; });
  EXPECT_GT(compiled, table.size() * 9 / 10);
  EXPECT_EQ(differences(table, 26, sessions(3)), "");
  const Answers answers = copied_differences(table, 26, sessions(3));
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
