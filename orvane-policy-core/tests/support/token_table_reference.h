#pragma once
// A token table compiled as regular expressions, for checking a hand-written matcher against
// its table: every pattern is tried at each position, the longest match wins and a tie goes to
// the highest row. Renders a text as `NAME(start,end) ...`, ending with `!invalid@N` at the
// first position where only the empty skip match is possible.
#include <re2/re2.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace token_table_reference {

class ReferenceMatcher {
 public:
  // `rows`: pattern text and skip flag per row; `name_of(row)` names a row's terminal.
  ReferenceMatcher(std::span<const std::pair<const char*, bool>> rows, std::function<std::string(std::size_t)> name_of)
      : name_of_(std::move(name_of)) {
    RE2::Options options;
    options.set_longest_match(true);
    options.set_dot_nl(true);
    for (const auto& [pattern, skip] : rows) {
      patterns_.push_back(std::make_unique<RE2>(pattern, options));
      skipped_.push_back(skip);
    }
  }

  bool all_compiled() const {
    for (const auto& re : patterns_)
      if (!re->ok()) return false;
    return true;
  }

  std::string render(const std::string& text) const {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t best_length = 0;
      std::optional<std::size_t> best;
      for (std::size_t row = 0; row < patterns_.size(); ++row) {
        re2::StringPiece match;
        if (!patterns_[row]->Match(text, at, text.size(), RE2::ANCHOR_START, &match, 1)) continue;
        if (!best || match.size() >= best_length) {
          best = row;
          best_length = match.size();
        }
      }
      if (!best || (skipped_[*best] && best_length == 0)) return append(out, "!invalid@" + std::to_string(at));
      const std::size_t start = at;
      at += best_length;
      if (skipped_[*best]) continue;
      append(out, name_of_(*best) + "(" + std::to_string(start) + "," + std::to_string(at) + ")");
    }
    return out;
  }

 private:
  std::vector<std::unique_ptr<RE2>> patterns_;
  std::vector<bool> skipped_;
  std::function<std::string(std::size_t)> name_of_;

  static std::string& append(std::string& out, const std::string& piece) {
    if (!out.empty()) out += ' ';
    out += piece;
    return out;
  }
};

// The same rendering of a matcher's tokens: `next()` gives std::expected<std::optional<Token>, E>
// with `E::location`, and `name(token)` names a token.
template <class Matcher, class Name>
std::string render_tokens(Matcher matcher, Name&& name) {
  std::string out;
  for (;;) {
    auto next = matcher.next();
    if (!next) {
      if (!out.empty()) out += ' ';
      return out + "!invalid@" + std::to_string(next.error().location);
    }
    if (!*next) return out;
    if (!out.empty()) out += ' ';
    const auto& token = **next;
    out += name(token) + "(" + std::to_string(token.start) + "," + std::to_string(token.end) + ")";
  }
}

}  // namespace token_table_reference
