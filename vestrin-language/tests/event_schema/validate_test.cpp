// The event predicate check: its three messages and what it visits.
#include <gtest/gtest.h>

#include "support.h"
#include "vestrin_language/event_schema/validate.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::event_schema;
namespace testing = vestrin_language::event_schema::testing;

using namespace testing;

// An empty optional from `validate_condition` means no problem and becomes "ok", so one string
// comparison covers accepted and refused text alike. Text that does not parse still fails the
// test, because `condition_of` records a failure before it returns its placeholder.
std::string checked(std::string_view text, const DerivedEventSchema& schema) {
  const std::optional<std::string> problem = validate_condition(condition_of(text), schema);
  return problem ? *problem : "ok";
}

// The leaf paths of the `read` request in `default_like_schema`, in the sorted order the message
// lists them. The group `input` appears only through its leaf, `input.path`. A field added to that
// fixture must be added here too.
constexpr std::string_view read_leaves =
    "callerPrincipal, callerResource, input.path, requestId, sessionId";

TEST(ValidateCondition, MessagesAndWhatIsVisited) {
  DerivedEventSchema schema = default_like_schema();
  // A second `read` request under another action type, with no fields and no `response` beside it.
  // It shows that `Action` events do not answer for `Ns::Action`, and what the message looks like
  // with an empty field list.
  schema.events.push_back(event({"Ns", "Action"}, "read", "request", {}, {}));
  const std::string not_declared =
      "predicate `Action::\"read\"::request` mentions field `{}`, which is not declared on that "
      "event (declared fields: " + std::string(read_leaves) + ")";
  // Fills the path into a copy of the template, so each case starts from an unfilled `{}`. It fits
  // only faults on `Action::"read"::request`, since head and field list are fixed.
  auto undeclared = [&](std::string_view path) {
    std::string out = not_declared;
    out.replace(out.find("{}"), 2, path);
    return out;
  };
  struct Case {
    std::string_view text;
    // Owned, unlike `text`: `undeclared` returns a temporary string that a view would outlive.
    std::string expected;
  };
  // An empty group such as `output` is still reported as a group, though it adds no leaf to a
  // listing. A path that runs on past a leaf, `requestId.x`, counts as undeclared.
  const Case cases[] = {
      {R"(Action::"read"::request { callerPrincipal: principal, input.path: "x" })", "ok"},
      {R"(Action::"read"::reply {})",
       "predicate `Action::\"read\"::reply` does not name a declared event (no event kind `reply` "
       "derived for action `read`)"},
      // The full action type path is needed; an empty path never finds an event.
      {R"(Ns::Action::"read"::response {})",
       "predicate `Ns::Action::\"read\"::response` does not name a declared event (no event kind "
       "`response` derived for action `read`)"},
      {R"(Ns::Action::"read"::request { x: 1 })",
       "predicate `Ns::Action::\"read\"::request` mentions field `x`, which is not declared on "
       "that event (declared fields: )"},
      {R"(Action::"read"::request { input: 1 })",
       "predicate `Action::\"read\"::request` mentions `input`, which is a field group, not a "
       "field; address a field inside it (e.g. `input.<field>`)"},
      {R"(Action::"read"::response { output: 1 })",
       "predicate `Action::\"read\"::response` mentions `output`, which is a field group, not a "
       "field; address a field inside it (e.g. `output.<field>`)"},
      {R"(Action::"read"::request { input.nope: 1 })", undeclared("input.nope")},
      {R"(Action::"read"::request { requestId.x: 1 })", undeclared("requestId.x")},
      // Of two faults, the left one; inside operators, exists, since and aggregate bodies.
      {R"(Action::"read"::request { a: 1 } && Action::"read"::request { b: 1 })", undeclared("a")},
      {R"(Action::"read"::request {} since within 1h (!formerly within 1h (Action::"read"::request { c: 1 })))",
       undeclared("c")},
      {R"(exists (x: Long). (previous within 1h (Action::"read"::request { d: x })))", undeclared("d")},
      {R"(1 < (count for (t: Timepoint). where Action::"read"::request { e: 1 } && tp(t)))",
       undeclared("e")},
      // Aggregates inside arrays or field blocks are not visited.
      {R"([(count for (t: Timepoint). where Action::"read"::request { f: 1 })] == 1)", "ok"},
      {R"(Action::"read"::request { requestId: (count for (t: Timepoint). where Action::"read"::nope {}) })",
       "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(checked(c.text, schema), c.expected) << c.text;
}

TEST(ValidateCondition, QualifiedHead) {
  EXPECT_EQ(qualified_head({"Action"}, "read", "request"), "Action::\"read\"::request");
  EXPECT_EQ(qualified_head({"Ns", "Sub", "Action"}, "go", "x"), "Ns::Sub::Action::\"go\"::x");
  // With no type parts, no leading `::` is left before the quoted action.
  EXPECT_EQ(qualified_head({}, "read", "request"), "\"read\"::request");
}

TEST(DerivedEvents, LeafListingsAndLookups) {
  // The order differs because `a` is a prefix of `a-c`, while in the dotted text `-` sorts before
  // `.`. The empty group `g` yields no leaf, hence two leaves from three fields.
  DerivedEvent e = event({"Action"}, "a", "k", {},
                         {{"a", group({{"b", leaf("T")}})}, {"a-c", entities({"U", "V"})},
                          {"g", group({})}});
  EXPECT_EQ(e.fields.begin()->first, "a");  // the map holds `a` before `a-c` ...
  const auto leaves = e.leaf_fields();      // ... the listing sorts `a-c` before `a.b`
  // Fatal on a mismatch, since the lines below index both entries.
  ASSERT_EQ(leaves.size(), 2u);
  EXPECT_EQ(leaves[0].first, (std::vector<std::string>{"a-c"}));
  EXPECT_EQ(std::get<EntityTypes>(leaves[0].second).names, (std::vector<std::string>{"U", "V"}));
  EXPECT_EQ(leaves[1].first, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(std::get<TypeText>(leaves[1].second).text, "T");
  EXPECT_EQ(e.declared_paths(), (std::vector<std::string>{"a-c", "a.b"}));

  const DerivedEventSchema schema = default_like_schema();
  // Three kinds per action, `read` first: `write` starts at index 3 and its `error` is 5.
  // Comparing addresses shows that `get` points into `events` and does not return a copy.
  EXPECT_EQ(schema.get({"Action"}, "write", "error"), &schema.events[5]);
  EXPECT_EQ(schema.get({"Ns", "Action"}, "write", "error"), nullptr);
  EXPECT_EQ(schema.get({"Action"}, "write", "reply"), nullptr);
  // Both `request` events have `decision` set, and the set folds them into one kind.
  EXPECT_EQ(schema.decision_kinds(), std::set<std::string>{"request"});
}

}  // namespace
