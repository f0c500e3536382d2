/*
 * Builds, compares, locates and prints the errors of evaluation. A factory fills one payload
 * record of the `Kind` variant; `MessageOf` turns the held record into its message, `help` adds
 * advice for the kinds that have some, and `to_diagnostic` joins message, help and location.
 * Locations sit inside the payload records, so reading and replacing them goes through `loc_slot`
 * and `set_loc`, which know the two kinds that store them differently. The equality operators
 * defined here leave the records' own `source_loc` out.
 */
#include "orvane_policy_core/ast/evaluation_error.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "orvane_policy_core/kernel/message_template.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/kernel/text_escape.h"

namespace orvane_policy_core::extensions {

// This method and the two below name the one alternative they handle, and `std::get` throws for a
// different one, so a further kind of lookup error has to be added to all three.
const std::optional<parser::Loc>& ExtensionFunctionLookupError::source_loc() const {
  return std::get<FuncDoesNotExistError>(kind_).source_loc;
}

// Works on a copy, so the receiver keeps its own location. Passing nothing clears the location in
// the result.
ExtensionFunctionLookupError ExtensionFunctionLookupError::with_maybe_source_loc(std::optional<parser::Loc> loc) const {
  FuncDoesNotExistError e = std::get<FuncDoesNotExistError>(kind_);
  e.source_loc = std::move(loc);
  return ExtensionFunctionLookupError(std::move(e));
}

std::string ExtensionFunctionLookupError::message() const {
  return kernel::fill_template("extension function `{}` does not exist",
                               {std::get<FuncDoesNotExistError>(kind_).name.to_string()});
}

}  // namespace orvane_policy_core::extensions

namespace orvane_policy_core::evaluator {

namespace evaluation_errors {

namespace {
// The pointer comparison settles shared uids and two nulls at once. One null against a uid is
// unequal, and separately allocated uids are compared by value.
bool same_uid(const std::shared_ptr<const ast::EntityUID>& a, const std::shared_ptr<const ast::EntityUID>& b) {
  if (a == b) return true;
  return a && b && *a == *b;
}
}  // namespace

bool operator==(const EntityDoesNotExistError& a, const EntityDoesNotExistError& b) { return same_uid(a.uid, b.uid); }

// The name list and the total both count. As the factories keep only the first five names, two
// errors with seven names each that differ only in the sixth still compare equal.
bool operator==(const EntityAttrDoesNotExistError& a, const EntityAttrDoesNotExistError& b) {
  return same_uid(a.entity, b.entity) &&
         std::tie(a.attr_or_tag, a.was_attr, a.exists_the_other_kind, a.available_attrs_or_tags,
                  a.total_attrs_or_tags) == std::tie(b.attr_or_tag, b.was_attr, b.exists_the_other_kind,
                                                     b.available_attrs_or_tags, b.total_attrs_or_tags);
}

bool operator==(const RecordAttrDoesNotExistError& a, const RecordAttrDoesNotExistError& b) {
  return std::tie(a.attr, a.available_attrs, a.total_attrs) == std::tie(b.attr, b.available_attrs, b.total_attrs);
}

// `expected` is compared in order, so the same types listed in another order make the errors
// unequal.
bool operator==(const TypeError& a, const TypeError& b) {
  return std::tie(a.expected, a.actual, a.advice) == std::tie(b.expected, b.actual, b.advice);
}

bool operator==(const WrongNumArgumentsError& a, const WrongNumArgumentsError& b) {
  return std::tie(a.function_name, a.expected, a.actual) == std::tie(b.function_name, b.expected, b.actual);
}

bool operator==(const BinaryOpOverflowError& a, const BinaryOpOverflowError& b) {
  return std::tie(a.op, a.arg1, a.arg2) == std::tie(b.op, b.arg1, b.arg2);
}

bool operator==(const UnaryOpOverflowError& a, const UnaryOpOverflowError& b) {
  return std::tie(a.op, a.arg) == std::tie(b.op, b.arg);
}

bool operator==(const UnlinkedSlotError& a, const UnlinkedSlotError& b) { return a.slot == b.slot; }

bool operator==(const ExtensionFunctionExecutionError& a, const ExtensionFunctionExecutionError& b) {
  return std::tie(a.extension_name, a.msg, a.advice) == std::tie(b.extension_name, b.msg, b.advice);
}

bool operator==(const NonValueError& a, const NonValueError& b) { return a.expr == b.expr; }

}  // namespace evaluation_errors

namespace {

// ---- the texts -----------------------------------------------------------------------------------

namespace text {
// The arguments given to `fill_template` follow the order of the `{}` marks, so a text here and
// the call that fills it must change together.
constexpr std::string_view entity_does_not_exist = "entity `{}` does not exist";
constexpr std::string_view entity_attr_does_not_exist = "`{}` does not have the {} `{}`";
constexpr std::string_view record_attr_does_not_exist = "record does not have the attribute `{}`";
constexpr std::string_view type_error_single = "type error: expected {}, got {}";
constexpr std::string_view type_error_many = "type error: expected one of [{}], got {}";
constexpr std::string_view wrong_num_arguments =
    "wrong number of arguments provided to extension function `{}`: expected {}, got {}";
constexpr std::string_view binary_overflow = "integer overflow while attempting to {} the values `{}` and `{}`";
constexpr std::string_view unary_overflow = "integer overflow while attempting to {} the value `{}`";
constexpr std::string_view unlinked_slot = "template slot `{}` was not linked";
constexpr std::string_view extension_execution = "error while evaluating `{}` extension function: {}";
constexpr std::string_view non_value = "the expression contains unknown(s): `{}`";

constexpr std::string_view verb_add = "add";
constexpr std::string_view verb_subtract = "subtract";
constexpr std::string_view verb_multiply = "multiply";
constexpr std::string_view verb_negate = "negate";
constexpr std::string_view verb_other = "perform an operation on";

constexpr std::string_view entity_has_none = "`{}` does not have any {}";
constexpr std::string_view available_all = "available {}: [{}]";
constexpr std::string_view available_some = "available {}: [{}, ... ({} more attributes) ]";
constexpr std::string_view other_kind_exists = "; note that {} (not {}) named `{}` does exist";
constexpr std::string_view record_has_none = "record does not have any attributes";
// This text has no brackets because `quoted_list` writes its own; the shortened form below
// supplies them around a bare joined list.
constexpr std::string_view record_available_all = "available attributes: {}";
constexpr std::string_view record_available_some = "available attributes: [{}, ... ({} more attributes) ]";
constexpr std::string_view non_value_help = "consider using the partial evaluation APIs";
}  // namespace text

// Caps how many names an error copies and later prints. The full count travels beside the list, so
// the help text can still say how many were left out.
constexpr std::size_t max_listed_names = 5;

// Keeps the caller's order and never reads past the end: seven names give the first five, three
// give all three.
std::vector<std::string> first_names(const std::vector<std::string>& names) {
  std::size_t n = std::min(names.size(), max_listed_names);
  return std::vector<std::string>(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(n));
}

// `["a", "b"]`: each name quoted with the debug escapes.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    kernel::escape_debug_to(out, names[i]);
    out += '"';
  }
  return out + "]";
}

