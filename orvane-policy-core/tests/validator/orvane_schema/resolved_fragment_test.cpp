// Fragments read from schema text and then resolved: reserved type-declaration names, and how
// every entity-or-common name is decided.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/validator/orvane_schema/from_text.h"
#include "orvane_policy_core/validator/schema/builtin.h"
#include "validator/orvane_schema/case_table.h"

namespace {

using namespace orvane_policy_core::validator;
using orvane_policy_core::extensions::Extensions;
namespace core = orvane_policy_core::ast;
using IType = json_schema::Type<core::InternalName>;

// Built once, on the first call, and shared by the tests after that. The names come from all
// available extensions, which is why rows below can use `ipaddr` without declaring it.
const schema::BuiltinNames& registry_names() {
  static const schema::BuiltinNames names = *schema::BuiltinNames::from_extension_types(Extensions::all_available().ext_types());
  return names;
}

// Shows only the decision that resolution made: `&` marks a common type and `entity` an entity
// type. Sets and records come back as `other`, without looking at the names inside them.
std::string resolved_text(const IType& type) {
  using namespace json_schema::kinds;
  if (const auto* ref = type.as<CommonTypeRef<core::InternalName>>()) return "&" + ref->type_name.to_string();
  if (const auto* entity = type.as<Entity<core::InternalName>>()) return "entity " + entity->name.to_string();
  return "other";
}

// Every attribute of every entity type, as "Ns::Entity.attr -> decision", or the error.
std::string resolve(std::string_view text) {
  auto read = orvane_schema::from_orvaneschema_str(text);
  // The prefix names the stage that failed, so a row expecting `resolve:` can't pass on an error
  // from reading.
  if (!read) return "read: " + read.error().message();
  auto resolved = schema::to_internal_name_fragment_with_resolved_types(read->fragment, registry_names());
  if (!resolved) return "resolve: " + resolved.error().message();
  std::string out;
  for (const auto& [ns, def] : resolved->namespaces) {
    for (const auto& [id, entity] : def.entity_types) {
      const auto* standard = std::get_if<json_schema::StandardEntityType<core::InternalName>>(&entity.kind);
      // Enum entities have no attributes to show.
      if (!standard) continue;
      // Throws if a shape is anything but a record, so rows for this table must give their
      // entities record shapes.
      const auto& shape = std::get<json_schema::RecordType<core::InternalName>>(standard->shape.ty.kind);
      for (const auto& [attr, type] : shape.attributes) {
        // The unnamed namespace has no name to put in front: attribute a of U there appears as
        // `U.a`, and in App as `App::U.a`.
        out += (ns ? ns->to_string() + "::" : std::string()) + id.as_str() + "." + attr + " -> " +
               resolved_text(type.ty.get()) + "; ";
      }
    }
  }
  return out;
}

TEST(SchemaTextFragments, ReservedTypeDeclarationNames) {
  // These names are refused while the text is turned into a document, before resolution, so the
  // function below only reads. `__orvane` has its own message, and the two built-in type names
  // share the keyword message.
  const std::vector<schema_text_test::TextCase> rows = {
      {"type __orvane = Long;", "error parsing schema: use of the reserved `__orvane` namespace"},
      {"type Long = String;", "error parsing schema: this uses a reserved schema keyword: `Long`"},
      {"type Boolean = Long;", "error parsing schema: this uses a reserved schema keyword: `Boolean`"},
  };
  EXPECT_EQ(schema_text_test::table_faults(rows,
                                           [](const std::string& text) {
                                             auto read = orvane_schema::from_orvaneschema_str(text);
                                             return read ? std::string("read") : read.error().message();
                                           }),
            "");
}

TEST(SchemaTextFragments, ResolvedFragmentsDecideEveryName) {
  // The first rows show which declaration wins. Long with no declaration becomes `&Long`, but an
  // `entity Long` in the unnamed namespace takes the name over, even from inside App. A name
  // declared in App itself resolves to the qualified form, so Addr becomes `App::Addr`. A declared
  // type `ipaddr` prints just like the built-in one, so that row shows only that the declaration
  // is accepted and the name is still a common type. A name found nowhere fails with the name as
  // it was written.
  const std::vector<schema_text_test::TextCase> rows = {
      {"namespace App { entity User { a: Long, b: __orvane::Long, c: ipaddr, d: Set<Long> }; }",
       "App::User.a -> &Long; App::User.b -> &__orvane::Long; App::User.c -> &ipaddr; App::User.d -> other; "},
      {"entity Long; namespace App { entity U { a: Long }; }", "App::U.a -> entity Long; "},
      {"namespace App { type Addr = {}; entity U { a: Addr }; }", "App::U.a -> &App::Addr; "},
      {"namespace App { entity Addr; entity U { a: Addr }; }", "App::U.a -> entity App::Addr; "},
      {"type ipaddr = String; entity U { a: ipaddr };", "U.a -> &ipaddr; "},
      {"entity ipaddr; entity U { a: ipaddr };", "U.a -> entity ipaddr; "},
      {"entity U { a: Missing };", "resolve: failed to resolve type: Missing"},
      {"entity Doc; action view appliesTo { principal: [Action], resource: Doc };",
       "resolve: failed to resolve type: Action"},
      // Checks of the namespace definitions come first.
      {"namespace A { entity Action; } namespace B { entity Action; }",
       "resolve: entity type `Action` declared in `entityTypes` list"},
      {"@a(\"x\") namespace N { entity E { x: { y: Long } }; }", "N::E.x -> other; "},
  };
  EXPECT_EQ(schema_text_test::table_faults(rows, resolve), "");
}

}  // namespace

namespace {

// The deepest types the parser accepts go through the document, its copies and its
// resolution.
TEST(SchemaTextFragments, TheDeepestAcceptedTypesGoThroughEveryStage) {
  // Taken from the parser's own limit, so the test follows if that limit changes.
  const std::size_t depth = orvane_schema::ast::max_type_nesting;
  std::string sets = "entity E { a: ";
  // Writes one `Set<` fewer than the limit, because the record in the middle is a level too. With
  // a limit of 4 this would be three sets around `{ b: Long }`.
  for (std::size_t i = 0; i + 1 < depth; ++i) sets += "Set<";
  sets += "{ b: Long }";
  // Must match the number of `Set<` written above, or the text would fail as a syntax error
  // instead of testing depth.
  sets.append(depth - 1, '>');
  sets += " };";
  auto read = orvane_schema::from_orvaneschema_str(sets);
  ASSERT_TRUE(read) << read.error().message();
  // Resolution below works on this copy, so copying, comparing and resolving all meet the full
  // depth. The assertion before it stops the test when reading failed, since there would be no
  // fragment to copy.
  const auto copy = read->fragment;
  EXPECT_EQ(copy, read->fragment);
  auto resolved = schema::to_internal_name_fragment_with_resolved_types(copy, registry_names());
  ASSERT_TRUE(resolved) << resolved.error().message();
}

}  // namespace
