// The temporal dialect: windows, entity literals and paths, the order of a field's findings
// with their placement, the help table and rendering.
#include <gtest/gtest.h>

#include "extension/temporal/validate/support.h"
#include "vestrin_language/event_schema/derive.h"
#include "vestrin_language/extension/temporal/validate/temporal_dialect.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::extension;
using namespace vestrin_language::extension::temporal;
using namespace vestrin_language::extension::temporal::validate;
namespace testing = vestrin_language::extension::temporal::validate::testing;
namespace ast = vestrin_language::extension::temporal::ast;

using namespace testing;

// Being static, the view outlives each call, so the reference can serve as a default argument in
// the entity test and be used again by the path test.
const schema_info::SchemaInfo& info() {
  static const auto view = schema_info::SchemaInfo::from_validator_schema(schema_from());
  return view;
}

// Strips findings to their messages, keeping order and repeats, so the tests can compare against
// plain lists.
std::vector<std::string> messages(const std::vector<LeafError>& found) {
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(f.message);
  return out;
}

// A window is checked for three things: that it is positive, that its length in seconds fits 64
// bits, and that it is no longer than the event schema's maximum. Each bad window here gives one
// message.
TEST(TemporalDialect, Windows) {
  // The maximum for all cases. It is inclusive: `24h` passes and `25h` does not.
  const ast::Interval day{24, ast::TimeUnit::Hours};
  // `w` is pasted into the block as written. The reader lets zero and negative windows through, so
  // refusing them is left to this check.
  const auto windows = [&](const std::string& w) {
    std::vector<LeafError> out;
    check_windows(field("formerly within " + w + R"( A::"a"::ev {})").temporal.condition, day, out);
    return messages(out);
  };
  const auto positive = [](const char* w) {
    return "temporal window `" + std::string(w) +
           "` must be positive; a zero or negative window matches no events, silently disabling this guard";
  };
  EXPECT_EQ(windows("24h"), std::vector<std::string>{});
  EXPECT_EQ(windows("25h"), std::vector<std::string>{
                                "temporal window `25h` exceeds the maximum allowed window `24h` set by the event "
                                "schema's `max_window`; shorten this window to at most `24h`, or raise `max_window` "
                                "in the event schema"});
  EXPECT_EQ(windows("0s"), std::vector<std::string>{positive("0s")});
  EXPECT_EQ(windows("-3m"), std::vector<std::string>{positive("-3m")});
  // The largest 64-bit signed value is 9223372036854775807, and a day has 86400 seconds.
  // 106751991167301 days make 9223372036854806400 seconds, just past it, so the length cannot be
  // worked out and compared with the maximum.
  EXPECT_EQ(windows("106751991167301d"),
            std::vector<std::string>{"temporal window `106751991167301d` is too large; its length in seconds overflows "
                                     "a 64-bit integer. Use a smaller window."});
  // One day less is 9223372036854720000 seconds, which still fits. The window then reaches the
  // ordinary comparison and is refused for exceeding `24h`, so the overflow limit is exact to the
  // day.
  EXPECT_NE(windows("106751991167300d").front().find("exceeds the maximum"), std::string::npos);
}

// An entity literal must name a type the schema declares, and for an enum type also one of its
// listed ids.
TEST(TemporalDialect, EntityLiterals) {
  // `lit` becomes the argument of a predicate field, so the check has to look inside predicates to
  // find it. The schema view can be swapped for the case of a schema with no entity types.
  const auto entities = [](const std::string& lit, const schema_info::SchemaInfo& view = info()) {
    std::vector<LeafError> out;
    check_entity_types(field(R"(A::"a"::ev { f: )" + lit + " }").temporal.condition, view, out);
    return messages(out);
  };
  // `Action` passes with or without a namespace although it is not among the known types listed in
  // the message below.
  EXPECT_EQ(entities(R"(Action::"x")"), std::vector<std::string>{});
  EXPECT_EQ(entities(R"(Ns::Action::"x")"), std::vector<std::string>{});
  EXPECT_EQ(entities(R"(User::"x")"), std::vector<std::string>{});
  EXPECT_EQ(entities(R"(Color::"a")"), std::vector<std::string>{});
  EXPECT_EQ(entities(R"(Color::"c")"), std::vector<std::string>{
                                           "`Color` is an enum entity type; `\"c\"` is not one of its permitted ids "
                                           "(\"a\", \"b\")"});
  // The literal is found inside an array too. The known types are ordered by their name without
  // the namespace, so `Ns::Doc` stands between `Color` and `Group` as `Doc`.
  EXPECT_EQ(entities(R"([Nope::"x"])"),
            std::vector<std::string>{"unknown entity type `Nope`; known entity types: Admin, Color, Ns::Doc, Group, User"});
  // With no declared types there is nothing to list, and the message says so in place of an empty
  // list.
  const auto empty = schema_info::SchemaInfo::from_validator_schema(schema_from(""));
  EXPECT_EQ(entities(R"(Nope::"x")", empty),
            std::vector<std::string>{"unknown entity type `Nope`; the schema declares no entity types"});
}

