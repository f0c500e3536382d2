// Generated temporal conditions (`shape_generator.h`) against the rule interpreter, and a census
// of which of them the engine compiles.
//
// The census compiles every form over every leaf (and pair of leaves) and seeded samples two and
// three deep (three deep from a second seed too), as written and relativized; each shape not compiled is put in the class of its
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
  // The forms the samples do not draw (`Form::sampled`), over sampled shapes and under sampled
  // forms.
  ShapeGenerator nest(4242);
  for (const ShapeGenerator::Form& f : ShapeGenerator::forms()) {
    if (f.sampled) continue;
    for (int k = 0; k < 60; ++k) {
      out.push_back(nest.make(f, {nest.shape(1 + k % 2)}, 3));
      const ShapeGenerator::Form& outer = ShapeGenerator::forms()[static_cast<std::size_t>(k) % ShapeGenerator::drawn()];
      std::vector<Shape> children{nest.make(f, {nest.shape(k % 2)}, 2)};
      if (outer.arity == 2) children.push_back(nest.shape(1));
      out.push_back(nest.make(outer, std::move(children), 3));
    }
  }
  for (int k = 0; k < 600; ++k) out.push_back(g.shape(2));
  for (int k = 0; k < 600; ++k) out.push_back(g.shape(3));
  // A second seed, three deep: classes one sample misses.
  ShapeGenerator second(77077);
  for (int k = 0; k < 1500; ++k) out.push_back(second.shape(3));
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
  // Of the smallest shape not compiled, relativized or as written.
  std::function<bool(const Shape&, bool)> holds;
};
const std::vector<Listed>& listed_classes() {
  static const std::vector<Listed> all = {
      // A keyed (relativized) `since` whose left operand names what its anchor's rows bind (the
      // leaf `(App::"pay"::request { amount: a0 } && a0 > 5)` on both sides): the left operand is
      // decided under each anchor row, so its failures depend on the anchor's value; the compiled
      // keyed `since` keeps one log of failures, not one per value. (As written, a `since` outside
      // any rows decides its left operand on its own, and compiles.) A bounded evaluation exists
      // where the left operand's predicate binds the value itself (`P { f: a } && R`): under a row
      // it holds at a key's event exactly where it holds alone and binds the row's value there, so
      // an anchor at j with value v stands where j lies no earlier than the latest failure of the
      // left operand alone (the log kept today) and every key's event after j holds v: none lies
      // after j, or v is the latest key event's value and j lies within the run of key events
      // holding it. Per decision: the log, the run's start kept beside it, and one lookup of the
      // anchor's latest position with that value (its list keyed by the value, as a Bind's). Not
      // built yet (the run's start must follow the log's windows where timestamps step back).
      {"a keyed since whose left operand reads its anchor's row",
       [](const Shape& s, bool relative) {
         return relative && s.form == "since" && holds_leaf(s.children.at(0), "P{a} && a") && holds_leaf(s.children.at(1), "P{a} && a");
       }},
      // A window body whose conjuncts both bind the leaf's name `a0` (two `since`s, one binding it
      // in its anchor, one in its left operand): the second `since` is decided under the first's
      // anchor rows, so its left operand's failures depend on a0, a join on that value across the
      // two, which the compiled `since` does not keep per value. Bounded as the class above: the
      // left operand binds a0 from its own event, so the values with no failure since an anchor
      // are at most one, the latest counted event's.
      {"a join's window body of two parts binding one name",
       [](const Shape& s, bool) {
         return s.form == "join now" && s.children.at(0).form == "&& bare" && holds_leaf(s.children.at(0), "P{a} && a");
       }},
      // An aggregate whose value an inner window of its body binds, where the part beside that
      // window binds a name itself (the leaf `P{a} && a`, a join of two past windows, or a chain
      // holding one): the kept inner count takes a part binding nothing, whose covering positions
      // are then one set; rows binding a name would need the covering kept per row.
      {"an inner-window aggregate beside a part binding a name",
       [](const Shape& s, bool) {
         return (s.form == "distinct inner" || s.form == "sum inner") &&
                (holds_leaf(s.children.at(0), "P{a} && a") || s.children.at(0).form == "join past" ||
                 s.children.at(0).form == "&& bare");
       }},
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
                                       [&](const Listed& l) { return l.holds(smallest, relative); });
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
    const auto found = met.find(l.name);
    EXPECT_TRUE(found != met.end() && found->second > 0) << "listed but no longer met: " << l.name;
    if (print) std::cout << (found == met.end() ? 0 : found->second) << " of the listed class: " << l.name << "\n";
  }
}

