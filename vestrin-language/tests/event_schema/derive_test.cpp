// Event derivation against a hand-built policy schema view: order, fields, pins, collisions,
// reference resolution and the expansion limits with their messages.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support.h"
#include "vestrin_language/event_schema/derive.h"
#include "vestrin_language/event_schema/parse.h"
#include "vestrin_language/event_schema/relativize.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::event_schema;
namespace testing = vestrin_language::event_schema::testing;

using namespace testing;

// The text is carried through as it stands, so the names given here reappear letter for letter in
// the expected leaves.
SchemaType other(std::string printed) { return SchemaType{SchemaType::Other{std::move(printed)}}; }
SchemaType ref(std::string name) { return SchemaType{SchemaType::Reference{std::move(name)}}; }
SchemaType record(std::vector<SchemaAttribute> attributes) {
  return SchemaType{SchemaType::Record{std::move(attributes)}};
}

// A policy schema built by hand: namespaces in insertion order.
class HandSchema : public ActionSchemaView {
 public:
  // An action mapped to `nullopt` is declared without an applies-to part, which differs from one
  // that applies to a record with no attributes. Both forms occur in the tests.
  struct Namespace {
    std::map<std::string, std::optional<AppliesTo>> actions;  // byte order of ids
    std::map<std::string, SchemaType> common;
    std::set<std::string> entities;
  };

  // Creates the namespace on first use and records its name once, so repeated calls neither
  // reorder nor duplicate it. References into a `std::map` survive later insertions, which is why
  // tests may hold `root` while adding further namespaces.
  Namespace& ns(const std::string& name) {
    if (!spaces_.contains(name)) order_.push_back(name);
    return spaces_[name];
  }

  std::vector<std::string> namespaces() const override { return order_; }
  // `at` throws for a namespace that was never added, so `has_namespace` has to be asked before
  // this and the other lookups that take a namespace name.
  std::vector<std::string> actions(std::string_view name) const override {
    std::vector<std::string> out;
    for (const auto& [id, applies] : spaces_.at(std::string(name)).actions) out.push_back(id);
    return out;
  }
  // The pointer leads into the stored map and stays valid while the entry is left alone. Null
  // means the action exists without an applies-to part; an unknown action throws instead.
  const AppliesTo* applies_to(std::string_view name, std::string_view action) const override {
    const auto& applies = spaces_.at(std::string(name)).actions.at(std::string(action));
    return applies ? &*applies : nullptr;
  }
  bool has_namespace(std::string_view name) const override {
    return spaces_.contains(std::string(name));
  }
  // An undeclared type is an ordinary answer, null, while an undeclared namespace throws.
  const SchemaType* common_type(std::string_view name, std::string_view type) const override {
    const auto& common = spaces_.at(std::string(name)).common;
    const auto found = common.find(std::string(type));
    return found == common.end() ? nullptr : &found->second;
  }
  bool has_entity_type(std::string_view name, std::string_view type) const override {
    return spaces_.at(std::string(name)).entities.contains(std::string(type));
  }
  std::optional<std::string> namespace_name_error(std::string_view qualifier) const override {
    if (qualifier.empty() || (qualifier.front() >= '0' && qualifier.front() <= '9') ||
        qualifier.find(' ') != std::string_view::npos) {
      return "invalid name `" + std::string(qualifier) + "`";
    }
    return std::nullopt;
  }

 private:
  // Kept beside the map because the map sorts by name, while `namespaces()` must answer in the
  // order of insertion.
  std::vector<std::string> order_;
  std::map<std::string, Namespace> spaces_;
};

// The defaults `User` and `Doc` are what the expected leaves show wherever a test does not name
// its own principals or resources.
AppliesTo applies(SchemaType context, std::vector<std::string> principals = {"User"},
                  std::vector<std::string> resources = {"Doc"}) {
  return AppliesTo{std::move(principals), std::move(resources), std::move(context)};
}

// A parse failure is recorded without stopping the test, and an empty schema is returned. Later
// expectations then fail as well, so the parse error is the one to read first.
EventSchema schema_of(std::string_view text) {
  auto parsed = parse_event_schema(text);
  if (!parsed) ADD_FAILURE() << parsed.error();
  return parsed ? *parsed : EventSchema{};
}

