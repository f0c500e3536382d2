#include "vestrin_language/engine/temporal_engine.h"

#include "vestrin_language/interpreter/eval.h"

namespace vestrin_language::engine {

std::expected<void, api::Error> InMemoryTemporalEngine::prepare(std::vector<PreparedField> fields, SharedSchema,
                                                                std::vector<api::EventSignature>) {
  fields_ = std::move(fields);
  std::vector<const extension::temporal::ast::Condition*> conditions;
  for (const PreparedField& field : fields_) conditions.push_back(&field.condition);
  compiled_ = CompiledConditions(conditions, signatures_);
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

void InMemoryTemporalEngine::observe(const Event& event) { observe(std::make_shared<const Event>(event)); }

std::uint32_t InMemoryTemporalEngine::signature(std::size_t position) {
  const std::uint32_t action = store_.action_number(position);
  if (action >= action_signatures_.size()) action_signatures_.resize(action + 1, 0);
  if (action_signatures_[action] == 0) {
    const interpreter::value::EventStore::Action& named = store_.action(position);
    action_signatures_[action] = signatures_.intern(named.path, named.id, named.kind) + 1;
  }
  return action_signatures_[action] - 1;
}

interpreter::eval::History InMemoryTemporalEngine::view(const Tracked& history) const {
  if (!keys_) return interpreter::eval::History(store_, nullptr, last_.get());
  // Only the partition of the event observed last has it as its last.
  const bool holds_last = !history.positions.empty() && history.positions.back() + 1 == store_.size();
  return interpreter::eval::History(store_, &history.positions, holds_last ? last_.get() : nullptr);
}

void InMemoryTemporalEngine::record(Tracked& history) {
  const interpreter::eval::History events = view(history);
  history.index.append(events, events.size() - 1, signature(store_.size() - 1), compiled_.specs());
}

void InMemoryTemporalEngine::observe(std::shared_ptr<const Event> event) {
  store_.append(*event);
  last_ = std::move(event);
  if (!keys_) {
    record(flat_);
    return;
  }
  std::string key = partition_value_of(*last_, *keys_);
  auto partition = partitions_.find(key);
  if (partition == partitions_.end()) partition = partitions_.emplace(key, Tracked{}).first;
  partition->second.positions.push_back(store_.size() - 1);
  record(partition->second);
  current_key_ = std::move(key);
}

const InMemoryTemporalEngine::Tracked* InMemoryTemporalEngine::current() const {
  if (!keys_) return store_.size() == 0 ? nullptr : &flat_;
  if (!current_key_) return nullptr;
  auto partition = partitions_.find(*current_key_);
  if (partition == partitions_.end() || partition->second.positions.empty()) return nullptr;
  return &partition->second;
}

std::expected<FieldResults, EvaluateError> InMemoryTemporalEngine::decide(bool compiled) const {
  const Tracked* history = current();
  if (history == nullptr) return std::unexpected(EvaluateError::no_event_observed());
  const interpreter::eval::History events = view(*history);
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

std::expected<FieldResults, std::string> InMemoryTemporalEngine::evaluate() const {
  auto results = decide(true);
  if (!results) return std::unexpected(results.error().text());
  return *std::move(results);
}

std::expected<FieldResults, EvaluateError> InMemoryTemporalEngine::evaluate_detailed() const { return decide(true); }

std::expected<FieldResults, EvaluateError> InMemoryTemporalEngine::evaluate_reference() const { return decide(false); }

std::size_t InMemoryTemporalEngine::compiled_fields() const {
  std::size_t count = 0;
  for (std::size_t n = 0; n < fields_.size(); ++n) count += compiled_.compiled(n) ? 1 : 0;
  return count;
}

void InMemoryTemporalEngine::set_partition_keys(std::vector<PartitionKey> keys) {
  store_.clear();
  last_.reset();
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

}  // namespace vestrin_language::engine
