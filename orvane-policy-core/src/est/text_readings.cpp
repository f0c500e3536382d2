/*
 * Supplies the functions that read identifiers and names from text, either a set installed by the
 * program or built-in readers that work from the text's shape. Installation can succeed once; its
 * function pointers are kept in atomics, so `policy_text_readings` may be called at the same time
 * and falls back to the built-in set until all three pointers are there.
 */
#include "orvane_policy_core/est/text_readings.h"

#include <atomic>

#include "orvane_policy_core/ast/from_normalized_str.h"

namespace orvane_policy_core::est {

namespace {

// The nine words an identifier may not be (the reserved namespace word is an identifier).
bool is_reserved_word(std::string_view text) {
  return text != ast::reserved_namespace_word && ast::is_reserved_id(text);
}

std::expected<ast::Id, std::string> read_id_by_shape(std::string_view text) {
  if (!ast::matches_identifier_shape(text)) return std::unexpected("invalid identifier: " + std::string(text));
  if (is_reserved_word(text)) {
    return std::unexpected("this identifier is reserved and cannot be used: " + std::string(text));
  }
  return ast::Id(std::string(text));
}

std::expected<ast::Name, std::string> read_name_by_shape(std::string_view text) {
  if (auto name = ast::read_normalized_name_fast(text)) return *std::move(name);
  // This must come before the loop, which splits at `::` and looks for reserved words but does not
  // check the shape of a piece.
  if (!ast::matches_name_shape(text)) return std::unexpected("invalid name: " + std::string(text));
  // Shaped like a name: a component is a reserved word or the reserved namespace.
  std::string_view rest = text;
  std::vector<ast::Id> components;
  while (true) {
    // For `A::B` the separator is at 1, so `A` is taken and three characters are dropped; the next
    // search finds nothing and the whole rest, `B`, is the last piece.
    std::size_t separator = rest.find("::");
    std::string_view piece = rest.substr(0, separator);
    if (is_reserved_word(piece)) {
      return std::unexpected("this identifier is reserved and cannot be used: " + std::string(piece));
    }
    components.emplace_back(std::string(piece));
    if (separator == std::string_view::npos) break;
    rest.remove_prefix(separator + 2);
  }
  ast::Id basename = std::move(components.back());
  components.pop_back();
  // The reserved namespace word passes `is_reserved_word`, so a name using it is left for
  // `try_from` to judge.
  auto name = ast::Name::try_from(ast::InternalName(std::move(basename), std::move(components)));
  if (!name) return std::unexpected(name.error().message());
  return *std::move(name);
}

// Differs from `read_id_by_shape` in leaving out the reserved-word test.
std::expected<ast::AnyId, std::string> read_any_id_by_shape(std::string_view text) {
  if (!ast::matches_identifier_shape(text)) return std::unexpected("invalid identifier: " + std::string(text));
  return ast::AnyId(std::string(text));
}

std::atomic<bool> installed{false};
std::atomic<decltype(PolicyTextReadings::read_any_id)> installed_read_any_id{nullptr};
std::atomic<decltype(PolicyTextReadings::read_id)> installed_read_id{nullptr};
std::atomic<decltype(PolicyTextReadings::read_normalized_name)> installed_read_name{nullptr};

}  // namespace

bool install_policy_text_readings(PolicyTextReadings readings) {
  // Tested before the flag is claimed, so an incomplete set does not use up the one installation.
  // `read_any_id` may be null and then gets the built-in reader.
  if (!readings.read_id || !readings.read_normalized_name) return false;
  bool expected = false;
  if (!installed.compare_exchange_strong(expected, true)) return false;
  installed_read_any_id.store(readings.read_any_id ? readings.read_any_id : &read_any_id_by_shape);
  installed_read_name.store(readings.read_normalized_name);
  // Stored last and loaded first in `policy_text_readings`, so a reader that sees this pointer
  // sees the other two as well.
  installed_read_id.store(readings.read_id);
  return true;
}

PolicyTextReadings policy_text_readings() {
  auto read_id = installed_read_id.load();
  auto read_name = installed_read_name.load();
  auto read_any_id = installed_read_any_id.load();
  if (read_id && read_name && read_any_id) return PolicyTextReadings{read_id, read_name, read_any_id};
  return shape_readings();
}

PolicyTextReadings shape_readings() {
  return PolicyTextReadings{&read_id_by_shape, &read_name_by_shape, &read_any_id_by_shape};
}

}  // namespace orvane_policy_core::est