// The failure of deriving, which deriving the shapes alone must give too.
std::string derive_error(std::string_view text, const HandSchema& policy) {
  // Both entry points run on the same input, so each message case also checks that they agree.
  // Success is reported as the text "(derived)", which lets tables list accepted and refused
  // inputs side by side.
  auto derived = derive(schema_of(text), policy);
  auto shapes = derive_shapes(schema_of(text), policy);
  std::string got = derived ? "(derived)" : derived.error();
  EXPECT_EQ(shapes ? "(derived)" : shapes.error(), got) << "the shapes alone: " << text;
  return got;
}

TEST(Derive, DefaultSchemaOrderFieldsAndPins) {
  HandSchema policy;
  // `write` is added before `read`, so the expected order below shows that actions come out sorted
  // by id and not as inserted.
  policy.ns("").actions["write"] = applies(
      record({{"input", record({{"path", other("__orvane::String")},
                                {"size", other("__orvane::Long")}})},
              {"output", record({{"ok", other("__orvane::Bool")}})}}),
      {"User", "Admin"}, {"Doc"});
  policy.ns("").actions["read"] = applies(record({}));
  policy.ns("Ns::Sub").actions["go"] = std::nullopt;

  auto derived = derive(schema_of(DEFAULT_EVENT_SCHEMA), policy);
  ASSERT_TRUE(derived) << derived.error();
  std::vector<std::string> order;
  for (const DerivedEvent& e : derived->events) {
    order.push_back(text_of(e.action_type) + " " + e.action + " " + e.kind +
                    (e.decision ? " decision" : ""));
  }
  // Three nested orders are visible: namespaces as the view lists them, actions within a
  // namespace, then the declarations of the event schema. Three actions times three kinds make
  // nine events.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "Action read request decision", "Action read response", "Action read error",
                       "Action write request decision", "Action write response",
                       "Action write error", "Ns.Sub.Action go request decision",
                       "Ns.Sub.Action go response", "Ns.Sub.Action go error"}));
  EXPECT_EQ(derived->max_window, (Interval{24, tast::TimeUnit::Hours}));
  EXPECT_EQ(derived->decision_kinds(), std::set<std::string>{"request"});

  // Each action takes three consecutive places: `read` has 0 to 2 and `write` 3 to 5, so index 4
  // is the response of `write`.
  const DerivedEvent& write_response = derived->events[4];
  EXPECT_EQ(leaves_of(write_response),
            "callerPrincipal: [User Admin], callerResource: [Doc], input.path: "
            "__orvane::String, input.size: __orvane::Long, output.ok: __orvane::Bool, requestId: "
            "String, sessionId: String");
  // Holds for the actions of `Ns::Sub` too: a missing applies-to part empties the entity lists but
  // does not remove the pin.
  for (const DerivedEvent& e : derived->events) {
    EXPECT_EQ(e.pins, std::vector<Pin>{scope_pin({"callerPrincipal"}, {"principal"})});
  }
  // Without applies-to: empty groups, entity type lists without names.
  const DerivedEvent& go_response = derived->events[7];
  EXPECT_EQ(go_response.fields.at("input"), group({}));
  EXPECT_EQ(go_response.fields.at("output"), group({}));
  EXPECT_EQ(leaves_of(go_response),
            "callerPrincipal: [], callerResource: [], requestId: String, sessionId: String");

  // A schema text that only sets the window is valid. It declares no events, so none are derived
  // although the policy has three actions.
  auto capped = derive(schema_of("max_window = 1h"), policy);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->max_window, (Interval{1, tast::TimeUnit::Hours}));
  EXPECT_TRUE(capped->events.empty());
}

