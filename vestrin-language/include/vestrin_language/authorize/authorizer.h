#pragma once
// The Vestrin authorizer: the request road of the runtime. It owns the lowered policy set, a
// policy engine, a temporal engine holding the history of observed events and, optionally, a
// host's provider resolver. Every event handed to it is recorded first (except where nothing can
// read it: the default temporal engine with no temporal field keeps no history, since no answer
// can depend on one); an event whose kind is a decision kind is then decided: temporal conditions over the history, provider calls, then the
// Orvane context, request and entities (authorize/request.h) go to the policy engine.
//
// Recording happens in one place, `observe`, which every road passes: the decision steps take
// the `Observed` mark only it makes, so no road can decide an event the history was not told of.
// Roads differ only in how the event is read (whole, or just what the history reads of it).
//
// Failures inside a decision are texts: the first one ends the decision as Deny with that text as
// its only error; nothing is thrown or returned as an error from `is_authorized`. Nothing is
// cached between events but what cannot change: every decision rebuilds its request (the uids of the
// schema's actions, made once with the authorizer, are shared by the requests naming them, as are
// the uids of the texts of requests decided from texts, `api::RequestUids`), and an event without
// entities reads one store shared by every such event, made once with the authorizer, with its
// principal and resource beside it as bare entities (`api::ScopeBase`).
//
// `LoweredParts` is what the authorizer reads of a lowered set (`api::Lowered`): the policy set,
// the temporal conditions, the provider fields and the schema, the last two as values of the
// Orvane engine's public interface. The schema is given apart because the lowered set holds the
// augmented schema as a document, which the builder validates; a set built without one has no
// schema (no conformance check, no action entities).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vestrin_language/api/error.h"
#include "vestrin_language/api/lower/lower.h"
#include "vestrin_language/authorize/policy_engine.h"
#include "vestrin_language/authorize/request.h"
#include "vestrin_language/authorize/provider_field.h"
#include "vestrin_language/engine/temporal_engine.h"
#include "vestrin_language/interpreter/value.h"

namespace vestrin_language::authorize {

using engine::Decision;

// The validated schema of a schema document, or its `OrvaneSchema` error.
std::expected<engine::SharedSchema, api::Error> store_schema(const api::SchemaDocument& document);

struct LoweredParts {
  // One static policy per Vestrin policy, in Vestrin policy order. Never null.
  engine::SharedPolicySet policies;
  // The augmented Orvane schema; null when there is none.
  engine::SharedSchema schema;
  // The Orvane policy id of each Vestrin policy, in Vestrin policy order.
  std::vector<std::string> policy_ids;
  // The hoisted temporal blocks: as hoisted (for partitioned histories) and with `previous` and
  // `since` rewritten to range over the current request's key (for a flat history). Building an
  // authorizer hands the one its history reads to the temporal engine, so an authorizer's own
  // parts hold that list empty.
  std::vector<engine::PreparedField> temporal_fields;
  std::vector<engine::PreparedField> relativized_temporal_fields;
  // One per universal pin of the event schema.
  std::vector<engine::PartitionKey> partition_keys;
  // One per derived event, for the temporal engine.
  std::vector<api::EventSignature> event_signatures;
  // The hoisted provider calls, in hoisting order.
  std::vector<api::ProviderField> provider_fields;
  // The kinds of the events the event schema declares `decision`.
  std::set<std::string, std::less<>> decision_kinds;

