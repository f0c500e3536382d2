#include "orvane_policy_core/validator/extensions/extension_schema.h"

#include <array>
#include <string_view>

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/kernel/message_template.h"
#include "orvane_policy_core/validator/types/schema_type_conversion.h"

namespace orvane_policy_core::validator::extensions {

namespace {

struct ConstructorMessage {
  std::string_view type_name;
  std::string_view message;  // `{}`: the literal as policy text
};

// The check message of each one-string constructor, by the extension type it builds.
constexpr std::array<ConstructorMessage, 4> constructor_messages{{
    {"ipaddr", "failed to parse as IP address: `{}`"},
    {"decimal", "failed to parse as a decimal value: `{}`"},
    {"datetime", "failed to parse as a datetime value: `{}`"},
    {"duration", "failed to parse as a duration value: `{}`"},
}};

const ConstructorMessage* message_for(const ast::Name& type_name) {
  if (!type_name.is_unqualified()) return nullptr;
  for (const auto& row : constructor_messages) {
    if (row.type_name == type_name.basename().as_str()) return &row;
  }
  return nullptr;
}

// Runs the constructor on a lone string literal; anything else is the type checker's to judge.
ArgumentCheck constructor_check(ast::Name constructor, std::string_view message) {
  return [constructor = std::move(constructor), message](std::span<const ast::Expr> args)
             -> std::expected<void, ArgumentCheckFailure> {
    if (args.size() != 1) return {};
    const auto* lit = args[0].as<ast::Expr::Lit>();
    if (!lit || !lit->lit.as_string()) return {};
    auto value = eval_extension_constructor(constructor, *lit->lit.as_string());
    if (value) return {};
    return std::unexpected(
        ArgumentCheckFailure{kernel::fill_template(message, {lit->lit.to_string()}), value.error().help()});
  };
}

bool is_one_string_constructor(const ast::ExtensionFunction& f) {
  return f.arg_types().size() == 1 && std::holds_alternative<ast::SchemaType::String>(f.arg_types()[0].variant()) &&
         f.return_type() && std::holds_alternative<ast::SchemaType::Extension>(f.return_type()->variant());
}

}  // namespace

std::expected<void, ArgumentCheckFailure> ExtensionFunctionType::check_arguments(std::span<const ast::Expr> args) const {
  if (!check) return {};
  return (*check)(args);
}

kernel::InternalResult<ExtensionSchema> extension_schema(const ast::Extension& extension) {
  ExtensionSchema schema{extension.name(), {}, extension.types_with_operator_overloading()};
  for (const ast::ExtensionFunction* f : extension.funcs_in_order()) {
    if (!f->return_type()) {
      return std::unexpected(kernel::InternalError("extension function `" + f->name().to_string() +
                                                   "` declares no return type"));
    }
    ExtensionFunctionType sig{f->name(), {}, types::from_schema_type(*f->return_type()), std::nullopt, false};
    for (const ast::SchemaType& arg : f->arg_types()) sig.argument_types.push_back(types::from_schema_type(arg));
    if (is_one_string_constructor(*f)) {
      const ast::Name& built = std::get<ast::SchemaType::Extension>(f->return_type()->variant()).name;
      const ConstructorMessage* row = message_for(built);
      if (!row) {
        return std::unexpected(kernel::InternalError("no argument check message for the constructor of `" +
                                                     built.to_string() + "`"));
      }
      sig.check = constructor_check(f->name(), row->message);
    }
    schema.function_types.push_back(std::move(sig));
  }
  return schema;
}

kernel::InternalResult<ExtensionSchemas> ExtensionSchemas::build(std::vector<ExtensionSchema> schemas) {
  ExtensionSchemas table;
  table.schemas_ = std::make_shared<const std::vector<ExtensionSchema>>(std::move(schemas));
  for (const ExtensionSchema& schema : *table.schemas_) {
    for (const ExtensionFunctionType& f : schema.function_types) {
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

kernel::InternalResult<ExtensionSchemas> build_all() {
  std::vector<ExtensionSchema> schemas;
  for (const ast::Extension& extension : orvane_policy_core::extensions::Extensions::all_available().extensions()) {
    auto schema = extension_schema(extension);
    if (!schema) return std::unexpected(schema.error());
    schemas.push_back(std::move(*schema));
  }
  return ExtensionSchemas::build(std::move(schemas));
}

const Built& built_all() {
  static const Built built = [] {
    auto table = build_all();
    if (table) return Built{std::move(*table), {}};
    return Built{*ExtensionSchemas::build({}),
                 std::unexpected(kernel::InternalError(
                     "Default extension schemas should never error on initialization: " + table.error().detail()))};
  }();
  return built;
}

}  // namespace

const ExtensionSchemas& ExtensionSchemas::all_available() { return built_all().table; }
const kernel::InternalResult<void>& ExtensionSchemas::all_available_status() { return built_all().status; }

const ExtensionFunctionType* ExtensionSchemas::func_type(const ast::Name& name) const {
  auto it = functions_.find(name);
  return it == functions_.end() ? nullptr : it->second;
}

std::expected<ast::Value, evaluator::EvaluationError> eval_extension_constructor(const ast::Name& constructor,
                                                                                 const std::string& literal) {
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