TEST(Derive, ContextGroupsFollowAliasesAndDegradeToEmpty) {
  HandSchema policy;
  auto& root = policy.ns("");
  // The context is reached through two aliases, `Ctx` to `Inner` to a record, and its `input`
  // attribute through a third, `In`. Each has to be followed before the fields can be spread.
  root.common["Ctx"] = ref("Inner");
  root.common["Inner"] = record({{"input", ref("In")}});
  // Three kinds of attribute reference: a declared entity type, a qualified entity type of another
  // namespace, and a name that nothing declares.
  root.common["In"] = record({{"who", ref("User")}, {"tag", ref("Ns::Tag")}, {"n", ref("Nope")}});
  root.entities.insert("User");
  policy.ns("Ns").entities.insert("Tag");
  root.actions["alias"] = applies(ref("Ctx"));
  // The next four contexts offer no `input` record to spread: `input` is a scalar, `input` is
  // absent, the context itself is a scalar, or the context refers to a reserved name without a
  // declaration. Each must derive to an empty group and not to an error.
  root.actions["string"] = applies(record({{"input", other("__orvane::String")}}));
  root.actions["missing"] = applies(record({{"other", record({})}}));
  root.actions["scalar"] = applies(other("__orvane::Long"));
  root.actions["reserved"] = applies(ref("__orvane::Ctx"));

  auto derived = derive(schema_of("event <A>::e { ...inputs(A) }"), policy);
  ASSERT_TRUE(derived) << derived.error();
  ASSERT_EQ(derived->events.size(), 5u);
  std::map<std::string, std::string> by_action;
  for (const DerivedEvent& e : derived->events) by_action[e.action] = leaves_of(e);
  // References are printed as written; unknown unqualified names stay text leaves.
  EXPECT_EQ(by_action["alias"], "input.n: Nope, input.tag: Ns::Tag, input.who: User");
  EXPECT_EQ(by_action["string"], "");
  EXPECT_EQ(by_action["missing"], "");
  EXPECT_EQ(by_action["scalar"], "");
  EXPECT_EQ(by_action["reserved"], "");
  // Sorted by id the actions are alias, missing, reserved, scalar, string, so index 1 is
  // `missing`. The empty leaves text above cannot tell an empty group from an absent one; this
  // line shows that the group is there.
  EXPECT_EQ(derived->events[1].fields.at("input"), group({}));
}

TEST(Derive, NamedFieldsRecordsAndPinsInFieldOrder) {
  HandSchema policy;
  policy.ns("").actions["a"] = applies(record({}));
  // The fields are written z, g, p, r so that declaration order and sorted order differ.
  auto derived = derive(
      schema_of("event <A>::k { pin z: String = context.z, g: { pin t: Ns::T = context.org.t, "
                "h: { x: String } }, pin p: principalType(A) = principal.boss, "
                "r: resourceType(A) }"),
      policy);
  ASSERT_TRUE(derived) << derived.error();
  const DerivedEvent& e = derived->events.at(0);
  // Pins follow the declaration, with the nested `g.t` in the place of `g`. A context path loses
  // its leading `context`, so `context.org.t` becomes {"org", "t"}, whereas a scope path keeps
  // `principal` as its first part.
  EXPECT_EQ(e.pins, (std::vector<Pin>{context_pin({"z"}, {"z"}), context_pin({"g", "t"}, {"org", "t"}),
                                      scope_pin({"p"}, {"principal", "boss"})}));
  // The leaves, by contrast, are listed by path: `g.h.x` comes first although `z` was declared
  // first.
  EXPECT_EQ(leaves_of(e), "g.h.x: String, g.t: Ns::T, p: [User], r: [Doc], z: String");
}

