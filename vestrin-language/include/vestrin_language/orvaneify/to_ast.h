#pragma once
// Lowering of one Vestrin condition body into one Orvane expression, built through the data
// model's builder so the tree (and its printed text) is the data model's own. Temporal blocks are
// not translated but hoisted into Boolean context attributes recorded in the `LoweringContext`;
// provider calls and method chains on them are hoisted into attributes of `context.providers`
// (provider_call.h). Every node built for a Vestrin node carries that node's span over the
// shared policy text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/expr_builder.h"
#include "orvane_policy_core/ast/expr_tree_builder.h"
#include "orvane_policy_core/kernel/loc.h"
#include "orvane_policy_core/validator/json_schema/types.h"
#include "vestrin_language/api/service_schema.h"
#include "vestrin_language/ast/ast.h"
#include "vestrin_language/error/error.h"
#include "vestrin_language/extension/provider/ast.h"
#include "vestrin_language/extension/temporal/temporal.h"
#include "vestrin_language/orvaneify/scope.h"

namespace vestrin_language::orvaneify {

// A lowering failure: a message and the span of the node it blames.
struct RawOrvaneifyError {
  std::string message;
  std::optional<error::Span> span;
  friend bool operator==(const RawOrvaneifyError&, const RawOrvaneifyError&) = default;
};

template <class T>
using LowerResult = std::expected<T, RawOrvaneifyError>;

// One hoisted temporal block. `target_actions` stays empty here; the driver fills it.
struct ContextField {
  std::string name;
  std::vector<ActionKey> target_actions;
  ScopedAction scope;
  ScopeConstraint principal;
  ScopeConstraint resource;
  extension::temporal::Temporal temporal;  // condition and block text span, unchanged
};

// A schema type naming `name` as written (`String`, `Long`, ...).
orvane_policy_core::validator::json_schema::Type<orvane_policy_core::validator::schema::RawName> named_schema_type(
    std::string_view name);

// One hoisted provider call with its method chain. `target_actions` stays empty here; the driver
// fills it. `result_type` is the provider's value type in schema type syntax ("String" when the
// declarations do not know the provider or its last method); `result_schema_type` is the same
// type as a document value, which the schema augmentation declares.
struct ProviderField {
  std::vector<ActionKey> target_actions;
  std::string name;
  std::string result_type;
  orvane_policy_core::validator::json_schema::Type<orvane_policy_core::validator::schema::RawName>
      result_schema_type = named_schema_type("String");
  extension::provider::ast::Invocation invocation;
  std::vector<extension::provider::ast::MethodCall> methods;
  ScopedAction scope;
};

// The state of lowering one policy set; the driver sets `policy_id`, `principal`, `resource`
// and resets `next_attribute` before each policy. The field lists accumulate over the set.
struct LoweringContext {
  std::vector<ContextField> temporal_fields;
  std::vector<ProviderField> provider_fields;
  std::string policy_id;
  ScopeConstraint principal;
  ScopeConstraint resource;
  error::SourceText source;
  // Numbers temporal and provider attributes of one policy together, from 0.
  std::uint64_t next_attribute = 0;
  // Slots lowered so far: a policy that adds none has a condition that holds none, so its template
  // need not search it for them.
  std::uint64_t slots_lowered = 0;
  // The service's provider declarations, by full name; null when it declares none.
  const service_schema::ProviderTable* provider_decls = nullptr;
  // Set when the lowered expressions belong to the caller, who reads them no more: a temporal
  // block's condition is then moved into its field instead of copied (a large block's copy and
  // its release cost as much as building it).
  bool take_temporal_conditions = false;
};

// The Orvane expression of `expr`; appends hoisted fields to `context` and advances its counter.
LowerResult<orvane_policy_core::ast::Expr> lower_expr(const ast::Expr& expr, const ScopedAction& scope,
                                                       LoweringContext& context, const error::SourceText& source);

orvane_policy_core::ast::Expr lower_unary(ast::UnaryOp op, orvane_policy_core::ast::Expr&& operand,
                                          const error::SourceText& source, error::Span span);
orvane_policy_core::ast::Expr lower_binary(ast::BinaryOp op, orvane_policy_core::ast::Expr&& left,
                                           orvane_policy_core::ast::Expr&& right, const error::SourceText& source,
                                           error::Span span);
// A call of the fixed extension function `name` (a valid identifier).
orvane_policy_core::ast::Expr ext_call(std::string_view name, std::vector<orvane_policy_core::ast::Expr> args,
                                       const error::SourceText& source, error::Span span);
// Head and tail of a `has` path; an empty path has the empty name as its head.
orvane_policy_core::expr_builder::NonEmpty<std::string> to_nonempty(const std::vector<std::string>& path);
orvane_policy_core::parser::Loc at(const error::SourceText& source, error::Span span);

}  // namespace vestrin_language::orvaneify
