#include "vestrin_language/api/lower/lower.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "orvane_policy_core/ast/expr_builder.h"
#include "orvane_policy_core/est/ast_text.h"
#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/kernel/message_template.h"
#include "orvane_policy_core/parser/cst_to_ast/text_readers.h"
#include "orvane_policy_core/validator/orvane_schema/from_text.h"
#include "orvane_policy_core/validator/orvane_schema/printer.h"
#include "orvane_policy_core/validator/schema/hierarchy_bound.h"
#include "vestrin_language/event_schema/derive.h"
#include "vestrin_language/event_schema/document_view.h"
#include "vestrin_language/event_schema/parse.h"
#include "vestrin_language/event_schema/pin.h"
#include "vestrin_language/event_schema/relativize.h"
#include "vestrin_language/orvaneify/hoisted_leaves.h"
#include "vestrin_language/orvaneify/schema_augment.h"

namespace vestrin_language::api {

namespace orvane = orvane_policy_core::ast;
using orvane_policy_core::kernel::fill_template;

namespace {

// `document` without its entity types (every namespace kept, with its other parts).
SchemaDocument copy_without_entity_types(const SchemaDocument& document) {
  SchemaDocument out;
  for (const auto& [key, definition] : document.namespaces) {
    auto& copy = out.namespaces[key];
    copy.common_types = definition.common_types;
    copy.actions = definition.actions;
    copy.annotations = definition.annotations;
  }
  return out;
}

// Trades the entity types of each namespace of `base` with those of the same namespace of
// `document`: done twice, both are as before.
void swap_entity_types(SchemaDocument& base, SchemaDocument& document) {
  for (auto& [key, definition] : base.namespaces) {
    if (auto at = document.namespaces.find(key); at != document.namespaces.end()) {
      std::swap(definition.entity_types, at->second.entity_types);
    }
  }
}

// The driver's own messages, one table; the steps' messages are wrapped by these.
enum class Message {
  NotStatic,
  DuplicateId,
  SchemaAugmentation,
  ProviderSchemaAugmentation,
  AssembleFragment,
  DefaultEventSchema,
  TextTooLarge,
  SetTextTooLarge,
  TemporalTooDeep,
};

std::string_view message_template(Message m) {
  switch (m) {
    case Message::NotStatic: return "policy is not static (contains a template slot): {}";
    case Message::DuplicateId: return "duplicate policy id `{}`: {}";
    case Message::SchemaAugmentation: return "schema augmentation failed: {}";
    case Message::ProviderSchemaAugmentation: return "provider schema augmentation failed: {}";
    case Message::AssembleFragment: return "assemble augmented schema fragment: {}";
    case Message::DefaultEventSchema: return "internal: the built-in event schema does not read: {}";
    case Message::TextTooLarge:
      return "the Orvane text of this expression would write out more than {} expression nodes (the text "
             "repeats each part the lowering shares, such as the path before each step of a `has` test); "
             "shorten it";
    case Message::SetTextTooLarge:
      return "the Orvane text of this policy set would write out more than {} expression nodes or {} bytes in all "
             "(the text repeats each part the lowering shares, such as the path before each step of a `has` test); "
             "write fewer or shorter policies";
    case Message::TemporalTooDeep:
      return "this temporal condition nests `formerly`, `previous`, `since` or an aggregate inside another and is "
             "nested more than {} levels deep; nest it less deeply";
  }
  return "";
}

std::string message(Message m, std::initializer_list<std::string_view> args) {
  return fill_template(message_template(m), args);
}

Error orvaneify_error(std::string text, const error::SourceText& source, std::optional<error::Span> span) {
  std::optional<error::SourceLoc> loc;
  if (span) loc = error::SourceLoc::make(*span, source);
  return Error{Error::Orvaneify{error::OrvaneifyError(std::move(text), std::move(loc))}};
}

namespace tast = extension::temporal::ast;

// Where a temporal condition is nested past `max_temporal_depth` (conditions and aggregates
// counted, a node per level, from each of its top parts: the runtime decides those one by one, so
// a long chain at the top is many shallow conditions) while holding a temporal operator inside
// another: the span of the first node found past the bound, or none. Such nestings are decided by
// keeping each operand's value per position, which the runtime does to a fixed depth; refused
// here, none reaches a walk of the history per level. Asked of the condition as written (pins
// injected): its relativized form is as deep but for a guard `mu && ...` per operator, each a
// level, and the key test below a keyed node, which the runtime's depth allows for. Walks with its
// own stack.
std::optional<tast::Span> too_deep(const tast::Condition& root) {
  struct At {
    const tast::Condition* condition;
    std::size_t depth;
    std::size_t temporal;  // temporal operators and aggregates on the way, this one included
  };
  std::vector<tast::TopPart> parts;
  tast::top_parts(root, parts);
  std::vector<At> work;
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) work.push_back({part->node, 1, 0});
  std::optional<tast::Span> deepest;
  bool nested = false;
  auto terms = [&](const tast::Term& term, const At& at, auto& self) -> void {
    if (const auto* agg = std::get_if<tast::Agg>(&term.kind)) {
      const tast::Condition* body = nullptr;
      if (const auto* sum = std::get_if<tast::Sum>(&agg->agg->kind)) body = &*sum->body;
      if (const auto* count = std::get_if<tast::Count>(&agg->agg->kind)) body = &*count->body;
      if (body != nullptr) work.push_back({body, at.depth + 2, at.temporal + 1});
    } else if (const auto* array = std::get_if<tast::Array>(&term.kind)) {
      for (const tast::Term& item : *array->items) self(item, at, self);
    }
  };
  while (!work.empty()) {
    const At at = work.back();
    work.pop_back();
    if (at.temporal >= 2) nested = true;
    if (at.depth > max_temporal_depth && !deepest) deepest = at.condition->span;
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          const At next{nullptr, at.depth + 1, at.temporal};
          const At inside{nullptr, at.depth + 1, at.temporal + 1};
          if constexpr (std::is_same_v<K, tast::And> || std::is_same_v<K, tast::Or>) {
            work.push_back({&*k.left, next.depth, next.temporal});
            work.push_back({&*k.right, next.depth, next.temporal});
          } else if constexpr (std::is_same_v<K, tast::Not> || std::is_same_v<K, tast::Exists>) {
            work.push_back({&*k.body, next.depth, next.temporal});
          } else if constexpr (std::is_same_v<K, tast::Formerly> || std::is_same_v<K, tast::Previous>) {
            work.push_back({&*k.body, inside.depth, inside.temporal});
            if constexpr (std::is_same_v<K, tast::Previous>) {
              if (const tast::Condition* key = tast::key_of(k)) work.push_back({key, inside.depth, inside.temporal});
            }
          } else if constexpr (std::is_same_v<K, tast::Since>) {
            work.push_back({&*k.left, inside.depth, inside.temporal});
            work.push_back({&*k.anchor, inside.depth, inside.temporal});
            if (const tast::Condition* key = tast::key_of(k)) work.push_back({key, inside.depth, inside.temporal});
          } else if constexpr (std::is_same_v<K, tast::Comparison>) {
            terms(k.lhs, at, terms);
            terms(k.rhs, at, terms);
          } else if constexpr (std::is_same_v<K, tast::Predicate>) {
            for (const auto& arg : k.args) terms(arg.value, at, terms);
          }
        },
        at.condition->kind);
  }
  return nested ? deepest : std::nullopt;
}

