#include "orvane_policy_core/kernel/loc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using orvane_policy_core::parser::Loc;
using orvane_policy_core::parser::share_source;
using orvane_policy_core::parser::SourceSpan;
using orvane_policy_core::parser::SourceText;

TEST(Loc, MakeClampsABackwardRangeToEmpty) {
  auto src = share_source("abc");
  EXPECT_EQ(Loc::make(1, 3, src).span.length, 2u);
  Loc backward = Loc::make(2, 1, src);
  EXPECT_EQ(backward.start(), 2u);
  EXPECT_EQ(backward.span.length, 0u);
}

// Offsets and lengths are held in 32 bits; larger ones saturate, never wrap, and the end is
// computed in full width, so a location past 4 GiB never lands inside a shorter text.
TEST(Loc, MakeSaturatesOffsetsAndLengthsPastFourGiB) {
  constexpr std::size_t max = UINT32_MAX;
  constexpr std::size_t four_gib = std::size_t{1} << 32;
  struct Case { std::size_t start, end; std::uint32_t offset, length; std::size_t loc_end; };
  const Case cases[] = {
      {0, 0, 0, 0, 0},
      {0, 5, 0, 5, 5},
      {max - 1, max, UINT32_MAX - 1, 1, max},
      {max, max, UINT32_MAX, 0, max},
      {max, max + 10, UINT32_MAX, 10, max + 10},        // the end passes 32 bits without wrapping
      {four_gib, four_gib + 5, UINT32_MAX, 5, max + 5},  // the offset saturates
      {four_gib << 8, four_gib << 8, UINT32_MAX, 0, max},
      {0, four_gib * 2, 0, UINT32_MAX, max},             // the length saturates
      {5, four_gib + 5, 5, UINT32_MAX, max + 5},
      {four_gib * 2, 1, UINT32_MAX, 0, max},             // backward and past 4 GiB
      {max, max * 2, UINT32_MAX, UINT32_MAX, max * 2},
  };
  auto src = share_source("abc");
  for (const auto& c : cases) {
    Loc loc = Loc::make(c.start, c.end, src);
    EXPECT_EQ(loc.span.offset, c.offset) << c.start << ".." << c.end;
    EXPECT_EQ(loc.span.length, c.length) << c.start << ".." << c.end;
    EXPECT_EQ(loc.start(), std::size_t{c.offset}) << c.start << ".." << c.end;
    EXPECT_EQ(loc.end(), c.loc_end) << c.start << ".." << c.end;
    if (c.start > 3) {
      EXPECT_EQ(loc.snippet(), std::nullopt) << c.start << ".." << c.end;
    }
  }
  // Built directly, a span saturates the same way.
  SourceSpan span(four_gib + 7, four_gib);
  EXPECT_EQ(span.offset, UINT32_MAX);
  EXPECT_EQ(span.length, UINT32_MAX);
  EXPECT_EQ(span.end(), max * 2);
}

