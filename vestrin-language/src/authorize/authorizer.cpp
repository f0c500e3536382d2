#include "vestrin_language/authorize/authorizer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "orvane_policy_core/ast/shared_walk.h"
#include "orvane_policy_core/kernel/message_template.h"
#include "vestrin_language/authorize/request.h"

namespace vestrin_language::authorize {

namespace {

using interpreter::value::Event;
using interpreter::value::Record;
using interpreter::value::Value;
using orvane_policy_core::kernel::fill_template;

std::unexpected<std::string> fail(std::string_view text, std::string_view detail) {
  return std::unexpected(fill_template(text, {detail}));
}

}  // namespace

namespace {

std::vector<engine::PreparedField> prepared(std::vector<api::TemporalField> fields) {
  std::vector<engine::PreparedField> out;
  out.reserve(fields.size());
  for (auto& field : fields) out.push_back({std::move(field.name), std::move(field.temporal.condition)});
  return out;
}

}  // namespace

namespace {

namespace core_ast = orvane_policy_core::ast;

// Whether the variable `context` reads the input where `node` holds it as a direct child: only an
// attribute read or a `has` test of another attribute reads less of it.
bool reads_input_through(const core_ast::Expr& node) {
  if (const auto* get = node.as<core_ast::Expr::GetAttr>()) return get->attr == "input";
  if (const auto* has = node.as<core_ast::Expr::HasAttr>()) return has->attr == "input";
  return true;
}

bool is_context(const core_ast::Expr& node) {
  const auto* var = node.as<core_ast::Expr::Var>();
  return var != nullptr && var->var == core_ast::Var::Context;
}

// One walk over a condition. A node is visited once, however many parents share it: its
// judgement depends on its own children alone. Only a node held through a shared holder can be
// met again, so only those are remembered. Nodes are held by address, so the tree walked must
// outlive the walk.
class InputReads {
 public:
  bool reads(const core_ast::Expr& root) {
    if (is_context(root) || root.as<core_ast::Expr::Unknown>() != nullptr) return true;
    // The shared nodes met in this condition (a shared walk's own table; the ranges unused).
    core_ast::shared_walk_detail::ReadRanges met;
    stack_.assign(1, &root);
    while (!stack_.empty()) {
      const core_ast::Expr& node = *stack_.back();
      stack_.pop_back();
      bool reads = false;
      core_ast::shared_walk_detail::for_each_held_child(node.expr_kind(), [&](const core_ast::Expr& child, bool shared) {
        switch (static_cast<core_ast::ExprKindIndex>(child.kind_index())) {
          case core_ast::ExprKindIndex::Var:
            if (is_context(child) && reads_input_through(node)) reads = true;
            return;
          case core_ast::ExprKindIndex::Lit:
          case core_ast::ExprKindIndex::Slot:
            return;
          // What an unknown stands for is not known here.
          case core_ast::ExprKindIndex::Unknown:
            reads = true;
            return;
          default:
            if (shared) {
              if (met.find(&child) != nullptr) return;
              met.emplace(&child, {});
            }
            stack_.push_back(&child);
            return;
        }
      });
      if (reads) return true;
    }
    return false;
  }

