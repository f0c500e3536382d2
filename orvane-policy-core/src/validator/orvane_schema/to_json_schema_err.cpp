// The messages and debug forms of the errors of converting schema text into the document: one
// row per variant.
#include "orvane_policy_core/kernel/message_template.h"
#include "orvane_policy_core/validator/orvane_schema/to_json_schema.h"

namespace orvane_policy_core::validator::orvane_schema {

namespace {

// Runs the text through Eid's own escaping and then adds the surrounding double quotes, so each
// name, keyword or id in the debug forms below is escaped by the same rule.
std::string debug_text(std::string_view text) { return "\"" + ::orvane_policy_core::ast::Eid(std::string(text)).escaped() + "\""; }

// An absent location is still printed, as `None`, so a record's debug form keeps the same fields
// whether or not the positions are known.
std::string loc_debug(const std::optional<Loc>& loc) { return loc ? "Some(" + loc->developer_form() + ")" : "None"; }

// One variant: its name, its message and its record's debug fields.
struct Row {
  // A view, not a copy: each row function passes a string literal, which outlives the Row. Text
  // built at run time would dangle here.
  std::string_view variant;
  std::string message;
  // Starts with the record's own name, which need not equal the variant's; see the
  // DuplicateNamespace row.
  std::string record;
};

// The row overloads are chosen by the type that std::visit hands over in message() and debug(), so
// an alternative added to the variant without an overload here fails to compile. Each call builds
// both the message and the debug record, even when the caller wants one of them.
Row row(const DuplicateDeclarations& e) {
  return {"DuplicateDeclarations", kernel::fill_template("`{}` is declared twice", {e.decl}),
          "DuplicateDeclarations { decl: " + debug_text(e.decl) + ", loc1: " + loc_debug(e.loc1) +
              ", loc2: " + loc_debug(e.loc2) + " }"};
}
Row row(const DuplicateContext& e) {
  return {"DuplicateContext", kernel::fill_template("duplicate context declaration in action `{}`", {e.name}),
          "DuplicateContext { name: " + debug_text(e.name) + ", loc1: " + loc_debug(e.loc1) + ", loc2: " + loc_debug(e.loc2) +
              " }"};
}
Row row(const DuplicatePrincipalOrResource& e) {
  return {"DuplicatePrincipalOrResource",
          kernel::fill_template("duplicate `{}` declaration in action `{}`", {ast::to_string(e.kind), e.name}),
          "DuplicatePrincipalOrResource { name: " + debug_text(e.name) + ", kind: " + std::string(ast::debug_name(e.kind)) +
              ", loc1: " + loc_debug(e.loc1) + ", loc2: " + loc_debug(e.loc2) + " }"};
}
Row row(const NoPrincipalOrResource& e) {
  const bool missing = e.missing_or_empty == MissingOrEmpty::Missing;
  // The two templates take their arguments in opposite orders: kind then name when the declaration
  // is missing, name then kind when it is empty. Swapping one pair still compiles but gives a
  // wrong sentence.
  std::string message = missing ? kernel::fill_template("missing `{}` declaration for `{}`", {ast::to_string(e.kind), e.name})
                                : kernel::fill_template("for action `{}`, `{}` is `[]`, which is invalid",
                                                        {e.name, ast::to_string(e.kind)});
  // The location of the empty list is printed only inside `Empty`; in the missing case it is left
  // out of the debug form.
  std::string which = missing ? "Missing" : "Empty { loc: " + loc_debug(e.empty_loc) + " }";
  return {"NoPrincipalOrResource", std::move(message),
          "NoPrincipalOrResource { kind: " + std::string(ast::debug_name(e.kind)) + ", name: " + debug_text(e.name) +
              ", missing_or_empty: " + which + ", name_loc: " + loc_debug(e.name_loc) + " }"};
}
Row row(const DuplicateNamespace& e) {
  // The variant is plural and the record singular, so debug() yields
  // `DuplicateNamespaces(DuplicateNamespace { ... })`.
  return {"DuplicateNamespaces", kernel::fill_template("duplicate namespace id: `{}`", {e.namespace_id}),
          "DuplicateNamespace { namespace_id: " + debug_text(e.namespace_id) + ", loc1: " + loc_debug(e.loc1) +
              ", loc2: " + loc_debug(e.loc2) + " }"};
}
Row row(const UnknownTypeName& e) {
  return {"UnknownTypeName", kernel::fill_template("unknown type name: `{}`", {e.name}),
          "UnknownTypeName { name: " + debug_text(e.name) + ", loc: " + loc_debug(e.loc) + " }"};
}
Row row(const ReservedName& e) {
  // The message is fixed text; the offending name appears only in the debug form.
  return {"ReservedName", "use of the reserved `__orvane` namespace",
          "ReservedName { name: " + debug_text(e.name) + ", loc: " + loc_debug(e.loc) + " }"};
}
Row row(const ReservedSchemaKeyword& e) {
  return {"ReservedSchemaKeyword", kernel::fill_template("this uses a reserved schema keyword: `{}`", {e.keyword}),
          "ReservedSchemaKeyword { keyword: " + debug_text(e.keyword) + ", loc: " + loc_debug(e.loc) + " }"};
}

// The locations a diagnostic points at, in field order.
std::vector<std::optional<Loc>> locations(const ToJsonSchemaError::Variant& v) {
  return std::visit(
      [](const auto& e) -> std::vector<std::optional<Loc>> {
        using E = std::decay_t<decltype(e)>;
        // Tested by type because its two locations go by field names of their own, which neither
        // branch below reads.
        if constexpr (std::is_same_v<E, NoPrincipalOrResource>) {
          return {e.empty_loc, e.name_loc};
        } else if constexpr (requires { e.loc1; }) {
          // Having a `loc1` is taken to mean having a `loc2` as well. An error type with the first
          // but not the second would fail to compile here.
          return {e.loc1, e.loc2};
        } else {
          return {e.loc};
        }
      },
      v);
}

}  // namespace

std::string ToJsonSchemaError::message() const {
  return std::visit([](const auto& e) { return row(e).message; }, value_);
}

std::string ToJsonSchemaError::debug() const {
  return std::visit(
      [](const auto& e) {
        Row r = row(e);
        return std::string(r.variant) + "(" + r.record + ")";
      },
      value_);
}

kernel::Diagnostic ToJsonSchemaError::to_diagnostic() const {
  kernel::Diagnostic d(message());
  // locations() returns copies, so moving a location into its label leaves the error itself
  // unchanged. Absent ones are skipped, and an error without any known location gives a diagnostic
  // with no labels from here.
  for (auto& loc : locations(value_)) {
    if (loc) d.with_label(std::move(*loc));
  }
  return d;
}

}  // namespace orvane_policy_core::validator::orvane_schema
