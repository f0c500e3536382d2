#include "vestrin_language/engine/temporal_engine.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "orvane_policy_core/kernel/message_template.h"
#include "vestrin_language/interpreter/eval.h"

namespace vestrin_language::engine {

using interpreter::value::Record;

std::expected<void, api::Error> InMemoryTemporalEngine::prepare(std::vector<PreparedField> fields, SharedSchema,
                                                                std::vector<api::EventSignature>) {
  fields_ = std::move(fields);
  names_.clear();
  for (const PreparedField& field : fields_) names_.push_back(field.name);
  std::sort(names_.begin(), names_.end());
  names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
  slot_of_.clear();
  for (const PreparedField& field : fields_) {
    slot_of_.push_back(static_cast<std::size_t>(std::lower_bound(names_.begin(), names_.end(), field.name) - names_.begin()));
  }
  std::vector<const extension::temporal::ast::Condition*> conditions;
  for (const PreparedField& field : fields_) conditions.push_back(&field.condition);
  compiled_ = CompiledConditions(conditions, signatures_);
  // What the next observed events keep: the last one so far stays as it was kept. Prepared once,
  // an engine trims the events after it; prepared again, it holds them whole, since a third
  // `prepare` may read anything of them.
  if (prepares_ == Prepares::once && !reads_) {
    reads_ = event_reads(fields_);
  } else {
    reads_.reset();
    prepares_ = Prepares::any_time;
  }
  // New conditions may read other position lists: rebuild every index from its history.
  auto reindex = [&](Tracked& history) {
    history.index.clear();
    history.memo.clear();
    const interpreter::eval::History events = view(history);
    for (std::size_t at = 0; at < events.size(); ++at) {
      const std::size_t position = keys_ ? history.positions[at] : at;
      history.index.append(events, at, signature(position), compiled_.specs());
    }
  };
  if (!keys_) reindex(flat_);
  for (auto& [key, history] : partitions_) reindex(history);
  return {};
}

void InMemoryTemporalEngine::observe(const Event& event) { take(event, nullptr); }

std::uint32_t InMemoryTemporalEngine::signature(std::size_t position) {
  const std::uint32_t action = store_.action_number(position);
  if (action >= action_signatures_.size()) action_signatures_.resize(action + 1, 0);
  if (action_signatures_[action] == 0) {
    const interpreter::value::EventStore::Action& named = store_.action(position);
    action_signatures_[action] = signatures_.intern(named.path, named.id, named.kind) + 1;
  }
  return action_signatures_[action] - 1;
}

interpreter::eval::History InMemoryTemporalEngine::view(const Tracked& history, const Event* full) const {
  const Event* last = full != nullptr ? full : last_.get();
  const bool fields = full != nullptr || last_fields_;
  if (!keys_) return interpreter::eval::History(store_, nullptr, last, fields);
  // Only the partition of the event observed last has it as its last.
  const bool holds_last = !history.positions.empty() && history.positions.back() + 1 == store_.size();
  return interpreter::eval::History(store_, &history.positions, holds_last ? last : nullptr, fields);
}

void InMemoryTemporalEngine::record(Tracked& history, const Event& full) {
  // Read in place from the whole event, which the index then forgets if it is not kept whole.
  const interpreter::eval::History events = view(history, &full);
  history.index.append(events, events.size() - 1, signature(store_.size() - 1), compiled_.specs());
  if (!last_fields_) history.index.forget_joined_fields();
}

namespace {

// The entries of `record` a read of one of `paths` (names joined by '.') may reach: each entry
// whose name is a path or begins one at a dot. The request environment makes its keys of an
// entry's name and the names inside it so, so no other entry spells a key those paths read.
Record entries_read(const Record& record, const std::set<std::string, std::less<>>& paths) {
  std::vector<Record::Entry> kept;
  for (const Record::Entry& entry : record) {
    const std::string& name = entry.first;
    bool read = false;
    for (auto path = paths.lower_bound(name); path != paths.end() && path->starts_with(name); ++path) {
      if (path->size() == name.size() || (*path)[name.size()] == '.') {
        read = true;
        break;
      }
    }
    if (read) kept.push_back(entry);
  }
  if (kept.size() == record.size()) return record;  // shared, not copied
  Record out;
  if (!kept.empty()) out.mutable_entries() = std::move(kept);
  return out;
}

}  // namespace

std::shared_ptr<const Event> InMemoryTemporalEngine::kept_of(const Event& event) {
  if (!reads_ || reads_->everything) return nullptr;
  // An event of scalars only (the usual request) is kept whole: copying it costs less than
  // choosing what to keep, and only sets and records grow large.
  const auto scalar = [](const Record::Entry& entry) {
    const interpreter::value::Kind kind = entry.second.kind();
    return kind != interpreter::value::Kind::Set && kind != interpreter::value::Kind::Record;
  };
  if (event.data.entities.empty() && std::ranges::all_of(event.data.fields, scalar) &&
      std::ranges::all_of(event.data.request_context, scalar)) {
    return nullptr;
  }
  const EventReads& reads = *reads_;
  const bool principal = reads.scope.contains("principal");
  const bool resource = reads.scope.contains("resource");
  Record context = entries_read(event.data.request_context, reads.context_paths);
  // Nothing to drop: the event itself is kept (a request without fields, as recorded for
  // authorizers that read none, is shared as it is).
  if (event.data.fields.empty() && (event.data.entities.empty() || reads.scope_attributes) &&
      (principal || !event.scope.principal) && (resource || !event.scope.resource) &&
      context.shares_entries(event.data.request_context)) {
    return nullptr;
  }
  // The event kept last time is refilled where nothing else holds it (an engine's copy shares
  // it): its texts and lists keep their room, so a request costs no allocation here.
  std::shared_ptr<Event> kept;
  if (last_own_ && last_.use_count() == 1) {
    kept = std::const_pointer_cast<Event>(last_);  // made below as a mutable event
    kept->data.entities.clear();
  } else {
    kept = std::make_shared<Event>();
  }
  kept->data.action_path = event.data.action_path;
  kept->data.action_id = event.data.action_id;
  kept->data.kind = event.data.kind;
  kept->data.request_context = std::move(context);
  kept->timestamp = event.timestamp;
  kept->scope.principal = principal ? event.scope.principal : std::nullopt;
  kept->scope.resource = resource ? event.scope.resource : std::nullopt;
  if (reads.scope_attributes) {
    // An attribute is read of the scope's entities alone.
    for (const std::optional<Value>* scope : {&kept->scope.principal, &kept->scope.resource}) {
      const auto* entity = *scope ? (*scope)->get_if<interpreter::value::EntityRef>() : nullptr;
      if (entity == nullptr) continue;
      auto record = event.data.entities.find(interpreter::value::uid_string(entity->type, entity->id));
      if (record != event.data.entities.end()) kept->data.entities.insert(*record);
    }
  }
  return kept;
}

void InMemoryTemporalEngine::observe(std::shared_ptr<const Event> event) {
  const Event& whole = *event;
  take(whole, std::move(event));
}

void InMemoryTemporalEngine::take(const Event& event, std::shared_ptr<const Event> shared) {
  store_.append(event);
  // What is kept of the event, before the index reads it whole: a condition reads the last
  // event through `last_` from then on.
  if (auto kept = kept_of(event)) {
    last_ = std::move(kept);
    last_fields_ = false;
    last_own_ = true;
  } else {
    last_ = shared ? std::move(shared) : std::make_shared<const Event>(event);
    last_fields_ = true;
    last_own_ = false;
  }
  if (!keys_) {
    record(flat_, event);
    return;
  }
  std::string key = partition_value_of(event, *keys_);
  auto partition = partitions_.find(key);
  if (partition == partitions_.end()) partition = partitions_.emplace(key, Tracked{}).first;
  partition->second.positions.push_back(store_.size() - 1);
  record(partition->second, event);
  current_key_ = std::move(key);
}

const InMemoryTemporalEngine::Tracked* InMemoryTemporalEngine::current() const {
  if (!keys_) return store_.size() == 0 ? nullptr : &flat_;
  if (!current_key_) return nullptr;
  auto partition = partitions_.find(*current_key_);
  if (partition == partitions_.end() || partition->second.positions.empty()) return nullptr;
  return &partition->second;
}

std::expected<void, EvaluateError> InMemoryTemporalEngine::decide(bool compiled, FieldResults& out) const {
  const Tracked* history = current();
  if (history == nullptr) return std::unexpected(EvaluateError::no_event_observed());
  const interpreter::eval::History events = view(*history);
  const std::size_t last = events.size() - 1;

  std::optional<CompiledConditions::Evaluation> fast;
  if (compiled) compiled_.begin(fast.emplace(), events, history->index, history->memo);
  // Built once, and only when a field needs the interpreter.
  std::optional<interpreter::eval::Env> env;
  out.assign_names(names_);
  for (std::size_t n = 0; n < fields_.size(); ++n) {
    const PreparedField& field = fields_[n];
    bool holds = false;
    if (compiled && compiled_.compiled(n)) {
      holds = compiled_.holds(*fast, n);
    } else {
      if (!env) {
        auto built = interpreter::eval::request_env(events, last);
        if (!built) return std::unexpected(EvaluateError(std::move(built.error())));
        env = std::move(*built);
      }
      auto decided = interpreter::eval::eval_condition(events, last, *env, field.condition);
      if (!decided) return std::unexpected(EvaluateError(std::move(decided.error())));
      holds = *decided;
    }
    out.set(slot_of_[n], holds);  // a later field of the same name wins
  }
  return {};
}

std::expected<FieldResults, std::string> TemporalEngine::evaluate() const {
  FieldResults results;
  if (auto done = evaluate_into(results); !done) return std::unexpected(std::move(done.error()));
  return results;
}

std::expected<void, std::string> InMemoryTemporalEngine::evaluate_into(FieldResults& out) const {
  auto done = decide(true, out);
  if (!done) return std::unexpected(done.error().text());
  return {};
}

namespace {

std::expected<FieldResults, EvaluateError> decided(std::expected<void, EvaluateError> done, FieldResults results) {
  if (!done) return std::unexpected(std::move(done.error()));
  return results;
}

}  // namespace

std::expected<FieldResults, EvaluateError> InMemoryTemporalEngine::evaluate_detailed() const {
  FieldResults results;
  auto done = decide(true, results);
  return decided(std::move(done), std::move(results));
}

std::expected<FieldResults, EvaluateError> InMemoryTemporalEngine::evaluate_reference() const {
  FieldResults results;
  auto done = decide(false, results);
  return decided(std::move(done), std::move(results));
}

std::size_t InMemoryTemporalEngine::compiled_fields() const {
  std::size_t count = 0;
  for (std::size_t n = 0; n < fields_.size(); ++n) count += compiled_.compiled(n) ? 1 : 0;
  return count;
}

void InMemoryTemporalEngine::set_partition_keys(std::vector<PartitionKey> keys) {
  store_.clear();
  last_.reset();
  last_fields_ = true;
  last_own_ = false;
  flat_ = Tracked{};
  partitions_.clear();
  current_key_.reset();
  keys_ = std::move(keys);
}

std::map<std::string, std::size_t> InMemoryTemporalEngine::partition_sizes() const {
  std::map<std::string, std::size_t> sizes;
  for (const auto& [key, history] : partitions_) sizes.emplace(key, history.positions.size());
  return sizes;
}

namespace {

namespace tast = extension::temporal::ast;

// The nodes still to look at: a walk with its own stack, so nesting costs heap. It stops at the
// first node that could read anything.
struct FieldReadWalk {
  EventReads reads;
  std::vector<const tast::Condition*> conditions;
  std::vector<const tast::Term*> terms;
  std::vector<const tast::AggExpr*> aggregates;

