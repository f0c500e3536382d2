/*
 * Builds the registry that finds extension functions by name and constructors by the type they
 * make. specific_extensions indexes a list of extensions and rejects duplicate function names and
 * second constructors for a type. The default registry is built once, on first use, with its
 * outcome kept beside it, so lookups still work on an empty registry if the build fails. Callers
 * who need to know of that failure read all_available_status.
 */
#include "orvane_policy_core/extensions/extensions.h"

#include "orvane_policy_core/extensions/datetime.h"
#include "orvane_policy_core/extensions/decimal.h"
#include "orvane_policy_core/extensions/ipaddr.h"

namespace orvane_policy_core::extensions {

namespace {

std::string schema_type_developer_form(const ast::SchemaType& type) {
  if (const auto* ext = std::get_if<ast::SchemaType::Extension>(&type.variant())) {
    return "Extension { name: " + ext->name.to_string() + " }";
  }
  return type.to_runtime_type().to_string();
}

// A function registered as the constructor of its result type: an extension type made from
// exactly one string.
const ast::Name* constructed_type(const ast::ExtensionFunction& f) {
  // A function without a declared return type cannot be a constructor, and the test also guards
  // the dereference that follows.
  if (!f.return_type()) return nullptr;
  const auto* ext = std::get_if<ast::SchemaType::Extension>(&f.return_type()->variant());
  // The size test must come before front(), which needs a non-empty list. A method such as to_date
  // also returns an extension type from one argument, but that argument is no string, so the next
  // test drops it.
  if (!ext || f.arg_types().size() != 1) return nullptr;
  if (!std::holds_alternative<ast::SchemaType::String>(f.arg_types().front().variant())) return nullptr;
  return &ext->name;
}

// The registry is usable in either case; status holds the error when the default build failed.
struct Shared {
  Extensions registry;
  kernel::InternalResult<void> status;
};

const Shared& shared() {
  static const Shared built = [] {
    auto registry = Extensions::specific_extensions(all_available_extension_objects());
    if (registry) return Shared{std::move(*registry), {}};
    // With no extensions there are no names or constructors to clash, so this build cannot fail
    // and is dereferenced without a check.
    auto empty = Extensions::specific_extensions(std::make_shared<const ExtensionList>());
    return Shared{std::move(*empty),
                  std::unexpected(kernel::InternalError("Default extensions should never error on initialization: " +
                                                        registry.error().developer_form()))};
  }();
  return built;
}

}  // namespace

std::string ExtensionInitializationError::developer_form() const {
  if (const auto* e = std::get_if<FuncMultiplyDefinedError>(&kind_)) {
    return "FuncMultiplyDefined(FuncMultiplyDefinedError { name: " + e->name.to_string() + " })";
  }
  // std::get throws if the variant holds anything else, so a new kind of error needs its own
  // branch above.
  const auto& e = std::get<MultipleConstructorsSameSignatureError>(kind_);
  return "MultipleConstructorsSameSignature(MultipleConstructorsSameSignatureError { return_type: " +
         schema_type_developer_form(e.return_type) + " })";
}

// The list is created once and shared by pointer, so registries built from it refer to the same
// extension objects.
const std::shared_ptr<const ExtensionList>& all_available_extension_objects() {
  static const std::shared_ptr<const ExtensionList> list =
      std::make_shared<const ExtensionList>(ExtensionList{ipaddr::extension(), decimal::extension(), datetime::extension()});
  return list;
}

const Extensions& Extensions::all_available() { return shared().registry; }

const kernel::InternalResult<void>& Extensions::all_available_status() { return shared().status; }

std::expected<Extensions, ExtensionInitializationError> Extensions::specific_extensions(
    std::shared_ptr<const ExtensionList> extensions) {
  Extensions out;
  // The registry keeps the list because its indexes store plain pointers to the functions. Holding
  // the shared pointer keeps those functions alive, and moving the registry does not move them.
  out.extensions_ = std::move(extensions);
  for (const ast::Extension& ext : *out.extensions_) {
    for (const ast::ExtensionFunction* f : ext.funcs_in_order()) {
      // emplace leaves the first entry in place and returns false for a repeated name, which fails
      // the whole build, also when the two functions belong to different extensions.
      if (!out.functions_.emplace(f->name(), f).second) {
        return std::unexpected(ExtensionInitializationError(FuncMultiplyDefinedError{f->name()}));
      }
      out.all_funcs_.push_back(f);
    }
  }
  // Constructors are indexed after all names are in, so a name clash anywhere is reported before a
  // constructor clash.
  for (const ast::ExtensionFunction* f : out.all_funcs_) {
    const ast::Name* type = constructed_type(*f);
    if (!type) continue;
    if (!out.constructors_.emplace(*type, f).second) {
      return std::unexpected(ExtensionInitializationError(MultipleConstructorsSameSignatureError{*f->return_type()}));
    }
  }
  return out;
}

// Same search as lookup_function, but a miss becomes an error carrying the name and its source
// location. Use lookup_function where a miss is normal.
std::expected<const ast::ExtensionFunction*, ExtensionFunctionLookupError> Extensions::func(const ast::Name& name) const {
  if (const auto* f = lookup_function(name)) return f;
  return std::unexpected(ExtensionFunctionLookupError(FuncDoesNotExistError{name, name.loc()}));
}

const ast::ExtensionFunction* Extensions::lookup_function(const ast::Name& name) const {
  auto at = functions_.find(name);
  return at == functions_.end() ? nullptr : at->second;
}

// Joins the types of each function in registration order without removing repeats, so a type used
// by several functions can appear several times.
std::vector<ast::Name> Extensions::ext_types() const {
  std::vector<ast::Name> out;
  for (const ast::ExtensionFunction* f : all_funcs_) {
    auto inner = f->ext_types();
    out.insert(out.end(), inner.begin(), inner.end());
  }
  return out;
}

std::vector<ast::Name> Extensions::types_with_operator_overloading() const {
  std::vector<ast::Name> out;
  for (const ast::Extension& ext : *extensions_) {
    out.insert(out.end(), ext.types_with_operator_overloading().begin(), ext.types_with_operator_overloading().end());
  }
  return out;
}

// Returns null for a type with no single-string constructor, so the result must be tested before
// use.
const ast::ExtensionFunction* Extensions::constructor_of(const ast::Name& type_name) const {
  auto at = constructors_.find(type_name);
  return at == constructors_.end() ? nullptr : at->second;
}

}  // namespace orvane_policy_core::extensions
