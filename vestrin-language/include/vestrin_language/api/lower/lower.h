#pragma once
// The lowering driver: a parsed Vestrin policy set and the base Orvane schema text in, a
// `Lowered` out. One Orvane static policy per Vestrin policy (ids `policy_<i>` in text order),
// the base schema augmented with every hoisted context attribute, and the tables the runtime
// reads per request: the hoisted temporal fields (as written, pins injected, and relativized to
// the partition key), the hoisted provider fields, the partition keys, the derived events with their
// signatures and decision kinds; plus the ids, spans and text the validator maps findings back through.
//
// The steps run in a fixed order and the first failure ends the lowering as one `api::Error`:
// the event schema is derived before any policy is lowered, and the policies are lowered before
// the base schema is read, so an event schema error hides policy errors and a policy error hides
// a schema text error.
//
// The policies and the schema are also handed over as the engine's public types (`policies`,
// `schema`), converted at the end of the lowering, so a reader needs nothing of the engine but
// its public interface. The core set and the schema document stay readable beside them for the
// readers that print or validate them directly; they are the same values, never copies.
//
// Everything a `Lowered` holds is its own or shared immutable, so it can be handed to another
// thread or kept after the parsed set is gone.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane_policy/api/engine.h"
#include "orvane_policy/api/policy_set.h"
#include "orvane_policy_core/ast/policy_set.h"
#include "orvane_policy_core/validator/json_schema/types.h"
#include "vestrin_language/api/error.h"
#include "vestrin_language/api/event_signature.h"
#include "vestrin_language/api/service_schema.h"
#include "vestrin_language/engine/temporal_engine.h"
#include "vestrin_language/event_schema/derived.h"
#include "vestrin_language/extension/provider/ast.h"
#include "vestrin_language/extension/provider/declarations.h"
#include "vestrin_language/extension/temporal/temporal.h"
#include "vestrin_language/orvaneify/scope.h"
#include "vestrin_language/policy_set/parsed_policy_set.h"

