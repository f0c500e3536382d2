#pragma once
// The extension registry: every extension function of the engine (IP addresses, decimals,
// date-times and durations), found by name. `Extensions::all_available()` is the one registry
// of the process, built on first use from the three extensions in the order ipaddr, decimal,
// datetime and only read afterwards; it is what the evaluator, the restricted evaluator, the
// validator's signatures, entity conformance and the policy front end and printer (through
// `ext_styles.h`) all consult, so there is one list of extension functions.
//
// Registry order: extensions in list order, and within one extension its functions in the
// order it registers them. Everything that lists functions (`all_funcs`, and through it the
// call styles and their suggestions) follows that order, so no output depends on a hash order.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/evaluation_error.h"
#include "orvane_policy_core/ast/extension.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/ast/schema_type.h"
#include "orvane_policy_core/kernel/diagnostic.h"

namespace orvane_policy_core::extensions {

// `ExtensionFunctionLookupError` and `FuncDoesNotExistError` (declared beside the evaluation
// error, which holds them) are this registry's lookup failure.

struct FuncMultiplyDefinedError {
  ast::Name name;
};

struct MultipleConstructorsSameSignatureError {
  ast::SchemaType return_type;
};

// A list of extensions that cannot form a registry. It has no message of its own: it is only
// shown through its developer form.
class ExtensionInitializationError {
 public:
  using Kind = std::variant<FuncMultiplyDefinedError, MultipleConstructorsSameSignatureError>;
  ExtensionInitializationError(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }
  // "FuncMultiplyDefined(FuncMultiplyDefinedError { name: ... })", ...
  std::string developer_form() const;

 private:
  Kind kind_;
};

using ExtensionList = std::vector<ast::Extension>;

// The extension objects of the engine, built once on first use: ipaddr, decimal, datetime.
const std::shared_ptr<const ExtensionList>& all_available_extension_objects();

class Extensions final : public ast::ExtensionFunctionLookup {
 public:
  // The registry of the process over `all_available_extension_objects()`. Building it cannot
  // fail with the engine's own extensions; if it ever did, this is an empty registry (every
  // lookup fails) and `all_available_status()` holds the internal error.
  static const Extensions& all_available();
  static const kernel::InternalResult<void>& all_available_status();

  // A registry over the given list (shared, not copied). Fails when two functions share a
  // name, or when two one-string constructors return the same extension type.
  static std::expected<Extensions, ExtensionInitializationError> specific_extensions(
      std::shared_ptr<const ExtensionList> extensions);

  Extensions(const Extensions&) = default;
  Extensions(Extensions&&) noexcept = default;
  Extensions& operator=(const Extensions&) = default;
  Extensions& operator=(Extensions&&) noexcept = default;

  // The function of that name (basename and namespace path equal), or `FuncDoesNotExist` with a
  // copy of the name and the name's own location.
  std::expected<const ast::ExtensionFunction*, ExtensionFunctionLookupError> func(const ast::Name& name) const;
  // The same, null when there is none (the data model's lookup interface).
  const ast::ExtensionFunction* lookup_function(const ast::Name& name) const override;

  // Every function, in registry order.
  const std::vector<const ast::ExtensionFunction*>& all_funcs() const { return all_funcs_; }
  // The extension type names every function returns, in registry order, with repetitions.
  std::vector<ast::Name> ext_types() const;
  // The types whose values `<` and `<=` order, extension by extension in list order, each
  // extension's set in ascending order.
  std::vector<ast::Name> types_with_operator_overloading() const;
  // The one-string-argument constructor returning the extension type `type_name`, or null.
  const ast::ExtensionFunction* constructor_of(const ast::Name& type_name) const;

  const ExtensionList& extensions() const { return *extensions_; }

 private:
  Extensions() = default;

  std::shared_ptr<const ExtensionList> extensions_;
  std::vector<const ast::ExtensionFunction*> all_funcs_;
  std::unordered_map<ast::Name, const ast::ExtensionFunction*, ast::KeyedHash<ast::Name>> functions_;
  std::unordered_map<ast::Name, const ast::ExtensionFunction*, ast::KeyedHash<ast::Name>> constructors_;
};

}  // namespace orvane_policy_core::extensions