// Actions declared alike share their derivation; each action's events must still be what
// deriving that action alone gives, whatever its neighbours. The shapes alternate, repeat after
// another shape, and differ in one part only (a principal type, a nested attribute's type, a
// reference that each namespace resolves to its own common type).
TEST(Derive, EveryActionAsDerivedAlone) {
  // The varying leaf sits two levels down, at `input.deep.x`, so a comparison of contexts that
  // stopped at the top level would take different shapes for equal ones.
  auto context = [](std::string leaf) {
    return record({{"input", record({{"n", other("__orvane::Long")}, {"deep", record({{"x", other(leaf)}})}})},
                   {"output", ref("Out")}});
  };
  struct Declared {
    std::string ns, action;
    std::optional<AppliesTo> applies;
  };
  // Row order must match derivation order, because the checks below compute event positions from
  // row numbers: the unnamed namespace is added first, and ids ascend within each namespace.
  const std::vector<Declared> table = {
      {"", "a0", std::nullopt},
      {"", "a1", applies(context("__orvane::String"))},
      {"", "a2", applies(context("__orvane::String"))},
      {"", "a3", applies(context("__orvane::Bool"))},
      {"", "a4", applies(context("__orvane::String"))},
      {"", "a5", applies(context("__orvane::String"), {"Admin"})},
      {"", "a6", std::nullopt},
      {"", "a7", std::nullopt},
      {"Ns", "b0", applies(context("__orvane::String"))},
      {"Ns", "b1", applies(context("__orvane::String"))},
      {"Ns", "b2", std::nullopt},
  };
  // Gives both namespaces a common type `Out` with different contents. The text of `a4` and `b0`
  // is then identical, yet their `output` groups must differ: `ok` in the unnamed namespace, `id`
  // in `Ns`. A result reused across namespaces would show up here.
  auto namespaced = [](HandSchema& policy, const std::string& ns) -> HandSchema::Namespace& {
    auto& space = policy.ns(ns);
    space.common["Out"] = ns.empty() ? record({{"ok", other("__orvane::Bool")}}) : record({{"id", ref("Id")}});
    space.entities.insert("Id");
    return space;
  };
  HandSchema all;
  for (const Declared& d : table) namespaced(all, d.ns).actions[d.action] = d.applies;
  const EventSchema events = schema_of(DEFAULT_EVENT_SCHEMA);
  auto derived = derive(events, all);
  ASSERT_TRUE(derived) << derived.error();
  // Eleven rows with three event kinds each give 33 events; the events of row i start at i * 3. It
  // has to be an assertion, as the loop indexes on the strength of it.
  ASSERT_EQ(derived->events.size(), table.size() * 3);
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The lone schema still gets the common types of its namespace, so `Out` resolves just as it
    // does in the full schema and any difference comes from the neighbours.
    HandSchema alone;
    namespaced(alone, table[i].ns).actions[table[i].action] = table[i].applies;
    auto single = derive(events, alone);
    ASSERT_TRUE(single) << single.error();
    ASSERT_EQ(single->events.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(derived->events[i * 3 + k], single->events[k]) << table[i].action << " " << k;
    }
  }
  // The shapes are told apart: a nested type, a principal type and the namespace's own types.
  EXPECT_NE(leaves_of(derived->events[1 * 3]), leaves_of(derived->events[3 * 3]));
  // Rows 4 and 5 have the same context and differ in the principal type, `User` against `Admin`.
  EXPECT_NE(leaves_of(derived->events[4 * 3]), leaves_of(derived->events[5 * 3]));
  // The + 1 picks the response event: 4 * 3 + 1 = 13 belongs to `a4` and 8 * 3 + 1 = 25 to `b0`.
  // The request events would not do, as only the spread of `output` reaches the types that differ.
  EXPECT_NE(leaves_of(derived->events[4 * 3 + 1]), leaves_of(derived->events[8 * 3 + 1]));

  // The shapes alone: the events of each run of like actions' first (a2 is like a1, a7 like a6,
  // b1 like b0), as `derive` gives them, in its order.
  auto shapes = derive_shapes(events, all);
  ASSERT_TRUE(shapes) << shapes.error();
  std::vector<DerivedEvent> firsts;
  // Runs are formed from neighbours, not from all equal shapes: `a4` equals `a1`, but `a3` stands
  // between them, so row 4 starts a run of its own. Eight runs remain of the eleven rows, hence 24
  // events.
  for (std::size_t i : {0, 1, 3, 4, 5, 6, 8, 10}) {
    for (std::size_t k = 0; k < 3; ++k) firsts.push_back(derived->events[i * 3 + k]);
  }
  EXPECT_EQ(shapes->events, firsts);
  EXPECT_EQ(shapes->decision_kinds(), derived->decision_kinds());
}

