#include "event_schema/messages.h"

#include <iterator>

namespace vestrin_language::event_schema::text {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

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

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  std::size_t from = 0;
  for (std::size_t at = pattern.find("{}"); at != std::string_view::npos;
       at = pattern.find("{}", from)) {
    out += pattern.substr(from, at - from);
    if (value != values.end()) {
      out += *value;
      if (std::next(value) != values.end()) ++value;
    }
    from = at + 2;
  }
  out += pattern.substr(from);
  return out;
}

}  // namespace vestrin_language::event_schema::text
