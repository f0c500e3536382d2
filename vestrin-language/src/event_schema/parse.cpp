// From the event-schema grammar's parse tree to `EventSchema`. The builders read children by
// rule; a shape the grammar cannot produce is an internal error. Record types are built by
// recursion that follows the parse tree's nesting (already bounded by the grammar), guarded.
#include "vestrin_language/event_schema/parse.h"

#include <charconv>
#include <memory>
#include <optional>
#include <utility>

#include "event_schema/messages.h"
#include "orvane_policy_core/kernel/diagnostic.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "vestrin_language/event_schema/grammar.h"

namespace vestrin_language::event_schema {
namespace {

using orvane_policy_core::kernel::InternalError;
using extension::temporal::ast::TimeUnit;

// Result of a builder step: the value, or the complete message that `parse_event_schema` hands to
// its caller.
template <class T>
using Built = std::expected<T, std::string>;

std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

// For a tree that doesn't fit the grammar, as opposed to a mistake by the schema's author, which
// goes through `fail` with a text of its own.
std::unexpected<std::string> broken(std::string_view what) {
  return fail(InternalError(std::string("event schema tree: ") + std::string(what)).message());
}

Span span_of(const peg::Node& node) { return Span{node.start(), node.end()}; }

// Looks at direct children only and takes the first match. That is why a named field's own `ident`
// isn't confused with the identifiers inside its type. An empty result is also how callers learn
// that an optional part was left out.
std::optional<peg::Node> child_of(const peg::Node& node, Rule rule) {
  for (peg::Node child : node.children()) {
    if (child.is(rule)) return child;
  }
  return std::nullopt;
}

// Empty for no child and for several alike, so callers can treat both as a broken tree.
std::optional<peg::Node> only_child(const peg::Node& node) {
  if (node.child_count() != 1) return std::nullopt;
  return node.first_child();
}

Built<Selector> build_selector(const peg::Node& selector) {
  const std::optional<peg::Node> which = only_child(selector);
  if (!which) return broken("a selector has one child");
  switch (which->rule_as<Rule>()) {
    case Rule::sel_inputs: return Selector::Inputs;
    case Rule::sel_outputs: return Selector::Outputs;
    case Rule::sel_principal_type: return Selector::PrincipalType;
    case Rule::sel_resource_type: return Selector::ResourceType;
    default: return broken("a selector is one of the four selector words");
  }
}

// The selector of a spread or selector call whose argument must name the declaration's binder.
Built<Selector> build_bound_selector(const peg::Node& node, std::string_view binder,
                                     std::string_view where) {
  const std::optional<peg::Node> selector = child_of(node, Rule::selector);
  const std::optional<peg::Node> argument = child_of(node, Rule::binder_ref);
  if (!selector || !argument) return broken("a selector call has a selector and an argument");
  Built<Selector> built = build_selector(*selector);
  if (!built) return built;
  // The grammar takes any identifier as the argument. In an event declared with binder e,
  // "inputs(e)" passes and "inputs(x)" is refused. `where` only tells the author which construct
  // was at fault.
  if (argument->text() != binder) {
    return fail(text::fill(text::binder_mismatch, {where, argument->text(), binder, binder}));
  }
  return built;
}

// Path segments in source order. Counting the scope root as a segment makes "principal.team" give
// "principal" and "team", while "context.team" gives just "team".
std::vector<std::string> ident_texts(const peg::Node& node) {
  std::vector<std::string> out;
  for (peg::Node child : node.children()) {
    if (child.is(Rule::ident) || child.is(Rule::pin_scope_root)) out.emplace_back(child.text());
  }
  return out;
}

Built<PinValue> build_pin_rhs(const peg::Node& pin_rhs) {
  const std::optional<peg::Node> value = only_child(pin_rhs);
  if (!value) return broken("a pin value has one child");
  // The span is that of the whole right-hand side, so it takes in the "=" as well.
  if (value->is(Rule::pin_scope)) return PinValue{ScopePin{ident_texts(*value), span_of(pin_rhs)}};
  if (value->is(Rule::pin_context)) {
    return PinValue{ContextPin{ident_texts(*value), span_of(pin_rhs)}};
  }
  return broken("a pin value is a scope or a context path");
}

// Declared ahead because the builders are mutually recursive: a field has a type, a type may be a
// record, and a record has a list of fields.
Built<FieldSpec> build_field(const peg::Node& field, std::string_view binder);

Built<std::vector<FieldSpec>> build_field_list(const std::optional<peg::Node>& field_list,
                                               std::string_view binder) {
  std::vector<FieldSpec> fields;
  // The list is optional in the grammar, so "{}" gives no fields and is not an error.
  if (!field_list) return fields;
  for (peg::Node field : field_list->children()) {
    if (!field.is(Rule::field)) continue;
    Built<FieldSpec> built = build_field(field, binder);
    // The first bad field ends the build, so the author sees one error at a time, the earliest in
    // the source.
    if (!built) return std::unexpected(std::move(built.error()));
    fields.push_back(std::move(*built));
  }
  return fields;
}

Built<TypeExpr> build_type_expr(const peg::Node& type_expr, std::string_view binder) {
  const std::optional<peg::Node> type = only_child(type_expr);
  if (!type) return broken("a type has one child");
  if (type->is(Rule::selector_call)) {
    Built<Selector> selector = build_bound_selector(*type, binder, "field type");
    if (!selector) return std::unexpected(std::move(selector.error()));
    return TypeExpr{SelectorCall{*selector}};
  }
  if (type->is(Rule::record_type)) {
    // Records are the one kind of type that leads back into this function, so this is the place to
    // check the stack before going deeper.
    if (orvane_policy_core::kernel::stack_is_low()) {
      return fail(std::string(orvane_policy_core::kernel::recursion_limit_message));
    }
    Built<std::vector<FieldSpec>> fields =
        build_field_list(child_of(*type, Rule::field_list), binder);
    if (!fields) return std::unexpected(std::move(fields.error()));
    return TypeExpr{RecordType{std::move(*fields)}};
  }
  // Only the path is recorded. Whether such a type exists is not checked here.
  if (type->is(Rule::concrete_type)) return TypeExpr{Concrete{ident_texts(*type)}};
  return broken("a type is a selector call, a record or a type path");
}

Built<FieldSpec> build_named_field(const peg::Node& named, std::string_view binder) {
  // The grammar makes the marker and the value optional independently of each other, so the checks
  // further down must pair them up.
  const bool marked = child_of(named, Rule::pin_marker).has_value();
  const std::optional<peg::Node> name = child_of(named, Rule::ident);
  const std::optional<peg::Node> type = child_of(named, Rule::type_expr);
  if (!name || !type) return broken("a named field has a name and a type");
  // Built ahead of the pin checks, so an error inside the type is reported before a misuse of the
  // pin.
  Built<TypeExpr> ty = build_type_expr(*type, binder);
  if (!ty) return std::unexpected(std::move(ty.error()));
  std::optional<PinValue> pin;
  if (const std::optional<peg::Node> rhs = child_of(named, Rule::pin_rhs)) {
    Built<PinValue> value = build_pin_rhs(*rhs);
    if (!value) return std::unexpected(std::move(value.error()));
    pin = std::move(*value);
  }
  const std::string_view field_name = name->text();
  // From here on a field has a pin value exactly when it is marked. "pin a: T" fails here, "a: T =
  // principal" fails at the last check, and "pin a: {} = principal" fails in between, because a
  // record can't be pinned.
  if (marked && !pin) return fail(text::fill(text::pin_missing_value, {field_name}));
  if (marked && std::holds_alternative<RecordType>(ty->kind)) {
    return fail(text::fill(text::pin_on_record, {field_name}));
  }
  if (!marked && pin) return fail(text::fill(text::pin_not_marked, {field_name}));
  // `field_name` is only a view, so the name is copied into the result.
  return FieldSpec{Named{std::string(field_name), std::move(*ty), std::move(pin), span_of(named)}};
}

Built<FieldSpec> build_field(const peg::Node& field, std::string_view binder) {
  const std::optional<peg::Node> inner = only_child(field);
  if (!inner) return broken("a field has one child");
  // Spreads and selector calls share one check of the argument; the word "spread" just goes into
  // the message.
  if (inner->is(Rule::spread)) {
    Built<Selector> selector = build_bound_selector(*inner, binder, "spread");
    if (!selector) return std::unexpected(std::move(selector.error()));
    return FieldSpec{Spread{*selector, span_of(*inner)}};
  }
  if (inner->is(Rule::named_field)) return build_named_field(*inner, binder);
  return broken("a field is a spread or a named field");
}

Built<Interval> build_max_window(const peg::Node& decl) {
  const std::optional<peg::Node> interval = child_of(decl, Rule::interval);
  if (!interval) return broken("a max_window declaration has an interval");
  const std::optional<peg::Node> amount = child_of(*interval, Rule::integer);
  const std::optional<peg::Node> unit = child_of(*interval, Rule::time_unit);
  // The length check is what allows reading the unit with `front()` below.
  if (!amount || !unit || unit->text().size() != 1) {
    return broken("an interval has digits and a one-letter unit");
  }
  const std::string_view digits = amount->text();
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Too many digits are the author's mistake and get their own message: 9223372036854775807 still
  // fits, one more does not. Any other conversion failure means the tree broke the grammar's
  // promise of digits.
  if (error == std::errc::result_out_of_range) {
    return fail(text::fill(text::window_out_of_range, {digits}));
  }
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return broken("an interval's amount is decimal digits");
  }
  // Tested on the value, not the text, so "0" and "00" are both refused while "007" counts as 7.
  if (value == 0) return fail(std::string(text::window_zero));
  TimeUnit time_unit = TimeUnit::Seconds;
  switch (unit->text().front()) {
    case 's': time_unit = TimeUnit::Seconds; break;
    case 'm': time_unit = TimeUnit::Minutes; break;
    case 'h': time_unit = TimeUnit::Hours; break;
    case 'd': time_unit = TimeUnit::Days; break;
    default: return broken("a time unit is s, m, h or d");
  }
  // Amount and unit are kept apart: "2h" stays 2 and hours, and nothing is multiplied that could
  // overflow here.
  return Interval{value, time_unit};
}

Built<EventDecl> build_event_decl(const peg::Node& decl) {
  const std::optional<peg::Node> binder = child_of(decl, Rule::binder);
  const std::optional<peg::Node> kind = child_of(decl, Rule::event_kind);
  if (!binder || !kind) return broken("an event declaration has a binder and a kind");
  EventDecl out;
  out.decision = child_of(decl, Rule::decision_marker).has_value();
  // Set before the fields are built, because their selector arguments are compared with it through
  // a view of this string.
  out.binder = std::string(binder->text());
  out.kind = std::string(kind->text());
  out.span = span_of(decl);
  Built<std::vector<FieldSpec>> fields =
      build_field_list(child_of(decl, Rule::field_list), out.binder);
  if (!fields) return std::unexpected(std::move(fields.error()));
  out.fields = std::move(*fields);
  return out;
}

}  // namespace

