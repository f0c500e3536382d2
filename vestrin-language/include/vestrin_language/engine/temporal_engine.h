#pragma once
// The temporal engine: keeps the history of observed events and answers, for the event observed
// last, every prepared temporal condition as one boolean per field name. The authorizer owns an
// engine exclusively and reaches it through `TemporalEngine`, so another store can stand in.
//
// `InMemoryTemporalEngine` keeps every event for its whole life: histories are never trimmed, by
// length, age or window. Each observed event is stored once, in a compact store that keeps what
// any condition can read of a past event, whatever the prepared ones read
// (`interpreter/event_store.h`). The event observed last, which a decision reads beyond that, is
// held whole: a later `prepare` may bring conditions that read any part of it, and must answer as
// a fresh engine fed the same events. An engine made for an owner that prepares it once
// (`Prepares::once`, as the authorizer does) holds of it, from that `prepare` on, only what the
// prepared conditions read (`event_reads`: the request-context entries their `context.` paths
// reach, the scope entries they name and, where they read an attribute, those entities' records),
// its fields read from the store as every past event's are; so an event's large values are not
// kept once it is decided. Where a condition could read anything, it is held whole. In
// partitioned mode each partition lists the positions of its own events in the store, so nothing
// is copied per partition or per evaluation.
//
// Beside each history the engine keeps a `HistoryIndex` (timestamps, signatures, the position
// lists its compiled conditions read), extended by every `observe` and rebuilt only when `prepare`
// brings new fields. Each field's condition is compiled once, in `prepare`
// (`compiled_condition.h`); a field whose condition cannot be compiled is decided by the rule
// interpreter (`interpreter/eval.h`), with one request environment built per evaluation for all
// such fields. `evaluate_reference` decides every field through the interpreter, as tests need.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "orvane_policy_core/kernel/diagnostic.h"
#include "vestrin_language/api/error.h"
#include "vestrin_language/api/event_signature.h"
#include "vestrin_language/engine/compiled_condition.h"
#include "vestrin_language/engine/field_results.h"
#include "vestrin_language/engine/history_index.h"
#include "vestrin_language/extension/temporal/ast.h"
#include "vestrin_language/interpreter/value.h"

namespace orvane_policy {
class Schema;
}

namespace vestrin_language::engine {

using interpreter::value::Event;
// The augmented Orvane schema of the lowered set; null stands for "no schema".
using SharedSchema = std::shared_ptr<const orvane_policy::Schema>;
using interpreter::value::Value;

// One key of a partitioned history, copied from a universal pin of the event schema: the event
// field it reads (a top-level field followed by names inside record values), and the
// request-side value the pin names, which this engine carries but does not read.
struct PartitionKey {
  std::vector<std::string> event_path;
  std::vector<std::string> request_path;
  char root = 0;

  friend bool operator==(const PartitionKey&, const PartitionKey&) = default;
};

// What the engine needs of one hoisted temporal field: the context attribute it becomes and its
// (expanded) condition. The authorizer makes these from the lowered set's fields.
struct PreparedField {
  std::string name;
  extension::temporal::ast::Condition condition;
};

// What conditions can read of an event besides its action, kind and time: the top-level fields
// their field tests name (`input` for `input.amount`), the roots of their scope terms
// (`principal`, `resource`) and whether a `context.` term reads the request context (and which
// paths of it), the last two of the event being decided. A macro form left unexpanded or a refinement could stand for
// anything: `everything` then. A history answers the same whatever else its events carry, so a
// caller may record events with only what is read.
struct EventReads {
  bool everything = false;
  bool context = false;
  // The request-context paths those `context.` terms name, joined by '.' (`a.b`).
  std::set<std::string, std::less<>> context_paths;
  // Whether a scope term names an attribute (`principal.name`), which entity records hold.
  bool scope_attributes = false;
  std::set<std::string, std::less<>> fields;
  // The whole paths those tests name, as written (`input.amount`).
  std::set<std::string, std::less<>> paths;
  std::set<std::string, std::less<>> scope;

  bool anything() const { return everything || context || !fields.empty() || !scope.empty(); }
};
EventReads event_reads(std::span<const PreparedField> fields);

// Why `evaluate` gave no results: nothing to evaluate ("no event observed"), which the authorizer
// reports as a temporal evaluation error, or a broken invariant of the interpreter (unexpanded
// macro forms, a condition nested past the stack guard), which stops the call as an internal
// error.
class EvaluateError {
 public:
  static EvaluateError no_event_observed() { return EvaluateError(std::string(no_event_text)); }
  explicit EvaluateError(orvane_policy_core::kernel::InternalError internal)
      : text_(internal.message()), internal_(std::move(internal)) {}

  static constexpr std::string_view no_event_text = "no event observed";

  // "no event observed", or "internal error: <detail>".
  const std::string& text() const { return text_; }
  const std::optional<orvane_policy_core::kernel::InternalError>& internal() const { return internal_; }

  friend bool operator==(const EvaluateError&, const EvaluateError&) = default;

 private:
  explicit EvaluateError(std::string text) : text_(std::move(text)) {}
  std::string text_;
  std::optional<orvane_policy_core::kernel::InternalError> internal_;
};

class TemporalEngine {
 public:
  virtual ~TemporalEngine() = default;

