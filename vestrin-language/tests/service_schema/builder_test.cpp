/*
 * Builds service schemas through the builder and checks what `build()` hands back: a schema
 * holding a parsed event schema and macro text, or an event-schema error. The cases differ in
 * which texts are set and how often. Event-schema text is judged when `build()` runs, so setters
 * can be chained freely and only the final state counts.
 */
#include "vestrin_language/service_schema/builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vestrin_language/event_schema/ast.h"
#include "vestrin_language/event_schema/parse.h"
#include "vestrin_language/policy_set/default_macros.h"

namespace vestrin_language::service_schema {
namespace {

TEST(ServiceSchemaBuilder, DefaultsAreTheBuiltInSchemaAndMacros) {
  ServiceSchema schema = defaults();
  ASSERT_NE(schema.event_schema, nullptr);
  ASSERT_EQ(schema.event_schema->decls.size(), 3u);
  EXPECT_EQ(schema.macros, policy_set::DEFAULT_MACROS);
  EXPECT_FALSE(schema.providers);
  // Read once and shared: every build without a text of its own holds the same schema, the one
  // its fixed text reads as.
  auto parsed = event_schema::parse_event_schema(event_schema::DEFAULT_EVENT_SCHEMA);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*schema.event_schema, *parsed);
  ASSERT_TRUE(event_schema::builtin_event_schema());
  // Compares the pointers, not the contents as above, so a second parse giving an equal schema
  // would still fail here.
  EXPECT_EQ(defaults().event_schema, *event_schema::builtin_event_schema());
  auto built = ServiceSchemaBuilder{}.macros_str("").build();
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_EQ(built->event_schema, schema.event_schema);
}

TEST(ServiceSchemaBuilder, RefusesOnlyEmptyOrWhiteSpaceText) {
  const std::string expected = "event schema error: " + std::string(empty_event_schema_message);
  std::string faults;
  // The third text is white space outside ASCII, a no-break space and an em space, so a check for
  // ASCII blanks alone would miss it.
  for (std::string text : {"", "  \n\t", "\u00a0\u2003\n"}) {
    auto built = ServiceSchemaBuilder{}.event_schema_str(text).build();
    if (built || built.error().display() != expected) faults += "[" + text + "] ";
  }
  EXPECT_EQ(faults, "");
  // A comment is not blank text, so it gets past the emptiness check and parses to zero
  // declarations.
  auto comments = ServiceSchemaBuilder{}.event_schema_str("// nothing declared\n").build();
  ASSERT_TRUE(comments) << comments.error().display();
  EXPECT_TRUE(comments->event_schema->decls.empty());
}

TEST(ServiceSchemaBuilder, ParserMessagesAreWrapped) {
  auto built = ServiceSchemaBuilder{}.event_schema_str("max_window = 0h").build();
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().display().starts_with("event schema error: ")) << built.error().display();
  ASSERT_TRUE(built.error().as<api::Error::EventSchema>());
}

TEST(ServiceSchemaBuilder, LaterTextReplacesEarlierAndMacrosMayBeGiven) {
  // The first, empty text would make `build()` fail if it were kept, so success shows that it was
  // replaced.
  auto built = ServiceSchemaBuilder{}
                   .event_schema_str("")
                   .event_schema_str("decision event <A>::request { }\n")
                   .macros_str("")
                   .build();
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_EQ(built->event_schema->decls.size(), 1u);
  // Macros set to empty stay empty; the built-in library is not put back.
  EXPECT_EQ(built->macros, "");
}

}  // namespace
}  // namespace vestrin_language::service_schema
