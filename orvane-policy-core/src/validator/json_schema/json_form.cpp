/*
 * Converts schema types and record attributes to JSON and back. Writing folds over the type from
 * the leaves up, with resolved names. Reading is recursive: `type_from_json` collects an object's
 * members, `read_type_members` checks and stores each one, and `build_schema_type` then decides by
 * the `type` string which of them are allowed. An attribute is one flat object holding its type's
 * members beside its own, so `attribute_from_json` separates the two groups before sharing the
 * same path. Depth is passed down through the recursion to limit nesting, and the first error met
 * ends the reading.
 */
#include "orvane_policy_core/validator/json_schema/json_form.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane_policy_core/ast/id_json.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/parser/cst_to_ast/text_readers.h"
#include "orvane_policy_core/validator/json_schema/type_walk.h"

namespace orvane_policy_core::validator::json_schema {

namespace {

// ---- writing ----------------------------------------------------------------------------------

Json kind_object(std::string_view kind) {
  Json out = Json::object();
  out["type"] = kind;
  return out;
}

// Handles the kinds that contain no other type. Those with a name carry it in a separate member,
// except a common type reference.
Json leaf_json(const Type<ast::InternalName>& node) {
  return std::visit(
      [](const auto& k) -> Json {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, kinds::String>) {
          return kind_object("String");
        } else if constexpr (std::is_same_v<K, kinds::Long>) {
          return kind_object("Long");
        } else if constexpr (std::is_same_v<K, kinds::Boolean>) {
          return kind_object("Boolean");
        } else if constexpr (std::is_same_v<K, kinds::Entity<ast::InternalName>>) {
          Json out = kind_object("Entity");
          out["name"] = k.name.to_string();
          return out;
        } else if constexpr (std::is_same_v<K, kinds::EntityOrCommon<ast::InternalName>>) {
          Json out = kind_object("EntityOrCommon");
          out["name"] = k.type_name.to_string();
          return out;
        } else if constexpr (std::is_same_v<K, kinds::Extension>) {
          Json out = kind_object("Extension");
          out["name"] = k.name.as_str();
          return out;
        } else if constexpr (std::is_same_v<K, kinds::CommonTypeRef<ast::InternalName>>) {
          // The referenced name itself becomes `type`: a reference to `Foo` is written as
          // `{"type":"Foo"}`, which `build_schema_type` reads back through its last branch.
          return kind_object(k.type_name.to_string());
        } else {
          return Json();  // never a leaf: the walk writes sets and records
        }
      },
      node.kind);
}

// The type's members, then the attribute's own.
Json attribute_json(Json type, const TypeOfAttribute<ast::InternalName>& attribute) {
  // Members are added to the type's own object, not wrapped around it: an optional long becomes
  // `{"type":"Long","required":false}`. The added keys don't clash with any key that a type
  // writes.
  if (!attribute.annotations.empty()) {
    Json annotations = Json::object();
    for (const auto& [key, value] : attribute.annotations) {
      // An annotation without a value is kept as null, so its key isn't lost.
      annotations[key.as_str()] = value ? Json(value->val) : Json(nullptr);
    }
    type["annotations"] = std::move(annotations);
  }
  // Written only when false, because the reader takes a missing `required` as true.
  if (!attribute.required) type["required"] = false;
  return type;
}

Json write_type(const Type<ast::InternalName>& type) {
  using N = ast::InternalName;
  // Each callback receives the JSON already made for the parts below it. For a set of strings the
  // leaf gives `{"type":"String"}`, and the set callback puts that under `element`.
  auto written = fold_type<Json, NoError>(
      type, [](const Type<N>& node) -> std::expected<Json, NoError> { return leaf_json(node); },
      [](const Type<N>&, Json element) {
        Json out = kind_object("Set");
        out["element"] = std::move(element);
        return out;
      },
      [](const Type<N>&, const RecordType<N>& rec, std::vector<Json> types) {
        Json out = kind_object("Record");
        Json attributes = Json::object();
        // `types` carries no names, so the pairing rests on it having the same order and length as
        // `rec.attributes`; `i` steps along with the map.
        std::size_t i = 0;
        for (const auto& [name, attribute] : rec.attributes) {
          attributes[name] = attribute_json(std::move(types[i++]), attribute);
        }
        out["attributes"] = std::move(attributes);
        // Left out when false, which is what the reader assumes for a missing member.
        if (rec.additional_attributes) out["additionalAttributes"] = true;
        return out;
      });
  // None of the callbacks returns an error, so a value is present.
  return *std::move(written);
}

// ---- reading ----------------------------------------------------------------------------------

// The fields of a type object, in the order of the unknown-field list and of the checks.
enum class Field : std::uint8_t { Type, Element, Attributes, AdditionalAttributes, Name };
// The order must match `Field`, because `field_of` turns an index into an enumerator and
// `field_message` does the reverse. `attributes` at index 2, for example, is `Field::Attributes`.
constexpr std::array<std::string_view, 5> field_names = {"type", "element", "attributes", "additionalAttributes",
                                                         "name"};

// Matches exact, case-sensitive spelling; an unknown key gives an empty optional and is reported
// by `member_name_error`.
std::optional<Field> field_of(std::string_view key) {
  for (std::size_t i = 0; i < field_names.size(); ++i) {
    if (key == field_names[i]) return static_cast<Field>(i);
  }
  return std::nullopt;
}

// `format_head` ends with an opening backquote and `tail` starts with the closing one, so the
// pieces join into text such as "duplicate field `name`".
std::string field_message(std::string_view format_head, Field field, std::string_view tail) {
  return std::string(format_head) + std::string(field_names[static_cast<std::size_t>(field)]) + std::string(tail);
}

// What the gathering pass collected.
struct Gathered {
  // An empty optional means the member hasn't been met. This is kept apart from a default, so an
  // explicit `false` for `additionalAttributes` still counts as present and is refused on a kind
  // that doesn't allow it.
  std::optional<std::string> type;
  std::optional<Type<RawName>> element;
  std::optional<AttributesMap<RawName>> attributes;
  std::optional<bool> additional_attributes;
  std::optional<std::string> name;

