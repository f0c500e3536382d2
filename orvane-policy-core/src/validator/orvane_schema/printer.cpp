/*
 * Writes a schema document back as schema text. The entry point, json_schema_to_orvane_schema_str,
 * first looks for name collisions and then for entity shapes the syntax cannot hold, and prints
 * only when it finds neither. Printing goes from fmt to namespaces, to declarations and to
 * print_type, all appending to one string. An error on the way leaves that string half written, so
 * a caller must drop it, as the entry point and to_text do.
 */
#include "orvane_policy_core/validator/orvane_schema/printer.h"

#include <utility>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/id.h"

namespace orvane_policy_core::validator::orvane_schema {

namespace js = json_schema;

namespace {

void append_joined(std::string& out, const std::vector<orvane_policy_core::ast::InternalName>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    out += names[i].to_string();
  }
}

// Escaping keeps a quotation mark inside the text from ending the literal early.
void quoted(std::string& out, const std::string& text) {
  out += '"';
  out += orvane_policy_core::ast::Eid(text).escaped();
  out += '"';
}

// An open record does not count as empty even without attributes, so it still reaches print_type
// and is refused there instead of being left out silently.
bool is_empty_closed_record(const js::Type<RawName>& type) {
  const auto* record = type.as<js::RecordType<RawName>>();
  return record != nullptr && record->attributes.empty() && !record->additional_attributes;
}

// One step of printing a type: text to append, a type to print at an indentation, or an
// attribute's annotations at a width.
struct PrintType {
  // Steps point into the type being printed and own nothing, so that type must stay alive and
  // unchanged until print_type returns.
  const js::Type<RawName>* type;
  std::size_t indent;
};
struct PrintAnnotations {
  const est::Annotations* annotations;
  std::size_t width;
};
using Step = std::variant<std::string, PrintType, PrintAnnotations>;

// Pushes the steps of a record in reverse, so that they pop in writing order.
void push_record(std::vector<Step>& work, const js::RecordType<RawName>& record, std::size_t indent) {
  // The closing brace is written last, so it is pushed first. At indentation 0, a required Long a
  // and an optional String b without annotations come out as an opening brace, a line "  a:
  // __orvane::Long,", a line "  b?: __orvane::String" and the closing brace.
  work.emplace_back(std::string(indent, ' ') + "}");
  const std::size_t inner = indent + 2;
  const std::size_t count = record.attributes.size();
  std::size_t i = count;
  for (auto it = record.attributes.rbegin(); it != record.attributes.rend(); ++it) {
    --i;
    const auto& [name, attribute] = *it;
    // The index runs down from the last attribute, which gets a line break and no comma. With two
    // attributes, index 1 gets the bare break and index 0 the comma.
    work.emplace_back(std::string(i + 1 < count ? ",\n" : "\n"));
    work.emplace_back(PrintType{&attribute.ty.get(), inner});
    std::string head(inner, ' ');
    // A name that is not a plain identifier has to be quoted to be read back as one name.
    if (orvane_policy_core::ast::is_normalized_ident(name)) {
      head += name;
    } else {
      quoted(head, name);
    }
    if (!attribute.required) head += '?';
    head += ": ";
    work.emplace_back(std::move(head));
    work.emplace_back(PrintAnnotations{&attribute.annotations, inner});
  }
  // With no attributes no line break follows, so at indentation 0 the record is just a pair of
  // braces.
  work.emplace_back(std::string(count == 0 ? "{" : "{\n"));
}

// Keeps pending work on its own stack instead of recursing, so deeply nested types use heap memory
// and not the call stack. Steps pop from the back, which is why everything below is pushed in
// reverse of writing order.
kernel::InternalResult<void> print_type(std::string& out, const js::Type<RawName>& root, std::size_t indent) {
  std::vector<Step> work;
  work.emplace_back(PrintType{&root, indent});
  while (!work.empty()) {
    // The step is moved out before anything is pushed, because a push may reallocate the vector
    // and leave a reference into it dangling.
    Step step = std::move(work.back());
    work.pop_back();
    if (auto* text = std::get_if<std::string>(&step)) {
      out += *text;
      continue;
    }
    if (auto* annotations = std::get_if<PrintAnnotations>(&step)) {
      est::fmt_indented(out, *annotations->annotations, annotations->width);
      continue;
    }
    const auto [type, at] = std::get<PrintType>(step);
    const auto& kind = type->kind;
    if (std::holds_alternative<js::kinds::String>(kind)) {
      // The prefix keeps the built-in type apart from a declared type that is also called String.
      out += "__orvane::String";
    } else if (std::holds_alternative<js::kinds::Long>(kind)) {
      out += "__orvane::Long";
    } else if (std::holds_alternative<js::kinds::Boolean>(kind)) {
      out += "__orvane::Bool";
    } else if (const auto* set = std::get_if<js::kinds::Set<RawName>>(&kind)) {
      out += "Set<";
      // The closing bracket waits beneath the element. For a set of sets of Long two of them wait,
      // and the result is Set<Set<__orvane::Long>>.
      work.emplace_back(std::string(">"));
      work.emplace_back(PrintType{&set->element.get(), at});
    } else if (const auto* record = std::get_if<js::RecordType<RawName>>(&kind)) {
      // Open records are refused rather than printed as closed ones, which would change the
      // meaning of the schema.
      if (record->additional_attributes) return std::unexpected(kernel::InternalError(std::string(open_record_detail)));
      push_record(work, *record, at);
    } else if (const auto* entity = std::get_if<js::kinds::Entity<RawName>>(&kind)) {
      out += entity->name.to_string();
    } else if (const auto* either = std::get_if<js::kinds::EntityOrCommon<RawName>>(&kind)) {
      out += either->type_name.to_string();
    } else if (const auto* extension = std::get_if<js::kinds::Extension>(&kind)) {
      out += "__orvane::";
      out += extension->name.as_str();
    } else {
      // The last alternative is taken with std::get, which throws if the variant ever holds a kind
      // not handled above.
      out += std::get<js::kinds::CommonTypeRef<RawName>>(kind).type_name.to_string();
    }
  }
  return {};
}

// Each declaration: its annotations, its line; a blank line between two.
class Declarations {
 public:
  // Keeps references to the output and the indentation, so both must outlive this object.
  Declarations(std::string& out, const BaseIndentation& indent) : out_(out), indent_(indent) {}