  // The parts of a lowered set, with the schema the entity store checks against (null: none).
  static LoweredParts from_lowered(api::Lowered lowered, engine::SharedSchema schema = nullptr);
};

// A Vestrin rule that determined a decision: the Orvane policy id the engine reported and its
// position in `policy_ids` (the rule's position in its source).
struct VestrinRuleRef {
  std::string policy_id;
  std::size_t index = 0;
  friend bool operator==(const VestrinRuleRef&, const VestrinRuleRef&) = default;
};

struct Response {
  Decision decision = Decision::Deny;
  std::vector<VestrinRuleRef> reasons;
  std::vector<std::string> errors;
};

// The index of each id's first entry in a list of policy ids, found without a scan, so that
// mapping the reasons of a decision costs what the reasons cost, whatever the number of rules.
class RulePositions {
 public:
  explicit RulePositions(std::span<const std::string> policy_ids);
  // The index of the first entry equal to `id`, or nothing.
  std::optional<std::size_t> find(std::string_view id) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> first_;
};

// The engine's answer as a Vestrin response: each reason id with the index of its first entry in
// `policy_ids` (ids not among them are dropped), errors and decision unchanged.
Response decide(engine::PolicyEngineResponse answer, std::span<const std::string> policy_ids);
Response decide(engine::PolicyEngineResponse answer, const RulePositions& positions);

// The texts of the decision road itself (the provider texts are in provider_field.h), filled in
// the order of their `{}`.
namespace texts {
inline constexpr std::string_view temporal_evaluation = "temporal evaluation: {}";
inline constexpr std::string_view context_build = "context build: {}";
inline constexpr std::string_view engine_input_read_fields =
    "internal error: a request's input was given in the engine's form to an authorizer that reads event fields";
}  // namespace texts

// The events an authorizer records for requests decided from their texts: of kind "request",
// time 0, the action and, where the history reads them, the principal and resource made of the
// texts (`Event::set_action`, `set_principal`, `set_resource`), nothing else. Such an event is a
// function of those texts and never changes once made, so a request repeating them records the
// same shared event. At most `capacity` events and `text_capacity` bytes of their texts are
// kept, without ever starting over (`api::TextTable`); texts longer than `longest_kept` make an
// event that is not kept.
class RequestEvents {
 public:
  static constexpr std::size_t capacity = api::TextTable<bool>::capacity;
  static constexpr std::size_t text_capacity = api::TextTable<bool>::text_capacity;
  static constexpr std::size_t longest_kept = api::TextTable<bool>::longest_kept;

  // `principal` and `resource` are read only where `with_principal` and `with_resource` say.
  std::shared_ptr<const interpreter::value::Event> event(std::string_view action, std::string_view principal,
                                                         std::string_view resource, bool with_principal,
                                                         bool with_resource);
  std::size_t size() const { return events_.size(); }

 private:
  // Keyed by `key_`: three texts of at most `longest_kept` bytes, each after its length.
  api::TextTable<std::shared_ptr<const interpreter::value::Event>, 3 * (longest_kept + sizeof(std::uint32_t))> events_;
  std::string key_;  // the texts of the event looked up, each prefixed by its length
};

class Authorizer;

class AuthorizerBuilder {
 public:
  explicit AuthorizerBuilder(LoweredParts lowered) : lowered_(std::move(lowered)) {}
  // The entity store checks against the lowered augmented schema: the one the lowering
  // validated, or else its document, validated by `build`.
  explicit AuthorizerBuilder(api::Lowered lowered);

  // Absent: an `OrvanePolicyEngine`, prepared by `build`.
  AuthorizerBuilder policy_engine(std::unique_ptr<engine::PolicyEngine> engine) &&;
  // Absent: an `InMemoryTemporalEngine` with a flat, empty history.
  AuthorizerBuilder temporal_engine(std::unique_ptr<engine::TemporalEngine> engine) &&;
  // Absent: provider calls use only their declarations.
  AuthorizerBuilder provider_resolver(std::unique_ptr<engine::ProviderResolver> resolver) &&;
  // Partition the history by the lowered set's partition keys (no effect without keys).
  AuthorizerBuilder partitioned(bool on) &&;

  // Validates the lowered schema document (if it is still to be), then prepares both engines once. Fails with
  // the schema's `OrvaneSchema` error, the policy engine's or the temporal engine's preparation
  // error, or `PartitioningUnsupported`.
  std::expected<Authorizer, api::Error> build() &&;

 private:
  LoweredParts lowered_;
  std::shared_ptr<const api::SchemaDocument> schema_document_;
  std::unique_ptr<engine::PolicyEngine> policy_engine_;
  std::unique_ptr<engine::TemporalEngine> temporal_engine_;
  std::unique_ptr<engine::ProviderResolver> provider_resolver_;
  bool partitioned_ = false;
};

class Authorizer {
 public:
  // Both default engines, no resolver, a flat history. The default engines always prepare, so
  // this never fails.
  static Authorizer create(LoweredParts lowered);
  // With the lowered schema checked, which can fail (`OrvaneSchema`).
  static std::expected<Authorizer, api::Error> create(api::Lowered lowered);

  // Records the event, then decides it when its kind is a decision kind; no response otherwise.
  std::optional<Response> is_authorized(const interpreter::value::Event& event);
  // The same for an event the caller already holds shared (recorded without a copy).
  std::optional<Response> is_authorized(std::shared_ptr<const interpreter::value::Event> event);

