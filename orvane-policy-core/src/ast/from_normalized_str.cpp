/*
 * Builds a name directly from text already in its normalized spelling and prepares the errors for
 * text that is not. The fast reader answers nullopt for whatever it does not accept, leaving the
 * caller to decide what follows.
 */
#include "orvane_policy_core/ast/from_normalized_str.h"

#include <algorithm>
#include <vector>

namespace orvane_policy_core::ast {

std::string NonNormalizedString::message() const {
  return "`" + kind + "` needs to be normalized (e.g., whitespace removed): " + src;
}

NonNormalizedString make_non_normalized_string(std::string_view kind, std::string_view text, std::string printed) {
  auto [text_at, printed_at] = std::mismatch(text.begin(), text.end(), printed.begin(), printed.end());
  // The byte offset where the two spellings part: for `a :: b` printed as `a::b` it is 1, the
  // first space. The error's span there has no length.
  auto first_difference = static_cast<std::size_t>(text_at - text.begin());
  (void)printed_at;
  auto source = parser::share_source(text);
  return NonNormalizedString{std::string(kind), std::string(text), std::move(printed),
                             Loc{parser::SourceSpan{first_difference, 0}, std::move(source)}};
}

Loc reserved_name_error_loc(const ReservedNameError& error) {
  // A name without a location gets its own printed form as source, with a span over all of it.
  if (error.name().loc()) return *error.name().loc();
  std::string printed = error.name().to_string();
  std::size_t length = printed.size();
  return Loc{parser::SourceSpan{0, length}, parser::share_source(printed)};
}

ReservedNameError reserved_namespace_as_identifier() { return ReservedNameError(InternalName::reserved_namespace()); }

std::optional<Name> read_normalized_name_fast(std::string_view text) {
  if (!matches_name_shape(text)) return std::nullopt;
  std::vector<Id> pieces;
  std::string_view rest = text;
  while (true) {
    std::size_t separator = rest.find("::");
    std::string_view piece = rest.substr(0, separator);
    // Refuses every reserved word, such as `if`, and not only the reserved namespace word.
    if (is_reserved_id(piece)) return std::nullopt;
    pieces.emplace_back(std::string(piece));
    if (separator == std::string_view::npos) break;
    rest.remove_prefix(separator + 2);
  }
  // The loop adds a piece before it can stop, so there is a last one.
  Id basename = std::move(pieces.back());
  pieces.pop_back();
  Loc loc{parser::SourceSpan{0, text.size()}, parser::share_source(text)};
  // No component is reserved, so the conversion cannot refuse.
  auto name = Name::try_from(InternalName(std::move(basename), std::move(pieces), std::move(loc)));
  if (!name) return std::nullopt;
  return *std::move(name);
}

}  // namespace orvane_policy_core::ast
