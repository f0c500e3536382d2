/*
 * Checks provider calls, and the method chains that follow them, against their declarations, and
 * turns each mismatch into a finding with a source span. Validation walks every field in order,
 * checking the provider's own arguments first and then carrying the output type from one method to
 * the next. Rendering is a separate step that picks a help text by searching the finished message
 * for known phrases. The message templates and the help table are therefore coupled: rewording a
 * template can silently lose its help.
 */
#include "vestrin_language/extension/provider/validate/provider_dialect.h"

#include <algorithm>
#include <array>
#include <string>

#include "orvane_policy_core/kernel/message_template.h"

namespace vestrin_language::extension::provider::validate {

namespace pa = provider::ast;
namespace pd = provider::declarations;

namespace {

// The finding texts.
constexpr std::string_view kNotDeclared = "provider `{}` is not present in the provider declarations";
constexpr std::string_view kArgCount = "provider `{}` expects {} argument(s) but got {}";
constexpr std::string_view kArgKind = "provider `{}`: argument of type `{}` does not match the declared `{}`";
constexpr std::string_view kCollides =
    "provider `{}`: method `{}` collides with a built-in Orvane extension method; rename the declared method";
constexpr std::string_view kMethodUndeclared = "provider `{}`: method `{}` is not declared ({})";
// This text and the next are not findings by themselves; one of them fills the last slot of
// `kMethodUndeclared`.
constexpr std::string_view kNoMethods = "provider `{}` declares no methods";
constexpr std::string_view kDeclaredMethods = "declared methods on `{}` are: {}";
constexpr std::string_view kInputType =
    "provider `{}`: method `{}` expects an input of type `{}` but the preceding stage produces `{}`";
constexpr std::string_view kMethodArgCount = "provider `{}`: method `{}` expects {} argument(s) but got {}";
constexpr std::string_view kMethodArgKind =
    "provider `{}`: method `{}` argument of type `{}` does not match the declared `{}`";

// The help texts, by the first test the message passes.
struct HelpRow {
  // Both needles must occur in the message. "expects" alone would also catch the input type
  // finding, which the second needle, "argument(s) but got", lets through to its own row.
  std::string_view needle;
  std::string_view also;  // empty: no second test
  std::string_view help;
};
// Searched from the top, and the first matching row wins, so a broader phrase placed higher would
// hide the rows below it.
constexpr std::array<HelpRow, 6> kHelps{{
    {"is not present in the provider declarations", "",
     "check the `availableProviders` in your provider declarations JSON"},
    {"expects", "argument(s) but got", "check the `argumentTypes` array in the provider declaration"},
    {"does not match the declared", "",
     "provider arguments are typed: string, integer, decimal, bool, or set; field-path arguments "
     "(context.input.X) are type-checked by Orvane"},
    {"is not declared", "method", "check the `availableMethods` in the provider declaration"},
    {"collides with a built-in Orvane extension method", "",
     "Orvane extension methods (contains, lessThan, isIpv4, etc.) cannot be shadowed by provider methods; "
     "rename the method in the declaration"},
    {"expects an input of type", "", "each method's `inputType` constrains what the preceding pipeline stage must produce"},
}};

// The size is spelled out: a name added without raising it fails to compile, while a size set too
// high leaves empty entries at the end.
constexpr std::array<std::string_view, 24> kExtensionMethods{
    "hasTag",   "getTag",     "isIpv4",      "isIpv6",      "offset",      "toDate",
    "toTime",   "toDays",     "isEmpty",     "toHours",     "lessThan",    "contains",
    "isInRange", "toSeconds", "toMinutes",   "isLoopback",  "greaterThan", "containsAll",
    "containsAny", "isMulticast", "durationSince", "toMilliseconds", "lessThanOrEqual", "greaterThanOrEqual"};

// The kind word of a literal argument; empty for a field path.
std::string_view kind_word(const pa::Arg& arg) {
  // Indexed by the position of the argument's alternative, so the words must keep that order, and
  // a new alternative needs a word here or the index runs past the array.
  static constexpr std::array<std::string_view, 6> kWords{"", "string", "integer", "decimal", "bool", "set"};
  return kWords[arg.value.index()];
}

// The arguments are views, which may point into temporaries such as those from `count`; these live
// until the end of the full expression, so the text has to be built within the call.
std::string fill(std::string_view text, std::initializer_list<std::string_view> args) {
  return orvane_policy_core::kernel::fill_template(text, args);
}

std::string count(std::size_t n) { return std::to_string(n); }

}  // namespace

// Matches a literal's kind with a declared type name, allowing two aliases: "boolean" for bool and
// "long" for integer. Nothing is widened, so an integer literal does not fit a declared "decimal",
// and an unknown name on either side gives false.
bool param_type_accepts(std::string_view declared, std::string_view kind) {
  if (kind == "set") return declared == "set";
  if (kind == "bool") return declared == "bool" || declared == "boolean";
  if (kind == "string") return declared == "string";
  if (kind == "integer") return declared == "integer" || declared == "long";
  if (kind == "decimal") return declared == "decimal";
  return false;
}

std::optional<std::string> provider_help(std::string_view message) {
  for (const auto& row : kHelps) {
    if (message.find(row.needle) == std::string_view::npos) continue;
    if (!row.also.empty() && message.find(row.also) == std::string_view::npos) continue;
    return std::string(row.help);
  }
  return std::nullopt;
}

std::vector<ProviderFinding> ProviderDialect::validate(const std::vector<api::ProviderField>& fields,
                                                       const dialect::DialectContext&) const {
  return validate(fields);
}

// Several findings can come from one field. A missing declaration or a wrong argument count ends
// the field at once, whereas a wrong argument type is recorded and the checks go on.
std::vector<ProviderFinding> ProviderDialect::validate(const std::vector<api::ProviderField>& fields) const {
  std::vector<ProviderFinding> out;
  for (const auto& field : fields) {
    // The lowering keeps call spans as offsets into the whole Vestrin source: the base is 0.
    const std::string name = field.invocation.name();
    const auto at_call = [&](std::string message) {
      out.push_back({std::move(message), field.invocation.span.start, field.invocation.span.end});
    };
    if (!field.decl) {
      at_call(fill(kNotDeclared, {name}));
      continue;
    }
    const pd::ProviderDecl& decl = *field.decl;
    // The loop below pairs arguments with declared types by position, so the counts must be equal
    // before it indexes both.
    if (field.invocation.args.size() != decl.argumentTypes.size()) {
      at_call(fill(kArgCount, {name, count(decl.argumentTypes.size()), count(field.invocation.args.size())}));
      continue;
    }
    for (std::size_t i = 0; i < field.invocation.args.size(); ++i) {
      const std::string_view kind = kind_word(field.invocation.args[i]);
      const std::string& declared = decl.argumentTypes[i].type;
      // An empty kind means a field path, whose type is not known here, so it is passed over.
      if (!kind.empty() && !param_type_accepts(declared, kind)) at_call(fill(kArgKind, {name, kind, declared}));
    }
    // The type flowing through the chain. If the provider yields "string" and the first method
    // turns it into "integer", the second method's input is compared with "integer".
    std::string current = decl.outputType.type;
    for (const auto& call : field.methods) {
      const auto at_method = [&](std::string message) { out.push_back({std::move(message), call.span.start, call.span.end}); };
      if (std::ranges::find(kExtensionMethods, call.name) != kExtensionMethods.end()) {
        at_method(fill(kCollides, {name, call.name}));
        // `current` keeps its value here, so the next method is checked against the type from
        // before this call.
        continue;
      }
      const auto found = decl.availableMethods.find(call.name);
      if (found == decl.availableMethods.end()) {
        std::string detail;
        if (decl.availableMethods.empty()) {
          detail = fill(kNoMethods, {name});
        } else {
          std::string names;
          for (const auto& [method, _] : decl.availableMethods) {
            if (!names.empty()) names += ", ";
            names += method;
          }
          detail = fill(kDeclaredMethods, {name, names});
        }
        at_method(fill(kMethodUndeclared, {name, call.name, detail}));
        // An undeclared method has no known output type, so the rest of the chain cannot be
        // checked.
        break;
      }
      const pd::MethodDecl& method = found->second;
      // A method without an input type accepts whatever comes. Otherwise the names must be
      // identical; the aliases of `param_type_accepts` do not apply.
      if (method.inputType && method.inputType->type != current) {
        at_method(fill(kInputType, {name, call.name, method.inputType->type, current}));
      }
      if (call.args.size() != method.argumentTypes.size()) {
        at_method(fill(kMethodArgCount, {name, call.name, count(method.argumentTypes.size()), count(call.args.size())}));
      } else {
        for (std::size_t i = 0; i < call.args.size(); ++i) {
          const std::string_view kind = kind_word(call.args[i]);
          const std::string& declared = method.argumentTypes[i].type;
          if (!kind.empty() && !param_type_accepts(declared, kind)) {
            at_method(fill(kMethodArgKind, {name, call.name, kind, declared}));
          }
        }
      }
      // Moves on to the declared output even after an input or argument finding, so one mistake
      // does not cause follow-up findings in later methods.
      current = method.outputType.type;
    }
  }
  return out;
}

dialect::Rendered ProviderDialect::render(ProviderFinding finding, const error::SourceText& source) const {
  // The help has to be looked up first, because the next statement moves the message away.
  auto help = provider_help(finding.message);
  return error::dialect_error("provider", std::move(finding.message), std::move(help), source, finding.start,
                              finding.end);
}

}  // namespace vestrin_language::extension::provider::validate
