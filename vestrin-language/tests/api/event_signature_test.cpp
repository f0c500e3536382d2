// The runtime's copies of derived events.
#include "vestrin_language/api/event_signature.h"

#include <gtest/gtest.h>

#include "vestrin_language/event_schema/derive.h"
#include "vestrin_language/event_schema/parse.h"

namespace vestrin_language::api {
namespace {

using event_schema::EntityTypes;
using event_schema::TypeText;

TEST(EventSignature, CopiesEachDerivedEvent) {
  auto schema = event_schema::parse_event_schema(
      "decision event <A>::request { pin who: principalType(A) = principal, "
      "g: { b: String, pin t: Long = context.org.t }, a: Long }\n"
      "event <A>::done { x: String }");
  ASSERT_TRUE(schema) << schema.error();
  // The single action meets both event templates, which gives two events in the order they are
  // declared. `U` is the action's principal type, so `principalType(A)` becomes `U` below.
  auto derived = event_schema::derive(
      *schema, std::string_view("namespace Ns::Sub { entity U; action \"go\" appliesTo { principal: U, resource: U }; }"));
  ASSERT_TRUE(derived) << derived.error();
  ASSERT_EQ(derived->events.size(), 2u);

  const EventSignature request = event_signature(derived->events[0]);
  // The namespace is the action type's path without its last part, `Action`.
  EXPECT_EQ(request.namespace_, (std::vector<std::string>{"Ns", "Sub"}));
  EXPECT_EQ(request.action, "go");
  EXPECT_EQ(request.kind, "request");
  EXPECT_TRUE(request.decision);
  // Leaves sorted by their dotted path.
  EXPECT_EQ(request.fields, (std::vector<EventFieldPath>{
                                {{"a"}, TypeText{"Long"}},
                                {{"g", "b"}, TypeText{"String"}},
                                {{"g", "t"}, TypeText{"Long"}},
                                {{"who"}, EntityTypes{{"U"}}},
                            }));
  // Pins keep their declared order, `who` before `g.t`, while the fields above are sorted. A
  // pinned field is still listed among the fields. The `context` prefix is dropped from the source
  // path and marked by 'c', so `context.org.t` becomes {"org", "t"}.
  EXPECT_EQ(request.pins, (std::vector<EventPin>{{{"who"}, {"principal"}, 'p'},
                                                 {{"g", "t"}, {"org", "t"}, 'c'}}));

  const EventSignature done = event_signature(derived->events[1]);
  EXPECT_FALSE(done.decision);
  EXPECT_TRUE(done.pins.empty());
  EXPECT_EQ(done.fields, (std::vector<EventFieldPath>{{{"x"}, TypeText{"String"}}}));

  // Outside any namespace the action type is `Action` alone, which must leave an empty namespace.
  event_schema::DerivedEvent root_action;
  root_action.action_type = std::vector<std::string>{"Action"};
  EXPECT_TRUE(event_signature(root_action).namespace_.empty());
}

}  // namespace
}  // namespace vestrin_language::api