  void args(const std::vector<tast::NamedArg>& named) {
    for (const tast::NamedArg& arg : named) {
      reads.fields.emplace(std::string_view(arg.path).substr(0, arg.path.find('.')));
      reads.paths.emplace(arg.path);
      terms.push_back(&arg.value);
    }
  }

  // False where the node could read anything.
  bool condition(const tast::Condition& node) {
    return std::visit(
        [&](const auto& kind) -> bool {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, tast::And> || std::is_same_v<K, tast::Or>) {
            conditions.push_back(kind.left.get());
            conditions.push_back(kind.right.get());
            return true;
          } else if constexpr (std::is_same_v<K, tast::Not>) {
            conditions.push_back(kind.body.get());
            return true;
          } else if constexpr (std::is_same_v<K, tast::Formerly> || std::is_same_v<K, tast::Previous>) {
            conditions.push_back(kind.body.get());
            if constexpr (std::is_same_v<K, tast::Previous>) {
              if (const tast::Condition* key = tast::key_of(kind)) conditions.push_back(key);
            }
            return kind.within.kind.index() == 0;
          } else if constexpr (std::is_same_v<K, tast::Since>) {
            conditions.push_back(kind.left.get());
            conditions.push_back(kind.anchor.get());
            if (const tast::Condition* key = tast::key_of(kind)) conditions.push_back(key);
            return kind.within.kind.index() == 0;
          } else if constexpr (std::is_same_v<K, tast::Predicate>) {
            args(kind.args);
            return true;
          } else if constexpr (std::is_same_v<K, tast::Comparison>) {
            terms.push_back(&kind.lhs);
            terms.push_back(&kind.rhs);
            return true;
          } else if constexpr (std::is_same_v<K, tast::Exists>) {
            conditions.push_back(kind.body.get());
            return kind.binder.slot.is_plain();
          } else if constexpr (std::is_same_v<K, tast::Tp>) {
            return kind.binder.is_plain();
          } else {
            return false;  // a macro call, a sigil or a refinement
          }
        },
        node.kind);
  }