TEST(TemporalDialect, Paths) {
  // Checks one path, written as the left side of `== 1`. `principal` is the rule's scope for the
  // principal; the resource is left open in all cases.
  const auto paths = [](const std::string& term, ScopeConstraint principal = any(), const char* action = "view") {
    std::vector<LeafError> out;
    const auto f = field(R"(A::"a"::ev {} && )" + term + " == 1");
    // The action is dereferenced at once, so `action` must be a name the schema declares.
    check_context_fields(f.temporal.condition, *info().action(std::nullopt, action), principal, any(), out);
    return messages(out);
  };
  // The wording depends on where the path breaks: a missing first segment is blamed on the action,
  // a missing later one on the record, and a step into a value such as an `int` on that value not
  // being a record.
  EXPECT_EQ(paths("context.nope"),
            std::vector<std::string>{"action `view` has no context field `nope` for `context.nope`"});
  EXPECT_EQ(paths("context.input.nope"),
            std::vector<std::string>{"record has no field `nope` in `context.input.nope` path"});
  EXPECT_EQ(paths("context.input.amount.x"), std::vector<std::string>{"`x` accesses a field of a non-record type"});
  EXPECT_EQ(paths("context.input.amount"), std::vector<std::string>{});
  // With an open scope the principal may be an `Admin` or a `User`, and an attribute has to exist
  // on each of them. Only `Admin` has `rec`, so `User` is named.
  EXPECT_EQ(paths("principal.rec"),
            std::vector<std::string>{
                "`principal.rec` does not resolve for every entity the rule's `principal` may be: `User` declares no "
                "attribute `rec`, so for those requests the comparison can never match and the condition is "
                "permanently false. Narrow the rule's scope (`principal is <type>`) if only some types are meant."});
  // The scope `is Admin` leaves `User` out, and the same path resolves.
  EXPECT_EQ(paths("principal.rec", is("Admin")), std::vector<std::string>{});
  EXPECT_EQ(paths("principal.name.first"),
            std::vector<std::string>{"`first` accesses a field of a non-record type in `principal.name.first`"});
  // Both types have `level`, but as `int` on one and `string` on the other, so the path exists and
  // still has no single type to check against.
  EXPECT_EQ(paths("principal.level"),
            std::vector<std::string>{"`principal.level` has a different type on each entity the action's `principal` "
                                     "may be (`int`, `string`), so the condition cannot be checked against one type; "
                                     "it is evaluated whichever entity the request carries"});
  // The bare variable has no attribute to resolve, so there is nothing to report.
  EXPECT_EQ(paths("principal"), std::vector<std::string>{});
}

// Help is looked up from the text of the message alone. Rewording a check's message can therefore
// lose its help, and these rows tie the two together.
TEST(TemporalDialect, HelpRows) {
  struct Case {
    std::string message;
    std::string help_start;  // empty: no help
  };
  // Several messages are cut down to the part that picks the help. Two rows expect none: a text
  // that has `argument` and `expects` but not the form of a real argument finding, and the message
  // for a window that is not positive.
  const std::vector<Case> cases{
      {"comparison requires numeric operands on both sides, got `a` and `b`", "ordering comparisons"},
      {"equality requires both sides to have the same type, got `a` and `b`", "== and != compare"},
      {"argument `f` of `a` expects `x` but got `y`", "predicate field types"},
      {"x argument `f` expects", ""},
      {"cannot sum `v`: ...", "only `Long` fields"},
      {"unknown entity type `X`; ...", "entity types must be declared"},
      {"`C` is an enum entity type; `\"c\"` is not one of its permitted ids (\"a\")", "enum entity types restrict"},
      {"x must be of the form `context.input.<field>`", "temporal conditions access context fields"},
      {"action has no input field x", "check the field name against the action's input"},
      {"record has no field `x` in `context.y` path", "the path traverses"},
      {"`x` accesses a field of a non-record type", "dot-access"},
      {"temporal window `25h` exceeds the maximum allowed window `24h`", "every temporal `within` window"},
      {"... a `tp` variable must be declared `Timepoint`", "`tp(t)` binds"},
      {"this `when`/`unless` conjunct does not vary with the current timepoint; it monitors nothing",
       "every temporal conjunct"},
      {"`A::\"a\"::ev` does not name a declared event", "check the action name and event kind"},
      {"predicate mentions field `f`, which is not declared", "check the field name against the event schema"},
      {"existential variable `x` is not range-restricted by any positive atom in the `exists` body",
       "an `exists` variable"},
      {"variable `x` is not range-restricted by a preceding conjunct", "filters (ordering"},
      {"an aggregate may appear only as the immediate operand of a comparison", "aggregates (`sum`/`count`)"},
      {"sums `v`, which is not in its `for` domain", "the `sum` bound variable"},
      {"`x` is used in the aggregation body but is bound by neither", "every free variable"},
      {"temporal window `0s` must be positive", ""},
  };
  std::string faults;
  for (const auto& c : cases) {
    const auto help = temporal_help(c.message);
    // The empty case needs its own branch: every string starts with the empty string, so
    // `starts_with` alone would accept any help where none is wanted.
    const bool ok = c.help_start.empty() ? !help : help && help->starts_with(c.help_start);
    if (!ok) faults += c.message + " -> " + help.value_or("(none)") + "\n";
  }
  EXPECT_EQ(faults, "");
}