// Strips a byte order mark, parses, then builds the declarations one by one. Either the full
// schema is returned or the first error.
std::expected<EventSchema, std::string> parse_event_schema(std::string_view text) {
  static constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  // The shortened view is used for both parsing and rendering a failure, so positions in the
  // message refer to the same text.
  if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  const peg::ParseResult parsed = EventSchemaParser::parse(Rule::schema_entry, text);
  if (!parsed) {
    // A failure of the parser itself is passed on untouched; only a syntax error is rendered
    // against the text.
    if (parsed.error().internal_error) return fail(parsed.error().internal_error->message());
    return fail(text::fill(text::parse_error, {render_failure(parsed.error(), text)}));
  }
  const std::optional<peg::Node> entry = parsed->root();
  // The builders below assume a single entry node, so anything else stops here as an internal
  // error.
  if (!entry || !entry->is(Rule::schema_entry) || parsed->top_level().size() != 1) {
    return broken("the schema yields one schema_entry node");
  }
  EventSchema schema;
  // Children are taken in source order, which `decls` keeps. Other children are skipped. Repeated
  // kinds are not compared, so both declarations stay in the list.
  for (peg::Node child : entry->children()) {
    if (child.is(Rule::max_window_decl)) {
      Built<Interval> window = build_max_window(child);
      if (!window) return std::unexpected(std::move(window.error()));
      schema.max_window = *window;
    } else if (child.is(Rule::event_decl)) {
      Built<EventDecl> decl = build_event_decl(child);
      if (!decl) return std::unexpected(std::move(decl.error()));
      schema.decls.push_back(std::move(*decl));
    }
  }
  return schema;
}

// The schema is parsed on the first call and kept for the rest of the run, so the reference stays
// valid. A failure is kept in the same way and is returned again by later calls. Initialization of
// a local static is thread-safe, so concurrent first calls parse it once.
const std::expected<std::shared_ptr<const EventSchema>, std::string>& builtin_event_schema() {
  static const auto built = []() -> std::expected<std::shared_ptr<const EventSchema>, std::string> {
    auto parsed = parse_event_schema(DEFAULT_EVENT_SCHEMA);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    // The schema is moved into shared, constant storage, so callers can hold on to it without
    // copying it.
    return std::make_shared<const EventSchema>(*std::move(parsed));
  }();
  return built;
}

}  // namespace vestrin_language::event_schema
