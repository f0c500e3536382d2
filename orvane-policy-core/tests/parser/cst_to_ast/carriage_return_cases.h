#pragma once
// Policy texts with a raw carriage return inside a quoted string, one for each place a string
// stands (a text saved with CRLF line ends inside a multi-line string, say), and the check that
// a parse refused one with the decoder's one error, located at the literal or at the entity uid
// or annotation that holds it. Shared by every road that reads policy text.
#include <string>
#include <variant>
#include <vector>

#include "orvane_policy_core/parser/err.h"

namespace carriage_return_cases {

using namespace orvane_policy_core::parser;

struct Case {
  const char* where;
  std::string text;
  std::string located;  // the text the error is located at
};

inline std::vector<Case> cases() {
  const std::string when = "permit(principal, action, resource) when { ";
  return {
      {"condition string", when + "context.note == \"line one\r\nline two\" };", "\"line one\r\nline two\""},
      {"entity id in the scope", "permit(principal == User::\"a\rb\", action, resource);", "User::\"a\rb\""},
      {"entity id in a condition", when + "resource in Folder::\"a\rb\" };", "Folder::\"a\rb\""},
      {"action id in a list", "permit(principal, action in [Action::\"a\rb\"], resource);", "Action::\"a\rb\""},
      {"annotation value", "@doc(\"a\rb\") permit(principal, action, resource);", "@doc(\"a\rb\")"},
      {"record key", when + "{\"a\rb\": 1} == context.r };", "\"a\rb\""},
      {"has with a string", when + "context has \"a\rb\" };", "\"a\rb\""},
      {"index with a string", when + "context[\"a\rb\"] == 1 };", "\"a\rb\""},
  };
}

// The text with each raw carriage return written as the escape `\r`, which reads.
inline std::string escaped(std::string text) {
  for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at)) text.replace(at, 1, "\\r");
  return text;
}

// What is wrong with `errors` as the refusal of `c`, one line per fault; empty when right.
inline std::string faults(const ParseErrors& errors, const Case& c) {
  const std::string where = std::string(c.where) + ": ";
  std::string out;
  if (errors.size() != 1) out += where + std::to_string(errors.size()) + " errors\n";
  const auto* error = std::get_if<ToASTError>(&errors.front().error);
  const auto* unescape = error ? error->kind.as<ToASTErrorKind::Unescape>() : nullptr;
  if (!unescape) return out + where + "not an escape error: " + errors.front().message() + "\n";
  if (unescape->error.err != UnescapeErrorKind::RawCarriageReturn) out += where + "another escape fault\n";
  if (error->message() != "the input `\r` is not a valid escape") out += where + error->message() + "\n";
  const auto snippet = error->loc ? error->loc->snippet() : std::nullopt;
  if (!snippet || *snippet != c.located) out += where + "located at " + std::string(snippet.value_or("nothing")) + "\n";
  return out;
}

}  // namespace carriage_return_cases