// An engine error as the Vestrin error holds it: its display text and its debug form.
EngineError engine_error(std::string display, std::string debug) {
  return EngineError{std::make_shared<const std::string>(std::move(display)), std::move(debug)};
}

// The nodes the text of `root` writes, each use of a shared part counted, counted up to `cap + 1`
// at most: a plain walk, which meets a shared part at each use as the text writes it.
std::size_t printed_nodes_up_to(const orvane::Expr& root, std::size_t cap, std::vector<const orvane::Expr*>& pending) {
  pending.assign(1, &root);
  std::size_t visited = 0;
  while (!pending.empty() && visited <= cap) {
    const orvane::Expr* node = pending.back();
    pending.pop_back();
    ++visited;
    orvane_policy_core::ast::expr_detail::for_each_child<orvane::Expr>(
        node->expr_kind(), [&](const orvane::Expr& child) { pending.push_back(&child); });
  }
  return visited;
}

// The first node, in post-order, whose text would write out more than `max_printed_nodes`
// nodes (so a smallest one), or null. The text writes a shared subtree at each use; the count
// visits each distinct node once and stops growing past the bound, so it costs the shared tree.
// `pending` is the caller's, kept between calls for its room.
const orvane::Expr* past_printed_bound(const orvane::Expr& root, std::vector<const orvane::Expr*>& pending) {
  // Most trees share nothing and stay far below the bound: the plain count settles them
  // without the table.
  if (printed_nodes_up_to(root, max_printed_nodes, pending) <= max_printed_nodes) return nullptr;

  std::unordered_map<const orvane::Expr*, std::size_t> written;
  struct Frame {
    const orvane::Expr* node;
    bool children_done;
  };
  std::vector<Frame> stack{{&root, false}};
  while (!stack.empty()) {
    const Frame frame = stack.back();
    stack.pop_back();
    if (written.contains(frame.node)) continue;
    if (!frame.children_done) {
      stack.push_back({frame.node, true});
      orvane_policy_core::ast::expr_detail::for_each_child<orvane::Expr>(
          frame.node->expr_kind(), [&](const orvane::Expr& child) {
            if (!written.contains(&child)) stack.push_back({&child, false});
          });
      continue;
    }
    std::size_t nodes = 1;
    orvane_policy_core::ast::expr_detail::for_each_child<orvane::Expr>(
        frame.node->expr_kind(), [&](const orvane::Expr& child) { nodes += written.at(&child); });
    if (nodes > max_printed_nodes) return frame.node;
    written.emplace(frame.node, nodes);
  }
  return nullptr;
}

