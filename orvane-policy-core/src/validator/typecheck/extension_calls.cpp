// Extension function calls, checked against the signature table: the function must exist, the
// arity fit, the signature's own argument check accept the arguments (which, in strict mode,
// must then be literals), and every argument have its declared type.
#include "orvane_policy_core/validator/typecheck/single_env_typechecker.h"
#include "validator/typecheck/typed_nodes.h"

namespace orvane_policy_core::validator::typecheck {

namespace ve = diagnostics::validation_errors;
using namespace detail;

TypecheckAnswer SingleEnvTypechecker::typecheck_extension(const CapabilitySet& prior, const ast::Expr& expr,
                                                          Errors& errors) const {
  const auto& call = *expr.as<ast::Expr::ExtensionFunctionApp>();
  const auto& loc = expr.source_loc();
  const std::vector<ast::Expr>& args = *call.args;
  auto build = [&](std::vector<TypedExpr> typed_args, std::optional<Type> ty) {
    return typed(TypedExpr::ExtensionFunctionApp{call.fn_name, std::make_shared<const std::vector<TypedExpr>>(std::move(typed_args))},
                 loc, std::move(ty));
  };
  // After an error of the call itself the arguments are still checked, for their own errors only.
  auto walk_arguments = [&](std::optional<Type> ty) -> TypecheckAnswer {
    std::vector<TypedExpr> typed_args;
    for (const ast::Expr& arg : args) {
      TypecheckAnswer answer = typecheck(prior, arg, errors);
      if (answer.is_recursion_limit()) return TypecheckAnswer::recursion_limit();
      typed_args.push_back(*std::move(answer).into_typed_expr());
    }
    return TypecheckAnswer::failure(build(std::move(typed_args), std::move(ty)));
  };

  const extensions::ExtensionFunctionType* fn = extensions_.func_type(call.fn_name);
  if (!fn) {
    errors.push_back(ve::UndefinedFunction{loc, policy_id_, call.fn_name->to_string()});
    return walk_arguments(std::nullopt);
  }
  bool failed = false;
  const std::size_t declared = fn->argument_types.size();
  if (fn->is_variadic ? args.size() < declared : args.size() != declared) {
    errors.push_back(ve::WrongNumberArguments{loc, policy_id_, declared, args.size()});
    failed = true;
  }
  if (auto checked = fn->check_arguments(args); !checked) {
    errors.push_back(ve::FunctionArgumentValidation{loc, policy_id_, checked.error().msg, checked.error().help});
    failed = true;
  }
  if (mode_ == types::ValidationMode::Strict && fn->check) {
    const bool all_literals =
        std::all_of(args.begin(), args.end(), [](const ast::Expr& a) { return a.as<ast::Expr::Lit>() != nullptr; });
    if (!all_literals) {
      errors.push_back(ve::NonLitExtConstructor{loc, policy_id_});
      failed = true;
    }
  }
  if (failed) return walk_arguments(fn->return_type);

  std::size_t i = 0;
  return TypecheckAnswer::sequence_all_then_typecheck(
      [&]() -> std::optional<TypecheckAnswer> {
        if (i == args.size()) return std::nullopt;
        // Arguments past the declared ones take the last declared type (variadic functions).
        const Type& want = fn->argument_types[std::min(i, declared - 1)];
        return expect(prior, args[i++], want, HelpRule::None, errors);
      },
      [&](std::vector<std::pair<TypedExpr, CapabilitySet>> typed_pairs) {
        std::vector<TypedExpr> typed_args;
        typed_args.reserve(typed_pairs.size());
        for (auto& [a, caps] : typed_pairs) typed_args.push_back(std::move(a));
        return TypecheckAnswer::success(build(std::move(typed_args), fn->return_type));
      });
}

}  // namespace orvane_policy_core::validator::typecheck
