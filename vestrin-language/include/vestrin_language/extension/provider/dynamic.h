#pragma once
// Script values as the runtime hands them to the script engine and takes them back: unit,
// boolean, 64-bit integer, decimal, string, array and map (ordered byte-wise by key), plus a
// marker for the engine's kinds that the runtime does not accept (floating-point numbers,
// functions, tables that are neither an array nor a map, ...).
//
// Keeping this owned C++ form between the runtime's `Value` and the engine's stack means no
// conversion allocates while a script error could unwind it: values are built here first and
// pushed by code that owns nothing.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vestrin_language/extension/provider/decimal.h"

namespace vestrin_language::extension::provider {

struct Unit {
  friend bool operator==(Unit, Unit) = default;
};
// A kind the runtime does not accept; `kind` names it for messages ("number", "function", ...).
struct Unsupported {
  std::string kind;
};

class Dynamic {
 public:
  using Array = std::vector<Dynamic>;
  // Entries in ascending byte-wise key order, each key once.
  using Map = std::vector<std::pair<std::string, Dynamic>>;
  using Payload =
      std::variant<Unit, bool, std::int64_t, DecimalNumber, std::string, Array, Map, Unsupported>;

  Dynamic() = default;
  explicit Dynamic(Payload payload) : payload_(std::move(payload)) {}

  const Payload& payload() const { return payload_; }
  Payload& payload() { return payload_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&payload_);
  }

 private:
  Payload payload_;
};

}  // namespace vestrin_language::extension::provider
