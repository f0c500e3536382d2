// The line reader of trace text: time point, the optional scope, entities and request-context
// groups in that order, the event head and its arguments.
#include "vestrin_language/interpreter/log_parse.h"

#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/kernel/utf8.h"
#include "text_walk.h"

namespace vestrin_language::interpreter::log_parse {

namespace kernel = orvane_policy_core::kernel;
using value::EntityRecord;
using value::EntityRef;
using value::Event;
using value::Record;
using value::Value;
using M = TraceMessage;

// Splits `Type::"id"` without copying when the id holds no quote and no backslash. Nothing
// returned means only that this quick form does not fit: the callers here then use the full value
// reader, which also decodes escapes.
std::optional<PlainRef> plain_ref_parts(std::string_view text) {
  if (text.size() < 4 || text.back() != '"') return std::nullopt;
  const std::size_t at = text.find("::\"");
  // The closing quote must not be the opening one: in `a::"` the id would start at 4, past the
  // last byte at 3.
  if (at == std::string_view::npos || at + 3 > text.size() - 1) return std::nullopt;
  const std::string_view id = text.substr(at + 3, text.size() - 1 - (at + 3));
  bool as_written = true;
  for (const char c : id) {
    if (c == '"' || c == '\\') return std::nullopt;
    // Only printable ASCII without a single quote counts as written the canonical way; with any
    // other character plain_ref_key builds the key through uid_string.
    as_written = as_written && c >= 0x20 && c < 0x7F && c != '\'';
  }
  return PlainRef{text.substr(0, at), id, as_written};
}

std::optional<EntityRef> plain_ref(std::string_view text) {
  auto parts = plain_ref_parts(text);
  if (!parts) return std::nullopt;
  return EntityRef{std::string(parts->type), std::string(parts->id)};
}

std::string plain_ref_key(std::string_view text, const PlainRef& parts) {
  return parts.as_written ? std::string(text) : value::uid_string(parts.type, parts.id);
}

namespace {

std::unexpected<std::string> fail(M message, std::initializer_list<std::string_view> args = {}) {
  return std::unexpected(trace_message(message, args));
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

struct EntityEntry {
  std::string key;            // the canonical uid text
  std::string_view uid_text;  // the uid as the trace wrote it
  EntityRecord record;
};

// One entry of the entities group: `Type::"id": { ... }` optionally followed by `in [ ... ]`.
Result<EntityEntry> read_entity_entry(std::string_view entry, ReadScratch& scratch) {
  // 1. The first "{" at top level.
  std::optional<std::size_t> open;
  // Returning true from the callback ends the walk at the first hit.
  for_each_top_level<'{'>(entry, nullptr, [&](std::size_t i) {
    open = i;
    return true;
  });
  if (!open) return fail(M::EntityMissingRecord, {entry});

  // 2. The uid text before ":".
  std::string_view before = trim_end(entry.substr(0, *open));
  if (before.empty() || before.back() != ':') return fail(M::EntityMissingColon, {entry});
  std::string_view uid_text = trim(before.substr(0, before.size() - 1));

  // 3. The record, closed by the "}" that balances it outside quotes.
  std::optional<std::size_t> close;
  {
    bool quoted = false;
    bool escaped = false;
    std::int64_t depth = 0;
    // Starts on the opening brace, so the depth is 1 after the first step. In `{a: {b: "}"}}` it
    // goes 1, 2, then 1 and 0, the quoted brace not counting, and the last byte closes the record.
    for (std::size_t i = *open; i < entry.size() && !close; ++i) {
      char c = entry[i];
      if (quoted) {
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == '"') quoted = false;
        continue;
      }
      if (c == '"') quoted = true;
      else if (c == '{') ++depth;
      else if (c == '}' && --depth == 0) close = i;
    }
  }
  if (!close) return fail(M::EntityUnterminatedRecord, {entry});
  EntityRecord record;
  const std::string_view record_text = entry.substr(*open, *close - *open + 1);
  // `{}` holds nothing; the value reader would only ask for stack room first, as here.
  if (record_text != "{}" || kernel::stack_is_low()) {
    auto attributes = parse_value_depth(record_text, 0, scratch);
    if (!attributes) return std::unexpected(std::move(attributes.error()));
    if (auto* fields = attributes->get_if<Record>()) record.attributes = std::move(*fields);
  }

  // 4-5. The parents.
  std::string_view parent_text = trim(entry.substr(*close + 1));
  if (!parent_text.empty()) {
    // No space is needed after `in`; the check for brackets turns away words that merely start
    // with it.
    if (!starts_with(parent_text, "in")) return fail(M::EntityTrailingText, {uid_text, parent_text});
    std::string_view list = trim_start(parent_text.substr(2));
    if (list.size() < 2 || list.front() != '[' || list.back() != ']') {
      return fail(M::EntityParentsNotBracketed, {uid_text, list});
    }
    const PiecesOnStack pieces(scratch.pieces, list.substr(1, list.size() - 2), nullptr);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      // Copied out by value, since the value reader below may push onto the same scratch vector
      // and move its contents.
      const std::string_view piece = pieces[i];
      const std::string_view trimmed = trim(piece);
      // Empty pieces are passed over, so `in []` gives no parents and a trailing comma does no
      // harm.
      if (trimmed.empty()) continue;
      if (auto ref = plain_ref(trimmed)) {
        record.parents.emplace_back(std::in_place_type<EntityRef>, *std::move(ref));
        continue;
      }
      auto parent = parse_value_depth(piece, 0, scratch);
      if (!parent) return std::unexpected(std::move(parent.error()));
      if (parent->kind() != value::Kind::Entity) return fail(M::EntityParentNotRef, {uid_text, piece});
      record.parents.push_back(std::move(*parent));
    }
  }