 private:
  std::vector<const core_ast::Expr*> stack_;
};

}  // namespace

bool condition_reads_input(const core_ast::Expr& condition) { return InputReads().reads(condition); }

bool policies_read_input(const orvane_policy::PolicySet& policies) {
  // Each template once, its whole condition (the scope's tests beside the clauses), made for its
  // walk and kept until the walk ends, as the walk holds its nodes by address.
  std::unordered_set<const core_ast::Template*> templates;
  InputReads walk;
  for (const auto& [id, policy] : policies.ast().policies()) {
    if (!templates.insert(policy.get_template().get()).second) continue;
    const core_ast::Expr condition = policy.condition();
    if (walk.reads(condition)) return true;
  }
  return false;
}

std::expected<engine::SharedSchema, api::Error> store_schema(const api::SchemaDocument& document) {
  auto orvane_error = [](const orvane_policy::SchemaError& error) {
    api::EngineError engine_error{std::make_shared<const std::string>(error.message()), error.debug()};
    return std::unexpected(api::Error{api::Error::OrvaneSchema{std::move(engine_error)}});
  };
  auto fragment = orvane_policy::SchemaFragment::try_from(document);
  if (!fragment) return orvane_error(fragment.error());
  auto schema = std::move(*fragment).try_into();
  if (!schema) return orvane_error(schema.error());
  return std::make_shared<const orvane_policy::Schema>(*std::move(schema));
}

LoweredParts LoweredParts::from_lowered(api::Lowered lowered, engine::SharedSchema schema) {
  LoweredParts parts;
  // The lowering's public set when it made one; else the core set wrapped (which cannot fail).
  parts.policies = lowered.policies ? std::move(lowered.policies)
                                    : std::make_shared<const orvane_policy::PolicySet>(
                                          orvane_policy::PolicySet::try_from(*lowered.policy_set).value());
  parts.schema = std::move(schema);
  parts.policy_ids = std::move(lowered.policy_ids);
  parts.temporal_fields = prepared(std::move(lowered.temporal_fields));
  parts.relativized_temporal_fields = prepared(std::move(lowered.relativized_temporal_fields));
  parts.partition_keys = std::move(lowered.partition_keys);
  parts.event_signatures = std::move(lowered.event_signatures);
  parts.provider_fields = std::move(lowered.provider_fields);
  parts.decision_kinds.insert(lowered.decision_kinds.begin(), lowered.decision_kinds.end());
  return parts;
}

RulePositions::RulePositions(std::span<const std::string> policy_ids) {
  first_.reserve(policy_ids.size());
  for (std::size_t i = 0; i < policy_ids.size(); ++i) first_.try_emplace(policy_ids[i], i);
}

std::optional<std::size_t> RulePositions::find(std::string_view id) const {
  auto found = first_.find(id);
  if (found == first_.end()) return std::nullopt;
  return found->second;
}

Response decide(engine::PolicyEngineResponse answer, std::span<const std::string> policy_ids) {
  return decide(std::move(answer), RulePositions(policy_ids));
}

Response decide(engine::PolicyEngineResponse answer, const RulePositions& positions) {
  Response response;
  response.decision = answer.decision;
  response.reasons.reserve(answer.reasons.size());
  for (std::string& id : answer.reasons) {
    if (auto index = positions.find(id)) response.reasons.push_back(VestrinRuleRef{std::move(id), *index});
  }
  response.errors = std::move(answer.errors);
  return response;
}

AuthorizerBuilder AuthorizerBuilder::policy_engine(std::unique_ptr<engine::PolicyEngine> engine) && {
  policy_engine_ = std::move(engine);
  return std::move(*this);
}
AuthorizerBuilder AuthorizerBuilder::temporal_engine(std::unique_ptr<engine::TemporalEngine> engine) && {
  temporal_engine_ = std::move(engine);
  return std::move(*this);
}
AuthorizerBuilder AuthorizerBuilder::provider_resolver(std::unique_ptr<engine::ProviderResolver> resolver) && {
  provider_resolver_ = std::move(resolver);
  return std::move(*this);
}
AuthorizerBuilder AuthorizerBuilder::partitioned(bool on) && {
  partitioned_ = on;
  return std::move(*this);
}

AuthorizerBuilder::AuthorizerBuilder(api::Lowered lowered) {
  // The schema the lowering validated from its document, else the document, validated by `build`.
  engine::SharedSchema schema;
  if (lowered.schema) {
    schema = std::make_shared<const orvane_policy::Schema>(*std::move(lowered.schema));
  } else {
    schema_document_ = lowered.schema_fragment;
  }
  lowered_ = LoweredParts::from_lowered(std::move(lowered), std::move(schema));
}

std::expected<Authorizer, api::Error> AuthorizerBuilder::build() && {
  if (schema_document_) {
    auto schema = store_schema(*schema_document_);
    if (!schema) return std::unexpected(std::move(schema.error()));
    lowered_.schema = *std::move(schema);
  }
  const bool default_policy_engine = !policy_engine_;
  if (default_policy_engine) policy_engine_ = std::make_unique<engine::OrvanePolicyEngine>();
  const bool default_temporal = !temporal_engine_;
  // Prepared once, below, and never again: the engine may drop what no condition reads of an event.
  if (default_temporal) {
    temporal_engine_ = std::make_unique<engine::InMemoryTemporalEngine>(engine::InMemoryTemporalEngine::Prepares::once);
  }
  if (auto prepared = policy_engine_->prepare(lowered_.policies, lowered_.schema); !prepared) {
    return std::unexpected(std::move(prepared.error()));
  }
  // The current key's restriction comes either from the engine's partitions or from the
  // rewritten conditions, never from both.
  std::vector<engine::PreparedField>* fields = &lowered_.relativized_temporal_fields;
  if (partitioned_ && !lowered_.partition_keys.empty()) {
    if (!temporal_engine_->supports_partitioning()) return std::unexpected(api::Error{api::Error::PartitioningUnsupported{}});
    temporal_engine_->set_partition_keys(lowered_.partition_keys);
    fields = &lowered_.temporal_fields;
  }
  // The default engine answers no field from a history no field reads: it need not keep one. An
  // engine the host gave is told of every event, whatever it keeps.
  const bool records = !default_temporal || !fields->empty();
  // What the history reads of an event besides its action, kind and time; where that is only
  // the scope entries (and the fields made of them), a request's texts give it.
  const engine::EventReads reads = engine::event_reads(*fields);
  const auto scope_only = [&] {
    for (const auto& field : reads.fields) {
      if (field != "callerPrincipal" && field != "callerResource") return false;
    }
    for (const auto& root : reads.scope) {
      if (root != "principal" && root != "resource") return false;
    }
    return !reads.everything && !reads.context;
  };
  const bool reads_fields = !default_temporal || fields == &lowered_.temporal_fields || !scope_only();
  const bool relativized = fields == &lowered_.relativized_temporal_fields;
  // The engine keeps the fields and what it reads of the signatures; nothing here reads either
  // again, so both are handed over rather than copied (a long condition is a large tree).
  if (auto prepared = temporal_engine_->prepare(std::move(*fields), lowered_.schema, std::move(lowered_.event_signatures));
      !prepared) {
    return std::unexpected(std::move(prepared.error()));
  }
  Authorizer authorizer(std::move(lowered_), std::move(policy_engine_), std::move(temporal_engine_),
                        std::move(provider_resolver_));
  authorizer.records_history_ = records;
  // A host's engine may read the context in ways no walk of the policies shows.
  authorizer.decision_reads_input_ = !default_policy_engine || policies_read_input(*authorizer.lowered_.policies);
  authorizer.history_reads_fields_ = reads_fields;
  authorizer.history_principal_ = reads.fields.contains("callerPrincipal") || reads.scope.contains("principal");
  authorizer.history_resource_ = reads.fields.contains("callerResource") || reads.scope.contains("resource");
  // Where the history reads the input only along named paths, a request's input may come split:
  // the decision reads the engine's form, the history a record of those paths.
  if (reads_fields && default_temporal && relativized && !reads.everything &&
      !reads.context && authorizer.lowered_.provider_fields.empty()) {
    Authorizer::InputPaths paths;
    bool whole = false;
    for (const std::string& path : reads.paths) {
      // Split as the history splits it when it reads (`split_field_path`).
      std::vector<std::string> names = interpreter::value::split_on(path, ".");
      if (names.front() != "input") continue;
      if (names.size() == 1) whole = true;
      names.erase(names.begin());
      paths.push_back(std::move(names));
    }
    if (!whole) authorizer.input_reads_ = std::move(paths);
  }
  return authorizer;
}

std::expected<Authorizer, api::Error> Authorizer::create(api::Lowered lowered) {
  return AuthorizerBuilder(std::move(lowered)).build();
}

Authorizer Authorizer::create(LoweredParts lowered) {
  // Both default engines prepare without fail and partitioning is off, so this cannot fail.
  return *AuthorizerBuilder(std::move(lowered)).build();
}

template <class Make>
std::optional<Authorizer::Observed> Authorizer::observe(std::string_view kind, const Make& recorded) {
  if (records_history_) temporal_engine_->observe(recorded());
  if (!lowered_.decision_kinds.contains(kind)) return std::nullopt;
  return Observed();
}

std::optional<Response> Authorizer::is_authorized(const Event& event) {
  auto observed = observe(event.data.kind, [&] { return std::make_shared<const Event>(event); });
  if (!observed) return std::nullopt;
  auto response = decide_event<Response>(*observed, event);
  if (!response) return Response{Decision::Deny, {}, {std::move(response.error())}};
  return *std::move(response);
}

std::optional<Response> Authorizer::is_authorized(std::shared_ptr<const Event> event) {
  // Held here too: an engine need not keep what it observes.
  auto observed = observe(event->data.kind, [&] { return event; });
  if (!observed) return std::nullopt;
  auto response = decide_event<Response>(*observed, *event);
  if (!response) return Response{Decision::Deny, {}, {std::move(response.error())}};
  return *std::move(response);
}

namespace {

// The context as values made directly when every entry has one, else through expressions that
// are evaluated; both give the same context and the same error.
template <class Temporal>
std::expected<orvane_policy::Context, orvane_policy::ContextCreationError> build_context(
    const Record& request_context, const Temporal& temporal, const std::optional<Value>& providers) {
  if (auto values = api::build_context_values(request_context, temporal.size() + (providers ? 1 : 0))) {
    bool direct = true;
    for (const auto& [name, holds] : temporal) {
      values->emplace_back(name, orvane_policy_core::ast::Value(orvane_policy_core::ast::Literal(bool(holds))));
    }
    if (providers) {
      auto value = api::value_to_core_value(*providers);
      if (value) {
        values->emplace_back("providers", *std::move(value));
      } else {
        direct = false;
      }
    }
    if (direct) return orvane_policy::Context::from_value_pairs(*std::move(values));
  }
  api::ContextPairs pairs = api::build_context(request_context);
  for (const auto& [name, holds] : temporal) {
    pairs.emplace_back(name, orvane_policy::RestrictedExpression::new_bool(holds));
  }
  if (providers) pairs.emplace_back("providers", api::value_to_expr(*providers));
  return orvane_policy::Context::from_pairs(std::move(pairs));
}

}  // namespace

std::expected<const engine::FieldResults*, std::string> Authorizer::evaluate_temporal(const Observed&) {
  temporal_results_.clear();
  // Without a history there is no field to evaluate.
  if (records_history_) {
    if (auto done = temporal_engine_->evaluate_into(temporal_results_); !done) return std::unexpected(std::move(done.error()));
  }
  return &temporal_results_;
}

template <class Answer>
Answer Authorizer::ask_policy_engine(const orvane_policy::Request& request, const RequestStore& store) {
  if constexpr (std::is_same_v<Answer, Decision>) {
    if (store.base != nullptr) return policy_engine_->decide_in_scope(request, *store.base);
    return policy_engine_->decide(request, *store.own);
  } else {
    if (store.base != nullptr) return decide(policy_engine_->is_authorized_in_scope(request, *store.base), rule_positions_);
    return decide(policy_engine_->is_authorized(request, *store.own), rule_positions_);
  }
}

template <class Answer>
std::expected<Answer, std::string> Authorizer::decide_event(const Observed& observed, const Event& event) {
  auto temporal = evaluate_temporal(observed);
  if (!temporal) return fail(texts::temporal_evaluation, temporal.error());

  std::optional<Value> providers;
  if (!lowered_.provider_fields.empty()) {
    Record fields;
    for (const api::ProviderField& field : lowered_.provider_fields) {
      auto value = api::eval_provider(field, event.data, provider_resolver_.get());
      if (!value) return std::unexpected(std::move(value.error()));
      fields.insert(field.name, *std::move(value));
    }
    providers = Value::record(std::move(fields));
  }

  auto context = build_context(event.data.request_context, **temporal, providers);
  if (!context) return fail(texts::context_build, context.error().message());
  return decide_in_context<Answer>(event, *std::move(context));
}

std::shared_ptr<const Event> RequestEvents::event(std::string_view action, std::string_view principal,
                                                  std::string_view resource, bool with_principal, bool with_resource) {
  const auto make = [&] {
    auto made = std::make_shared<Event>();
    made->data.kind = "request";
    made->set_action(action);
    if (with_principal) made->set_principal(principal);
    if (with_resource) made->set_resource(resource);
    return std::shared_ptr<const Event>(std::move(made));
  };
  // A long text is neither kept nor copied into the key.
  if (action.size() > longest_kept || principal.size() > longest_kept || resource.size() > longest_kept) return make();
  key_.clear();
  for (std::string_view text : {action, with_principal ? principal : std::string_view(),
                                with_resource ? resource : std::string_view()}) {
    const auto size = static_cast<std::uint32_t>(text.size());
    key_.append(reinterpret_cast<const char*>(&size), sizeof(size));
    key_.append(text);
  }
  return events_.get(key_, [&](std::string_view) { return make(); });
}

std::shared_ptr<const Event> Authorizer::recorded_request(const RequestTexts& request, RequestInput& input) {
  if (reads_event_fields()) {
    // The record moves into the event, which the decision then reads (of split input, the
    // record of what the history reads, which it alone reads).
    Record* record = std::get_if<Record>(&input);
    if (auto* split = std::get_if<SplitInput>(&input)) record = &split->read;
    return std::make_shared<const Event>(request_event(request, record ? std::move(*record) : Record(), true));
  }
  // Only what the history reads of the event: no input, and the scope entries only where read.
  return request_events_.event(request.action, request.principal, request.resource, history_principal_,
                               history_resource_);
}

template <class Answer>
std::optional<Answer> Authorizer::decide_texts(const RequestTexts& request, RequestInput input) {
  // Made once when both the history and the decision read the whole event.
  std::shared_ptr<const Event> whole;
  const bool split = std::holds_alternative<SplitInput>(input);
  auto observed = observe("request", [&] {
    auto recorded = recorded_request(request, input);
    if (reads_event_fields() && !split) whole = recorded;
    return recorded;
  });
  if (!observed) return std::nullopt;
  const auto denied = [](std::string text) {
    if constexpr (std::is_same_v<Answer, Decision>) {
      return Decision::Deny;
    } else {
      return Response{Decision::Deny, {}, {std::move(text)}};
    }
  };
  if (auto* engine_input = std::get_if<EngineInput>(&input)) {
    if (reads_event_fields()) return denied(std::string(texts::engine_input_read_fields));
    auto answer = decide_texts_input<Answer>(*observed, request, std::move(*engine_input));
    if (!answer) return denied(std::move(answer.error()));
    return *std::move(answer);
  }
  if (auto* split_input = std::get_if<SplitInput>(&input)) {
    // The history has the record of what it reads; the decision reads the input only through
    // the context, which the engine's form makes.
    if (reads_event_fields() && !input_reads_) return denied(std::string(texts::engine_input_read_fields));
    auto answer = decide_texts_input<Answer>(*observed, request, std::move(split_input->engine));
    if (!answer) return denied(std::move(answer.error()));
    return *std::move(answer);
  }
  if (!whole) {
    whole = std::make_shared<const Event>(
        request_event(request, std::move(std::get<Record>(input)), reads_event_fields()));
  }
  auto answer = decide_event<Answer>(*observed, *whole);
  if (!answer) return denied(std::move(answer.error()));
  return *std::move(answer);
}

std::optional<Response> Authorizer::decide_request(const RequestTexts& request, RequestInput input) {
  return decide_texts<Response>(request, std::move(input));
}

std::optional<Decision> Authorizer::decide_request_decision(const RequestTexts& request, RequestInput input) {
  return decide_texts<Decision>(request, std::move(input));
}

template <class Answer>
std::expected<Answer, std::string> Authorizer::decide_texts_input(const Observed& observed, const RequestTexts& texts,
                                                                  EngineInput input) {
  auto temporal = evaluate_temporal(observed);
  if (!temporal) return fail(texts::temporal_evaluation, temporal.error());
  // The context `build_context` makes of the event's: the input under "input", then each field,
  // into the record's map directly. A field named as an entry before it is the context's
  // duplicate key, whose error the pairs' own conversion words.
  namespace core_ast = orvane_policy_core::ast;
  // The map and its entries in one block.
  const bool with_input = input.has_value();
  bool duplicate = false;
  auto values = core_ast::RecordMap::make_shared((with_input ? 1 : 0) + (*temporal)->size(), [&](core_ast::RecordMap& map) {
    // Moved in: a field's duplicate key reads it back from there.
    if (with_input) map.append_sorted("input", *std::move(input));
    for (const auto& [name, holds] : **temporal) {
      if (!map.try_emplace(name, core_ast::Literal(bool(holds))).second) {
        duplicate = true;
        return;
      }
    }
  });
  if (duplicate) {
    api::ContextValuePairs pairs;
    if (with_input) pairs.emplace_back("input", values->at("input"));
    for (const auto& [field, value] : **temporal) pairs.emplace_back(field, core_ast::Value(core_ast::Literal(bool(value))));
    return fail(texts::context_build, orvane_policy::Context::from_value_pairs(std::move(pairs)).error().message());
  }
  std::optional<orvane_policy::Context> context(std::in_place, core_ast::Context::from_values(std::move(values)));
  auto request = request_uids_.request(texts.action, texts.principal, texts.resource, *std::move(context),
                                       lowered_.schema.get(), &action_uids_);
  if (!request) return std::unexpected(std::move(request.error()));
  // The event brings no entities.
  static const Event without_entities;
  auto entities = request_store(without_entities, *request);
  if (!entities) return std::unexpected(std::move(entities.error()));
  return ask_policy_engine<Answer>(*request, *entities);
}

template <class Answer>
std::expected<Answer, std::string> Authorizer::decide_in_context(const Event& event, orvane_policy::Context context) {
  auto request = api::build_request(event, std::move(context), lowered_.schema.get(), &action_uids_);
  if (!request) return std::unexpected(std::move(request.error()));
  auto entities = request_store(event, *request);
  if (!entities) return std::unexpected(std::move(entities.error()));
  return ask_policy_engine<Answer>(*request, *entities);
}

Event request_event(const Authorizer::RequestTexts& texts, Record input, bool with_fields) {
  Event event;
  event.data.kind = "request";
  event.set_action(texts.action);
  if (with_fields) {
    // As `Event::builder(action, "request").principal(..).resource(..)` makes it.
    event.data.fields.reserve(3);  // the principal, the resource and the input
    event.set_principal(texts.principal);
    event.set_resource(texts.resource);
  } else {
    interpreter::value::uid_to_value(texts.principal, event.scope.principal);
    interpreter::value::uid_to_value(texts.resource, event.scope.resource);
  }
  // The members as `field("input", ...)` and `request_context("input", ...)` would add them one
  // by one: the event has no `input` group yet, and an empty object adds none.
  if (input.size() > 0) {
    if (with_fields) event.data.fields.insert("input", Value::record(input));
    event.data.request_context.insert("input", Value::record(std::move(input)));
  }
  return event;
}

std::expected<Authorizer::RequestStore, std::string> Authorizer::request_store(const Event& event,
                                                                               const orvane_policy::Request& request) const {
  if (event.data.entities.empty()) {
    auto base = scope_base_.base_for(request);
    if (!base) return std::unexpected(std::move(base.error()));
    if (*base != nullptr) return RequestStore{*base, std::nullopt};
  }
  auto own = api::build_entities(event, request, lowered_.schema.get());
  if (!own) return std::unexpected(std::move(own.error()));
  return RequestStore{nullptr, *std::move(own)};
}

}  // namespace vestrin_language::authorize
