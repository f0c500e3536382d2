#include "vestrin_language/engine/history_index.h"

#include <charconv>

namespace vestrin_language::engine {

namespace {

void framed(std::string& out, std::string_view text) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, text.size()).ptr);
  out += ':';
  out += text;
}

}  // namespace

std::uint32_t SignatureTable::intern(std::span<const std::string> action_path, std::string_view action_id,
                                     std::string_view kind) {
  // Length-framed, so two different triples never spell one text.
  scratch_.clear();
  framed(scratch_, action_id);
  framed(scratch_, kind);
  for (const std::string& segment : action_path) framed(scratch_, segment);
  if (auto it = ids_.find(scratch_); it != ids_.end()) return it->second;
  auto id = static_cast<std::uint32_t>(ids_.size());
  ids_.emplace(scratch_, id);
  return id;
}

void HistoryIndex::append(const interpreter::value::Event& event, std::uint32_t signature,
                          std::span<const IndexSpec> specs) {
  const std::size_t position = timestamps_.size();
  if (!timestamps_.empty() && event.timestamp < timestamps_.back()) monotone_ = false;
  timestamps_.push_back(event.timestamp);
  signatures_.push_back(signature);
  if (lists_.size() != specs.size()) lists_.resize(specs.size());
  for (std::size_t s = 0; s < specs.size(); ++s) {
    const IndexSpec& spec = specs[s];
    if (spec.signature != signature) continue;
    if (!spec.path) {
      lists_[s].all.push_back(position);
      continue;
    }
    const interpreter::value::Value* field = event.data.field_path(*spec.path);
    if (field != nullptr) lists_[s].by_key[domain_key(*field)].push_back(position);
  }
}

void HistoryIndex::clear() {
  timestamps_.clear();
  signatures_.clear();
  monotone_ = true;
  lists_.clear();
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

}  // namespace vestrin_language::engine
