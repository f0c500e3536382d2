/*
 * Evaluates a provider call by running the script in its declaration, and applies chained methods
 * to a value in the same way. Both entry points fetch the script, convert the values to the
 * engine's form, call a function by name and convert the answer back; a failure comes back as a
 * text that names the provider. The conversion is not symmetric: an entity goes in as its uid
 * string and returns as a plain string. Each engine call starts a fresh interpreter, so a script's
 * globals do not carry over from one method to the next.
 */
#include "vestrin_language/extension/provider/eval.h"

#include <initializer_list>

#include "orvane_policy_core/kernel/stack_guard.h"
#include "vestrin_language/extension/provider/engine.h"

namespace vestrin_language::extension::provider::eval {

namespace {

using interpreter::value::Decimal;
using interpreter::value::EntityRef;
using interpreter::value::Record;

// The failure texts of provider evaluation, filled in the order of their `{}`.
namespace text {
constexpr std::string_view no_implementation =
    "provider `{}` has no `implementation`; cannot evaluate it at authorize time";
constexpr std::string_view chain_without_implementation =
    "provider `{}` has a method chain but no `implementation`; its methods cannot be evaluated";
constexpr std::string_view missing_script =
    "provider `{}` has a script implementation without a script: its `scriptFile` reference was not "
    "resolved; load the declarations through the file loader that resolves `scriptFile` references";
constexpr std::string_view compile_error = "provider `{}`: script compile error: {}";
constexpr std::string_view evaluate_error = "provider `{}`: script error calling `evaluate`: {}";
constexpr std::string_view evaluate_unsupported = "provider `{}`: script returned an unsupported value type";
constexpr std::string_view method_error = "provider `{}`: script error calling method `{}`: {}";
constexpr std::string_view method_unsupported = "provider `{}`: method `{}` returned an unsupported value type";
}  // namespace text

// The template with each `{}` replaced by the next argument.
std::unexpected<std::string> fill(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    // Inserted text is not scanned again, so a `{}` in a script's own message stays as it is; a
    // placeholder with no argument left is copied literally.
    if (format.compare(i, 2, "{}") == 0 && next != args.end()) {
      out += *next++;
      ++i;
    } else {
      out += format[i];
    }
  }
  return std::unexpected(std::move(out));
}

template <class... Args>
std::unexpected<std::string> fail(std::string_view format, const Args&... args) {
  // The views may point into the arguments because `fill` copies the text before this expression
  // ends.
  return fill(format, {std::string_view(args)...});
}

// Past this depth a value crosses as an unsupported marker, which the engine refuses.
constexpr int max_conversion_depth = 256;

Dynamic to_dynamic(const Value& value, int depth) {
  // The outermost value has depth 0, so depth 256 still converts and a value at 257 is replaced by
  // the marker.
  if (depth > max_conversion_depth || orvane_policy_core::kernel::stack_is_low()) {
    return Dynamic(Unsupported{"value nested too deeply"});
  }
  struct Visitor {
    int depth;
    Dynamic operator()(const interpreter::value::Null&) const { return Dynamic(Unit{}); }
    Dynamic operator()(bool b) const { return Dynamic(b); }
    Dynamic operator()(std::int64_t n) const { return Dynamic(n); }
    Dynamic operator()(const Decimal& d) const {
      // Plain form is tried first, and the exponent form only for a text with an `e`. A text
      // neither can hold, such as one with 30 fraction digits and no exponent, crosses as a
      // string.
      std::optional<DecimalNumber> number = DecimalNumber::parse_plain(d.text);
      if (!number && d.text.find_first_of("eE") != std::string::npos) {
        number = DecimalNumber::parse_scientific(d.text);
      }
      return number ? Dynamic(*number) : Dynamic(d.text);
    }
    Dynamic operator()(const std::string& s) const { return Dynamic(s); }
    Dynamic operator()(const interpreter::value::EntityBox& box) const {
      const EntityRef& e = box.get();
      return Dynamic(interpreter::value::uid_string(e.type, e.id));
    }
    Dynamic operator()(const Value::Set& items) const {
      Dynamic::Array out;
      out.reserve(items.size());
      for (const Value& item : items) out.push_back(to_dynamic(item, depth + 1));
      return Dynamic(std::move(out));
    }
    Dynamic operator()(const Record& record) const {
      Dynamic::Map out;
      out.reserve(record.size());
      for (const auto& [key, item] : record) out.emplace_back(key, to_dynamic(item, depth + 1));
      return Dynamic(std::move(out));
    }
  };
  return std::visit(Visitor{depth}, value.payload());
}

std::optional<Value> to_value(const Dynamic& value) {
  struct Visitor {
    std::optional<Value> operator()(Unit) const { return Value::null(); }
    std::optional<Value> operator()(bool b) const { return Value::boolean(b); }
    std::optional<Value> operator()(std::int64_t n) const { return Value::long_(n); }
    // The text is written anew from the digits: 1.50 keeps its scale, but 1.5e3 that went in comes
    // back as 1500.
    std::optional<Value> operator()(const DecimalNumber& d) const { return Value::decimal(d.to_string()); }
    std::optional<Value> operator()(const std::string& s) const { return Value::string(s); }
    std::optional<Value> operator()(const Dynamic::Array& items) const {
      Value::Set out;
      out.reserve(items.size());
      for (const Dynamic& item : items) {
        auto converted = to_value(item);
        // One unsupported item fails the whole value, however deep it sits, so no partial set
        // comes back.
        if (!converted) return std::nullopt;
        out.push_back(std::move(*converted));
      }
      return Value::set(std::move(out));
    }
    std::optional<Value> operator()(const Dynamic::Map& entries) const {
      Record out;
      for (const auto& [key, item] : entries) {
        auto converted = to_value(item);
        if (!converted) return std::nullopt;
        out.insert(key, std::move(*converted));
      }
      return Value::record(std::move(out));
    }
    std::optional<Value> operator()(const Unsupported&) const { return std::nullopt; }
  };
  // Script values nest no deeper than the engine's nesting limit, which the reader enforces.
  return std::visit(Visitor{}, value.payload());
}

// The script text of a declaration, or the failure for a missing implementation or script.
std::expected<std::string_view, std::string> script_of(const declarations::ProviderDecl& declaration,
                                                       std::string_view name, std::string_view no_implementation) {
  // The caller chooses the text for a missing implementation. The view returned below points into
  // the declaration, which must outlive its use.
  if (!declaration.implementation) return fail(no_implementation, name);
  if (!declaration.implementation->script) return fail(text::missing_script, name);
  return std::string_view(*declaration.implementation->script);
}

}  // namespace