bool is_any_id(std::string_view text) {
  return orvane_policy_core::parser::cst_to_ast::from_normalized_str<orvane::AnyId>(text).has_value();
}

// The service's event schema; the built-in one when the service schema carries none.
std::expected<std::shared_ptr<const event_schema::EventSchema>, std::string> event_schema_of(
    const service_schema::ServiceSchema& service) {
  if (service.event_schema) return service.event_schema;
  const auto& builtin = event_schema::builtin_event_schema();
  if (!builtin) return std::unexpected(message(Message::DefaultEventSchema, {builtin.error()}));
  return *builtin;
}

orvane::Effect to_orvane(ast::Effect effect) {
  return effect == ast::Effect::Permit ? orvane::Effect::Permit : orvane::Effect::Forbid;
}

std::vector<ActionRef> action_refs(const std::vector<orvaneify::ActionKey>& keys) {
  std::vector<ActionRef> out;
  out.reserve(keys.size());
  for (const auto& key : keys) out.push_back(action_ref(key));
  return out;
}

struct PolicyLowering {
  orvane::PolicySet& set;
  orvaneify::LoweringContext& context;
  const error::SourceText& source;
  std::vector<std::string>& ids;
  std::vector<error::Span>& spans;
  // Each annotation key's reading, read once per lowering: a set repeats a few keys many times.
  std::map<std::string, std::optional<orvane::AnyId>, std::less<>> annotation_keys{};

  const std::optional<orvane::AnyId>& annotation_key(const std::string& text) {
    auto found = annotation_keys.find(text);
    if (found != annotation_keys.end()) return found->second;
    auto key = orvane_policy_core::parser::cst_to_ast::from_normalized_str<orvane::AnyId>(text);
    return annotation_keys.emplace(text, key ? std::optional(*std::move(key)) : std::nullopt).first->second;
  }