namespace vestrin_language::api {

// One action of the schema as the runtime names it; no namespace for an unqualified action type.
struct ActionRef {
  std::string id;
  std::optional<std::string> ns;
  friend bool operator==(const ActionRef&, const ActionRef&) = default;
};

// A policy's action scope in the runtime's terms.
struct ActionScope {
  struct Any {
    friend bool operator==(const Any&, const Any&) = default;
  };
  struct One {
    ActionRef action;
    friend bool operator==(const One&, const One&) = default;
  };
  struct List {
    std::vector<ActionRef> actions;
    friend bool operator==(const List&, const List&) = default;
  };
  std::variant<Any, One, List> v;
  friend bool operator==(const ActionScope&, const ActionScope&) = default;
};

ActionRef action_ref(const orvaneify::ActionKey& key);
ActionScope action_scope(const orvaneify::ScopedAction& scope);

// One hoisted temporal block: the Boolean context attribute `<policy id>__temporal_<n>`, the
// actions whose context declares it, the policy's scope, and the block's condition and span.
struct TemporalField {
  std::string name;
  std::vector<ActionRef> actions;
  ActionScope action_scope;
  orvaneify::ScopeConstraint principal;
  orvaneify::ScopeConstraint resource;
  extension::temporal::Temporal temporal;
};

// One hoisted provider call: the attribute `<policy id>_p_<n>` of `context.providers`, the
// call and its methods, and a copy of the provider's declaration when the service declares it.
struct ProviderField {
  std::string name;
  std::vector<ActionRef> actions;
  ActionScope action_scope;
  extension::provider::ast::Invocation invocation;
  std::vector<extension::provider::ast::MethodCall> methods;
  std::optional<extension::provider::declarations::ProviderDecl> decl;
};

using SchemaDocument = orvane_policy_core::validator::json_schema::Fragment<
    orvane_policy_core::validator::schema::RawName>;

struct Lowered {
  // The augmented base schema as a document; `orvane_schema_str` prints it. Null, like the
  // event schema and the schema below, when the caller did not keep it (`Kept`); the signatures
  // are then empty.
  std::shared_ptr<const SchemaDocument> schema_fragment;
  // Pins injected, not relativized; policy order, then hoisting order.
  std::vector<TemporalField> temporal_fields;
  // The same fields relativized to the partition key when there is a universal pin, else copies.
  std::vector<TemporalField> relativized_temporal_fields;
  // One per universal pin of the event schema, in pin order.
  std::vector<engine::PartitionKey> partition_keys;
  std::vector<ProviderField> provider_fields;
  std::vector<std::string> policy_ids;
  std::vector<error::Span> policy_spans;
  std::shared_ptr<const event_schema::DerivedEventSchema> event_schema;
  // One per derived event, in derivation order: what the runtime is told about the events.
  std::vector<EventSignature> event_signatures;
  // One static policy per Vestrin policy, under its id, in policy order: the public set.
  std::shared_ptr<const orvane_policy::PolicySet> policies;
  // The core set inside `policies` (it shares `policies`' ownership).
  std::shared_ptr<const orvane_policy_core::ast::PolicySet> policy_set;
  // The validated augmented schema, built from `schema_fragment`; set by every successful `lower`
  // that keeps it.
  std::optional<orvane_policy::Schema> schema;
  // The policy text the spans point into, shared with the parsed set.
  error::SourceText source;
  std::set<std::string> decision_kinds;
};

// The parts of a `Lowered` its caller reads besides the policies. A part left out is released as
// soon as the lowering has no more use for it, or not made at all where no check needs it: a
// large schema's document, derived events, signatures and validated schema would otherwise all be
// held at once. Every check runs whatever is kept, so an input fails the same way.
struct Kept {
  bool schema_fragment = true;
  bool event_schema = true;
  bool event_signatures = true;
  bool schema = true;
  // With `event_schema`: the derived events kept only for a set that hoists a temporal field
  // (a validation reads them for those fields alone), so a set without one derives only the
  // events its checks read, not three an action of a large schema.
  bool event_schema_for_temporal_only = false;
};

// Lowers `parsed` against the base schema text. With a `distincter` the ids are
// `<distincter>_<i>` instead of `policy_<i>`; it must be an identifier.
std::expected<Lowered, Error> lower(const policy_set::ParsedPolicySet& parsed, std::string_view schema_text,
                                    std::optional<std::string_view> distincter = std::nullopt, Kept kept = {});
// The same, from a parsed set the caller gives up: its temporal conditions move into the result
// instead of being copied. What it leaves of `parsed` may only be destroyed.
std::expected<Lowered, Error> lower(policy_set::ParsedPolicySet&& parsed, std::string_view schema_text,
                                    std::optional<std::string_view> distincter = std::nullopt, Kept kept = {});

// The bound on the expression nodes the text of one lowered policy may write out. The lowering
// shares subexpressions (each step of a `has` test of a path reads the path before it), and the
// text writes a shared part at each use, so a 20 KB `has` path would print gigabytes.
inline constexpr std::size_t max_printed_nodes = 1'000'000;
// The deepest temporal condition (as written, pins injected) that holds a `formerly`, `previous`,
// `since` or aggregate inside another: its levels of conditions and aggregates, counted from each
// of its top parts (`extension::temporal::ast::top_parts`), which the runtime decides one by one.
// The runtime keeps each nested operand's value per position to a fixed depth (`engine::
// CompiledConditions::depth_limit`, above twice this: relativization adds a guard level per
// operator at most); deeper ones are refused with a located error.
inline constexpr std::size_t max_temporal_depth = 400;
// The bounds on the text of a whole lowered set: the nodes it writes and its length. Many
// policies each under `max_printed_nodes` would otherwise print hundreds of megabytes from a
// megabyte of policies; the length bound also covers a few nodes of long names written often.
inline constexpr std::size_t max_printed_set_nodes = 4'000'000;
inline constexpr std::size_t max_printed_set_bytes = 32 * 1024 * 1024;

// The policies of a lowered set as policy text, in order, separated by line feeds. The node bounds
// are checked before anything is written (a set past them fails at once, without writing the
// text up to them): it fails at the smallest expression of the first policy whose text would
// write more than `max_printed_nodes` nodes, or at the first policy whose text takes the set past
// `max_printed_set_nodes` nodes, whichever comes first. Then, while writing, at the first policy
// whose text takes the set past `max_printed_set_bytes` bytes; with the printer's failure
// otherwise.
std::expected<std::string, Error> policy_set_text(const Lowered& lowered);

// The partition key of a universal pin: the event field, the request-side path, and its root
// (`c` for a context path, else the first letter of `principal` or `resource`).
engine::PartitionKey partition_key(const std::vector<std::string>& field, const std::vector<std::string>& value,
                                   bool is_context);

}  // namespace vestrin_language::api

namespace vestrin_language::policy_set {

// A lowered Vestrin policy set, immutable once built.
class LoweredPolicySet {
 public:
  // Parses `text` with the service schema, refuses array constants in temporal blocks, and
  // lowers the result against the policy schema's text.
  // `kept` says which parts the caller reads (`orvane_schema_str` reads the schema document).
  static std::expected<LoweredPolicySet, api::Error> from_str(std::string_view text,
                                                              const service_schema::ServiceSchema& service,
                                                              const policy_schema::PolicySchema& schema,
                                                              api::Kept kept = {});

  const api::Lowered& lowered() const { return lowered_; }
  // The parts themselves, for a caller that is done with the set (an authorizer takes them
  // without copying the temporal and provider fields).
  api::Lowered into_lowered() && { return std::move(lowered_); }
  // The augmented schema as Orvane schema text; `SchemaSerialize` when printing fails.
  std::expected<std::string, api::Error> orvane_schema_str() const;

 private:
  explicit LoweredPolicySet(api::Lowered lowered) : lowered_(std::move(lowered)) {}
  api::Lowered lowered_;
};

}  // namespace vestrin_language::policy_set
