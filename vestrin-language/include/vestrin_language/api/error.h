#pragma once
// The one error type of the Vestrin API, whose display text is what a Python caller reads.
// Fourteen variants in their declared order; each displays exactly as its table says.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "vestrin_language/error/error.h"

namespace vestrin_language::api {

// An error of the Orvane engine kept behind one level of indirection (the policy set and schema
// errors of the public interface). It is held by its display text, which is all the Vestrin
// side reads of it, and its debug form.
struct EngineError {
  std::shared_ptr<const std::string> display;
  std::string debug;
};

struct Error {
  struct Parse { error::ParseErrors errors; };
  struct Macro { error::MacroError error; };
  struct Orvaneify { error::OrvaneifyError error; };
  struct PolicySet { EngineError error; };
  struct OrvaneSchema { EngineError error; };
  struct SchemaSerialize { std::string text; };
  struct ToolSchema { std::string text; };
  struct TraceParse { std::string text; };
  struct RequestMissingAction {};
  struct ContextRead { std::string text; };
  struct EventSchema { std::string text; };
  struct Leaf { std::string id; std::string message; };
  struct InvalidDistincter { std::string text; };
  struct PartitioningUnsupported {};

  using Variant = std::variant<Parse, Macro, Orvaneify, PolicySet, OrvaneSchema, SchemaSerialize, ToolSchema,
                               TraceParse, RequestMissingAction, ContextRead, EventSchema, Leaf, InvalidDistincter,
                               PartitioningUnsupported>;
  Variant v;

  template <class T>
  const T* as() const { return std::get_if<T>(&v); }

  // The text Python sees.
  std::string display() const;
  // The derived debug form: `Name(payload)`, a unit variant's name, `Leaf { id: .., message: .. }`.
  std::string debug_form() const;
};

// Raw builder errors located in `source`: same messages, same order, one shared text.
std::vector<error::ParseError> parse_errors(const std::vector<error::RawParseError>& raw, const error::SourceText& source);

}  // namespace vestrin_language::api
