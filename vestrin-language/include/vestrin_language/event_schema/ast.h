#pragma once
// The event-schema syntax tree: what `parse_event_schema` makes of event-schema text, before any
// policy schema is consulted. Plain values that own all their parts; texts are copied out of the
// schema text, spans are byte offsets (start inclusive, end exclusive) into it (after a leading
// byte-order mark, which the parser drops).
//
// The front end keeps a copy of the tree with every parsed policy set, and each lowering hands it
// to the derivation, which expands it per action. Record types nest only as deep as the grammar
// could parse, so copying and dropping by ordinary recursion stays within the stack.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vestrin_language/error/span.h"
#include "vestrin_language/extension/temporal/ast.h"

namespace vestrin_language::event_schema {

using error::Span;
using extension::temporal::ast::Interval;

// The four selectors, in this order.
enum class Selector : std::uint8_t { Inputs, Outputs, PrincipalType, ResourceType };

// "inputs", "outputs", "principalType", "resourceType".
std::string_view selector_word(Selector selector);

struct FieldSpec;

// `selector(A)`; the binder argument was checked against the declaration and is not kept.
struct SelectorCall {
  Selector selector = Selector::Inputs;
  friend bool operator==(const SelectorCall&, const SelectorCall&) = default;
};
// A type path: `String` is one segment, `Ns::T` two.
struct Concrete {
  std::vector<std::string> path;
  friend bool operator==(const Concrete&, const Concrete&) = default;
};
// A nested record of fields, `{ field, ... }`.
struct RecordType {
  std::vector<FieldSpec> fields;
  friend bool operator==(const RecordType&, const RecordType&);
};

// A field's type: `SelectorCall`, `Concrete` or `RecordType`, in this order.
struct TypeExpr {
  std::variant<SelectorCall, Concrete, RecordType> kind;
  friend bool operator==(const TypeExpr&, const TypeExpr&) = default;
};

// `= principal...` / `= resource...`: the root word, then the attribute names.
struct ScopePin {
  std::vector<std::string> path;
  Span span;
  friend bool operator==(const ScopePin&, const ScopePin&) = default;
};
// `= context.a.b`: the attribute names below `context` (at least one).
struct ContextPin {
  std::vector<std::string> path;
  Span span;
  friend bool operator==(const ContextPin&, const ContextPin&) = default;
};
// The request-side value of a pinned field; its span runs from the `=` to the value's end.
struct PinValue {
  std::variant<ScopePin, ContextPin> kind;
  bool is_context() const { return kind.index() == 1; }
  const std::vector<std::string>& path() const;
  friend bool operator==(const PinValue&, const PinValue&) = default;
};

// `...selector(A)`.
struct Spread {
  Selector selector = Selector::Inputs;
  Span span;
  friend bool operator==(const Spread&, const Spread&) = default;
};
// `[pin] name: type [= value]`; `pin` is present exactly when the field was marked `pin`.
struct Named {
  std::string name;
  TypeExpr ty;
  std::optional<PinValue> pin;
  Span span;
  friend bool operator==(const Named&, const Named&) = default;
};

// One entry of a field list: `Spread` or `Named`, in this order.
struct FieldSpec {
  std::variant<Spread, Named> kind;
  friend bool operator==(const FieldSpec&, const FieldSpec&) = default;
};

// `[decision] event <A>::kind { ... }`.
struct EventDecl {
  bool decision = false;
  std::string binder;
  std::string kind;
  std::vector<FieldSpec> fields;
  Span span;
  friend bool operator==(const EventDecl&, const EventDecl&) = default;
};

struct EventSchema {
  std::vector<EventDecl> decls;
  // Absent when the text declares no `max_window`.
  std::optional<Interval> max_window;
  friend bool operator==(const EventSchema&, const EventSchema&) = default;
};

// The built-in event schema, used when the service gives none: `request` (the decision event),
// `response` and `error` for every action, each pinned to the caller's principal. 929 bytes.
extern const std::string_view DEFAULT_EVENT_SCHEMA;

// A one-line debug form for tests: declarations, fields, types and pins without spans, e.g.
// `decision event <A>::request { ...inputs, pin callerPrincipal: principalType = principal }`.
std::string to_debug_string(const EventSchema& schema);

}  // namespace vestrin_language::event_schema
