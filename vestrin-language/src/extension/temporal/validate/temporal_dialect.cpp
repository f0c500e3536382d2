/*
 * Checks the temporal condition of each policy field against the entity schema and the event
 * schema, and turns what it finds into rendered diagnostics. The checks walk the condition tree
 * and append errors to a caller's vector, with spans counted from the start of the condition's
 * text. `validate` runs them field by field and shifts those spans to source positions. `render`
 * later picks a help text by searching the finished message for fixed phrases, so the wording of
 * the templates and the needles in the help table have to change together.
 */
#include "vestrin_language/extension/temporal/validate/temporal_dialect.h"

#include <array>
#include <limits>

#include "orvane_policy_core/kernel/message_template.h"
#include "vestrin_language/event_schema/validate.h"

namespace vestrin_language::extension::temporal::validate {

using orvane_policy_core::kernel::fill_template;
using schema_info::ContextLookup;
using schema_info::ScopePath;

namespace {

// The placeholders of these templates are filled in reading order, so an argument list at a call
// site has to follow the order in the text. Several phrases here double as needles in `kHelps`:
// rewording "exceeds the maximum allowed window", for instance, would silently drop the help for
// that error.
constexpr std::string_view kWindowNotPositive =
    "temporal window `{}` must be positive; a zero or negative window matches no events, silently disabling this "
    "guard";
constexpr std::string_view kWindowOverflow =
    "temporal window `{}` is too large; its length in seconds overflows a 64-bit integer. Use a smaller window.";
constexpr std::string_view kWindowTooLong =
    "temporal window `{}` exceeds the maximum allowed window `{}` set by the event schema's `max_window`; shorten "
    "this window to at most `{}`, or raise `max_window` in the event schema";
constexpr std::string_view kUnknownEntityType = "unknown entity type `{}`; {}";
constexpr std::string_view kKnownEntityTypes = "known entity types: {}";
constexpr std::string_view kNoEntityTypes = "the schema declares no entity types";
// Head and tail are separate because the quoted id is put between them by plain concatenation.
// Together they read: `T` is an enum entity type; `"x"` is not one of its permitted ids ("a",
// "b").
constexpr std::string_view kEnumHead = "`{}` is an enum entity type; `";
constexpr std::string_view kEnumTail = "` is not one of its permitted ids ({})";
constexpr std::string_view kNoContextField = "action `{}` has no context field `{}` for `context.{}`";
constexpr std::string_view kMissingField = "record has no field `{}` in `context.{}` path";
constexpr std::string_view kContextNotRecord = "`{}` accesses a field of a non-record type";
// Takes five arguments: the path, the root, the entity types, the attribute, and the root once
// more for the suggested `is` test. The types arrive already joined with backticks between them,
// so the pair around the third placeholder closes the list.
constexpr std::string_view kScopeMissing =
    "`{}` does not resolve for every entity the rule's `{}` may be: `{}` declares no attribute `{}`, so for those "
    "requests the comparison can never match and the condition is permanently false. Narrow the rule's scope "
    "(`{} is <type>`) if only some types are meant.";
// Shares the phrase "accesses a field of a non-record type" with `kContextNotRecord`, so one row
// of the help table serves both.
constexpr std::string_view kScopeNotRecord = "`{}` accesses a field of a non-record type in `{}`";
constexpr std::string_view kScopeAmbiguous =
    "`{}` has a different type on each entity the action's `{}` may be (`{}`), so the condition cannot be checked "
    "against one type; it is evaluated whichever entity the request carries";

// The help table: every needle must be found; `prefix` asks the first to begin the message.
struct HelpRow {
  // Looked for anywhere in the message, unless `prefix` is set.
  std::string_view first;
  bool prefix;
  std::string_view second;  // empty: no second test
  std::string_view help;
};
// Rows are tried from the top and the first match wins, so a narrower row has to stand above a
// broader one that also fits. A message with both "not range-restricted by a preceding conjunct"
// and "exists" gets the `exists` help, because that row comes first. The array size must equal the
// number of rows: a spare row would have an empty `first`, which is found in every message, and
// would give an empty help to whatever nothing else matched.
constexpr std::array<HelpRow, 20> kHelps{{
    {"comparison requires numeric operands", false, "",
     "ordering comparisons (<, <=, >, >=) require both operands to be Long or decimal; use == or != for "
     "non-numeric equality"},
    {"equality requires both sides to have the same type", false, "",
     "== and != compare values of the same type; check that both sides resolve to the same schema type (e.g. both "
     "String, both Long)"},
    {"argument `", true, "expects",
     "predicate field types are inferred from the event schema; check that the value matches the declared type for "
     "this field"},
    {"cannot sum `", true, "",
     "only `Long` fields can be summed; use `count for (…)` to tally matching rows, or sum a `Long`-typed field. "
     "This matches Orvane, whose +, -, * operate only on Long."},
    {"unknown entity type", true, "",
     "entity types must be declared in the Orvane schema; check the spelling and namespace"},
    {"is an enum entity type", false, "not one of its permitted",
     "enum entity types restrict their ids to a fixed set declared in the schema; use one of the permitted values"},
    {"must be of the form `context.input.<field>`", false, "",
     "temporal conditions access context fields as `context.input.<field>`; output fields are accessed via a "
     "resolved-predicate binding"},
    {"has no input field", false, "",
     "check the field name against the action's input type declaration in the Orvane schema"},
    {"record has no field", false, "",
     "the path traverses into a record type that does not declare this field; check the nested record structure "
     "in the schema"},
    {"accesses a field of a non-record type", false, "",
     "dot-access (`.field`) is only valid on record types; the preceding segment resolves to a scalar or entity, "
     "not a record"},
    {"exceeds the maximum allowed window", false, "",
     "every temporal `within` window is capped by the event schema's `max_window` (default 24h); either shorten "
     "this window or raise the cap with a `max_window = <interval>` directive at the top of the event schema"},
    {"a `tp` variable must be declared `Timepoint`", false, "",
     "`tp(t)` binds `t` to the current timepoint index; declare the binder as `Timepoint` (`exists (t: Timepoint)` "
     "or `for (t: Timepoint)`), and use a separate variable for data fields"},
    {"does not vary with the current timepoint", false, "",
     "every temporal conjunct must reference at least one event (predicate match, `formerly`, `previous`, or "
     "`tp`); a conjunct that depends only on `context` is a static guard and belongs in a Orvane `when { … }` "
     "clause instead"},
    {"does not name a declared event", false, "",
     "check the action name and event kind; event kinds are typically `request` or `response` and derive from the "
     "schema"},
    {"mentions field", false, "which is not declared",
     "check the field name against the event schema; the declared fields are listed in the error above"},
    {"not range-restricted", false, "exists",
     "an `exists` variable must appear in a positive predicate field binding, `tp(var)`, or `(agg) == var` within "
     "the body"},
    {"not range-restricted by a preceding conjunct", false, "",
     "filters (ordering comparisons and negations) require their variables to be bound by an earlier conjunct in "
     "the same `&&` chain; reorder so the binding predicate comes first"},
    {"aggregate", false, "immediate operand",
     "aggregates (`sum`/`count`) can only appear directly as one side of a comparison (e.g. `(count …) == n`), not "
     "nested inside other terms or passed as predicate arguments"},
    {"not in its `for` domain", false, "",
     "the `sum` bound variable must be declared in the `for` list so its values are collected for aggregation"},
    {"used in the aggregation body but is bound by neither", false, "",
     "every free variable in a `where` body must be bound by the `for` list or an enclosing `exists`; add it to "
     "`for`"},
}};

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The window's length in seconds, or nothing on overflow.
std::optional<std::int64_t> seconds(const ast::Interval& w) {
  std::int64_t out = 0;
  // The builtin returns true when the exact product does not fit, and `out` then holds a wrapped
  // value that must not be used. An amount of 2^62 with a unit of 60 seconds takes this exit.
  if (__builtin_mul_overflow(w.amount, ast::unit_seconds(w.unit), &out)) return std::nullopt;
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

// Visits every node of the condition, and reports at most one error for each window, placed on the
// node that carries it. A window equal to the cap passes, since only a greater length is refused.
void check_windows(const ast::Condition& condition, const ast::Interval& max_window, std::vector<LeafError>& out) {
  // A cap whose own length overflows is clamped in the direction of its sign. A huge positive cap
  // becomes the largest 64-bit value, so no representable window exceeds it; a huge negative one
  // becomes the smallest, so every positive window does.
  const std::int64_t max = seconds(max_window).value_or(max_window.amount < 0 ? kMin : kMax);
  const std::string max_text = max_window.render();
  walk(condition, [&](const ast::Condition& node) {
    const ast::WithinSpec* within = nullptr;
    // A node holds exactly one kind, so at most one of these three tests sets `within`; for other
    // kinds it stays null and the node is skipped.
    if (const auto* f = std::get_if<ast::Formerly>(&node.kind)) within = &f->within;
    if (const auto* p = std::get_if<ast::Previous>(&node.kind)) within = &p->within;
    if (const auto* s = std::get_if<ast::Since>(&node.kind)) within = &s->within;
    // A window that does not hold a literal interval has no length to compare, and is passed over
    // here.
    const auto* w = within ? std::get_if<ast::Interval>(&within->kind) : nullptr;
    if (w == nullptr) return;
    const std::string text = w->render();
    const auto length = seconds(*w);
    // The sign is tested before the overflow, so a negative amount too large to convert is
    // reported as not positive rather than as too large. The overflow test in turn has to precede
    // the comparison, which dereferences `length`.
    if (w->amount <= 0) {
      out.push_back({fill_template(kWindowNotPositive, {text}), node.span});
    } else if (!length) {
      out.push_back({fill_template(kWindowOverflow, {text}), node.span});
    } else if (*length > max) {
      // The cap is passed twice because the template names it both as the limit exceeded and as
      // the length to shorten to.
      out.push_back({fill_template(kWindowTooLong, {text, max_text, max_text}), node.span});
    }
  });
}

// Puts each id in double quotes, with no escaping of quotes inside it, in the order given.
std::vector<std::string> enum_choices(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) out.push_back("\"" + id + "\"");
  return out;
}

// Looks up the type of every entity literal in the condition and, for an enum type, its id as
// well. Errors carry the span of the enclosing condition node, not of the term. The `return`
// statements in the inner lambda end the work on one term only, so several bad literals in one
// condition are all reported.
void check_entity_types(const ast::Condition& condition, const schema_info::SchemaInfo& info,
                        std::vector<LeafError>& out) {
  walk(condition, [&](const ast::Condition& node) {
    visit_own_terms(node, [&](const ast::Term& term) {
      const auto* entity = std::get_if<ast::Entity>(&term.kind);
      // Action references are left out: they are not looked up among the entity types.
      if (entity == nullptr || is_action_ref(entity->type)) return;
      // The last `::` splits namespace from name, so `A::B::C` gives `A::B` and `C`. A type
      // without `::` is looked up with no namespace at all, which is distinct from an empty one.
      const auto at = entity->type.rfind("::");
      std::optional<std::string> ns;
      std::string name = entity->type;
      if (at != std::string::npos) {
        ns = entity->type.substr(0, at);
        name = entity->type.substr(at + 2);
      }
      const auto handle = info.entity_type(ns, name);
      if (!handle) {
        const auto known = info.known_entity_refs();
        const std::string hint =
            known.empty() ? std::string(kNoEntityTypes) : fill_template(kKnownEntityTypes, {joined(known, ", ")});
        out.push_back({fill_template(kUnknownEntityType, {entity->type, hint}), node.span});
        return;
      }
      const auto ids = handle->enum_eids();
      // A type without a list of ids is not an enum, and any id is accepted for it. The empty
      // optional has to be tested before it is searched.
      if (!ids || std::ranges::find(*ids, entity->id) != ids->end()) return;
      out.push_back({fill_template(kEnumHead, {entity->type}) + "\"" + entity->id + "\"" +
                         fill_template(kEnumTail, {joined(enum_choices(*ids), ", ")}),
                     node.span});
    });
  });
}

// Resolves the `context`, `principal` and `resource` paths of the condition against one action;
// the caller repeats it for each action the rule covers. A lookup result that matches none of the
// tested alternatives adds no error.
void check_context_fields(const ast::Condition& condition, const schema_info::ActionHandle& action,
                          const orvaneify::ScopeConstraint& principal, const orvaneify::ScopeConstraint& resource,
                          std::vector<LeafError>& out) {
  walk(condition, [&](const ast::Condition& node) {
    visit_own_terms(node, [&](const ast::Term& term) {
      if (const auto* field = std::get_if<ast::ContextField>(&term.kind)) {
        if (field->path.empty()) return;
        const auto found = action.resolve_context_path(field->path);
        if (std::holds_alternative<ContextLookup::NoSuchField>(found.v)) {
          // The first segment is used for both the field and the `context.` path, so for
          // `context.a.b` with no `a` the message speaks of `context.a`.
          const std::string& first = field->path.front();
          out.push_back({fill_template(kNoContextField, {action.predicate_ref(), first, first}), node.span});
        } else if (const auto* missing = std::get_if<ContextLookup::MissingField>(&found.v)) {
          out.push_back({fill_template(kMissingField, {missing->segment, joined(field->path, ".")}), node.span});
        } else if (const auto* not_record = std::get_if<ContextLookup::NotARecord>(&found.v)) {
          out.push_back({fill_template(kContextNotRecord, {not_record->segment}), node.span});
        }
        return;
      }
      const auto* scope = std::get_if<ast::ScopeField>(&term.kind);
      // A path of one segment is the bare `principal` or `resource`, with no attribute to resolve.
      if (scope == nullptr || scope->path.size() < 2) return;
      const std::string& root = scope->path.front();
      if (root != "principal" && root != "resource") return;
      const std::vector<std::string> rest(scope->path.begin() + 1, scope->path.end());
      const std::string path_text = root + "." + joined(rest, ".");
      // The scope constraint has to belong to the same root as the path. For `principal.team.name`
      // the root is `principal`, `rest` is `team`, `name`, and the rule's principal constraint is
      // the one passed.
      const auto found = action.resolve_scope_path(root, rest, root == "principal" ? &principal : &resource);
      if (const auto* missing = std::get_if<ScopePath::MissingAttribute>(&found.v)) {
        // The separator closes one backtick pair and opens the next, so two types `A` and `B` come
        // out separately quoted inside the template's own pair.
        out.push_back({fill_template(kScopeMissing, {path_text, root, joined(missing->entity_types, "`, `"),
                                                     missing->attribute, root}),
                       node.span});
      } else if (const auto* not_record = std::get_if<ScopePath::NotARecord>(&found.v)) {
        out.push_back({fill_template(kScopeNotRecord, {not_record->segment, path_text}), node.span});
      } else if (const auto* ambiguous = std::get_if<ScopePath::Ambiguous>(&found.v)) {
        out.push_back({fill_template(kScopeAmbiguous, {path_text, root, joined(ambiguous->types, "`, `")}), node.span});
      }
    });
  });
}

// Returns a copy of the first matching row's help, or nothing when no row fits, in which case the
// finding is rendered without help.
std::optional<std::string> temporal_help(std::string_view message) {
  for (const auto& row : kHelps) {
    const bool first = row.prefix ? message.starts_with(row.first) : message.find(row.first) != std::string_view::npos;
    if (!first) continue;
    // A row whose second needle is missing does not end the search; later rows are still tried.
    if (!row.second.empty() && message.find(row.second) == std::string_view::npos) continue;
    return std::string(row.help);
  }
  return std::nullopt;
}

// Findings come out in field order, and within a field in the order the checks run. A failure in
// one check does not stop the ones after it, so a single condition can yield several findings.
std::vector<TemporalFinding> TemporalDialect::validate(const std::vector<api::TemporalField>& fields,
                                                       const dialect::DialectContext& context) const {
  std::vector<TemporalFinding> out;
  // Leaves before the schema information is built, which is needed only when there is a condition
  // to check.
  if (fields.empty()) return out;
  const auto info = schema_info::SchemaInfo::from_validator_schema(context.schema.shared());
  // Static so that `events` can refer to it for the whole call. Without an event schema,
  // conditions are checked against this default-constructed one, including its `max_window`.
  static const event_schema::DerivedEventSchema kNoEvents{};
  const event_schema::DerivedEventSchema& events = context.event_schema ? *context.event_schema : kNoEvents;
  for (const auto& field : fields) {
    const std::uint64_t b = field.temporal.span.start;
    const std::uint64_t e = field.temporal.span.end;
    const auto place = [&](std::vector<LeafError>& found) {
      for (auto& f : found) {
        if (f.span) {
          // Spans from the checks are relative to the condition's text. With the text starting at
          // 120, a span of 5 to 9 becomes 125 to 129. An error without a span is laid over the
          // whole text instead.
          out.push_back({std::move(f.message), b + f.span->start, b + f.span->end});
        } else {
          out.push_back({std::move(f.message), b, e});
        }
      }
      // The vector is reused for the next group of checks, and its messages have just been moved
      // out. Left in place, the old entries would be reported a second time.
      found.clear();
    };
    const ast::Condition& condition = field.temporal.condition;
    if (auto message = event_schema::validate_condition(condition, events)) out.push_back({std::move(*message), b, e});
    std::vector<LeafError> found;
    check_windows(condition, events.max_window, found);
    place(found);
    check_entity_types(condition, info, found);
    for (const auto& ref : field.actions) {
      const auto action = info.action(ref.ns, ref.id);
      // Actions that the schema does not resolve, or that admit no environment under the rule's
      // principal and resource constraints, are skipped, so their context types raise no errors.
      // The condition is checked afresh for each remaining action, and a path that is wrong for
      // two of them adds two errors.
      if (action && action->admits_any_env(&field.principal, &field.resource)) {
        check_context_fields(condition, *action, field.principal, field.resource, found);
      }
    }
    check_timepoints(field, found);
    check_types(field, info, found);
    check_sums(field, found);
    place(found);
  }
  return out;
}

dialect::Rendered TemporalDialect::render(TemporalFinding finding, const error::SourceText& source) const {
  // The help has to be looked up before the message is moved into the error below. It is an owned
  // string, so it does not depend on the message afterwards.
  auto help = temporal_help(finding.message);
  return error::dialect_error("temporal", std::move(finding.message), std::move(help), source, finding.start,
                              finding.end);
}

}  // namespace vestrin_language::extension::temporal::validate
