#include "orvane_policy_core/kernel/text_block.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_policy_core/kernel/counted_handle.h"
#include "orvane_policy_core/kernel/loc.h"
#include "orvane_policy_core/kernel/ref_count.h"

namespace {

namespace kernel = orvane_policy_core::kernel;
using kernel::TextEnd;
using namespace std::string_literals;

// A header shaped like the shared texts' own: a count and a view of the characters.
struct ViewHeader {
  kernel::RefCount count;
  std::string_view text;

  static void destroy(const ViewHeader* block) noexcept { kernel::delete_text_block(block); }
};
using Handle = kernel::CountedHandle<const ViewHeader>;

// A header shaped like a long immutable text's: a count and the size alone.
struct SizeHeader {
  kernel::RefCount count;
  std::size_t size;
};

struct Case {
  const char* name;
  std::string text;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"empty", ""},
      {"short", "abc"},
      {"long", std::string(1000, 'x') + "end"},
      {"zero bytes inside", "a\0b\0\0c"s},
      {"zero byte at the end", "abc\0"s},
      {"multi-byte", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
  };
  return table;
}

// Every text comes back byte for byte, right after its header, in a block of exactly the size
// asked for, with the zero byte only when asked.
TEST(TextBlock, HoldsACopyOfTheTextRightAfterItsHeader) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    for (TextEnd end : {TextEnd::bare, TextEnd::zero}) {
      std::string source = c.text;  // the block must not read it once made
      ViewHeader* block = kernel::new_text_block<ViewHeader>(
          source, end, [](std::string_view chars) noexcept { return ViewHeader{{}, chars}; });
      source.assign(source.size(), '?');
      EXPECT_EQ(block->text, c.text);
      EXPECT_EQ(block->text.size(), c.text.size());
      EXPECT_EQ(block->text.data(), kernel::text_block_chars(block));
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(kernel::text_block_chars(block)),
                reinterpret_cast<std::uintptr_t>(block) + sizeof(ViewHeader));
      if (end == TextEnd::zero) EXPECT_EQ(kernel::text_block_chars(block)[c.text.size()], '\0');
      kernel::delete_text_block(block);
    }
  }
}

// The room one block takes: the header, the characters, and one byte for a zero end only.
TEST(TextBlock, TakesTheHeaderAndTheCharactersAndNothingElse) {
  struct Size { std::size_t chars; TextEnd end; std::size_t view_bytes, size_bytes; };
  const Size sizes[] = {
      {0, TextEnd::bare, 24, 16},
      {0, TextEnd::zero, 25, 17},
      {15, TextEnd::bare, 39, 31},
      {16, TextEnd::zero, 41, 33},
      {1000, TextEnd::bare, 1024, 1016},
  };
  static_assert(sizeof(ViewHeader) == 24 && sizeof(SizeHeader) == 16);
  for (const Size& s : sizes) {
    EXPECT_EQ(kernel::text_block_bytes<ViewHeader>(s.chars, s.end), s.view_bytes) << s.chars;
    EXPECT_EQ(kernel::text_block_bytes<SizeHeader>(s.chars, s.end), s.size_bytes) << s.chars;
  }
}

// A header that keeps only the size reads the same characters through `text_block_chars`.
TEST(TextBlock, AHeaderWithoutAViewFindsItsCharacters) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    SizeHeader* block = kernel::new_text_block<SizeHeader>(
        c.text, TextEnd::bare, [](std::string_view chars) noexcept { return SizeHeader{{}, chars.size()}; });
    EXPECT_EQ(std::string_view(kernel::text_block_chars(block), block->size), c.text);
    kernel::delete_text_block(block);
  }
}

// Copies of a counted handle share one block: the same characters at the same address, counted
// once per holder, freed with the last (the sanitizer build reports a leak or a double free).
TEST(TextBlock, CopiesOfAHandleShareOneBlock) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Handle first(kernel::new_text_block<ViewHeader>(
        c.text, TextEnd::zero, [](std::string_view chars) noexcept { return ViewHeader{{}, chars}; }));
    EXPECT_EQ(first.use_count(), 1u);
    std::vector<Handle> copies(3, first);
    EXPECT_EQ(first.use_count(), 4u);
    for (const Handle& copy : copies) {
      EXPECT_EQ(copy.block(), first.block());
      EXPECT_EQ(copy.block()->text.data(), first.block()->text.data());
      EXPECT_EQ(copy.block()->text, c.text);
    }
    copies.pop_back();
    EXPECT_EQ(first.use_count(), 3u);
    Handle last = copies.back();
    first = Handle();
    copies.clear();
    EXPECT_EQ(last.use_count(), 1u);
    EXPECT_EQ(last.block()->text, c.text);
  }
}

// The shared source text is such a block: its text is the copy, ended by a zero byte.
TEST(TextBlock, SharedSourceTextsAreTerminatedCopies) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::string source = c.text;
    auto shared = orvane_policy_core::parser::SourceText::share(source);
    source.assign(source.size(), '?');
    EXPECT_EQ(*shared, c.text);
    EXPECT_EQ(shared->data()[c.text.size()], '\0');
    auto copy = shared;
    EXPECT_EQ(copy->data(), shared->data());
    EXPECT_EQ(shared.use_count(), 2u);
  }
}

}  // namespace
