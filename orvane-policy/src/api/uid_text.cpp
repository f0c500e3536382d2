#include "api/uid_text.h"

#include "orvane_policy_core/ast/from_normalized_str.h"
#include "orvane_policy_core/parser/cst_to_ast/text_readers.h"

namespace orvane_policy::uid_text {

namespace oast = orvane_policy_core::ast;

std::optional<oast::EntityUID> read_fast(std::string_view text) {
  // The type holds no quote, so the first `::"` ends it.
  const std::size_t separator = text.find("::\"");
  if (separator == std::string_view::npos || text.size() < separator + 4 || text.back() != '"') return std::nullopt;
  const std::string_view id = text.substr(separator + 3, text.size() - separator - 4);
  if (id.find_first_of("\\\"") != std::string_view::npos) return std::nullopt;
  auto name = oast::read_normalized_name_fast(text.substr(0, separator));
  if (!name) return std::nullopt;
  oast::EntityUID uid(oast::EntityType(*std::move(name)), oast::Eid(std::string(id)));
  // An id holding characters the printer escapes is not in normalized form.
  if (uid.to_string() != text) return std::nullopt;
  return uid;
}

std::expected<oast::EntityUID, orvane_policy_core::parser::ParseErrors> read(std::string_view text) {
  if (auto fast = read_fast(text)) return *std::move(fast);
  return orvane_policy_core::parser::cst_to_ast::from_normalized_str<oast::EntityUID>(text);
}

}  // namespace orvane_policy::uid_text
