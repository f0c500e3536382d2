/*
 * Splits text at each occurrence of a separator.
 */
#include "event_schema/messages.h"

namespace vestrin_language::event_schema::text {

// Empty pieces are kept: "a..b" split at "." gives "a", "" and "b", and empty text gives one empty
// piece. The separator must not be empty, or the loop would never advance.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(separator, from);
    if (at == std::string_view::npos) {
      out.emplace_back(text.substr(from));
      return out;
    }
    out.emplace_back(text.substr(from, at - from));
    from = at + separator.size();
  }
}

}  // namespace vestrin_language::event_schema::text
