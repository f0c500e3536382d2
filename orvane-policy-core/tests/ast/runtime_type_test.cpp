/*
 * Checks the conversion from schema types to runtime types, which keeps less detail. Element
 * types, attributes and openness are dropped, while the names of entity and extension types are
 * carried over. One table compares each converted type and its printed form, and a second test
 * looks at the names themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane_policy_core/ast/schema_type.h"
#include "orvane_policy_core/ast/types.h"

namespace orvane_policy_core::ast {
namespace {

// Puts the path before the basename: "User" with {"App", "Auth"} prints as App::Auth::User. The
// result of try_from is dereferenced unchecked, so pass only names it accepts.
Name plain_name(std::string basename, std::vector<std::string> path = {}) {
  std::vector<Id> ids;
  for (auto& p : path) ids.emplace_back(std::move(p));
  return *Name::try_from(InternalName(Id(std::move(basename)), std::move(ids)));
}

TEST(RuntimeTypeOfSchemaType, EachVariantMapsToItsRuntimeType) {
  struct Case {
    std::string label;
    SchemaType schema_type;
    types::Type expected;
    std::string printed;
  };
  // Rows that differ only in dropped detail share one expected type: a set of longs, a set of sets
  // and the empty set all become the plain set type, and a closed record with a field equals an
  // open empty one.
  const std::vector<Case> cases = {
      {"bool", SchemaType::Bool{}, types::Type::bool_type(), "bool"},
      {"long", SchemaType::Long{}, types::Type::long_type(), "long"},
      {"string", SchemaType::String{}, types::Type::string_type(), "string"},
      {"set of long", SchemaType::set_of(SchemaType::Long{}), types::Type::set_type(), "set"},
      {"set of sets", SchemaType::set_of(SchemaType::set_of(SchemaType::String{})), types::Type::set_type(), "set"},
      {"empty set", SchemaType::EmptySet{}, types::Type::set_type(), "set"},
      {"closed record", SchemaType::record_of({{"a", {SchemaType::Long{}, true}}}, false), types::Type::record_type(),
       "record"},
      {"open empty record", SchemaType::record_of({}, true), types::Type::record_type(), "record"},
      {"entity", SchemaType::Entity{EntityType(plain_name("User"))}, types::Type::entity(EntityType(plain_name("User"))),
       "(entity of type `User`)"},
      {"qualified entity", SchemaType::Entity{EntityType(plain_name("User", {"App", "Auth"}))},
       types::Type::entity(EntityType(plain_name("User", {"App", "Auth"}))), "(entity of type `App::Auth::User`)"},
      {"extension", SchemaType::Extension{plain_name("decimal")}, types::Type::extension(plain_name("decimal")),
       "decimal"},
  };
  for (const Case& c : cases) {
    // Adds the row's label to any failure in this iteration, as the expectations carry no message
    // of their own.
    SCOPED_TRACE(c.label);
    types::Type converted = types::Type::from_schema_type(c.schema_type);
    EXPECT_EQ(converted, c.expected);
    EXPECT_EQ(converted.to_string(), c.printed);
  }
}

TEST(RuntimeTypeOfSchemaType, NamesAreKeptNotReplaced) {
  // An entity type and an extension type of the same name stay apart, and the name is the
  // schema type's own (its location travels with it).
  const parser::Loc at{{0, 4}, parser::share_source("User")};
  EntityType located(plain_name("User").with_loc(at));
  types::Type entity = types::Type::from_schema_type(SchemaType::Entity{located});
  // The two accessors tell the kinds apart: the one that does not fit the type returns null, as
  // checked below for the extension name.
  ASSERT_NE(entity.entity_type(), nullptr);
  ASSERT_TRUE(entity.entity_type()->loc().has_value());
  EXPECT_EQ(entity.entity_type()->loc()->src, at.src);
  EXPECT_EQ(entity.extension_name(), nullptr);

  types::Type extension = types::Type::from_schema_type(SchemaType::Extension{plain_name("User")});
  ASSERT_NE(extension.extension_name(), nullptr);
  EXPECT_EQ(*extension.extension_name(), plain_name("User"));
  // Same name, different kind; the next line has the same kind with a different name. Both must be
  // unequal, so kind and name each count in the comparison.
  EXPECT_NE(entity, extension);
  EXPECT_NE(types::Type::from_schema_type(SchemaType::Entity{EntityType(plain_name("Group"))}), entity);
}

}  // namespace
}  // namespace orvane_policy_core::ast