// Deriving the shapes alone gives the decision kinds and the universal pins of every action's
// events, whichever pins the declarations share.
TEST(Derive, ShapesGiveEveryActionsKindsAndUniversalPins) {
  HandSchema policy;
  // The actions form three runs: a, b and c alike, then d with another principal, then e and f
  // without applies-to. The count checked in the loop rests on this.
  for (const char* action : {"a", "b", "c"}) policy.ns("").actions[action] = applies(record({}));
  policy.ns("").actions["d"] = applies(record({}), {"Admin"});
  policy.ns("Ns").actions["e"] = std::nullopt;
  policy.ns("Ns").actions["f"] = std::nullopt;
  // The texts cover different ways of sharing pins: the default schema, `z` pinned by both
  // declarations, `z` pinned by one of two, and no pins at all. The second and third also move the
  // decision between the two declarations.
  const std::string_view texts[] = {
      DEFAULT_EVENT_SCHEMA,
      "decision event <A>::k { pin z: String = context.z, pin callerPrincipal: principalType(A) = principal }\n"
      "event <A>::l { pin z: String = context.z }",
      "event <A>::k { pin z: String = context.z }\ndecision event <A>::l { x: String }",
      "event <A>::k { x: String }",
  };
  for (std::string_view text : texts) {
    const EventSchema events = schema_of(text);
    auto derived = derive(events, policy);
    auto shapes = derive_shapes(events, policy);
    ASSERT_TRUE(derived && shapes) << text;
    // Three runs times the number of declarations: six events for a text with two declarations,
    // where the full derivation has twelve.
    EXPECT_EQ(shapes->events.size(), 3 * events.decls.size()) << text;
    EXPECT_EQ(shapes->decision_kinds(), derived->decision_kinds()) << text;
    EXPECT_TRUE(universal_pins(shapes->events) == universal_pins(derived->events)) << text;
  }
  // Where every declaration pins `z`, every action's events hold it.
  auto derived = derive(schema_of(texts[1]), policy);
  ASSERT_TRUE(derived);
  // In this text `k` also pins `callerPrincipal` but `l` does not, so that pin is not universal
  // and `z` alone remains.
  const std::vector<UniversalPin> z{UniversalPin{{"z"}, {"z"}, true}};
  EXPECT_TRUE(universal_pins(derived->events) == z);
}

TEST(Derive, FieldMessages) {
  HandSchema policy;
  policy.ns("").actions["act"] = applies(record({{"input", record({})}}));
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // When a spread and a named field clash, the later of the two decides the message: `output:
  // String, ...outputs(B)` is reported for the spread, `...inputs(A), input: String` for the named
  // field. Names have to be unique per level only, so `x` inside `g` never clashes with an outer
  // `x`, as the accepted last case shows.
  const Case cases[] = {
      {"event <A>::k { ...inputs(A), ...inputs(A) }",
       "the `input` field group produced by `...inputs(A)` (on `act::k`) collides with another "
       "field named `input`; a spread group and a named field may not share a name"},
      {"event <B>::k { output: String, ...outputs(B) }",
       "the `output` field group produced by `...outputs(A)` (on `act::k`) collides with another "
       "field named `output`; a spread group and a named field may not share a name"},
      {"event <A>::k { ...inputs(A), input: String }",
       "event-schema field `input` (injected on `act::k`) collides with the `input` field group "
       "produced by a spread; a named field may not shadow a spread group"},
      {"event <A>::k { x: String, g: { x: String }, x: Long }",
       "event-schema field `x` is defined more than once on `act::k`; field names must be unique "
       "at each level"},
      // A fault inside a nested record is reported before the duplicate it would make.
      {"event <A>::k { g: String, g: { y: outputs(A) } }",
       "selector `outputs` cannot be used as a field type (it yields a field record, not a type); "
       "spread it with `...` instead"},
      {"event <A>::k { ...principalType(A) }",
       "selector `principalType` cannot be spread (it yields entity types, not a field record); "
       "use it as a field type instead"},
      {"event <A>::k { ...resourceType(A) }",
       "selector `resourceType` cannot be spread (it yields entity types, not a field record); "
       "use it as a field type instead"},
      {"event <A>::k { x: inputs(A) }",
       "selector `inputs` cannot be used as a field type (it yields a field record, not a type); "
       "spread it with `...` instead"},
      {"event <A>::k { x: String, g: { x: String, h: { x: String } } }", "(derived)"},
  };
  for (const Case& c : cases) EXPECT_EQ(derive_error(c.text, policy), c.message) << c.text;
}