  // The texts of a request as a module caller passes them: the event they make is of kind
  // "request", time 0, without entities, its scope entries and action read from the texts.
  struct RequestTexts {
    std::string_view action;
    std::string_view principal;
    std::string_view resource;
  };
  // The input record of such a request as the caller read it: in the engine's form (none for an
  // empty input), which only an authorizer that reads no event field takes
  // (`takes_engine_input()`); or as runtime values, which every authorizer takes.
  using EngineInput = std::optional<orvane_policy_core::ast::Value>;
  // Both at once, for an authorizer whose history reads only some paths of the input
  // (`input_reads()`): the engine's form, which the decision reads, and the runtime record of
  // those paths alone, which the history records. The input is then one tree of values, whatever
  // the history reads of it.
  struct SplitInput {
    EngineInput engine;
    interpreter::value::Record read;
  };
  using RequestInput = std::variant<EngineInput, interpreter::value::Record, SplitInput>;
  // The member names along each path of the input the history reads (`input.a.b` is {a, b}),
  // where that is all it reads beyond what the texts give: the default temporal engine, no
  // partitions, no provider, no read of the request context or of the input whole. None where
  // the history may read more (or reads no event field, where the engine's form alone is taken).
  using InputPaths = std::vector<std::vector<std::string>>;
  const std::optional<InputPaths>& input_reads() const { return input_reads_; }
  // `is_authorized` of the event those texts make with `input` as its `input` field group and
  // request context entry (`request_event`); split input is that of the whole input's event. Where no event field is read, only what the history
  // reads of the event (its action, kind and time, and the scope entries where read) is
  // recorded, the same for either form of the input, and the uids are made once per text
  // (`api::RequestUids`). Engine input given to an authorizer that reads event fields is still
  // recorded (without the input) and decided Deny with an internal error.
  std::optional<Response> decide_request(const RequestTexts& request, RequestInput input);
  // `decide_request(...)`'s decision alone (none where it gives no response), the history told
  // the same, for callers that read nothing else of the response: the policy engine is asked
  // for the decision only (`PolicyEngine::decide`).
  std::optional<Decision> decide_request_decision(const RequestTexts& request, RequestInput input);
  // Whether `decide_request` takes the input in the engine's form.
  bool takes_engine_input() const { return !reads_event_fields(); }
  // Whether the decision may read the request's input: false only for the default policy engine
  // over policies none of which reads `context.input` (`condition_reads_input`). When false, the
  // engine's form of the input may be any value of the same presence (`Value::empty_record()`
  // for an input with members, none for one without): the context keeps its names, and nothing
  // reads what the entry holds.
  bool decision_reads_input() const { return decision_reads_input_; }

  const LoweredParts& lowered() const { return lowered_; }
  // Whether anything reads an event's input, request context or other fields beyond the
  // decision itself: a history whose temporal fields read them (`engine::event_reads`; a host's
  // engine or a partitioned one is assumed to) or a provider call. When not, a decision reads
  // only the event's kind, action, scope, request context and entities, and the history only its
  // action, kind, time and scope entries (with the fields made of them).
  bool reads_event_fields() const {
    return (records_history_ && history_reads_fields_) || !lowered_.provider_fields.empty();
  }
  // Whether events are recorded in a history at all.
  bool records_history() const { return records_history_; }
  const engine::TemporalEngine& temporal_engine() const { return *temporal_engine_; }

 private:
  friend class AuthorizerBuilder;
  Authorizer(LoweredParts lowered, std::unique_ptr<engine::PolicyEngine> policy_engine,
             std::unique_ptr<engine::TemporalEngine> temporal_engine,
             std::unique_ptr<engine::ProviderResolver> provider_resolver)
      : lowered_(std::move(lowered)),
        policy_engine_(std::move(policy_engine)),
        temporal_engine_(std::move(temporal_engine)),
        provider_resolver_(std::move(provider_resolver)),
        action_uids_(lowered_.schema.get()),
        rule_positions_(lowered_.policy_ids),
        scope_base_(lowered_.schema.get()) {}

