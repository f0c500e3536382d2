#include "vestrin_language/engine/temporal_engine.h"

#include "vestrin_language/interpreter/eval.h"

namespace vestrin_language::engine {

std::expected<void, api::Error> InMemoryTemporalEngine::prepare(std::vector<PreparedField> fields) {
  fields_ = std::move(fields);
  std::vector<const extension::temporal::ast::Condition*> conditions;
  for (const PreparedField& field : fields_) conditions.push_back(&field.condition);
  compiled_ = CompiledConditions(conditions, signatures_);
  // New conditions may read other position lists: rebuild every index from its history.
  auto reindex = [&](Tracked& history) {
    history.index.clear();
    history.memo.clear();
    for (const Event* event : history.events) {
      history.index.append(*event, signatures_.intern(event->data.action_path, event->data.action_id, event->data.kind),
                           compiled_.specs());
    }
  };
  reindex(flat_);
  for (auto& [key, history] : partitions_) reindex(history);
  return {};
}

void InMemoryTemporalEngine::observe(const Event& event) { observe(std::make_shared<const Event>(event)); }

void InMemoryTemporalEngine::record(Tracked& history, const Event* event) {
  history.events.push_back(event);
  history.index.append(*event, signatures_.intern(event->data.action_path, event->data.action_id, event->data.kind),
                       compiled_.specs());
}

void InMemoryTemporalEngine::observe(std::shared_ptr<const Event> event) {
  const Event* stored = event.get();
  store_.push_back(std::move(event));
  if (!keys_) {
    record(flat_, stored);
    return;
  }
  std::string key = partition_value_of(*stored, *keys_);
  auto partition = partitions_.find(key);
  if (partition == partitions_.end()) partition = partitions_.emplace(key, Tracked{}).first;
  record(partition->second, stored);
  current_key_ = std::move(key);
}

const InMemoryTemporalEngine::Tracked* InMemoryTemporalEngine::current() const {
  if (!keys_) return flat_.events.empty() ? nullptr : &flat_;
  if (!current_key_) return nullptr;
  auto partition = partitions_.find(*current_key_);
  if (partition == partitions_.end() || partition->second.events.empty()) return nullptr;
  return &partition->second;
}

std::expected<FieldResults, EvaluateError> InMemoryTemporalEngine::decide(bool compiled) const {
  const Tracked* history = current();
  if (history == nullptr) return std::unexpected(EvaluateError::no_event_observed());
  const interpreter::eval::History events(history->events);
  const std::size_t last = events.size() - 1;

  std::optional<CompiledConditions::Evaluation> fast;
  if (compiled) compiled_.begin(fast.emplace(), events, history->index, history->memo);
  // Built once, and only when a field needs the interpreter.
  std::optional<interpreter::eval::Env> env;
  FieldResults results;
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
    results.insert_or_assign(field.name, holds);  // a later field of the same name wins
  }
  return results;
}

std::expected<FieldResults, EvaluateError> InMemoryTemporalEngine::evaluate() const { return decide(true); }

std::expected<FieldResults, EvaluateError> InMemoryTemporalEngine::evaluate_reference() const { return decide(false); }

std::size_t InMemoryTemporalEngine::compiled_fields() const {
  std::size_t count = 0;
  for (std::size_t n = 0; n < fields_.size(); ++n) count += compiled_.compiled(n) ? 1 : 0;
  return count;
}

void InMemoryTemporalEngine::set_partition_keys(std::vector<PartitionKey> keys) {
  store_.clear();
  flat_ = Tracked{};
  partitions_.clear();
  current_key_.reset();
  keys_ = std::move(keys);
}

std::map<std::string, std::size_t> InMemoryTemporalEngine::partition_sizes() const {
  std::map<std::string, std::size_t> sizes;
  for (const auto& [key, history] : partitions_) sizes.emplace(key, history.events.size());
  return sizes;
}

}  // namespace vestrin_language::engine
