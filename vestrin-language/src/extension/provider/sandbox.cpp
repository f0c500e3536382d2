// The sandbox a script runs in: the allocator that enforces the memory budget and the string
// length, the libraries and their trimming, the size-checked table functions, decimals and the
// unit value. No function here owns an object with a destructor (see sandbox.h).
#include "sandbox.h"

#include <cstdlib>
#include <new>

namespace vestrin_language::extension::provider::eval::sandbox {

namespace {

// Registry keys (their addresses are unique).
const char decimal_key = 0;
const char map_key = 0;
const char unit_key = 0;

}  // namespace

CallState& call_state(lua_State* L) {
  void* ud = nullptr;
  lua_getallocf(L, &ud);
  return *static_cast<CallState*>(ud);
}

void* limited_alloc(void* ud, void* ptr, std::size_t old_size, std::size_t new_size) {
  auto& state = *static_cast<CallState*>(ud);
  const std::size_t old_block = ptr != nullptr ? old_size : 0;
  if (new_size == 0) {
    state.allocated -= old_block;
    std::free(ptr);
    return nullptr;
  }
  // A new object's `old_size` is its kind; a string's block is its characters, a terminator and a
  // fixed header, so the length check is exact.
  if (ptr == nullptr && old_size == LUA_TSTRING &&
      new_size > state.string_overhead + state.limits->max_string_length + 1) {
    if (state.tripped == Tripped::None) state.tripped = Tripped::StringLength;
    return nullptr;
  }
  if (new_size > old_block && new_size - old_block > state.limits->memory_budget - state.allocated) {
    state.budget_refused = true;  // the interpreter collects garbage and may retry
    return nullptr;
  }
  void* block = std::realloc(ptr, new_size);
  if (block == nullptr) return nullptr;
  state.allocated = state.allocated - old_block + new_size;
  return block;
}

std::string limit_text(Tripped limit, const Limits& limits) {
  switch (limit) {
    case Tripped::Operations:
      return "too many operations: the limit is " + std::to_string(limits.max_operations);
    case Tripped::CallDepth:
      return "stack overflow: more than " + std::to_string(limits.max_call_depth) + " nested calls";
    case Tripped::StringLength:
      return "string too long: the limit is " + std::to_string(limits.max_string_length) + " bytes";
    case Tripped::ArraySize:
      return "array too large: the limit is " + std::to_string(limits.max_array_size) + " elements";
    case Tripped::MapSize:
      return "map too large: the limit is " + std::to_string(limits.max_map_size) + " entries";
    case Tripped::Module:
      return "module imports are not allowed (the limit is " + std::to_string(limits.max_modules) +
             " modules)";
    case Tripped::Nesting:
      return "value nested too deeply: the limit is " + std::to_string(limits.max_nesting) + " levels";
    case Tripped::None:
      break;
  }
  return {};
}

void trip(lua_State* L, Tripped limit) {
  auto& state = call_state(L);
  if (state.tripped == Tripped::None) state.tripped = limit;
  // The call's result takes its text from the flag; the error object itself stays small.
  lua_pushliteral(L, "limit exceeded");
  lua_error(L);
  __builtin_unreachable();
}

namespace {

// --- decimals -------------------------------------------------------------------------------

DecimalNumber decimal_operand(lua_State* L, int index) {
  if (const DecimalNumber* d = to_decimal(L, index)) return *d;
  if (lua_isinteger(L, index)) return DecimalNumber::from_integer(lua_tointeger(L, index));
  luaL_error(L, "decimal arithmetic needs decimals or integers, got %s", luaL_typename(L, index));
  __builtin_unreachable();
}

template <auto Operation>
int decimal_arith(lua_State* L) {
  const DecimalNumber a = decimal_operand(L, 1);
  const DecimalNumber b = decimal_operand(L, 2);
  const std::optional<DecimalNumber> result = (a.*Operation)(b);
  if (!result) return luaL_error(L, "decimal overflow");
  push_decimal(L, *result);
  return 1;
}

int decimal_unm(lua_State* L) {
  push_decimal(L, decimal_operand(L, 1).negate());
  return 1;
}

int decimal_eq(lua_State* L) {
  const DecimalNumber* a = to_decimal(L, 1);
  const DecimalNumber* b = to_decimal(L, 2);
  lua_pushboolean(L, a != nullptr && b != nullptr && a->compare(*b) == 0);
  return 1;
}

int decimal_lt(lua_State* L) {
  lua_pushboolean(L, decimal_operand(L, 1).compare(decimal_operand(L, 2)) < 0);
  return 1;
}

int decimal_le(lua_State* L) {
  lua_pushboolean(L, decimal_operand(L, 1).compare(decimal_operand(L, 2)) <= 0);
  return 1;
}

int decimal_tostring(lua_State* L) {
  char text[DecimalNumber::max_text_length];
  const std::size_t length = decimal_operand(L, 1).write(text);
  lua_pushlstring(L, text, length);
  return 1;
}

// decimal(text or integer): a decimal from plain or scientific text.
int decimal_new(lua_State* L) {
  if (lua_isinteger(L, 1)) {
    push_decimal(L, DecimalNumber::from_integer(lua_tointeger(L, 1)));
    return 1;
  }
  if (lua_type(L, 1) != LUA_TSTRING) return luaL_error(L, "decimal expects a text or an integer");
  std::size_t length = 0;
  const char* text = lua_tolstring(L, 1, &length);
  const std::string_view view(text, length);
  std::optional<DecimalNumber> value = DecimalNumber::parse_plain(view);
  if (!value) value = DecimalNumber::parse_scientific(view);
  if (!value) return luaL_error(L, "invalid decimal text");
  push_decimal(L, *value);
  return 1;
}

// --- the unit value and modules --------------------------------------------------------------

int unit_tostring(lua_State* L) {
  lua_pushliteral(L, "unit");
  return 1;
}

int refuse_require(lua_State* L) { trip(L, Tripped::Module); }

// --- size-checked table functions -------------------------------------------------------------

// Calls the wrapped library function (upvalue 1) with the wrapper's arguments.
int call_wrapped(lua_State* L, int results) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, results);
  return lua_gettop(L);
}

