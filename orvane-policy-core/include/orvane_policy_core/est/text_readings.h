#pragma once
// What the policy trees need of the policy grammar: reading one identifier (blanks and comments
// around it skipped, the nine reserved words refused) and one qualified name in normalized form.
// A failure is the display text of the grammar's parse errors.
//
// The grammar sits above these trees (its conversions build them), so it hands its readings in
// once, when it is set up; until then the shape readings below serve. They agree with the
// grammar on every text they accept; only the wording of some refusals can differ.
#include <expected>
#include <string>
#include <string_view>

#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/ast/name.h"

namespace orvane_policy_core::est {

struct PolicyTextReadings {
  std::expected<ast::Id, std::string> (*read_id)(std::string_view text);
  std::expected<ast::Name, std::string> (*read_normalized_name)(std::string_view text);
  // One identifier, reserved words included (annotation keys). May be left null when installing:
  // the shape reading then serves.
  std::expected<ast::AnyId, std::string> (*read_any_id)(std::string_view text) = nullptr;
};

// Hands in the grammar's readings; only the first call takes effect. Returns whether it did.
bool install_policy_text_readings(PolicyTextReadings readings);

// The installed readings, or the shape readings.
PolicyTextReadings policy_text_readings();

// Readings by the shape of the text alone: an identifier is `[_a-zA-Z][_a-zA-Z0-9]*`, a name is
// such identifiers joined by "::" with nothing between them.
PolicyTextReadings shape_readings();

}  // namespace orvane_policy_core::est