TEST(Loc, ASaturatedLocationKeepsItsLongFormAndEquality) {
  auto src = share_source("abc");
  const std::size_t past = (std::size_t{1} << 32) + 1;
  Loc far = Loc::make(past, past + 2, src);
  EXPECT_EQ(far.developer_form(),
            "Loc(span: SourceSpan { offset: 4294967295, length: 2 }, src: \"abc\")");
  EXPECT_EQ(far, Loc::make(past + 100, past + 102, src));  // both clamp to the same span
  EXPECT_NE(far, Loc::make(past, past + 3, src));
  EXPECT_NE(far, Loc::make(1, 3, src));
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

std::size_t marker_count() {
  return orvane_policy_core::parser::source_detail::marker_block.count.load(std::memory_order_relaxed);
}

// The handle's count follows every copy, move, assignment and release; equality is identity.
TEST(SourceText, CountsItsHoldersAndComparesByIdentity) {
  SourceText none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(none.use_count(), 0u);

  SourceText a = share_source("text");
  ASSERT_TRUE(a);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(*a, "text");
  EXPECT_EQ(a->size(), 4u);
  EXPECT_EQ(a.use_count(), 1u);
  {
    SourceText copy = a;
    EXPECT_EQ(copy, a);
    EXPECT_EQ(copy.get(), a.get());
    EXPECT_EQ(a.use_count(), 2u);
    SourceText moved = std::move(copy);
    EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): a moved-from handle holds no text
    EXPECT_EQ(a.use_count(), 2u);
  }
  EXPECT_EQ(a.use_count(), 1u);

  SourceText twin = share_source("text");
  EXPECT_NE(twin, a);  // an equal text shared apart is another text
  EXPECT_EQ(Loc::make(0, 4, twin), Loc::make(0, 4, a));  // while locations compare the contents

  SourceText b = share_source("other");
  SourceText held = b;
  held = a;  // releases b's second holder, takes a
  EXPECT_EQ(b.use_count(), 1u);
  EXPECT_EQ(a.use_count(), 2u);
  const SourceText& same = held;
  held = same;  // assigning a handle to itself keeps the count
  EXPECT_EQ(a.use_count(), 2u);
  held = std::move(b);
  EXPECT_EQ(a.use_count(), 1u);
  EXPECT_EQ(*held, "other");
  EXPECT_EQ(held.use_count(), 1u);
  held = nullptr;
  EXPECT_FALSE(held);
}

// A shared text is a copy of the given characters, whatever they are and however long, held
// apart from the caller's buffer, which may change or go away; a zero byte ends it, as a string's
// characters end.
TEST(SourceText, HoldsItsOwnCopyOfAnyText) {
  const std::vector<std::string> cases = {
      "",
      "a",
      std::string("nul\0inside\0", 12),
      "policy text \xC3\xA9 with two-byte characters",
      std::string(100000, 'x'),
  };
  std::vector<std::string> faults;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string buffer = "<" + cases[i] + ">";
    const SourceText text = share_source(std::string_view(buffer).substr(1, cases[i].size()));
    buffer.assign(buffer.size(), '#');  // the caller's buffer changes after sharing
    buffer.clear();
    buffer.shrink_to_fit();
    const std::string_view held = *text;
    if (held != cases[i]) faults.push_back("case " + std::to_string(i) + ": text differs");
    if (held.data()[held.size()] != '\0') faults.push_back("case " + std::to_string(i) + ": not ended by zero");
    if (text.get()->data() != held.data()) faults.push_back("case " + std::to_string(i) + ": get() reads elsewhere");
    const SourceText copy = text;
    if (copy->data() != held.data()) faults.push_back("case " + std::to_string(i) + ": a copy holds its own text");
  }
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// The marker owns nothing: it is never counted or freed, tells itself apart from every shared
// text and from none, and reads as an empty text.
TEST(SourceText, TheMarkerIsNeverCountedAndStandsApart) {
  SourceText marker = SourceText::marker();
  EXPECT_TRUE(marker.is_marker());
  EXPECT_TRUE(marker);
  EXPECT_EQ(*marker, "");
  EXPECT_EQ(marker.use_count(), 0u);
  std::vector<SourceText> copies(100, marker);
  EXPECT_EQ(marker.use_count(), 0u);
  EXPECT_EQ(marker_count(), 0u);  // its block's count is never touched, not merely unreported
  EXPECT_EQ(copies.back(), marker);
  copies.clear();
  EXPECT_EQ(*SourceText::marker(), "");

  const SourceText empty = share_source("");
  for (const SourceText& other : {SourceText(), empty}) {
    EXPECT_FALSE(other.is_marker());
    EXPECT_NE(other, marker);
  }
  EXPECT_EQ(Loc::make(0, 0, marker).snippet(), std::string_view());
}

// Holders on many threads copy and drop one text at once; the count ends where it began, and
// the sanitizer build sees no lost or doubled release.
TEST(SourceText, CountsStayExactAcrossThreads) {
  const SourceText text = share_source("shared across threads");
  const SourceText marker = SourceText::marker();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        SourceText copy = text;
        SourceText moved = std::move(copy);
        SourceText other = marker;
        moved = other;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(text.use_count(), 1u);
  EXPECT_EQ(marker_count(), 0u);
}

}  // namespace
