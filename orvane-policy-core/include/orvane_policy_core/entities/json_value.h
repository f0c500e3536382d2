#pragma once
// The JSON notation of values, held in memory. The policy tree keeps every literal in this form
// and every entity reference of a scope as an `EntityUidJson`, so that a tree can carry an
// identifier that does not (yet) read back as a valid one; readers turn it back when needed.
//
// Values own their children exclusively and copy deeply. Copying, comparing, destroying and
// converting a value keep explicit work lists, so a value nested as deep as memory allows never
// exhausts the call stack.
//
// Conversions out of the form (`into_expr`, `into_euid`) read type and function names with the
// normalized reading of the policy grammar, handed in as a `NormalizedNameReader` (the grammar's
// conversions build the policy tree that holds these values, so this layer cannot call it
// directly). They report the first failure in list order, record values in key order; a
// context is asked of the producer only for an error that carries one.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/literal.h"
#include "orvane_policy_core/ast/restricted_expr.h"
#include "orvane_policy_core/entities/json_err.h"
#include "orvane_policy_core/entities/json_text.h"

namespace orvane_policy_core::entities::json {

// The two halves of an entity reference as plain text: the type as written (`Ns::User`) and the
// raw id (no quoting, no escaping).
struct TypeAndId {
  std::string entity_type;
  std::string id;

  // The type's printed qualified name and the id text; the location is dropped.
  static TypeAndId from(const ast::EntityUID& uid);

  // The pair as four lines of two-space-indented JSON, "type" first, no final line feed:
  // `{\n  "type": "Ns::User",\n  "id": "a"\n}`.
  std::string pretty_json() const;

  friend bool operator==(const TypeAndId&, const TypeAndId&) = default;
};

// Reads a qualified type name that must already be in normalized form; the error is the display
// text of the reading's parse errors. The policy grammar supplies it; these conversions only
// call it.
using NormalizedNameReader = std::expected<ast::Name, std::string> (*)(std::string_view text);

// The type text read back with `read`, the id taken over unchanged, no location.
std::expected<ast::EntityUID, std::string> to_entity_uid(const TypeAndId& pair,
                                                         NormalizedNameReader read);

class OrvaneValueJson;
using ExprResult = std::expected<ast::RestrictedExpr, JsonDeserializationError>;

// A single owned value in its own allocation that copies deeply.
class BoxedValue {
 public:
  explicit BoxedValue(OrvaneValueJson value);
  BoxedValue(const BoxedValue& other);
  BoxedValue(BoxedValue&&) noexcept = default;
  BoxedValue& operator=(const BoxedValue& other);
  BoxedValue& operator=(BoxedValue&&) noexcept = default;
  ~BoxedValue();

  const OrvaneValueJson& get() const { return *value_; }
  OrvaneValueJson& get_mut() { return *value_; }
  // False only once moved from.
  bool has_value() const { return value_ != nullptr; }

  friend bool operator==(const BoxedValue& a, const BoxedValue& b);

 private:
  std::unique_ptr<OrvaneValueJson> value_;
};

// An extension-function call in the notation.
struct FnAndArgs {
  struct Single {
    std::string fn_name;
    BoxedValue arg;
    friend bool operator==(const Single&, const Single&) = default;
  };
  struct Multi {
    std::vector<OrvaneValueJson> args;
    std::string fn_name;
    friend bool operator==(const Multi&, const Multi&) = default;
  };
  std::variant<Single, Multi> shape;
  friend bool operator==(const FnAndArgs&, const FnAndArgs&) = default;

  const std::string& fn_name() const;

  // The call expression of the function name (read in normalized form; otherwise `ParseEscape`
  // of kind `Extension` holding the name as it is, and no argument is converted) on the
  // converted arguments. The function is not looked up and its arity not checked.
  ExprResult into_expr(const ContextProducer& ctx, NormalizedNameReader read) const;
};

class OrvaneValueJson {
 public:
  struct ExprEscape {
    std::string text;
    friend bool operator==(const ExprEscape&, const ExprEscape&) = default;
  };
  struct EntityEscape {
    TypeAndId pair;
    friend bool operator==(const EntityEscape&, const EntityEscape&) = default;
  };
  struct ExtnEscape {
    FnAndArgs call;
    friend bool operator==(const ExtnEscape&, const ExtnEscape&) = default;
  };
  struct String {
    std::string text;
    friend bool operator==(const String&, const String&) = default;
  };
  struct Set {
    std::vector<OrvaneValueJson> items;
    friend bool operator==(const Set&, const Set&) = default;
  };
  // Keys unique, iterated in ascending byte order.
  struct Record {
    std::map<std::string, OrvaneValueJson> entries;
    // Out of line: comparing the map needs a complete `OrvaneValueJson`.
    friend bool operator==(const Record& a, const Record& b);
  };
  struct Null {
    friend bool operator==(const Null&, const Null&) = default;
  };

  using Variant = std::variant<ExprEscape, EntityEscape, ExtnEscape, bool, std::int64_t, String,
                               Set, Record, Null>;

  explicit OrvaneValueJson(Variant value) : value_(std::move(value)) {}
  OrvaneValueJson(const OrvaneValueJson& other);
  OrvaneValueJson(OrvaneValueJson&&) noexcept = default;
  OrvaneValueJson& operator=(const OrvaneValueJson& other);
  OrvaneValueJson& operator=(OrvaneValueJson&& other) noexcept;
  ~OrvaneValueJson();

  // A boolean, integer or string as such; an entity reference as the entity escape holding its
  // type's qualified text and its id. Never fails.
  static OrvaneValueJson from_lit(const ast::Literal& lit);

  const Variant& variant() const { return value_; }
  template <class K>
  const K* as() const { return std::get_if<K>(&value_); }

  // The restricted expression the value stands for: literals, entity uid literals (the pair
  // read back; otherwise `ParseEscape` of kind `Entity` holding the pair's pretty JSON), set and
  // record expressions of the converted parts (set duplicates kept), extension calls. The
  // `__expr` escape fails with `ExprTag`, `null` with `Null`. Nothing carries a location.
  ExprResult into_expr(const ContextProducer& ctx, NormalizedNameReader read) const;

  // Structural: the same form holding equal parts.
  friend bool operator==(const OrvaneValueJson& a, const OrvaneValueJson& b);

 private:
  friend class ValueWalk;
  Variant value_;
};

// An entity reference in the notation. `UidPair` and `ScopeUidPair` behave alike; they only
// record which conversion made the pair.
class EntityUidJson {
 public:
  struct ExprEscape {
    std::string text;
  };
  struct UidPair {
    TypeAndId pair;
  };
  struct ScopeUidPair {
    TypeAndId pair;
  };
  struct OtherValue {
    JsonValue value;
  };
  using Variant = std::variant<ExprEscape, UidPair, ScopeUidPair, OtherValue>;

  explicit EntityUidJson(Variant value) : value_(std::move(value)) {}

  // `UidPair` of the uid's type-and-id form.
  static EntityUidJson from(const ast::EntityUID& uid);
  // The form the policy tree's scope conversions store.
  static EntityUidJson scope_pair(TypeAndId pair);

  const Variant& variant() const { return value_; }

  // The engine identifier: a pair reads back as the entity escape of that pair would; `__expr`
  // fails with `ExprTag`, any other JSON value with `ExpectedLiteralEntityRef`.
  std::expected<ast::EntityUID, JsonDeserializationError> into_euid(const ContextProducer& ctx,
                                                                    NormalizedNameReader read) const;

 private:
  Variant value_;
};

}  // namespace orvane_policy_core::entities::json
