// The scope of a policy: principal, action and resource constraints.
#include <string>

#include "orvane_policy_core/parser/to_ast_error.h"
#include "vestrin_language/parser/builders/policy_parser.h"

namespace vestrin_language::parser {

namespace orvane = orvane_policy_core::ast;
using ast::Expr;
using ast::ExprKind;
using orvane::PrincipalOrResourceConstraint;

namespace {

// Turns a policy's scope into its principal, action and resource constraints. `build_scope` walks
// the children of each variable once, gathers an optional `is` type, an operator and an operand,
// sorts them into a form, and then converts the operand. Operands are built as ordinary
// expressions and narrowed afterwards, so `principal == 1` parses and is refused here with a scope
// message. Uids taken from operands pass through `located_uid`, so they carry a source location.
// The first error ends the whole build.
orvane_policy_core::parser::Loc loc_of(Span span, const error::SourceText& source) {
  return orvane_policy_core::parser::Loc::make(span.start, span.end, source);
}

// The literal's uid located at `span`: the literal's own when it was built located there (the
// scope's builder does that), else a located copy.
std::shared_ptr<const orvane::EntityUID> located_uid(const std::shared_ptr<const orvane::EntityUID>& uid, Span span,
                                                     const error::SourceText& source) {
  const std::optional<orvane_policy_core::parser::Loc>& loc = uid->loc();
  const orvane_policy_core::parser::Loc wanted = loc_of(span, source);
  // The source is compared as well as both offsets, since equal offsets in another text would
  // point at the wrong place.
  if (loc && loc->src == wanted.src && loc->start() == wanted.start() && loc->end() == wanted.end()) return uid;
  // The uid may be shared with other holders, so the location goes onto a new object and the
  // original stays as it was.
  return std::make_shared<const orvane::EntityUID>(uid->with_loc(wanted));
}

}  // namespace

// `word` is the scope variable's name and only shapes the messages; `blame` is the span they are
// reported at. A literal that is not a uid, such as a number, falls through to the last error.
BuildResult<orvane::EntityReference> expr_to_entity_ref(const Expr& operand, Span blame,
                                                        const error::SourceText& source, std::string_view word) {
  if (auto* lit = operand.kind.as<ExprKind::Lit>()) {
    if (const auto* uid = lit->value.shared_entity_uid()) {
      return orvane::EntityReference::euid(located_uid(*uid, operand.span, source));
    }
  }
  if (operand.kind.as<ExprKind::Slot>()) return orvane::EntityReference::slot(loc_of(operand.span, source));
  if (auto* param = operand.kind.as<ExprKind::Param>()) {
    // `param->name` was stored without its question mark, so the message adds it. `principal ==
    // ?user` reports `?user` and suggests `?principal`.
    return std::unexpected(RawParseError{"`?" + param->name + "` is not a recognized template slot; did you mean `?" +
                                             std::string(word) + "`?",
                                         blame});
  }
  return std::unexpected(RawParseError{
      "expected an entity reference (`Ns::Type::\"id\"`) or a template slot (`?" + std::string(word) + "`)", blame});
}

// Slots are not accepted for actions, only uid literals. The uid's type is not looked at here:
// `build_scope` checks that once the constraint is assembled.
BuildResult<std::shared_ptr<const orvane::EntityUID>> expr_to_action_uid(const Expr& operand, Span blame,
                                                                         const error::SourceText& source) {
  if (auto* lit = operand.kind.as<ExprKind::Lit>()) {
    if (const auto* uid = lit->value.shared_entity_uid()) return located_uid(*uid, operand.span, source);
  }
  return std::unexpected(RawParseError{"action scope expects an action reference (`Ns::Action::\"id\"`)", blame});
}

// An empty list gives an empty vector, not an error. A nested list is refused, because each
// element must itself be a uid literal.
BuildResult<std::vector<std::shared_ptr<const orvane::EntityUID>>> expr_to_action_uid_list(
    const std::vector<Expr>& elements, Span blame, const error::SourceText& source) {
  std::vector<std::shared_ptr<const orvane::EntityUID>> out;
  for (const Expr& element : elements) {
    auto uid = expr_to_action_uid(element, blame, source);
    if (!uid) return std::unexpected(uid.error());
    out.push_back(std::move(*uid));
  }
  return out;
}

// Variables may come in any order, each at most once. One that is absent keeps the default
// constraint of `ast::Scope`, and nothing here requires all three to be present.
BuildResult<ast::Scope> build_scope(const peg::Node& scope, const error::SourceText& source,
                                    EntityTypeCache* types) {
  ast::Scope out;
  out.span = span_of(scope);
  // These flags are needed besides the constraints because a bare `principal` sets an
  // unconstrained value and still counts as seen.
  bool seen_principal = false, seen_action = false, seen_resource = false;

  for (peg::Node var : scope.children()) {
    if (!var.is(Rule::variable_def)) continue;
    const Span blame = span_of(var);
    auto fail = [&](std::string message) -> BuildResult<ast::Scope> {
      return std::unexpected(RawParseError{std::move(message), blame});
    };
    // The children in order, each read once (no list made per variable).
    const peg::Node::Children kids = var.children();
    auto next = kids.begin();
    if (next == kids.end() || !(*next).is(Rule::any_ident)) return fail("scope variable is missing its name");
    const std::string word((*next).text());

    std::optional<orvane::EntityType> is_type;
    std::optional<std::string> op;
    std::optional<Expr> operand;
    // `operand_of` moves `next` onto the operand it takes, and the loop's own step then passes it.
    // In `principal is User in Org::"a"` the `is` takes the type node and `in` takes the
    // expression, so neither operand is visited as a child of its own.
    for (++next; next != kids.end(); ++next) {
      // Held apart from `next`, because `child` is still read after `operand_of` has moved the
      // iterator.
      const peg::Node child = *next;
      // The child after `child`, taken as its operand when it has `rule`.
      auto operand_of = [&](Rule rule) -> std::optional<peg::Node> {
        auto after = std::next(next);
        if (after == kids.end() || !(*after).is(rule)) return std::nullopt;
        next = after;
        return *after;
      };
      if (child.is(Rule::kw_is)) {
        const std::optional<peg::Node> type_node = operand_of(Rule::add);
        if (!type_node) return fail("`is` is missing an entity type");
        // The grammar reads the type as a general `add` expression, so `User + 1` also arrives
        // here and must be narrowed to an entity type.
        auto type = extract_entity_type(*type_node, blame, types);
        if (!type) return std::unexpected(type.error());
        is_type = std::move(*type);
      } else if (child.is(Rule::name)) {
        return std::unexpected(RawParseError{
            "the `principal : Type` scope form is not supported; use `principal is Type`", span_of(child)});
      } else if (child.is(Rule::rel_op)) {
        const std::optional<peg::Node> operand_node = operand_of(Rule::expr);
        if (!operand_node) return fail("scope operator is missing its operand");
        op = std::string(trim(child.text()));
        // The operand is read as a scope operand: a qualified name gets the entity-reference hint.
        auto built = ExprBuilder(true, types, &source).build_expr(*operand_node);
        if (!built) return std::unexpected(built.error());
        operand = std::move(*built);
      }
    }

    // `op` and `operand` are set together above, so `Eq`, `In` and `IsIn` imply an operand, and
    // `Is` and `IsIn` imply a type. The dereferences below rely on this. The grammar also matches
    // operators such as `<` and `!=` here, and they end in the errors of this block.
    enum class Form { Any, Eq, In, Is, IsIn } form = Form::Any;
    if (!is_type) {
      if (!op) form = Form::Any;
      else if (*op == "=") return fail("`=` is not a valid operator in this scope; did you mean `==`?");
      else if (*op == "==") form = Form::Eq;
      else if (*op == "in") form = Form::In;
      else return fail("scope only allows `==` or `in`, found `" + *op + "`");
    } else {
      if (!op) form = Form::Is;
      else if (*op == "in") form = Form::IsIn;
      else return fail("`is Type " + *op + " ...` is not valid; only `is Type in ...` is allowed");
    }

    if (word == "principal" || word == "resource") {
      // A reference, so that setting `seen` after the constraint is stored marks the right
      // variable.
      bool& seen = word == "principal" ? seen_principal : seen_resource;
      if (seen) return fail("duplicate `" + word + "` in scope");
      PrincipalOrResourceConstraint constraint;
      if (form == Form::Is) {
        constraint = PrincipalOrResourceConstraint::is_entity_type(std::move(*is_type));
      } else if (form != Form::Any) {
        auto ref = expr_to_entity_ref(*operand, blame, source, word);
        if (!ref) return std::unexpected(ref.error());
        if (form == Form::Eq) constraint = PrincipalOrResourceConstraint::is_eq(std::move(*ref));
        else if (form == Form::In) constraint = PrincipalOrResourceConstraint::is_in(std::move(*ref));
        else constraint = PrincipalOrResourceConstraint::is_entity_type_in(std::move(*is_type), std::move(*ref));
      }
      (word == "principal" ? out.principal : out.resource) = std::move(constraint);
      seen = true;
    } else if (word == "action") {
      if (seen_action) return fail("duplicate `action` in scope");
      // Reported only after the children were read, so an error in the type or the operand comes
      // out before this one.
      if (form == Form::Is || form == Form::IsIn) return fail("`action is Type` is not valid in the action scope");
      if (form == Form::Eq) {
        auto uid = expr_to_action_uid(*operand, blame, source);
        if (!uid) return std::unexpected(uid.error());
        out.action = orvane::ActionConstraint::Eq{std::move(*uid)};
      } else if (form == Form::In) {
        // A list and a single uid both end as `In` with a vector: `action in Action::"a"` becomes
        // a list of one. With `==` a list is refused, because that branch accepts a single uid
        // only.
        if (auto* list = operand->kind.as<ExprKind::Set>()) {
          auto uids = expr_to_action_uid_list(list->elements, blame, source);
          if (!uids) return std::unexpected(uids.error());
          out.action = orvane::ActionConstraint::In{std::move(*uids)};
        } else {
          auto uid = expr_to_action_uid(*operand, blame, source);
          if (!uid) return std::unexpected(uid.error());
          out.action = orvane::ActionConstraint::In{{std::move(*uid)}};
        }
      }
      // Lowered as written, a uid of another type would print text the policy reader refuses.
      auto checked = std::move(out.action).contains_only_action_types();
      if (!checked) return fail(orvane_policy_core::parser::parse_errors::InvalidActionType{checked.error()}.message());
      // The check took `out.action` by move, so its result must be stored back. On failure `out`
      // is dropped along with the error.
      out.action = std::move(*checked);
      seen_action = true;
    } else if (seen_principal && seen_action && seen_resource) {
      // Reached for names other than the three known ones. Once all three have been seen the name
      // is called an extra element; before that, an unexpected variable.
      return fail("this policy has an extra element in the scope: `" + word + "`");
    } else {
      return fail("unexpected scope variable `" + word + "`; expected `principal`, `action`, or `resource`");
    }
  }
  return out;
}

}  // namespace vestrin_language::parser
