#pragma once
// The schema text printer: a schema document whose names are as written (`Fragment<RawName>`)
// printed as the schema text that the schema text reader accepts, fixed to the byte (order,
// indentation, blank lines, quoting). Names are printed as the document holds them; nothing is
// resolved.
//
// `json_schema_to_orvane_schema_str` is the entry: it refuses the two document shapes schema
// text cannot express (an entity type and a common type of one name in a named namespace; a
// standard entity type whose shape is not a record) and otherwise returns the whole text. The
// `fmt*` operations print one value at a given indentation and check neither.
//
// An open record (`additional_attributes` on) has no schema-text form: printing it as the
// closed record would silently change its meaning, so every printing operation fails with an
// internal error instead. Schema text never produces one.
//
// Types are printed from an explicit work list, so no nesting depth can exhaust the stack.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/kernel/diagnostic.h"
#include "orvane_policy_core/validator/json_schema/types.h"
#include "orvane_policy_core/validator/schema/raw_name.h"

namespace orvane_policy_core::validator::orvane_schema {

using schema::RawName;

// The indentation of the line a value starts on: a run of spaces, empty at the top level.
class BaseIndentation {
 public:
  BaseIndentation() = default;
  // Two spaces deeper.
  BaseIndentation next() const { return BaseIndentation(width_ + 2); }
  std::size_t width() const { return width_; }
  std::string text() const { return std::string(width_, ' '); }

 private:
  explicit BaseIndentation(std::size_t width) : width_(width) {}
  std::size_t width_ = 0;
};

// Names declared both as an entity type and as a common type in one named namespace, fully
// qualified.
struct NameCollisionsError {
  std::vector<::orvane_policy_core::ast::InternalName> names;  // never empty
  // "There are name collisions: [N::A, N::B]".
  std::string message() const;
  friend bool operator==(const NameCollisionsError&, const NameCollisionsError&) = default;
};

// Standard entity types whose shape is not a record, fully qualified.
struct UnconvertibleEntityTypeShapeError {
  std::vector<::orvane_policy_core::ast::InternalName> names;  // never empty
  // "The following entities have shapes that cannot be converted to Orvane schema syntax: [N::E]".
  std::string message() const;
  friend bool operator==(const UnconvertibleEntityTypeShapeError&, const UnconvertibleEntityTypeShapeError&) = default;
};

// Why a document was not printed: one of the two refusals, or a broken invariant (an open
// record reached the printer).
struct ToOrvaneSchemaSyntaxError {
  std::variant<NameCollisionsError, UnconvertibleEntityTypeShapeError, kernel::InternalError> error;
  // The held record's message; "internal error: ..." for the third kind.
  std::string message() const;
  friend bool operator==(const ToOrvaneSchemaSyntaxError&, const ToOrvaneSchemaSyntaxError&) = default;
};

// The detail of the internal error an open record gives.
inline constexpr std::string_view open_record_detail = "an open record has no schema text form";

// The checks, then the whole text. Collisions are checked first; when there are any, shapes
// are not checked. Names of one error come namespace by namespace, then in name order.
std::expected<std::string, ToOrvaneSchemaSyntaxError> json_schema_to_orvane_schema_str(
    const json_schema::Fragment<RawName>& fragment);

// The text form of a document, appended to `out` (no checks). On an internal error `out`
// holds what was written before it.
kernel::InternalResult<void> fmt(std::string& out, const json_schema::Fragment<RawName>& fragment);
// One namespace's declarations: common types, entity types, actions, each in name order,
// separated by blank lines.
kernel::InternalResult<void> fmt_indented(std::string& out, const json_schema::NamespaceDefinition<RawName>& ns,
                                          const BaseIndentation& indent);
// What follows an entity type's name: " enum [...]", or parents, shape and tags.
kernel::InternalResult<void> fmt_indented(std::string& out, const json_schema::EntityType<RawName>& entity,
                                          const BaseIndentation& indent);
// What follows an action's quoted name: parents and the applies-to block.
kernel::InternalResult<void> fmt_indented(std::string& out, const json_schema::ActionType<RawName>& action,
                                          const BaseIndentation& indent);
kernel::InternalResult<void> fmt_indented(std::string& out, const json_schema::Type<RawName>& type,
                                          const BaseIndentation& indent);
// A type at the empty indentation, as a new text.
kernel::InternalResult<std::string> to_text(const json_schema::Type<RawName>& type);
// "[A, B::C]"; one name is still bracketed.
void fmt_non_empty_slice(std::string& out, const std::vector<RawName>& names);

}  // namespace orvane_policy_core::validator::orvane_schema
