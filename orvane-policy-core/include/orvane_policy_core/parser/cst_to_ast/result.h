#pragma once
// Conversion results and the ways they combine. A conversion of several independent parts runs
// every part and then reports either all their values or every error of every failing part, in
// the order of the parts.
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "orvane_policy_core/kernel/unescape.h"
#include "orvane_policy_core/parser/err.h"
#include "orvane_policy_core/parser/to_ast_error.h"

namespace orvane_policy_core::parser {

template <class T>
using Result = std::expected<T, ParseErrors>;

inline ParseErrors errors_of(ToASTError error) { return ParseErrors(ParseError{std::move(error)}); }
inline std::unexpected<ParseErrors> fail(ToASTError error) { return std::unexpected(errors_of(std::move(error))); }

// Gathers the errors of independent steps in the order they are added. Lists are moved in,
// never copied: nested conversions hand their lists up level by level, and a copy per level
// would make gathering quadratic in the nesting depth.
class ErrorList {
 public:
  void add(ParseErrors&& errors) {
    if (errors_) {
      errors_->append(std::move(errors));
    } else {
      errors_.emplace(std::move(errors));
    }
  }
  void add(ToASTError error) {
    if (errors_) {
      errors_->push_back(ParseError{std::move(error)});
    } else {
      errors_.emplace(ParseError{std::move(error)});
    }
  }
  void add(std::optional<ParseErrors>&& errors) {
    if (errors) add(std::move(*errors));
  }
  template <class T>
  void add_if_failed(Result<T>& result) {
    if (!result) add(std::move(result.error()));
  }
  bool empty() const { return !errors_.has_value(); }
  explicit operator bool() const { return errors_.has_value(); }
  // The gathered list; call only when not empty.
  ParseErrors take() && { return std::move(*errors_); }
  std::optional<ParseErrors> take_optional() && { return std::move(errors_); }

 private:
  std::optional<ParseErrors> errors_;
};

// Every unescape fault becomes one `Unescape` error at the literal, in the decoder's order. The
// faults share the decoded text; nothing here copies it.
ParseErrors unescape_errors(const UnescapeErrors& faults, const std::optional<Loc>& literal);

// All values in argument order, or every error of every failed part, first part first.
template <class... Ts>
Result<std::tuple<Ts...>> flatten_tuple(Result<Ts>... parts) {
  ErrorList errors;
  (errors.add_if_failed(parts), ...);
  if (errors) return std::unexpected(std::move(errors).take());
  return std::tuple<Ts...>(std::move(*parts)...);
}

template <class A, class B>
Result<std::tuple<A, B>> flatten_tuple_2(Result<A> a, Result<B> b) {
  return flatten_tuple<A, B>(std::move(a), std::move(b));
}
template <class A, class B, class C>
Result<std::tuple<A, B, C>> flatten_tuple_3(Result<A> a, Result<B> b, Result<C> c) {
  return flatten_tuple<A, B, C>(std::move(a), std::move(b), std::move(c));
}
template <class A, class B, class C, class D>
Result<std::tuple<A, B, C, D>> flatten_tuple_4(Result<A> a, Result<B> b, Result<C> c, Result<D> d) {
  return flatten_tuple<A, B, C, D>(std::move(a), std::move(b), std::move(c), std::move(d));
}

// Every value in order, or the errors of every failed item in order.
template <class T>
Result<std::vector<T>> transpose(std::vector<Result<T>> items) {
  ErrorList errors;
  std::vector<T> values;
  values.reserve(items.size());
  for (Result<T>& item : items) {
    if (item) {
      values.push_back(std::move(*item));
    } else {
      errors.add(std::move(item.error()));
    }
  }
  if (errors) return std::unexpected(std::move(errors).take());
  return values;
}

// Nothing for no errors; otherwise the list of them in order.
inline std::optional<ParseErrors> collect_errors(std::vector<ParseError> errors) {
  if (errors.empty()) return std::nullopt;
  ParseErrors out(std::move(errors.front()));
  for (std::size_t i = 1; i < errors.size(); ++i) out.push_back(std::move(errors[i]));
  return out;
}

// The one argument of a call that takes exactly one; otherwise `WrongArity` at the call.
// `name` must be a static text.
template <class E>
Result<E> extract_single_argument(std::vector<E> args, std::string_view name, const std::optional<Loc>& loc) {
  if (args.size() == 1) return std::move(args.front());
  return fail(ToASTError{ToASTErrorKind::WrongArity{name, 1, args.size()}, loc});
}

}  // namespace orvane_policy_core::parser