  std::expected<void, Error> run(const ast::Policy& policy, std::string id) {
    context.policy_id = id;
    context.next_attribute = 0;
    orvaneify::ScopedAction scope = orvaneify::scoped_action(policy.scope.action);
    context.principal = orvaneify::scope_constraint(policy.scope.principal);
    context.resource = orvaneify::scope_constraint(policy.scope.resource);
    const std::uint64_t slots_before = context.slots_lowered;
    // The clauses joined by `&&` in order, each `unless` negated, all located at the policy.
    std::optional<orvane::Expr> condition;
    for (const ast::Cond& cond : policy.conds) {
      auto lowered = orvaneify::lower_expr(cond.body, scope, context, source);
      if (!lowered) return std::unexpected(orvaneify_error(lowered.error().message, source, lowered.error().span));
      orvane::Expr clause = cond.kind == ast::CondKind::Unless
                                ? orvaneify::lower_unary(ast::UnaryOp::Not, *std::move(lowered), source, policy.span)
                                : *std::move(lowered);
      condition = condition ? orvaneify::lower_binary(ast::BinaryOp::And, *std::move(condition), std::move(clause),
                                                      source, policy.span)
                            : std::move(clause);
    }
    orvane_policy_core::parser::Loc loc = orvaneify::at(source, policy.span);
    if (!condition) condition.emplace(orvane::Expr::Lit{orvane::Literal(true)}, std::optional(loc));

    // Keys that are not identifiers have no place in a policy; they are dropped.
    orvane::Annotations annotations;
    for (const ast::Annotation& annotation : policy.annotations) {
      const std::optional<orvane::AnyId>& key = annotation_key(annotation.key);
      if (!key) continue;
      annotations.insert_or_assign(*key, orvane::Annotation{annotation.value.value_or(""), std::nullopt});
    }

    orvane::TemplateBody body(orvane::PolicyID(id), std::move(loc),
                              std::make_shared<const orvane::Annotations>(std::move(annotations)),
                              to_orvane(policy.effect), orvane::PrincipalConstraint{policy.scope.principal},
                              policy.scope.action, orvane::ResourceConstraint{policy.scope.resource},
                              std::move(condition));
    // Only a lowered slot puts one in the condition; a condition without one is not searched.
    auto fixed = orvane::StaticPolicy::try_from(context.slots_lowered == slots_before
                                                    ? orvane::Template::from_vouched_slot_free_condition(std::move(body))
                                                    : orvane::Template::from(std::move(body)));
    if (!fixed) {
      return std::unexpected(orvaneify_error(message(Message::NotStatic, {fixed.error().message()}), source, policy.span));
    }
    if (auto added = set.add_static(*std::move(fixed)); !added) {
      return std::unexpected(orvaneify_error(message(Message::DuplicateId, {id, added.error().message()}), source,
                                             std::nullopt));
    }
    ids.push_back(std::move(id));
    spans.push_back(policy.span);
    return {};
  }
};

}  // namespace

