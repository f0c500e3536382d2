#pragma once
// Generated temporal conditions for the engine tests: seeded trees of the written forms (`since`
// with either operand nested, `previous`, `formerly`, `!`, `&&`, `||`, counts of positions, sums,
// distinct counts (of the aggregated event's values, or of those a `previous` reaches), `exists` joins with the current event's binder first or the past one's, and
// `exists (t: Timepoint)` over a marked body), each aggregate and join body written with its
// nested condition parenthesized or bare (a bare `exists` there reaches over the parts after it),
// over predicates keyed by nothing, by the principal or by a request value new on most events
// (`context.session`), with windows of varied lengths. The predicates are the differential
// histories' alphabet (`differential.h`), so answers are true and false alike.
//
// Every generated node is a closed condition of its own, so any sub-shape can be compiled and
// decided alone (the census finds the smallest that is not compiled). `||` is no written form
// (only relativization makes it): its text says `||`, and its tree is built as an `ast::Or`.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "differential.h"
#include "support/temporal_trees.h"

namespace engine_tests {

struct Shape {
  // The form at the root: a template's name, or the leaf's ("P", "P{principal}", "P{session}").
  std::string form;
  // As written, `||` included.
  std::string text;
  // As the readers take it: each `||` a hole predicate numbered `hole`, filled in by `tree()`.
  std::string read;
  int hole = -1;
  int depth = 0;
  std::vector<Shape> children;

  // The parsed tree, with each `||` built.
  C tree() const;
  // The forms of the root and its children, `since(P, count(P{session}))`: a class of shapes.
  std::string outline() const {
    if (children.empty()) return form;
    std::string out = form + "(";
    for (std::size_t k = 0; k < children.size(); ++k) out += (k ? ", " : "") + children[k].form;
    return out + ")";
  }
};

namespace shape_detail {

inline const char* const hole_action = "or";

// Finds the `||` numbered `hole` among `s` and the shapes below it.
inline const Shape* find_or(const Shape& s, int hole) {
  if (s.hole == hole) return &s;
  for (const Shape& child : s.children) {
    if (const Shape* found = find_or(child, hole)) return found;
  }
  return nullptr;
}

inline void fill(C& c, const Shape& owner);
inline void fill(T& t, const Shape& owner) {
  auto* agg = std::get_if<ast::Agg>(&t.kind);
  if (agg == nullptr) return;
  if (auto* sum = std::get_if<ast::Sum>(&agg->agg->kind)) fill(*sum->body, owner);
  if (auto* count = std::get_if<ast::Count>(&agg->agg->kind)) fill(*count->body, owner);
}
// Replaces every hole predicate in `c` by the `||` it stands for.
inline void fill(C& c, const Shape& owner) {
  if (auto* p = std::get_if<ast::Predicate>(&c.kind)) {
    if (p->action_id != hole_action) return;
    const Shape* disjunction = find_or(owner, static_cast<int>(std::get<ast::Long>(p->args.at(0).value.kind).value));
    if (disjunction == nullptr) throw std::logic_error("a hole with no `||`: " + owner.read);
    c = or_(disjunction->children.at(0).tree(), disjunction->children.at(1).tree());
    return;
  }
  std::visit(
      [&](auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ast::And> || std::is_same_v<K, ast::Or>) {
          fill(*k.left, owner);
          fill(*k.right, owner);
        } else if constexpr (std::is_same_v<K, ast::Not> || std::is_same_v<K, ast::Formerly> ||
                             std::is_same_v<K, ast::Previous> || std::is_same_v<K, ast::Exists>) {
          fill(*k.body, owner);
        } else if constexpr (std::is_same_v<K, ast::Since>) {
          fill(*k.left, owner);
          fill(*k.anchor, owner);
        } else if constexpr (std::is_same_v<K, ast::Comparison>) {
          fill(k.lhs, owner);
          fill(k.rhs, owner);
        }
      },
      c.kind);
}

}  // namespace shape_detail

inline C Shape::tree() const {
  if (hole >= 0) return or_(children.at(0).tree(), children.at(1).tree());
  C out = parsed(read);
  shape_detail::fill(out, *this);
  return out;
}

