#include "orvane_policy_core/ast/attr_name.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

using orvane_policy_core::ast::AttrName;

// Texts on both sides of the inline limit (23 bytes), with bytes a C string would stop at.
const std::vector<std::string>& texts() {
  static const std::vector<std::string> all = {
      "",
      "a",
      "name",
      std::string("nul\0inside", 10),
      std::string(22, 'x'),
      std::string(23, 'y'),
      std::string(24, 'z'),
      std::string(1000, 'w') + "end",
      "\xF0\x9F\x98\x80 non-ASCII",
  };
  return all;
}

TEST(AttrName, KeepsEveryTextThroughCopiesMovesAndAssignments) {
  std::string faults;
  for (const std::string& text : texts()) {
    const AttrName from_view{std::string_view(text)};
    const AttrName from_copy{text};
    const AttrName from_moved{std::string(text)};
    AttrName copied(from_view);
    AttrName source(text);
    AttrName moved(std::move(source));
    AttrName assigned("placeholder of more than twenty-three bytes");
    assigned = from_copy;
    AttrName move_assigned("short");
    move_assigned = AttrName(text);
    AttrName self(text);
    self = static_cast<const AttrName&>(self);
    for (const AttrName* n : std::initializer_list<const AttrName*>{&from_view, &from_copy, &from_moved, &copied, &moved, &assigned, &move_assigned, &self}) {
      if (n->view() != text || n->size() != text.size() || n->str() != text)
        faults += "lost \"" + text.substr(0, 30) + "\": got \"" + n->str().substr(0, 30) + "\"\n";
    }
    // A moved-from name stays usable: it takes a new text and keeps it.
    source = AttrName(text + "!");
    if (source.view() != text + "!") faults += "a moved-from name lost its new text for \"" + text.substr(0, 30) + "\"\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(AttrName, ComparesAndHashesAsItsText) {
  std::string faults;
  for (const std::string& a : texts()) {
    for (const std::string& b : texts()) {
      const AttrName x(a), y(b);
      if ((x == y) != (a == b)) faults += "equality of \"" + a.substr(0, 30) + "\" and \"" + b.substr(0, 30) + "\"\n";
      if ((x <=> y) != (a <=> b)) faults += "order of \"" + a.substr(0, 30) + "\" and \"" + b.substr(0, 30) + "\"\n";
      if ((x == b) != (a == b)) faults += "equality with the string \"" + b.substr(0, 30) + "\"\n";
    }
    if (std::hash<AttrName>{}(AttrName(a)) != std::hash<std::string_view>{}(a))
      faults += "hash of \"" + a.substr(0, 30) + "\"\n";
  }
  EXPECT_EQ(faults, "");
  EXPECT_EQ(std::string("`") + AttrName("b") + "`", "`b`");
}

}  // namespace
