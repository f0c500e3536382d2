/*
 * Checks how the public policy set presents a core set: which templates and policies it lists, in
 * what order, under which ids, and how they print. Tests build a core set first, with static
 * policies, templates and links, and then turn it into a public one with `public_set`, which takes
 * the core set over. A second group works on `LosslessPolicy`, which can hold policy text, a
 * syntax-tree policy or an entry of the data model, and compares what each form prints with what
 * it converts to. Errors in such a policy come out only when it is printed or converted, not when
 * it is made, so the tests look at both roads.
 */
#include "orvane_policy/api/policy_set.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api_support.h"
#include "parser/cst_to_ast/carriage_return_cases.h"
#include "orvane_policy_core/pst/policy.h"

namespace {

namespace ast = orvane_policy_core::ast;
using orvane_policy::LosslessPolicy;
using orvane_policy::PolicyId;
using orvane_policy::PolicySet;

// Takes the core set by value and moves it on, so callers that no longer need theirs pass it with
// `std::move`. The check is an EXPECT because an ASSERT cannot be used in a function that returns
// a value.
PolicySet public_set(ast::PolicySet core) {
  auto set = PolicySet::try_from(std::move(core));
  EXPECT_TRUE(set.has_value());
  return *std::move(set);
}

// Adds the template t0 `permit(principal == ?principal, action, resource);` and its link l0
// with `User::"bob"` for the principal.
void link_bob(ast::PolicySet& core) {
  // The template must be in the set before the link, which refers to it by the id `t0`. A failing
  // ASSERT leaves only this helper, not the test that called it.
  auto t = api_test::tmpl("t0", "permit(principal == ?principal, action, resource);");
  ASSERT_TRUE(t);
  ASSERT_TRUE(core.add_template(*t).has_value());
  ast::SlotValues values;
  values.emplace(ast::SlotId::principal(), orvane_policy::EntityUid::from_str("User::\"bob\"").value().core());
  ASSERT_TRUE(core.link(ast::PolicyID("t0"), ast::PolicyID("l0"), std::move(values)).has_value());
}

TEST(PolicySetPrinting, JoinsPoliciesInInsertionOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> policies;
    std::string expected;
  };
  const std::string permit_all = "permit(principal, action, resource);";
  const std::string forbid_alice = "forbid(principal == User::\"alice\", action, resource);";
  // The ids `z` and `a` are added against their alphabetical order, so a set that sorted by id
  // would print the two policies the wrong way round. The other cases fix the separator: one line
  // break between policies and none at either end.
  const std::vector<Case> cases = {
      {"empty set", {}, ""},
      {"one policy, no line break around it", {{"p0", permit_all}}, permit_all},
      {"added order, not id order",
       {{"z", forbid_alice}, {"a", permit_all}},
       forbid_alice + "\n" + permit_all},
      {"three policies, two separators",
       {{"p0", permit_all}, {"p1", forbid_alice}, {"p2", permit_all}},
       permit_all + "\n" + forbid_alice + "\n" + permit_all},
  };
  std::vector<std::string> faults;
  for (const Case& c : cases) {
    std::string got = public_set(api_test::static_set(c.policies)).to_string();
    if (got != c.expected) faults.push_back(std::string(c.what) + ": got [" + got + "]");
  }
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

TEST(PolicySetPrinting, PrintsConditionsAndAnnotations) {
  auto set = public_set(api_test::static_set(
      {{"p0", "@id(\"x\") permit(principal, action == Action::\"view\", resource) when { context.n > 1 };"}}));
  // The text is printed from the parsed policy, not echoed from the source: the annotation moves
  // to a line of its own, and `context.n > 1` comes out as a negated `<=`.
  EXPECT_EQ(set.to_string(),
            "@id(\"x\")\npermit(principal, action == Action::\"view\", resource) when { !((context.n) <= 1) };");
}

// A policy nested far deeper than any reader writes prints whole, in its place among the others:
// the printer walks its tree from a stack of its own.
TEST(PolicySetPrinting, DeepPolicyPrintsWholeInPlace) {
  // The deep policy goes in between two plain ones, so the check covers its place and the line
  // breaks around it as well as its own text.
  ast::PolicySet core = api_test::static_set({{"p0", "permit(principal, action, resource);"}});
  ASSERT_TRUE(core.add_static(api_test::deep_policy("deep", 1000)).has_value());
  ASSERT_TRUE(core.add_static(ast::StaticPolicy::try_from(*api_test::tmpl("p2", "forbid(principal, action, resource);")).value())
                  .has_value());
  auto set = public_set(std::move(core));
  // Rebuilds the expected text for 1000 `&&` operators: 999 times `true && (`, the innermost `true
  // && true`, then 999 closing brackets. With 3 operators it would read `true && (true && (true &&
  // true))`.
  std::string deep = "permit(principal, action, resource) when { ";
  for (int i = 0; i < 999; ++i) deep += "true && (";
  deep += "true && true" + std::string(999, ')') + " };";
  EXPECT_EQ(set.to_string(), "permit(principal, action, resource);\n" + deep + "\nforbid(principal, action, resource);");
}

// The static policy `s0` has no slot and so must not show up among the templates. The link must be
// listed as a policy under `l0`, the id it was linked with, and not under its template's id.
TEST(PolicySetBuilding, TemplatesWithSlotsOnlyAndLinksUnderTheirOwnIds) {
  ast::PolicySet core = api_test::static_set({{"s0", "permit(principal, action, resource);"}});
  link_bob(core);
  auto set = public_set(std::move(core));
  std::vector<std::string> template_ids, policy_ids;
  for (const auto& [id, t] : set.templates()) template_ids.push_back(id.as_str());
  for (const auto& [id, p] : set.policies()) policy_ids.push_back(id.as_str());
  EXPECT_EQ(template_ids, std::vector<std::string>{"t0"});
  EXPECT_EQ(policy_ids, (std::vector<std::string>{"s0", "l0"}));
  // The template is never printed; the link prints with its slot filled.
  EXPECT_EQ(set.to_string(),
            "permit(principal, action, resource);\npermit(principal == User::\"bob\", action, resource);");
  EXPECT_EQ(set.templates().find(PolicyId("t0"))->printable(), "permit(principal == ?principal, action, resource);");
}

// The public policies are the core set's own entries, read in place: every way of reaching them
// (iteration, position, id) finds the core's entry, in the core's order, also once the set
// has moved.
TEST(PolicySetBuilding, PoliciesAreTheCoreSetsEntries) {
  ast::PolicySet core = api_test::static_set({{"s0", "permit(principal, action, resource);"},
                                              {"s1", "forbid(principal == User::\"a\", action, resource);"}});
  link_bob(core);
  const PolicySet built = public_set(std::move(core));
  // `built` stays alive beside the copy, so the loop can check both, and the addresses can be
  // compared at the end.
  const PolicySet set = PolicySet(built);  // a copy reads its own core set
  // A second copy is made only to be moved from. The loop looks at the target, `settled`, and
  // leaves the moved-from object alone.
  PolicySet moved = PolicySet(set);
  const PolicySet settled = std::move(moved);
  for (const PolicySet* s : {&built, &set, &settled}) {
    // The core set's own entries are the yardstick. What follows compares addresses, not contents,
    // since an equal copy of a policy would pass a comparison by value.
    const auto& entries = s->ast().policies();
    std::vector<std::string> ids;
    std::size_t i = 0;
    for (const auto& [id, policy] : s->policies()) {
      ids.push_back(id.as_str());
      // Ends the test if the public view runs longer than the core's entries, before `at(i)` is
      // asked for a position that does not exist.
      ASSERT_LT(i, entries.size());
      EXPECT_EQ(&policy.ast, &entries.at(i).second) << id.as_str();
      EXPECT_EQ(&s->policies().at(i).second.ast, &entries.at(i).second) << id.as_str();
      // The lookup returns an optional, not a reference into the set, yet the `ast` reached
      // through it must still be the core's entry.
      const auto found = s->policy(id);
      ASSERT_TRUE(found.has_value()) << id.as_str();
      EXPECT_EQ(&found->ast, &entries.at(i).second) << id.as_str();
      ++i;
    }
    // The loop alone would not notice an iteration that stops early. The full list of ids shows
    // that no entry was left out and that the link comes after the static policies.
    EXPECT_EQ(ids, (std::vector<std::string>{"s0", "s1", "l0"}));
    EXPECT_EQ(s->policies().size(), 3u);
    EXPECT_FALSE(s->policies().empty());
  }
  // Equal sets, but different objects: the copy must read from its own core set, not from the one
  // it was copied from.
  EXPECT_NE(&built.policies().at(0).second.ast, &set.policies().at(0).second.ast);
  // With no entries, iteration must end where it begins.
  const PolicySet empty = public_set(ast::PolicySet());
  EXPECT_TRUE(empty.policies().empty());
  EXPECT_EQ(empty.policies().begin(), empty.policies().end());
}

namespace est = orvane_policy_core::est;
namespace pst = orvane_policy_core::pst;

// A template's text is written straight from the data model: byte for byte what converting it
// to the policy tree and printing that gives, failures included.
TEST(PolicySetBuilding, TemplateTextIsThatOfItsPolicyTree) {
  // Between them the texts use `==`, `in`, `is` and `is ... in` in the scope, a list of actions,
  // annotations with quotes to escape, `when` and `unless`, attribute names that need quoting,
  // negative numbers, an extension call, a record and a `like` pattern with an escaped star.
  const std::vector<std::string> texts = {
      "permit(principal == ?principal, action, resource);",
      "forbid(principal in ?principal, action in [Action::\"a\", Ns::Action::\"b\"], resource == ?resource);",
      "@id(\"t\")\n@note(\"it's \\\"x\\\"\")\npermit(principal is User in ?principal, action == Action::\"view\", "
      "resource is Photo in ?resource) when { context.n > 1 && principal in resource.owners } unless { "
      "resource has \"a b\" || [1, -2, \"s\"].contains(ip(\"10.0.0.1\")) };",
      "permit(principal, action, resource in ?resource) when { if principal is A::B then { a: 1, \"b c\": resource } "
      "else principal like \"*x\\*\" };",
  };
  ast::PolicySet core;
  std::vector<std::shared_ptr<const ast::Template>> templates;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto t = api_test::tmpl("t" + std::to_string(i), texts[i]);
    ASSERT_TRUE(t) << texts[i];
    // Each text needs at least one slot, because the public set lists only templates that have
    // one, and the lookup by id further down would otherwise find nothing.
    ASSERT_FALSE(t->slots().empty()) << texts[i];
    ASSERT_TRUE(core.add_template(*t).has_value());
    // The core templates are kept here as well, since the expected text is derived from them after
    // the core set has been moved away.
    templates.push_back(t);
  }
  // A template nested far deeper than any reader writes.
  const ast::StaticPolicy deep_policy = api_test::deep_policy("deep", 1000);
  // A reference into `deep_policy`, which therefore has to live as long as the parts are being
  // read.
  const ast::TemplateBody& deep = deep_policy.body();
  // Only the principal constraint of this template is used. It lends the deep policy the slot that
  // makes it count as a template.
  auto slotted = api_test::tmpl("x", "permit(principal == ?principal, action, resource);");
  // Put together from parts: the principal constraint with the slot, and all the rest, the deep
  // condition included, from the static policy.
  templates.push_back(std::make_shared<const ast::Template>(
      ast::PolicyID("deep"), std::nullopt, deep.annotations(), deep.effect(), slotted->body().principal_constraint(),
      deep.action_constraint(), deep.resource_constraint(), *deep.non_scope_condition()));
  ASSERT_TRUE(core.add_template(*templates.back()).has_value());

