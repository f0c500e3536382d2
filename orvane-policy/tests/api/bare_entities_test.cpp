// Bare entities (a uid, nothing else) join a closed store without an entity built for each.
// Every case here adds the same uids to the same store both ways, as `Entity::with_uid` through
// `add_entities` and through `add_bare_entities`, and requires the same outcome: the same
// entries in the same order (each deeply equal to its counterpart), the same closedness, or the
// same error text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "orvane_policy/api/engine.h"
#include "orvane_policy/api/values.h"
#include "orvane_policy_core/extensions/extensions.h"

namespace {

namespace core = orvane_policy_core::entities;
using orvane_policy::Entities;
using orvane_policy::Entity;
using orvane_policy::EntityUid;
using orvane_policy::RestrictedExpression;
using orvane_policy::Schema;

EntityUid uid(const std::string& text) { return EntityUid::from_str(text).value(); }

// Builds an entity through the checked constructor, with the given parents. The optional attribute
// is a string `owner`, which is what the test schema below requires of a `Doc`, so a `Doc` built
// with it conforms.
Entity entity(const std::string& id, const std::vector<std::string>& parents, bool with_attribute = false) {
  std::vector<EntityUid> ps;
  for (const auto& p : parents) ps.push_back(uid(p));
  Entity::AttrPairs attrs;
  if (with_attribute) attrs.emplace_back("owner", RestrictedExpression::new_string("ann"));
  return Entity::create_in_order(uid(id), std::move(attrs), ps).value();
}

// Holds the result of one way of adding, success or error, in a form that can be compared.
struct Outcome {
  std::expected<Entities, orvane_policy::EntitiesError> store;
  // Puts the error text, or the closedness and the ids in map order, into one string, so a single
  // comparison covers all of them. Contents of entities are not part of it; `differences` looks at
  // those.
  std::string text() const {
    if (!store) return "error: " + store.error().message();
    std::string out = store->known_closed() ? "closed:" : "open:";
    for (const auto& [id, e] : store->core().map()) out += " " + id.to_string();
    return out;
  }
};

// Where two successful outcomes differ entity by entity.
std::string differences(const Outcome& a, const Outcome& b) {
  // A failed side has no entries to walk, and a mismatch in success or error text already shows in
  // `text()`.
  if (!a.store || !b.store) return "";
  const auto& x = a.store->core().map();
  const auto& y = b.store->core().map();
  // The loop below tests only `i` against its end, so equal sizes are what keep `j` in range.
  if (x.size() != y.size()) return "sizes differ";
  std::string out;
  for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
    // Entries are compared position by position, so the same entities in another order count as
    // different.
    if (!(i->first == j->first) || !i->second->deep_eq(*j->second)) out += " " + i->first.to_string();
  }
  return out.empty() ? "" : "entities differ:" + out;
}

