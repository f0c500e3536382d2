#pragma once
// Schema texts in printed form that more than one test reads.
#include <string_view>

namespace schema_text_test {

// Both namespace kinds, a common type, an applies-to block with a common-type context, an
// annotated namespace, parents of both kinds and an optional set attribute.
inline constexpr std::string_view printed_worked_example =
    "type Ctx = {\n"
    "  ip: __orvane::ipaddr\n"
    "};\n"
    "\n"
    "entity User;\n"
    "\n"
    "action \"list\" appliesTo {\n"
    "  principal: [User],\n"
    "  resource: [User],\n"
    "  context: Ctx\n"
    "};\n"
    "\n"
    "@doc(\"app\")\n"
    "namespace App {\n"
    "  entity Doc in [User] = {\n"
    "    owner: User,\n"
    "    tags?: Set<__orvane::String>\n"
    "  };\n"
    "\n"
    "  action \"read\" in [Action::\"list\"];\n"
    "}\n";

}  // namespace schema_text_test
