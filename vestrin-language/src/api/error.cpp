/*
 * Turns API errors into text in two forms and places raw parse errors on their source. Both text
 * forms visit the variant `v` and pick a branch at compile time from the alternative's type:
 * `display` gives a readable message, `debug_form` the alternative's name with its payload.
 * `parse_errors` works apart from them, turning pairs of message and span into located errors.
 */
#include "vestrin_language/api/error.h"


namespace vestrin_language::api {

namespace {

std::string quoted(std::string_view text) { return error::debug_quoted(text); }

}  // namespace

std::string Error::display() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::remove_cvref_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Parse>) return e.errors.first().display();
        else if constexpr (std::is_same_v<T, Macro> || std::is_same_v<T, Orvaneify>) return e.error.display();
        else if constexpr (std::is_same_v<T, PolicySet> || std::is_same_v<T, OrvaneSchema>) {
          // The wrapped display text may be absent; the result is then an empty string, not the
          // debug text.
          return e.error.display ? *e.error.display : std::string();
        } else if constexpr (std::is_same_v<T, SchemaSerialize>) return "serialize augmented schema: " + e.text;
        else if constexpr (std::is_same_v<T, ToolSchema>) return "tool schema generation: " + e.text;
        else if constexpr (std::is_same_v<T, TraceParse>) return "trace parse: " + e.text;
        else if constexpr (std::is_same_v<T, RequestMissingAction>) return "request has no action";
        else if constexpr (std::is_same_v<T, ContextRead>) return "context read: " + e.text;
        else if constexpr (std::is_same_v<T, EventSchema>) return "event schema error: " + e.text;
        else if constexpr (std::is_same_v<T, Leaf>) return "extension leaf `" + e.id + "`: " + e.message;
        else if constexpr (std::is_same_v<T, InvalidDistincter>) {
          return "invalid distincter `" + e.text + "`: must be a Orvane identifier ([_A-Za-z][_A-Za-z0-9]*)";
        } else {
          // Takes every type the tests above do not name, so a new alternative without its own
          // branch would still compile and report partitioning.
          return "partitioned temporal evaluation requested but the temporal engine does not support partitioning";
        }
      },
      v);
}

// Plain texts go through `quoted`; nested errors supply a form that is already rendered and is
// inserted as it stands.
std::string Error::debug_form() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::remove_cvref_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Parse>) return "Parse(" + e.errors.debug_form() + ")";
        else if constexpr (std::is_same_v<T, Macro>) return "Macro(" + e.error.debug_form() + ")";
        else if constexpr (std::is_same_v<T, Orvaneify>) return "Orvaneify(" + e.error.debug_form() + ")";
        else if constexpr (std::is_same_v<T, PolicySet>) return "PolicySet(" + e.error.debug + ")";
        else if constexpr (std::is_same_v<T, OrvaneSchema>) return "OrvaneSchema(" + e.error.debug + ")";
        else if constexpr (std::is_same_v<T, SchemaSerialize>) return "SchemaSerialize(" + quoted(e.text) + ")";
        else if constexpr (std::is_same_v<T, ToolSchema>) return "ToolSchema(" + quoted(e.text) + ")";
        else if constexpr (std::is_same_v<T, TraceParse>) return "TraceParse(" + quoted(e.text) + ")";
        else if constexpr (std::is_same_v<T, RequestMissingAction>) return "RequestMissingAction";
        else if constexpr (std::is_same_v<T, ContextRead>) return "ContextRead(" + quoted(e.text) + ")";
        else if constexpr (std::is_same_v<T, EventSchema>) return "EventSchema(" + quoted(e.text) + ")";
        else if constexpr (std::is_same_v<T, Leaf>) {
          return "Leaf { id: " + quoted(e.id) + ", message: " + quoted(e.message) + " }";
        } else if constexpr (std::is_same_v<T, InvalidDistincter>) return "InvalidDistincter(" + quoted(e.text) + ")";
        else return "PartitioningUnsupported";
      },
      v);
}

// Keeps the order and number of `raw`. The spans must refer to `source` itself, since each
// location is made from the two together.
std::vector<error::ParseError> parse_errors(const std::vector<error::RawParseError>& raw, const error::SourceText& source) {
  std::vector<error::ParseError> out;
  out.reserve(raw.size());
  for (const error::RawParseError& e : raw) out.emplace_back(e.message, error::SourceLoc::make(e.span, source));
  return out;
}

}  // namespace vestrin_language::api
