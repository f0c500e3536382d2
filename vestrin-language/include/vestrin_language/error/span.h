#pragma once
// A byte range of a source text, shared by every Vestrin syntax tree: `start` inclusive, `end`
// exclusive, both byte offsets into the text that was parsed. What that text is (the whole
// policy text, a temporal block's body, a macro body) is stated by each tree that stores spans.
#include <cstdint>

namespace vestrin_language::error {

struct Span {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const Span&, const Span&) = default;
};

}  // namespace vestrin_language::error
