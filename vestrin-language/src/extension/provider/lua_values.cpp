// Script values crossing into and out of an interpreter state. Pushing runs inside the protected
// call and owns nothing; reading runs after it and uses only functions that cannot raise an
// interpreter error, so it may build C++ values freely.
#include <algorithm>

#include "orvane_policy_core/kernel/stack_guard.h"
#include "sandbox.h"

namespace vestrin_language::extension::provider::eval::sandbox {

// Recursive push that leaves exactly one value on the stack. Scalars are pushed directly, while
// arrays and maps become tables whose children come from calls one level deeper. The depth counts
// scalars too: with `max_nesting` 2, a number inside two nested arrays arrives at depth 2 and
// passes, and one level more trips.
void push_dynamic(lua_State* L, const Dynamic& value, int depth) {
  CallState& state = call_state(L);
  if (depth > state.limits->max_nesting || orvane_policy_core::kernel::stack_is_low()) {
    trip(L, Tripped::Nesting);
  }
  // Each level keeps its table, and for a map also the key, on the stack while a child is pushed,
  // so every level must reserve slots of its own.
  luaL_checkstack(L, 4, "value nesting");
  const auto& payload = value.payload();
  // The case numbers follow the order of the payload's alternatives. Reordering those would make
  // `get_if` return null here, and the dereferences would be undefined.
  switch (payload.index()) {
    case 0:  // unit
      push_unit(L);
      return;
    case 1:
      lua_pushboolean(L, *std::get_if<bool>(&payload) ? 1 : 0);
      return;
    case 2:
      lua_pushinteger(L, *std::get_if<std::int64_t>(&payload));
      return;
    case 3:
      push_decimal(L, *std::get_if<DecimalNumber>(&payload));
      return;
    case 4: {
      const std::string& text = *std::get_if<std::string>(&payload);
      lua_pushlstring(L, text.data(), text.size());
      return;
    }
    case 5: {
      const Dynamic::Array& items = *std::get_if<Dynamic::Array>(&payload);
      // Checked before the table is created, so an oversized array costs the interpreter no
      // memory.
      if (items.size() > state.limits->max_array_size) trip(L, Tripped::ArraySize);
      lua_createtable(L, static_cast<int>(items.size()), 0);
      lua_Integer index = 0;
      for (const Dynamic& item : items) {
        push_dynamic(L, item, depth + 1);
        // Pops the item and stores it in the table below it; the pre-increment puts the first item
        // at index 1, as Lua sequences expect.
        lua_rawseti(L, -2, ++index);
      }
      return;
    }
    case 6: {
      const Dynamic::Map& entries = *std::get_if<Dynamic::Map>(&payload);
      if (entries.size() > state.limits->max_map_size) trip(L, Tripped::MapSize);
      lua_createtable(L, 0, static_cast<int>(entries.size()));
      for (const auto& entry : entries) {
        lua_pushlstring(L, entry.first.data(), entry.first.size());
        push_dynamic(L, entry.second, depth + 1);
        // Should a key occur twice in the entries, the later value replaces the earlier one.
        lua_rawset(L, -3);
      }
      // Without the marker an empty map would read back as an empty array, since `read_table` has
      // no keys to judge by.
      push_map_marker(L);
      lua_setmetatable(L, -2);
      return;
    }
    default:
      luaL_error(L, "a value of an unsupported kind cannot be passed to a script");
  }
}

namespace {

// A placeholder instead of an error: inside a table it takes the place of the one element, and its
// siblings are still read.
Dynamic unsupported(const char* kind) { return Dynamic(Unsupported{kind}); }

// Walks one value recursively, leaving the stack as it found it. `path` holds only the open
// ancestors, so a table referenced by two siblings is read twice and not taken for a cycle.
struct Reader {
  lua_State* L;
  const CallState& state;
  Tripped& tripped;
  // The tables on the path from the root, to find cycles.
  std::vector<const void*> path;

  Dynamic read(int index, int depth) {
    // Items are passed in as -1, which would point elsewhere once a key or metatable is pushed.
    index = lua_absindex(L, index);
    switch (lua_type(L, index)) {
      case LUA_TNIL:
        return Dynamic(Unit{});
      case LUA_TBOOLEAN:
        return Dynamic(lua_toboolean(L, index) != 0);
      case LUA_TNUMBER:
        // Tests the number's subtype, not its value: 2 is read as an integer, 2.0 is refused as a
        // float.
        if (lua_isinteger(L, index)) return Dynamic(std::int64_t{lua_tointeger(L, index)});
        return unsupported("floating-point number");
      case LUA_TSTRING: {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return Dynamic(std::string(text, length));
      }
      case LUA_TUSERDATA:
        if (lua_topointer(L, index) == state.unit_value) return Dynamic(Unit{});
        if (const DecimalNumber* d = to_decimal(L, index)) return Dynamic(*d);
        return unsupported("userdata");
      case LUA_TTABLE:
        return read_table(index, depth);
      case LUA_TFUNCTION:
        return unsupported("function");
      default:
        return unsupported(lua_typename(L, lua_type(L, index)));
    }
  }