TEST(BareEntities, SameOutcomeAsEntitiesOfTheUids) {
  const Schema schema = Schema::from_orvaneschema_str(
                            "entity Group; entity User in [Group]; entity Doc { owner: String };\n"
                            "action read; action view in [read]; action edit;")
                            .value();
  const auto& extensions = orvane_policy_core::extensions::Extensions::all_available();
  using Make = std::function<Entities()>;
  // The returned maker keeps its own copy of the entities but only a pointer to the schema, so the
  // schema must outlive it. Each call builds a new store.
  auto from = [](std::vector<Entity> event, const Schema* with) -> Make {
    return [event, with] { return Entities::from_entities(event, with).value(); };
  };
  // A store taken as given (not known to be closed): a chain whose closure is missing.
  Make open = [&] {
    // `Group::"d"` is named as a parent but has no entry of its own, so the open store case can
    // add it without meeting a duplicate.
    std::vector<orvane_policy_core::ast::Entity> given;
    for (const auto& e : {entity(R"(User::"a")", {R"(Group::"t")"}), entity(R"(Group::"t")", {R"(Group::"d")"})})
      given.push_back(e.core());
    return Entities(core::Entities::from_entities(std::move(given), nullptr, core::ClosureMode::Trust, extensions).value());
  };
  // `Group::"t"` and `User::"plain"` have neither parents nor attributes, so they equal their bare
  // forms. `User::"a"` differs by its parent and `Doc::"d"` by its attribute.
  const std::vector<Entity> event = {entity(R"(User::"a")", {R"(Group::"t")"}), entity(R"(Group::"t")", {}),
                                     entity(R"(Doc::"d")", {}, true), entity(R"(User::"plain")", {})};
  struct Case {
    std::string name;
    Make store;
    std::vector<std::string> uids;
    const Schema* checked_by;  // the schema the uids are checked against, if any
  };
  // The checks after the loop pick outcomes by position in this list, counted from 0, so a case
  // put in the middle shifts the indexes of those behind it.
  const std::vector<Case> cases = {
      {"empty store", [] { return Entities(); }, {R"(User::"u")", R"(Doc::"d")"}, nullptr},
      {"no uids", from({}, &schema), {}, nullptr},
      {"schema actions, two scope uids", from({}, &schema), {R"(User::"u")", R"(Doc::"x")"}, nullptr},
      {"principal is resource", from({}, &schema), {R"(User::"u")", R"(User::"u")"}, nullptr},
      {"an action without parents", from({}, &schema), {R"(User::"u")", R"(Action::"read")"}, nullptr},
      {"an action with parents", from({}, &schema), {R"(User::"u")", R"(Action::"view")"}, nullptr},
      {"an event entity with parents", from(event, &schema), {R"(User::"a")", R"(Doc::"x")"}, nullptr},
      {"an event entity with attributes", from(event, &schema), {R"(User::"u")", R"(Doc::"d")"}, nullptr},
      {"a bare event entity", from(event, &schema), {R"(User::"plain")", R"(Doc::"x")"}, nullptr},
      {"an event entity without schema", from(event, nullptr), {R"(Group::"t")", R"(User::"a")"}, nullptr},
      {"unknown type", from({}, &schema), {R"(Team::"t")", R"(Doc::"x")"}, nullptr},
      {"many uids", from(event, nullptr),
       {R"(A::"1")", R"(A::"2")", R"(A::"3")", R"(A::"4")", R"(A::"5")", R"(A::"1")", R"(User::"plain")"}, nullptr},
      {"checked: declared types", from({}, &schema), {R"(User::"u")", R"(Group::"g")"}, &schema},
      {"checked: unknown type", from({}, &schema), {R"(User::"u")", R"(Team::"t")"}, &schema},
      {"checked: required attributes", from({}, &schema), {R"(User::"u")", R"(Doc::"x")"}, &schema},
      {"checked: declared action", from({}, &schema), {R"(Action::"edit")"}, &schema},
      {"checked: undeclared action", from({}, &schema), {R"(Action::"gone")"}, &schema},
      {"checked: a duplicate before a refusal", from(event, &schema), {R"(User::"a")", R"(Doc::"x")"}, &schema},
      {"open store", open, {R"(Group::"d")", R"(Doc::"x")"}, nullptr},
      {"open store, duplicate", open, {R"(User::"a")"}, nullptr},
  };
  std::string faults;
  std::vector<std::string> outcomes;
  for (const auto& c : cases) {
    std::vector<Entity> entities;
    std::vector<EntityUid> uids;
    for (const auto& text : c.uids) {
      entities.push_back(Entity::with_uid(uid(text)));
      uids.push_back(uid(text));
    }
    // Pointers are taken only once `uids` is full, since a later `push_back` could move the
    // elements and leave them dangling.
    std::vector<const EntityUid*> pointers;
    for (const auto& u : uids) pointers.push_back(&u);
    // The store the case starts from stays shared by another holder, as the schema's is.
    Entities base = c.store();
    // The copy must be made before `base` is moved from. Each way of adding then consumes its own
    // handle.
    Entities copy = base;
    Outcome general{std::move(base).add_entities(std::move(entities), c.checked_by)};
    Outcome bare{std::move(copy).add_bare_entities(pointers, c.checked_by)};
    // Mismatches are gathered with the case name instead of asserted one at a time, so a single
    // run shows every case that differs.
    if (general.text() != bare.text()) faults += c.name + ":\n  general " + general.text() + "\n  bare    " + bare.text() + "\n";
    if (auto d = differences(general, bare); !d.empty()) faults += c.name + ": " + d + "\n";
    // Keeping the general outcome is enough: when `faults` is empty, the bare one has the same
    // text.
    outcomes.push_back(general.text());
  }
  EXPECT_EQ(faults, "");
  // The cases reach what they are meant to.
  EXPECT_EQ(outcomes[2], R"(closed: Action::"edit" Action::"read" Action::"view" User::"u" Doc::"x")");
  // The uid given twice yields one entry, as identical bare entities are no conflict. The schema's
  // actions come before it, as `edit`, `read`, `view`, not in their declared order.
  EXPECT_EQ(outcomes[3], R"(closed: Action::"edit" Action::"read" Action::"view" User::"u")");
  // `read` has no parents, so its bare form matches the stored action and adds nothing.
  EXPECT_EQ(outcomes[4], R"(closed: Action::"edit" Action::"read" Action::"view" User::"u")");
  // The stored `view` has `read` as its parent, so a bare `view` is a different entity under the
  // same uid.
  EXPECT_EQ(outcomes[5], R"(error: duplicate entity entry `Action::"view"`)");
  EXPECT_EQ(outcomes[6], R"(error: duplicate entity entry `User::"a"`)");
  EXPECT_EQ(outcomes[7], R"(error: duplicate entity entry `Doc::"d"`)");
  EXPECT_EQ(outcomes[9], R"(error: duplicate entity entry `User::"a"`)");  // the bare `Group::"t"` is kept
  // `Doc` requires `owner`, which a bare entity cannot carry.
  EXPECT_EQ(outcomes[14], "error: entity does not conform to the schema");
  EXPECT_EQ(outcomes[16], "error: entity does not conform to the schema");
  // `Doc::"x"` would fail the schema check too, but `User::"a"` stands first in the list and its
  // error is the one reported.
  EXPECT_EQ(outcomes[17], R"(error: duplicate entity entry `User::"a"`)");
  // `rfind` with position 0 matches only at the start, so this tests the prefix alone.
  EXPECT_EQ(outcomes[18].rfind("open:", 0), 0u) << outcomes[18];
}

// A store held alone is taken over, not copied; its entities stay the same objects.
TEST(BareEntities, AStoreHeldAloneIsTakenOver) {
  auto store = Entities::from_entities({entity(R"(User::"a")", {}, true)}).value();
  // Taken before the store is moved, and later compared only as an address.
  const auto* held = store.core().entity(uid(R"(User::"a")").core());
  const EntityUid added = uid(R"(Doc::"d")");
  // The array holds pointers, so `added` has to live through the call.
  const EntityUid* uids[] = {&added};
  auto grown = std::move(store).add_bare_entities(uids);
  ASSERT_TRUE(grown.has_value());
  EXPECT_EQ(grown->core().entity(uid(R"(User::"a")").core()), held);
  EXPECT_EQ(grown->size(), 2u);
  EXPECT_TRUE(grown->known_closed());
}

}  // namespace