TEST(Derive, ReferenceResolutionAndLimits) {
  struct Case {
    std::string_view label;
    SchemaType input;
    std::string_view message;
  };
  // A chain of inline records `depth` levels below the `input` group.
  auto nested = [](int depth) {
    // Built from the inside out: nested(0) is the plain leaf and nested(2) is {a: {a: Long}}.
    SchemaType type = other("__orvane::Long");
    for (int i = 0; i < depth; ++i) type = record({{"a", std::move(type)}});
    return type;
  };
  // Shared by two cases, since a type that contains itself and a pure alias loop are both stopped
  // by the limit on aliases.
  const std::string alias_message =
      "event-schema field type aliases through more than 64 common types; the action schema "
      "likely has a cyclic type definition";
  // The depth cases sit on both sides of the limit: 64 levels pass and 65 fail. For qualified
  // references the namespace decides: `Ns` is declared but lacks `Missing`, which is an error,
  // while `Other` is not declared at all, so the reference is kept as text.
  const Case cases[] = {
      {"self through an attribute", ref("Self"), alias_message},
      {"pure alias cycle", ref("Loop1"), alias_message},
      {"65 inline levels below input", nested(65),
       "event-schema field record nests deeper than 64 levels; the action schema likely has a "
       "cyclic type definition"},
      {"64 inline levels below input", nested(64), "(derived)"},
      {"fan out", ref("Fan0"),
       "event-schema field record expands to more than 10000 fields; the action schema likely has "
       "a type whose nesting fans out exponentially"},
      {"qualified, namespace declares neither", ref("Ns::Missing"),
       "type reference `Ns::Missing` does not resolve to a declared common type"},
      {"qualified, no such namespace", record({{"m", ref("Other::Missing")}}), "(derived)"},
      {"bad namespace", record({{"m", ref("1x::T")}}),
       "bad namespace `1x` in type reference: invalid name `1x`"},
      {"unnamed common type is not seen from Ns", ref("Ns::UsesRoot"), "(derived)"},
  };
  for (const Case& c : cases) {
    HandSchema policy;
    auto& root = policy.ns("");
    // Each round passes one alias and one record. The expected message is the one about aliases,
    // so alias steps are counted on through nested records and do not start again at each
    // attribute.
    root.common["Self"] = record({{"self", ref("Self")}});
    root.common["Loop1"] = ref("Loop2");
    root.common["Loop2"] = ref("Loop1");
    // Each level has two attributes of the next level: 2^14 visited types.
    for (int i = 0; i < 14; ++i) {
      // Doubling fourteen times from `Fan0` reaches 2^14 = 16384 copies of `Fan14`, above the
      // 10000 limit, while the depth of 14 stays far below 64. That keeps this case apart from the
      // nesting limit.
      root.common["Fan" + std::to_string(i)] =
          record({{"l", ref("Fan" + std::to_string(i + 1))}, {"r", ref("Fan" + std::to_string(i + 1))}});
    }
    root.common["Fan14"] = other("__orvane::Long");
    root.common["RootOnly"] = record({{"x", other("__orvane::Long")}});
    // An unqualified reference written in `Ns` to a type that only the unnamed namespace declares.
    policy.ns("Ns").common["UsesRoot"] = record({{"y", ref("RootOnly")}});
    root.actions["act"] = applies(record({{"input", c.input}}));
    // The input of every case is placed under `input`, so a single event declaration exercises
    // them all, both with the events and with the shapes alone.
    EXPECT_EQ(derive_error("event <A>::k { ...inputs(A) }", policy), c.message) << c.label;
  }

  // What the unresolved references above derive to.
  HandSchema policy;
  policy.ns("Ns").common["UsesRoot"] = record({{"y", ref("RootOnly")}});
  // Empty on purpose: if `Ns` could see this type, `y` would become a group without leaves. The
  // leaf `input.u.y: RootOnly` below therefore shows that the reference stayed unresolved.
  policy.ns("").common["RootOnly"] = record({});
  policy.ns("").actions["act"] =
      applies(record({{"input", record({{"m", ref("Other::Missing")}, {"u", ref("Ns::UsesRoot")}})}}));
  auto derived = derive(schema_of("event <A>::k { ...inputs(A) }"), policy);
  ASSERT_TRUE(derived) << derived.error();
  EXPECT_EQ(leaves_of(derived->events[0]), "input.m: Other::Missing, input.u.y: RootOnly");
}

TEST(Derive, ParseFailureOfThePolicySchemaText) {
  // The parser's own text is kept whole behind a fixed prefix.
  EXPECT_EQ(action_schema_parse_error("unexpected token `}`"),
            "parse action schema: unexpected token `}`");
}

}  // namespace