// A null uid prints as empty text, so the messages that quote it show an empty pair of backticks.
std::string uid_text(const std::shared_ptr<const ast::EntityUID>& uid) {
  return uid ? uid->to_string() : std::string();
}

// Operators other than these three fall back to a neutral phrase that still fits the overflow
// sentence.
std::string_view binary_verb(ast::BinaryOp op) {
  switch (op) {
    case ast::BinaryOp::Add:
      return text::verb_add;
    case ast::BinaryOp::Sub:
      return text::verb_subtract;
    case ast::BinaryOp::Mul:
      return text::verb_multiply;
    default:
      return text::verb_other;
  }
}

std::string_view unary_verb(ast::UnaryOp op) { return op == ast::UnaryOp::Neg ? text::verb_negate : text::verb_other; }

// Chooses among three texts: no names, all names, or a shortened list with a remainder. With seven
// attributes `a` to `g` the factory keeps five, so the result is "available attributes:
// [a,b,c,d,e, ... (2 more attributes) ]".
std::string entity_attr_help(const EntityAttrDoesNotExistError& e) {
  std::string_view kinds = e.was_attr ? "attributes" : "tags";
  std::string out;
  const auto& names = e.available_attrs_or_tags;
  if (names.empty()) {
    out = kernel::fill_template(text::entity_has_none, {uid_text(e.entity), kinds});
  } else if (e.total_attrs_or_tags == names.size()) {
    out = kernel::fill_template(text::available_all, {kinds, kernel::joined(names, ",")});
  } else {
    // The counts are unsigned, so a total below the list's length would wrap to a huge number if
    // subtracted; it is reported as 0 instead.
    std::size_t more = e.total_attrs_or_tags > names.size() ? e.total_attrs_or_tags - names.size() : 0;
    out = kernel::fill_template(text::available_some, {kinds, kernel::joined(names, ","), std::to_string(more)});
  }
  // Appended to whichever text was chosen above. When attribute `x` is missing but a tag `x`
  // exists, this adds "; note that a tag (not an attribute) named `x` does exist".
  if (e.exists_the_other_kind) {
    std::string_view other = e.was_attr ? "a tag" : "an attribute";
    std::string_view asked = e.was_attr ? "an attribute" : "a tag";
    out += kernel::fill_template(text::other_kind_exists, {other, asked, e.attr_or_tag});
  }
  return out;
}