Dynamic value_to_dynamic(const Value& value) { return to_dynamic(value, 0); }

std::optional<Value> dynamic_to_value(const Dynamic& value) { return to_value(value); }

std::expected<Value, std::string> evaluate(const ast::Invocation& invocation,
                                           const declarations::ProviderDecl& declaration,
                                           const std::vector<Value>& args) {
  const std::string name = invocation.name();
  const auto script = script_of(declaration, name, text::no_implementation);
  if (!script) return std::unexpected(script.error());
  std::vector<Dynamic> converted;
  converted.reserve(args.size());
  for (const Value& arg : args) converted.push_back(value_to_dynamic(arg));
  // The engine looks for a global `evaluate` with exactly as many parameters as there are
  // arguments.
  auto result = engine().call(*script, "evaluate", converted);
  if (!result) {
    const ScriptError& error = result.error();
    // An error while the script's top level runs counts as an evaluate error, since its stage is
    // already Run.
    if (error.stage == ScriptError::Stage::Compile) return fail(text::compile_error, name, error.text);
    return fail(text::evaluate_error, name, error.text);
  }
  auto value = dynamic_to_value(*result);
  if (!value) return fail(text::evaluate_unsupported, name);
  return std::move(*value);
}

// Feeds the value through the methods in list order: for m1(a) then m2(), it computes r =
// m1(value, a) and returns m2(r). The first failure ends the chain. With no methods the value
// comes back unconverted, so an entity stays an entity.
std::expected<Value, std::string> run_methods(std::string_view provider_name,
                                              const declarations::ProviderDecl& declaration, Value value,
                                              const std::vector<MethodInvocation>& methods) {
  const auto script = script_of(declaration, provider_name, text::chain_without_implementation);
  if (!script) return std::unexpected(script.error());
  const Engine& shared = engine();
  // Compiling first reports a broken script as a compile error, and does so even for an empty
  // method list; inside the loop the stage is not looked at.
  if (auto error = shared.compile(*script)) return fail(text::compile_error, provider_name, *error);
  for (const auto& [method, args] : methods) {
    std::vector<Dynamic> converted;
    converted.reserve(args.size() + 1);
    // The current value is the first argument, so a method declares one parameter more than the
    // chain writes.
    converted.push_back(value_to_dynamic(value));
    for (const Value& arg : args) converted.push_back(value_to_dynamic(arg));
    auto result = shared.call(*script, method, converted);
    if (!result) return fail(text::method_error, provider_name, method, result.error().text);
    auto next = dynamic_to_value(*result);
    if (!next) return fail(text::method_unsupported, provider_name, method);
    value = std::move(*next);
  }
  return value;
}

}  // namespace vestrin_language::extension::provider::eval