namespace {

std::expected<Lowered, Error> lower_set(const policy_set::ParsedPolicySet& parsed, std::string_view schema_text,
                                        std::optional<std::string_view> distincter, Kept kept,
                                        bool take_temporal_conditions) {
  // 1. The distincter names the policies, so it must be an identifier.
  if (distincter && !is_any_id(*distincter)) return std::unexpected(Error{Error::InvalidDistincter{std::string(*distincter)}});

  // 2. Events, derived over the schema document.
  auto events_source = event_schema_of(parsed.service_schema);
  if (!events_source) return std::unexpected(Error{Error::EventSchema{events_source.error()}});
  auto converted = orvane_policy_core::validator::orvane_schema::from_orvaneschema_str(schema_text);
  if (!converted) {
    return std::unexpected(Error{Error::EventSchema{event_schema::action_schema_parse_error(converted.error().message())}});
  }
  // The view is a second index of the document, needed for the derivation only: freed before
  // the engine's schema is built, when a large schema's memory peaks.
  // Every action's events are read only by a caller keeping them or their signatures, and by
  // the temporal fields; else the events of each run of like actions' first give the same
  // checks, decision kinds and pins, at a few events rather than three an action. The whole
  // list is derived after the policies where they hoist a temporal field.
  bool every_event = (kept.event_schema && !kept.event_schema_for_temporal_only) || kept.event_signatures;
  auto derive_events = [&]() -> std::expected<std::shared_ptr<const event_schema::DerivedEventSchema>, Error> {
    auto view = event_schema::DocumentSchemaView::make(converted->fragment);
    if (!view) return std::unexpected(Error{Error::EventSchema{view.error()}});
    auto derived = every_event ? event_schema::derive(**events_source, *view)
                               : event_schema::derive_shapes(**events_source, *view);
    if (!derived) return std::unexpected(Error{Error::EventSchema{derived.error()}});
    return std::make_shared<const event_schema::DerivedEventSchema>(*std::move(derived));
  };
  auto derived = derive_events();
  if (!derived) return std::unexpected(std::move(derived).error());
  std::shared_ptr<const event_schema::DerivedEventSchema> events = *std::move(derived);

  // 3-4. One context for the set; the policies in text order.
  Lowered out;
  out.source = parsed.source;
  orvaneify::LoweringContext context;
  context.take_temporal_conditions = take_temporal_conditions;
  context.source = parsed.source;
  context.provider_decls = parsed.service_schema.providers ? &*parsed.service_schema.providers : nullptr;
  orvane::PolicySet set;
  PolicyLowering lowering{set, context, parsed.source, out.policy_ids, out.policy_spans};
  const auto& list = parsed.policy_set.policies;
  set.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    // `<distincter>_<i>` or `policy_<i>`.
    std::string id(distincter ? *distincter : std::string_view("policy"));
    id += '_';
    id += std::to_string(i);
    if (auto done = lowering.run(list[i], std::move(id)); !done) return std::unexpected(std::move(done).error());
  }
  if (!every_event && !context.temporal_fields.empty()) {
    // Pins are injected and conditions relativized by each event's own action.
    every_event = true;
    events.reset();
    auto every = derive_events();
    if (!every) return std::unexpected(std::move(every).error());
    events = *std::move(every);
  }

  // 5-8. The base schema, augmented with the hoisted attributes, as the engine's fragment.
  auto document = std::make_shared<SchemaDocument>(std::move(converted->fragment));
  // The base with its contexts inlined, for building the validated schema without converting
  // every hoisted attribute; when inlining fails the adders below report it. The adders touch
  // no entity type, so the base is copied without them and borrows the document's for its build:
  // they are most of a large schema.
  std::optional<SchemaDocument> inlined_base;
  if ((!context.temporal_fields.empty() || !context.provider_fields.empty()) &&
      orvaneify::inline_context_references(*document)) {
    inlined_base = copy_without_entity_types(*document);
  }
  // Adding context attributes changes nothing the targets are worked out from: one table serves
  // both adders.
  orvaneify::ScopeTargets targets(*document);
  if (!context.temporal_fields.empty()) {
    for (auto& field : context.temporal_fields) field.target_actions = targets.of(field.scope);
    if (auto added = orvaneify::add_bool_context_fields(*document, context.temporal_fields); !added) {
      return std::unexpected(orvaneify_error(message(Message::SchemaAugmentation, {added.error()}), parsed.source, std::nullopt));
    }
  }
  if (!context.provider_fields.empty()) {
    for (auto& field : context.provider_fields) field.target_actions = targets.of(field.scope);
    if (auto added = orvaneify::add_provider_context_fields(*document, context.provider_fields); !added) {
      return std::unexpected(
          orvaneify_error(message(Message::ProviderSchemaAugmentation, {added.error()}), parsed.source, std::nullopt));
    }
  }
  // A hierarchy that a linear count already shows too large fails step 17 without being
  // converted; every earlier step still runs, so its failures still come first.
  const auto too_large = orvane_policy_core::validator::schema::hierarchy_surely_too_large(*document);
  // The validated schema (step 17) is built here when the small build stands for the whole; the
  // augmented document is converted only otherwise.
  std::optional<orvane_policy::Schema> validated;
  if (inlined_base && !too_large) {
    swap_entity_types(*inlined_base, *document);
    auto built = orvaneify::augmented_validator_schema(*inlined_base, context.temporal_fields, context.provider_fields,
                                                       orvane_policy_core::extensions::Extensions::all_available());
    swap_entity_types(*inlined_base, *document);
    if (built) validated.emplace(*std::move(built));
  }
  std::optional<orvane_policy::SchemaFragment> fragment;
  if (!validated) {
    auto converted_document = orvane_policy::SchemaFragment::try_from(std::shared_ptr<const SchemaDocument>(document));
    if (!converted_document) {
      return std::unexpected(orvaneify_error(message(Message::AssembleFragment, {converted_document.error().message()}),
                                             parsed.source, std::nullopt));
    }
    fragment.emplace(*std::move(converted_document));
  }
  // Nothing below reads the document but the caller; a validated schema the caller does not keep
  // has passed step 17 already.
  if (!kept.schema_fragment) document.reset();
  const bool validated_early = validated.has_value();
  if (!kept.schema) validated.reset();

