#pragma once
// Reading trace text: one event per line, with its time point, optional scope, entities and
// request-context groups, the event head and its arguments. `parse_trace` returns the events in
// line order or the first bad line's message as "line {n}: {message}"; the messages are one table
// (`TraceMessage`). The small splitting routines serve only this reader and are public so their
// edge cases can be tested directly. `unescape` is the runtime's one backslash decoder, shared with
// the uid texts of `value.h`; it never fails and copies what it cannot resolve.
#include <cstddef>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vestrin_language/interpreter/value.h"

namespace vestrin_language::interpreter::log_parse {

// The deepest nesting of sets and records a logged value may have.
inline constexpr std::size_t max_value_depth = 128;

// Every message of a bad line, in the order of the reading steps.
enum class TraceMessage {
  TimepointAt,
  WhitespaceAfterTimestamp,
  BadTimestamp,
  ScopeUnclosed,
  EntitiesUnclosed,
  RequestContextUnclosed,
  EventMissingOpen,
  EventMissingClose,
  EventOutOfOrder,
  HeadMissingActionId,
  HeadUnterminatedActionId,
  HeadMissingKind,
  ArgumentMissingColon,
  DuplicateField,
  ObjectFieldMissingColon,
  RecordDuplicateField,
  NestedTooDeep,
  EntityMissingRecord,
  EntityMissingColon,
  EntityUnterminatedRecord,
  EntityTrailingText,
  EntityParentsNotBracketed,
  EntityParentNotRef,
  EntityKeyNotRef,
  EntityDuplicateUid,
};
inline constexpr std::size_t trace_message_count = 25;

// The message's text with its placeholders ("{}") unfilled.
std::string_view trace_message_template(TraceMessage message);
// The message with its placeholders filled in order.
std::string trace_message(TraceMessage message, std::initializer_list<std::string_view> args = {});

std::string unescape(std::string_view text);

// Unicode white space, as every trim of the reader understands it.
bool is_unicode_whitespace(char32_t c);
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Errors of this reader are message texts.
template <class T>
using Result = std::expected<T, std::string>;

Result<std::vector<value::Event>> parse_trace(std::string_view text);

// What a reading keeps from one value and line to the next, emptied but never freed, so a long
// line's buffers serve the lines after it: the pieces of every level being split, as one stack
// (a level's pieces above its parent's, dropped when the level is done).
struct ReadScratch {
  std::vector<std::string_view> pieces;
};

// The same reading one line at a time, so a caller that is done with each event before the next
// holds one line's values at a time, not the whole trace's, and the lines share one scratch.
// `parse_trace` is the loop over it.
class TraceReader {
 public:
  explicit TraceReader(std::string_view text);
  // The next line's event; nothing once the text is used up; the first bad line's message as
  // "line {n}: {message}", after which the reader is used up.
  Result<std::optional<value::Event>> next();

 private:
  std::string_view rest_;
  std::size_t number_ = 0;  // lines taken so far, blank ones included
  ReadScratch scratch_;
};

Result<value::Record> parse_args(std::string_view text);
Result<value::Value> parse_value_depth(std::string_view text, std::size_t depth);
std::vector<std::string_view> split_top_level(std::string_view text);
std::optional<std::pair<std::string_view, std::string_view>> split_top_level_once(std::string_view text);
// In the text that follows an opening "(": the byte index of the ")" that closes it.
std::optional<std::size_t> matching_paren(std::string_view text);
std::string unquote(std::string_view text);

}  // namespace vestrin_language::interpreter::log_parse
