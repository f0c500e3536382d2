#include "orvane_policy_core/ast/attr_name.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using orvane_policy_core::ast::AttrName;

// Texts on both sides of the inline limit (15 bytes), with bytes a C string would stop at.
const std::vector<std::string>& texts() {
  static const std::vector<std::string> all = {
      "",
      "a",
      "name",
      std::string("nul\0inside", 10),
      std::string(14, 'u'),
      std::string(15, 'v'),
      std::string(16, 'w'),
      std::string("sixteen\0bytes\0\0", 16),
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

TEST(AttrName, CopiesOfALongTextShareItsCharacters) {
  // A copy of a long text reads the same characters, and keeps them after the original is gone.
  std::optional<AttrName> original(std::string(100, 'q'));
  const AttrName copy(*original);
  AttrName assigned;
  assigned = copy;
  EXPECT_EQ(copy.data(), original->data());
  EXPECT_EQ(assigned.data(), original->data());
  original.reset();
  EXPECT_EQ(copy.view(), std::string(100, 'q'));
  EXPECT_EQ(assigned.view(), std::string(100, 'q'));
  // A short text is the copy's own.
  const AttrName short_text("short");
  const AttrName short_copy(short_text);
  EXPECT_NE(short_copy.data(), short_text.data());
  EXPECT_EQ(short_copy, "short");
}

TEST(AttrName, ALongTextSharedAcrossThreadsIsFreedOnce) {
  // Threads copy and drop one shared text at once; a count that lost an update would free it
  // early (a use after free) or never (a leak), both of which the sanitizer build reports.
  const AttrName shared(std::string(64, 's'));
  std::vector<std::thread> threads;
  std::vector<std::size_t> seen(4, 0);
  for (std::size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&shared, &seen, t] {
      for (int i = 0; i < 20000; ++i) {
        AttrName copy(shared);
        AttrName moved(std::move(copy));
        seen[t] += moved.size();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t count : seen) EXPECT_EQ(count, 64u * 20000u);
  EXPECT_EQ(shared.view(), std::string(64, 's'));
}

}  // namespace
