#pragma once
// The in-memory form of one provider call chain, `name(args).method(args)...`, as the lowering
// hoists it out of a policy: the head invocation, its method calls and their literal or
// field-path arguments. Plain owned values; copying copies the whole tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vestrin_language::extension::provider::ast {

// A byte range in the Vestrin source, counted from the base offset of the hoisted field.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

struct Arg;

// An attribute path whose first segment is `context`, `principal` or `resource`.
struct FieldPathArg {
  std::vector<std::string> segments;
};
struct StringArg {
  std::string text;
};
struct LongArg {
  std::int64_t value = 0;
};
// The literal written inside `decimal(...)`, unparsed.
struct DecimalArg {
  std::string text;
};
struct BoolArg {
  bool value = false;
};
struct SetArg {
  std::vector<Arg> items;
};

// The variants in their declared order; the index is the argument's kind.
struct Arg {
  std::variant<FieldPathArg, StringArg, LongArg, DecimalArg, BoolArg, SetArg> value;
};

struct Invocation {
  std::vector<std::string> path;
  std::vector<Arg> args;
  Span span;

  // The provider's name: the path segments joined with "::".
  std::string name() const;
};

struct MethodCall {
  std::string name;
  std::vector<Arg> args;
  Span span;
};

}  // namespace vestrin_language::extension::provider::ast
