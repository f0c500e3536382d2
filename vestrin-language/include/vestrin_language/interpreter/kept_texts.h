#pragma once
// Texts appended for good, in blocks that never move, each found again by where it was put: many
// small texts cost their bytes and no heap block each. Blocks double from 256 bytes up to 64 KiB,
// so a store of a few texts (one is kept per keyed list kind, in every partition) holds a small
// block; a text longer than a block gets one of its own. A copy puts each text where its source
// has it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string_view>
#include <vector>

namespace vestrin_language::interpreter {

class KeptTexts {
 public:
  static constexpr std::size_t first_block = 256;
  static constexpr std::size_t block_size = std::size_t{64} << 10;

  struct At {
    std::uint32_t block = 0;
    std::uint32_t offset = 0;
  };
  At add(std::string_view text) {
    if (text.empty()) return {};
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < text.size()) {
      if (blocks_.size() >= std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
      const std::size_t room = blocks_.empty() ? first_block : std::min(block_size, 2 * blocks_.back().capacity());
      blocks_.emplace_back().reserve(std::max(room, text.size()));
    }
    // A block's room is reserved when it is made and never passed, so its texts stay in place.
    std::vector<char>& block = blocks_.back();
    const At at{static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(block.size())};
    block.insert(block.end(), text.begin(), text.end());
    return at;
  }
  std::string_view text(At at, std::size_t size) const {
    return size == 0 ? std::string_view() : std::string_view(blocks_[at.block].data() + at.offset, size);
  }
  std::size_t blocks() const { return blocks_.size(); }
  void clear() { blocks_.clear(); }

 private:
  std::vector<std::vector<char>> blocks_;
};

}  // namespace vestrin_language::interpreter