// Only the complete list quotes its names: two names give `["a", "b"]`, while six give the first
// five unquoted, followed by "(1 more attributes)". An empty list is answered first, whatever the
// total says.
std::string record_attr_help(const RecordAttrDoesNotExistError& e) {
  const auto& names = e.available_attrs;
  if (names.empty()) return std::string(text::record_has_none);
  if (e.total_attrs == names.size()) return kernel::fill_template(text::record_available_all, {quoted_list(names)});
  std::size_t more = e.total_attrs > names.size() ? e.total_attrs - names.size() : 0;
  return kernel::fill_template(text::record_available_some, {kernel::joined(names, ","), std::to_string(more)});
}

std::string type_list(const std::vector<ast::types::Type>& types) {
  std::string out;
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i) out += ", ";
    out += types[i].to_string();
  }
  return out;
}

// `std::visit` needs a call that fits each alternative of `Kind`, so a new payload record must get
// its text here. The overloads only read the record and leave location and advice to
// `to_diagnostic`.
struct MessageOf {
  std::string operator()(const EntityDoesNotExistError& e) const {
    return kernel::fill_template(text::entity_does_not_exist, {uid_text(e.uid)});
  }
  std::string operator()(const EntityAttrDoesNotExistError& e) const {
    return kernel::fill_template(text::entity_attr_does_not_exist,
                                 {uid_text(e.entity), e.was_attr ? "attribute" : "tag", e.attr_or_tag});
  }
  std::string operator()(const RecordAttrDoesNotExistError& e) const {
    return kernel::fill_template(text::record_attr_does_not_exist, {e.attr});
  }
  std::string operator()(const extensions::ExtensionFunctionLookupError& e) const { return e.message(); }
  std::string operator()(const TypeError& e) const {
    // Exactly one expected type gives the short sentence. Any other count, including none, takes
    // the list form, so an empty list prints as "expected one of []".
    if (e.expected.size() == 1) {
      return kernel::fill_template(text::type_error_single, {e.expected.front().to_string(), e.actual.to_string()});
    }
    return kernel::fill_template(text::type_error_many, {type_list(e.expected), e.actual.to_string()});
  }
  std::string operator()(const WrongNumArgumentsError& e) const {
    return kernel::fill_template(text::wrong_num_arguments,
                                 {e.function_name.to_string(), std::to_string(e.expected), std::to_string(e.actual)});
  }
  // The operator and operands live in the nested `op` record, which is either binary or unary. A
  // binary `Add` of `x` and `y` ends in "attempting to add the values `x` and `y`".
  std::string operator()(const IntegerOverflowError& e) const {
    if (const auto* b = std::get_if<BinaryOpOverflowError>(&e.op)) {
      return kernel::fill_template(text::binary_overflow,
                                   {binary_verb(b->op), b->arg1.to_string(), b->arg2.to_string()});
    }
    const auto& u = std::get<UnaryOpOverflowError>(e.op);
    return kernel::fill_template(text::unary_overflow, {unary_verb(u.op), u.arg.to_string()});
  }
  std::string operator()(const UnlinkedSlotError& e) const {
    return kernel::fill_template(text::unlinked_slot, {e.slot.to_string()});
  }
  std::string operator()(const ExtensionFunctionExecutionError& e) const {
    return kernel::fill_template(text::extension_execution, {e.extension_name.to_string(), e.msg});
  }
  std::string operator()(const NonValueError& e) const {
    return kernel::fill_template(text::non_value, {ast::to_string(e.expr)});
  }
  std::string operator()(const RecursionLimitError&) const { return std::string(kernel::recursion_limit_message); }
};

