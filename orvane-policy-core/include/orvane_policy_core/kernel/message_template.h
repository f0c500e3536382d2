#pragma once
// Fixed message texts with `{}` placeholders, filled in order. Error families keep their texts
// as tables of such templates, so each text reads exactly as it is shown.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace orvane_policy_core::kernel {

// Each `{}` of `tpl` takes the next argument; surplus placeholders stay as written, surplus
// arguments are dropped.
std::string fill_template(std::string_view tpl, std::initializer_list<std::string_view> args);

// The same, except that the last argument also fills every placeholder after it, so a text that
// names one value several times is given it once. With no argument, placeholders stay as written.
std::string fill_template_repeating(std::string_view tpl, std::initializer_list<std::string_view> args);

// The texts of `parts` (strings or string views) with `separator` between two.
template <class Parts>
std::string joined(const Parts& parts, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& part : parts) {
    if (!first) out += separator;
    first = false;
    out += part;
  }
  return out;
}

}  // namespace orvane_policy_core::kernel