  // The mark of an event the history has been told of (where it keeps one) and whose kind is a
  // decision kind; only `observe` makes one.
  class Observed {
    friend class Authorizer;
    Observed() = default;
  };
  // The one place an event enters the history: `recorded()` makes the event the history keeps,
  // called only where one is kept. The mark when the event of kind `kind` is to be decided.
  template <class Make>
  std::optional<Observed> observe(std::string_view kind, const Make& recorded);
  // The event the history records for a request from texts: the whole event where event fields
  // are read (the runtime record of `input` moved into it), else the kept event of what the
  // history reads of its texts.
  std::shared_ptr<const interpreter::value::Event> recorded_request(const RequestTexts& request, RequestInput& input);
  // `decide_request` with the policy engine asked for the whole answer or the decision alone.
  template <class Answer>
  std::optional<Answer> decide_texts(const RequestTexts& request, RequestInput input);
  // Steps 3 to 10 of a decision: the response (or the decision alone), or the failure text.
  template <class Answer>
  std::expected<Answer, std::string> decide_event(const Observed& observed, const interpreter::value::Event& event);
  // The request and entity store of the event with its context, and the engine's answer.
  template <class Answer>
  std::expected<Answer, std::string> decide_in_context(const interpreter::value::Event& event,
                                                       orvane_policy::Context context);
  // The entity store of a request: the shared base of events without entities (`base`), or one
  // built for the event (`own`).
  struct RequestStore {
    const orvane_policy::Entities* base = nullptr;
    std::optional<orvane_policy::Entities> own;
  };
  std::expected<RequestStore, std::string> request_store(const interpreter::value::Event& event,
                                                         const orvane_policy::Request& request) const;
  // The request and entity store of `decide_request` after the event is recorded, asked of the
  // policy engine where they stand (a request is costly to move); or the failure text.
  template <class Answer>
  std::expected<Answer, std::string> decide_texts_input(const Observed& observed, const RequestTexts& request,
                                                        EngineInput input);
  // The temporal fields' answers for the event observed last, in `temporal_results_` (none
  // without a history), or the engine's error text.
  std::expected<const engine::FieldResults*, std::string> evaluate_temporal(const Observed& observed);
  // A whole answer or the decision alone from the policy engine.
  template <class Answer>
  Answer ask_policy_engine(const orvane_policy::Request& request, const RequestStore& store);

  LoweredParts lowered_;
  std::unique_ptr<engine::PolicyEngine> policy_engine_;
  std::unique_ptr<engine::TemporalEngine> temporal_engine_;
  std::unique_ptr<engine::ProviderResolver> provider_resolver_;
  // The schema's action uids, made once: the schema never changes under an authorizer.
  api::ActionUids action_uids_;
  // Where each reason's rule stands in `lowered_.policy_ids`.
  RulePositions rule_positions_;
  // The store every request without entities of its own reads, made once.
  api::ScopeBase scope_base_;
  // The uids of requests decided from their texts, and the events recorded for them.
  api::RequestUids request_uids_;
  RequestEvents request_events_;
  // Refilled by every decision, so the answers' names are not made again each time.
  engine::FieldResults temporal_results_;
  // False when no field reads the history, so the temporal engine is neither told nor asked.
  bool records_history_ = true;
  // Whether the history's fields read more of an event than its action, kind, time and scope
  // entries; and which scope entries they read (`decide_request` records only those).
  bool history_reads_fields_ = true;
  bool history_principal_ = true;
  bool history_resource_ = true;
  std::optional<InputPaths> input_reads_;
  bool decision_reads_input_ = true;
};

// Whether a condition may read `context.input`: the variable `context` anywhere but as the
// operand of an attribute read or a `has` test of an attribute other than "input" (`context.a`,
// `context has a`) counts, as does any node this cannot judge. Each node is judged by its own
// children, so a subtree shared between parents is judged under each; the walk keeps its own
// stack and visits a shared node once, so no depth or sharing of a tree costs the call stack or
// more than one visit per node.
bool condition_reads_input(const orvane_policy_core::ast::Expr& condition);
// Whether any policy of the set may read `context.input`: its whole condition, scope included.
bool policies_read_input(const orvane_policy::PolicySet& policies);

// The event a request's texts make with `input`: of kind "request", time 0, no entities, the
// action split as `Event::set_action` splits it, the scope entries parsed from the principal and
// resource texts (an unusable text leaves its entry absent), and the input's members, when there
// are any, as the request context's `input` entry. `with_fields` adds the top-level fields only a
// history or a provider reads: `callerPrincipal`, `callerResource` and the `input` group.
interpreter::value::Event request_event(const Authorizer::RequestTexts& texts, interpreter::value::Record input,
                                        bool with_fields);

}  // namespace vestrin_language::authorize