  auto set = public_set(std::move(core));
  ASSERT_EQ(set.templates().size(), templates.size());
  for (const auto& t : templates) {
    // The long way round gives the expected text: template to policy tree, tree to text. If the
    // tree cannot be printed, the expectation becomes the `<invalid policy: ...>` line with the
    // error in it, so both roads must also fail alike.
    auto tree = est::from_ast(*t);
    ASSERT_TRUE(tree.has_value()) << t->id().as_str();
    auto text = est::to_text(*tree);
    const std::string expected = text ? *text : "<invalid policy: " + text.error().message() + ">";
    EXPECT_EQ(set.templates().find(PolicyId(t->id().as_str()))->printable(), expected) << t->id().as_str();
  }
  // The loop would also accept two roads that go wrong in the same way, so the start and the end
  // of the deep text are checked against fixed words too. A failure shows only the first 200
  // characters.
  const std::string deep_text = set.templates().find(PolicyId("deep"))->printable();
  EXPECT_TRUE(deep_text.starts_with("permit(principal == ?principal, action, resource) when { true && (true && ("))
      << deep_text.substr(0, 200);
  EXPECT_TRUE(deep_text.ends_with("true && true" + std::string(999, ')') + " };")) << deep_text.substr(0, 200);
}

// Turns readable entity texts into the JSON form of entity ids that a link of policy text takes. A
// slot left out of the list stays without a value, which some cases below want.
est::LinkValues link_values(const std::vector<std::pair<ast::SlotId, std::string>>& values) {
  est::LinkValues out;
  for (const auto& [slot, uid] : values) {
    out.emplace(slot, orvane_policy_core::entities::json::EntityUidJson::from(
                          orvane_policy::EntityUid::from_str(uid).value().core()));
  }
  return out;
}