  bool has(Field field) const {
    switch (field) {
      case Field::Type: return type.has_value();
      case Field::Element: return element.has_value();
      case Field::Attributes: return attributes.has_value();
      case Field::AdditionalAttributes: return additional_attributes.has_value();
      case Field::Name: return name.has_value();
    }
    return false;
  }
};

using Member = std::pair<const std::string*, const Json*>;

// There is no conversion: a number or null where a string is expected is an error that names what
// was found.
std::expected<std::string, std::string> read_string(const Json& value) {
  if (!value.is_string()) return std::unexpected(ast::invalid_json_type_message(value, "a string"));
  return value.get<std::string>();
}

std::expected<bool, std::string> read_bool(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(ast::invalid_json_type_message(value, "a boolean"));
  return value.get<bool>();
}

// Declared ahead because `read_type_members` calls it. Not inlining it keeps its many locals out
// of the frames that repeat at each nesting level.
[[gnu::noinline]] std::expected<Type<RawName>, std::string> build_schema_type(Gathered gathered);

// One member of a type that holds no type: its error, if any. Kept out of the recursive frames
// below, whose size bounds how deep a type can nest on a given stack.
[[gnu::noinline]] std::optional<std::string> read_plain_member(Gathered& gathered, Field field, const Json& value) {
  if (field == Field::AdditionalAttributes) {
    auto flag = read_bool(value);
    if (!flag) return std::move(flag.error());
    gathered.additional_attributes = *flag;
    return std::nullopt;
  }
  // What remains is `type` or `name`: the assignment below sends anything other than `Field::Type`
  // to `name`, so the caller must not pass `element` or `attributes` here.
  auto text = read_string(value);
  if (!text) return std::move(text.error());
  (field == Field::Type ? gathered.type : gathered.name) = *std::move(text);
  return std::nullopt;
}

// The element or the attributes of a type, read one level deeper.
[[gnu::noinline]] std::optional<std::string> read_nested_member(Gathered& gathered, Field field, const Json& value,
                                                                std::size_t depth) {
  // Anything other than `Field::Element` is read as attributes, so the caller has to pick out
  // these two fields first.
  if (field == Field::Element) {
    auto element = type_from_json(value, depth + 1);
    if (!element) return std::move(element.error());
    gathered.element.emplace(*std::move(element));
    return std::nullopt;
  }
  // The depth rises here and `attributes_from_json` passes it on unchanged, so an attribute's type
  // lies one level below its record, just as an element lies one level below its set.
  auto attributes = attributes_from_json(value, depth + 1);
  if (!attributes) return std::move(attributes.error());
  gathered.attributes.emplace(*std::move(attributes));
  return std::nullopt;
}

// The checks of one member's name, kept out of the recursive frames as well.
[[gnu::noinline]] std::optional<std::string> member_name_error(const Gathered& gathered, const std::string& key,
                                                               std::optional<Field> field) {
  if (!field) {
    return "unknown field `" + key +
           "`, expected one of `type`, `element`, `attributes`, `additionalAttributes`, `name`";
  }
  // Runs before the value is read, so a repeated member is reported as a duplicate even if its
  // second value is malformed.
  if (gathered.has(*field)) return field_message("duplicate field `", *field, "`");
  return std::nullopt;
}

// Steps 2 to 4 of reading a type, over members in the order met.
std::expected<Type<RawName>, std::string> read_type_members(const std::vector<Member>& members, std::size_t depth) {
  // Members are handled in the order met, and the first error wins.
  Gathered gathered;
  for (const auto& [key, value] : members) {
    const auto field = field_of(*key);
    auto error = member_name_error(gathered, *key, field);
    // Without an error `field` is known to hold a value, which the dereferences below rely on.
    if (!error) {
      const bool nested = *field == Field::Element || *field == Field::Attributes;
      error = nested ? read_nested_member(gathered, *field, *value, depth) : read_plain_member(gathered, *field, *value);
    }
    if (error) return std::unexpected(std::move(*error));
  }
  // Checked only after all members have been read, so `{"element":5}` reports the bad element and
  // not the missing `type`.
  if (!gathered.type) return std::unexpected(std::string("missing field `type`"));
  return build_schema_type(std::move(gathered));
}

// `what` names the expected sort of name in the error, so entity types, common types and the
// ambiguous case share this code but are told apart in messages.
std::expected<RawName, std::string> read_raw_name(const std::string& text, std::string_view what) {
  auto name = RawName::from_normalized_str(text);
  if (!name) return std::unexpected("invalid " + std::string(what) + " `" + text + "`: " + name.error().message());
  return *std::move(name);
}

// One row of the kind table: the fields a kind refuses, in check order, and its message tail.
struct KindRule {
  std::vector<Field> unwanted;
  std::string_view unwanted_tail;
};

std::expected<Type<RawName>, std::string> build_schema_type(Gathered gathered) {
  // The caller must have checked that `type` is present. The reference stays valid while other
  // members are moved out, since `type` itself is never moved.
  const std::string& kind = *gathered.type;
  // Reports the first unwanted field in the rule's order, not in the order of the JSON. For a
  // `String` with both `name` and `element`, the error names `element`.
  auto refuse = [&gathered](const KindRule& rule) -> std::optional<std::string> {
    for (Field field : rule.unwanted) {
      if (gathered.has(field)) return field_message("unknown field `", field, rule.unwanted_tail);
    }
    return std::nullopt;
  };
  const KindRule no_fields{{Field::Element, Field::Attributes, Field::AdditionalAttributes, Field::Name},
                           "`, there are no fields"};
  const KindRule name_only{{Field::Element, Field::Attributes, Field::AdditionalAttributes}, "`, expected `name`"};

  // Built-in kinds are compared before the text is tried as a name, so these words are not read as
  // common type references.
  if (kind == "String" || kind == "Long" || kind == "Boolean") {
    if (auto error = refuse(no_fields)) return std::unexpected(*std::move(error));
    if (kind == "String") return Type<RawName>::string();
    if (kind == "Long") return Type<RawName>::long_();
    return Type<RawName>::boolean();
  }
  if (kind == "Set") {
    // Unwanted fields are refused before the needed one is looked for, so a set with `name` and no
    // `element` is told about `name`.
    if (auto error = refuse({{Field::Attributes, Field::AdditionalAttributes, Field::Name}, "`, expected `element`"})) {
      return std::unexpected(*std::move(error));
    }
    if (!gathered.element) return std::unexpected(std::string("missing field `element`"));
    return Type<RawName>::set(*std::move(gathered.element));
  }
  if (kind == "Record") {
    if (auto error = refuse({{Field::Element, Field::Name}, "`, expected `attributes` or `additionalAttributes`"})) {
      return std::unexpected(*std::move(error));
    }
    // A record needs `attributes` even when it has none to list; an empty object is enough.
    if (!gathered.attributes) return std::unexpected(std::string("missing field `attributes`"));
    // The attribute map moves into the record entry by entry, each type staying at its stage.
    AttributesMap<RawName> attributes;
    for (auto& [name, attribute] : *gathered.attributes) {
      // Entries come in the source map's order, so the end is the fitting hint. The name is a
      // const key and is copied, while the annotations are moved. The identity function in
      // `into_n` leaves names as they were read.
      attributes.emplace_hint(attributes.end(), name,
                              TypeOfAttribute<RawName>(into_n<RawName>(attribute.ty.get(), [](const RawName& n) { return n; }),
                                                       std::move(attribute.annotations), attribute.required));
    }
    // Missing `additionalAttributes` means a closed record.
    return Type<RawName>::record(std::move(attributes), gathered.additional_attributes.value_or(false));
  }
  if (kind == "Entity" || kind == "EntityOrCommon" || kind == "Extension") {
    if (auto error = refuse(name_only)) return std::unexpected(*std::move(error));
    if (!gathered.name) return std::unexpected(std::string("missing field `name`"));
    const std::string& text = *gathered.name;
    if (kind == "Extension") {
      // An extension type is named by a single identifier, so it is parsed as an `UnreservedId`
      // instead of a `RawName`.
      auto id = parser::cst_to_ast::from_normalized_str<ast::UnreservedId>(text);
      if (!id) return std::unexpected("invalid extension type `" + text + "`: " + id.error().message());
      return Type<RawName>::extension(*std::move(id));
    }
    bool entity = kind == "Entity";
    auto name = read_raw_name(text, entity ? "entity type" : "entity or common type");
    if (!name) return std::unexpected(std::move(name.error()));
    return entity ? Type<RawName>::entity(*std::move(name)) : Type<RawName>::entity_or_common(*std::move(name));
  }
  // Any other `type` text is taken as a reference to a common type. Whether that type exists isn't
  // checked here, so a misspelled built-in such as `Strng` reads as a reference if it is a valid
  // name.
  if (auto error = refuse(no_fields)) return std::unexpected(*std::move(error));
  auto name = read_raw_name(kind, "common type");
  if (!name) return std::unexpected(std::move(name.error()));
  return Type<RawName>::common_type_ref(*std::move(name));
}

}  // namespace

