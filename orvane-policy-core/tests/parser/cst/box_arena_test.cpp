// Boxes cut from a parse's arena must keep their values wherever pages and blocks end, outlive
// the arena, die in any order and on any thread, and behave in a boxed optional exactly as
// boxes from the heap do. The sanitizers catch a block freed early (use after free), twice, or
// never (leak).
#include "orvane_policy_core/parser/cst_arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "orvane_policy_core/parser/cst.h"

namespace {

using orvane_policy_core::parser::cst::BoxArena;
using orvane_policy_core::parser::cst::HeapOptional;

struct Room {
  unsigned char* bytes;
  std::size_t size;
  unsigned char fill;
};

// Boxes of many sizes, enough to fill several pages and several blocks.
std::vector<Room> fill_arena(BoxArena& arena, std::size_t count) {
  std::vector<Room> rooms;
  std::mt19937 random(7);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t size = 1 + random() % 300;
    auto* bytes = static_cast<unsigned char*>(arena.allocate(size));
    EXPECT_NE(bytes, nullptr);
    if (!bytes) break;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % 16, 0u);
    const auto fill = static_cast<unsigned char>(i);
    std::memset(bytes, fill, size);
    rooms.push_back({bytes, size, fill});
  }
  return rooms;
}

bool untouched(const Room& room) {
  return std::all_of(room.bytes, room.bytes + room.size, [&](unsigned char b) { return b == room.fill; });
}

TEST(BoxArena, BoxesKeepTheirBytesAcrossPagesAndBlocksAndOutliveTheArena) {
  // Released in the order given: as built, reversed, shuffled; each time after the arena is gone.
  for (int order = 0; order < 3; ++order) {
    SCOPED_TRACE(order);
    std::vector<Room> rooms;
    {
      BoxArena arena(100);
      rooms = fill_arena(arena, 5000);
    }
    for (const Room& room : rooms) ASSERT_TRUE(untouched(room));
    if (order == 1) std::reverse(rooms.begin(), rooms.end());
    if (order == 2) std::shuffle(rooms.begin(), rooms.end(), std::mt19937(11));
    for (const Room& room : rooms) BoxArena::release(room.bytes, room.size);
  }
}

TEST(BoxArena, BoxesReleasedWhileTheArenaStillFillsTheirBlock) {
  BoxArena arena;
  std::vector<Room> first = fill_arena(arena, 10);
  for (const Room& room : first) BoxArena::release(room.bytes, room.size);
  // The block the released boxes came from is still being filled: later boxes stay sound.
  std::vector<Room> later = fill_arena(arena, 2000);
  for (const Room& room : later) {
    ASSERT_TRUE(untouched(room));
    BoxArena::release(room.bytes, room.size);
  }
}

TEST(BoxArena, BoxesDieOnOtherThreads) {
  std::vector<Room> rooms;
  {
    BoxArena arena(4000);
    rooms = fill_arena(arena, 4000);
  }
  const std::size_t half = rooms.size() / 2;
  std::thread other([&] {
    for (std::size_t i = 0; i < half; ++i) BoxArena::release(rooms[i].bytes, rooms[i].size);
  });
  for (std::size_t i = half; i < rooms.size(); ++i) BoxArena::release(rooms[i].bytes, rooms[i].size);
  other.join();
}

TEST(BoxArena, SizesPastAPageAreLeftToTheHeap) {
  BoxArena arena;
  EXPECT_EQ(arena.allocate(5000), nullptr);
  // A value too large for a page still gets a box.
  struct Large {
    char bytes[5000] = {};
  };
  Large large;
  large.bytes[4999] = 'z';
  HeapOptional<Large> boxed(large, arena);
  ASSERT_TRUE(boxed.has_value());
  EXPECT_EQ(boxed->bytes[4999], 'z');
}

TEST(BoxArena, BoxesNearAPageInSizeStayInsideTheirPage) {
  // A box the arena accepts must fit on the first page of a fresh block, which gives up room to
  // the block's own record, and must not run into the header of the page after it.
  for (std::size_t size = 4000; size <= 4096; size += 8) {
    SCOPED_TRACE(size);
    std::vector<Room> rooms;
    {
      BoxArena arena;  // a first block of one page
      for (int i = 0; i < 3; ++i) {
        auto* bytes = static_cast<unsigned char*>(arena.allocate(size));
        if (!bytes) break;
        std::memset(bytes, 0xA0 + i, size);
        rooms.push_back({bytes, size, static_cast<unsigned char>(0xA0 + i)});
      }
      std::vector<Room> small = fill_arena(arena, 100);
      rooms.insert(rooms.end(), small.begin(), small.end());
    }
    for (const Room& room : rooms) EXPECT_TRUE(untouched(room));
    for (const Room& room : rooms) BoxArena::release(room.bytes, room.size);
  }
}

// Counts the values alive, so that a box whose value is never destroyed shows.
struct Counted {
  static inline int alive = 0;
  std::string text;
  explicit Counted(std::string t) : text(std::move(t)) { ++alive; }
  Counted(const Counted& other) : text(other.text) { ++alive; }
  Counted(Counted&& other) noexcept : text(std::move(other.text)) { ++alive; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) noexcept = default;
  ~Counted() { --alive; }
};

TEST(BoxArena, ArenaBoxesInAnOptionalBehaveAsHeapBoxes) {
  Counted::alive = 0;
  {
    std::unique_ptr<BoxArena> arena = std::make_unique<BoxArena>();
    HeapOptional<Counted> boxed(Counted("a long text that does not fit in place"), *arena);
    HeapOptional<Counted> other(Counted("other"), *arena);
    arena.reset();  // the boxes outlive their arena
    EXPECT_EQ(Counted::alive, 2);

    HeapOptional<Counted> copy = boxed;  // deep, on the heap
    EXPECT_NE(&*copy, &*boxed);
    EXPECT_EQ(copy->text, boxed->text);

    const Counted* place = &*boxed;
    HeapOptional<Counted> moved = std::move(boxed);
    EXPECT_EQ(&*moved, place);
    EXPECT_FALSE(boxed.has_value());  // NOLINT(bugprone-use-after-move): the box went along

    moved = Counted("assigned in place");
    EXPECT_EQ(&*moved, place);
    EXPECT_EQ(moved->text, "assigned in place");

    other = std::move(copy);  // the arena box dies, the heap box moves in
    EXPECT_EQ(other->text, "a long text that does not fit in place");
    EXPECT_EQ(Counted::alive, 2);

    moved.emplace("emplaced");  // the arena box dies, a heap box replaces it
    EXPECT_EQ(moved->text, "emplaced");
    moved.reset();
    EXPECT_EQ(Counted::alive, 1);
  }
  EXPECT_EQ(Counted::alive, 0);
}

}  // namespace