// The empty span means no namespace, so `type` has to be a plain identifier such as `User`.
pst::EntityUID pst_uid(std::string type, std::string id) {
  return pst::EntityUID(pst::EntityType(*pst::Name::qualified(std::span<const std::string>(), type)), std::move(id));
}

// `permit(principal == ?principal, action, resource);` under the id T, with `annotations`.
std::shared_ptr<const pst::Template> pst_template(std::map<std::string, std::string> annotations = {}) {
  // Put together field by field with no parser involved, so an annotation key like `1abc` gets in
  // unchecked and only comes to light when the policy is printed or converted.
  return std::make_shared<const pst::Template>(
      pst::Template{pst::PolicyID{"T"}, ast::Effect::Permit,
                    pst::ScopeConstraint{pst::ScopeConstraint::Eq{pst::EntityOrSlot{pst::SlotId::Principal}}},
                    pst::ActionConstraint{pst::ActionConstraint::Any{}}, pst::ScopeConstraint{pst::ScopeConstraint::Any{}},
                    {}, std::move(annotations)});
}

// Links the template as `L1` with whatever values are given, none included. Nothing is checked for
// completeness here; a missing value shows up in `to_est`.
LosslessPolicy pst_link(std::unordered_map<pst::SlotId, pst::EntityUID> values,
                        std::map<std::string, std::string> annotations = {}) {
  return LosslessPolicy::from_pst(
      pst::Policy{pst::LinkedPolicy{pst::PolicyID{"L1"}, pst_template(std::move(annotations)), std::move(values)}});
}