  // 9. The hoisted leaves leave the context through the store; nothing else of it is read again.
  orvaneify::HoistedLeaves leaves;
  leaves.insert(std::move(context.temporal_fields));
  leaves.insert(std::move(context.provider_fields));
  std::vector<orvaneify::ContextField> temporal_fields = leaves.take<orvaneify::ContextField>();
  std::vector<orvaneify::ProviderField> provider_fields = leaves.take<orvaneify::ProviderField>();

  // 10. Pins injected.
  for (orvaneify::ContextField& field : temporal_fields) event_schema::inject_pins(field.temporal.condition, *events);

  // 11. The public policy set; the core set stays readable inside it.
  auto policies = orvane_policy::PolicySet::try_from(std::move(set));
  if (!policies) {
    return std::unexpected(Error{Error::PolicySet{engine_error(policies.error().message(), policies.error().debug_form())}});
  }
  out.policies = std::make_shared<const orvane_policy::PolicySet>(*std::move(policies));
  out.policy_set = std::shared_ptr<const orvane::PolicySet>(out.policies, &out.policies->ast());

  // 12. The runtime's temporal fields.
  for (orvaneify::ContextField& field : temporal_fields) {
    out.temporal_fields.push_back(TemporalField{std::move(field.name), action_refs(field.target_actions),
                                                action_scope(field.scope), std::move(field.principal),
                                                std::move(field.resource), std::move(field.temporal)});
  }

  // 13-15. Universal pins: relativized copies and partition keys.
  std::vector<event_schema::UniversalPin> pins;
  if (!events->events.empty()) pins = event_schema::universal_pins(events->events);
  auto refuse_deep = [&](const TemporalField& field, const tast::Condition& condition) -> std::optional<Error> {
    auto span = too_deep(condition);
    if (!span) return std::nullopt;
    // Spans are relative to the temporal block (a node the rewrite made carries its operator's).
    const std::size_t start = field.temporal.span.start + span->start;
    const std::size_t end = field.temporal.span.start + span->end;
    return orvaneify_error(message(Message::TemporalTooDeep, {std::to_string(max_temporal_depth)}), parsed.source,
                           error::Span{start, end});
  };
  for (const TemporalField& field : out.temporal_fields) {
    if (auto refused = refuse_deep(field, field.temporal.condition)) return std::unexpected(std::move(*refused));
    if (pins.empty()) {
      out.relativized_temporal_fields.push_back(field);
      continue;
    }
    auto rewritten = event_schema::relativize(field.temporal.condition, *events, pins);
    if (!rewritten) {
      std::size_t start = field.temporal.span.start + rewritten.error().span.start;
      std::size_t end = field.temporal.span.start + rewritten.error().span.end;
      return std::unexpected(orvaneify_error(rewritten.error().message, parsed.source, error::Span{start, end}));
    }
    // The field with the rewritten condition, its own never copied.
    out.relativized_temporal_fields.push_back(
        TemporalField{field.name, field.actions, field.action_scope, field.principal, field.resource,
                      extension::temporal::Temporal{*std::move(rewritten), field.temporal.span}});
  }
  for (const auto& pin : pins) out.partition_keys.push_back(partition_key(pin.field, pin.value, pin.is_context));

