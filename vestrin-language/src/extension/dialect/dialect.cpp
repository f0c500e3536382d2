#include "vestrin_language/extension/dialect/dialect.h"

#include <algorithm>

namespace vestrin_language::error {

ValidationSpan clamp_span(std::uint64_t start, std::uint64_t end, std::size_t size) {
  // Spans relative to a block or a macro body can land past the text; keep them inside it.
  const std::uint64_t s = std::min<std::uint64_t>(start, size);
  const std::uint64_t e = std::min<std::uint64_t>(std::max(end, s), size);
  return ValidationSpan{static_cast<std::size_t>(s), static_cast<std::size_t>(e - s)};
}

ValidationError dialect_error(std::string dialect, std::string message, std::optional<std::string> help,
                              const SourceText& source, std::uint64_t start, std::uint64_t end) {
  const std::size_t size = source ? source->size() : 0;
  return DialectFinding{Finding{std::move(message), std::nullopt, std::move(help), source, clamp_span(start, end, size),
                                nullptr},
                        std::move(dialect)};
}

}  // namespace vestrin_language::error