// The location slot of any payload record (const or not).
template <class P>
decltype(auto) loc_slot(P& payload) {
  // An overflow error keeps its location one level deeper, in the record its `op` holds. The
  // parentheses around the returned member matter: with `decltype(auto)` they yield a reference to
  // the field, where the bare member would yield a copy and writes through `set_loc` would be
  // lost.
  if constexpr (std::is_same_v<std::remove_const_t<P>, IntegerOverflowError>) {
    return std::visit([](auto& inner) -> decltype(auto) { return (inner.source_loc); }, payload.op);
  } else {
    return (payload.source_loc);
  }
}

// Replaces the location in whichever record is held; an empty `loc` clears the old one. The
// visitor runs once, for the held alternative, so moving `loc` inside it is sound.
void set_loc(EvaluationError::Kind& kind, std::optional<parser::Loc> loc) {
  std::visit(
      [&](auto& payload) {
        using P = std::remove_cvref_t<decltype(payload)>;
        // A lookup error hands out its location only as a const reference, so it is replaced whole
        // by a copy carrying the new location.
        if constexpr (std::is_same_v<P, extensions::ExtensionFunctionLookupError>) {
          payload = payload.with_maybe_source_loc(std::move(loc));
        } else {
          loc_slot(payload) = std::move(loc);
        }
      },
      kind);
}

}  // namespace

namespace names {
const ast::EntityType& any_entity_type() {
  // Built on the first call and then shared, so the returned reference stays valid until static
  // destruction. The result of `try_from` is dereferenced unchecked, which relies on this fixed
  // text being an accepted identifier.
  static const ast::EntityType type(ast::Name::unqualified(*ast::UnreservedId::try_from(ast::Id("any_entity_type"))));
  return type;
}
}  // namespace names

// The location passed here overrides the one already inside the payload, and passing none erases
// it. A caller that wants to keep the payload's location has to hand it over again.
EvaluationError::EvaluationError(Kind kind, std::optional<parser::Loc> loc) : kind_(std::move(kind)) {
  set_loc(kind_, std::move(loc));
}

// `available` is cut to its first five names, while `total` is stored as given. It has to be the
// full number of attributes, since `help` compares it with the shortened list to decide whether
// names were left out.
EvaluationError EvaluationError::entity_attr_does_not_exist(std::shared_ptr<const ast::EntityUID> entity,
                                                            std::string attr, const std::vector<std::string>& available,
                                                            bool exists_the_other_kind, std::size_t total,
                                                            std::optional<parser::Loc> source_loc) {
  return EntityAttrDoesNotExistError{std::move(entity),     std::move(attr),        true,
                                     exists_the_other_kind, first_names(available), total,
                                     std::move(source_loc)};
}

// Uses the same record as a missing attribute, with `was_attr` false. That flag alone switches the
// wording of message and help from attributes to tags, and reverses the note about the other kind.
EvaluationError EvaluationError::entity_tag_does_not_exist(std::shared_ptr<const ast::EntityUID> entity,
                                                           std::string tag, const std::vector<std::string>& available,
                                                           bool exists_the_other_kind, std::size_t total,
                                                           std::optional<parser::Loc> source_loc) {
  return EntityAttrDoesNotExistError{std::move(entity),     std::move(tag),         false,
                                     exists_the_other_kind, first_names(available), total,
                                     std::move(source_loc)};
}

EvaluationError EvaluationError::record_attr_does_not_exist(std::string attr, const std::vector<std::string>& available,
                                                            std::size_t total, std::optional<parser::Loc> source_loc) {
  return RecordAttrDoesNotExistError{std::move(attr), first_names(available), total, std::move(source_loc)};
}

EvaluationError EvaluationError::entity_does_not_exist(std::shared_ptr<const ast::EntityUID> uid,
                                                       std::optional<parser::Loc> source_loc) {
  return EntityDoesNotExistError{std::move(uid), std::move(source_loc)};
}

// Both the actual type and the location are taken from the offending value, so the error points at
// where that value came from. The value itself is not stored.
EvaluationError EvaluationError::type_error(std::vector<ast::types::Type> expected, const ast::Value& value) {
  return TypeError{std::move(expected), value.type_of(), std::nullopt, value.loc()};
}

EvaluationError EvaluationError::type_error_single(ast::types::Type expected, const ast::Value& value) {
  return type_error({std::move(expected)}, value);
}

EvaluationError EvaluationError::type_error_with_advice_single(ast::types::Type expected, const ast::Value& value,
                                                               std::string advice) {
  return TypeError{{std::move(expected)}, value.type_of(), std::move(advice), value.loc()};
}

EvaluationError EvaluationError::wrong_num_arguments(ast::Name function_name, std::size_t expected, std::size_t actual,
                                                     std::optional<parser::Loc> source_loc) {
  return WrongNumArgumentsError{std::move(function_name), expected, actual, std::move(source_loc)};
}