class ShapeGenerator {
 public:
  // A template: `X` and `Y` stand for the nested conditions, `W` for a window, `K` for a small
  // count, `S` for a sum's threshold, `N` for the node's depth (binders named apart from those of
  // the nodes nested in it).
  struct Form {
    const char* name;
    int arity;
    const char* text;
    // Drawn by `shape`: the forms added after the census's samples were drawn are not, so those
    // samples (and the classes they meet) stay as they were; tests nest them on purpose.
    bool sampled = true;
  };
  static const std::vector<Form>& forms() {
    static const std::vector<Form> all = {
        {"!", 1, "!(X)"},
        {"&&", 2, "(X) && (Y)"},
        {"&& bare", 2, "X && Y"},
        {"||", 2, ""},
        {"since", 2, "(X) since within W (Y)"},
        {"previous", 1, "previous within W (X)"},
        {"formerly", 1, "formerly within W (X)"},
        {"count", 1, "(count for (tN: Timepoint). where formerly within W ((X) && tp(tN))) >= K"},
        {"count bare", 1, "(count for (tN: Timepoint). where formerly within W (X && tp(tN))) >= K"},
        {"sum", 1,
         R"((sum aN for (aN: Long), (tN: Timepoint). where formerly within W (App::"pay"::request { amount: aN } && (X) && tp(tN))) > S)"},
        {"sum bare", 1,
         R"((sum aN for (aN: Long), (tN: Timepoint). where formerly within W (App::"pay"::request { amount: aN } && X && tp(tN))) > S)"},
        {"distinct", 1, R"((count for (cN: Long). where formerly within W (App::"pay"::request { copy: cN } && (X))) >= K)"},
        {"distinct bare", 1, R"((count for (cN: Long). where formerly within W (App::"pay"::request { copy: cN } && X)) >= K)"},
        {"join now", 1,
         R"(exists (vN: Long). App::"pay"::request { copy: vN } && formerly within W (App::"pay"::request { group.id: vN } && (X)))"},
        {"join now bare", 1,
         R"(exists (vN: Long). App::"pay"::request { copy: vN } && formerly within W (App::"pay"::request { group.id: vN } && X))"},
        {"join past", 1,
         R"(exists (vN: Long). formerly within W (App::"pay"::request { group.id: vN } && (X)) && App::"pay"::request { copy: vN })"},
        {"join past bare", 1,
         R"(exists (vN: Long). formerly within W (App::"pay"::request { group.id: vN } && X) && App::"pay"::request { copy: vN })"},
        // The binding predicate after the nested condition.
        {"sum after", 1,
         R"((sum aN for (aN: Long), (tN: Timepoint). where formerly within W ((X) && App::"pay"::request { amount: aN } && tp(tN))) > S)"},
        {"distinct after", 1, R"((count for (cN: Long). where formerly within W ((X) && App::"pay"::request { copy: cN })) >= K)"},
        {"join now after", 1,
         R"(exists (vN: Long). App::"pay"::request { copy: vN } && formerly within W ((X) && App::"pay"::request { group.id: vN }))"},
        {"exists tp", 1, "exists (tN: Timepoint). formerly within W ((X) && tp(tN))"},
        {"exists tp bare", 1, "exists (tN: Timepoint). formerly within W (X && tp(tN))"},
        // Both binders in the past, each in a window of its own.
        {"join both", 1,
         R"(exists (vN: Long). formerly within W (App::"pay"::request { group.id: vN } && (X)) && formerly within 30s (App::"login"::request { copy: vN }))"},
        // The aggregated value bound at the event a `previous` reaches, not at the aggregated one.
        {"sum previous", 1,
         R"((sum aN for (aN: Long), (tN: Timepoint). where formerly within W ((X) && previous within 1h (App::"pay"::request { amount: aN }) && tp(tN))) > S)", false},
        {"distinct previous", 1,
         R"((count for (cN: Long). where formerly within W ((X) && previous within 1h (App::"pay"::request { copy: cN }))) >= K)", false},
        // The aggregated value bound by an inner window of the body.
        {"distinct inner", 1,
         R"((count for (cN: Long). where formerly within W ((X) && formerly within 30s (App::"pay"::request { copy: cN }))) >= K)", false},
        {"sum inner", 1,
         R"((sum aN for (aN: Long), (tN: Timepoint). where formerly within W ((X) && formerly within 30s (App::"pay"::request { amount: aN }) && tp(tN))) > S)", false},
    };
    return all;
  }
  // How many forms `shape` draws from: those before the first not sampled.
  static std::size_t drawn() {
    static const std::size_t n = static_cast<std::size_t>(
        std::find_if(forms().begin(), forms().end(), [](const Form& f) { return !f.sampled; }) - forms().begin());
    return n;
  }
  struct Leaf {
    const char* form;
    const char* text;
  };
  static const std::vector<Leaf>& leaves() {
    static const std::vector<Leaf> all = {
        {"P", R"(App::"pay"::request {})"},
        {"P", R"(App::"login"::request {})"},
        {"P", R"(App::"view"::request {})"},
        {"P", R"(App::"logout"::request {})"},
        {"P{principal}", R"(App::"pay"::request { callerPrincipal: principal })"},
        {"P{principal}", R"(App::"login"::request { callerPrincipal: principal })"},
        {"P{principal}", R"(App::"view"::request { callerPrincipal: principal })"},
        {"P{session}", R"(App::"pay"::request { session: context.session })"},
        {"P{session}", R"(App::"login"::request { session: context.session })"},
        {"P{session}", R"(App::"view"::request { session: context.session })"},
        // A predicate binding a value its comparison reads.
        {"P{a} && a", R"((App::"pay"::request { amount: a0 } && a0 > 5))"},
    };
    return all;
  }

