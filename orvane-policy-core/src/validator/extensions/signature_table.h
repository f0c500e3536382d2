#pragma once
// What the three extension modules share: a signature table written in terms of the module's
// types, the lookups over it, and the building of a schema from an extension's function table.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orvane_policy_core/ast/extension.h"
#include "orvane_policy_core/validator/extensions/extension_schema.h"

namespace orvane_policy_core::validator::extensions::signatures {

// One argument or result type, in terms of the module's types.
enum class Ty : std::uint8_t { String, Bool, Long, Own, Duration };

struct Row {
  std::string_view name;
  std::array<Ty, 2> args;
  std::size_t arity;
  Ty result;
  // Empty: no argument check. Otherwise the check's message, `{}` the literal as policy text.
  std::string_view check_message;
};

struct Module {
  std::string_view extension;  // as the unexpected-name text names it
  std::span<const Row> rows;
};

// The types a module's signatures are written in: its own and, for datetime, the duration type.
struct ModuleTypes {
  const Type& own;
  const Type* duration = nullptr;
};

kernel::InternalResult<std::vector<Type>> argument_types(const Module& module, const ast::Name& fname,
                                                         ModuleTypes types);
kernel::InternalResult<Type> return_type(const Module& module, const ast::Name& fname, ModuleTypes types);
kernel::InternalResult<std::optional<ArgumentCheck>> argument_check(const Module& module, const ast::Name& fname);

// The schema of `extension`: one signature per function, in its function table's order, through
// the lookups above; `types_with_operator_overloading` as given.
kernel::InternalResult<ExtensionSchema> build_schema(const Module& module, const ast::Extension& extension,
                                                     ModuleTypes types,
                                                     std::set<ast::Name> types_with_operator_overloading);

}  // namespace orvane_policy_core::validator::extensions::signatures
