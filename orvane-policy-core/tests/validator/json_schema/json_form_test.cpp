/*
 * Pins the JSON form of schema types and attributes from both sides: what the reader accepts,
 * which error it gives first, and the exact text the writer produces. The table tests parse each
 * row, read it, and turn the outcome into one string, either the error message or "ok" and the
 * JSON written back. Types come from the reader with raw names and are converted to internal names
 * before they are written or compared. The later tests go the other way, from built types to JSON
 * and back, and then try nesting at the limit and far beyond it.
 */
#include "orvane_policy_core/validator/json_schema/json_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/validator/json_schema/type_walk.h"
#include "validator/schema_test_support.h"

namespace {

using namespace schema_test;
using js::Json;
using QType = js::Type<ast::InternalName>;

// Takes each raw name as it was written, with no namespace added. The round trip can therefore
// compare a read type directly with the internal-name type it came from.
js::Type<ast::InternalName> qualified(const RawType& type) {
  return js::into_n<ast::InternalName>(type, [](const RawName& n) { return n.name(); });
}

struct ReadCase {
  std::string json;
  std::string expected;  // the error message, or "ok <written JSON>"
};

// Every case's outcome, so that one run shows every difference.
std::string outcome_of_type(const Json& json) {
  auto read = js::type_from_json(json);
  if (!read) return read.error();
  return "ok " + js::to_json(qualified(*read)).dump();
}

std::string outcome_of_attribute(const Json& json) {
  auto read = js::attribute_from_json(json);
  if (!read) return read.error();
  // Only the type needs its names converted. The annotations and the required flag are carried
  // over by hand, or they would be lacking from the written JSON.
  js::TypeOfAttribute<ast::InternalName> attribute(qualified(read->ty.get()), read->annotations, read->required);
  return "ok " + js::to_json(attribute).dump();
}

// Runs each row through the given outcome function and returns a report of the differences, empty
// when all rows match. The rows must be well-formed JSON text, since faults of syntax are not what
// is tested here.
std::string run_table(const std::vector<ReadCase>& cases, std::string (*outcome)(const Json&)) {
  std::string faults;
  for (const auto& c : cases) {
    std::string got = outcome(Json::parse(c.json));
    if (got != c.expected) faults += c.json + "\n  expected: " + c.expected + "\n  got:      " + got + "\n";
  }
  return faults;
}

// Asks the name parser itself for the tail of an expected message, so the rows do not pin its
// wording. The text must be an invalid name, because the error is read without a test for success.
std::string name_error(std::string_view text) { return RawName::from_normalized_str(text).error().message(); }

// Begins with the closing backtick of the field name, so that a row can write "unknown field `foo"
// and append this.
constexpr const char* kUnknown =
    "`, expected one of `type`, `element`, `attributes`, `additionalAttributes`, `name`";
// Ends the message for a value that stands where a type should but is not a JSON object, such as
// null, a bare string or a list.
constexpr const char* kNotAType = "expected builtin type or reference to type defined in commonTypes";

// Members are first read in the order they are written, and the first fault wins: {"foo": 1,
// "type": 5} reports foo, while {"type": 5, "foo": 1} reports the 5. Only then is it checked that
// the members suit the kind. That check has a fixed order of its own: element is reported before
// additionalAttributes, and attributes and additionalAttributes before name, wherever they stand
// in the text.
TEST(JsonForm, ReadsTypesInTheReadersCheckOrder) {
  // The "ok" rows also fix what the writer leaves out and how it orders: a false
  // additionalAttributes is dropped, and type comes first even if it was read last. A word that is
  // not exactly a kind word, such as "Bool" or "long", reads as a reference to a common type.
  const std::vector<ReadCase> cases = {
      {R"({"type": "Long"})", R"(ok {"type":"Long"})"},
      {R"({"type": "String"})", R"(ok {"type":"String"})"},
      {R"({"type": "Boolean"})", R"(ok {"type":"Boolean"})"},
      {R"({})", "missing field `type`"},
      {R"({"element": {"type": "Long"}})", "missing field `type`"},
      {R"({"type": "Set"})", "missing field `element`"},
      {R"({"type": "Record", "additionalAttributes": true})", "missing field `attributes`"},
      {R"({"type": "Entity"})", "missing field `name`"},
      {R"({"type": "EntityOrCommon"})", "missing field `name`"},
      {R"({"type": "Extension"})", "missing field `name`"},
      {R"({"type": "Record", "attributes": {"a": {"type": "Set"}}})", "missing field `element`"},
      {R"({"type": "Record", "attributes": {}})", R"(ok {"type":"Record","attributes":{}})"},
      {R"({"type": "Record", "attributes": {}, "additionalAttributes": false})", R"(ok {"type":"Record","attributes":{}})"},
      {R"({"additionalAttributes": true, "attributes": {}, "type": "Record"})",
       R"(ok {"type":"Record","attributes":{},"additionalAttributes":true})"},
      {R"({"type": "Record", "attributes": {}, "name": "x", "element": {"type": "Long"}})",
       "unknown field `element`, expected `attributes` or `additionalAttributes`"},
      {R"({"type": "Record", "attributes": {}, "name": "x"})",
       "unknown field `name`, expected `attributes` or `additionalAttributes`"},
      {R"({"type": "String", "additionalAttributes": false})", "unknown field `additionalAttributes`, there are no fields"},
      {R"({"type": "Long", "name": "x", "attributes": {}})", "unknown field `attributes`, there are no fields"},
      {R"({"type": "String", "element": 5})", std::string("invalid type: integer `5`, ") + kNotAType},
      {R"({"type": "Set", "element": {"type": "Long"}, "name": "x", "additionalAttributes": true})",
       "unknown field `additionalAttributes`, expected `element`"},
      {R"({"type": "Set", "element": {"type": "Long"}})", R"(ok {"type":"Set","element":{"type":"Long"}})"},
      {R"({"type": "Entity", "name": "A", "additionalAttributes": true, "element": {"type": "Long"}})",
       "unknown field `element`, expected `name`"},
      {R"({"type": "Extension", "attributes": {}})", "unknown field `attributes`, expected `name`"},
      {R"({"type": "Bool"})", R"(ok {"type":"Bool"})"},
      {R"({"type": "long"})", R"(ok {"type":"long"})"},
      {R"({"type": "Bool", "name": "x"})", "unknown field `name`, there are no fields"},
      {R"({"type": ""})", "invalid common type ``: " + name_error("")},
      {R"({"type": "Long "})", "invalid common type `Long `: " + name_error("Long ")},
      {R"({"type": "A::B"})", R"(ok {"type":"A::B"})"},
      {R"({"type": "A :: B"})", "invalid common type `A :: B`: " + name_error("A :: B")},
      {R"({"type": "__orvane::Long"})", R"(ok {"type":"__orvane::Long"})"},
      {R"({"type": "Extension", "name": "A::decimal"})",
       "invalid extension type `A::decimal`: " +
           orvane_policy_core::parser::cst_to_ast::from_normalized_str<ast::UnreservedId>("A::decimal").error().message()},
      {R"({"type": "Extension", "name": "decimal"})", R"(ok {"type":"Extension","name":"decimal"})"},
      {R"({"type": "EntityOrCommon", "name": "A"})", R"(ok {"type":"EntityOrCommon","name":"A"})"},
      {R"({"type": "EntityOrCommon", "name": "A B"})", "invalid entity or common type `A B`: " + name_error("A B")},
      {R"({"type": "Entity", "name": "NS::User"})", R"(ok {"type":"Entity","name":"NS::User"})"},
      {R"({"type": "Entity", "name": " User"})", "invalid entity type ` User`: " + name_error(" User")},
      {R"({"type": "Long", "foo": 1})", std::string("unknown field `foo") + kUnknown},
      {R"({"foo": 1, "type": 5})", std::string("unknown field `foo") + kUnknown},
      {R"({"type": 5, "foo": 1})", "invalid type: integer `5`, expected a string"},
      {R"({"type": "Entity", "name": true})", "invalid type: boolean `true`, expected a string"},
      {R"({"type": "Record", "attributes": []})", "invalid type: sequence, expected a map"},
      {R"({"type": "Record", "attributes": {"a": "x"}})", R"(invalid type: string "x", expected struct TypeOfAttribute)"},
      {R"({"type": "Record", "attributes": {}, "additionalAttributes": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"("Long")", std::string(R"(invalid type: string "Long", )") + kNotAType},
      {R"(null)", std::string("invalid type: null, ") + kNotAType},
      {R"({"type": "Set", "element": [1]})", std::string("invalid type: sequence, ") + kNotAType},
  };
  EXPECT_EQ(run_table(cases, outcome_of_type), "");
}

// The attribute's own members are read before those of its type, whatever the text order: {"type":
// 7, "annotations": 5} reports the 5, not the 7. An unknown member is left for the type's reader
// to refuse, hence the same list of expected fields in that message.
TEST(JsonForm, ReadsAttributesWithTheirOwnMembersFirst) {
  // Defaults are not written: "required": true and an empty annotations map both vanish. An
  // annotation without a value stays null, and the keys come out sorted, so flag before doc is
  // written as doc before flag. A reserved word such as "if" may be an annotation key.
  const std::vector<ReadCase> cases = {
      {R"({"type": "Long"})", R"(ok {"type":"Long"})"},
      {R"({"type": "Long", "required": false})", R"(ok {"type":"Long","required":false})"},
      {R"({"required": false, "type": "Long"})", R"(ok {"type":"Long","required":false})"},
      {R"({"type": "Long", "required": true})", R"(ok {"type":"Long"})"},
      {R"({"required": 0, "type": 7})", "invalid type: integer `0`, expected a boolean"},
      {R"({"type": 7, "annotations": 5})", "invalid type: integer `5`, expected a map"},
      {R"({"type": "Long", "annotations": {"doc": "x", "flag": null}})",
       R"(ok {"type":"Long","annotations":{"doc":"x","flag":null}})"},
      {R"({"annotations": {"flag": null, "doc": "x"}, "required": false, "type": "Long"})",
       R"(ok {"type":"Long","annotations":{"doc":"x","flag":null},"required":false})"},
      {R"({"type": "Long", "annotations": {}})", R"(ok {"type":"Long"})"},
      {R"({"type": "Long", "annotations": {"if": "x"}})", R"(ok {"type":"Long","annotations":{"if":"x"}})"},
      {R"({"type": "Long", "annotations": {"doc": 1}})", "invalid type: integer `1`, expected a string"},
      {R"({"type": "Long", "annotations": []})", "invalid type: sequence, expected a map"},
      {R"({"type": "Long", "foo": 1})", std::string("unknown field `foo") + kUnknown},
      {R"({"element": {"type": "Long"}})", "missing field `type`"},
      {R"({"type": "Set", "element": {"type": "Long"}, "required": false})",
       R"(ok {"type":"Set","element":{"type":"Long"},"required":false})"},
      {R"("Long")", R"(invalid type: string "Long", expected struct TypeOfAttribute)"},
  };
  EXPECT_EQ(run_table(cases, outcome_of_attribute), "");

  auto bad_key = js::attribute_from_json(Json::parse(R"({"type": "Long", "annotations": {"a b": "x"}})"));
  ASSERT_FALSE(bad_key);
  // Only the start of the message is pinned, since what follows the colon is the identifier
  // parser's own text; that is why this case is not a table row.
  EXPECT_TRUE(bad_key.error().starts_with("invalid id `a b`: ")) << bad_key.error();
}

TEST(JsonForm, AttributeNamesAreKeptAsTheyStandAndWrittenInByteOrder) {
  auto read = js::type_from_json(
      Json::parse(R"({"type": "Record", "attributes": {"z": {"type": "Long"}, " a": {"type": "Long"}, "": {"type": "Long"}, "Z": {"type": "Long"}}})"));
  ASSERT_TRUE(read) << read.error();
  // The empty name sorts first, then the blank (0x20), then Z (0x5A), then z (0x7A). Neither the
  // empty name nor the leading blank is refused or trimmed.
  EXPECT_EQ(js::to_json(qualified(*read)).dump(),
            R"({"type":"Record","attributes":{"":{"type":"Long"}," a":{"type":"Long"},"Z":{"type":"Long"},"z":{"type":"Long"}}})");
}

TEST(JsonForm, DocumentToJsonToDocumentIsIdentity) {
  // Builds an attribute without annotations; the one attribute that has them is built in full
  // below.
  auto attr = [](QType ty, bool required) { return js::TypeOfAttribute<ast::InternalName>(ty, {}, required); };
  orvane_policy_core::est::Annotations notes;
  // The quotes in the text must be escaped when written and come back unchanged. The second
  // annotation has no value at all, which must stay distinct from an empty text.
  notes.emplace(ast::AnyId("doc"), ast::Annotation{"a \"quoted\" text", std::nullopt});
  notes.emplace(ast::AnyId("flag"), std::nullopt);

  js::AttributesMap<ast::InternalName> inner;
  inner.emplace("deep", attr(QType::set(QType::set(QType::entity(iname("A::B::C")))), true));
  js::AttributesMap<ast::InternalName> attributes;
  attributes.emplace("str", attr(QType::string(), true));
  attributes.emplace("num", attr(QType::long_(), false));
  attributes.emplace("flag", js::TypeOfAttribute<ast::InternalName>(QType::boolean(), notes, false));
  attributes.emplace("who", attr(QType::entity(iname("NS::User")), true));
  attributes.emplace("addr", attr(QType::entity_or_common(iname("Addr")), true));
  attributes.emplace("ip", attr(QType::extension(uid("ipaddr")), true));
  attributes.emplace("builtin", attr(QType::common_type_ref(iname("__orvane::Long")), true));
  attributes.emplace("nested", attr(QType::record(inner, true), true));
  // Harmless here, because the whole string NS::EntityOrCommon is compared with the kind words,
  // and with its namespace it is not one of them.
  attributes.emplace("with blank", attr(QType::common_type_ref(iname("NS::EntityOrCommon")), true));

  // The record at index 7 is looked up by position for the exact text check below, so new entries
  // belong after it.
  const std::vector<QType> corpus = {
      QType::string(),
      QType::long_(),
      QType::boolean(),
      QType::set(QType::long_()),
      QType::set(QType::set(QType::set(QType::boolean()))),
      QType::record({}),
      QType::record({}, true),
      QType::record(attributes),
      QType::set(QType::record(attributes, true)),
      QType::entity(iname("User")),
      QType::entity(iname("__orvane::Thing")),
      QType::entity_or_common(iname("NS::Addr")),
      QType::entity_or_common(iname("EntityOrCommon")),
      QType::extension(uid("decimal")),
      QType::common_type_ref(iname("Bool")),
      QType::common_type_ref(iname("NS::T")),
      QType::common_type_ref(iname("A::B::EntityOrCommon")),
  };
  for (const auto& type : corpus) {
    Json written = js::to_json(type);
    auto read = js::type_from_json(written);
    // The read value is dereferenced next, so a failed read has to end the test here, with the
    // JSON that caused it.
    ASSERT_TRUE(read) << written.dump() << ": " << read.error();
    EXPECT_EQ(qualified(*read), type) << written.dump();
    // Writing once more must give the same JSON, so reading and writing again settles at once and
    // does not drift.
    EXPECT_EQ(js::to_json(qualified(*read)), written);
  }
  // The attributes were added in another order and must come out sorted by name. Within an
  // attribute, the type's own members come first, then annotations, then required when it is
  // false.
  EXPECT_EQ(js::to_json(corpus[7]).dump(),
            R"({"type":"Record","attributes":{"addr":{"type":"EntityOrCommon","name":"Addr"},)"
            R"("builtin":{"type":"__orvane::Long"},)"
            R"("flag":{"type":"Boolean","annotations":{"doc":"a \"quoted\" text","flag":null},"required":false},)"
            R"("ip":{"type":"Extension","name":"ipaddr"},)"
            R"("nested":{"type":"Record","attributes":{"deep":{"type":"Set","element":{"type":"Set","element":{"type":"Entity","name":"A::B::C"}}}},"additionalAttributes":true},)"
            R"("num":{"type":"Long","required":false},"str":{"type":"String"},)"
            R"("who":{"type":"Entity","name":"NS::User"},)"
            R"("with blank":{"type":"NS::EntityOrCommon"}}})");
}

