/*
 * Pins the symbol, debug name and numeric value of the unary and binary operators by walking each
 * operator list in order and comparing the joined text.
 */
#include "orvane_policy_core/ast/ops.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace orvane_policy_core::ast;

TEST(Operators, UnaryOperatorsPrintInDeclarationOrder) {
  std::string printed, names;
  for (auto op : all_unary_ops) {
    printed += std::string(to_string(op)) + " ";
    names += std::string(debug_name(op)) + " ";
  }
  EXPECT_EQ(printed, "! - isEmpty ");
  EXPECT_EQ(names, "Not Neg IsEmpty ");
  // Counting from Not as 0, the last of three operators is 2; an operator inserted before it would
  // shift this number.
  EXPECT_EQ(static_cast<int>(UnaryOp::IsEmpty), 2);
}

TEST(Operators, BinaryOperatorsPrintInDeclarationOrder) {
  std::string printed, names;
  for (auto op : all_binary_ops) {
    printed += std::string(to_string(op)) + " ";
    names += std::string(debug_name(op)) + " ";
  }
  EXPECT_EQ(printed, "== < <= + - * in contains containsAll containsAny getTag hasTag ");
  EXPECT_EQ(names,
            "Eq Less LessEq Add Sub Mul In Contains ContainsAll ContainsAny GetTag HasTag ");
  EXPECT_EQ(static_cast<int>(BinaryOp::HasTag), 11);
  EXPECT_EQ(sizeof(BinaryOp), 1u);
}

}  // namespace
