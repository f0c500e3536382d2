#pragma once
// Fixed message texts with `{}` placeholders, filled in order. Error families keep their texts
// as tables of such templates, so each text reads exactly as it is shown.
#include <initializer_list>
#include <string>
#include <string_view>

namespace orvane_policy_core::kernel {

// Each `{}` of `tpl` takes the next argument; surplus placeholders stay as written, surplus
// arguments are dropped.
std::string fill_template(std::string_view tpl, std::initializer_list<std::string_view> args);

}  // namespace orvane_policy_core::kernel
