// Primaries: literals, variables, slots and macro parameters, entity references, parenthesised
// expressions, lists, records and temporal blocks.
#include <limits>
#include <string>

#include "orvane_policy_core/kernel/utf8.h"
#include "vestrin_language/parser/builders/expr_builder.h"

namespace vestrin_language::parser {

using ast::Expr;
using ast::ExprKind;
using orvane_policy_core::ast::Literal;

namespace {

// Turns one parsed primary into an expression node or a RawParseError. `build_primary` branches on
// the rule of the primary's first child and resolves literals, slots, references and names itself.
// Parenthesised expressions, list elements and record values go back through `build_expr`, so
// nesting is recursion. Child shapes with no case here come back as `unreachable` errors, while
// unacceptable source text gets a message and a span. Extension markers and macro parameters also
// set `expansion_sites_` on the builder.
std::string_view rule_text(const peg::Node& node) { return rule_name(node.rule_as<Rule>()); }

// The digits are gathered unsigned because the token has no sign: 9223372036854775808 is one more
// than the largest int64 yet still a valid magnitude. It is accepted only with `allow_min_long`.
BuildResult<Expr> number_literal(const peg::Node& number, Span span, bool allow_min_long) {
  constexpr std::uint64_t max_long = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : number.text()) {
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, since unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, digit 5 gives a limit of 1844674407370955161 and still fits, while
    // digit 6 lowers the limit to 1844674407370955160 and stops the loop.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      overflow = true;
      break;
    }
    value = value * 10 + digit;
  }
  if (!overflow && value <= max_long) {
    return Expr(ExprKind::Lit{Literal(static_cast<std::int64_t>(value))}, span);
  }
  // The literal returned here is already the negative minimum, not its magnitude, so whoever
  // passes `allow_min_long` must count one minus sign as applied.
  if (!overflow && value == max_long + 1 && allow_min_long) {
    return Expr(ExprKind::Lit{Literal(std::numeric_limits<std::int64_t>::min())}, span);
  }
  return std::unexpected(
      RawParseError{"integer literal `" + std::string(number.text()) + "` is out of range", span_of(number)});
}

// A record key written as an expression: any text but an empty one, or one holding white space
// or ":".
bool acceptable_bare_key(std::string_view key) {
  // A colon anywhere refuses the key, so a path such as `a::b` cannot be a bare key.
  if (key.empty() || key.find(':') != std::string_view::npos) return false;
  std::size_t i = 0;
  while (i < key.size()) {
    // `decode_next` has to move `i` past the character it reads; the loop has no other step.
    if (is_unicode_white_space(orvane_policy_core::kernel::decode_next(key, i))) return false;
  }
  return true;
}

}  // namespace