  // Replaces the fields to evaluate, with the lowered set's augmented schema and the signatures of
  // its events beside them; an engine that cannot take them says why (the authorizer's build
  // fails with that error).
  virtual std::expected<void, api::Error> prepare(std::vector<PreparedField> fields, SharedSchema schema,
                                                  std::vector<api::EventSignature> signatures) = 0;
  // Adds the event to the history (or to its partition), copying what it keeps.
  virtual void observe(const Event& event) = 0;
  // The same without a copy, for callers that already hold the event shared.
  virtual void observe(std::shared_ptr<const Event> event) = 0;
  // Fills `out` with the results, whatever it held before (a caller keeps one and refills it),
  // or gives the error's text (the authorizer reports it as a temporal evaluation error), `out`
  // then holding anything.
  virtual std::expected<void, std::string> evaluate_into(FieldResults& out) const = 0;
  // The same results in a new object.
  std::expected<FieldResults, std::string> evaluate() const;
  virtual bool supports_partitioning() const = 0;
  // Drops every stored event and enters partitioned mode with these keys.
  virtual void set_partition_keys(std::vector<PartitionKey> keys) = 0;
};

class InMemoryTemporalEngine final : public TemporalEngine {
 public:
  // What the owner promises of its `prepare` calls.
  enum class Prepares {
    // Any number, at any time: the event observed last is held whole.
    any_time,
    // At most one: from it on, of the event observed last only what its conditions read is held.
    // Past events answer any condition still; the event held when a second `prepare` comes may
    // lack what the new conditions read of it (the engine holds the later ones whole).
    once,
  };
  explicit InMemoryTemporalEngine(Prepares prepares = Prepares::any_time) : prepares_(prepares) {}

  // The schema and the signatures are not read: signatures are learnt from the events observed.
  std::expected<void, api::Error> prepare(std::vector<PreparedField> fields, SharedSchema schema = nullptr,
                                          std::vector<api::EventSignature> signatures = {}) override;
  void observe(const Event& event) override;
  void observe(std::shared_ptr<const Event> event) override;
  std::expected<void, std::string> evaluate_into(FieldResults& out) const override;
  // The same answers, an internal error of the interpreter kept apart from its text.
  std::expected<FieldResults, EvaluateError> evaluate_detailed() const;
  bool supports_partitioning() const override { return true; }
  void set_partition_keys(std::vector<PartitionKey> keys) override;

  bool partitioned() const { return keys_.has_value(); }
  // The partition text of the event observed last (partitioned mode), if any.
  const std::optional<std::string>& current_key() const { return current_key_; }
  // Every partition text with its number of events, in byte-wise order.
  std::map<std::string, std::size_t> partition_sizes() const;
  std::size_t stored_events() const { return store_.size(); }
  // What is held of the event observed last (null before any): the event whole, or (prepared
  // once) what its decision reads beside its fields.
  const Event* last_held() const { return last_.get(); }
  // The store of every observed event.
  const interpreter::value::EventStore& store() const { return store_; }

  // The same answers as `evaluate`, every field decided by the rule interpreter.
  std::expected<FieldResults, EvaluateError> evaluate_reference() const;
  // How many of the prepared fields `evaluate` decides through compiled conditions.
  std::size_t compiled_fields() const;

 private:
  // One history (the flat one or a partition) and its index.
  struct Tracked {
    // A partition's positions in the store; the flat history is the whole store.
    std::vector<std::size_t> positions;
    HistoryIndex index;
    // Filled by decisions (which only read the history otherwise); emptied with the index.
    mutable CompiledConditions::Memo memo;
  };

  // The history as decisions read it; `full`, where given, is the last observed event whole.
  interpreter::eval::History view(const Tracked& history, const Event* full = nullptr) const;
  // Takes the history's last event (`full`, whole) into its index.
  void record(Tracked& history, const Event& full);
  // Stores `event` and makes it the last; `shared` is the same event where the caller holds it so.
  void take(const Event& event, std::shared_ptr<const Event> shared);
  // What `last_` is to hold of an observed event: null where that is the event whole.
  std::shared_ptr<const Event> kept_of(const Event& event);
  std::uint32_t signature(std::size_t position);
  const Tracked* current() const;
  std::expected<void, EvaluateError> decide(bool compiled, FieldResults& out) const;

  std::vector<PreparedField> fields_;
  // The fields' distinct names in byte-wise order, and the index there of each field's name.
  std::vector<std::string> names_;
  std::vector<std::size_t> slot_of_;
  SignatureTable signatures_;
  // The signature of each of the store's action numbers, plus one; 0 where not yet numbered.
  std::vector<std::uint32_t> action_signatures_;
  CompiledConditions compiled_;
  Prepares prepares_;
  // What the prepared conditions read of an event; set by `prepare`.
  std::optional<EventReads> reads_;
  // Every observed event, once, oldest first, and what a decision reads of the last of them
  // (whole, with its fields, where `last_fields_`).
  interpreter::value::EventStore store_;
  std::shared_ptr<const Event> last_;
  bool last_fields_ = true;
  // Whether `last_` was made here (not the caller's event), so it may be refilled.
  bool last_own_ = false;
  // Flat mode: the whole history.
  Tracked flat_;
  // Partitioned mode: the keys, each partition's events, and the partition of the last event.
  std::optional<std::vector<PartitionKey>> keys_;
  std::map<std::string, Tracked, std::less<>> partitions_;
  std::optional<std::string> current_key_;
};

// The partition text of one value: "{tag}{length}:{payload}" (n, b, i, d, s, e, a, o), decimals
// without trailing fraction zeros, sets and records by their elements' encodings.
std::string encode_partition_value(const Value& value);
// The partition text of an event: each key's part ("<none>" where the event lacks the field),
// joined by the byte 0x1F.
std::string partition_value_of(const Event& event, const std::vector<PartitionKey>& keys);

}  // namespace vestrin_language::engine