  bool term(const tast::Term& node) {
    return std::visit(
        [&](const auto& kind) -> bool {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, tast::Array>) {
            for (const tast::Term& item : *kind.items) terms.push_back(&item);
            return true;
          } else if constexpr (std::is_same_v<K, tast::Agg>) {
            aggregates.push_back(kind.agg.get());
            return true;
          } else if constexpr (std::is_same_v<K, tast::ContextField>) {
            reads.context = true;
            reads.context_paths.insert(orvane_policy_core::kernel::joined(kind.path, "."));
            return true;
          } else if constexpr (std::is_same_v<K, tast::ScopeField>) {
            if (kind.path.empty()) return false;
            reads.scope.insert(kind.path.front());
            reads.scope_attributes = reads.scope_attributes || kind.path.size() > 1;
            return true;
          } else {
            return std::is_same_v<K, tast::Long> || std::is_same_v<K, tast::Decimal> ||
                   std::is_same_v<K, tast::String> || std::is_same_v<K, tast::Bool> ||
                   std::is_same_v<K, tast::Var> || std::is_same_v<K, tast::Wildcard> ||
                   std::is_same_v<K, tast::Entity>;
          }
        },
        node.kind);
  }

  bool aggregate(const tast::AggExpr& node) {
    const auto plain_binders = [](const std::vector<tast::TypedBinder>& binders) {
      for (const tast::TypedBinder& binder : binders) {
        if (!binder.slot.is_plain()) return false;
      }
      return true;
    };
    if (const auto* sum = std::get_if<tast::Sum>(&node.kind)) {
      conditions.push_back(sum->body.get());
      return plain_binders(sum->binders) && sum->bound_var.is_plain();
    }
    if (const auto* count = std::get_if<tast::Count>(&node.kind)) {
      conditions.push_back(count->body.get());
      return plain_binders(count->binders);
    }
    return false;  // a macro call
  }

  void run() {
    while (!conditions.empty() || !terms.empty() || !aggregates.empty()) {
      bool known = true;
      if (!conditions.empty()) {
        const tast::Condition* next = conditions.back();
        conditions.pop_back();
        known = condition(*next);
      } else if (!terms.empty()) {
        const tast::Term* next = terms.back();
        terms.pop_back();
        known = term(*next);
      } else {
        const tast::AggExpr* next = aggregates.back();
        aggregates.pop_back();
        known = aggregate(*next);
      }
      if (!known) {
        reads.everything = true;
        return;
      }
    }
  }
};

}  // namespace

EventReads event_reads(std::span<const PreparedField> fields) {
  FieldReadWalk walk;
  for (const PreparedField& field : fields) walk.conditions.push_back(&field.condition);
  walk.run();
  return std::move(walk.reads);
}

}  // namespace vestrin_language::engine