// Only the number case reads `allow_min_long`. The inner expression of a pair of parentheses is
// built without it.
BuildResult<Expr> ExprBuilder::build_primary(const peg::Node& primary, bool allow_min_long) const {
  auto child = primary.first_child();
  if (!child) return std::unexpected(unreachable("unexpected primary child: none", primary));
  const Span span = span_of(primary);

  switch (child->rule_as<Rule>()) {
    case Rule::extension_marker:
      expansion_sites_ = true;
      return build_extension_marker(*child, blocks_);

    case Rule::literal: {
      auto token = child->first_child();
      if (!token) return std::unexpected(unreachable("unexpected literal child: none", *child));
      switch (token->rule_as<Rule>()) {
        case Rule::kw_true: return Expr(ExprKind::Lit{Literal(true)}, span);
        case Rule::kw_false: return Expr(ExprKind::Lit{Literal(false)}, span);
        case Rule::string: return Expr(ExprKind::Lit{Literal(decode_string(token->text()))}, span);
        case Rule::number: return number_literal(*token, span, allow_min_long);
        default: return std::unexpected(unreachable("unexpected literal child: " + std::string(rule_text(*token)), *child));
      }
    }

    case Rule::slot: {
      auto token = child->first_child();
      if (!token) return std::unexpected(unreachable("unexpected slot child: none", *child));
      if (token->is(Rule::slot_principal)) return Expr(ExprKind::Slot{ast::SlotName::Principal}, span);
      if (token->is(Rule::slot_resource)) return Expr(ExprKind::Slot{ast::SlotName::Resource}, span);
      if (token->is(Rule::slot_other)) {
        // The name is stored without its question mark: `?limit` becomes a parameter called
        // `limit`. Messages that quote it must put the mark back.
        std::string_view name = token->text();
        while (!name.empty() && name.front() == '?') name.remove_prefix(1);
        expansion_sites_ = true;
        return Expr(ExprKind::Param{std::string(name)}, span);
      }
      return std::unexpected(unreachable("unexpected slot child: " + std::string(rule_text(*token)), *child));
    }

    case Rule::ref_: {
      std::optional<std::string_view> type_text;
      std::optional<std::string_view> id_token;
      for (peg::Node part : child->children()) {
        if (part.is(Rule::name)) {
          type_text = part.text();
        } else if (part.is(Rule::string)) {
          id_token = part.text();
        } else if (part.is(Rule::ref_record)) {
          // The grammar matches this form as a `ref_record`, so it gets this far and is refused
          // with a message of its own, placed on the braces rather than on the whole reference.
          return std::unexpected(
              RawParseError{"entity initializer syntax `Type::{ \u2026 }` is not supported", span_of(part)});
        }
      }
      const Span ref_span = span_of(*child);
      if (!type_text) return std::unexpected(RawParseError{"entity reference is missing a type", ref_span});
      if (!id_token) return std::unexpected(RawParseError{"entity reference is missing an id", ref_span});
      // Without a location the uid is a value alone: equal texts share one.
      const bool shared = types_ != nullptr && located_in_ == nullptr;
      if (shared) {
        // The lookup uses the type and id texts as written, before any decoding, so a hit skips
        // building the type, decoding the id and allocating a uid.
        if (const auto* known = types_->find_uid(*type_text, *id_token)) return Expr(ExprKind::Lit{Literal(*known)}, span);
      }
      auto type = make_entity_type(*type_text, ref_span, types_);
      if (!type) return std::unexpected(type.error());
      std::optional<orvane_policy_core::parser::Loc> loc;
      // The location covers the same span as the literal below, which lets `located_uid` in the
      // scope builder hand this uid on without a copy.
      if (located_in_) loc = orvane_policy_core::parser::Loc::make(span.start, span.end, *located_in_);
      auto uid = std::make_shared<const orvane_policy_core::ast::EntityUID>(
          std::move(*type), orvane_policy_core::ast::Eid(decode_string(*id_token)), std::move(loc));
      if (shared) types_->add_uid(uid);
      return Expr(ExprKind::Lit{Literal(std::move(uid))}, span);
    }

    case Rule::name: {
      std::string text(trim(child->text()));
      // The whole path is compared, so `principal::x` is not the variable and falls through to the
      // errors below.
      if (text == "principal") return Expr(ExprKind::Var{ast::Variable::Principal}, span);
      if (text == "action") return Expr(ExprKind::Var{ast::Variable::Action}, span);
      if (text == "resource") return Expr(ExprKind::Var{ast::Variable::Resource}, span);
      if (text == "context") return Expr(ExprKind::Var{ast::Variable::Context}, span);
      std::string message;
      // The shape of the text picks the message: `foo` is reported as a bad variable, while
      // `Ns::User` gets the entity hint in a scope operand and the plain message elsewhere.
      if (text.find("::") == std::string::npos) {
        message = "`" + text + "` is not a valid variable";
      } else if (in_scope_context_) {
        message = "`" + text + "` is not a valid entity reference; try `" + text +
                  "::\"<id>\"` for a specific entity, or `is " + text + "` to match by type";
      } else {
        message = "`" + text + "` is not a valid expression";
      }
      return std::unexpected(RawParseError{std::move(message), span_of(*child)});
    }

    case Rule::paren_expr: {
      auto inner = first_child_with(*child, Rule::expr);
      if (!inner) return std::unexpected(unreachable("parenthesised expression without expr", *child));
      // Parentheses leave no node of their own: the result is the inner expression with the span
      // it was built with.
      return build_expr(*inner);
    }

    case Rule::list: {
      // Elements stay in source order with duplicates kept, although the node is a `Set`. The
      // first element that fails ends the list.
      std::vector<Expr> elements;
      for (peg::Node element : child->children()) {
        if (!element.is(Rule::expr)) continue;
        auto built = build_expr(element);
        if (!built) return built;
        elements.push_back(std::move(*built));
      }
      return Expr(ExprKind::Set{std::move(elements)}, span);
    }

    case Rule::record:
      return build_record(*child, span);

    default:
      return std::unexpected(unreachable("unexpected primary child: " + std::string(rule_text(*child)), primary));
  }
}

BuildResult<Expr> ExprBuilder::build_record(const peg::Node& record, Span record_span) const {
  ExprKind::Record out;
  for (peg::Node init : record.children()) {
    if (!init.is(Rule::rec_init)) continue;
    auto entry = init.first_child();
    if (!entry) return std::unexpected(unreachable("unexpected rec_init child: none", init));
    std::vector<peg::Node> exprs = children_with(*entry, Rule::expr);
    std::string key;
    // Points into `exprs`, so that vector must stay unchanged until the value has been built.
    const peg::Node* value_node = nullptr;
    if (entry->is(Rule::rec_init_if)) {
      // `if` is a keyword, so the grammar gives it its own entry form. The key is not an
      // expression there, which leaves the value at index 0 instead of 1.
      key = "if";
      if (exprs.empty()) return std::unexpected(unreachable("record entry without value", *entry));
      value_node = &exprs[0];
    } else if (entry->is(Rule::rec_init_expr)) {
      if (exprs.size() < 2) return std::unexpected(unreachable("record entry without key and value", *entry));
      // A string literal is tried first, so `"a b"` may hold a space. Any other key expression is
      // taken by its source text: `a` gives the key `a`, and `a + b` is refused for its spaces.
      if (auto literal = string_literal_of(exprs[0])) {
        key = std::move(*literal);
      } else {
        std::string_view bare = trim(exprs[0].text());
        if (!acceptable_bare_key(bare)) {
          return std::unexpected(RawParseError{"record keys must be identifiers or string literals", record_span});
        }
        key = std::string(bare);
      }
      value_node = &exprs[1];
    } else {
      return std::unexpected(unreachable("unexpected rec_init child: " + std::string(rule_text(*entry)), init));
    }
    auto value = build_expr(*value_node);
    if (!value) return value;
    // A repeated key keeps the last value: `{a: 1, a: 2}` ends with 2. The earlier value is still
    // built first, so an error in it is reported.
    out.entries.insert_or_assign(std::move(key), std::move(*value));
  }
  return Expr(std::move(out), record_span);
}

}  // namespace vestrin_language::parser