  Dynamic read_table(int index, int depth) {
    const void* self = lua_topointer(L, index);
    // With `max_nesting` 2, tables at depths 0 and 1 are read and a table at depth 2 trips.
    if (depth >= state.limits->max_nesting || orvane_policy_core::kernel::stack_is_low()) {
      tripped = Tripped::Nesting;
      return unsupported("table");
    }
    if (std::find(path.begin(), path.end(), self) != path.end()) return unsupported("cyclic table");
    // Unlike `luaL_checkstack`, this reports failure by its result and raises nothing.
    if (!lua_checkstack(L, 4)) return unsupported("table");
    // Classify by keys: 1..n integers make an array, strings make a map.
    std::size_t count = 0;
    std::size_t string_keys = 0;
    std::size_t integer_keys = 0;
    const std::size_t most = std::max(state.limits->max_array_size, state.limits->max_map_size);
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
      // Only the value goes; `lua_next` needs the key on top to find the next entry.
      lua_pop(L, 1);
      ++count;
      if (lua_type(L, -1) == LUA_TSTRING) {
        ++string_keys;
      } else if (lua_isinteger(L, -1)) {
        const lua_Integer key = lua_tointeger(L, -1);
        // The lower bound is tested first, so a negative key never reaches the unsigned cast.
        if (key >= 1 && static_cast<std::size_t>(key) <= most + 1) ++integer_keys;
      }
      if (count > most + 1) {
        lua_pop(L, 1);
        break;
      }
    }
    bool marked_map = false;
    if (lua_getmetatable(L, index)) {
      marked_map = lua_topointer(L, -1) == state.map_marker;
      lua_pop(L, 1);
    }
    // Keys decide when there are some, the marker only when there are none. `{a=1, 5}` has two
    // keys but one string key, so it is no map, and the integer count then rejects it as mixed.
    const bool is_map = count > 0 ? string_keys == count : marked_map;
    if (is_map) {
      if (count > state.limits->max_map_size) {
        tripped = Tripped::MapSize;
        return unsupported("table");
      }
      return read_map(index, depth, self);
    }
    if (integer_keys != count) return unsupported("table with mixed keys");
    if (count > state.limits->max_array_size) {
      tripped = Tripped::ArraySize;
      return unsupported("table");
    }
    // Integer keys in 1..n, each once, with no other keys: exactly 1..count when the last is set.
    if (count > 0 && lua_rawgeti(L, index, static_cast<lua_Integer>(count)) == LUA_TNIL) {
      lua_pop(L, 1);
      return unsupported("table with holes");
    }
    // Removes the value that the probe of the last slot pushed.
    if (count > 0) lua_pop(L, 1);
    Dynamic::Array items;
    items.reserve(count);
    path.push_back(self);
    for (std::size_t i = 1; i <= count; ++i) {
      // The probe of slot `count` does not prove the slots before it: keys 1, 3 and 4 give a count
      // of 3 with slot 3 set, and the gap at 2 shows up only here.
      if (lua_rawgeti(L, index, static_cast<lua_Integer>(i)) == LUA_TNIL) {
        lua_pop(L, 1);
        path.pop_back();
        return unsupported("table with holes");
      }
      items.push_back(read(-1, depth + 1));
      lua_pop(L, 1);
    }
    path.pop_back();
    return Dynamic(std::move(items));
  }

  Dynamic read_map(int index, int depth, const void* self) {
    Dynamic::Map entries;
    path.push_back(self);
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
      std::size_t length = 0;
      const char* key = lua_tolstring(L, -2, &length);  // a string key: no conversion happens
      // The key stays on the stack during the nested read, so its text cannot be collected before
      // it is copied.
      entries.emplace_back(std::string(key, length), read(-1, depth + 1));
      lua_pop(L, 1);
    }
    path.pop_back();
    // `lua_next` visits keys in no defined order; sorting gives equal tables equal results.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return Dynamic(std::move(entries));
  }
};

}  // namespace

// `tripped` is written only when a limit is broken, so the caller must initialise it and test it
// before using the result.
Dynamic read_dynamic(lua_State* L, int index, Tripped& tripped) {
  Reader reader{L, call_state(L), tripped, {}};
  return reader.read(index, 0);
}

}  // namespace vestrin_language::extension::provider::eval::sandbox