// table.insert: refuses to grow a table past the array limit.
int checked_insert(lua_State* L) {
  if (lua_type(L, 1) == LUA_TTABLE && lua_rawlen(L, 1) >= call_state(L).limits->max_array_size) {
    trip(L, Tripped::ArraySize);
  }
  return call_wrapped(L, LUA_MULTRET);
}

// table.move: checks the destination after the move (the script cannot continue past the error).
int checked_move(lua_State* L) {
  call_wrapped(L, 1);
  if (lua_type(L, -1) == LUA_TTABLE && lua_rawlen(L, -1) > call_state(L).limits->max_array_size) {
    trip(L, Tripped::ArraySize);
  }
  return 1;
}

// table.pack: refuses more values than the array limit.
int checked_pack(lua_State* L) {
  if (static_cast<std::size_t>(lua_gettop(L)) > call_state(L).limits->max_array_size) {
    trip(L, Tripped::ArraySize);
  }
  return call_wrapped(L, 1);
}

// string.rep: refuses a result past the string limit before building it (the library would
// otherwise spend time proportional to the count even for an empty result).
int checked_rep(lua_State* L) {
  std::size_t length = 0;
  std::size_t separator = 0;
  luaL_checklstring(L, 1, &length);
  const lua_Integer count = luaL_checkinteger(L, 2);
  luaL_optlstring(L, 3, "", &separator);
  if (count <= 0 || length + separator == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  const auto n = static_cast<unsigned long long>(count);
  const std::size_t limit = call_state(L).limits->max_string_length;
  // n * length + (n - 1) * separator, checked without overflow.
  if (n > limit + 1 || (length != 0 && n > limit / length) ||
      n * length + (n - 1) * separator > limit) {
    trip(L, Tripped::StringLength);
  }
  return call_wrapped(L, 1);
}

// load: text chunks only, whatever mode the script asks for.
int text_only_load(lua_State* L) {
  if (lua_type(L, 1) != LUA_TSTRING) return luaL_error(L, "load accepts only a text chunk");
  // An environment is passed on only when the script gave one (an explicit nil included).
  const int count = lua_gettop(L) >= 4 ? 4 : 3;
  lua_settop(L, count);
  lua_pushliteral(L, "t");
  lua_replace(L, 3);
  return call_wrapped(L, LUA_MULTRET);
}

void wrap(lua_State* L, int table, const char* name, lua_CFunction wrapper) {
  lua_getfield(L, table, name);
  lua_pushcclosure(L, wrapper, 1);
  lua_setfield(L, table, name);
}

void remove(lua_State* L, int table, const char* name) {
  lua_pushnil(L);
  lua_setfield(L, table, name);
}

}  // namespace