  // Writes the separator and the annotations, then the indentation and `keyword`.
  void start(const est::Annotations& annotations, std::string_view keyword) {
    // The previous declaration already ended its own line, so one more line break makes the blank
    // line. The first declaration gets none.
    if (!first_) out_ += '\n';
    first_ = false;
    est::fmt_indented(out_, annotations, indent_.width());
    out_ += indent_.text();
    out_ += keyword;
  }

 private:
  std::string& out_;
  const BaseIndentation& indent_;
  bool first_ = true;
};

}  // namespace

std::string NameCollisionsError::message() const {
  std::string out = "There are name collisions: [";
  append_joined(out, names);
  return out + "]";
}

std::string UnconvertibleEntityTypeShapeError::message() const {
  std::string out = "The following entities have shapes that cannot be converted to Orvane schema syntax: [";
  append_joined(out, names);
  return out + "]";
}

// Each alternative has to provide message(), including the internal error that printing can raise.
std::string ToOrvaneSchemaSyntaxError::message() const {
  return std::visit([](const auto& e) { return e.message(); }, error);
}

// Brackets are written even around a single name. An empty list would give a bare pair of
// brackets, so the callers here test for that first.
void fmt_non_empty_slice(std::string& out, const std::vector<RawName>& names) {
  out += '[';
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    out += names[i].to_string();
  }
  out += ']';
}

kernel::InternalResult<void> fmt_indented(std::string& out, const js::Type<RawName>& type,
                                          const BaseIndentation& indent) {
  return print_type(out, type, indent.width());
}

kernel::InternalResult<std::string> to_text(const js::Type<RawName>& type) {
  std::string out;
  if (auto printed = print_type(out, type, 0); !printed) return std::unexpected(std::move(printed.error()));
  return out;
}

// Writes what follows the entity's name, without the closing semicolon. The parts have a fixed
// order: parents, shape, tags, as in entity Photo in [Album] = {...} tags __orvane::String.
kernel::InternalResult<void> fmt_indented(std::string& out, const js::EntityType<RawName>& entity,
                                          const BaseIndentation& indent) {
  if (const auto* choices = std::get_if<js::EnumEntityType>(&entity.kind)) {
    out += " enum [";
    for (std::size_t i = 0; i < choices->choices.size(); ++i) {
      if (i != 0) out += ", ";
      out += '"';
      out += choices->choices[i].escaped();
      out += '"';
    }
    out += ']';
    return {};
  }
  const auto& standard = std::get<js::StandardEntityType<RawName>>(entity.kind);
  if (!standard.member_of_types.empty()) {
    out += " in ";
    fmt_non_empty_slice(out, standard.member_of_types);
  }
  // A closed record without attributes is what an omitted shape means, so it is left out.
  if (!is_empty_closed_record(standard.shape.ty)) {
    out += " = ";
    if (auto printed = print_type(out, standard.shape.ty, indent.width()); !printed) return printed;
  }
  if (standard.tags) {
    out += " tags ";
    // A tag type is laid out as at the top level, whatever the declaration's indentation.
    if (auto printed = print_type(out, *standard.tags, 0); !printed) return printed;
  }
  return {};
}

