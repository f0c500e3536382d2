#pragma once
// The provider script engine: a sandboxed scripting language for provider implementations.
//
// An `Engine` is an immutable configuration (the limits below and the calibration of the string
// limit), built once per process by `engine()` and shared. Every call creates a fresh
// interpreter state from it, runs the script's top-level statements, calls one function and
// closes the state, so nothing a script computes survives a call and the engine has no mutable
// state at all.
//
// What a script sees: the base functions (without file loading, binary chunks, garbage-collector
// control, metatable access, printing and protected calls), the string library (without `dump`
// and without the backtracking pattern functions; scripts match with the linear-time host
// functions `regex_is_match`, `regex_find` and `regex_count` instead), table, math (without
// random numbers) and utf8. No io, os, package, debug or coroutine library; `require` fails.
// Extra globals: `decimal(text)` makes a decimal, `unit` is the unit value.
//
// Limits and how exact they are:
// - operations: an instruction count hook; exact (N instructions run, the next one fails) and,
//   once tripped, it stays tripped: every later instruction fails too.
// - call depth: checked by a call hook on every call of a script or library function below the
//   entry point (the top-level chunk or the called function counts as depth 1); exact.
// - string length: exact, enforced where strings are allocated.
// - array and map sizes: checked where the runtime sees tables (arguments going in, results
//   coming out, and the wrapped `table.insert`, `table.move` and `table.pack`); a table grown by
//   plain assignment inside a script is bounded only by the memory budget. The interpreter has
//   no sound hook for it: the allocator sees a table's parts as untagged blocks like the stack's
//   and a function's (sizes, never which table or how many entries), a constructor such as
//   `{table.unpack(x, 1, n)}` makes room that later assignments fill without allocating, and
//   `__newindex` cannot be attached to the tables `{}` makes.
// - regular expressions: the host functions' searching is charged against its own budget of text
//   bytes (an upper bound of what each search scans) and fails as too many operations past it.
// - memory: a per-call budget on every allocation of the state, exact in bytes allocated.
// None of these errors can be caught by the script: there is no protected call in the sandbox,
// and each limit also leaves a flag on the call that decides its result.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vestrin_language/extension/provider/dynamic.h"

namespace vestrin_language::extension::provider::eval {

struct Limits {
  std::int64_t max_operations = 1'000'000;
  int max_call_depth = 64;
  int max_modules = 0;
  std::size_t max_string_length = 65'536;
  std::size_t max_array_size = 4'096;
  std::size_t max_map_size = 4'096;
  std::size_t memory_budget = std::size_t{32} << 20;
  // Text bytes the regular-expression host functions may search per call, counting every search
  // from its start position to the end of the text; past it the call fails with the operations
  // error (counting successive matches can otherwise take time quadratic in the text).
  std::size_t max_regex_bytes = std::size_t{16} << 20;
  // How deeply arrays and maps may nest when they cross between the runtime and a script.
  int max_nesting = 200;
};

struct ScriptError {
  enum class Stage { Compile, Run };
  Stage stage = Stage::Run;
  std::string text;
};

class Engine {
 public:
  explicit Engine(Limits limits = {});

  const Limits& limits() const { return limits_; }

  // Compiles the script in a throwaway state: nothing, or the compile error's text.
  std::optional<std::string> compile(std::string_view script) const;

  // In a fresh state: compiles the script, runs its top-level statements, then calls the global
  // function `function`, which must be a script function with exactly `args.size()` parameters,
  // with the arguments in order. The result, or the error with the stage at which it arose.
  std::expected<Dynamic, ScriptError> call(std::string_view script, std::string_view function,
                                           std::span<const Dynamic> args) const;

 private:
  Limits limits_;
  // Bytes the interpreter allocates for a string beyond its characters and terminator.
  std::size_t string_overhead_ = 0;
};

// The shared engine with the default limits, built on first use (thread-safe) and never changed.
const Engine& engine();

}  // namespace vestrin_language::extension::provider::eval
