/*
 * Gives each operator two spellings: to_string the one used in the policy language, debug_name the
 * name of the enumerator. Both are fixed tables over the enums, and the returned views point at
 * string literals, so they stay valid for the whole run.
 */
#include "orvane_policy_core/ast/ops.h"

namespace orvane_policy_core::ast {

std::string_view to_string(UnaryOp op) {
  switch (op) {
    case UnaryOp::Not: return "!";
    case UnaryOp::Neg: return "-";
    case UnaryOp::IsEmpty: return "isEmpty";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new operator lacks a case.
  return "?";
}

std::string_view to_string(BinaryOp op) {
  switch (op) {
    case BinaryOp::Eq: return "==";
    case BinaryOp::Less: return "<";
    case BinaryOp::LessEq: return "<=";
    case BinaryOp::Add: return "+";
    case BinaryOp::Sub: return "-";
    case BinaryOp::Mul: return "*";
    case BinaryOp::In: return "in";
    case BinaryOp::Contains: return "contains";
    case BinaryOp::ContainsAll: return "containsAll";
    case BinaryOp::ContainsAny: return "containsAny";
    case BinaryOp::GetTag: return "getTag";
    case BinaryOp::HasTag: return "hasTag";
  }
  return "?";
}

// Tells apart what the symbols do not: Neg and Sub both print as `-`.
std::string_view debug_name(UnaryOp op) {
  switch (op) {
    case UnaryOp::Not: return "Not";
    case UnaryOp::Neg: return "Neg";
    case UnaryOp::IsEmpty: return "IsEmpty";
  }
  return "?";
}

std::string_view debug_name(BinaryOp op) {
  switch (op) {
    case BinaryOp::Eq: return "Eq";
    case BinaryOp::Less: return "Less";
    case BinaryOp::LessEq: return "LessEq";
    case BinaryOp::Add: return "Add";
    case BinaryOp::Sub: return "Sub";
    case BinaryOp::Mul: return "Mul";
    case BinaryOp::In: return "In";
    case BinaryOp::Contains: return "Contains";
    case BinaryOp::ContainsAll: return "ContainsAll";
    case BinaryOp::ContainsAny: return "ContainsAny";
    case BinaryOp::GetTag: return "GetTag";
    case BinaryOp::HasTag: return "HasTag";
  }
  return "?";
}

}  // namespace orvane_policy_core::ast
