/*
 * Flattens a schema fragment into one line of text, so that a test can compare a whole document
 * with a string. Control starts in fragment_text, which walks the namespaces and, inside each, the
 * common types, entity types and actions. It leaves types to type_text, reference lists to
 * names_text and annotations to annotations_text. No state is shared, and names and values go out
 * unescaped, so the text is for comparing and not for parsing back.
 */
#pragma once
// A compact text of a schema document at the as-written stage, for tests. Type forms:
// `Set<T>`, `?N` an entity-or-common reference, `&N` a common-type reference, `{a: T, b?: T}`
// a closed record (`{..}` open), `@k="v"` annotations.
#include <string>

#include "orvane_policy_core/validator/json_schema/types.h"

namespace schema_text_test {

namespace djs = orvane_policy_core::validator::json_schema;
using RawFragment = djs::Fragment<orvane_policy_core::validator::schema::RawName>;
using RawType = djs::Type<orvane_policy_core::validator::schema::RawName>;

// Each annotation ends in a space, so the result can stand directly before a name and an empty map
// adds nothing. A key without a value prints as `@a `, one with an empty value as `@a="" `, which
// keeps the two apart.
inline std::string annotations_text(const orvane_policy_core::est::Annotations& annotations) {
  std::string out;
  for (const auto& [key, value] : annotations) {
    out += "@" + key.as_str();
    if (value) out += "=\"" + value->val + "\"";
    out += " ";
  }
  return out;
}

// Recurses once per nested set or attribute type. A variant that none of the branches matches
// becomes `<other>`.
inline std::string type_text(const RawType& type) {
  using namespace djs::kinds;
  using N = orvane_policy_core::validator::schema::RawName;
  if (const auto* set = type.as<Set<N>>()) return "Set<" + type_text(set->element.get()) + ">";
  if (const auto* eoc = type.as<EntityOrCommon<N>>()) return "?" + eoc->type_name.to_string();
  if (const auto* ref = type.as<CommonTypeRef<N>>()) return "&" + ref->type_name.to_string();
  if (const auto* record = type.as<djs::RecordType<N>>()) {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, attr] : record->attributes) {
      if (!first) out += ", ";
      first = false;
      out += annotations_text(attr.annotations) + name + (attr.required ? ": " : "?: ") + type_text(attr.ty.get());
    }
    // The dots follow the last attribute without a separator: an open record with one attribute
    // gives `{a: &T..}`.
    return out + (record->additional_attributes ? "..}" : "}");
  }
  return "<other>";
}

inline std::string names_text(const std::vector<orvane_policy_core::validator::schema::RawName>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i].to_string();
  return out + "]";
}

inline std::string fragment_text(const RawFragment& fragment) {
  std::string out;
  for (const auto& [key, ns] : fragment.namespaces) {
    // A null key is the namespace without a name. The block closes with a space, so the whole text
    // ends in one: an empty namespace A gives `A { } `.
    out += (key ? key->to_string() : std::string("<empty>")) + " " + annotations_text(ns.annotations) + "{";
    for (const auto& [id, common] : ns.common_types) {
      out += " type " + annotations_text(common.annotations) + id.to_string() + " = " + type_text(common.ty) + ";";
    }
    for (const auto& [id, entity] : ns.entity_types) {
      out += " entity " + annotations_text(entity.annotations) + id.as_str();
      if (const auto* standard = std::get_if<djs::StandardEntityType<orvane_policy_core::validator::schema::RawName>>(
              &entity.kind)) {
        out += " in " + names_text(standard->member_of_types) + " " + type_text(standard->shape.ty);
        if (standard->tags) out += " tags " + type_text(*standard->tags);
      } else {
        out += " enum [";
        const auto& choices = std::get<djs::EnumEntityType>(entity.kind).choices;
        for (std::size_t i = 0; i < choices.size(); ++i) out += (i ? ", " : "") + choices[i].as_str();
        out += "]";
      }
      out += ";";
    }
    for (const auto& [name, action] : ns.actions) {
      out += " action " + annotations_text(action.annotations) + "\"" + name + "\"";
      // An absent parent list prints nothing, while one that is present but empty prints ` in []`.
      if (action.member_of) {
        out += " in [";
        for (std::size_t i = 0; i < action.member_of->size(); ++i) {
          out += (i ? ", " : "") + (*action.member_of)[i].to_string();
        }
        out += "]";
      }
      if (action.applies_to) {
        out += " P" + names_text(action.applies_to->principal_types) + " R" +
               names_text(action.applies_to->resource_types) + " C" + type_text(action.applies_to->context.ty);
      }
      out += ";";
    }
    out += " } ";
  }
  return out;
}

}  // namespace schema_text_test
