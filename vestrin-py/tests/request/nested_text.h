#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nested_text {

// `open` `depth` times, then `close` as many times: deep input texts.
inline std::string nested(std::size_t depth, std::string_view open, std::string_view close) {
  std::string out;
  out.reserve(depth * (open.size() + close.size()));
  for (std::size_t i = 0; i < depth; ++i) out += open;
  for (std::size_t i = 0; i < depth; ++i) out += close;
  return out;
}

}  // namespace nested_text
