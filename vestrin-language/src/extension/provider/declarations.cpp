/*
 * Copies parameter type declarations, spells them as type text, and joins the path of a provider
 * call into the name that failure texts show.
 */
#include "vestrin_language/extension/provider/declarations.h"

#include <algorithm>

#include "vestrin_language/extension/provider/ast.h"

namespace vestrin_language::extension::provider {

namespace declarations {

// `items` is an owning pointer, so the element type is cloned at each level and the two copies
// share none of it.
ParamType::ParamType(const ParamType& other)
    : type(other.type),
      required(other.required),
      properties(other.properties),
      items(other.items ? std::make_unique<ParamType>(*other.items) : nullptr) {}

ParamType& ParamType::operator=(const ParamType& other) {
  // The copy is complete before this object changes, which also allows assigning from its own
  // `items`.
  if (this != &other) *this = ParamType(other);
  return *this;
}

// A record with required `a` of type long and optional `b` of type set gives `{ a: Long, b?:
// Set<String> }`; an unknown type name gives `String`.
std::string ParamType::to_orvane_type() const {
  // Declarations come from the service schema, a trusted configuration, and nest only as deep as
  // their author wrote them; the recursion follows that nesting.
  if (type == "set") return "Set<" + (items ? items->to_orvane_type() : std::string("String")) + ">";
  if (type == "long" || type == "integer") return "Long";
  if (type == "bool" || type == "boolean") return "Bool";
  if (type == "decimal") return "decimal";
  if (type == "record") {
    std::string out = "{ ";
    bool first = true;
    for (const auto& [name, attribute] : properties) {
      if (!first) out += ", ";
      first = false;
      out += name;
      if (std::find(required.begin(), required.end(), name) == required.end()) out += "?";
      out += ": ";
      out += attribute.to_orvane_type();
    }
    return out + " }";
  }
  return "String";
}

}  // namespace declarations

namespace ast {

std::string Invocation::name() const {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i != 0) out += "::";
    out += path[i];
  }
  return out;
}

}  // namespace ast

}  // namespace vestrin_language::extension::provider
