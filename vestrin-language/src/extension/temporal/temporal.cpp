// The temporal parse entries: grammar, builders and (for blocks) the static checks, stopping at
// the first failure.
#include "vestrin_language/extension/temporal/temporal.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "orvane_policy_core/kernel/message_template.h"
#include "vestrin_language/extension/temporal/check.h"
#include "vestrin_language/extension/temporal/direct_match.h"
#include "vestrin_language/extension/temporal/grammar.h"
#include "vestrin_language/extension/temporal/parse.h"

namespace vestrin_language::extension::temporal {
namespace {

using orvane_policy_core::kernel::InternalError;

constexpr std::string_view nested_too_deeply_template =
    "this temporal condition nests more than {} levels deep (a chain of `&&` or a run of `!` counts as one "
    "level); nest it less deeply";

std::unexpected<TemporalError> internal(std::string detail) {
  return std::unexpected(TemporalError(InternalError(std::move(detail))));
}

std::unexpected<TemporalError> parse_failure(const peg::FailureReport& report,
                                             std::string_view text) {
  if (report.internal_error) return std::unexpected(TemporalError(*report.internal_error));
  // A text past a parser limit is refused whole, so the fault lies at its start.
  if (report.limit_exceeded) return std::unexpected(TemporalError(*report.limit_exceeded, error::Span{0, 1}));
  // Otherwise at the offending token (or where nesting ran out of stack).
  const std::size_t position = std::min(report.position, text.size());
  return std::unexpected(TemporalError(enhance_temporal_error(report, text), error::Span{position, position + 1}));
}

// A text written deeper than the grammar is sized for, refused before it is parsed.
std::optional<TemporalError> written_too_deeply(std::string_view text) {
  const std::optional<error::Span> deep = written_deeper_than(text, max_written_nesting);
  if (!deep) return std::nullopt;
  return TemporalError(written_too_deeply_message(), *deep);
}

// The one node an entry rule yields.
std::optional<peg::Node> only_node(const peg::ParseTree& tree, Rule entry) {
  const auto top = tree.top_level();
  if (top.size() != 1 || !(*top.begin()).is(entry)) return std::nullopt;
  return *top.begin();
}

// The first child of one of the rules.
std::optional<peg::Node> first_child_in(const peg::Node& node, std::initializer_list<Rule> rules) {
  for (peg::Node child : node.children()) {
    for (Rule rule : rules) {
      if (child.is(rule)) return child;
    }
  }
  return std::nullopt;
}

// A tree nested past the count every later stage is sized for, refused at its first node past it.
template <class Tree>
std::optional<TemporalError> nested_too_deeply(const Tree& tree) {
  const std::optional<error::Span> deep = ast::deeper_than(tree, ast::max_nesting);
  if (!deep) return std::nullopt;
  return TemporalError(nested_too_deeply_message(), *deep);
}

// The tree of a text written no deeper than the entries allow, from `start`: read directly where
// the direct matcher can (into `nodes`), else by the grammar, which alone reports failures. A
// text the matcher refused costs the grammar only its reporting run.
peg::ParseResult read_text(Rule start, std::string_view text, peg::NodeStore& nodes) {
  bool refused = false;
  std::optional<peg::ParseTree> direct = match_directly(start, text, nodes, WrittenDepth::checked, refused);
  if (direct) return peg::ParseResult(std::move(*direct));
  return TemporalParser::parse(start, text, peg::ParseOptions{.expect_failure = refused});
}

// The condition of a block's tree.
std::expected<ast::Condition, TemporalError> block_condition(const peg::ParseResult& parsed, std::string_view text) {
  if (!parsed) return parse_failure(parsed.error(), text);
  auto entry = only_node(*parsed, Rule::condition_entry);
  if (!entry) return internal("condition_entry yields one pair");
  const std::optional<peg::Node> condition_node = first_child_in(*entry, {Rule::condition});
  if (!condition_node) return internal("condition_entry contains a condition");
  return build_condition(*condition_node);
}

// A block read with the node room `nodes` and the checker's room, both kept for the next block:
// the nodes go back to the room (and are dropped) once the condition is built, before the checks.
std::expected<Temporal, TemporalError> parse_block(std::string_view text, error::Span span,
                                                   check::BlockChecker& checker, peg::NodeStore& nodes) {
  if (auto deep = written_too_deeply(text)) return std::unexpected(std::move(*deep));
  auto parsed = read_text(Rule::condition_entry, text, nodes);
  auto condition = block_condition(parsed, text);
  if (parsed) nodes = std::move(*parsed).take_nodes();
  nodes.clear_keeping_first_block();
  if (!condition) return std::unexpected(std::move(condition.error()));
  if (auto deep = nested_too_deeply(*condition)) return std::unexpected(std::move(*deep));
  if (auto checked = checker.check(*condition); !checked) {
    return std::unexpected(TemporalError(std::move(checked.error())));
  }
  return Temporal{std::move(*condition), span};
}

}  // namespace

std::string nested_too_deeply_message() {
  return orvane_policy_core::kernel::fill_template(nested_too_deeply_template, {std::to_string(ast::max_nesting)});
}

std::expected<Temporal, TemporalError> Temporal::parse(std::string_view text, error::Span span) {
  check::BlockChecker checker;
  peg::NodeStore nodes;
  return parse_block(text, span, checker, nodes);
}

struct BlockReader::Room {
  check::BlockChecker checker;
  peg::NodeStore nodes;
};

BlockReader::BlockReader() = default;
BlockReader::~BlockReader() = default;

std::expected<Temporal, TemporalError> BlockReader::parse(std::string_view text, error::Span span) {
  if (!room_) room_ = std::make_unique<Room>();
  return parse_block(text, span, room_->checker, room_->nodes);
}

std::expected<MacroBody, TemporalError> parse_macro_body(std::string_view text) {
  if (auto deep = written_too_deeply(text)) return std::unexpected(std::move(*deep));
  peg::NodeStore nodes;
  auto parsed = read_text(Rule::temporal_macro_body_entry, text, nodes);
  if (!parsed) return parse_failure(parsed.error(), text);
  auto entry = only_node(*parsed, Rule::temporal_macro_body_entry);
  if (!entry) return internal("temporal_macro_body_entry yields one pair");
  const std::optional<peg::Node> body = first_child_in(*entry, {Rule::condition, Rule::agg_expr});
  if (!body) return internal("temporal_macro_body_entry contains an agg_expr or condition");
  if (body->is(Rule::condition)) {
    auto condition = build_condition(*body);
    if (!condition) return std::unexpected(std::move(condition.error()));
    if (auto deep = nested_too_deeply(*condition)) return std::unexpected(std::move(*deep));
    return MacroBody{std::move(*condition)};
  }
  auto aggregate = build_agg_expr(*body);
  if (!aggregate) return std::unexpected(std::move(aggregate.error()));
  if (auto deep = nested_too_deeply(*aggregate)) return std::unexpected(std::move(*deep));
  return MacroBody{std::move(*aggregate)};
}

}  // namespace vestrin_language::extension::temporal
