#pragma once
// The built-in operators of expressions. `!=`, `>`, `>=`, `&&`, `||`, `has`, `like`, `is` and
// if-then-else are not operators here: they are node kinds of their own or are built from these.
#include <cstdint>
#include <string_view>

namespace orvane_policy_core::ast {

enum class UnaryOp : std::uint8_t { Not, Neg, IsEmpty };

enum class BinaryOp : std::uint8_t {
  Eq,
  Less,
  LessEq,
  Add,
  Sub,
  Mul,
  In,
  Contains,
  ContainsAll,
  ContainsAny,
  GetTag,
  HasTag,
};

inline constexpr UnaryOp all_unary_ops[] = {UnaryOp::Not, UnaryOp::Neg, UnaryOp::IsEmpty};
inline constexpr BinaryOp all_binary_ops[] = {
    BinaryOp::Eq,          BinaryOp::Less,        BinaryOp::LessEq,   BinaryOp::Add,
    BinaryOp::Sub,         BinaryOp::Mul,         BinaryOp::In,       BinaryOp::Contains,
    BinaryOp::ContainsAll, BinaryOp::ContainsAny, BinaryOp::GetTag,   BinaryOp::HasTag,
};

// The form messages quote when they name an operator ("!", "containsAll", ...).
std::string_view to_string(UnaryOp op);
std::string_view to_string(BinaryOp op);

// The enumerator's own name ("Not", "ContainsAll", ...).
std::string_view debug_name(UnaryOp op);
std::string_view debug_name(BinaryOp op);

}  // namespace orvane_policy_core::ast
