// The event-schema tree's small helpers and its debug form.
#include "vestrin_language/event_schema/ast.h"

#include <array>

#include "event_schema/messages.h"
#include "orvane_policy_core/kernel/stack_guard.h"

namespace vestrin_language::event_schema {
namespace {


// Declared early because record types nest: write_type and write_fields call each other.
void write_fields(std::string& out, const std::vector<FieldSpec>& fields);

void write_type(std::string& out, const TypeExpr& type) {
  if (const auto* call = std::get_if<SelectorCall>(&type.kind)) {
    out += selector_word(call->selector);
  } else if (const auto* concrete = std::get_if<Concrete>(&type.kind)) {
    out += text::joined(concrete->path, "::");
  } else {
    write_fields(out, std::get<RecordType>(type.kind).fields);
  }
}

void write_fields(std::string& out, const std::vector<FieldSpec>& fields) {
  // Each nested record costs native stack frames, so when the stack runs low the record is
  // abbreviated and the output stays well formed.
  if (orvane_policy_core::kernel::stack_is_low()) {
    out += "{ .. }";
    return;
  }
  out += "{";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    out += i == 0 ? " " : ", ";
    if (const auto* spread = std::get_if<Spread>(&fields[i].kind)) {
      out += "...";
      out += selector_word(spread->selector);
      continue;
    }
    const Named& named = std::get<Named>(fields[i].kind);
    if (named.pin) out += "pin ";
    out += named.name + ": ";
    write_type(out, named.ty);
    if (named.pin) {
      out += " = ";
      out += named.pin->is_context() ? "context." : "";
      out += text::joined(named.pin->path(), ".");
    }
  }
  // An empty record prints as {} with no inner space, since the leading space comes with the first
  // field.
  out += fields.empty() ? "}" : " }";
}

}  // namespace

std::string_view selector_word(Selector selector) {
  // Indexed by the enumerator's value, so the words must stay in the order of Selector, and a new
  // selector needs its word here.
  static constexpr std::array<std::string_view, 4> words = {"inputs", "outputs", "principalType",
                                                            "resourceType"};
  return words[static_cast<std::size_t>(selector)];
}

// Field order counts: the same fields in another sequence compare unequal.
bool operator==(const RecordType& a, const RecordType& b) { return a.fields == b.fields; }

const std::vector<std::string>& PinValue::path() const {
  // The explicit return type keeps this a reference to the pin's own path. A deduced one would
  // yield a copy, and the returned reference would dangle.
  return std::visit([](const auto& pin) -> const std::vector<std::string>& { return pin.path; },
                    kind);
}

// Joins the window, if set, and the declarations with "; ". A selector prints without its
// argument, as in event <A>::error { ...inputs, requestId: String }.
std::string to_debug_string(const EventSchema& schema) {
  std::string out;
  if (schema.max_window) out += "max_window = " + schema.max_window->render();
  for (const EventDecl& decl : schema.decls) {
    if (!out.empty()) out += "; ";
    if (decl.decision) out += "decision ";
    out += "event <" + decl.binder + ">::" + decl.kind + " ";
    write_fields(out, decl.fields);
  }
  return out;
}

}  // namespace vestrin_language::event_schema
