/*
 * Checks the trees an expression builder makes: which boolean operations fold, which nodes stand
 * for operators without one of their own, and where locations, data and shared children end up.
 * Most tests compare a built tree with one assembled another way. Tree equality ignores locations,
 * so tests that care about more look at node kinds, child handles or a recorded Shape. The last
 * part replays finished trees into TextBuilder, a second builder that returns strings, so the
 * calls a replay makes can be read as text. A builder is configured first, with location and
 * datum, and its final operation yields the expression.
 */
#include "orvane_policy_core/ast/expr_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr_test_support.h"
#include "orvane_policy_core/ast/expr_conversion.h"

namespace {

using namespace expr_test;
namespace eb = orvane_policy_core::expr_builder;

TEST(TreeBuilderFolding, OnlyTwoBooleanLiteralsFold) {
  struct Case {
    const char* what;
    Expr built, expected;
  };
  // Folding needs a boolean literal on both sides. "true || principal" stays an Or although its
  // left side already decides it, and "!true && true" stays an And because !true is a negation
  // node, not a literal. These expected trees are assembled from raw nodes, so a builder that
  // folded too much could not alter them in the same way.
  const Case cases[] = {
      {"true && false", B{}.and_(lit_bool(true), lit_bool(false)), lit_bool(false)},
      {"true && true", B{}.and_(lit_bool(true), lit_bool(true)), lit_bool(true)},
      {"false && true", B{}.and_(lit_bool(false), lit_bool(true)), lit_bool(false)},
      {"false || true", B{}.or_(lit_bool(false), lit_bool(true)), lit_bool(true)},
      {"false || false", B{}.or_(lit_bool(false), lit_bool(false)), lit_bool(false)},
      {"true || false", B{}.or_(lit_bool(true), lit_bool(false)), lit_bool(true)},
      {"true || principal",
       B{}.or_(lit_bool(true), principal()),
       Expr(Expr::Or{Expr::Ref::make(lit_bool(true)),
                     Expr::Ref::make(principal())})},
      {"1 && true",
       B{}.and_(lit(1), lit_bool(true)),
       Expr(Expr::And{Expr::Ref::make(lit(1)),
                      Expr::Ref::make(lit_bool(true))})},
      {"!true && true",
       B{}.and_(B{}.not_(lit_bool(true)), lit_bool(true)),
       Expr(Expr::And{Expr::Ref::make(B{}.not_(lit_bool(true))),
                      Expr::Ref::make(lit_bool(true))})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.built, c.expected) << c.what;
    EXPECT_EQ(kind_of(c.built), kind_of(c.expected)) << c.what;
  }
}

TEST(TreeBuilderFolding, FoldedLiteralTakesTheBuildersLocationAndData) {
  Expr a = B{}.with_maybe_source_loc(loc(0, 2)).val(true);
  // The operand's location, 0 to 2, must not leak into the result: the folded literal stands for
  // the whole operation and takes 5 to 9 from the builder.
  Expr folded = B{}.with_maybe_source_loc(loc(5, 9)).and_(a, lit_bool(true));
  ASSERT_EQ(kind_of(folded), ExprKindIndex::Lit);
  ASSERT_TRUE(folded.source_loc().has_value());
  EXPECT_EQ(folded.source_loc()->start(), 5u);

  // The operands come from a default builder, so the 3 can only have come from the builder that
  // ran the operation.
  auto typed = TB::with_data(Tag{3}).or_(TB{}.val(false), TB{}.val(false));
  EXPECT_EQ(typed.data(), Tag{3});
  auto node = TB::with_data(Tag{4}).var(Var::Context);
  EXPECT_EQ(node.data(), Tag{4});
}

TEST(TreeBuilderFolding, NaryFoldFoldsStepByStep) {
  // The fold starts with true && false, which becomes the literal false. The next step, false &&
  // principal, has only one literal and stays an And, so the result has one And node instead of
  // two.
  Expr built = eb::and_naryl(B{}, lit_bool(true), {lit_bool(false), principal()});
  Expr expected = B{}.and_(lit_bool(false), principal());
  EXPECT_EQ(built, expected);
  EXPECT_EQ(kind_of(built), ExprKindIndex::And);
}

TEST(TreeBuilder, ComparisonsWithoutOperatorsAreNegations) {
  struct Case {
    const char* what;
    Expr built;
    BinaryOp inner;
  };
  // a != b is built as !(a == b), a > b as !(a <= b), and a >= b as !(a < b). The operands are
  // never swapped, which the checks on arg1 and arg2 hold fast.
  const Case cases[] = {
      {"!=", B{}.with_maybe_source_loc(loc(1, 2)).noteq(lit(1), lit(2)), BinaryOp::Eq},
      {">", B{}.with_maybe_source_loc(loc(1, 2)).greater(lit(1), lit(2)), BinaryOp::LessEq},
      {">=", B{}.with_maybe_source_loc(loc(1, 2)).greatereq(lit(1), lit(2)), BinaryOp::Less},
  };
  for (const auto& c : cases) {
    auto* outer = c.built.as<Expr::UnaryApp>();
    ASSERT_NE(outer, nullptr) << c.what;
    EXPECT_EQ(outer->op, UnaryOp::Not) << c.what;
    auto* inner = outer->arg->as<Expr::BinaryApp>();
    ASSERT_NE(inner, nullptr) << c.what;
    EXPECT_EQ(inner->op, c.inner) << c.what;
    EXPECT_EQ(*inner->arg1, lit(1)) << c.what;
    EXPECT_EQ(*inner->arg2, lit(2)) << c.what;
    // One operation makes two nodes here, and both must carry the builder's location, so that the
    // inner comparison can be traced to the source too.
    ASSERT_TRUE(c.built.source_loc() && outer->arg->source_loc()) << c.what;
    EXPECT_EQ(outer->arg->source_loc()->start(), 1u) << c.what;
  }
}

TEST(TreeBuilder, GenericOperatorsBuildTheNamedNodes) {
  // The generic entry point has to keep the operator it was given for each member of the list,
  // without rewriting it into another node.
  for (auto op : all_binary_ops) {
    Expr built = B{}.binary_app(op, lit(1), lit(2));
    ASSERT_NE(built.as<Expr::BinaryApp>(), nullptr);
    EXPECT_EQ(built.as<Expr::BinaryApp>()->op, op);
  }
  EXPECT_EQ(B{}.unary_app(UnaryOp::IsEmpty, set({})), B{}.is_empty(set({})));
  EXPECT_EQ(B{}.unary_app(UnaryOp::Neg, lit(1)), B{}.neg(lit(1)));
  EXPECT_EQ(B{}.binary_app(BinaryOp::HasTag, principal(), lit_str("t")),
            B{}.has_tag(principal(), lit_str("t")));
}

TEST(TreeBuilder, ExtendedHasAttrBuildsTestsAlongTheSharedPath) {
  // With a single name there is nothing to join, so the result is a bare test without an And.
  Expr one = eb::extended_has_attr(B{}, principal(), {"a", {}});
  EXPECT_EQ(one, B{}.has_attr(principal(), "a"));

  Expr two = eb::extended_has_attr(B{}.with_maybe_source_loc(loc(0, 3)), principal(), {"a", {"b"}});
  auto* conj = two.as<Expr::And>();
  ASSERT_NE(conj, nullptr);
  EXPECT_EQ(*conj->left, B{}.has_attr(principal(), "a"));
  // The second test reads through the first attribute: it asks whether principal.a has b, not
  // whether principal has b.
  EXPECT_EQ(*conj->right, B{}.has_attr(B{}.get_attr(principal(), "a"), "b"));
  // The base is one cell, used by the first test and by the access.
  EXPECT_EQ(conj->left->as<Expr::HasAttr>()->expr,
            conj->right->as<Expr::HasAttr>()->expr->as<Expr::GetAttr>()->expr);
  // The access made on the way to the second test gets the builder's location as well.
  EXPECT_TRUE(conj->right->as<Expr::HasAttr>()->expr->source_loc().has_value());

  Expr three = eb::extended_has_attr(B{}, principal(), {"a", {"b", "c"}});
  // The conjunction nests to the left, so the tests run from the shortest path to the longest:
  // principal has a, then principal.a has b, then principal.a.b has c.
  Expr expected = B{}.and_(
      B{}.and_(B{}.has_attr(principal(), "a"), B{}.has_attr(B{}.get_attr(principal(), "a"), "b")),
      B{}.has_attr(B{}.get_attr(B{}.get_attr(principal(), "a"), "b"), "c"));
  EXPECT_EQ(three, expected);
}

// The simple road the tree builder's own `has_path` must match: the fold over the generic
// operations, one value per node moved into its cell.
template <class Builder>
typename Builder::Expr folded_has_path(Builder b, typename Builder::Expr root, eb::NonEmpty<std::string> names) {
  // For names a, b, c the path moves from root to root.a to root.a.b, and each step adds one test
  // on the path reached: root has a, root.a has b, root.a.b has c. Sharing the path lets the same
  // cell serve both the test and the next access.
  auto path = Builder::share(std::move(root));
  // Each operation is run on a fresh copy of b, so every node made gets the same location and
  // datum.
  typename Builder::Expr result = Builder(b).has_attr_shared(path, names.head);
  // The access in the loop uses the name before the current one, since that attribute was tested a
  // step earlier. The pointer stays valid because names is owned by this function and not changed.
  const std::string* previous = &names.head;
  for (const std::string& name : names.tail) {
    path = Builder::share(Builder(b).get_attr_shared(path, *previous));
    result = Builder(b).and_(std::move(result), Builder(b).has_attr_shared(path, name));
    previous = &name;
  }
  return result;
}

// What two trees must agree on beyond equality: in walk order, each node's kind, location and
// datum, and which earlier node of the walk it is (a cell met again), so the sharing is the same.
struct Shape {
  // One entry per step of the walk, giving the index of that node among the distinct ones. A
  // repeated index marks a shared cell: meeting the third distinct node again adds another 2.
  std::vector<std::size_t> first_seen;
  std::vector<std::string> nodes;
  friend bool operator==(const Shape&, const Shape&) = default;
};
template <class T>
Shape shape(const BasicExpr<T>& root) {
  using E = BasicExpr<T>;
  Shape out;
  // Nodes are told apart by address, so two equal nodes in separate cells get different indexes.
  // That is what makes a lost or an extra sharing visible.
  std::vector<const E*> seen;
  BasicExprIterator<T> walk(root);
  while (const E* node = walk.next()) {
    std::size_t at = 0;
    while (at < seen.size() && seen[at] != node) ++at;
    if (at == seen.size()) seen.push_back(node);
    out.first_seen.push_back(at);
    // The text starts with the kind, then adds "@2-9" for a location, "#7" for the datum of a
    // typed tree, and "?a" or ".a" for an attribute tested or read. Parts that are absent are left
    // out.
    std::string text = std::to_string(node->kind_index());
    if (const auto& l = node->source_loc()) text += "@" + std::to_string(l->start()) + "-" + std::to_string(l->end());
    if constexpr (!std::is_same_v<T, NoData>) text += "#" + std::to_string(node->data().value);
    if (auto* has = node->template as<typename E::HasAttr>()) text += "?" + std::string(has->attr.view());
    if (auto* get = node->template as<typename E::GetAttr>()) text += "." + std::string(get->attr.view());
    out.nodes.push_back(std::move(text));
  }
  return out;
}

TEST(TreeBuilder, HasPathMakesWhatTheFoldMakes) {
  const std::string long_name(40, 'n');  // held on the heap, shared by the two nodes that read it
  std::vector<std::string> fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back("s" + std::to_string(i));
  struct Case {
    const char* what;
    eb::NonEmpty<std::string> names;
  };
  const Case cases[] = {
      {"one name", {"a", {}}},
      {"two names", {"a", {"b"}}},
      {"three names", {"a", {"b", "c"}}},
      {"the same name repeated", {"a", {"a", "a", "a"}}},
      {"long names", {long_name, {"x", long_name, long_name + "y"}}},
      {"fifty names", {"first", fifty}},
  };
  for (const Case& c : cases) {
    for (bool located : {false, true}) {
      // Both roads get the same builder, once with and once without a location, so a node that
      // misses the location shows up in the shape.
      B b = located ? B{}.with_maybe_source_loc(loc(2, 9)) : B{};
      Expr fast = eb::extended_has_attr(b, principal(), c.names);
      Expr simple = folded_has_path(b, principal(), c.names);
      EXPECT_EQ(fast, simple) << c.what;
      EXPECT_EQ(shape(fast), shape(simple)) << c.what << (located ? ", located" : "");
      // Repeats the comparison with a literal as root, so the result does not hang on the root
      // being a variable.
      Expr over_uid = eb::extended_has_attr(b, lit_uid("User", "u"), c.names);
      EXPECT_EQ(shape(over_uid), shape(folded_has_path(b, lit_uid("User", "u"), c.names))) << c.what;
    }
    // A typed tree's datum reaches every node the operation makes.
    TB typed = TB::with_data(Tag{7}).with_maybe_source_loc(loc(1, 4));
    // The root carries 3 while the builder carries 7, so a road that overwrote the root's datum
    // would differ from one that kept it. The lambda makes a separate root for each call.
    auto typed_root = [] { return TB::with_data(Tag{3}).var(Var::Principal); };
    EXPECT_EQ(shape(eb::extended_has_attr(typed, typed_root(), c.names)),
              shape(folded_has_path(typed, typed_root(), c.names)))
        << c.what << ", typed";
  }
}

TEST(TreeBuilder, IsInEntityTypeSharesTheTestedExpression) {
  // "principal is User in Group::"g"" becomes two tests joined by And: principal is User, and
  // principal in Group::"g".
  Expr built = B{}.with_maybe_source_loc(loc(0, 4)).is_in_entity_type(principal(), etype("User"),
                                                                      lit_uid("Group", "g"));
  auto* conj = built.as<Expr::And>();
  ASSERT_NE(conj, nullptr);
  auto* is = conj->left->as<Expr::Is>();
  auto* in = conj->right->as<Expr::BinaryApp>();
  ASSERT_TRUE(is && in);
  EXPECT_EQ(in->op, BinaryOp::In);
  // The handles themselves are compared here, where arg2 below is compared by the expression it
  // points to.
  EXPECT_EQ(is->expr, in->arg1);
  EXPECT_EQ(is->entity_type, etype("User"));
  EXPECT_EQ(*in->arg2, lit_uid("Group", "g"));
  EXPECT_TRUE(built.source_loc() && conj->left->source_loc() && conj->right->source_loc());
}

TEST(TreeBuilder, AddNaryFoldsLeft) {
  // The operator type is declared inside the test, so add_nary must accept a caller's own enum
  // with these enumerators.
  enum class AddOp { Plus, Minus };
  Expr built = eb::add_nary(B{}, var(Var::Principal),
                            std::vector<std::pair<AddOp, Expr>>{{AddOp::Minus, lit(2)},
                                                                {AddOp::Plus, lit(3)}});
  // The grouping matters: principal - 2 + 3 must become (principal - 2) + 3, since grouping from
  // the right would subtract the 3 as well.
  EXPECT_EQ(built, B{}.add(B{}.sub(principal(), lit(2)), lit(3)));
  EXPECT_EQ(eb::mul_nary(B{}, lit(1), {lit(2), lit(3)}), B{}.mul(B{}.mul(lit(1), lit(2)), lit(3)));
  EXPECT_EQ(eb::or_nary(B{}, principal(), {resource()}), B{}.or_(principal(), resource()));
}

TEST(TreeBuilder, LocationsAreReplacedAndCleared) {
  Loc l = loc(3, 5);
  Expr with = B{}.with_maybe_source_loc(&l).var(Var::Action);
  ASSERT_TRUE(with.source_loc().has_value());
  EXPECT_EQ(with.source_loc()->start(), 3u);
  // The later call wins, and a null pointer clears the location that was set before it.
  Expr cleared = B{}.with_maybe_source_loc(&l).with_maybe_source_loc(nullptr).var(Var::Action);
  EXPECT_FALSE(cleared.source_loc().has_value());
  // Takes the location from an existing expression, not that expression's content.
  Expr same = B{}.with_same_source_loc(with).val(1);
  EXPECT_EQ(same.source_loc()->start(), 3u);
  // Operands keep their own locations.
  Expr parent = B{}.not_(with);
  // A parent does not inherit the location of its operand; without one on the builder it has none.
  EXPECT_FALSE(parent.source_loc().has_value());
  EXPECT_EQ(parent.as<Expr::UnaryApp>()->arg->source_loc()->start(), 3u);
}

TEST(TreeBuilder, RecordSortsNamesAndReportsTheFirstRepeat) {
  auto r = B{}.record({{"b", lit(1)}, {"a", lit(2)}});
  ASSERT_TRUE(r.has_value());
  // The pair for "b" was given first, so finding "a" in front shows that the fields are held in
  // name order.
  EXPECT_EQ(r->as<Expr::Record>()->fields->begin()->first, "a");
  // A repeated name fails the whole record; neither the first nor the last value is taken
  // silently.
  auto dup = B{}.record({{"a", lit(1)}, {"b", lit(2)}, {"a", lit(3)}});
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().message(), "duplicate key `a` in record literal");
  // Having no fields is valid and yields an empty record, not an error.
  auto empty = B{}.record({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->as<Expr::Record>()->fields->empty());
}

// A second builder: renders each node as prefix text, to check what a replay hands over.
struct TextBuilder {
  using Expr = std::string;
  using SharedExpr = std::shared_ptr<const std::string>;
  using Error = ExpressionConstructionError;
  static SharedExpr share(std::string e) { return std::make_shared<const std::string>(std::move(e)); }
  // The location is dropped, so trees that differ only in locations render to the same text.
  TextBuilder with_maybe_source_loc(const Loc*) && { return *this; }
  std::string val(Literal l) && { return l.to_string(); }
  std::string var(Var v) && { return std::string(to_string(v)); }
  std::string slot(SlotId s) && { return std::string(s.to_string()); }
  // Only the name is written, so the type given to the unknown does not show in the text.
  std::string unknown(Unknown u) && { return "unknown(" + u.name + ")"; }
  std::string ite(std::string c, std::string t, std::string e) && { return "if(" + c + "," + t + "," + e + ")"; }
  std::string not_(std::string e) && { return "!(" + e + ")"; }
  std::string neg(std::string e) && { return "-(" + e + ")"; }
  std::string is_empty(std::string e) && { return "isEmpty(" + e + ")"; }
  std::string and_(std::string a, std::string b) && { return "&&(" + a + "," + b + ")"; }
  std::string or_(std::string a, std::string b) && { return "||(" + a + "," + b + ")"; }
  std::string bin(const char* op, const std::string& a, const std::string& b) { return std::string(op) + "(" + a + "," + b + ")"; }
  std::string is_eq(std::string a, std::string b) && { return bin("==", a, b); }
  std::string noteq(std::string a, std::string b) && { return bin("!=", a, b); }
  std::string less(std::string a, std::string b) && { return bin("<", a, b); }
  std::string lesseq(std::string a, std::string b) && { return bin("<=", a, b); }
  std::string greater(std::string a, std::string b) && { return bin(">", a, b); }
  std::string greatereq(std::string a, std::string b) && { return bin(">=", a, b); }
  std::string add(std::string a, std::string b) && { return bin("+", a, b); }
  std::string sub(std::string a, std::string b) && { return bin("-", a, b); }
  std::string mul(std::string a, std::string b) && { return bin("*", a, b); }
  std::string is_in(std::string a, std::string b) && { return bin("in", a, b); }
  std::string contains(std::string a, std::string b) && { return bin("contains", a, b); }
  std::string contains_all(std::string a, std::string b) && { return bin("containsAll", a, b); }
  std::string contains_any(std::string a, std::string b) && { return bin("containsAny", a, b); }
  std::string get_tag(std::string a, std::string b) && { return bin("getTag", a, b); }
  std::string has_tag(std::string a, std::string b) && { return bin("hasTag", a, b); }
  // The "u" here and the "b" in binary_app mark the generic entry points. The expected texts can
  // thus tell a call to unary_app, "u!(x)", from a call to not_, "!(x)".
  std::string unary_app(UnaryOp op, std::string e) && { return "u" + std::string(orvane_policy_core::ast::to_string(op)) + "(" + e + ")"; }
  // The temporary string behind c_str() lives until the end of the full expression, which is after
  // bin has copied its text.
  std::string binary_app(BinaryOp op, std::string a, std::string b) && { return "b" + bin(std::string(orvane_policy_core::ast::to_string(op)).c_str(), a, b); }
  std::string get_attr(std::string e, std::string a) && { return e + "." + a; }
  std::string has_attr(std::string e, std::string a) && { return e + " has " + a; }
  // Written just like the unshared form, so sharing in the source tree leaves no trace in the
  // text.
  std::string get_attr_shared(SharedExpr e, std::string a) && { return *e + "." + a; }
  std::string has_attr_shared(SharedExpr e, std::string a) && { return *e + " has " + a; }
  std::string like(std::string e, Pattern p) && { return e + " like " + p.to_string(); }
  std::string is_entity_type(std::string e, EntityType t) && { return e + " is " + t.to_string(); }
  std::string is_in_entity_type(std::string e, EntityType t, std::string x) && { return e + " is " + t.to_string() + " in " + x; }
  std::string set(std::vector<std::string> es) && {
    std::string out = "[";
    for (auto& e : es) out += e + ";";
    return out + "]";
  }
  // Returns an expected because the builder interface does, but has no failing path: pairs are
  // written in the order received, and a repeated name would simply appear twice.
  std::expected<std::string, Error> record(std::vector<std::pair<std::string, std::string>> ps) && {
    std::string out = "{";
    for (auto& [k, v] : ps) out += k + ":" + v + ";";
    return out + "}";
  }
  std::string call_extension_fn(Name n, std::vector<std::string> args) && {
    std::string out = n.to_string() + "(";
    for (auto& a : args) out += a + ";";
    return out + ")";
  }
};
// Ties the struct to the builder interface, so an operation missing from it stops the build at
// this line.
static_assert(eb::ExprBuilder<TextBuilder>);

TEST(ExprReplay, HandsEveryNodeToTheTargetBuilder) {
  struct Case {
    Expr e;
    std::string text;
  };
  // A replay sees nodes, not the calls that made them, so noteq comes out as
  // "u!(b==(principal,resource))" and never as "!=". In the "is ... in" case, "bin(" is the "b"
  // prefix followed by the operator "in". Record fields arrive in name order, {a:2;b:1;}, while
  // set elements keep the order in which they were written.
  const Case cases[] = {
      {lit(7), "7"},
      {principal(), "principal"},
      {slot_resource(), "?resource"},
      {B{}.unknown({"u", types::Type::long_type()}), "unknown(u)"},
      {B{}.ite(lit_bool(true), lit(1), lit(2)), "if(true,1,2)"},
      {B{}.noteq(principal(), resource()), "u!(b==(principal,resource))"},
      {B{}.greater(lit(1), lit(2)), "u!(b<=(1,2))"},
      {B{}.is_in_entity_type(principal(), etype("N::User"), lit_uid("G", "g")),
       "&&(principal is N::User,bin(principal,G::\"g\"))"},
      {record({{"b", lit(1)}, {"a", lit(2)}}), "{a:2;b:1;}"},
      {set({lit(2), lit(1)}), "[2;1;]"},
      {B{}.call_extension_fn(name("ip"), {lit_str("1.2.3.4"), lit(1)}), "ip(\"1.2.3.4\";1;)"},
      {B{}.like(B{}.get_attr(principal(), "n"), Pattern{PatternElem::character(U'a'), PatternElem::wildcard()}),
       "principal.n like a*"},
      {eb::extended_has_attr(B{}, principal(), {"a", {"b"}}),
       "&&(principal has a,principal.a has b)"},
  };
  for (const auto& c : cases) {
    auto text = try_into_expr<TextBuilder>(c.e);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.text);
  }
}