void push_decimal(lua_State* L, const DecimalNumber& value) {
  void* block = lua_newuserdatauv(L, sizeof(DecimalNumber), 0);
  new (block) DecimalNumber(value);
  lua_rawgetp(L, LUA_REGISTRYINDEX, &decimal_key);
  lua_setmetatable(L, -2);
}

const DecimalNumber* to_decimal(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
  const bool is_decimal = lua_topointer(L, -1) == call_state(L).decimal_metatable;
  lua_pop(L, 1);
  return is_decimal ? static_cast<const DecimalNumber*>(lua_touserdata(L, index)) : nullptr;
}

void register_decimal(lua_State* L) {
  static const luaL_Reg methods[] = {
      {"__add", decimal_arith<&DecimalNumber::add>},
      {"__sub", decimal_arith<&DecimalNumber::sub>},
      {"__mul", decimal_arith<&DecimalNumber::mul>},
      {"__unm", decimal_unm},
      {"__eq", decimal_eq},
      {"__lt", decimal_lt},
      {"__le", decimal_le},
      {"__tostring", decimal_tostring},
      {nullptr, nullptr},
  };
  lua_newtable(L);
  luaL_setfuncs(L, methods, 0);
  lua_pushliteral(L, "decimal");
  lua_setfield(L, -2, "__name");
  call_state(L).decimal_metatable = lua_topointer(L, -1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &decimal_key);
  lua_pushcfunction(L, decimal_new);
  lua_setglobal(L, "decimal");
}

void open_sandbox(lua_State* L) {
  static const luaL_Reg libraries[] = {
      {LUA_GNAME, luaopen_base},       {LUA_STRLIBNAME, luaopen_string}, {LUA_TABLIBNAME, luaopen_table},
      {LUA_MATHLIBNAME, luaopen_math}, {LUA_UTF8LIBNAME, luaopen_utf8},
  };
  for (const auto& library : libraries) {
    luaL_requiref(L, library.name, library.func, 1);
    lua_pop(L, 1);
  }
  // The module table that `luaL_requiref` keeps would let a script reach the libraries' originals
  // through no function of its own, but drop it anyway: nothing needs it after opening.
  lua_pushnil(L);
  lua_setfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);

  lua_pushglobaltable(L);
  const int globals = lua_gettop(L);
  for (const char* name : {"dofile", "loadfile", "collectgarbage", "getmetatable", "setmetatable", "pcall",
                           "xpcall", "print", "warn"}) {
    remove(L, globals, name);
  }
  wrap(L, globals, "load", text_only_load);
  lua_pushcfunction(L, refuse_require);
  lua_setfield(L, globals, "require");

  lua_getfield(L, globals, LUA_STRLIBNAME);
  for (const char* name : {"dump", "find", "match", "gmatch", "gsub"}) remove(L, lua_gettop(L), name);
  wrap(L, lua_gettop(L), "rep", checked_rep);
  lua_pop(L, 1);
  lua_getfield(L, globals, LUA_MATHLIBNAME);
  for (const char* name : {"random", "randomseed"}) remove(L, lua_gettop(L), name);
  lua_pop(L, 1);
  lua_getfield(L, globals, LUA_TABLIBNAME);
  wrap(L, lua_gettop(L), "insert", checked_insert);
  wrap(L, lua_gettop(L), "move", checked_move);
  wrap(L, lua_gettop(L), "pack", checked_pack);
  lua_pop(L, 1);

  register_decimal(L);

  // The unit value: a unique userdata that prints as "unit".
  lua_newuserdatauv(L, 1, 0);
  lua_newtable(L);
  lua_pushcfunction(L, unit_tostring);
  lua_setfield(L, -2, "__tostring");
  lua_pushliteral(L, "unit");
  lua_setfield(L, -2, "__name");
  lua_setmetatable(L, -2);
  call_state(L).unit_value = lua_topointer(L, -1);
  lua_pushvalue(L, -1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &unit_key);
  lua_setfield(L, globals, "unit");

  // The marker that keeps maps made from records apart from arrays when they are empty.
  lua_newtable(L);
  call_state(L).map_marker = lua_topointer(L, -1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &map_key);

  register_host_functions(L);
  lua_pop(L, 1);
}

void push_map_marker(lua_State* L) { lua_rawgetp(L, LUA_REGISTRYINDEX, &map_key); }
void push_unit(lua_State* L) { lua_rawgetp(L, LUA_REGISTRYINDEX, &unit_key); }

}  // namespace vestrin_language::extension::provider::eval::sandbox
