// Temporal texts inside a Vestrin source: `temporal { ... }` blocks and `def temporal` bodies,
// handed to the temporal parser on their own.
#include "vestrin_language/extension/temporal/temporal.h"
#include "vestrin_language/parser/builders/expr_builder.h"
#include "vestrin_language/parser/builders/temporal_bodies.h"

namespace vestrin_language::parser {

namespace temporal = vestrin_language::extension::temporal;

namespace {

// Where a temporal failure lies in the policy text: its own place, given in offsets of the text
// that was parsed (which starts at `body_span`), else the whole body.
Span placed(const temporal::TemporalError& error, Span body_span) {
  if (!error.span()) return body_span;
  return Span{body_span.start + error.span()->start, body_span.start + error.span()->end};
}

}  // namespace

BuildResult<ast::Expr> build_extension_marker(const peg::Node& marker, temporal::BlockReader* blocks) {
  bool is_temporal = false;
  std::optional<peg::Node> body;
  for (peg::Node child : marker.children()) {
    if (child.is(Rule::dialect_tag)) is_temporal = child.text() == "temporal";
    else if (child.is(Rule::block_inner)) body = child;
  }
  if (!body) return std::unexpected(RawParseError{"extension marker is missing a body", span_of(marker)});
  if (!is_temporal) return std::unexpected(RawParseError{"unrecognized extension marker", span_of(marker)});
  const Span body_span = span_of(*body);
  auto parsed = blocks != nullptr ? blocks->parse(body->text(), body_span)
                                  : temporal::Temporal::parse(body->text(), body_span);
  if (!parsed) return std::unexpected(RawParseError{parsed.error().message(), placed(parsed.error(), body_span)});
  return ast::Expr(ast::ExprKind::Temporal{std::move(parsed->condition), body_span}, span_of(marker));
}

BuildResult<ast::MacroBody> temporal_macro_body(std::string_view body, Span body_span) {
  auto parsed = temporal::parse_macro_body(body);
  if (!parsed) {
    return std::unexpected(
        RawParseError{"in `def temporal` body: " + parsed.error().message(), placed(parsed.error(), body_span)});
  }
  return std::visit(
      [](auto& value) -> ast::MacroBody {
        using T = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<T, temporal::ast::Condition>) {
          return ast::MacroBody{ast::MacroBody::TemporalCondition{std::move(value)}};
        } else {
          return ast::MacroBody{ast::MacroBody::TemporalAggregate{std::move(value)}};
        }
      },
      *parsed);
}

}  // namespace vestrin_language::parser
