/*
 * Gathers the schemas of the IP address, decimal and datetime modules into one table that finds a
 * function's type by name. The table is built once, on first use, and shared afterwards together
 * with a status that tells whether the build worked. The argument checks held in the function
 * types lead back to `eval_extension_constructor`, which runs the real constructor on a literal so
 * that a bad one is found during validation.
 */
#include "orvane_policy_core/validator/extensions/extension_schema.h"

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/validator/extensions/extension_modules.h"

namespace orvane_policy_core::validator::extensions {

// A function without a check accepts whatever arguments it is given.
std::expected<void, ArgumentCheckFailure> ExtensionFunctionType::check_arguments(std::span<const ast::Expr> args) const {
  if (!check) return {};
  return (*check)(args);
}

kernel::InternalResult<ExtensionSchemas> ExtensionSchemas::build(std::vector<ExtensionSchema> schemas) {
  ExtensionSchemas table;
  // The schemas move behind the shared pointer before the loop takes addresses of their function
  // types. The vector is const from then on, so it can't reallocate, and moving the table leaves
  // those addresses valid.
  table.schemas_ = std::make_shared<const std::vector<ExtensionSchema>>(std::move(schemas));
  for (const ExtensionSchema& schema : *table.schemas_) {
    for (const ExtensionFunctionType& f : schema.function_types) {
      // Names must be unique across all schemas, not just within one; `emplace` refuses a second
      // entry, and that fails the whole build.
      if (!table.functions_.emplace(f.name, &f).second) {
        return std::unexpected(kernel::InternalError("extension function `" + f.name.to_string() +
                                                     "` is defined more than once"));
      }
    }
    table.types_with_operator_overloading_.insert(schema.types_with_operator_overloading.begin(),
                                                  schema.types_with_operator_overloading.end());
  }
  return table;
}

namespace {

struct Built {
  ExtensionSchemas table;
  kernel::InternalResult<void> status;
};

// The first module that fails ends the build, so no partial table comes out.
kernel::InternalResult<ExtensionSchemas> build_all() {
  std::vector<ExtensionSchema> schemas;
  for (auto* module_schema : {&ipaddr::extension_schema, &decimal::extension_schema, &datetime::extension_schema}) {
    auto schema = module_schema();
    if (!schema) return std::unexpected(schema.error());
    schemas.push_back(*std::move(schema));
  }
  return ExtensionSchemas::build(std::move(schemas));
}

const Built& built_all() {
  // A function-local static is initialized once, even when several threads arrive together.
  static const Built built = [] {
    auto table = build_all();
    if (table) return Built{std::move(*table), {}};
    // On failure the table is empty, so lookups find nothing and only `status` tells why.
    // Dereferencing is fine here, as an empty list has no names that could clash.
    return Built{*ExtensionSchemas::build({}),
                 std::unexpected(kernel::InternalError(
                     "Default extension schemas should never error on initialization: " + table.error().detail()))};
  }();
  return built;
}

}  // namespace

const ExtensionSchemas& ExtensionSchemas::all_available() { return built_all().table; }
const kernel::InternalResult<void>& ExtensionSchemas::all_available_status() { return built_all().status; }

// Returns null for an unknown name. The pointer refers into the shared schemas, so it must not be
// used after they are gone.
const ExtensionFunctionType* ExtensionSchemas::func_type(const ast::Name& name) const {
  auto it = functions_.find(name);
  return it == functions_.end() ? nullptr : it->second;
}

// The function is looked up in the registry of runnable extensions, not in the schema table, and
// called with the literal as its one argument. A failed lookup, a failed call and a result that is
// a residual are all returned as evaluation errors.
std::expected<ast::Value, evaluator::EvaluationError> eval_extension_constructor(const ast::Name& constructor,
                                                                                 const ast::ImmutableText& literal) {
  const auto& registry = orvane_policy_core::extensions::Extensions::all_available();
  auto f = registry.func(constructor);
  if (!f) return std::unexpected(evaluator::EvaluationError::failed_extension_function_lookup(f.error()));
  const ast::Value arg{ast::Literal(literal)};
  auto result = (*f)->call(std::span<const ast::Value>(&arg, 1));
  if (!result) return std::unexpected(result.error());
  if (const ast::Value* value = result->as_value()) return *value;
  return std::unexpected(evaluator::EvaluationError::non_value(*result->as_residual()));
}

}  // namespace orvane_policy_core::validator::extensions
