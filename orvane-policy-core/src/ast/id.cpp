#include "orvane_policy_core/ast/id.h"

#include <array>
#include <cstdint>

#include "orvane_policy_core/ast/name.h"

namespace orvane_policy_core::ast {
namespace {

constexpr std::array<std::string_view, 10> reserved_words = {
    "true", "false", "if", "then", "else", "in", "is", "like", "has", reserved_namespace_word};

// Bit n set when some reserved word is n bytes long: most names are refused by their length
// alone (the printer asks this of every attribute name it writes).
constexpr std::uint64_t reserved_lengths = [] {
  std::uint64_t bits = 0;
  for (std::string_view word : reserved_words) bits |= std::uint64_t{1} << word.size();
  return bits;
}();

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ident_start(char c) { return is_ascii_letter(c) || c == '_'; }
bool is_ident_continue(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

// Length of the identifier token at the start of `text`, 0 when there is none.
std::size_t identifier_prefix(std::string_view text) {
  if (text.empty() || !is_ident_start(text[0])) return 0;
  std::size_t n = 1;
  while (n < text.size() && is_ident_continue(text[n])) ++n;
  return n;
}

}  // namespace

std::span<const std::string_view> reserved_ids() { return reserved_words; }

bool is_reserved_id(std::string_view text) {
  if (text.size() >= 64 || ((reserved_lengths >> text.size()) & 1) == 0) return false;
  for (std::string_view word : reserved_words) {
    if (word == text) return true;
  }
  return false;
}

bool matches_identifier_shape(std::string_view text) {
  return !text.empty() && identifier_prefix(text) == text.size();
}

bool matches_name_shape(std::string_view text) {
  while (true) {
    std::size_t n = identifier_prefix(text);
    if (n == 0) return false;
    text.remove_prefix(n);
    if (text.empty()) return true;
    if (!text.starts_with("::")) return false;
    text.remove_prefix(2);
  }
}

bool is_normalized_ident(std::string_view text) { return matches_identifier_shape(text) && !is_reserved_id(text); }

std::expected<UnreservedId, ReservedNameError> UnreservedId::try_from(Id id) {
  if (id.as_str() == reserved_namespace_word) {
    return std::unexpected(ReservedNameError(InternalName::unqualified_name(std::move(id))));
  }
  return UnreservedId(std::move(id));
}

Id id_of_var(Var var) { return Id(std::string(to_string(var))); }

UnreservedId unreserved_id_of_var(Var var) {
  // The variable names are plain identifiers, never the reserved namespace word.
  return UnreservedId(id_of_var(var));
}

}  // namespace orvane_policy_core::ast