// A case as written and relativized (compiled as `relativized` says there, else as written).
void add_both(std::vector<Case>& out, std::string text, bool compiled, std::optional<bool> relativized = std::nullopt) {
  out.push_back({text, parsed(text), compiled});
  out.push_back({"relativized " + text, relativize_tree(parsed(text)), relativized.value_or(compiled)});
}

// The generator's form of that name.
const ShapeGenerator::Form& form_named(std::string_view name) {
  return *std::find_if(ShapeGenerator::forms().begin(), ShapeGenerator::forms().end(),
                       [&](const ShapeGenerator::Form& f) { return f.name == name; });
}

// The forms the census found left to the interpreter and that the compiler now takes, with the
// likely fault of each rule shown by a case it must leave alone (or decide otherwise): written,
// relativized, and through `||` (which only relativization writes, so built here as a shape).
std::vector<Case> regrouped_cases() {
  std::vector<Case> out;
  auto add = [&](std::string text, bool compiled, std::optional<bool> relativized = std::nullopt) {
    add_both(out, std::move(text), compiled, relativized);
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
  // ... where the marked part names the amount, decided under the amount's predicate (its Bind);
  add(R"((sum a for (a: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { amount: a } && exists (u: Timepoint). formerly within 30s (App::"login"::request { amount: a } && tp(u)) && tp(t))) > 0)",
      true);
  // ... where the marked part's rows bind a name no one reads (c), behind further conjuncts too;
  add(R"((sum a for (a: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { amount: a } && exists (u: Timepoint). formerly within 30s (App::"login"::request { amount: c } && tp(u)) && tp(t))) > 0)",
      true);
  add(R"((sum a for (a: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { amount: a } && App::"pay"::request { session: context.session } && a > 2 && exists (u: Timepoint). formerly within 30s (App::"login"::request { amount: c } && tp(u)) && tp(t))) > 0)",
      true);
  add(R"((count for (c: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { copy: c } && !App::"view"::request {} && exists (u: Long). App::"pay"::request { group.id: u } && formerly within 1h (App::"view"::request { copy: u } && App::"view"::request { amount: z }) && tp(t))) >= 2)",
      true);
  // ... not where the for-list reads that name (its value comes from the marked part's rows),
  add(R"((sum a for (a: Long), (c: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { amount: a } && exists (u: Timepoint). formerly within 30s (App::"login"::request { amount: c } && tp(u)) && tp(t))) > 0)",
      false);
  add(R"((sum a for (a: Long), (c: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { amount: a } && App::"view"::request {} && exists (u: Timepoint). formerly within 30s (App::"login"::request { amount: c } && tp(u)) && tp(t))) > 0)",
      false);
  // ... nor where a further conjunct binds a name (its rows join the marked part's).
  add(R"((sum a for (a: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { amount: a } && App::"pay"::request { copy: c } && exists (u: Timepoint). formerly within 30s (App::"login"::request { amount: c } && tp(u)) && tp(t))) > 0)",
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
  const auto form = form_named;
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
  // (Nor under an `exists` of the position its body marks: the body's rows are joined on the
  // name the since's anchor binds, `JoinRowsOnEveryNameTheyShare`.)
  for (const auto& [outer, compiled] : {std::pair{"distinct", false}, std::pair{"exists tp", false}}) {
    const Shape either = g.make(form(outer), {g.make(form("||"), {view, reading}, 1)}, 2);
    out.push_back({either.text, either.tree(), compiled});
  }
  return out;
}

TEST(GeneratedShapes, AnswerRegroupedFormsAsTheInterpreterDoes) {
  EXPECT_EQ(ShapeGenerator::leaves().back().form, std::string_view("P{a} && a"));
  for (int length : {1, 3}) EXPECT_EQ(differences(regrouped_cases(), 30, sessions(length)), "") << "sessions of " << length;
}

// Operands whose rows bind a name no one reads (the leaf `P{a} && a`'s a, or a free name of a
// marked part): the rules that take them, as written and relativized, each with a case it must
// leave alone because someone does read the name.
std::vector<Case> unread_row_cases() {
  std::vector<Case> out;
  auto add = [&](std::string text, bool compiled, std::optional<bool> relativized = std::nullopt) {
    add_both(out, std::move(text), compiled, relativized);
  };
  // What a `!` or a `since`'s left operand binds reaches no row.
  add(R"((count for (c: Long). where formerly within 1h (App::"pay"::request { copy: c } && ((App::"pay"::request { amount: a } && a > 5) since within 30s App::"pay"::request {}))) >= 1)",
      true);
  add(R"(previous within 1h (exists (v: Long). formerly within 1h (App::"pay"::request { group.id: v } && !(App::"pay"::request { amount: a } && a > 5)) && App::"pay"::request { copy: v }))",
      true);
  // ... but a part binding nothing that names, in a `!` or a `since`'s left operand, what the
  // part after it binds reads it when decided again under that row (a keyed anchor is).
  add(R"(previous within 1h ((App::"view"::request { copy: v } since within 1h App::"login"::request {}) && App::"pay"::request { amount: v }))",
      true, false);
  add(R"(previous within 1h (!App::"pay"::request { group.id: v } && App::"pay"::request { copy: v }))", true, false);
  // A `since` whose anchor's rows bind a name its left operand does not read, under a sum.
  add(R"((sum a for (a: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { amount: a } && (App::"view"::request {} since within 30s (App::"pay"::request { copy: b } && b > 0)) && tp(t))) > 10)",
      true);
  // ... not where the left operand reads it, nor where the for-list does.
  add(R"((sum a for (a: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { amount: a } && (App::"view"::request { copy: b } since within 30s (App::"pay"::request { copy: b } && b > 0)) && tp(t))) > 10)",
      false);
  add(R"((sum a for (a: Long), (b: Long), (t: Timepoint). where formerly within 1h (App::"pay"::request { amount: a } && (App::"view"::request {} since within 30s (App::"pay"::request { copy: b } && b > 0)) && tp(t))) > 10)",
      false);
  // Keyed anchors whose rows bind a name no one reads: found again under their own rows.
  add(R"(previous within 1h (exists (t: Timepoint). formerly within 1m ((App::"pay"::request { amount: a } && a > 5) && tp(t))))", true);
  add(R"(previous within 1m (App::"pay"::request {} since within 1h (App::"pay"::request { amount: a } && a > 5)))", true);
  {
    // (`||` is no written form: built as a shape.)
    ShapeGenerator g(9);
    const auto form = form_named;
    const Shape either = g.make(form("previous"),
                                {g.make(form("||"), {ShapeGenerator::leaf(ShapeGenerator::leaves()[7]),
                                                     ShapeGenerator::leaf(ShapeGenerator::leaves().back())}, 1)},
                                2);
    out.push_back({either.text, either.tree(), true});
    out.push_back({"relativized " + either.text, relativize_tree(either.tree()), true});
  }
  add(R"((exists (v: Long). App::"pay"::request { copy: v } && formerly within 30s ((App::"pay"::request { amount: a } && a > 5) && App::"pay"::request { group.id: v })) since within 11s App::"pay"::request {})",
      true);
  // ... not where the keyed since's left operand reads the anchor's row.
  add(R"(App::"pay"::request { copy: c } since within 1h (App::"pay"::request { amount: c } && c > 5))", true, false);
  // A chain whose later operand names what a bind form before it binds, where its rows are read
  // (under a sum): that operand decided under the bind form's row.
  add(R"((sum a for (a: Long), (t: Timepoint). where formerly within 1h (((App::"pay"::request { amount: b } && b > 5) && App::"pay"::request { copy: b }) && App::"pay"::request { amount: a } && tp(t))) > 0)",
      true);
  // ... and where they are not (decided alone, as a test): the later operand binds afresh.
  add(R"(formerly within 1h ((App::"pay"::request { amount: b } && b > 5) && App::"pay"::request { copy: b }))", true);
  add(R"(exists (u: Long). formerly within 1h ((App::"pay"::request { amount: b } && b > 5) && App::"pay"::request { copy: b } && App::"pay"::request { group.id: u }))",
      true);
  // A count of positions whose body's rows bind a name its for-list does not read (a window over
  // the leaf, a marked `exists` reaching over `tp(t)` whose part binds z), and the same with the
  // for-list reading it.
  add(R"((count for (t: Timepoint). where formerly within 1m ((formerly within 1h ((App::"pay"::request { amount: a } && a > 5))) && tp(t))) >= 2)",
      true);
  add(R"((count for (t: Timepoint), (a: Long). where formerly within 1m ((formerly within 1h ((App::"pay"::request { amount: a } && a > 5))) && tp(t))) >= 2)",
      false);
  add(R"((count for (t: Timepoint). where formerly within 1h (exists (u: Long). App::"pay"::request { group.id: u } && formerly within 1h (App::"view"::request { copy: u } && App::"view"::request { amount: z }) && tp(t))) >= 1)",
      true);
  add(R"((count for (t: Timepoint), (z: Long). where formerly within 1h (exists (u: Long). App::"pay"::request { group.id: u } && formerly within 1h (App::"view"::request { copy: u } && App::"view"::request { amount: z }) && tp(t))) >= 1)",
      false);
  return out;
}

TEST(GeneratedShapes, AnswerRowsReadByNoOneAsTheInterpreterDoes) {
  for (int length : {1, 3}) EXPECT_EQ(differences(unread_row_cases(), 30, sessions(length)), "") << "sessions of " << length;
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

// The forms the samples do not draw, over sampled shapes and under sampled forms, as written and
// relativized: most compile as written (the census pins which), and all answer as the
// interpreter does.
TEST(GeneratedShapes, AnswerUnsampledFormsAsTheInterpreterDoes) {
  ShapeGenerator g(1812);
  std::vector<Case> table;
  for (const ShapeGenerator::Form& f : ShapeGenerator::forms()) {
    if (f.sampled) continue;
    for (int k = 0; k < 12; ++k) {
      Shape s = g.make(f, {g.shape(k % 3)}, 3);
      if (k % 2) {
        const ShapeGenerator::Form& outer = ShapeGenerator::forms()[static_cast<std::size_t>(g.next(static_cast<int>(ShapeGenerator::drawn())))];
        std::vector<Shape> children{std::move(s)};
        if (outer.arity == 2) children.push_back(g.shape(1));
        s = g.make(outer, std::move(children), 4);
      }
      for (const bool relative : {false, true}) {
        C condition = form_of(s, relative);
        const bool compiled = compiles(condition);
        table.push_back({(relative ? "relativized " : "") + s.text, std::move(condition), compiled});
      }
    }
  }
  const std::size_t compiled = std::count_if(table.begin(), table.end(), [](const Case& c) { return c.compiled; });
  EXPECT_GT(compiled * 3, table.size()) << compiled << " of " << table.size();
  EXPECT_EQ(differences(table, 24, sessions(3)), "");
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
namespace {

// Small histories where a compiled form deciding each part on its own would answer otherwise than
// the rows the interpreter joins: each condition answered after every event as the interpreter
// does, and the interpreter's answers pinned so the history shows the join.
struct Fixture {
  const char* text;
  std::vector<std::tuple<const char*, std::int64_t, std::int64_t>> events;  // action, time, amount (-1: none)
  const char* reference;                                                  // after each event
  bool compiled;
  bool relative = false;  // relativized, every event the principal's own
};

TEST(GeneratedShapes, JoinRowsOnEveryNameTheyShare) {
  const std::vector<Fixture> table = {
      // `exists (u). C` whose rows also bind t: C's parts are joined on t, which cannot be two
      // positions at once; decided part by part (`tp(t)` true twice) it would hold.
      {R"(exists (t: Timepoint). exists (u: Timepoint). previous within 1h (App::"pay"::request {} && tp(u) && tp(t)) && tp(t))",
       {{"pay", 0, -1}, {"view", 1, -1}, {"view", 2, -1}},
       "000",
       false},
      {R"(exists (t: Timepoint). exists (u: Timepoint). previous within 1h (App::"pay"::request {} && tp(u)) && tp(t))",
       {{"pay", 0, -1}, {"view", 1, -1}, {"view", 2, -1}},
       "010",
       true},
      // A `since` whose left operand reads its anchor's row, under an `exists` of the position:
      // the pay at 50 is not of the login's amount, so no position within the minute has a row;
      // its left operand decided on its own would hold there.
      {R"(exists (t: Timepoint). formerly within 1m ((App::"pay"::request { amount: a } since within 1m App::"login"::request { amount: a }) && tp(t)))",
       {{"login", 0, 1}, {"pay", 50, 2}, {"logout", 100, -1}},
       "110",
       false},
      {R"(exists (t: Timepoint). formerly within 1m ((App::"pay"::request { amount: a } since within 1m App::"login"::request { amount: a }) && tp(t)))",
       {{"login", 0, 1}, {"pay", 50, 1}, {"logout", 100, -1}},
       "111",
       false},
      // A keyed `previous`'s anchor found again under its own row where a key's event lies
      // between: with v bound, the doubly negated window reads it (a view of copy 5, which is
      // not there), so the anchor has no row again and the interpreter keeps the pay at 1 past
      // the logout at 2. Deciding the anchor part by part (it binds nothing left of the pay)
      // would not.
      {R"(previous within 1h (!(!(formerly within 1h (App::"view"::request { copy: v }))) && App::"pay"::request { amount: v }))",
       {{"view", 0, -1}, {"pay", 1, 5}, {"logout", 2, -1}, {"logout", 3, -1}},
       "0011",
       false,
       true},
  };
  for (const Fixture& f : table) {
    InMemoryTemporalEngine engine;
    std::vector<PreparedField> fields;
    fields.push_back({"f", f.relative ? relativize_tree(parsed(f.text)) : parsed(f.text)});
    (void)engine.prepare(std::move(fields));
    EXPECT_EQ(engine.compiled_fields() == 1, f.compiled) << f.text;
    std::string fast, reference;
    for (const auto& [action, at, amount] : f.events) {
      Event e = Event::from_action_parts({"App"}, action, "request");
      if (amount >= 0) e.data.fields.insert("amount", Value::long_(amount));
      if (std::string_view(action) == "view") e.data.fields.insert("copy", Value::long_(1));
      if (f.relative) {
        const Value user = Value::entity("App::User", "a");
        e.scope.principal = user;
        e.data.fields.insert("callerPrincipal", user);
      }
      e.timestamp = at;
      engine.observe(e);
      fast += show(engine.evaluate()).substr(0, 1);
      reference += show(engine.evaluate_reference()).substr(0, 1);
    }
    EXPECT_EQ(reference, f.reference) << f.text;
    EXPECT_EQ(fast, reference) << f.text;
  }
}

}  // namespace
