#include "orvane_policy_core/ast/evaluation_error.h"

#include "orvane_policy_core/ast/value.h"
#include "orvane_policy_core/kernel/stack_guard.h"

namespace orvane_policy_core::evaluator {

const ast::EntityType& any_entity_type() {
  static const ast::EntityType type(ast::Name::unqualified(*ast::UnreservedId::try_from(ast::Id("any_entity_type"))));
  return type;
}

EvaluationError EvaluationError::type_error(std::vector<ast::types::Type> expected, const ast::Value& value) {
  return EvaluationError(TypeError{std::move(expected), value.type_of(), std::nullopt}, value.loc());
}

EvaluationError EvaluationError::type_error_single(ast::types::Type expected, const ast::Value& value) {
  return type_error({std::move(expected)}, value);
}

EvaluationError EvaluationError::type_error_with_advice_single(ast::types::Type expected, const ast::Value& value,
                                                               std::string advice) {
  return EvaluationError(TypeError{{std::move(expected)}, value.type_of(), std::move(advice)}, value.loc());
}

EvaluationError EvaluationError::wrong_num_arguments(ast::Name function_name, std::size_t expected, std::size_t actual,
                                                     std::optional<parser::Loc> source_loc) {
  return EvaluationError(WrongNumArgumentsError{std::move(function_name), expected, actual}, std::move(source_loc));
}

EvaluationError EvaluationError::recursion_limit(std::optional<parser::Loc> source_loc) {
  return EvaluationError(RecursionLimitError{}, std::move(source_loc));
}

std::string EvaluationError::message() const {
  struct Visitor {
    std::string operator()(const TypeError& e) const {
      std::string out = "type error: expected ";
      if (e.expected.size() == 1) {
        out += e.expected.front().to_string();
      } else {
        out += "one of [";
        for (std::size_t i = 0; i < e.expected.size(); ++i) {
          if (i > 0) out += ", ";
          out += e.expected[i].to_string();
        }
        out += "]";
      }
      return out + ", got " + e.actual.to_string();
    }
    std::string operator()(const WrongNumArgumentsError& e) const {
      return "wrong number of arguments provided to extension function `" + e.function_name.to_string() +
             "`: expected " + std::to_string(e.expected) + ", got " + std::to_string(e.actual);
    }
    std::string operator()(const ExtensionFunctionExecutionError& e) const {
      return "error while evaluating `" + e.extension_name.to_string() + "` extension function: " + e.msg;
    }
    std::string operator()(const RecursionLimitError&) const { return std::string(kernel::recursion_limit_message); }
  };
  return std::visit(Visitor{}, kind_);
}

std::optional<std::string> EvaluationError::help() const {
  if (auto* e = std::get_if<TypeError>(&kind_)) return e->advice;
  if (auto* e = std::get_if<ExtensionFunctionExecutionError>(&kind_)) return e->advice;
  return std::nullopt;
}

}  // namespace orvane_policy_core::evaluator