  explicit ShapeGenerator(std::uint64_t seed) : seed_(seed) {}

  int next(int range) {
    seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((seed_ >> 33) % static_cast<std::uint64_t>(range));
  }

  // Half of the leaves drawn are pays: aggregates and joins test their nested condition at the
  // position of a pay, where another action would never hold.
  Shape leaf() {
    static const int pays[] = {0, 4, 7};
    const int pick = next(2) == 0 ? pays[next(3)] : next(static_cast<int>(leaves().size()));
    return leaf(leaves()[pick]);
  }
  static Shape leaf(const Leaf& l) { return Shape{l.form, l.text, l.text, -1, 0, {}}; }

  // A shape exactly `depth` operators deep (a leaf at 0): one operand of a binary form that
  // deep less one, the other of any lesser depth.
  Shape shape(int depth) {
    if (depth == 0) return leaf();
    const Form& f = forms()[next(static_cast<int>(drawn()))];
    std::vector<Shape> children;
    children.push_back(shape(depth - 1));
    if (f.arity == 2) {
      children.push_back(shape(next(depth)));
      if (next(2)) std::swap(children[0], children[1]);
    }
    return make(f, std::move(children), depth);
  }

  // Form `f` over `children`, its windows and thresholds drawn from the generator.
  Shape make(const Form& f, std::vector<Shape> children, int depth) {
    Shape out{f.name, "", "", -1, depth, std::move(children)};
    if (std::string_view(f.name) == "||") {
      out.hole = holes_++;
      out.text = "(" + out.children[0].text + " || " + out.children[1].text + ")";
      out.read = R"(App::")" + std::string(shape_detail::hole_action) + R"("::request { hole: )" + std::to_string(out.hole) + " }";
      return out;
    }
    // Long windows and low thresholds more often than not, so answers are true and false alike.
    static const char* const windows[] = {"0s", "5s", "11s", "30s", "1m", "1h", "1h", "1h"};
    static const char* const sums[] = {"0", "0", "10", "30"};
    const std::string window = windows[next(8)], at_least = std::to_string(1 + next(3) / 2), sum = sums[next(4)];
    for (const bool written : {true, false}) {
      std::string& into = written ? out.text : out.read;
      for (const char* c = f.text; *c != '\0'; ++c) {
        switch (*c) {
          case 'X': into += written ? out.children[0].text : out.children[0].read; break;
          case 'Y': into += written ? out.children[1].text : out.children[1].read; break;
          case 'W': into += window; break;
          case 'K': into += at_least; break;
          case 'S': into += sum; break;
          case 'N': into += std::to_string(depth); break;
          default: into += *c;
        }
      }
    }
    return out;
  }

 private:
  std::uint64_t seed_;
  int holes_ = 0;
};

}  // namespace engine_tests
