#pragma once
// Builds Vestrin expressions from the flat parse tree of the Vestrin grammar: one builder per
// operator level (if, ||, &&, comparisons and the `has`/`like`/`is` tails, + and -, *, sign runs
// and member chains) and the primary builder below them. Each reads the node of one rule and
// returns a fresh tree or the first `RawParseError` (a message and a span into the text the
// tree was parsed from); nothing is repaired.
//
// Whether a scope constraint's operand is being built changes the wording of one message (a
// qualified name used as a value). The builder carries that as its own flag instead of
// process state, so builds never see each other.
#include "vestrin_language/ast/ast.h"
#include "vestrin_language/extension/temporal/temporal.h"
#include "vestrin_language/parser/builders/helpers.h"

namespace vestrin_language::parser {

class ExprBuilder {
 public:
  // `in_scope_context`: the builder reads a scope constraint's operand. `types`: the entity
  // types read so far in the source, if it keeps them. `located_in`: entity references carry
  // their literal's location in this text (a scope keeps the uid it reads, located, so the
  // literal's uid is made once, already located). `releasing`: the tree the nodes built from
  // belong to, when the builder may give back the nodes of each operand of a chain once it has
  // built it (no caller reads them again), so that a long chain is never held twice.
  // `blocks`: reads the temporal blocks, for a caller that keeps one reader from block to block.
  explicit ExprBuilder(bool in_scope_context = false, EntityTypeCache* types = nullptr,
                       const error::SourceText* located_in = nullptr, peg::ParseTree* releasing = nullptr,
                       extension::temporal::BlockReader* blocks = nullptr)
      : in_scope_context_(in_scope_context),
        types_(types),
        located_in_(located_in),
        releasing_(releasing),
        blocks_(blocks) {}

  // Whether any tree built so far holds a node macro expansion acts on: a call, a `?` parameter
  // or a temporal block.
  bool built_expansion_sites() const { return expansion_sites_; }

  BuildResult<ast::Expr> build_expr(const peg::Node& expr) const;
  BuildResult<ast::Expr> build_or(const peg::Node& node) const;
  BuildResult<ast::Expr> build_and(const peg::Node& node) const;
  BuildResult<ast::Expr> build_rel(const peg::Node& node) const;
  BuildResult<ast::Expr> build_add(const peg::Node& node) const;
  BuildResult<ast::Expr> build_mult(const peg::Node& node) const;
  BuildResult<ast::Expr> build_unary(const peg::Node& node) const;
  // `allow_min_long`: the member is the whole operand of a run of minus signs, so the number
  // 9223372036854775808 is read as the smallest Long.
  BuildResult<ast::Expr> build_member(const peg::Node& member, bool allow_min_long) const;
  BuildResult<ast::Expr> build_primary(const peg::Node& primary, bool allow_min_long = false) const;
  BuildResult<ast::Expr> build_record(const peg::Node& record, Span record_span) const;
  BuildResult<std::vector<ast::Expr>> call_args(const peg::Node& access_call) const;

 private:
  BuildResult<std::vector<std::string>> has_path(const peg::Node& has_tail) const;
  template <class Build>
  BuildResult<ast::Expr> fold_chain(const peg::Node& node, Rule operand_rule, ast::BinaryOp op, Build&& build) const;
  // Gives back the nodes of `chain`'s children before `next`, when the builder may.
  void give_back(const peg::Node& chain, const peg::Node& next) const {
    if (releasing_ != nullptr) releasing_->release_inside(chain, next);
  }
  bool in_scope_context_;
  EntityTypeCache* types_;
  const error::SourceText* located_in_;
  peg::ParseTree* releasing_;
  extension::temporal::BlockReader* blocks_;
  mutable bool expansion_sites_ = false;
};

// The attribute or method name of an `access_field` node.
std::string field_name(const peg::Node& access_field);

// The node of a `temporal { ... }` block: its body parsed as a temporal condition. Spans inside
// the condition count from the body's first byte; the node spans the whole block. `blocks`, when
// given, reads it (else a fresh reader does).
BuildResult<ast::Expr> build_extension_marker(const peg::Node& marker,
                                              extension::temporal::BlockReader* blocks = nullptr);

}  // namespace vestrin_language::parser