  // 6-7. The key.
  if (auto parts = plain_ref_parts(uid_text)) return EntityEntry{plain_ref_key(uid_text, *parts), uid_text, std::move(record)};
  auto uid = parse_value_depth(uid_text, 0, scratch);
  if (!uid) return std::unexpected(std::move(uid.error()));
  if (uid->kind() != value::Kind::Entity) return fail(M::EntityKeyNotRef, {uid_text});
  // The kind check above has to come first: the uid text is dereferenced without a further test.
  return EntityEntry{*value::value_uid_string(*uid), uid_text, std::move(record)};
}

// The head `Type::"id"::kind`.
Result<Event> read_head(std::string_view head) {
  // For `App::Action::"view"::request` the path is `App`, `Action`, the id `view` and the kind
  // `request`. The path ends at the first `::"`, and the id is unescaped only after its end is
  // known.
  auto sep = head.find("::\"");
  if (sep == std::string_view::npos) return fail(M::HeadMissingActionId, {head});
  std::size_t i = sep + 3;
  while (i < head.size() && head[i] != '"') i += head[i] == '\\' ? 2 : 1;
  // A backslash as the last byte makes the scan jump one past the end, hence `>=` and not `==`.
  if (i >= head.size()) return fail(M::HeadUnterminatedActionId, {head});
  std::string_view after = trim(head.substr(i + 1));
  if (!starts_with(after, "::")) return fail(M::HeadMissingKind, {head});
  std::string_view kind = trim(after.substr(2));
  if (kind.empty()) return fail(M::HeadMissingKind, {head});
  return Event::from_action_parts(value::split_action_path(head.substr(0, sep)),
                                  unescape(head.substr(sep + 3, i - (sep + 3))), std::string(kind));
}

// Works from left to right: each optional group that is present is read and cut off the front of
// `rest`, so a group out of its order is taken for part of the event head. The first failure ends
// the line.
Result<Event> read_line(std::string_view line, ReadScratch& scratch) {
  if (!starts_with(line, "@")) return fail(M::TimepointAt);

  // The time point runs to the first white-space character.
  std::optional<std::size_t> token_end;
  std::size_t rest_start = 0;
  for (std::size_t i = 1; i < line.size();) {
    // decode_next moves `i` past the character, so its start is kept for the end of the token. In
    // `@12 x` the token ends at 3, the number is `12` and the rest starts at 4.
    std::size_t at = i;
    if (is_unicode_whitespace(kernel::decode_next(line, i))) {
      token_end = at;
      rest_start = i;
      break;
    }
  }
  if (!token_end) return fail(M::WhitespaceAfterTimestamp);
  std::string_view token = line.substr(1, *token_end - 1);
  auto timestamp = read_long(token);
  if (!timestamp) return fail(M::BadTimestamp, {token});
  std::string_view rest = trim(line.substr(rest_start));

  std::optional<Value> principal;
  std::optional<Value> resource;
  if (starts_with(rest, "scope(")) {
    auto close = rest.find(')', 6);
    if (close == std::string_view::npos) return fail(M::ScopeUnclosed);
    auto args = parse_args(rest.substr(6, close - 6), scratch);
    if (!args) return std::unexpected(std::move(args.error()));
    // Other names in the scope are read, and must be well formed, but are not used.
    if (const auto* p = args->find("principal")) principal = *p;
    if (const auto* r = args->find("resource")) resource = *r;
    rest = trim(rest.substr(close + 1));
  }

  std::map<std::string, EntityRecord, std::less<>> entities;
  if (starts_with(rest, "entities(")) {
    std::string_view inner_start = rest.substr(9);
    PiecesOnStack pieces(scratch.pieces);
    auto close = split_to_closing_paren(inner_start, scratch.pieces);
    if (!close) return fail(M::EntitiesUnclosed);
    // split_to_closing_paren pushes straight onto `scratch.pieces`, so the new pieces have to be
    // taken in here before `pieces` is read.
    pieces.take_added();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      std::string_view entry = trim(pieces[i]);
      if (entry.empty()) continue;
      auto read = read_entity_entry(entry, scratch);
      if (!read) return std::unexpected(std::move(read.error()));
      // Keys that come in order are placed at the end without a search.
      auto at = entities.end();
      // A key equal to the last one fails this test too, so it reaches the duplicate check below.
      if (!entities.empty() && !(entities.rbegin()->first < read->key)) {
        at = entities.lower_bound(read->key);
        // The message quotes the uid as written, while the comparison uses the canonical key, so
        // two spellings of one uid count as duplicates.
        if (at != entities.end() && at->first == read->key) return fail(M::EntityDuplicateUid, {read->uid_text});
      }
      entities.emplace_hint(at, std::move(read->key), std::move(read->record));
    }
    // `*close` counts from `inner_start`, not from `rest`.
    rest = trim(inner_start.substr(*close + 1));
  }

