// The derivation's view of a schema document: namespaces, actions, applies-to parts, lookups.
#include <gtest/gtest.h>

#include "orvane_policy_core/validator/orvane_schema/from_text.h"
#include "vestrin_language/api/lower/schema_view.h"

namespace vestrin_language::api {
namespace {

TEST(DocumentSchemaView, AnswersFromTheDocument) {
  auto doc = orvane_policy_core::validator::orvane_schema::from_orvaneschema_str(
      "type T = { a: Long, r: { b: Set<String> } };\n"
      "entity U;\n"
      "action \"b\" appliesTo { principal: [U], resource: [U], context: T };\n"
      "action \"a\";\n"
      "namespace N::M { entity E; action \"x\" appliesTo { principal: [E], resource: [U], context: {} }; }\n");
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  auto view = DocumentSchemaView::make(doc->fragment);
  ASSERT_TRUE(view.has_value()) << view.error();
  // Declarations outside any `namespace` block belong to the namespace named by the empty string.
  // `namespace N::M` adds one entry under its full path and none for `N`, which line by line the
  // `has_namespace` checks below confirm.
  EXPECT_EQ(view->namespaces(), (std::vector<std::string>{"", "N::M"}));
  // The document declares `b` before `a`, so this expects name order, not document order.
  EXPECT_EQ(view->actions(""), (std::vector<std::string>{"a", "b"}));
  // The text reader gives an action declared without `appliesTo` an empty applies-to part.
  const auto* a = view->applies_to("", "a");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->principal_types.empty() && a->resource_types.empty());
  EXPECT_EQ(view->applies_to("", "none"), nullptr);
  const auto* b = view->applies_to("", "b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->principal_types, std::vector<std::string>{"U"});
  EXPECT_EQ(b->context.printed(), "T");
  const auto* t = view->common_type("", "T");
  ASSERT_NE(t, nullptr);
  // The alias `T` is seen as the record it stands for, with attributes at indexes 0 and 1 for `a`
  // and `r`.
  const auto* record = std::get_if<event_schema::SchemaType::Record>(&t->kind);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->attributes.size(), 2u);
  EXPECT_EQ(record->attributes[0].type.printed(), "Long");
  // The nested record has no name of its own: it is held inline as the type of attribute 1, so it
  // is reached by a second `get_if`.
  const auto* inner = std::get_if<event_schema::SchemaType::Record>(&record->attributes[1].type.kind);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->attributes.at(0).type.printed(), "Set<String>");
  const auto* x = view->applies_to("N::M", "x");
  ASSERT_NE(x, nullptr);
  // `U` is declared in the global namespace, so its name carries no `N::M::` prefix even when used
  // inside that namespace.
  EXPECT_EQ(x->resource_types, std::vector<std::string>{"U"});
  EXPECT_TRUE(view->has_namespace("N::M"));
  EXPECT_FALSE(view->has_namespace("N"));
  EXPECT_TRUE(view->has_entity_type("N::M", "E"));
  EXPECT_FALSE(view->has_entity_type("", "E"));
  // A lookup stays in the namespace it is given: `T` exists globally, but asking `N::M` for it
  // gives null and no fallback.
  EXPECT_EQ(view->common_type("N::M", "T"), nullptr);
  EXPECT_EQ(view->namespace_name_error("N::M"), std::nullopt);
  // Spaces around `::` are refused even though the parts are the same, so a namespace has one
  // accepted spelling.
  EXPECT_TRUE(view->namespace_name_error("N :: M").has_value());
}

}  // namespace
}  // namespace vestrin_language::api