TEST(JsonForm, AKindWordCannotNameACommonTypeInTheEmptyNamespace) {
  // A bare reference to a common type named by a kind word would be written {"type": "EntityOrCommon"},
  // which reads back as nothing; no common type may bear that name.
  EXPECT_FALSE(js::CommonTypeId::make(uid("EntityOrCommon")));
  // The reference can be built and written all the same. The reader then takes the word as a kind,
  // and that kind needs a name.
  EXPECT_EQ(js::type_from_json(js::to_json(QType::common_type_ref(iname("EntityOrCommon")))).error(),
            "missing field `name`");
}

// Nesting is a count, as in the text form: the limit reads on any stack (with bounds the guard
// cannot read too), one level more does not.
TEST(JsonForm, NestingIsCountedToTheLimit) {
  // Puts the given number of wrappers around a Long. A depth of 2 gives open, open, leaf, close,
  // close, which is three types one inside the other.
  const auto nested = [](std::size_t depth, const std::string& open, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += R"({"type":"Long"})";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  const std::string set_open = R"({"type":"Set","element":)";
  const std::string record_open = R"({"type":"Record","attributes":{"a":)";
  // Held in a named variable so that the empty bounds stay in force for both kinds of nesting
  // until the test ends.
  orvane_policy_core::kernel::StackBoundsScope unreadable{orvane_policy_core::kernel::StackBounds{}};
  // A record wrapper opens two objects, the type and its attributes map, and so needs two closing
  // braces where a set needs one.
  for (const auto& [open, close] : {std::pair{set_open, std::string("}")}, std::pair{record_open, std::string("}}")}}) {
    // The innermost Long counts as a level too: the limit less one in wrappers makes exactly the
    // limit and reads, while as many wrappers as the limit makes one level too many.
    EXPECT_TRUE(js::type_from_json(Json::parse(nested(js::max_type_nesting - 1, open, close)))) << open;
    auto past = js::type_from_json(Json::parse(nested(js::max_type_nesting, open, close)));
    ASSERT_FALSE(past) << open;
    EXPECT_EQ(past.error(), "recursion limit reached");
  }
}

TEST(JsonForm, DeepNestingFailsWithTheRecursionLimitAndDeepTypesWriteWithoutRecursion) {
  constexpr int depth = 200000;
  std::string text;
  for (int i = 0; i < depth; ++i) text += R"({"type":"Set","element":)";
  text += R"({"type":"Long"})";
  text += std::string(depth, '}');
  auto read = js::type_from_json(Json::parse(text));
  // Input this deep must come back as an ordinary error value and not exhaust the stack.
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "recursion limit reached");

  QType deep = QType::long_();
  // Each step moves the chain into the new set. Copying it would cost more with every level and
  // make the loop quadratic.
  for (int i = 0; i < depth; ++i) deep = QType::set(std::move(deep));
  Json written = js::to_json(deep);
  // Follows the written JSON down with a pointer, so that the test does not recurse either.
  const Json* at = &written;
  int levels = 0;
  while (at->contains("element")) {
    at = &(*at)["element"];
    ++levels;
  }
  // Each set writes one element member, so the count must equal the number of wrappers, and what
  // remains at the bottom is the plain Long.
  EXPECT_EQ(levels, depth);
  EXPECT_EQ(*at, Json::parse(R"({"type":"Long"})"));
}

}  // namespace