Json to_json(const Type<ast::InternalName>& type) { return write_type(type); }

// The type is written first, then the attribute's members join the same object.
Json to_json(const TypeOfAttribute<ast::InternalName>& attribute) {
  return attribute_json(write_type(attribute.ty.get()), attribute);
}

// `depth` counts the types enclosing this one. A set of sets of strings, started at 0, reads its
// types at 0, 1 and 2.
std::expected<Type<RawName>, std::string> type_from_json(const Json& json, std::size_t depth) {
  // Both limits are needed: the count bounds nesting whatever the stack size, and the stack test
  // covers a call that starts with little stack left. Either gives an error instead of an
  // overflow.
  if (depth >= max_type_nesting || kernel::stack_is_low()) {
    return std::unexpected(std::string(kernel::recursion_limit_message));
  }
  if (!json.is_object()) {
    return std::unexpected(
        ast::invalid_json_type_message(json, "builtin type or reference to type defined in commonTypes"));
  }
  std::vector<Member> members;
  // Only pointers to keys and values are stored, so `json` must stay alive and unchanged until
  // `read_type_members` returns.
  for (auto it = json.begin(); it != json.end(); ++it) members.emplace_back(&it.key(), &it.value());
  return read_type_members(members, depth);
}

// An attribute can be entered without passing through `type_from_json`, so the depth and stack are
// tested here as well.
std::expected<TypeOfAttribute<RawName>, std::string> attribute_from_json(const Json& json, std::size_t depth) {
  if (depth >= max_type_nesting || kernel::stack_is_low()) {
    return std::unexpected(std::string(kernel::recursion_limit_message));
  }
  if (!json.is_object()) return std::unexpected(ast::invalid_json_type_message(json, "struct TypeOfAttribute"));
  std::optional<est::Annotations> annotations;
  std::optional<bool> required;
  std::vector<Member> type_members;  // set aside, value unread, in order
  for (auto it = json.begin(); it != json.end(); ++it) {
    const std::string& key = it.key();
    if (key == "annotations") {
      // The optional also records that the member was met, so a repeat is caught before its value
      // is read.
      if (annotations) return std::unexpected(std::string("duplicate field `annotations`"));
      auto read = annotations_from_json(it.value());
      if (!read) return std::unexpected(std::move(read.error()));
      annotations = *std::move(read);
    } else if (key == "required") {
      if (required) return std::unexpected(std::string("duplicate field `required`"));
      auto flag = read_bool(it.value());
      if (!flag) return std::unexpected(std::move(flag.error()));
      required = *flag;
    } else {
      // Unknown keys land here too and are refused by `read_type_members`. Since that runs after
      // this loop, errors in `annotations` or `required` come first: `{"bogus":1,"required":"x"}`
      // reports the bad `required`.
      type_members.emplace_back(&key, &it.value());
    }
  }
  auto type = read_type_members(type_members, depth);
  if (!type) return std::unexpected(std::move(type.error()));
  // Defaults mirror `attribute_json`, which omits empty annotations and a true `required`.
  return TypeOfAttribute<RawName>(*std::move(type), annotations.value_or(est::Annotations{}), required.value_or(true));
}

std::expected<AttributesMap<RawName>, std::string> attributes_from_json(const Json& json, std::size_t depth) {
  if (!json.is_object()) return std::unexpected(ast::invalid_json_type_message(json, "a map"));
  AttributesMap<RawName> out;
  for (auto it = json.begin(); it != json.end(); ++it) {
    // `depth` isn't raised, because the caller has already counted the level; raising it again
    // would halve the record nesting allowed.
    auto attribute = attribute_from_json(it.value(), depth);
    if (!attribute) return std::unexpected(std::move(attribute.error()));
    // `emplace` keeps the first entry and reports the clash, so a repeated name is an error and
    // doesn't silently replace the earlier attribute.
    if (!out.emplace(it.key(), *std::move(attribute)).second) {
      return std::unexpected(std::string("invalid entry: found duplicate key"));
    }
  }
  return out;
}

std::expected<est::Annotations, std::string> annotations_from_json(const Json& json) {
  return est::annotations_from_json(json);
}

}  // namespace orvane_policy_core::validator::json_schema
