// Schema text read into the document and printed back: a text in printed form prints back to
// itself byte for byte, and any accepted text reaches that form after one round and stays
// there, with the same document each time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane_policy_core/validator/orvane_schema/from_text.h"
#include "orvane_policy_core/validator/orvane_schema/printer.h"
#include "validator/orvane_schema/printed_examples.h"

namespace {

using namespace orvane_policy_core::validator::orvane_schema;

// Failures of either stage come back as prefixed text. That text equals no corpus entry, so a
// failure appears in the report as a mismatch showing its message.
std::string printed(std::string_view text) {
  auto read = from_orvaneschema_str(text);
  if (!read) return "read error: " + read.error().message();
  auto out = json_schema_to_orvane_schema_str(read->fragment);
  return out ? *out : "print error: " + out.error().message();
}

// Texts in printed form.
const std::vector<std::string> printed_corpus = {
    "",
    "entity User;\n",
    std::string(schema_text_test::printed_worked_example),
    "namespace A::B {\n"
    "}\n",
    "@a(\"\")\n"
    "@b(\"\\u{301}x\\ny \\\"q\\\" \xCC\x81\")\n"
    "entity Color enum [\"red\", \"gr\\\"een\"];\n"
    "\n"
    "@c(\"\")\n"
    "entity E in [Color, N::F] = {\n"
    "  @d(\"1\")\n"
    "  \"a b\"?: Set<Set<{\n"
    "    \"if\": __orvane::Bool,\n"
    "    x: __orvane::Long\n"
    "  }>>,\n"
    "  tags: __orvane::decimal\n"
    "} tags {\n"
    "  k: __orvane::datetime\n"
    "};\n"
    "\n"
    "action \"say \\\"hi\\\"\";\n"
    "\n"
    "namespace N {\n"
    "  type T = {  };\n"
    "\n"
    "  entity F tags T;\n"
    "\n"
    "  action \"a\" in [Action::\"b\", N::Action::\"c\"] appliesTo {\n"
    "    principal: [F, E],\n"
    "    resource: [F],\n"
    "    context: {\n"
    "      n: {\n"
    "        m?: __orvane::Long\n"
    "      }\n"
    "    }\n"
    "  };\n"
    "\n"
    "  action \"b\";\n"
    "}\n",
};

// The corpus holds forms where printing and reading could drift apart: the empty text, an empty
// namespace, values with escapes, quoted attribute names, and records nested in sets, tags and
// contexts. One annotation value has a combining accent twice, printed as an escape at the start
// of the string and as raw bytes after a blank, so both spellings must survive.
TEST(SchemaRoundTrip, PrintedTextPrintsBackToItself) {
  std::string faults;
  // Mismatches are gathered instead of asserted one at a time, and both texts go into the report
  // in full because a difference may be a single blank.
  for (const std::string& text : printed_corpus) {
    std::string got = printed(text);
    if (got != text) faults += "[" + text + "]\n  printed back as\n[" + got + "]\n";
  }
  EXPECT_EQ(faults, "");
}

// Accepted texts in other forms: one round reaches the printed form, a second changes nothing.
const std::vector<std::pair<std::string, std::string>> written_corpus = {
    {"// nothing but a comment\n", ""},
    // An annotation without a value reads as the empty value.
    {"@b @a(\"v\") namespace N { @c type T = Long; }",
     "@a(\"v\")\n@b(\"\")\nnamespace N {\n  @c(\"\")\n  type T = Long;\n}\n"},
    {"entity A, B in [C] { x: Long, y?: String, z: Bool };",
     "entity A in [C] = {\n  x: Long,\n  y?: String,\n  z: Bool\n};\n\n"
     "entity B in [C] = {\n  x: Long,\n  y?: String,\n  z: Bool\n};\n"},
    {"namespace N { action \"r\", \"w\" appliesTo { principal: P, resource: [R] }; entity P; entity R; }",
     "namespace N {\n  entity P;\n\n  entity R;\n\n"
     "  action \"r\" appliesTo {\n    principal: [P],\n    resource: [R],\n    context: {}\n  };\n\n"
     "  action \"w\" appliesTo {\n    principal: [P],\n    resource: [R],\n    context: {}\n  };\n}\n"},
    {"entity E = {}; type t = Set<E>; namespace M {} entity Z in U tags Long;",
     "type t = Set<E>;\n\nentity E;\n\nentity Z in [U] tags Long;\n\nnamespace M {\n}\n"},
};

// The pairs cover what the document does not keep from the text: comments, declaration order
// within a kind, several names sharing one declaration, and a single principal or parent written
// without brackets. `entity A, B in [C]` becomes two full declarations. A type written as `Long`
// stays `Long`, since the prefix is not added to a reference.
TEST(SchemaRoundTrip, AcceptedTextReachesThePrintedFormInOneRound) {
  std::string faults;
  for (const auto& [text, expected] : written_corpus) {
    // Read separately from printed() because the document itself is needed for the comparison at
    // the end of the loop.
    auto first = from_orvaneschema_str(text);
    if (!first) {
      faults += text + ": " + first.error().message() + "\n";
      continue;
    }
    std::string once = printed(text);
    // Feeds the first output back in. If the first round had failed, its error text would be read
    // here and the mismatch would show up as well.
    std::string twice = printed(once);
    if (once != expected) faults += text + "\n  printed as\n[" + once + "]\n";
    if (twice != once) faults += text + "\n  second round\n[" + twice + "]\n";
    auto again = from_orvaneschema_str(once);
    // Equal text alone would not show that the printed form means the same, so the documents are
    // compared too. The test of `again` comes first because its fragment can be used only after a
    // successful read.
    if (!again || !(again->fragment == first->fragment)) faults += text + ": the documents differ\n";
  }
  EXPECT_EQ(faults, "");
}

}  // namespace