// Which form of the tree-conversion error a failure took.
std::string form_of(const orvane_policy::PolicyToJsonError& e) {
  // `as` gives a null pointer for every form but the one held, so the tests can be made one after
  // another. Whatever matches none of the three counts as internal.
  if (e.as<orvane_policy::ParseErrors>()) return "parse";
  if (e.as<est::LinkingError>()) return "linking";
  if (e.as<pst::PstConstructionError>()) return "pst";
  return "internal";
}

// Each case fixes two results for the same policy: the printed text, which turns a failure into a
// bracketed `<invalid ...>` line, and the converted tree, which returns the failure as an error of
// a certain form.
TEST(LosslessPolicyForms, PrintAndConvertToTheTree) {
  struct Case {
    const char* what;
    LosslessPolicy policy;
    std::string text;  // what the set prints for it
    std::string tree;  // the tree's text, or "<form>: <message>" of the conversion error
  };
  const std::string filled = "permit(principal == User::\"a\", action, resource in Doc::\"d\") when { true };";
  // The same policy as `filled` but with both slots open. Linking it with `User::"a"` and
  // `Doc::"d"` has to give exactly `filled`.
  const std::string slots = "permit(principal == ?principal, action, resource in ?resource) when { true };";
  const std::string no_principal = "failed to link template: no value provided for `?principal`";
  const std::string pst_slot = "permit(principal == ?principal, action, resource);";
  // Ends in a colon and a space on purpose: the loop takes that ending as the sign to compare only
  // the start of the text.
  const std::string bad_key = "invalid annotation: invalid key: ";
  // Policy text is parsed before it prints, as the first case shows by gaining spaces after its
  // commas. A text link prints with its slots filled and so fails in both results when a value is
  // missing. A syntax-tree link prints its template, so without a value it still prints and only
  // the conversion fails.
  const std::vector<Case> cases = {
      {"static text takes no values", LosslessPolicy::from_text("permit(principal,action,resource);"),
       "permit(principal, action, resource);", "permit(principal, action, resource);"},
      {"text linked with both values",
       LosslessPolicy::from_text(slots, link_values({{ast::SlotId::principal(), "User::\"a\""},
                                                     {ast::SlotId::resource(), "Doc::\"d\""}})),
       filled, filled},
      {"a slot without a value",
       LosslessPolicy::from_text(slots, link_values({{ast::SlotId::resource(), "Doc::\"d\""}})),
       "<invalid linked policy: " + no_principal + ">", "linking: " + no_principal},
      {"both slots without values: the principal is named", LosslessPolicy::from_text(slots),
       "<invalid linked policy: " + no_principal + ">", "linking: " + no_principal},
      {"text that does not parse", LosslessPolicy::from_text("permit(principal, action"),
       "<invalid policy: unexpected end of input>", "parse: unexpected end of input"},
      {"syntax-tree link prints its template, converts filled",
       pst_link({{pst::SlotId::Principal, pst_uid("User", "b")}}), pst_slot,
       "permit(principal == User::\"b\", action, resource);"},
      {"syntax-tree link without its value", pst_link({}), pst_slot, "pst: " + no_principal},
      {"syntax-tree annotation key that is no identifier", pst_link({{pst::SlotId::Principal, pst_uid("User", "b")}}, {{"1abc", "x"}}),
       "<invalid policy: " + bad_key, "pst: " + bad_key},
  };
  std::vector<std::string> faults;
  for (const Case& c : cases) {
    const std::string text = c.policy.to_text();
    auto tree = c.policy.to_est();
    // Brings success and failure into one string, for example "linking: failed to link template:
    // ...", so that one column of the table can hold either.
    const std::string tree_text = tree ? est::to_text(*tree).value_or("(unprintable)")
                                       : form_of(tree.error()) + ": " + tree.error().message();
    // The annotation case's messages go on with the parse errors; their start is what is checked.
    const bool prefix = c.text.ends_with(": ");
    if (prefix ? !text.starts_with(c.text) : text != c.text) faults.push_back(std::string(c.what) + ": text [" + text + "]");
    if (prefix ? !tree_text.starts_with(c.tree) : tree_text != c.tree) {
      faults.push_back(std::string(c.what) + ": tree [" + tree_text + "]");
    }
  }
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// Follows a link from the core set through the public lookup and into a policy tree, and checks
// that the bound entity takes the place of the slot.
TEST(LosslessPolicyForms, DataModelLinkConvertsWithItsValues) {
  // The only form a public set records: a template link converts with its slot filled, so a set
  // built from a core set never shows the linked failure form.
  ast::PolicySet core;
  link_bob(core);
  auto set = public_set(std::move(core));
  const auto linked = set.policy(PolicyId("l0"));
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->ast.id().as_str(), "l0");
  // A template is found among the templates only; an unknown id finds nothing.
  EXPECT_FALSE(set.policy(PolicyId("t0")).has_value());
  // `l1` differs from the existing link `l0` in one character, so the lookup has to match the
  // whole id.
  EXPECT_FALSE(set.policy(PolicyId("l1")).has_value());
  // `printable()` hands out the recorded form of the policy, the same type the table above builds
  // by hand, so the conversion takes the road tested there.
  auto tree = linked->printable().to_est();
  ASSERT_TRUE(tree) << tree.error().message();
  EXPECT_EQ(est::to_text(*tree).value_or(""), "permit(principal == User::\"bob\", action, resource);");
}

