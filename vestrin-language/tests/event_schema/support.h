#pragma once
// Fixtures shared by the event-schema tests: temporal conditions from text, their debug form with
// or without spans, and hand-made derived events.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vestrin_language/event_schema/derived.h"
#include "vestrin_language/extension/temporal/temporal.h"

namespace vestrin_language::event_schema::testing {

namespace tast = extension::temporal::ast;

// The condition written in temporal text (grammar and builders only, no static checks).
inline tast::Condition condition_of(std::string_view text) {
  auto body = extension::temporal::parse_macro_body(text);
  if (!body || !std::holds_alternative<tast::Condition>(*body)) {
    ADD_FAILURE() << "not a condition: " << text
                  << (body ? std::string() : " (" + body.error().message() + ")");
    return tast::Condition{tast::Sigil{"broken"}, {}};
  }
  return std::get<tast::Condition>(std::move(*body));
}

// Where a span written at `at` (`12..34`: digits, two dots, digits) ends, or `at` when none is
// there. Scanned by hand: a regular expression costs each test file that reads it seconds to compile.
inline std::size_t span_end(std::string_view text, std::size_t at) {
  auto digits = [&](std::size_t i) {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i;
  };
  std::size_t first = digits(at);
  if (first == at || text.substr(first, 2) != "..") return at;
  std::size_t second = digits(first + 2);
  return second == first + 2 ? at : second;
}

// The debug form without spans (each ` 12..34` dropped): the shape alone.
inline std::string shape(const tast::Condition& condition) {
  const std::string sexpr = tast::to_sexpr(condition);
  std::string out;
  for (std::size_t i = 0; i < sexpr.size();) {
    std::size_t end = sexpr[i] == ' ' ? span_end(sexpr, i + 1) : i + 1;
    if (end > i + 1) {
      i = end;
    } else {
      out += sexpr[i++];
    }
  }
  return out;
}

inline Pin scope_pin(std::vector<std::string> field, std::vector<std::string> value) {
  return Pin{std::move(field), std::move(value), false};
}

inline Pin context_pin(std::vector<std::string> field, std::vector<std::string> value) {
  return Pin{std::move(field), std::move(value), true};
}

inline DerivedEvent event(std::vector<std::string> action_type, std::string action,
                          std::string kind, std::vector<Pin> pins, DerivedFields fields = {}) {
  DerivedEvent out;
  out.action_type = std::move(action_type);
  out.action = std::move(action);
  out.kind = std::move(kind);
  out.pins = std::move(pins);
  out.fields = std::move(fields);
  return out;
}

inline std::string text_of(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : ".") + part;
  return out;
}

inline DerivedFieldNode leaf(std::string text) { return DerivedFieldNode{TypeText{std::move(text)}}; }
inline DerivedFieldNode entities(std::vector<std::string> names) {
  return DerivedFieldNode{EntityTypes{std::move(names)}};
}
inline DerivedFieldNode group(DerivedFields children) {
  return DerivedFieldNode{Record{std::move(children)}};
}

// What the default schema derives for the actions `read` and `write` of the unnamed namespace:
// request, response and error of each, all pinned `callerPrincipal = principal`.
inline DerivedEventSchema default_like_schema() {
  DerivedEventSchema schema;
  schema.max_window = {24, tast::TimeUnit::Hours};
  for (std::string action : {"read", "write"}) {
    for (std::string kind : {"request", "response", "error"}) {
      DerivedFields fields;
      fields.emplace("input", group({{"path", leaf("__orvane::String")}}));
      if (kind == "response") fields.emplace("output", group({}));
      fields.emplace("callerPrincipal", entities({"User"}));
      fields.emplace("callerResource", entities({"Doc"}));
      fields.emplace("requestId", leaf("String"));
      fields.emplace("sessionId", leaf("String"));
      DerivedEvent e = event({"Action"}, action, kind,
                             {scope_pin({"callerPrincipal"}, {"principal"})}, std::move(fields));
      e.decision = kind == "request";
      schema.events.push_back(std::move(e));
    }
  }
  return schema;
}

// A leaf listing as text: "a.b: T, c: [U V]".
inline std::string leaves_of(const DerivedEvent& e) {
  std::string out;
  for (const auto& [path, type] : e.leaf_fields()) {
    if (!out.empty()) out += ", ";
    out += text_of(path) + ": ";
    if (const auto* text = std::get_if<TypeText>(&type)) {
      out += text->text;
    } else {
      out += "[";
      for (const std::string& name : std::get<EntityTypes>(type).names) {
        out += (out.back() == '[' ? "" : " ") + name;
      }
      out += "]";
    }
  }
  return out;
}

}  // namespace vestrin_language::event_schema::testing
