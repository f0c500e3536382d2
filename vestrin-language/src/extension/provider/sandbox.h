#pragma once
// Internal pieces of the script engine shared by its source files.
//
// Every function here that takes a `lua_State` and may raise an interpreter error runs only
// inside the engine's protected call, and its frames own nothing with a destructor: an
// interpreter error unwinds them with a long jump, which must not skip C++ clean-up.
#include <lua.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "vestrin_language/extension/provider/dynamic.h"
#include "vestrin_language/extension/provider/engine.h"

namespace vestrin_language::extension::provider::eval::sandbox {

// Which limit a call ran into; the first one stays recorded (the call fails with its text).
enum class Tripped { None, Operations, CallDepth, StringLength, ArraySize, MapSize, Module, Nesting };

// The per-call state, reached from the interpreter through its allocator's user data.
struct CallState {
  const Limits* limits = nullptr;
  std::size_t string_overhead = 0;
  std::size_t allocated = 0;
  std::size_t regex_bytes = 0;
  bool budget_refused = false;
  Tripped tripped = Tripped::None;
  // The registry tables that mark decimals, the unit value and maps made from records.
  const void* decimal_metatable = nullptr;
  const void* unit_value = nullptr;
  const void* map_marker = nullptr;
};

CallState& call_state(lua_State* L);

// The allocator of every state: enforces the memory budget and the string length.
void* limited_alloc(void* ud, void* ptr, std::size_t old_size, std::size_t new_size);

// Records the limit and raises the interpreter error for it.
[[noreturn]] void trip(lua_State* L, Tripped limit);
// The text a limit's failure carries.
std::string limit_text(Tripped limit, const Limits& limits);

// Opens the allowed libraries, removes what the sandbox forbids, wraps the size-checked table
// functions and installs `decimal`, `unit`, `require` and the host functions.
void open_sandbox(lua_State* L);
void register_host_functions(lua_State* L);
void register_decimal(lua_State* L);

// Pushes a decimal userdata.
void push_decimal(lua_State* L, const DecimalNumber& value);
// The decimal at `index`, or nullptr when the value there is none.
const DecimalNumber* to_decimal(lua_State* L, int index);

// Pushes the unit value, and the metatable that marks maps made from records.
void push_unit(lua_State* L);
void push_map_marker(lua_State* L);

// Pushes a script value (raises on limits).
void push_dynamic(lua_State* L, const Dynamic& value, int depth);

// Reads the value at `index` without raising interpreter errors; a limit that the value breaks
// is reported through `tripped`.
Dynamic read_dynamic(lua_State* L, int index, Tripped& tripped);

}  // namespace vestrin_language::extension::provider::eval::sandbox
