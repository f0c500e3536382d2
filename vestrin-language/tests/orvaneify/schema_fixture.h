/*
 * Builds schema documents from short JSON descriptions and turns types back into JSON text, so
 * tests can compare strings instead of trees. `document` walks the namespaces of the description,
 * reads each type through `type_of` and each name through `raw`, and files the result under the
 * key `ns_name` gives. `context_of` looks an action up by that same key and writes its context
 * with `show`. Bad names and types are reported as failures of the running test, so these helpers
 * belong inside a test body.
 */
#pragma once
// Schema documents for the lowering's tests, written as a compact JSON description:
//   {"<namespace or empty>": {"types": {"<id>": <type JSON>}, "actions": {"<id>": <action>}}}
// where an action is {"context": <type JSON>} (principal and resource type `User`), optionally
// with "parents": [["<id>", "<type name or empty>"]], or null for an action without an
// applies-to part ("principals" and "resources" lists replace the default `User`); every
// namespace declares the entity type `User`. Types use the schema's JSON
// form. `show` writes a type back in that form (names as written) for readable failures.
#include <gtest/gtest.h>

#include <string>

#include "orvane_policy_core/validator/json_schema/json_form.h"
#include "orvane_policy_core/validator/json_schema/types.h"

namespace vestrin_language::orvaneify::testing {

namespace json_schema = orvane_policy_core::validator::json_schema;
using RawName = orvane_policy_core::validator::schema::RawName;
using Document = json_schema::Fragment<RawName>;
using Json = json_schema::Json;

inline RawName raw(const std::string& text) {
  auto name = RawName::from_normalized_str(text);
  if (!name) ADD_FAILURE() << "bad name " << text;
  return *name;
}

// The empty namespace is keyed by an absent name, not by an empty one. `document` and `context_of`
// both get their keys here, which keeps storing and finding in step.
inline std::optional<orvane_policy_core::ast::Name> ns_name(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return *orvane_policy_core::ast::Name::try_from(raw(text).name());
}

inline json_schema::Type<RawName> type_of(const Json& json) {
  auto type = json_schema::type_from_json(json);
  if (!type) {
    // ADD_FAILURE records the failure and lets the function return a value, which the fatal gtest
    // macros cannot do here. The string type is only a filler that lets the caller carry on; the
    // test fails anyway.
    ADD_FAILURE() << json.dump() << ": " << type.error();
    return json_schema::Type<RawName>::string();
  }
  return *std::move(type);
}

inline Document document(const std::string& description) {
  namespace ast = orvane_policy_core::ast;
  Document doc;
  const Json parsed = Json::parse(description);
  for (const auto& [ns, body] : parsed.items()) {
    json_schema::NamespaceDefinition<RawName> def;
    if (body.contains("types")) {
      for (const auto& [id, type] : body["types"].items()) {
        auto common = json_schema::CommonTypeId::make(*ast::UnreservedId::try_from(ast::Id(id)));
        def.common_types.emplace(*common, json_schema::CommonType<RawName>{type_of(type), {}, std::nullopt});
      }
    }
    // Declared without being asked for, so that the default principal and resource name `User` has
    // a declaration in its own namespace.
    json_schema::StandardEntityType<RawName> user{{}, {json_schema::Type<RawName>::record({})}, std::nullopt};
    def.entity_types.emplace(*ast::UnreservedId::try_from(ast::Id("User")),
                             json_schema::EntityType<RawName>{user, {}, std::nullopt});
    if (body.contains("actions")) {
      for (const auto& [id, action] : body["actions"].items()) {
        json_schema::ActionType<RawName> a;
        if (!action.is_null()) {
          // An absent key and an empty list differ: without `principals` the action admits `User`,
          // while `"principals": []` leaves the list empty and the action admits nobody.
          auto names = [&](const char* key) {
            std::vector<RawName> out;
            if (!action.contains(key)) return std::vector<RawName>{raw("User")};
            for (const auto& n : action[key]) out.push_back(raw(n.get<std::string>()));
            return out;
          };
          // Resources come first, then principals. Both are lists of names, so swapping them would
          // still compile. The context is read without a check, so an action that is not null has
          // to have one.
          a.applies_to =
              json_schema::ApplySpec<RawName>{names("resources"), names("principals"), {type_of(action["context"])}};
          if (action.contains("parents")) {
            std::vector<json_schema::ActionEntityUID<RawName>> parents;
            for (const auto& p : action["parents"]) {
              std::string ty = p[1].get<std::string>();
              // An empty type name becomes an absent type, which is an entry such as `["A", ""]`;
              // `["A", "Other::Action"]` keeps its qualified name.
              parents.push_back({p[0].get<std::string>(), ty.empty() ? std::nullopt : std::optional(raw(ty))});
            }
            // Without a `parents` key the member list stays unset, which is not the same as an
            // empty list.
            a.member_of = std::move(parents);
          }
        }
        def.actions.emplace(id, std::move(a));
      }
    }
    doc.namespaces.emplace(ns_name(ns), std::move(def));
  }
  return doc;
}

inline Json show(const json_schema::Type<RawName>& type) {
  namespace k = json_schema::kinds;
  // Keys print in the order they are set here, `type` before `attributes`, and the expected
  // strings of the tests rely on that. A kind that none of the checks below matches shows as `{}`.
  Json out = Json::object();
  if (type.as<k::String>()) out["type"] = "String";
  if (type.as<k::Long>()) out["type"] = "Long";
  if (type.as<k::Boolean>()) out["type"] = "Boolean";
  if (const auto* s = type.as<k::Set<RawName>>()) {
    out["type"] = "Set";
    out["element"] = show(s->element.get());
  }
  if (const auto* r = type.as<json_schema::RecordType<RawName>>()) {
    out["type"] = "Record";
    Json attrs = Json::object();
    for (const auto& [name, attr] : r->attributes) {
      Json a = show(attr.ty.get());
      if (!attr.annotations.empty()) {
        Json notes = Json::object();
        // An annotation without a value is written as null, so it can be told from one with an
        // empty text.
        for (const auto& [key, value] : attr.annotations) notes[key.as_str()] = value ? Json(value->val) : Json();
        a["annotations"] = notes;
      }
      // Written only when false, so an attribute shown without `required` is a required one.
      if (!attr.required) a["required"] = false;
      attrs[name] = a;
    }
    out["attributes"] = attrs;
    if (r->additional_attributes) out["additionalAttributes"] = true;
  }
  if (const auto* e = type.as<k::Entity<RawName>>()) {
    out["type"] = "Entity";
    out["name"] = e->name.to_string();
  }
  if (const auto* e = type.as<k::EntityOrCommon<RawName>>()) {
    out["type"] = "EntityOrCommon";
    out["name"] = e->type_name.to_string();
  }
  if (const auto* e = type.as<k::Extension>()) {
    out["type"] = "Extension";
    out["name"] = e->name.as_str();
  }
  // A reference to a common type puts the name itself into `type`, as in `{"type":"Ctx"}`, the
  // form the descriptions use. A name that may still be an entity or a common type shows as
  // `EntityOrCommon` instead.
  if (const auto* c = type.as<k::CommonTypeRef<RawName>>()) out["type"] = c->type_name.to_string();
  return out;
}

// The context of action `id` in namespace `ns`, shown; "no appliesTo" or "missing".
inline std::string context_of(const Document& doc, const std::string& ns, const std::string& id) {
  auto n = doc.namespaces.find(ns_name(ns));
  // A missing namespace and a missing action give the same text; only an action that exists
  // without an applies-to part reads differently.
  if (n == doc.namespaces.end()) return "missing";
  auto a = n->second.actions.find(id);
  if (a == n->second.actions.end()) return "missing";
  if (!a->second.applies_to) return "no appliesTo";
  return show(a->second.applies_to->context.ty).dump();
}

}  // namespace vestrin_language::orvaneify::testing