  // 18-19, made before the validated schema, which they do not read: a large schema's derived
  // events are released first when the caller does not keep them.
  // An event whose kind, fields, pins and flag equal those of an earlier event of its kind has the
  // same signature but for its action: copied from that one, without listing its leaves again.
  // Events come action by action, each action's in one order of kinds, so the event as many places
  // back as there are kinds is almost always of the same kind: the map is asked only when it is not.
  if (kept.event_signatures) out.event_signatures.reserve(events->events.size());
  std::map<std::string_view, std::size_t, std::less<>> last_of_kind;
  for (std::size_t i = 0; kept.event_signatures && i < events->events.size(); ++i) {
    const event_schema::DerivedEvent& event = events->events[i];
    std::optional<std::size_t> earlier;
    const std::size_t kinds = last_of_kind.size();
    if (kinds != 0 && kinds <= i && events->events[i - kinds].kind == event.kind) {
      earlier = i - kinds;
    } else {
      auto [last, first] = last_of_kind.try_emplace(event.kind, i);
      if (!first) earlier = std::exchange(last->second, i);
    }
    const event_schema::DerivedEvent* pattern = earlier ? &events->events[*earlier] : nullptr;
    if (pattern != nullptr && pattern->action_type == event.action_type && pattern->decision == event.decision &&
        pattern->pins == event.pins && pattern->fields == event.fields) {
      const EventSignature& like = out.event_signatures[*earlier];
      // Made in its place: a whole signature built apart and moved in cost as much again.
      out.event_signatures.emplace_back(like.namespace_, event.action, like.kind, like.fields, like.pins,
                                        like.decision);
    } else {
      out.event_signatures.push_back(event_signature(event));
    }
  }
  out.decision_kinds = events->decision_kinds();
  if (kept.event_schema && (!kept.event_schema_for_temporal_only || !out.temporal_fields.empty())) {
    out.event_schema = std::move(events);
  }
  events.reset();

  // 16. The runtime's provider fields, each with its declaration when the service has one.
  const auto& declared = parsed.service_schema.providers;
  for (orvaneify::ProviderField& field : provider_fields) {
    std::optional<extension::provider::declarations::ProviderDecl> decl;
    if (declared) {
      auto found = declared->find(field.invocation.name());
      if (found != declared->end() && found->second) decl = *found->second;
    }
    out.provider_fields.push_back(ProviderField{std::move(field.name), action_refs(field.target_actions),
                                                action_scope(field.scope), std::move(field.invocation),
                                                std::move(field.methods), std::move(decl)});
  }

  // 17. The validated schema, from the fragment of step 8 unless built there.
  if (validated_early) {
    if (validated) out.schema = *std::move(validated);
  } else if (too_large) {
    const orvane_policy_core::validator::schema::SchemaError error(*too_large);
    return std::unexpected(Error{Error::OrvaneSchema{engine_error(error.message(), error.debug())}});
  } else {
    auto schema = std::move(*fragment).try_into();
    fragment.reset();
    if (!schema) return std::unexpected(Error{Error::OrvaneSchema{engine_error(schema.error().message(), schema.error().debug())}});
    if (kept.schema) out.schema = *std::move(schema);
  }

  out.schema_fragment = std::move(document);
  return out;
}

}  // namespace

std::expected<Lowered, Error> lower(const policy_set::ParsedPolicySet& parsed, std::string_view schema_text,
                                    std::optional<std::string_view> distincter, Kept kept) {
  return lower_set(parsed, schema_text, distincter, kept, false);
}

std::expected<Lowered, Error> lower(policy_set::ParsedPolicySet&& parsed, std::string_view schema_text,
                                    std::optional<std::string_view> distincter, Kept kept) {
  // Nothing after the walk reads the policies' expressions: only the source and the service.
  return lower_set(parsed, schema_text, distincter, kept, true);
}

