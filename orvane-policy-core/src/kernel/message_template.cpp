#include "orvane_policy_core/kernel/message_template.h"

namespace orvane_policy_core::kernel {

std::string fill_template(std::string_view tpl, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(tpl.size() + 16 * args.size());
  auto next = args.begin();
  std::size_t i = 0;
  while (i < tpl.size()) {
    if (next != args.end() && tpl[i] == '{' && i + 1 < tpl.size() && tpl[i + 1] == '}') {
      out += *next++;
      i += 2;
    } else {
      out += tpl[i++];
    }
  }
  return out;
}

}  // namespace orvane_policy_core::kernel
