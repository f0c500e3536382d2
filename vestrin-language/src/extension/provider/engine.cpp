// Building the shared engine and running one call in a fresh interpreter state.
#include "vestrin_language/extension/provider/engine.h"

#include <memory>

#include "sandbox.h"

namespace vestrin_language::extension::provider::eval {

namespace {

using sandbox::CallState;
using sandbox::Tripped;

// What the protected runner needs; plain pointers only, since the runner's frame may be unwound.
struct CallRequest {
  // The views and `args` borrow the caller's memory, which has to last until the run ends.
  std::string_view script;
  std::string_view function;
  const Dynamic* args = nullptr;
  std::size_t arg_count = 0;
  bool compile_only = false;
  // Written by the runner and read after it has returned or failed, to tell a compile error from a
  // run error.
  ScriptError::Stage stage = ScriptError::Stage::Compile;
};

// Fires before every instruction past the budget and on every call.
void limit_hook(lua_State* L, lua_Debug* ar) {
  CallState& state = sandbox::call_state(L);
  // The second test also catches a call event after the budget was spent elsewhere, such as in the
  // regular-expression searches.
  if (ar->event == LUA_HOOKCOUNT || state.tripped == Tripped::Operations) {
    // Stay tripped: from now on every instruction fails.
    lua_sethook(L, limit_hook, LUA_MASKCOUNT | LUA_MASKCALL, 1);
    sandbox::trip(L, Tripped::Operations);
  }
  // Level 0 is the function being called and the last level is the runner, which does not count.
  lua_Debug probe;
  // With a limit of 3, three nested calls use levels 0 to 2 and the runner level 3; a fourth moves
  // the runner to level 4, which this probe finds.
  if (lua_getstack(L, state.limits->max_call_depth + 1, &probe) != 0) sandbox::trip(L, Tripped::CallDepth);
}

int run_protected(lua_State* L) {
  auto& request = *static_cast<CallRequest*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  sandbox::open_sandbox(L);
  request.stage = ScriptError::Stage::Compile;
  // Mode `t` accepts source text and refuses precompiled chunks.
  if (luaL_loadbufferx(L, request.script.data(), request.script.size(), "=script", "t") != LUA_OK) {
    return lua_error(L);
  }
  if (request.compile_only) return 0;
  request.stage = ScriptError::Stage::Run;
  const Limits& limits = *sandbox::call_state(L).limits;
  // The count hook fires before instruction N + 1, so exactly N instructions may run.
  const auto count = limits.max_operations >= INT32_MAX ? INT32_MAX : static_cast<int>(limits.max_operations + 1);
  // The hook is set after loading, so compiling uses none of the budget, while the script's top
  // level and the called function share one count.
  lua_sethook(L, limit_hook, LUA_MASKCOUNT | LUA_MASKCALL, count);
  // Running the top level defines the script's global functions; the lookup below depends on it.
  lua_call(L, 0, 0);

  lua_pushglobaltable(L);
  lua_pushlstring(L, request.function.data(), request.function.size());
  // A raw read, so a metatable the script put on its globals cannot run code here.
  lua_rawget(L, -2);
  lua_Debug info;
  bool found = lua_type(L, -1) == LUA_TFUNCTION;
  if (found) {
    // `lua_getinfo` with `>` pops the function it inspects, so it gets a copy and the original
    // stays for the call.
    lua_pushvalue(L, -1);
    lua_getinfo(L, ">Su", &info);
    // A host function is no entry point, and the declared parameter count must match exactly;
    // `...` is not counted, so f(...) is found for zero arguments only.
    found = info.what[0] != 'C' && static_cast<std::size_t>(info.nparams) == request.arg_count;
  }
  if (!found) {
    lua_pushlstring(L, request.function.data(), request.function.size());
    lua_pushfstring(L, "function not found: %s with %d parameters", lua_tostring(L, -1),
                    static_cast<int>(request.arg_count));
    return lua_error(L);
  }
  for (std::size_t i = 0; i < request.arg_count; ++i) sandbox::push_dynamic(L, request.args[i], 0);
  lua_call(L, static_cast<int>(request.arg_count), 1);
  return 1;
}

// The text of the error object on top of the stack, read without raising.
std::string error_text(lua_State* L) {
  switch (lua_type(L, -1)) {
    case LUA_TSTRING: {
      std::size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);
      return std::string(text, length);
    }
    // `lua_tolstring` would turn the number into a string in place, an allocation that can raise
    // outside the protected call.
    case LUA_TNUMBER:
      if (lua_isinteger(L, -1)) return std::to_string(lua_tointeger(L, -1));
      return std::to_string(lua_tonumber(L, -1));
    default:
      return std::string("(error object is a ") + luaL_typename(L, -1) + " value)";
  }
}

struct StateCloser {
  void operator()(lua_State* L) const { lua_close(L); }
};

// Bytes a state allocates for a string of `length` characters beyond the characters themselves.
struct Probe {
  std::size_t last_string_block = 0;
};

void* probe_alloc(void* ud, void* ptr, std::size_t old_size, std::size_t new_size) {
  if (new_size == 0) {
    std::free(ptr);
    return nullptr;
  }
  if (ptr == nullptr && old_size == LUA_TSTRING) static_cast<Probe*>(ud)->last_string_block = new_size;
  return std::realloc(ptr, new_size);
}

std::size_t measure_string_overhead() {
  Probe probe;
  lua_State* L = lua_newstate(probe_alloc, &probe);
  if (L == nullptr) return 0;
  constexpr std::size_t length = 100;  // long enough not to be interned
  const char text[length] = {};
  lua_pushlstring(L, text, length);
  const std::size_t block = probe.last_string_block;
  lua_close(L);
  // The extra byte is the terminator: a block of 125 bytes gives 125 - 100 - 1 = 24.
  return block > length + 1 ? block - length - 1 : 0;
}

}  // namespace