namespace {

// The failure of a text that runs out of nodes at the policy at `index`: the expression bound,
// at its smallest crossing expression, when the policy alone passes it; else the set's bound.
Error node_bound_error(const Lowered& lowered, const orvane::Policy& policy, std::size_t index,
                       std::vector<const orvane::Expr*>& pending) {
  if (const auto& condition = policy.get_template()->body().non_scope_condition()) {
    if (const orvane::Expr* crossing = past_printed_bound(*condition, pending)) {
      std::optional<error::Span> span;
      if (const auto& loc = crossing->source_loc()) span = error::Span{loc->start(), loc->end()};
      return orvaneify_error(message(Message::TextTooLarge, {std::to_string(max_printed_nodes)}), lowered.source, span);
    }
  }
  std::optional<error::Span> span;
  if (index < lowered.policy_spans.size()) span = lowered.policy_spans[index];
  return orvaneify_error(
      message(Message::SetTextTooLarge, {std::to_string(max_printed_set_nodes), std::to_string(max_printed_set_bytes)}),
      lowered.source, span);
}

}  // namespace

std::expected<std::string, Error> policy_set_text(const Lowered& lowered) {
  std::vector<const orvane::Expr*> pending;
  // The node bounds first, before anything is written: a set past them would otherwise write
  // tens of megabytes to be thrown away. Each condition's nodes are counted as the writer counts
  // them, up to what is left of its budget, so this costs at most the set's bound in all.
  {
    std::size_t set_nodes_left = max_printed_set_nodes;
    std::size_t index = 0;
    for (const auto& [id, policy] : lowered.policy_set->policies()) {
      if (const auto& condition = policy.get_template()->body().non_scope_condition()) {
        const std::size_t budget = std::min(max_printed_nodes, set_nodes_left);
        const std::size_t nodes = printed_nodes_up_to(*condition, budget, pending);
        if (nodes > budget) return std::unexpected(node_bound_error(lowered, policy, index, pending));
        set_nodes_left -= nodes;
      }
      ++index;
    }
  }
  std::string out;
  // The writer counts the nodes and the bytes as it writes them and stops past a bound.
  orvane_policy_core::est::PolicyTextWriter writer(max_printed_nodes, max_printed_set_nodes, max_printed_set_bytes);
  std::size_t index = 0;
  for (const auto& [id, policy] : lowered.policy_set->policies()) {
    if (index > 0) out += '\n';
    auto written = writer.append(out, policy);
    if (written) {
      ++index;
      continue;
    }
    if (written.error().kind() == orvane_policy_core::est::PrintError::Kind::NodeLimit) {
      return std::unexpected(node_bound_error(lowered, policy, index, pending));
    }
    return std::unexpected(orvaneify_error(written.error().message(), lowered.source, std::nullopt));
  }
  return out;
}

}  // namespace vestrin_language::api

namespace vestrin_language::policy_set {

std::expected<LoweredPolicySet, api::Error> LoweredPolicySet::from_str(std::string_view text,
                                                                       const service_schema::ServiceSchema& service,
                                                                       const policy_schema::PolicySchema& schema,
                                                                       api::Kept kept) {
  auto parsed = ParsedPolicySet::parse(text, service);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  if (auto refused = reject_temporal_arrays(*parsed); !refused) return std::unexpected(std::move(refused).error());
  auto lowered = api::lower(*std::move(parsed), schema.text, std::nullopt, kept);
  if (!lowered) return std::unexpected(std::move(lowered).error());
  return LoweredPolicySet(*std::move(lowered));
}

std::expected<std::string, api::Error> LoweredPolicySet::orvane_schema_str() const {
  auto text = orvane_policy_core::validator::orvane_schema::json_schema_to_orvane_schema_str(*lowered_.schema_fragment);
  if (!text) return std::unexpected(api::Error{api::Error::SchemaSerialize{text.error().message()}});
  return *std::move(text);
}

}  // namespace vestrin_language::policy_set
