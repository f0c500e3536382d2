#pragma once
// The validator's signatures, one module per extension. Each module builds its extension's
// schema (`extension_schema`) from the extension's own function table: every function, in the
// table's order, gets the argument and result types its module lists for it and, for the
// one-string constructor, the literal check. The process-wide table (`ExtensionSchemas`) holds
// the three schemas in the order ipaddr, decimal, datetime.
//
// The lookups take the extension's types (its own type; for datetime also the duration type) so
// a signature is written once, in terms of them. They accept only their own extension's function
// names: any other name, a qualified one included, is an internal error ("unexpected ipaddr
// extension function name: {}"), since they are only ever asked about names taken from the
// extension itself.
#include <optional>
#include <vector>

#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/kernel/diagnostic.h"
#include "orvane_policy_core/validator/extensions/extension_schema.h"

namespace orvane_policy_core::validator::extensions {

namespace ipaddr {
kernel::InternalResult<ExtensionSchema> extension_schema();
kernel::InternalResult<std::vector<Type>> get_argument_types(const ast::Name& fname, const Type& ipaddr_type);
kernel::InternalResult<Type> get_return_type(const ast::Name& fname, const Type& ipaddr_type);
kernel::InternalResult<std::optional<ArgumentCheck>> get_argument_check(const ast::Name& fname);
}  // namespace ipaddr

namespace decimal {
kernel::InternalResult<ExtensionSchema> extension_schema();
kernel::InternalResult<std::vector<Type>> get_argument_types(const ast::Name& fname, const Type& decimal_type);
kernel::InternalResult<Type> get_return_type(const ast::Name& fname, const Type& decimal_type);
kernel::InternalResult<std::optional<ArgumentCheck>> get_argument_check(const ast::Name& fname);
}  // namespace decimal

namespace datetime {
kernel::InternalResult<ExtensionSchema> extension_schema();
kernel::InternalResult<std::vector<Type>> get_argument_types(const ast::Name& fname, const Type& date_type,
                                                             const Type& duration_type);
kernel::InternalResult<Type> get_return_type(const ast::Name& fname, const Type& date_type, const Type& duration_type);
kernel::InternalResult<std::optional<ArgumentCheck>> get_argument_check(const ast::Name& fname);
}  // namespace datetime

}  // namespace orvane_policy_core::validator::extensions