// The operands are stored whole because the message prints them. The location goes into the inner
// record, where `loc_slot` looks for it.
EvaluationError EvaluationError::binary_op_overflow(ast::BinaryOp op, ast::Value arg1, ast::Value arg2,
                                                    std::optional<parser::Loc> source_loc) {
  return IntegerOverflowError{BinaryOpOverflowError{op, std::move(arg1), std::move(arg2), std::move(source_loc)}};
}

EvaluationError EvaluationError::unary_op_overflow(ast::UnaryOp op, ast::Value arg,
                                                   std::optional<parser::Loc> source_loc) {
  return IntegerOverflowError{UnaryOpOverflowError{op, std::move(arg), std::move(source_loc)}};
}

EvaluationError EvaluationError::unlinked_slot(ast::SlotId slot, std::optional<parser::Loc> source_loc) {
  return UnlinkedSlotError{slot, std::move(source_loc)};
}

EvaluationError EvaluationError::extension_function_execution(ast::Name extension_name, std::string msg,
                                                              std::optional<std::string> advice,
                                                              std::optional<parser::Loc> source_loc) {
  return ExtensionFunctionExecutionError{std::move(extension_name), std::move(msg), std::move(advice),
                                         std::move(source_loc)};
}

EvaluationError EvaluationError::failed_extension_function_lookup(extensions::ExtensionFunctionLookupError e) {
  return EvaluationError(Kind(std::move(e)));
}

EvaluationError EvaluationError::non_value(ast::Expr expr, std::optional<parser::Loc> source_loc) {
  return NonValueError{std::move(expr), std::move(source_loc)};
}

EvaluationError EvaluationError::recursion_limit(std::optional<parser::Loc> source_loc) {
  return RecursionLimitError{std::move(source_loc)};
}

// Returns a reference into the held payload, valid only while this error lives and keeps that
// payload. The lambda spells out its reference return type because a deduced one would copy the
// location and leave the reference dangling.
const std::optional<parser::Loc>& EvaluationError::source_loc() const {
  return std::visit(
      [](const auto& payload) -> const std::optional<parser::Loc>& {
        using P = std::remove_cvref_t<decltype(payload)>;
        if constexpr (std::is_same_v<P, extensions::ExtensionFunctionLookupError>) {
          return payload.source_loc();
        } else {
          return loc_slot(payload);
        }
      },
      kind_);
}

// On an lvalue the whole payload is copied and the original keeps its location; the overload below
// relocates a temporary in place and moves it out, sparing that copy.
EvaluationError EvaluationError::with_maybe_source_loc(std::optional<parser::Loc> loc) const& {
  EvaluationError out = *this;
  set_loc(out.kind_, std::move(loc));
  return out;
}

EvaluationError EvaluationError::with_maybe_source_loc(std::optional<parser::Loc> loc) && {
  set_loc(kind_, std::move(loc));
  return std::move(*this);
}

std::string EvaluationError::message() const { return std::visit(MessageOf{}, kind_); }

// Each case reads the record its kind stands for, so `which()` must agree with the held
// alternative or `std::get` throws. Kinds with stored advice may still return nothing, because
// that advice is optional; the attribute and non-value kinds always give a text.
std::optional<std::string> EvaluationError::help() const {
  switch (which()) {
    case EvaluationErrorKind::EntityAttrDoesNotExist:
      return entity_attr_help(std::get<EntityAttrDoesNotExistError>(kind_));
    case EvaluationErrorKind::RecordAttrDoesNotExist:
      return record_attr_help(std::get<RecordAttrDoesNotExistError>(kind_));
    case EvaluationErrorKind::TypeError:
      return std::get<TypeError>(kind_).advice;
    case EvaluationErrorKind::FailedExtensionFunctionExecution:
      return std::get<ExtensionFunctionExecutionError>(kind_).advice;
    case EvaluationErrorKind::NonValue:
      return std::string(text::non_value_help);
    default:
      return std::nullopt;
  }
}

// Help and label are attached only when present, so an error without a location still yields a
// diagnostic with its message. The label refers to the location stored in this error, which
// outlives the call.
kernel::Diagnostic EvaluationError::to_diagnostic() const {
  kernel::Diagnostic d(message());
  if (auto h = help()) d.with_help(std::move(*h));
  if (const auto& loc = source_loc()) d.with_label(*loc);
  return d;
}

}  // namespace orvane_policy_core::evaluator
