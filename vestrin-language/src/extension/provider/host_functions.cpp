// The regular-expression host functions. Patterns are compiled at every call with the default
// options (linear-time matching); an invalid pattern gives the neutral result. The matching runs
// in plain C++ functions that return before anything is pushed, so no compiled pattern is alive
// while an interpreter error could unwind the frame.
#include <re2/re2.h>

#include <optional>

#include "sandbox.h"

namespace vestrin_language::extension::provider::eval::sandbox {

namespace {

// Charges a search of `bytes` text bytes; false once the call's budget is spent.
bool charge(CallState& state, std::size_t bytes) {
  if (bytes > state.limits->max_regex_bytes - state.regex_bytes) {
    state.regex_bytes = state.limits->max_regex_bytes;
    return false;
  }
  state.regex_bytes += bytes;
  return true;
}

struct Match {
  bool failed = false;  // the matcher ran out of memory
  bool found = false;
  std::size_t start = 0;
  std::size_t length = 0;
};

RE2::Options pattern_options() {
  RE2::Options options;
  options.set_log_errors(false);  // an invalid pattern is an ordinary outcome, not a log line
  return options;
}

Match leftmost(std::string_view pattern, std::string_view text) try {
  const RE2 re(pattern, pattern_options());
  if (!re.ok()) return {};
  re2::StringPiece found;
  if (!re.Match(text, 0, text.size(), RE2::UNANCHORED, &found, 1)) return {};
  return {false, true, static_cast<std::size_t>(found.data() - text.data()), found.size()};
} catch (...) {
  // No C++ exception may cross the interpreter's frames; the caller raises a script error instead.
  return {true};
}

// Successive non-overlapping matches; an empty match that starts where the previous match ended
// is skipped by one UTF-8 character.
// The count, -1 when the matcher ran out of memory, -2 when the search budget is spent.
std::int64_t count_matches(std::string_view pattern, std::string_view text, CallState& state) try {
  const RE2 re(pattern, pattern_options());
  if (!re.ok()) return 0;
  std::int64_t count = 0;
  std::size_t position = 0;
  std::optional<std::size_t> previous_end;
  while (position <= text.size()) {
    if (!charge(state, text.size() - position + 1)) return -2;
    re2::StringPiece found;
    if (!re.Match(text, position, text.size(), RE2::UNANCHORED, &found, 1)) break;
    const auto start = static_cast<std::size_t>(found.data() - text.data());
    if (found.empty() && previous_end == start) {
      if (start >= text.size()) break;
      position = start + 1;
      while (position < text.size() && (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80) ++position;
      continue;
    }
    ++count;
    previous_end = start + found.size();
    position = start + found.size();
  }
  return count;
} catch (...) {
  return -1;
}

// Both arguments must be strings, the pattern first; anything else finds no function.
bool string_arguments(lua_State* L, const char* name, std::string_view& pattern, std::string_view& text) {
  if (lua_gettop(L) != 2 || lua_type(L, 1) != LUA_TSTRING || lua_type(L, 2) != LUA_TSTRING) {
    luaL_error(L, "function not found: %s(%s, %s); it takes a pattern string and a text string", name,
               luaL_typename(L, 1), luaL_typename(L, 2));
    return false;
  }
  std::size_t length = 0;
  const char* data = lua_tolstring(L, 1, &length);
  pattern = std::string_view(data, length);
  data = lua_tolstring(L, 2, &length);
  text = std::string_view(data, length);
  return true;
}

int regex_is_match(lua_State* L) {
  std::string_view pattern;
  std::string_view text;
  string_arguments(L, "regex_is_match", pattern, text);
  if (!charge(call_state(L), text.size() + 1)) trip(L, Tripped::Operations);
  const Match match = leftmost(pattern, text);
  if (match.failed) return luaL_error(L, "not enough memory");
  lua_pushboolean(L, match.found ? 1 : 0);
  return 1;
}

int regex_find(lua_State* L) {
  std::string_view pattern;
  std::string_view text;
  string_arguments(L, "regex_find", pattern, text);
  if (!charge(call_state(L), text.size() + 1)) trip(L, Tripped::Operations);
  const Match match = leftmost(pattern, text);
  if (match.failed) return luaL_error(L, "not enough memory");
  lua_pushlstring(L, text.data() + match.start, match.length);
  return 1;
}

int regex_count(lua_State* L) {
  std::string_view pattern;
  std::string_view text;
  string_arguments(L, "regex_count", pattern, text);
  const std::int64_t count = count_matches(pattern, text, call_state(L));
  if (count == -2) trip(L, Tripped::Operations);
  if (count < 0) return luaL_error(L, "not enough memory");
  lua_pushinteger(L, count);
  return 1;
}

}  // namespace

void register_host_functions(lua_State* L) {
  lua_register(L, "regex_is_match", regex_is_match);
  lua_register(L, "regex_find", regex_find);
  lua_register(L, "regex_count", regex_count);
}

}  // namespace vestrin_language::extension::provider::eval::sandbox