  Record request_context;
  if (starts_with(rest, "request_context(")) {
    std::string_view inner_start = rest.substr(16);
    auto close = matching_paren(inner_start);
    if (!close) return fail(M::RequestContextUnclosed);
    auto args = parse_args(inner_start.substr(0, *close), scratch);
    if (!args) return std::unexpected(std::move(args.error()));
    request_context = std::move(*args);
    rest = trim(inner_start.substr(*close + 1));
  }

  auto open = rest.find('(');
  if (open == std::string_view::npos) return fail(M::EventMissingOpen);
  // The arguments run from the first `(` to the last `)`, so parentheses within an argument stay
  // part of it.
  auto close = rest.rfind(')');
  if (close == std::string_view::npos) return fail(M::EventMissingClose);
  if (close < open) return fail(M::EventOutOfOrder);

  auto event = read_head(trim(rest.substr(0, open)));
  if (!event) return event;
  auto fields = parse_args(rest.substr(open + 1, close - open - 1), scratch);
  if (!fields) return std::unexpected(std::move(fields.error()));
  // The event exists only once its head is read, which is why the groups before it wait in locals
  // until here.
  event->data.fields = std::move(*fields);
  event->data.request_context = std::move(request_context);
  event->data.entities = std::move(entities);
  event->scope.principal = std::move(principal);
  event->scope.resource = std::move(resource);
  event->timestamp = *timestamp;
  return event;
}

}  // namespace

// Keeps a view, not a copy: the text must outlive the reader.
TraceReader::TraceReader(std::string_view text) : rest_(text) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (rest_.starts_with(bom)) rest_.remove_prefix(bom.size());
}

// Gives the next event, an empty optional at the end of the text, or an error that names the line.
Result<std::optional<Event>> TraceReader::next() {
  while (!rest_.empty()) {
    auto newline = rest_.find('\n');
    // Without a line feed `newline` is npos, and substr then takes all that is left as the last
    // line.
    std::string_view line = rest_.substr(0, newline);
    rest_ = newline == std::string_view::npos ? std::string_view() : rest_.substr(newline + 1);
    // Counted before blank lines are skipped, so the number in an error matches the line in the
    // text.
    ++number_;
    // A carriage return before the line feed belongs to the break; trimming drops it with the rest.
    line = trim(line);
    if (line.empty()) continue;
    auto event = read_line(line, scratch_);
    if (!event) {
      // An error ends the reading: with nothing left, later calls report the end of the text, not
      // the lines after the bad one.
      rest_ = {};
      return std::unexpected("line " + std::to_string(number_) + ": " + event.error());
    }
    return std::optional<Event>(std::move(*event));
  }
  return std::optional<Event>();
}

// All or nothing: an error in any line discards the events read before it. A caller that wants
// those can use TraceReader itself.
Result<std::vector<Event>> parse_trace(std::string_view text) {
  TraceReader reader(text);
  std::vector<Event> events;
  while (true) {
    auto event = reader.next();
    if (!event) return std::unexpected(std::move(event.error()));
    if (!*event) return events;
    events.push_back(std::move(**event));
  }
}

}  // namespace vestrin_language::interpreter::log_parse