Engine::Engine(Limits limits) : limits_(limits), string_overhead_(measure_string_overhead()) {}

namespace {

std::expected<Dynamic, ScriptError> run(const Limits& limits, std::size_t string_overhead, CallRequest& request) {
  // Declared before the owner so that it outlives `lua_close`, which still calls the allocator
  // with it.
  CallState state;
  state.limits = &limits;
  state.string_overhead = string_overhead;
  std::unique_ptr<lua_State, StateCloser> owner(lua_newstate(sandbox::limited_alloc, &state));
  lua_State* L = owner.get();
  if (L == nullptr) return std::unexpected(ScriptError{ScriptError::Stage::Run, "not enough memory"});
  lua_pushcfunction(L, run_protected);
  lua_pushlightuserdata(L, &request);
  const int status = lua_pcall(L, 1, 1, 0);
  // Checked before the status, since a script that caught the error could still end normally.
  if (state.tripped != Tripped::None) {
    return std::unexpected(ScriptError{request.stage, sandbox::limit_text(state.tripped, limits)});
  }
  if (status != LUA_OK) {
    std::string text = status == LUA_ERRMEM && state.budget_refused
                           ? "memory budget exceeded: the limit is " + std::to_string(limits.memory_budget) + " bytes"
                           : error_text(L);
    return std::unexpected(ScriptError{request.stage, std::move(text)});
  }
  if (request.compile_only) return Dynamic();
  Tripped tripped = Tripped::None;
  Dynamic result = sandbox::read_dynamic(L, -1, tripped);
  if (tripped != Tripped::None) {
    return std::unexpected(ScriptError{ScriptError::Stage::Run, sandbox::limit_text(tripped, limits)});
  }
  return result;
}

}  // namespace

// Loads the script without running it; an empty result means it compiled.
std::optional<std::string> Engine::compile(std::string_view script) const {
  CallRequest request;
  request.script = script;
  request.compile_only = true;
  auto result = run(limits_, string_overhead_, request);
  if (result) return std::nullopt;
  return std::move(result.error().text);
}

std::expected<Dynamic, ScriptError> Engine::call(std::string_view script, std::string_view function,
                                                 std::span<const Dynamic> args) const {
  CallRequest request;
  request.script = script;
  request.function = function;
  request.args = args.data();
  request.arg_count = args.size();
  return run(limits_, string_overhead_, request);
}

// Built once, at the first call, and shared; a call changes nothing in it, since each run has its
// own state.
const Engine& engine() {
  static const Engine shared;
  return shared;
}

}  // namespace vestrin_language::extension::provider::eval
