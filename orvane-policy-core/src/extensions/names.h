#pragma once
// The fixed unqualified names of the extensions, each made once on first use.
#include <string_view>

#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/ast/name.h"

namespace orvane_policy_core::extensions {

// An unqualified name from one of the extensions' own identifier texts. Every such text is an
// unreserved identifier, so making one cannot fail.
inline ast::Name fixed_name(std::string_view text) {
  return ast::Name::unqualified(*ast::UnreservedId::try_from(ast::Id(std::string(text))));
}

}  // namespace orvane_policy_core::extensions

