// The IP address extension's signatures.
#include "orvane_policy_core/extensions/ipaddr.h"
#include "orvane_policy_core/validator/extensions/extension_modules.h"
#include "signature_table.h"

namespace orvane_policy_core::validator::extensions::ipaddr {

namespace {

using signatures::Ty;

// `isInRange` is the one row with two arguments, both addresses of the module's own type. The rows
// with arity 1 leave their second slot unread.
constexpr signatures::Row rows[] = {
    {"ip", {Ty::String}, 1, Ty::Own, "failed to parse as IP address: `{}`"},
    {"isIpv4", {Ty::Own}, 1, Ty::Bool, ""},
    {"isIpv6", {Ty::Own}, 1, Ty::Bool, ""},
    {"isLoopback", {Ty::Own}, 1, Ty::Bool, ""},
    {"isMulticast", {Ty::Own}, 1, Ty::Bool, ""},
    {"isInRange", {Ty::Own, Ty::Own}, 2, Ty::Bool, ""},
};
constexpr signatures::Module module{"ipaddr", rows};

}  // namespace

kernel::InternalResult<ExtensionSchema> extension_schema() {
  const ast::Extension extension = orvane_policy_core::extensions::ipaddr::extension();
  const Type own = Type::extension(extension.name());
  // No row uses `Ty::Duration`, so the duration pointer can stay null. The empty set adds no type
  // with operator overloading.
  return signatures::build_schema(module, extension, {own}, {});
}

// `ip` takes a string, while the other functions take `ipaddr_type`.
kernel::InternalResult<std::vector<Type>> get_argument_types(const ast::Name& fname, const Type& ipaddr_type) {
  return signatures::argument_types(module, fname, {ipaddr_type});
}

// `ip` gives `ipaddr_type`; the other rows give a boolean.
kernel::InternalResult<Type> get_return_type(const ast::Name& fname, const Type& ipaddr_type) {
  return signatures::return_type(module, fname, {ipaddr_type});
}

// Only `ip` has a check; the other names in the table succeed with an empty optional.
kernel::InternalResult<std::optional<ArgumentCheck>> get_argument_check(const ast::Name& fname) {
  return signatures::argument_check(module, fname);
}

}  // namespace orvane_policy_core::validator::extensions::ipaddr
