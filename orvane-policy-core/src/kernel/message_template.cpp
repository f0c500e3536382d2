/*
 * Fills the `{}` marks of a template from left to right. Inserted text is not scanned again, so a
 * `{}` inside an argument stays as it is.
 */
#include "orvane_policy_core/kernel/message_template.h"

#include <iterator>

namespace orvane_policy_core::kernel {

namespace {

std::string fill(std::string_view tpl, std::initializer_list<std::string_view> args, bool repeat_last) {
  std::string out;
  out.reserve(tpl.size() + 16 * args.size());
  auto next = args.begin();
  std::size_t i = 0;
  while (i < tpl.size()) {
    // Once the arguments run out, further marks are copied unchanged.
    if (next != args.end() && tpl[i] == '{' && i + 1 < tpl.size() && tpl[i + 1] == '}') {
      out += *next;
      // When repeating, the last argument is kept: `{} {} {}` with a and b gives `a b b`.
      if (!repeat_last || std::next(next) != args.end()) ++next;
      i += 2;
    } else {
      out += tpl[i++];
    }
  }
  return out;
}

}  // namespace

std::string fill_template(std::string_view tpl, std::initializer_list<std::string_view> args) {
  return fill(tpl, args, false);
}

std::string fill_template_repeating(std::string_view tpl, std::initializer_list<std::string_view> args) {
  return fill(tpl, args, true);
}

}  // namespace orvane_policy_core::kernel
