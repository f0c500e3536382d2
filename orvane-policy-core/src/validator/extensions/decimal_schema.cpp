// The decimal extension's signatures.
#include "orvane_policy_core/extensions/decimal.h"
#include "orvane_policy_core/validator/extensions/extension_modules.h"
#include "signature_table.h"

namespace orvane_policy_core::validator::extensions::decimal {

namespace {

using signatures::Ty;

// Comparison is offered as named functions over two decimals. Only the constructor takes a string,
// and only it has a check message.
constexpr signatures::Row rows[] = {
    {"decimal", {Ty::String}, 1, Ty::Own, "failed to parse as a decimal value: `{}`"},
    {"lessThan", {Ty::Own, Ty::Own}, 2, Ty::Bool, ""},
    {"lessThanOrEqual", {Ty::Own, Ty::Own}, 2, Ty::Bool, ""},
    {"greaterThan", {Ty::Own, Ty::Own}, 2, Ty::Bool, ""},
    {"greaterThanOrEqual", {Ty::Own, Ty::Own}, 2, Ty::Bool, ""},
};
constexpr signatures::Module module{"decimal", rows};

}  // namespace

kernel::InternalResult<ExtensionSchema> extension_schema() {
  const ast::Extension extension = orvane_policy_core::extensions::decimal::extension();
  const Type own = Type::extension(extension.name());
  // No duration type is passed, which works because no row here uses `Ty::Duration`; a row that
  // did would make `type_of` return an error. The empty set adds no type with operator
  // overloading.
  return signatures::build_schema(module, extension, {own}, {});
}

// For `lessThan` this gives `decimal_type` twice, for `decimal` a single string type.
kernel::InternalResult<std::vector<Type>> get_argument_types(const ast::Name& fname, const Type& decimal_type) {
  return signatures::argument_types(module, fname, {decimal_type});
}

kernel::InternalResult<Type> get_return_type(const ast::Name& fname, const Type& decimal_type) {
  return signatures::return_type(module, fname, {decimal_type});
}

// An empty optional means the function is known but has no check; an unknown name is an error
// instead.
kernel::InternalResult<std::optional<ArgumentCheck>> get_argument_check(const ast::Name& fname) {
  return signatures::argument_check(module, fname);
}

}  // namespace orvane_policy_core::validator::extensions::decimal
