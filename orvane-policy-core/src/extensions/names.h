#pragma once
// The fixed unqualified names of the extensions, each made once on first use.
#include <algorithm>
#include <cstddef>
#include <string_view>

#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/ast/name.h"

namespace orvane_policy_core::extensions {

// An unqualified name from one of the extensions' own identifier texts. Every such text is an
// unreserved identifier, so making one cannot fail.
inline ast::Name fixed_name(std::string_view text) {
  return ast::Name::unqualified(*ast::UnreservedId::try_from(ast::Id(std::string(text))));
}

// An identifier text as a template argument.
template <std::size_t N>
struct NameText {
  char text[N];
  constexpr NameText(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return std::string_view(text, N - 1); }
};

// The name `T`, built once per process on first use.
template <NameText T>
const ast::Name& constant_name() {
  static const ast::Name name = fixed_name(T.view());
  return name;
}

}  // namespace orvane_policy_core::extensions
