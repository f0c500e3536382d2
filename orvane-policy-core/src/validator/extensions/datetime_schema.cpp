// The date-time extension's signatures, over its two types: instants (`datetime`) and
// durations (`duration`), both ordered by `<` and `<=`.
#include "orvane_policy_core/extensions/datetime.h"
#include "orvane_policy_core/validator/extensions/extension_modules.h"
#include "signature_table.h"

namespace orvane_policy_core::validator::extensions::datetime {

namespace {

using signatures::Ty;

// `args` has two slots, and a row with one argument leaves the second at its zero value, which is
// `Ty::String`. Only `arity` keeps that slot from being read as a real argument: `toDate`, with
// arity 1, yields just the module's own type.
constexpr signatures::Row rows[] = {
    {"datetime", {Ty::String}, 1, Ty::Own, "failed to parse as a datetime value: `{}`"},
    {"duration", {Ty::String}, 1, Ty::Duration, "failed to parse as a duration value: `{}`"},
    {"offset", {Ty::Own, Ty::Duration}, 2, Ty::Own, ""},
    {"durationSince", {Ty::Own, Ty::Own}, 2, Ty::Duration, ""},
    {"toDate", {Ty::Own}, 1, Ty::Own, ""},
    {"toTime", {Ty::Own}, 1, Ty::Duration, ""},
    {"toDays", {Ty::Duration}, 1, Ty::Long, ""},
    {"toHours", {Ty::Duration}, 1, Ty::Long, ""},
    {"toMinutes", {Ty::Duration}, 1, Ty::Long, ""},
    {"toSeconds", {Ty::Duration}, 1, Ty::Long, ""},
    {"toMilliseconds", {Ty::Duration}, 1, Ty::Long, ""},
};
constexpr signatures::Module module{"datetime", rows};

}  // namespace

kernel::InternalResult<ExtensionSchema> extension_schema() {
  const ast::Extension extension = orvane_policy_core::extensions::datetime::extension();
  // The extension's own name serves as the instant type's name, so the duration type needs a name
  // built here; a failure is passed on as an internal error.
  auto duration_name = ast::Name::from_components({}, "duration");
  if (!duration_name) return std::unexpected(kernel::InternalError::unwrap_failed(duration_name.error().message()));
  const Type own = Type::extension(extension.name());
  const Type duration = Type::extension(*duration_name);
  // `duration` goes in by address, so it has to outlive the call.
  return signatures::build_schema(module, extension, {own, &duration}, {extension.name(), *duration_name});
}

// `date_type` stands for `Ty::Own` and `duration_type` for `Ty::Duration`, so `offset` gives the
// two in that order.
kernel::InternalResult<std::vector<Type>> get_argument_types(const ast::Name& fname, const Type& date_type,
                                                             const Type& duration_type) {
  return signatures::argument_types(module, fname, {date_type, &duration_type});
}

// `durationSince` gives `duration_type` although both its arguments are instants.
kernel::InternalResult<Type> get_return_type(const ast::Name& fname, const Type& date_type, const Type& duration_type) {
  return signatures::return_type(module, fname, {date_type, &duration_type});
}

// Only the two constructors have a message; other names in the table succeed with an empty
// optional.
kernel::InternalResult<std::optional<ArgumentCheck>> get_argument_check(const ast::Name& fname) {
  return signatures::argument_check(module, fname);
}

}  // namespace orvane_policy_core::validator::extensions::datetime
