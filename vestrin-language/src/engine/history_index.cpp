#include "vestrin_language/engine/history_index.h"

#include <algorithm>

namespace vestrin_language::engine {

std::uint32_t SignatureTable::intern(std::span<const std::string> action_path, std::string_view action_id,
                                     std::string_view kind) {
  auto same = [&](const Triple& triple) {
    return triple.kind == kind && std::ranges::equal(triple.action_path, action_path);
  };
  for (const Numbered& known : first_) {
    if (known.action_id == action_id && same(known.triple)) return known.triple.id;
  }
  // While every triple is among the scanned ones, a miss there is a new triple.
  auto found = by_action_id_.find(action_id);
  if (found == by_action_id_.end()) found = by_action_id_.emplace(std::string(action_id), std::vector<Triple>()).first;
  if (next_ > scanned) {
    for (const Triple& triple : found->second) {
      if (same(triple)) return triple.id;
    }
  }
  found->second.push_back(Triple{{action_path.begin(), action_path.end()}, std::string(kind), next_});
  if (first_.size() < scanned) first_.push_back({std::string(action_id), found->second.back()});
  return next_++;
}

HistoryIndex::HistoryIndex(const HistoryIndex& other)
    : timestamps_(other.timestamps_),
      signatures_(other.signatures_),
      run_starts_(other.run_starts_),
      lists_(other.lists_) {}

HistoryIndex& HistoryIndex::operator=(const HistoryIndex& other) {
  if (this != &other) {
    timestamps_ = other.timestamps_;
    signatures_ = other.signatures_;
    run_starts_ = other.run_starts_;
    lists_ = other.lists_;
    last_joined_.clear();
    decoded_.reset();
  }
  return *this;
}

void HistoryIndex::append(const interpreter::eval::History& history, std::size_t at, std::uint32_t signature,
                          std::span<const IndexSpec> specs) {
  const std::size_t position = timestamps_.size();
  const std::int64_t timestamp = history.timestamp(at);
  if (timestamps_.empty() || timestamp < timestamps_.back()) run_starts_.push_back(position);
  timestamps_.push_back(timestamp);
  signatures_.push_back(signature);
  if (lists_.size() != specs.size()) lists_.resize(specs.size());
  last_joined_.assign(specs.size(), Joined{});
  for (std::size_t s = 0; s < specs.size(); ++s) {
    const IndexSpec& spec = specs[s];
    if (spec.signature != signature) continue;
    if (!spec.path) {
      lists_[s].all.push_back(position);
      continue;
    }
    const interpreter::value::Value* field = history.field_path(at, *spec.path, decoded_);
    if (field == nullptr) continue;
    write_domain_key(*field, key_);
    auto& by_key = lists_[s].by_key;
    auto found = by_key.find(key_);
    if (found == by_key.end()) found = by_key.emplace(key_, Positions()).first;
    Positions& list = found->second;
    list.push_back(position);
    // Map nodes stay put as the map grows; a decoded field does not outlive the next read.
    last_joined_[s] = {decoded_ && field == &*decoded_ ? nullptr : field, &list};
  }
}

void HistoryIndex::append(const interpreter::value::Event& event, std::uint32_t signature,
                          std::span<const IndexSpec> specs) {
  const interpreter::value::Event* const alone[] = {&event};
  append(interpreter::eval::History(std::span<const interpreter::value::Event* const>(alone)), 0, signature, specs);
}

void HistoryIndex::clear() {
  timestamps_.clear();
  signatures_.clear();
  run_starts_.clear();
  lists_.clear();
  last_joined_.clear();
}

const Positions& HistoryIndex::positions(std::size_t spec) const {
  static const Positions none;
  return spec < lists_.size() ? lists_[spec].all : none;
}

const Positions* HistoryIndex::positions(std::size_t spec, const std::string& key) const {
  if (spec >= lists_.size()) return nullptr;
  const auto& by_key = lists_[spec].by_key;
  auto it = by_key.find(key);
  return it != by_key.end() ? &it->second : nullptr;
}

HistoryIndex::Joined HistoryIndex::last_joined(std::size_t spec) const {
  return spec < last_joined_.size() ? last_joined_[spec] : Joined{};
}

}  // namespace vestrin_language::engine
