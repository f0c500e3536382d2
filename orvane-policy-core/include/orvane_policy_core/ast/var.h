#pragma once
// The four request variables an expression can read.
#include <cstdint>
#include <string_view>

namespace orvane_policy_core::ast {

enum class Var : std::uint8_t { Principal, Action, Resource, Context };

// "principal", "action", "resource" or "context".
constexpr std::string_view to_string(Var var) {
  switch (var) {
    case Var::Principal: return "principal";
    case Var::Action: return "action";
    case Var::Resource: return "resource";
    case Var::Context: return "context";
  }
  return "?";
}

// "Principal", "Action", "Resource" or "Context".
constexpr std::string_view debug_name(Var var) {
  switch (var) {
    case Var::Principal: return "Principal";
    case Var::Action: return "Action";
    case Var::Resource: return "Resource";
    case Var::Context: return "Context";
  }
  return "?";
}

}  // namespace orvane_policy_core::ast
