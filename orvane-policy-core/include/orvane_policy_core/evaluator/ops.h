#pragma once
// The operators on values that are already known: equality and the two orderings, checked
// 64-bit arithmetic, and the unary operators. The evaluator calls them once the operands have
// evaluated to values; residual operands never get here.
//
// Each function takes an operator enumeration of its own, so an operator it does not handle
// cannot reach it; the evaluator maps the expression's operator. Results carry no location (the
// evaluator gives them the expression's); errors carry the operand's location as each rule says.
#include <cstdint>
#include <optional>
#include <vector>

#include "orvane_policy_core/ast/evaluation_error.h"
#include "orvane_policy_core/ast/extension.h"
#include "orvane_policy_core/ast/ops.h"
#include "orvane_policy_core/ast/types.h"
#include "orvane_policy_core/ast/value.h"
#include "orvane_policy_core/kernel/loc.h"

namespace orvane_policy_core::extensions {
class Extensions;
}

namespace orvane_policy_core::evaluator {

enum class RelationOp : std::uint8_t { Eq, Less, LessEq };
enum class ArithOp : std::uint8_t { Add, Sub, Mul };

// The expression operator each stands for (overflow errors name it).
ast::BinaryOp to_binary_op(ArithOp op);

// `==` never fails (values of different kinds are unequal); `<` and `<=` order two longs, or two
// extension values of one type that supports ordering, and otherwise fail with a type error
// naming what was expected.
ast::EvalResult<ast::Value> binary_relation(RelationOp op, const ast::Value& a, const ast::Value& b,
                                            const extensions::Extensions& extensions);

// Two longs; an overflow fails with both operands and the location `loc` of the expression.
ast::EvalResult<ast::Value> binary_arith(ArithOp op, ast::Value a, ast::Value b, std::optional<parser::Loc> loc);

// `!` of a bool, `-` of a long (the least long overflows), `isEmpty` of a set.
ast::EvalResult<ast::Value> unary_app(ast::UnaryOp op, ast::Value v, std::optional<parser::Loc> loc);

// The types `<` and `<=` accept: long, then every extension type with operator overloading in
// registry order.
std::vector<ast::types::Type> valid_comparison_op_types(const extensions::Extensions& extensions);

}  // namespace orvane_policy_core::evaluator