// Writes what follows the action's quoted name; the caller adds the semicolon.
kernel::InternalResult<void> fmt_indented(std::string& out, const js::ActionType<RawName>& action,
                                          const BaseIndentation& indent) {
  if (action.member_of && !action.member_of->empty()) {
    out += " in [";
    for (std::size_t i = 0; i < action.member_of->size(); ++i) {
      if (i != 0) out += ", ";
      out += (*action.member_of)[i].to_string();
    }
    out += ']';
  }
  const auto& spec = action.applies_to;
  // The block is written only when both lists have names. The converter in to_json_schema.cpp
  // gives an action without the block two empty lists, and it rejects an empty list inside one.
  if (spec && !spec->principal_types.empty() && !spec->resource_types.empty()) {
    const std::string inner = indent.next().text();
    out += " appliesTo {\n" + inner + "principal: ";
    fmt_non_empty_slice(out, spec->principal_types);
    out += ",\n" + inner + "resource: ";
    fmt_non_empty_slice(out, spec->resource_types);
    out += ",\n" + inner + "context: ";
    // The empty context is written directly, since push_record would put the indentation between
    // the two braces.
    if (is_empty_closed_record(spec->context.ty)) {
      out += "{}";
    } else if (auto printed = print_type(out, spec->context.ty, indent.width() + 2); !printed) {
      return printed;
    }
    out += "\n" + indent.text() + "}";
  }
  return {};
}

// Common types come first, then entities, then actions, each in its map's order. One Declarations
// object serves all three loops, so the blank line also falls between the last type and the first
// entity.
kernel::InternalResult<void> fmt_indented(std::string& out, const js::NamespaceDefinition<RawName>& ns,
                                          const BaseIndentation& indent) {
  Declarations declarations(out, indent);
  for (const auto& [id, common] : ns.common_types) {
    declarations.start(common.annotations, "type ");
    out += id.to_string();
    out += " = ";
    if (auto printed = print_type(out, common.ty, indent.width()); !printed) return printed;
    out += ";\n";
  }
  for (const auto& [id, entity] : ns.entity_types) {
    declarations.start(entity.annotations, "entity ");
    out += id.as_str();
    if (auto printed = fmt_indented(out, entity, indent); !printed) return printed;
    out += ";\n";
  }
  for (const auto& [id, action] : ns.actions) {
    declarations.start(action.annotations, "action ");
    // Action names are free strings and are quoted, while entity and type names are identifiers
    // and are written bare.
    quoted(out, id);
    if (auto printed = fmt_indented(out, action, indent); !printed) return printed;
    out += ";\n";
  }
  return {};
}

// Puts a blank line between namespaces. The unnamed one is written without a header, braces or
// indentation.
kernel::InternalResult<void> fmt(std::string& out, const js::Fragment<RawName>& fragment) {
  bool first = true;
  for (const auto& [name, ns] : fragment.namespaces) {
    if (!first) out += '\n';
    first = false;
    if (!name) {
      // The unnamed namespace's annotations have no place in the text.
      if (auto printed = fmt_indented(out, ns, BaseIndentation()); !printed) return printed;
      continue;
    }
    est::fmt_indented(out, ns.annotations, 0);
    out += "namespace " + name->to_string() + " {\n";
    if (auto printed = fmt_indented(out, ns, BaseIndentation().next()); !printed) return printed;
    out += "}\n";
  }
  return {};
}

std::expected<std::string, ToOrvaneSchemaSyntaxError> json_schema_to_orvane_schema_str(
    const js::Fragment<RawName>& fragment) {
  std::vector<orvane_policy_core::ast::InternalName> collisions;
  for (const auto& [name, ns] : fragment.namespaces) {
    if (!name) continue;
    for (const auto& [id, entity] : ns.entity_types) {
      // A type name in the text is read back as entity or common type, so one name used for both
      // would be ambiguous. An entity name that cannot be a common type's identifier cannot
      // collide and is passed over.
      auto common = js::CommonTypeId::make(id);
      if (common && ns.common_types.contains(*common)) {
        collisions.push_back(RawName::new_from_unreserved(id).qualify_with(name->internal()));
      }
    }
  }
  if (!collisions.empty()) return std::unexpected(ToOrvaneSchemaSyntaxError{NameCollisionsError{std::move(collisions)}});

  std::vector<orvane_policy_core::ast::InternalName> unconvertible;
  for (const auto& [name, ns] : fragment.namespaces) {
    for (const auto& [id, entity] : ns.entity_types) {
      const auto* standard = std::get_if<js::StandardEntityType<RawName>>(&entity.kind);
      // The syntax takes only a written-out record as the shape, so a shape that merely names a
      // common type is gathered here. Enumerated entities have no shape and are skipped.
      if (standard != nullptr && standard->shape.ty.as<js::RecordType<RawName>>() == nullptr) {
        unconvertible.push_back(RawName::new_from_unreserved(id).qualify_with(js::namespace_name(name)));
      }
    }
  }
  if (!unconvertible.empty()) {
    return std::unexpected(ToOrvaneSchemaSyntaxError{UnconvertibleEntityTypeShapeError{std::move(unconvertible)}});
  }

  std::string out;
  // The checks above look only at the outermost shape, so an open record can still make printing
  // fail here.
  if (auto printed = fmt(out, fragment); !printed) {
    return std::unexpected(ToOrvaneSchemaSyntaxError{std::move(printed.error())});
  }
  return out;
}

}  // namespace orvane_policy_core::validator::orvane_schema
