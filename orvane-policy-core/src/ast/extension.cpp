/*
 * Describes extension functions and groups them into extensions. A factory wraps the given
 * callback in an argument-count check and stores it with its declared types; call() later runs
 * that wrapper and turns its output into a partial value. Extension indexes its functions by name
 * and remembers their order, and ext_types() gathers the extension types found in their return
 * types. SchemaType supplies those names and also reduces to a plain runtime type.
 */
#include "orvane_policy_core/ast/extension.h"

namespace orvane_policy_core::ast {

SchemaType SchemaType::record_of(std::map<std::string, AttributeType> attrs, bool open_attrs) {
  return Record{std::make_shared<const std::map<std::string, AttributeType>>(std::move(attrs)),
                open_attrs};
}

// Returns names in the order they are met, and a type that occurs twice is listed twice. The
// stacked pointers refer to parts owned by this object, so they stay valid during the walk.
std::vector<Name> SchemaType::contained_ext_types() const {
  std::vector<Name> names;
  // Nested sets and records are walked with a stack; attribute order is kept.
  std::vector<const SchemaType*> work{this};
  while (!work.empty()) {
    const SchemaType* t = work.back();
    work.pop_back();
    if (auto* ext = std::get_if<Extension>(&t->value_)) {
      names.push_back(ext->name);
    } else if (auto* set = std::get_if<Set>(&t->value_)) {
      if (set->element_ty) work.push_back(set->element_ty.get());
    } else if (auto* rec = std::get_if<Record>(&t->value_)) {
      if (!rec->attrs) continue;
      // Marks where this record's attributes start, so that the reversal leaves older pending
      // entries alone. With attributes a and b, they are pushed as a, b and turned to b, a; the
      // pop then takes a first.
      std::size_t first = work.size();
      for (const auto& [name, attr] : *rec->attrs) work.push_back(&attr.attr_type);
      std::reverse(work.begin() + static_cast<std::ptrdiff_t>(first), work.end());
    }
  }
  return names;
}

// Drops nested detail: sets lose their element type, with the empty set mapping to the same
// result, and records lose their attributes and openness. Entity and extension types keep their
// name.
types::Type SchemaType::to_runtime_type() const {
  return std::visit(
      [](const auto& t) -> types::Type {
        using T = std::remove_cvref_t<decltype(t)>;
        if constexpr (std::is_same_v<T, Bool>) return types::Type::bool_type();
        else if constexpr (std::is_same_v<T, Long>) return types::Type::long_type();
        else if constexpr (std::is_same_v<T, String>) return types::Type::string_type();
        else if constexpr (std::is_same_v<T, Set> || std::is_same_v<T, EmptySet>)
          return types::Type::set_type();
        else if constexpr (std::is_same_v<T, Record>) return types::Type::record_type();
        else if constexpr (std::is_same_v<T, Entity>) return types::Type::entity(t.ty);
        else return types::Type::extension(t.name);
      },
      value_);
}

// The callable sits behind a shared pointer to const, so copies of that pointer share one object
// instead of duplicating its captures.
ExtensionFunction::ExtensionFunction(Name name, CallStyle style, ExtensionFunctionObject func,
                                     std::optional<SchemaType> return_type,
                                     std::vector<SchemaType> arg_types)
    : name_(std::move(name)),
      style_(style),
      func_(std::make_shared<const ExtensionFunctionObject>(std::move(func))),
      return_type_(std::move(return_type)),
      arg_types_(std::move(arg_types)) {}

ExtensionFunction ExtensionFunction::unary(Name name, CallStyle style, UnaryFunctionObject func,
                                           SchemaType return_type, SchemaType arg_type) {
  // The wrapper needs a name of its own for its error, because `name` itself is moved into the
  // function object below.
  Name own = name;
  ExtensionFunctionObject checked =
      [own = std::move(own), func = std::move(func)](
          std::span<const Value> args) -> EvalResult<ExtensionOutputValue> {
    // Checked before args[0] is read, since indexing a span past its end is undefined. A call with
    // no arguments or with two returns the error and never reaches `func`.
    if (args.size() != 1)
      return std::unexpected(evaluator::EvaluationError::wrong_num_arguments(own, 1, args.size()));
    return func(args[0]);
  };
  return ExtensionFunction(std::move(name), style, std::move(checked), std::move(return_type),
                           {std::move(arg_type)});
}

ExtensionFunction ExtensionFunction::binary(Name name, CallStyle style, BinaryFunctionObject func,
                                            SchemaType return_type,
                                            std::pair<SchemaType, SchemaType> arg_types) {
  Name own = name;
  ExtensionFunctionObject checked =
      [own = std::move(own), func = std::move(func)](
          std::span<const Value> args) -> EvalResult<ExtensionOutputValue> {
    // Guards both index reads below; one argument or three produce the error with the expected
    // count 2 and the actual count.
    if (args.size() != 2)
      return std::unexpected(evaluator::EvaluationError::wrong_num_arguments(own, 2, args.size()));
    return func(args[0], args[1]);
  };
  return ExtensionFunction(std::move(name), style, std::move(checked), std::move(return_type),
                           {std::move(arg_types.first), std::move(arg_types.second)});
}

ExtensionFunction ExtensionFunction::variadic(Name name, CallStyle style,
                                              VariadicFunctionObject func, SchemaType return_type,
                                              std::pair<SchemaType, SchemaType> arg_types) {
  Name own = name;
  ExtensionFunctionObject checked =
      [own = std::move(own), func = std::move(func)](
          std::span<const Value> args) -> EvalResult<ExtensionOutputValue> {
    if (args.size() != 2)
      return std::unexpected(evaluator::EvaluationError::wrong_num_arguments(own, 2, args.size()));
    return func(args[0], args.subspan(1, 1));
  };
  return ExtensionFunction(std::move(name), style, std::move(checked), std::move(return_type),
                           {std::move(arg_types.first), std::move(arg_types.second)});
}

// Adds no count check of its own and relies on the wrapper built by the factories. An error is
// passed on unchanged.
EvalResult<PartialValue> ExtensionFunction::call(std::span<const Value> args) const {
  auto out = (*func_)(args);
  if (!out) return std::unexpected(std::move(out.error()));
  return PartialValue(std::move(*out));
}

// Looks at the return type alone; extension types that appear just as arguments are not reported.
std::vector<Name> ExtensionFunction::ext_types() const {
  if (!return_type_) return {};
  return return_type_->contained_ext_types();
}

Extension::Extension(Name name, std::vector<ExtensionFunction> functions,
                     std::vector<Name> types_with_operator_overloading)
    : name_(std::move(name)),
      types_with_operator_overloading_(types_with_operator_overloading.begin(),
                                       types_with_operator_overloading.end()) {
  // A repeated name keeps its first position but takes the last definition: f, g and a second f
  // give the order f, g, with f bound to the second one.
  for (auto& f : functions) {
    Name key = f.name();
    // Must run before the insertion, after which the key would always be present and order_ would
    // stay empty.
    if (!functions_.contains(key)) order_.push_back(key);
    functions_.insert_or_assign(std::move(key), std::move(f));
  }
}

// The pointer refers into functions_, so it must not outlive this extension; an unknown name gives
// null.
const ExtensionFunction* Extension::get_func(const Name& name) const {
  auto at = functions_.find(name);
  return at == functions_.end() ? nullptr : &at->second;
}

std::vector<const ExtensionFunction*> Extension::funcs_in_order() const {
  std::vector<const ExtensionFunction*> out;
  out.reserve(order_.size());
  // The constructor enters each name of order_ into functions_ as well, so at() finds it.
  for (const Name& name : order_) out.push_back(&functions_.at(name));
  return out;
}

// Concatenates in function order without removing duplicates, so two functions returning the same
// extension type list it twice.
std::vector<Name> Extension::ext_types() const {
  std::vector<Name> names;
  for (const ExtensionFunction* f : funcs_in_order()) {
    auto inner = f->ext_types();
    names.insert(names.end(), inner.begin(), inner.end());
  }
  return names;
}

}  // namespace orvane_policy_core::ast
