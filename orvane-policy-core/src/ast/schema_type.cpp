/*
 * Prints, compares and hashes schema types, which nest through set elements and record attributes.
 * A single pair of mutually recursive printers serves both the readable and the debug form, chosen
 * by a flag that is passed down unchanged. Equality and hashing both start from the variant's
 * index and then go into whatever that kind carries.
 */
#include "orvane_policy_core/ast/schema_type.h"

#include "orvane_policy_core/kernel/text_escape.h"

namespace orvane_policy_core::ast {

namespace {

// Declared ahead because print and print_attribute call each other.
void print(std::string& out, const SchemaType& t, bool debug);

// A required long comes out as "(required) long", or in debug form as "AttributeType { attr_type:
// Long, required: true }".
void print_attribute(std::string& out, const AttributeType& attr, bool debug) {
  if (debug) {
    out += "AttributeType { attr_type: ";
    print(out, attr.attr_type, true);
    out += attr.required ? ", required: true }" : ", required: false }";
    return;
  }
  out += attr.required ? "(required) " : "(optional) ";
  print(out, attr.attr_type, false);
}

// Appends to out instead of returning strings, so nested types write into one buffer. A set of
// sets of long gives "[[long]]", or "Set { element_ty: Set { element_ty: Long } }" in debug form.
void print(std::string& out, const SchemaType& t, bool debug) {
  std::visit(
      [&]<class K>(const K& k) {
        if constexpr (std::is_same_v<K, SchemaType::Bool>) {
          out += debug ? "Bool" : "bool";
        } else if constexpr (std::is_same_v<K, SchemaType::Long>) {
          out += debug ? "Long" : "long";
        } else if constexpr (std::is_same_v<K, SchemaType::String>) {
          out += debug ? "String" : "string";
        } else if constexpr (std::is_same_v<K, SchemaType::Set>) {
          out += debug ? "Set { element_ty: " : "[";
          print(out, *k.element_ty, debug);
          out += debug ? " }" : "]";
        } else if constexpr (std::is_same_v<K, SchemaType::EmptySet>) {
          out += debug ? "EmptySet" : "[]";
        } else if constexpr (std::is_same_v<K, SchemaType::Record>) {
          if (debug) {
            out += "Record { attrs: {";
            bool first = true;
            for (const auto& [name, attr] : *k.attrs) {
              if (!first) out += ", ";
              first = false;
              kernel::debug_str_to(out, name);
              out += ": ";
              print_attribute(out, attr, true);
            }
            out += k.open_attrs ? "}, open_attrs: true }" : "}, open_attrs: false }";
            // Leaves only the visitor for this record; an enclosing type still adds its closing
            // text.
            return;
          }
          out += "{ ";
          bool first = true;
          for (const auto& [name, attr] : *k.attrs) {
            if (!first) out += ", ";
            first = false;
            kernel::debug_str_to(out, name);
            out += " => ";
            print_attribute(out, attr, false);
          }
          if (k.open_attrs) out += ", ...";
          out += " }";
        } else if constexpr (std::is_same_v<K, SchemaType::Entity>) {
          if (debug) {
            out += "Entity { ty: " + k.ty.to_string() + " }";
          } else {
            out += "`" + k.ty.to_string() + "`";
          }
        } else {
          // What remains is the extension type. A new alternative would also land here, and
          // compile only if it had a fitting name member.
          if (debug) {
            out += "Extension { name: " + k.name.to_string() + " }";
          } else {
            out += k.name.to_string();
          }
        }
      },
      t.variant());
}

}  // namespace

std::string SchemaType::to_string() const {
  std::string out;
  print(out, *this, false);
  return out;
}

std::string SchemaType::debug_form() const {
  std::string out;
  print(out, *this, true);
  return out;
}

bool operator==(const SchemaType& a, const SchemaType& b) {
  // With the indexes equal, the std::get calls on b below cannot throw.
  if (a.value_.index() != b.value_.index()) return false;
  if (const auto* x = std::get_if<SchemaType::Set>(&a.value_)) {
    const auto& y = std::get<SchemaType::Set>(b.value_);
    // Types may share an element, and the same pointer settles the matter without walking the
    // tree; otherwise the contents are compared.
    return x->element_ty == y.element_ty || *x->element_ty == *y.element_ty;
  }
  if (const auto* x = std::get_if<SchemaType::Record>(&a.value_)) {
    const auto& y = std::get<SchemaType::Record>(b.value_);
    // The flag is the cheapest test and comes first; the attributes are walked only when the two
    // maps are separate objects.
    return x->open_attrs == y.open_attrs && (x->attrs == y.attrs || *x->attrs == *y.attrs);
  }
  if (const auto* x = std::get_if<SchemaType::Entity>(&a.value_)) return x->ty == std::get<SchemaType::Entity>(b.value_).ty;
  if (const auto* x = std::get_if<SchemaType::Extension>(&a.value_)) {
    return x->name == std::get<SchemaType::Extension>(b.value_).name;
  }
  // The remaining kinds carry nothing, so the same index already makes them equal.
  return true;
}

// Must stay in step with operator==: anything written here that equality ignores would give equal
// types different hashes.
void SchemaType::hash_into(Hasher& hasher) const {
  // Bool and Long write nothing further, so the index alone tells them apart. Reordering the
  // variant's alternatives changes the hashes.
  hasher.write_u64(value_.index());
  if (const auto* set = std::get_if<Set>(&value_)) set->element_ty->hash_into(hasher);
  if (const auto* record = std::get_if<Record>(&value_)) {
    // The count goes first so that the end of a nested record's attributes is marked in the stream
    // and they do not blur into what follows.
    hasher.write_u64(record->attrs->size());
    for (const auto& [name, attr] : *record->attrs) {
      hasher.write_str(name);
      attr.hash_into(hasher);
    }
    hasher.write_bool(record->open_attrs);
  }
  if (const auto* entity = std::get_if<Entity>(&value_)) entity->ty.hash_into(hasher);
  if (const auto* ext = std::get_if<Extension>(&value_)) ext->name.hash_into(hasher);
}

std::string AttributeType::to_string() const {
  std::string out;
  print_attribute(out, *this, false);
  return out;
}

std::string AttributeType::debug_form() const {
  std::string out;
  print_attribute(out, *this, true);
  return out;
}

// The flag is included so that a required and an optional attribute of the same type feed the
// hasher differently.
void AttributeType::hash_into(Hasher& hasher) const {
  attr_type.hash_into(hasher);
  hasher.write_bool(required);
}

}  // namespace orvane_policy_core::ast