// Policy text read into the public set's tree: a raw carriage return inside any quoted string is
// a parse error of the text, and the text does not print.
TEST(LosslessPolicyForms, RawCarriageReturnInAnyStringIsRefused) {
  std::string faults;
  for (const carriage_return_cases::Case& c : carriage_return_cases::cases()) {
    const LosslessPolicy policy = LosslessPolicy::from_text(c.text);
    auto tree = policy.to_est();
    // Stays null both when the text converts after all and when it fails with another form of
    // error, so either is reported as not being a parse error.
    const auto* errors = tree ? nullptr : tree.error().as<orvane_policy::ParseErrors>();
    faults += errors ? carriage_return_cases::faults(*errors, c) : std::string(c.where) + ": not a parse error\n";
    // The C++ escape puts a real carriage return between the backticks: the message shows the
    // offending character raw.
    if (policy.to_text() != "<invalid policy: the input `\r` is not a valid escape>")
      faults += std::string(c.where) + ": prints " + policy.to_text() + "\n";
    // The same text with the carriage return escaped must convert. This shows that the refusal is
    // due to the raw character and not to something else in the case's text.
    if (!LosslessPolicy::from_text(carriage_return_cases::escaped(c.text)).to_est())
      faults += std::string(c.where) + ": escaped form refused\n";
  }
  EXPECT_EQ(faults, "");
}

}  // namespace
