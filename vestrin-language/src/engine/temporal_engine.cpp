#include "vestrin_language/engine/temporal_engine.h"

#include "vestrin_language/interpreter/eval.h"

namespace vestrin_language::engine {

std::expected<void, api::Error> InMemoryTemporalEngine::prepare(std::vector<PreparedField> fields) {
  fields_ = std::move(fields);
  return {};
}

void InMemoryTemporalEngine::observe(const Event& event) { observe(std::make_shared<const Event>(event)); }

void InMemoryTemporalEngine::observe(std::shared_ptr<const Event> event) {
  const Event* stored = event.get();
  store_.push_back(std::move(event));
  if (!keys_) {
    flat_.push_back(stored);
    return;
  }
  std::string key = partition_value_of(*stored, *keys_);
  auto partition = partitions_.find(key);
  if (partition == partitions_.end()) partition = partitions_.emplace(key, History{}).first;
  partition->second.push_back(stored);
  current_key_ = std::move(key);
}

std::expected<FieldResults, EvaluateError> InMemoryTemporalEngine::evaluate() const {
  const History* history = &flat_;
  if (keys_) {
    if (!current_key_) return std::unexpected(EvaluateError::no_event_observed());
    auto partition = partitions_.find(*current_key_);
    if (partition == partitions_.end()) return std::unexpected(EvaluateError::no_event_observed());
    history = &partition->second;
  }
  if (history->empty()) return std::unexpected(EvaluateError::no_event_observed());

  const std::size_t current = history->size() - 1;
  auto env = interpreter::eval::request_env(*history, current);
  if (!env) return std::unexpected(EvaluateError(std::move(env.error())));
  FieldResults results;
  for (const PreparedField& field : fields_) {
    auto holds = interpreter::eval::eval_condition(*history, current, *env, field.condition);
    if (!holds) return std::unexpected(EvaluateError(std::move(holds.error())));
    results.insert_or_assign(field.name, *holds);  // a later field of the same name wins
  }
  return results;
}

void InMemoryTemporalEngine::set_partition_keys(std::vector<PartitionKey> keys) {
  store_.clear();
  flat_.clear();
  partitions_.clear();
  current_key_.reset();
  keys_ = std::move(keys);
}

std::map<std::string, std::size_t> InMemoryTemporalEngine::partition_sizes() const {
  std::map<std::string, std::size_t> sizes;
  for (const auto& [key, history] : partitions_) sizes.emplace(key, history.size());
  return sizes;
}

}  // namespace vestrin_language::engine