TEST(ExprReplay, LocationsDataAndSharingDoNotMatter) {
  auto typed = TB::with_data(Tag{1}).and_(TB::with_data(Tag{2}).var(Var::Principal), TB{}.val(7));
  Expr untyped = B{}.with_maybe_source_loc(loc(0, 1)).and_(principal(), lit(7));
  // The left tree has data and no location, the right one a location and no data; the texts must
  // still be equal.
  EXPECT_EQ(try_into_expr<TextBuilder>(typed), try_into_expr<TextBuilder>(untyped));
  auto stripped = strip_data(typed);
  ASSERT_TRUE(stripped.has_value());
  // The tree on the right carries the location 0 to 1 and the stripped one has none, so this also
  // relies on equality ignoring locations.
  EXPECT_EQ(*stripped, untyped);
  EXPECT_FALSE(stripped->source_loc().has_value());
  EXPECT_EQ(to_string(typed), to_string(*stripped));

  // Replaying a tree leaves trees sharing its children untouched.
  Expr shared = B{}.not_(principal());
  // Both this tree and the one replayed below are built from the same expression, so a replay that
  // consumed or changed its source's children would show up here.
  Expr other = B{}.or_(shared, lit(1));
  Expr before = other;
  auto copy = try_into_expr<B>(B{}.and_(shared, lit(2)));
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(other, before);
  EXPECT_EQ(*copy, B{}.and_(B{}.not_(principal()), lit(2)));
}

}  // namespace
