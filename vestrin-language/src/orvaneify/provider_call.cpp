/*
 * Replaces provider calls in the source language's expressions with reads of context attributes,
 * and records what must be fetched to fill them. `peel_provider_chain` walks a chain from its
 * outermost access down to the provider call and splits it into the invocation, its methods and
 * the trailing projections. `lower_provider_invocation` stores the first two as a `ProviderField`
 * in the shared lowering context and returns the attribute read, and `apply_orvane_projection`
 * puts the projections back on top of it. Arguments go through one recursive converter, and
 * failures come back as a message with a source span.
 */
#include "vestrin_language/orvaneify/provider_call.h"

#include <algorithm>
#include <variant>

#include "orvane_policy_core/ast/expr_nodes.h"
#include "orvane_policy_core/kernel/message_template.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "vestrin_language/extension/provider/declarations.h"

namespace vestrin_language::orvaneify {

namespace orvane = orvane_policy_core::ast;
namespace nodes = orvane::nodes;  // nodes made in place, once each
namespace decls = extension::provider::declarations;
using orvane::Expr;

namespace {

// The messages of the provider lowering, one table.
enum class Message { ProjectionBeforeMethod, PathArgument, DecimalArgument, GeneralArgument, RecursionLimit };

std::string message(Message m) {
  switch (m) {
    case Message::ProjectionBeforeMethod:
      return "a field or index projection may not appear before a provider method in the same chain; put "
             "projections after the method chain";
    case Message::PathArgument:
      return "a provider argument that is an attribute access must be an attribute path rooted at `context`, "
             "`principal`, or `resource` (e.g. `context.input.x`, `principal.id`)";
    case Message::DecimalArgument:
      return "`decimal(…)` provider argument requires a string literal, e.g. `decimal(\"0.5\")`";
    case Message::GeneralArgument:
      return "a provider argument must be an attribute path rooted at `context`, `principal`, or `resource`, a "
             "string / integer / bool / `decimal(…)` literal, or a set of those";
    case Message::RecursionLimit: return "recursion limit reached";
  }
  return "";
}

// The unexpected value converts to a `LowerResult` of whatever type the caller returns, so this
// one helper serves them all.
std::unexpected<RawOrvaneifyError> fail(Message m, error::Span span) {
  return std::unexpected(RawOrvaneifyError{message(m), span});
}

provider_ast::Span to_provider_span(error::Span span) {
  return provider_ast::Span{static_cast<std::size_t>(span.start), static_cast<std::size_t>(span.end)};
}

// The result has at least one element: a name without `::` comes back whole, and `a::b::c` gives
// `a`, `b`, `c`. Empty segments are kept, so `a::` gives `a` and an empty string.
std::vector<std::string> split_path(const std::string& name) {
  std::vector<std::string> path;
  std::size_t start = 0;
  while (true) {
    std::size_t at = name.find("::", start);
    if (at == std::string::npos) break;
    path.push_back(name.substr(start, at - start));
    start = at + 2;
  }
  path.push_back(name.substr(start));
  return path;
}

// The `::` in the name is all that tells a provider call from another call; whether the provider
// is declared is not looked at here.
bool is_provider_call(const ast::Expr& e) {
  const auto* call = e.kind.as<ast::ExprKind::Call>();
  return call != nullptr && call->name.find("::") != std::string::npos;
}

// Stops at the first argument that fails. The span is that of the enclosing call or method, so an
// error inside a nested set is still reported there and not at the element.
LowerResult<std::vector<provider_ast::Arg>> convert_args(const std::vector<ast::Expr>& args, error::Span span) {
  std::vector<provider_ast::Arg> out;
  out.reserve(args.size());
  for (const ast::Expr& arg : args) {
    auto converted = orvane_expr_to_provider_arg(arg, span);
    if (!converted) return std::unexpected(std::move(converted).error());
    out.push_back(*std::move(converted));
  }
  return out;
}

using SchemaType = orvane_policy_core::validator::json_schema::Type<orvane_policy_core::validator::schema::RawName>;

// The schema type of a declared type, as the schema text of `ParamType::to_orvane_type` reads:
// names for the primitive and extension types, sets and closed records built as values (so
// attribute names need no quoting). Declarations are a trusted configuration; the recursion
// follows their nesting, as the text form's does.
SchemaType schema_type_of(const decls::ParamType& type) {
  // A set declared without an item type is read as a set of strings; one with items recurses, so a
  // set of sets of `long` becomes nested sets around `Long`.
  if (type.type == "set") return SchemaType::set(type.items ? schema_type_of(*type.items) : named_schema_type("String"));
  if (type.type == "long" || type.type == "integer") return named_schema_type("Long");
  if (type.type == "bool" || type.type == "boolean") return named_schema_type("Bool");
  if (type.type == "decimal") return named_schema_type("decimal");
  if (type.type == "record") {
    orvane_policy_core::validator::json_schema::AttributesMap<orvane_policy_core::validator::schema::RawName> attributes;
    for (const auto& [name, attribute] : type.properties) {
      // A property not named in `required` becomes an optional attribute, so reading it may need a
      // presence test.
      bool required = std::find(type.required.begin(), type.required.end(), name) != type.required.end();
      attributes.emplace(name, orvane_policy_core::validator::json_schema::TypeOfAttribute<
                                   orvane_policy_core::validator::schema::RawName>(schema_type_of(attribute), {}, required));
    }
    return SchemaType::record(std::move(attributes));
  }
  // Any type name not matched above ends here, `string` as well as an unknown one.
  return named_schema_type("String");
}

// The declared result type of a provider, or of the chain's last method; null when undeclared.
const decls::ParamType* declared_result(const LoweringContext& context, const provider_ast::Invocation& invocation,
                                        const std::vector<provider_ast::MethodCall>& methods) {
  // Null covers several cases alike: no declarations at all, an unknown provider, an empty entry,
  // or a last method that is not declared. Only the last method decides the type, so
  // `a::b(1).m().n()` yields the output type of `n` and `m` is not checked. The pointer refers
  // into the context's declarations and is not owned.
  if (context.provider_decls == nullptr) return nullptr;
  auto found = context.provider_decls->find(invocation.name());
  if (found == context.provider_decls->end() || !found->second) return nullptr;
  const auto& decl = *found->second;
  if (methods.empty()) return &decl.outputType;
  auto method = decl.availableMethods.find(methods.back().name);
  return method == decl.availableMethods.end() ? nullptr : &method->second.outputType;
}

}  // namespace

// The name must be a valid unreserved identifier, because the parse result is dereferenced without
// a test; the callers here pass fixed type names.
SchemaType named_schema_type(std::string_view name) {
  namespace ast = orvane_policy_core::ast;
  return SchemaType::entity_or_common(orvane_policy_core::validator::schema::RawName::new_from_unreserved(
      *ast::UnreservedId::try_from(ast::Id(std::string(name)))));
}

// For `context.input.x` the loop gathers `x`, then `input`, and stops at the variable; the root is
// then written first and the names are added in reverse, giving `context`, `input`, `x`. A root
// that is no variable, such as a call, gives no path.
std::optional<std::vector<std::string>> flatten_arg_path(const ast::Expr& expr) {
  // Collect the accesses outermost first, then check the root.
  std::vector<const std::string*> names;
  const ast::Expr* cur = &expr;
  while (const auto* g = cur->kind.as<ast::ExprKind::GetAttr>()) {
    names.push_back(&g->attr);
    cur = g->receiver.get();
  }
  const auto* var = cur->kind.as<ast::ExprKind::Var>();
  if (var == nullptr) return std::nullopt;
  std::vector<std::string> path;
  switch (var->var) {
    case ast::Variable::Principal: path.emplace_back("principal"); break;
    case ast::Variable::Resource: path.emplace_back("resource"); break;
    case ast::Variable::Context: path.emplace_back("context"); break;
    // `action` is a variable too but may not root an argument path, so it is refused like a
    // non-variable root.
    case ast::Variable::Action: return std::nullopt;
  }
  for (auto it = names.rbegin(); it != names.rend(); ++it) path.push_back(**it);
  return path;
}

// The kinds are tried in turn: literal, path, decimal, set. What matches none of them gets the
// general message, while a form that was recognised but is malformed gets its own.
LowerResult<provider_ast::Arg> orvane_expr_to_provider_arg(const ast::Expr& expr, error::Span span) {
  // Sets recurse through `convert_args`, so the depth follows the input's nesting; the test at
  // each level turns a deep nest into an error before the stack runs out.
  if (orvane_policy_core::kernel::stack_is_low()) return fail(Message::RecursionLimit, span);
  using provider_ast::Arg;
  if (const auto* lit = expr.kind.as<ast::ExprKind::Lit>()) {
    if (const bool* b = lit->value.as_bool()) return Arg{provider_ast::BoolArg{*b}};
    if (const std::int64_t* n = lit->value.as_long()) return Arg{provider_ast::LongArg{*n}};
    if (const auto* s = lit->value.as_string()) return Arg{provider_ast::StringArg{s->str()}};
    return fail(Message::GeneralArgument, span);
  }
  const auto* var = expr.kind.as<ast::ExprKind::Var>();
  // A bare `action` is kept out of this branch and ends at the general message, whereas `action.x`
  // enters as an attribute access and gets the path message.
  if ((var != nullptr && var->var != ast::Variable::Action) || expr.kind.as<ast::ExprKind::GetAttr>() != nullptr) {
    auto path = flatten_arg_path(expr);
    if (!path) return fail(Message::PathArgument, span);
    return Arg{provider_ast::FieldPathArg{*std::move(path)}};
  }
  if (const auto* u = expr.kind.as<ast::ExprKind::Unary>(); u != nullptr && u->op == ast::UnaryOp::Decimal) {
    // Only a string literal is accepted, and its text is passed on as written; whether it is a
    // well-formed decimal is not checked here.
    const auto* lit = u->operand->kind.as<ast::ExprKind::Lit>();
    const auto* text = lit != nullptr ? lit->value.as_string() : nullptr;
    if (text == nullptr) return fail(Message::DecimalArgument, span);
    return Arg{provider_ast::DecimalArg{text->str()}};
  }
  if (const auto* set = expr.kind.as<ast::ExprKind::Set>()) {
    // Elements keep their order and duplicates, and an empty set becomes an empty `SetArg`.
    auto items = convert_args(set->elements, span);
    if (!items) return std::unexpected(std::move(items).error());
    return Arg{provider_ast::SetArg{*std::move(items)}};
  }
  return fail(Message::GeneralArgument, span);
}

LowerResult<provider_ast::Invocation> orvane_call_to_invocation(const std::string& name,
                                                                const std::vector<ast::Expr>& args,
                                                                error::Span span) {
  auto converted = convert_args(args, span);
  if (!converted) return std::unexpected(std::move(converted).error());
  return provider_ast::Invocation{split_path(name), *std::move(converted), to_provider_span(span)};
}

// There are three outcomes: an error, an empty optional when the chain is not rooted at a provider
// call, and the split chain. For `a::b(1).m(2).x` the walk collects `x`, then `m`; reversed, that
// gives methods `m` and projections `x`.
LowerResult<std::optional<PeeledChain>> peel_provider_chain(const ast::Expr& chain) {
  struct Projection {
    std::string name;
    error::Span span;
  };
  using Acc = std::variant<provider_ast::MethodCall, Projection>;
  std::vector<Acc> collected;
  const ast::Expr* cur = &chain;
  std::optional<provider_ast::Invocation> root;
  while (!root) {
    if (const auto* g = cur->kind.as<ast::ExprKind::GetAttr>()) {
      collected.emplace_back(Projection{g->attr, cur->span});
      cur = g->receiver.get();
    } else if (const auto* m = cur->kind.as<ast::ExprKind::MethodCall>()) {
      auto args = convert_args(m->args, cur->span);
      if (!args) return std::unexpected(std::move(args).error());
      collected.emplace_back(provider_ast::MethodCall{m->name, *std::move(args), to_provider_span(cur->span)});
      cur = m->receiver.get();
    } else if (is_provider_call(*cur)) {
      const auto& call = *cur->kind.as<ast::ExprKind::Call>();
      auto invocation = orvane_call_to_invocation(call.name, call.args, cur->span);
      if (!invocation) return std::unexpected(std::move(invocation).error());
      root = *std::move(invocation);
    } else {
      // The root is something else, which is no error: the empty optional tells the caller that
      // this is not a provider chain.
      return std::optional<PeeledChain>();
    }
  }
  std::reverse(collected.begin(), collected.end());
  // One past the index of the last method, or 0 without methods. For `.m().x.n()` it is 3, so `x`
  // at index 1 is refused; for `.m().x` it is 1 and `x` at index 1 is kept.
  std::size_t after_last_method = 0;
  for (std::size_t i = 0; i < collected.size(); ++i) {
    if (std::holds_alternative<provider_ast::MethodCall>(collected[i])) after_last_method = i + 1;
  }
  PeeledChain peeled{*std::move(root), {}, {}};
  for (std::size_t i = 0; i < collected.size(); ++i) {
    if (auto* method = std::get_if<provider_ast::MethodCall>(&collected[i])) {
      peeled.methods.push_back(std::move(*method));
    } else {
      if (i < after_last_method) return fail(Message::ProjectionBeforeMethod, chain.span);
      auto& projection = std::get<Projection>(collected[i]);
      peeled.projections.emplace_back(std::move(projection.name), projection.span);
    }
  }
  return std::optional<PeeledChain>(std::move(peeled));
}

Expr lower_provider_invocation(provider_ast::Invocation invocation, std::vector<provider_ast::MethodCall> methods,
                               const ScopedAction& scope, LoweringContext& context, const error::SourceText& source,
                               error::Span span) {
  // Must be looked up before the invocation and methods are moved into the field below, since it
  // reads the names of both.
  const decls::ParamType* declared = declared_result(context, invocation, methods);
  // With policy id `p1` and counter 0 the attribute is `p1_p_0`. The counter advances on each
  // call, so two identical invocations get two fields.
  std::string name = orvane_policy_core::kernel::fill_template(
      "{}_p_{}", {context.policy_id, std::to_string(context.next_attribute)});
  context.next_attribute += 1;
  context.provider_fields.push_back(
      ProviderField{{},
                    name,
                    declared ? declared->to_orvane_type() : std::string("String"),
                    declared ? schema_type_of(*declared) : named_schema_type("String"),
                    std::move(invocation),
                    std::move(methods),
                    scope});
  return nodes::get_attr(nodes::get_attr(nodes::var(orvane::Var::Context, at(source, span)), "providers", at(source, span)),
                         std::move(name), at(source, span));
}

Expr apply_orvane_projection(Expr expr, const std::vector<std::pair<std::string, error::Span>>& projections,
                             const error::SourceText& source) {
  // The projections come innermost first, so `.a.b` wraps `a` around the expression and then `b`
  // around that; an empty list returns the expression unchanged.
  for (const auto& [name, span] : projections) {
    expr = nodes::get_attr(std::move(expr), name, at(source, span));
  }
  return expr;
}

}  // namespace vestrin_language::orvaneify
