#include "orvane_policy_core/kernel/loc.h"

#include <gtest/gtest.h>

namespace {

using orvane_policy_core::parser::Loc;
using orvane_policy_core::parser::share_source;

TEST(Loc, MakeClampsABackwardRangeToEmpty) {
  auto src = share_source("abc");
  EXPECT_EQ(Loc::make(1, 3, src).span.length, 2u);
  Loc backward = Loc::make(2, 1, src);
  EXPECT_EQ(backward.start(), 2u);
  EXPECT_EQ(backward.span.length, 0u);
}

TEST(Loc, SnippetFollowsBoundsAndCharacterBoundaries) {
  auto src = share_source("a\xC3\xA9z");  // a, e-acute (two bytes), z
  struct Case { std::size_t start, end; std::optional<std::string> snippet; };
  const Case cases[] = {
      {0, 1, "a"},
      {1, 3, "\xC3\xA9"},
      {4, 4, ""},            // empty span at the very end
      {0, 2, std::nullopt},  // ends one byte into the two-byte character
      {2, 3, std::nullopt},  // starts on a continuation byte
      {3, 9, std::nullopt},  // runs past the text
  };
  for (const auto& c : cases) {
    auto got = Loc::make(c.start, c.end, src).snippet();
    EXPECT_EQ(got.has_value(), c.snippet.has_value()) << c.start << ".." << c.end;
    if (got && c.snippet) {
      EXPECT_EQ(std::string(*got), *c.snippet);
    }
  }
}

TEST(Loc, DeveloperFormFallsBackToTheLongForm) {
  auto src = share_source("x\"\xC3\xA9\n");
  EXPECT_EQ(Loc::make(0, 2, src).developer_form(), "Loc(`x\"`)");
  EXPECT_EQ(Loc::make(0, 3, src).developer_form(),
            "Loc(span: SourceSpan { offset: 0, length: 3 }, src: \"x\\\"\xC3\xA9\\n\")");
}

TEST(Loc, CopiesShareTheSourceText) {
  auto src = share_source("shared");
  Loc a = Loc::make(0, 6, src);
  Loc b = a;
  EXPECT_EQ(a.src.get(), b.src.get());
}

}  // namespace