// One block breaks several rules at once, which fixes the order in which the checks report and the
// stretch of source each finding points at.
TEST(TemporalDialect, OrderAndPlacementOfOneField) {
  const auto schema = schema_from();
  // Only the maximum window is set and no event is declared, so the predicate `A::"a"::ev` is
  // itself a finding.
  auto events = std::make_shared<event_schema::DerivedEventSchema>();
  events->max_window = ast::Interval{24, ast::TimeUnit::Hours};
  const std::string text = R"(A::"a"::ev {} && formerly within 25h (Nope::"x" == context.input.nope) && context.input.amount > 1)";
  // The last argument is where the block starts in the policy source. Spans in findings count from
  // the start of that source, not of the block.
  const auto f = field(text, {{"view", {}}}, any(), any(), 10);
  // Ten spaces stand in for the policy text before the block, matching the offset of 10 given to
  // the field.
  const auto source = orvane_policy_core::parser::share_source(std::string(10, ' ') + text);
  const dialect::DialectContext context{orvane_policy::Schema(schema), events, source};
  const auto found = TemporalDialect{}.validate({f}, context);
  std::vector<std::string> got;
  // Each finding is shown as the first 24 characters of its message and the source text under its
  // span. `end` is one past the last character, so `end - start` is the length.
  for (const auto& x : found) got.push_back(x.message.substr(0, 24) + " @ " + std::string(source->substr(x.start, x.end - x.start)));
  // `A::"a"::ev {}` is 13 characters and ` && ` is 4, so the second conjunct starts at 17. It runs
  // up to the last ` && `, which leaves the whole `formerly` condition.
  const std::string cond = text.substr(17, text.rfind(" && ") - 17);
  // The entity, path and timepoint findings inside `formerly` point at this comparison without its
  // parentheses, while the window finding covers the operator as well.
  const std::string inner = R"(Nope::"x" == context.input.nope)";
  // The order is by check first: events, windows, entity types, paths, then timepoints. Within the
  // timepoint check it follows the text, so the operator's body comes before the last conjunct.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "predicate `A::\"a\"::ev` d @ " + text,  // the event check covers the whole block
                     "temporal window `25h` ex @ " + cond,
                     "unknown entity type `Nop @ " + inner,
                     "record has no field `nop @ " + inner,
                     "this temporal operator's @ " + inner,
                     "this `when`/`unless` con @ context.input.amount > 1",
                 }));
  // Stops the test before `found[0]` is read from an empty list.
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].start, 10u);
  EXPECT_EQ(found[0].end, 10u + text.size());

  // `run` wraps the findings of `validate` as errors, one for one and in the same order, and adds
  // the help.
  auto out = TemporalDialect{}.run(std::vector<api::TemporalField>{f}, context);
  EXPECT_TRUE(out.warnings.empty());
  ASSERT_EQ(out.errors.size(), found.size());
  // `errors[1]` is the window finding, chosen because its message has a help text. `get_if` gives
  // null for any other kind of error, so the pointer is asserted before it is used.
  const auto* dialect = std::get_if<error::DialectFinding>(&out.errors[1].variant());
  ASSERT_NE(dialect, nullptr);
  EXPECT_EQ(dialect->dialect, "temporal");
  EXPECT_EQ(dialect->finding.help, temporal_help(found[1].message));
  EXPECT_EQ(dialect->finding.span.offset, found[1].start);
  // With no temporal fields there is nothing to report, even though the context still holds a
  // schema and events.
  EXPECT_TRUE(TemporalDialect{}.validate({}, context).empty());
}

}  // namespace
