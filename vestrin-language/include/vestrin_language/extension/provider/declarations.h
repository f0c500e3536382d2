#pragma once
// Provider declarations: the declared types of a provider's arguments, result and methods, and
// how the provider is computed. The service schema's optional `providers` table maps provider
// names to these; the lowering copies the matching declaration into every hoisted call, so all
// types here are plain owned trees (copying copies the whole tree) and nothing checks them when
// they are built.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vestrin_language::extension::provider::declarations {

// The declared type of an argument, a result or a method's input. `type` is matched exactly
// (case and blanks count); unknown words stand for text.
struct ParamType {
  std::string type;
  // For a record: the names of the required attributes; every other attribute is optional.
  std::vector<std::string> required;
  // For a record: its attributes, in byte-wise ascending key order.
  std::map<std::string, ParamType, std::less<>> properties;
  // For a set: the element type. Held through a pointer so the type can nest; copies are deep.
  std::unique_ptr<ParamType> items;

  ParamType() = default;
  explicit ParamType(std::string type_word) : type(std::move(type_word)) {}
  ParamType(const ParamType& other);
  ParamType(ParamType&&) noexcept = default;
  ParamType& operator=(const ParamType& other);
  ParamType& operator=(ParamType&&) noexcept = default;
  ~ParamType() = default;

  // The Orvane schema type expression for this declared type ("Long", "Set<String>",
  // "{ a?: Long, b: String }", ...). Never fails.
  std::string to_orvane_type() const;
};

struct MethodDecl {
  std::vector<ParamType> argumentTypes;
  ParamType outputType;
  // The type the preceding stage must produce; absent means any.
  std::optional<ParamType> inputType;
};

struct Implementation {
  std::optional<std::string> script;
  // A reference to a file holding the script; carried along, never read here.
  std::optional<std::string> scriptFile;
};

struct ProviderDecl {
  std::vector<ParamType> argumentTypes;
  ParamType outputType;
  std::optional<Implementation> implementation;
  std::map<std::string, MethodDecl, std::less<>> availableMethods;
};

// The declaration table: provider name (path segments joined with "::") to declaration.
using ProviderTable = std::map<std::string, ProviderDecl, std::less<>>;

}  // namespace vestrin_language::extension::provider::declarations
