/*
 * Answers questions about an extension's functions from a constant table of rows. Each lookup
 * finds the row by name, then turns its `Ty` entries into the concrete types the caller supplies,
 * or its message into a check. `build_schema` runs the three lookups for each function the
 * extension has, so a function with no row makes the schema fail instead of being left out.
 */
#include "signature_table.h"

#include <algorithm>

#include "orvane_policy_core/kernel/message_template.h"

namespace orvane_policy_core::validator::extensions::signatures {

namespace {

struct UnexpectedNameText {
  std::string_view extension;
  std::string_view text;  // `{}`: the name as names print
};

// The text is found by `Module::extension`, so the strings must match exactly; a module not listed
// here gets the general text in `unexpected_name`.
constexpr std::array<UnexpectedNameText, 3> unexpected_name_texts{{
    {"ipaddr", "unexpected ipaddr extension function name: {}"},
    {"decimal", "unexpected decimal extension function name: {}"},
    {"datetime", "unexpected datetime extension function name: {}"},
}};

kernel::InternalError unexpected_name(const Module& module, const ast::Name& fname) {
  auto row = std::ranges::find(unexpected_name_texts, module.extension, &UnexpectedNameText::extension);
  const std::string_view text = row != unexpected_name_texts.end() ? row->text : "unexpected extension function name: {}";
  return kernel::InternalError(kernel::fill_template(text, {fname.to_string()}));
}

// Rows hold bare names, so a qualified name is refused even if its last part matches a row. The
// returned pointer refers into the module's table.
kernel::InternalResult<const Row*> find_row(const Module& module, const ast::Name& fname) {
  if (fname.is_unqualified()) {
    const ast::UnreservedId basename = fname.basename();  // a copy: keep it while comparing
    for (const Row& row : module.rows) {
      if (row.name == basename.as_str()) return &row;
    }
  }
  return std::unexpected(unexpected_name(module, fname));
}

kernel::InternalResult<Type> type_of(Ty ty, ModuleTypes types) {
  switch (ty) {
    case Ty::String: return Type::primitive_string();
    case Ty::Bool: return Type::primitive_boolean();
    case Ty::Long: return Type::primitive_long();
    case Ty::Own: return types.own;
    case Ty::Duration:
      // The pointer is null for modules that supply no duration type; the error below then
      // replaces a null dereference.
      if (types.duration != nullptr) return *types.duration;
      break;
  }
  return std::unexpected(kernel::InternalError("a signature names the duration type outside the datetime extension"));
}

// Runs the constructor on a lone string literal; anything else is the type checker's to judge.
ArgumentCheck constructor_check(ast::Name constructor, std::string_view message) {
  // The check outlives this call, so it owns the constructor's name. `message` stays a view, which
  // requires text that lives as long as the check; the tables use string literals.
  return [constructor = std::move(constructor), message](std::span<const ast::Expr> args)
             -> std::expected<void, ArgumentCheckFailure> {
    // A wrong argument count passes here, as does an argument that isn't a string literal, such as
    // a variable.
    if (args.size() != 1) return {};
    const auto* lit = args[0].as<ast::Expr::Lit>();
    if (!lit || !lit->lit.as_string()) return {};
    auto value = eval_extension_constructor(constructor, *lit->lit.as_string());
    if (value) return {};
    // The message quotes the literal in its printed form, and the evaluation error supplies the
    // help text.
    return std::unexpected(
        ArgumentCheckFailure{kernel::fill_template(message, {lit->lit.to_string()}), value.error().help()});
  };
}

}  // namespace

kernel::InternalResult<std::vector<Type>> argument_types(const Module& module, const ast::Name& fname,
                                                         ModuleTypes types) {
  auto row = find_row(module, fname);
  if (!row) return std::unexpected(row.error());
  std::vector<Type> out;
  // Stops at `arity`, since slots past it hold filler and not types.
  for (std::size_t i = 0; i < (*row)->arity; ++i) {
    auto ty = type_of((*row)->args[i], types);
    if (!ty) return std::unexpected(ty.error());
    out.push_back(*std::move(ty));
  }
  return out;
}

kernel::InternalResult<Type> return_type(const Module& module, const ast::Name& fname, ModuleTypes types) {
  auto row = find_row(module, fname);
  if (!row) return std::unexpected(row.error());
  return type_of((*row)->result, types);
}

kernel::InternalResult<std::optional<ArgumentCheck>> argument_check(const Module& module, const ast::Name& fname) {
  auto row = find_row(module, fname);
  if (!row) return std::unexpected(row.error());
  // An empty message marks a function without a check, which is a success and differs from the
  // error for an unknown name.
  if ((*row)->check_message.empty()) return std::optional<ArgumentCheck>();
  return std::optional<ArgumentCheck>(constructor_check(fname, (*row)->check_message));
}

kernel::InternalResult<ExtensionSchema> build_schema(const Module& module, const ast::Extension& extension,
                                                     ModuleTypes types,
                                                     std::set<ast::Name> types_with_operator_overloading) {
  ExtensionSchema schema{extension.name(), {}, std::move(types_with_operator_overloading)};
  for (const ast::ExtensionFunction* f : extension.funcs_in_order()) {
    // Each lookup searches the table again by name, so the order of rows need not match the order
    // of the extension's functions.
    auto result = return_type(module, f->name(), types);
    if (!result) return std::unexpected(result.error());
    auto args = argument_types(module, f->name(), types);
    if (!args) return std::unexpected(args.error());
    auto check = argument_check(module, f->name());
    if (!check) return std::unexpected(check.error());
    // No function of these extensions takes a variable number of arguments.
    schema.function_types.push_back(
        ExtensionFunctionType{f->name(), *std::move(args), *std::move(result), *std::move(check), false});
  }
  return schema;
}

}  // namespace orvane_policy_core::validator::extensions::signatures
