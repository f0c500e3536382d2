/*
 * Builds a schema and policies, runs the strict validator over them and turns its findings into
 * comparable text. The short type helpers feed the schema document, which is built once and then
 * shared as the default schema. Policy texts become a set of static policies, the validator checks
 * that set, and the describe overloads print the resulting errors and warnings. Failures during
 * set-up are recorded as non-fatal test failures, so the calling test carries on.
 */
#pragma once
// Validation in tests: one realistic schema (built through the schema pipeline from a schema
// document), policy sets from policy text, and findings printed one per line as
// "Kind `snippet`: message [help]" so a failing table row shows everything at once.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/validator/rbac/validator.h"
#include "validator/policy_text_support.h"
#include "validator/schema_test_support.h"

namespace validation_test {

namespace ast = orvane_policy_core::ast;
namespace v = orvane_policy_core::validator;
namespace js = orvane_policy_core::validator::json_schema;
using schema_test::Doc;
using schema_test::RawName;
using schema_test::RawType;
using Schema = std::shared_ptr<const v::schema::ValidatorSchema>;

inline RawType lng() { return RawType::long_(); }
inline RawType str() { return RawType::string(); }
inline RawType boolean() { return RawType::boolean(); }
inline RawType ent(std::string_view n) { return schema_test::ent(n); }
inline RawType ext(std::string_view n) { return RawType::extension(schema_test::uid(n)); }
// A closed record; names ending in '?' are optional attributes.
inline RawType rec(std::vector<std::pair<std::string, RawType>> attrs) {
  // The list is taken by value, so each type can be moved out of it while the map is filled.
  js::AttributesMap<RawName> map;
  for (auto& [name, ty] : attrs) {
    // The emptiness test must come first, because reading the last character of an empty string is
    // undefined.
    const bool optional = !name.empty() && name.back() == '?';
    js::TypeOfAttribute<RawName> attr(std::move(ty));
    attr.required = !optional;
    // The marker is cut off before the name is stored: manager? becomes manager with its required
    // flag false, while name is stored as it stands and required.
    map.emplace(optional ? name.substr(0, name.size() - 1) : name, std::move(attr));
  }
  return RawType::record(std::move(map));
}

inline Schema build(const Doc& doc) {
  auto built = v::schema::ValidatorSchema::from_fragment(doc.fragment,
                                                         orvane_policy_core::extensions::Extensions::all_available());
  EXPECT_TRUE(built) << (built ? "" : built.error().message());
  // The empty schema stands in after a failed build, so callers get a usable pointer and need no
  // null check.
  return built ? *built : v::schema::ValidatorSchema::empty();
}

// Users in groups own photos in albums; `view` and `comment` are in the group `readOnly`.
inline Doc photo_doc() {
  Doc doc;
  doc.entity("", "Group", {}, rec({{"name", str()}}));
  // manager? refers back to User, which allows chains of references through an optional attribute.
  // home nests a record with its own optional zip?, so optional access can be tested below the top
  // level too.
  doc.entity("", "User", schema_test::raws({"Group"}),
             rec({{"name", str()}, {"age", lng()}, {"manager?", ent("User")}, {"roles", RawType::set(str())},
                  {"home", rec({{"city", str()}, {"zip?", lng()}})}}),
             lng());
  doc.entity("", "Album", {}, rec({{"name", str()}}));
  doc.entity("", "Photo", schema_test::raws({"Album"}),
             rec({{"owner", ent("User")}, {"private", boolean()}, {"size?", lng()}, {"taken", ext("datetime")}}), str());
  // Color lists its permitted ids, red and green, which gives tests a type where other ids are out
  // of range.
  doc.enum_entity("", "Color", {"red", "green"});
  doc.action("", "view", schema_test::raws({"User"}), schema_test::raws({"Photo", "Album"}),
             rec({{"ip", ext("ipaddr")}, {"n?", lng()}}), std::vector{schema_test::parent("readOnly")});
  doc.action("", "comment", schema_test::raws({"User"}), schema_test::raws({"Photo"}), rec({}),
             std::vector{schema_test::parent("readOnly")});
  doc.action("", "edit", schema_test::raws({"User"}), schema_test::raws({"Photo"}), rec({}));
  // The group is declared after the two actions that name it as parent, so parents need not come
  // first in the document. edit stays outside the group, for tests that need an action that is not
  // a member.
  doc.bare_action("", "readOnly");
  return doc;
}

inline Schema photo_schema() {
  // Built on the first call and kept for the rest of the program, so a build failure is reported
  // in whichever test calls first. Later calls copy the shared pointer, not the schema.
  static const Schema schema = build(photo_doc());
  return schema;
}

// Indexed by the error's kind index, so the order must match the order of the error kinds. A new
// kind needs its name at the same position and a larger size; with too few names the remaining
// entries would be null pointers.
inline constexpr std::array<const char*, 18> kErrorKinds = {
    "UnrecognizedEntityType", "UnrecognizedActionId", "InvalidActionApplication", "UnexpectedType",
    "IncompatibleTypes", "UnsafeAttributeAccess", "UnsafeOptionalAttributeAccess", "UnsafeTagAccess",
    "NoTagsAllowed", "UndefinedFunction", "WrongNumberArguments", "FunctionArgumentValidation",
    "EmptySetForbidden", "NonLitExtConstructor", "InternalInvariantViolation", "InvalidEnumEntity",
    "EntityDerefLevelViolation", "RecursionLimit"};
// The same positional rule applies here, with the index taken from the warning.
inline constexpr std::array<const char*, 6> kWarningKinds = {"MixedScriptString", "BidiCharsInString",
                                                             "BidiCharsInIdentifier", "MixedScriptIdentifier",
                                                             "ConfusableIdentifier", "ImpossiblePolicy"};

inline std::string snippet(const std::optional<orvane_policy_core::parser::Loc>& loc) {
  // A dash means the finding has no location at all, while a question mark means it has one but no
  // text could be taken from it.
  if (!loc) return "-";
  auto s = loc->snippet();
  return s ? std::string(*s) : "?";
}

inline std::vector<std::string> describe(const std::vector<v::ValidationError>& errors) {
  std::vector<std::string> out;
  for (const auto& e : errors) {
    std::string line = std::string(kErrorKinds[e.kind_index()]) + " `" + snippet(e.source_loc()) + "`: " + e.message();
    // The bracketed part appears only when there is help, so expected strings for other errors end
    // at the message.
    if (auto h = e.help()) line += " [" + *h + "]";
    out.push_back(std::move(line));
  }
  return out;
}
inline std::vector<std::string> describe(const std::vector<v::ValidationWarning>& warnings) {
  std::vector<std::string> out;
  // Warnings print just kind and message, so a wrong location or help text in a warning does not
  // show up in this output.
  for (const auto& w : warnings) out.push_back(std::string(kWarningKinds[w.kind_index()]) + ": " + w.message());
  return out;
}

// Static policies "p0", "p1", ... from their texts.
inline ast::PolicySet static_set(const std::vector<std::string>& texts) {
  ast::PolicySet set;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto t = policy_text::tmpl("p" + std::to_string(i), texts[i]);
    // A text that gives no template is left out but still uses up its number. If the first of two
    // texts is dropped, the set holds p1 and no p0.
    if (!t) continue;
    auto p = ast::StaticPolicy::try_from(*t);
    EXPECT_TRUE(p.has_value()) << texts[i];
    if (p) {
      // The policy is moved into the set, and the check on the result reports a policy the set
      // refuses.
      EXPECT_TRUE(set.add_static(std::move(*p)).has_value());
    }
  }
  return set;
}

// The default schema is fetched at each call that omits the argument. Tests that need other types
// pass their own schema, and the validator takes over that pointer.
inline v::ValidationResult validate(const std::vector<std::string>& texts, Schema schema = photo_schema()) {
  v::Validator validator(std::move(schema));
  return validator.validate(static_set(texts), v::ValidationMode::Strict);
}

}  // namespace validation_test
