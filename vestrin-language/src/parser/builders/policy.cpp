// The top level of a source: macro definitions and policies, one error per faulty item.
#include <algorithm>
#include <string>

#include "vestrin_language/parser/builders/policy_parser.h"
#include "vestrin_language/parser/builders/temporal_bodies.h"
#include "vestrin_language/parser/direct_match.h"
#include "vestrin_language/parser/grammar_error.h"

namespace vestrin_language::parser {

using ast::Expr;

namespace {

// A grammar failure as one raw error: the message at [p, p + 1), moved by `offset` for a text
// that is part of a larger one.
RawParseError grammar_failure(const peg::FailureReport& report, std::string_view text, std::uint64_t offset,
                              std::string_view prefix) {
  std::string message(prefix);
  message += format_grammar_error(report, text);
  return RawParseError{std::move(message), shifted(Span{report.position, report.position + 1}, offset)};
}

BuildResult<ast::MacroBody> orvane_body(std::string_view body, Span body_span, EntityTypeCache& types) {
  std::optional<peg::ParseTree> direct = match_directly(Rule::expr_entry, body);
  auto tree = direct ? peg::ParseResult(std::move(*direct)) : VestrinParser::parse(Rule::expr_entry, body);
  if (!tree) return std::unexpected(grammar_failure(tree.error(), body, body_span.start, "in `def orvane` body: "));
  auto entry = tree->root();
  if (!entry) return std::unexpected(RawParseError{"internal error: entered unreachable code: expr_entry yields one pair", body_span});
  auto expr = first_child_with(*entry, Rule::expr);
  if (!expr) return std::unexpected(RawParseError{"empty `def orvane` body", body_span});
  auto built = ExprBuilder(false, &types).build_expr(*expr);
  if (!built) {
    RawParseError e = built.error();
    e.span = shifted(e.span, body_span.start);
    return std::unexpected(std::move(e));
  }
  return ast::MacroBody{ast::MacroBody::Orvane{std::move(*built)}};
}

BuildResult<ast::MacroDef> build_def(const peg::Node& def, EntityTypeCache& types) {
  ast::MacroDef out;
  out.span = span_of(def);
  enum class Kind { None, Orvane, Temporal } kind = Kind::None;
  std::optional<peg::Node> body;
  for (peg::Node child : def.children()) {
    switch (child.rule_as<Rule>()) {
      case Rule::ident:
        out.name = std::string(child.text());
        break;
      case Rule::def_kind: {
        auto word = child.first_child();
        if (!word) return std::unexpected(RawParseError{"def_kind has a keyword child", span_of(child)});
        if (word->is(Rule::kw_def_orvane)) kind = Kind::Orvane;
        else if (word->is(Rule::kw_def_temporal)) kind = Kind::Temporal;
        else return std::unexpected(unreachable("unexpected def_kind child: " + std::string(rule_name(word->rule_as<Rule>())), child));
        break;
      }
      case Rule::param_list:
        for (peg::Node param : child.children()) {
          if (!param.is(Rule::param)) continue;
          auto ident = first_child_with(param, Rule::ident);
          if (!ident) return std::unexpected(RawParseError{"macro parameter missing a name", span_of(param)});
          out.params.push_back(ast::MacroParam{std::string(ident->text()), span_of(param)});
        }
        break;
      case Rule::block_inner:
        body = child;
        break;
      default:
        break;
    }
  }
  if (kind == Kind::None) return std::unexpected(RawParseError{"macro definition missing a kind", out.span});
  if (!body) return std::unexpected(RawParseError{"macro definition missing a body", out.span});
  const Span body_span = span_of(*body);
  auto built = kind == Kind::Orvane ? orvane_body(body->text(), body_span, types) : temporal_macro_body(body->text(), body_span);
  if (!built) return std::unexpected(built.error());
  out.body = std::move(*built);
  return out;
}

// One enclosing pair of quotes removed; escapes stay as written.
std::string annotation_value(std::string_view token) {
  if (token.size() >= 2) return std::string(token.substr(1, token.size() - 2));
  return std::string();
}

// Builds into `out`, a fresh policy. `tree`: the tree `policy` belongs to; the nodes of its
// condition's chains are given back as they are built.
BuildResult<void> build_policy(const peg::Node& policy, const error::SourceText& source, EntityTypeCache& types,
                               peg::ParseTree& tree, extension::temporal::BlockReader& blocks,
                               ast::Policy& out) {
  out.span = span_of(policy);
  bool has_effect = false, has_scope = false;
  for (peg::Node child : policy.children()) {
    switch (child.rule_as<Rule>()) {
      case Rule::effect: {
        std::string_view word = child.text();
        if (word == "permit") out.effect = ast::Effect::Permit;
        else if (word == "forbid") out.effect = ast::Effect::Forbid;
        else {
          return std::unexpected(RawParseError{
              "policy effect must be `permit` or `forbid`, found `" + std::string(word) + "`", span_of(child)});
        }
        has_effect = true;
        break;
      }
      case Rule::scope: {
        auto scope = build_scope(child, source, &types);
        if (!scope) return std::unexpected(scope.error());
        out.scope = std::move(*scope);
        has_scope = true;
        break;
      }
      case Rule::annotation: {
        ast::Annotation annotation;
        for (peg::Node part : child.children()) {
          if (part.is(Rule::any_ident)) annotation.key = std::string(part.text());
          else if (part.is(Rule::string)) annotation.value = annotation_value(part.text());
        }
        out.annotations.push_back(std::move(annotation));
        break;
      }
      case Rule::cond: {
        std::optional<ast::CondKind> kind;
        std::optional<Expr> body;
        bool expansion_sites = true;
        for (peg::Node part : child.children()) {
          if (part.is(Rule::cond_kw)) {
            std::string_view word = part.text();
            if (word == "when") kind = ast::CondKind::When;
            else if (word == "unless") kind = ast::CondKind::Unless;
            else {
              return std::unexpected(RawParseError{
                  "condition keyword must be `when` or `unless`, found `" + std::string(word) + "`", span_of(part)});
            }
          } else if (part.is(Rule::extension_marker)) {
            auto built = build_extension_marker(part, &blocks);
            if (!built) return std::unexpected(built.error());
            body = std::move(*built);
          } else if (part.is(Rule::expr)) {
            ExprBuilder builder(false, &types, nullptr, &tree, &blocks);
            auto built = builder.build_expr(part);
            if (!built) return std::unexpected(built.error());
            body = std::move(*built);
            expansion_sites = builder.built_expansion_sites();
          }
        }
        if (!kind) return std::unexpected(RawParseError{"condition is missing when/unless", span_of(child)});
        if (!body) return std::unexpected(RawParseError{"condition is missing a body", span_of(child)});
        out.conds.push_back(ast::Cond{*kind, expansion_sites, std::move(*body), span_of(child)});
        break;
      }
      default:
        break;
    }
  }
  if (!has_effect) return std::unexpected(RawParseError{"policy is missing an effect", out.span});
  if (!has_scope) return std::unexpected(RawParseError{"policy is missing a scope", out.span});
  return {};
}

}  // namespace

std::string_view strip_byte_order_mark(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

namespace {

// What the items of a source build to, item by item: the set, and one error per faulty item.
struct BuiltItems {
  ast::PolicySet set;
  EntityTypeCache types;
  std::vector<RawParseError> errors;
  // Reads every temporal block of the source, its room kept from one to the next.
  extension::temporal::BlockReader blocks;

  BuiltItems() { set.expansion_sites.emplace(); }

  // `tree`: the tree `item` belongs to, through which the builder gives back nodes.
  void add(const peg::Node& item, const error::SourceText& source, peg::ParseTree& tree) {
    if (item.is(Rule::def_decl)) {
      auto def = build_def(item, types);
      if (def) set.macros.push_back(std::move(*def));
      else errors.push_back(std::move(def.error()));
    } else if (item.is(Rule::policy)) {
      // Built in its place: moving a policy into the list would copy its bytes once more.
      ast::Policy& policy = set.policies.emplace_back();
      if (auto built = build_policy(item, source, types, tree, blocks, policy); !built) {
        set.policies.pop_back();
        errors.push_back(std::move(built.error()));
        return;
      }
      if (std::ranges::any_of(policy.conds, &ast::Cond::has_expansion_sites)) {
        set.expansion_sites->push_back(set.policies.size() - 1);
      }
    }
  }

  void finish(ParsedPolicies& out) {
    if (!errors.empty()) out.result = std::unexpected(std::move(errors));
    else out.result = std::move(set);
  }
};

// Before an item at `read` bytes into a `total`-byte text is added: when the list is full, room
// for the policies the whole text holds if the rest reads like what came before, so a large text
// moves its built policies once or twice, not at each doubling. Never less than half again, so
// growth stays geometric whatever the estimate.
void make_room(std::vector<ast::Policy>& policies, std::size_t read, std::size_t total) {
  if (policies.size() < policies.capacity() || read == 0) return;
  const std::size_t expected = (policies.size() + 1) * total / read;
  policies.reserve(std::max(expected + expected / 16 + 16, policies.size() + policies.size() / 2));
}

// Builds each item as soon as the direct matcher has read it, so only one item's nodes exist at
// once; false, with `out` untouched, where the matcher declines and the grammar must decide.
bool build_matched_directly(ParsedPolicies& out) {
  DirectItems items(*out.source);
  BuiltItems built;
  for (;;) {
    switch (items.next()) {
      case DirectItems::Step::declined:
        return false;
      case DirectItems::Step::end:
        built.finish(out);
        return true;
      case DirectItems::Step::item: {
        const peg::Node item = *items.tree().root()->first_child();
        if (item.is(Rule::policy)) make_room(built.set.policies, span_of(item).end, out.source->size());
        built.add(item, out.source, items.tree());
        break;
      }
    }
  }
}

}  // namespace

ParsedPolicies parse_policies(std::string_view text) {
  ParsedPolicies out{orvane_policy_core::parser::share_source(strip_byte_order_mark(text)), {}};
  if (build_matched_directly(out)) return out;
  const std::string_view source = *out.source;
  auto tree = VestrinParser::parse(Rule::policies, source);
  if (!tree) {
    out.result = std::unexpected(std::vector<RawParseError>{grammar_failure(tree.error(), source, 0, "")});
    return out;
  }
  auto root = tree->root();
  if (!root) {
    out.result = std::unexpected(std::vector<RawParseError>{RawParseError{
        "internal error: entered unreachable code: policies rule always yields one pair", Span{}}});
    return out;
  }
  BuiltItems built;
  const peg::Node::Children items = root->children();
  // Room for every policy at once: growing would move each built policy again, and for a while
  // hold the list twice.
  std::size_t policies = 0;
  for (peg::Node item : items) policies += item.is(Rule::policy) ? 1 : 0;
  built.set.policies.reserve(policies);
  for (auto next = items.begin(); next != items.end();) {
    const peg::Node item = *next;
    // The nodes before this item are done with: a large text keeps only the tree of what is
    // left to build beside what it has built.
    tree->release_before(item);
    ++next;
    built.add(item, out.source, *tree);
  }
  built.finish(out);
  return out;
}

}  // namespace vestrin_language::parser
