// The direct reader. Every function mirrors one grammar level and the conversion of its syntax
// tree node: a node is located at the tokens its production spans (first token's start to last
// token's end), a pass-through level hands its operand on unchanged, and a chain's operators are
// all located at the whole chain. Whatever the conversion would refuse, and every form left out,
// returns nothing, which declines the whole text.
#include "orvane_policy_core/parser/cst_to_ast/direct_reader.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <utility>
#include <vector>

#include "expr_conversion_impl.h"
#include "orvane_policy_core/ast/expr_nodes.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/kernel/unescape.h"
#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"
#include "orvane_policy_core/parser/lexer.h"
#include "../lexer/scanning.h"

namespace orvane_policy_core::parser::cst_to_ast {
namespace {

using E = ast::Expr;
using B = AstBuilder;
using T = Terminal;
using Convert = detail::Conversion<AstBuilder>;
namespace nodes = ast::nodes;

// Token codes: the terminals, then the end of the text and a token the lexer refused.
constexpr std::uint8_t code(T terminal) { return static_cast<std::uint8_t>(terminal); }
constexpr std::uint8_t end_of_text = scanned_end;
constexpr std::uint8_t invalid_token = scanned_invalid;

// A word the conversion takes as an identifier: not one of the reserved keywords.
bool is_plain_word(std::uint8_t c) {
  switch (static_cast<T>(c)) {
    case T::Identifier:
    case T::KwPrincipal:
    case T::KwAction:
    case T::KwResource:
    case T::KwContext:
    case T::KwPermit:
    case T::KwForbid:
    case T::KwWhen:
    case T::KwUnless:
      return true;
    default:
      return false;
  }
}

// Any word at all: annotation keys take keywords too.
bool is_any_word(std::uint8_t c) {
  if (c >= terminal_count) return false;
  return static_cast<T>(c) == T::Identifier || (c >= code(T::KwAction) && c <= code(T::KwWhen));
}

// A string literal's body decoded as the conversion decodes it. A body without a backslash is its
// own value: the lexer takes only well-formed UTF-8 into a string, which decoding gives back byte
// for byte.
std::optional<std::string> unescaped(std::string_view body) {
  if (body.find('\\') == std::string_view::npos) return std::string(body);
  auto decoded = to_unescaped_string(body);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// The binary node that a call of the method `name` with one argument makes, as the conversion
// makes it; nothing for any other method.
std::optional<ast::BinaryOp> binary_method(std::string_view name) {
  const auto builtin = Convert::builtin_method(name);
  if (!builtin) return std::nullopt;
  switch (builtin->first) {
    case Convert::BuiltinMethod::Contains: return ast::BinaryOp::Contains;
    case Convert::BuiltinMethod::ContainsAll: return ast::BinaryOp::ContainsAll;
    case Convert::BuiltinMethod::ContainsAny: return ast::BinaryOp::ContainsAny;
    case Convert::BuiltinMethod::GetTag: return ast::BinaryOp::GetTag;
    case Convert::BuiltinMethod::HasTag: return ast::BinaryOp::HasTag;
    case Convert::BuiltinMethod::IsEmpty: break;
  }
  return std::nullopt;
}

std::optional<ast::Var> var_of(std::uint8_t c) {
  switch (static_cast<T>(c)) {
    case T::KwPrincipal: return ast::Var::Principal;
    case T::KwAction: return ast::Var::Action;
    case T::KwResource: return ast::Var::Resource;
    case T::KwContext: return ast::Var::Context;
    default: return std::nullopt;
  }
}

// What a level reads, as the conversion's `ExprOrSpecial` has it, located at [start, end): an
// expression, or a variable, bare name, string or Boolean literal not yet made one (a member
// access reads a variable and a bare name otherwise). Values sit on the reader's stack, so a
// level that only hands its operand on moves nothing.
struct Val {
  enum Form : std::uint8_t { Expression, Variable, BareName, StringLiteral, BooleanLiteral };
  Form form = Expression;
  ast::Var var = ast::Var::Principal;
  bool boolean = false;
  std::string_view text;  // a string literal's body, escapes as written
  std::optional<E> expr;
  std::size_t start = 0;
  std::size_t end = 0;
};

// One call among a member's accesses, kept until the member's end (its location) is known: its
// arguments' places on the value stack and where the text goes on after its `)`. A long chain's
// fields and indexes are read again from the text when the nodes are built, so a chain of a
// hundred thousand fields keeps nothing per field beside its node; texts of 4 GiB or more are
// declined.
struct Call {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint32_t after = 0;
};
static_assert(sizeof(Call) <= 12);

// The room of the reader's own stacks: taken from a buffer inside the reader while it lasts, so
// that reading an ordinary policy allocates nothing for them, then from the heap, where a
// block goes back as soon as its stack lets go of it (a long chain's outgrown blocks are not
// kept). Blocks in the buffer are let go with the reader.
class ScratchRoom final : public std::pmr::memory_resource {
 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    const std::size_t at = (used_ + alignment - 1) / alignment * alignment;
    if (alignment <= alignof(std::max_align_t) && at + bytes <= sizeof(buffer_)) {
      used_ = at + bytes;
      return buffer_ + at;
    }
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  }
  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
    const std::less<const void*> before;
    if (!before(block, buffer_) && before(block, buffer_ + sizeof(buffer_))) return;
    std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  alignas(std::max_align_t) std::byte buffer_[2048];
  std::size_t used_ = 0;
};

using SharedUid = std::shared_ptr<const ast::EntityUID>;

class Reader {
 public:
  explicit Reader(std::string_view text)
      : text_(text),
        vals_(&room_),
        operands_(&room_),
        minus_(&room_),
        calls_(&room_),
        words_(&room_),
        uids_(&room_) {
    // Room for what most policies need at once, all inside the reader.
    vals_.reserve(8);
    operands_.reserve(8);
    calls_.reserve(8);
    words_.reserve(8);
    advance();
  }

  std::optional<ast::Template> policy(const ast::PolicyID& id);

 private:
  // ---- tokens -------------------------------------------------------------------------------

  // The one place tokens are scanned, the scan compiled in.
  [[gnu::noinline]] void advance() {
    prev_end_ = end_;
    const ScannedToken next = scanning::scan(text_, offset_);
    code_ = next.code;
    start_ = next.start;
    end_ = offset_;
  }
  bool at(T terminal) const { return code_ == code(terminal); }
  bool eat(T terminal) {
    if (!at(terminal)) return false;
    advance();
    return true;
  }
  std::string_view token_text() const { return text_.substr(start_, end_ - start_); }
  // The text of a string literal token without its quotes, escapes as written.
  std::string_view string_body() const { return text_.substr(start_ + 1, end_ - start_ - 2); }

  // The value of the number token, nothing past 64 bits.
  std::optional<std::uint64_t> number() const {
    std::uint64_t value = 0;
    const std::string_view digits = token_text();
    auto [stop, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    if (ec != std::errc() || stop != digits.data() + digits.size()) return std::nullopt;
    return value;
  }

  // Whether the token after the current one begins a member access.
  bool access_follows() const {
    std::size_t ahead = offset_;
    const std::uint8_t next = scan_token(text_, ahead).code;
    return next == code(T::Dot) || next == code(T::LParen) || next == code(T::LBracket);
  }

  // A plain word other than the reserved namespace, consumed.
  std::optional<std::string_view> word() {
    if (!is_plain_word(code_)) return std::nullopt;
    std::string_view text = token_text();
    if (text == ast::reserved_namespace_word) return std::nullopt;
    advance();
    return text;
  }

  // Elements up to and including `close`, separated by single commas, one trailing comma
  // allowed; `element` reads one and says whether it could.
  template <class Element>
  bool comma_list(T close, Element element) {
    while (!eat(close)) {
      if (!element()) return false;
      if (eat(T::Comma)) continue;
      return eat(close);
    }
    return true;
  }

  // ---- locations and nodes ------------------------------------------------------------------

  Loc loc(std::size_t start, std::size_t end) const { return Loc{SourceSpan{start, end - start}, src_}; }
  B node_at(std::size_t start, std::size_t end) const {
    return B{}.with_maybe_source_loc(std::optional<Loc>(loc(start, end)));
  }

  // The node `kind`, located at [start, end), made in place as the expression of `v`, which it
  // may be built over (`kind` holding `v`'s expression, taken by `share_expr`): no temporary
  // node to move in and drop.
  void make_at(Val& v, E::Kind&& kind, std::size_t start, std::size_t end) {
    v.expr.emplace(std::move(kind), std::optional<Loc>(loc(start, end)));
    v.form = Val::Expression;
    v.start = start;
    v.end = end;
  }
  // The expression of `v` moved into a shared node, to be a child.
  static E::Ref share_expr(Val& v) { return nodes::share(std::move(*v.expr)); }
  // A literal on top of the stack.
  void push_literal(ast::Literal&& value, std::size_t start, std::size_t end) {
    make_at(push(Val::Expression, start, end), E::Lit{std::move(value)}, start, end);
  }

  // A new value on top of the stack.
  Val& push(Val::Form form, std::size_t start, std::size_t end) {
    Val& v = vals_.emplace_back();
    v.form = form;
    v.start = start;
    v.end = end;
    return v;
  }
  void push_expression(E&& e, std::size_t start, std::size_t end) {
    push(Val::Expression, start, end).expr.emplace(std::move(e));
  }
  // The values from `base` on (none for an empty set), replaced by the expression `e` (which is
  // none of them), kept in the first one's place.
  void replace_from(std::size_t base, E&& e, std::size_t start, std::size_t end) {
    if (base == vals_.size()) return push_expression(std::move(e), start, end);
    Val& v = vals_[base];
    v.form = Val::Expression;
    v.expr = std::move(e);
    v.start = start;
    v.end = end;
    vals_.resize(base + 1);
  }
  // The expression of the value at `i`, to be moved from.
  E&& take(std::size_t i) { return std::move(*vals_[i].expr); }

  // The value made an expression in place; false for what is no expression (a bare name) or a
  // string the conversion refuses.
  bool to_expr(Val& v) {
    switch (v.form) {
      case Val::Expression: return true;
      case Val::Variable: make_at(v, E::Var{v.var}, v.start, v.end); break;
      case Val::StringLiteral: {
        // A body without a backslash is its own value (see `unescaped`): the literal's text is
        // made from it with no string in between.
        if (v.text.find('\\') == std::string_view::npos) {
          make_at(v, E::Lit{ast::Literal(v.text)}, v.start, v.end);
          break;
        }
        auto decoded = unescaped(v.text);
        if (!decoded) return false;
        make_at(v, E::Lit{ast::Literal(std::move(*decoded))}, v.start, v.end);
        break;
      }
      case Val::BooleanLiteral: make_at(v, E::Lit{ast::Literal(v.boolean)}, v.start, v.end); break;
      case Val::BareName: return false;
    }
    return true;
  }
  bool top_to_expr() { return to_expr(vals_.back()); }

  // The value on top made an expression and moved off the stack into a shared node on
  // `operands_`, where it waits for the node that will hold it.
  bool top_to_operand() {
    if (!top_to_expr()) return false;
    operands_.push_back(share_expr(vals_.back()));
    vals_.pop_back();
    return true;
  }

  // A chain read from `start`: its first operand at `first` on the stack (on top), the others on
  // `operands_` from `later`, joined left to right in the first one's place, each join located
  // at the whole chain: `join(v, k, right)` builds the k-th join (from 0) over `v`.
  template <class Join>
  void fold_chain(std::size_t first, std::size_t later, Join join) {
    Val& v = vals_[first];
    for (std::size_t i = later; i < operands_.size(); ++i) join(v, i - later, std::move(operands_[i]));
    operands_.resize(later);
  }

  // Words joined by `::` from the current token, into `words_`; a string after a `::` ends it
  // as an entity reference (its body into `eid_`). Nothing else may follow a `::`.
  bool path(bool allow_reference) {
    words_.clear();
    eid_.reset();
    auto first = word();
    if (!first) return false;
    words_.push_back(*first);
    name_end_ = prev_end_;
    while (eat(T::ColonColon)) {
      if (at(T::StringLiteral) && allow_reference) {
        eid_ = string_body();
        advance();
        return true;
      }
      auto next = word();
      if (!next) return false;
      words_.push_back(*next);
      name_end_ = prev_end_;
    }
    return true;
  }

  ast::InternalName internal_name(std::size_t start) const {
    std::vector<ast::Id> components;
    components.reserve(words_.size() - 1);
    for (std::size_t i = 0; i + 1 < words_.size(); ++i) components.emplace_back(std::string(words_[i]));
    return ast::InternalName(ast::Id(std::string(words_.back())), std::move(components), loc(start, name_end_));
  }

  // The entity reference `path` read from `start`: the type located at its words, the whole
  // reference at the words and the id. Made once, in the shared pointer that literals and
  // scope constraints hold; null when the conversion would refuse it.
  SharedUid entity_uid(std::size_t start) {
    auto type = ast::Name::try_from(internal_name(start));
    if (!type) return nullptr;
    auto eid = unescaped(*eid_);
    if (!eid) return nullptr;
    return std::make_shared<const ast::EntityUID>(std::move(*type), ast::Eid(std::move(*eid)), loc(start, prev_end_));
  }

  SharedUid reference() {
    const std::size_t start = start_;
    if (!path(true) || !eid_) return nullptr;
    return entity_uid(start);
  }

  // The operand of `is`: a name, or a variable's word (then the type has no location).
  std::optional<ast::EntityType> entity_type() {
    const std::size_t start = start_;
    const auto var = var_of(code_);
    if (!path(false)) return std::nullopt;
    if (words_.size() == 1 && var) {
      auto id = ast::UnreservedId::try_from(ast::Id(std::string(ast::to_string(*var))));
      if (!id) return std::nullopt;
      return ast::EntityType(ast::Name::unqualified(std::move(*id)));
    }
    auto name = ast::Name::try_from(internal_name(start));
    if (!name) return std::nullopt;
    return std::optional<ast::EntityType>(std::in_place, std::move(*name));
  }

  // ---- expressions ----------------------------------------------------------------------------
  // Each level reads its production and leaves one value on top of `vals_`; false declines.

  bool expr();
  bool expr_value() { return expr() && top_to_expr(); }
  bool logical(bool disjunction);
  bool relation();
  bool additive();
  bool multiplicative();
  bool unary();
  bool member();
  bool member_rest(std::size_t start, std::optional<ast::InternalName>&& name);
  bool primary();
  bool set(std::size_t start);
  bool record(std::size_t start);
  bool call_arguments();

  // ---- scope and clauses --------------------------------------------------------------------

  std::optional<ast::EntityReference> reference_or_slot(ast::Var var);
  std::optional<ast::PrincipalOrResourceConstraint> principal_or_resource(ast::Var var);
  std::optional<ast::ActionConstraint> action();

  std::string_view text_;
  std::size_t offset_ = 0;  // where the token after the current one is looked for
  SourceText src_;
  std::uint8_t code_ = invalid_token;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::size_t prev_end_ = 0;
  std::size_t depth_ = 0;

  // The values being read, innermost last; each level leaves its own on top.
  ScratchRoom room_;  // before the stacks that use it
  std::pmr::vector<Val> vals_;
  // A chain's later operands and an `if`'s parts, already shared: a long chain waits here at 16
  // bytes per operand.
  std::pmr::vector<E::Ref> operands_;
  std::pmr::vector<bool> minus_;
  std::pmr::vector<Call> calls_;
  std::pmr::vector<std::string_view> words_;
  std::pmr::vector<SharedUid> uids_;  // the actions of `action in [...]`
  std::size_t name_end_ = 0;
  std::optional<std::string_view> eid_;

  // The name a member step reads. A name too long to be held inline is shared with an earlier
  // step of this policy that read the same one (generated field names are read more than once),
  // so it costs one heap block rather than one per step; the last few are kept in the reader.
  ast::AttrName attr_name(std::string_view text) {
    if (text.size() <= ast::AttrName::inline_capacity) return ast::AttrName(text);
    for (const ast::AttrName& seen : long_names_)
      if (seen == text) return seen;
    ast::AttrName name(text);
    long_names_[next_long_name_++ % long_names_.size()] = name;
    return name;
  }
  std::array<ast::AttrName, 4> long_names_;
  std::size_t next_long_name_ = 0;
};

bool Reader::expr() {
  if (depth_ >= direct_reader_max_nesting || kernel::stack_is_low()) return false;
  ++depth_;
  bool read = false;
  const std::size_t start = start_;
  if (eat(T::KwIf)) {
    const std::size_t parts = operands_.size();
    read = expr() && top_to_operand() && eat(T::KwThen) && expr() && top_to_operand() && eat(T::KwElse) && expr() &&
           top_to_operand();
    if (read) {
      E::If node{std::move(operands_[parts]), std::move(operands_[parts + 1]), std::move(operands_[parts + 2])};
      operands_.resize(parts);
      make_at(push(Val::Expression, start, prev_end_), std::move(node), start, prev_end_);
    }
  } else {
    read = logical(true);
  }
  --depth_;
  return read;
}

// `a || b || ...` over `&&` chains, or `a && b && ...` over relations: joined left to right,
// every join located at the whole chain.
bool Reader::logical(bool disjunction) {
  const std::size_t start = start_;
  const std::size_t first = vals_.size();
  const std::size_t later = operands_.size();
  const T op = disjunction ? T::PipePipe : T::AmpAmp;
  auto operand = [&] { return disjunction ? logical(false) : relation(); };
  if (!operand()) return false;
  if (!at(op)) return true;
  if (!top_to_expr()) return false;
  while (eat(op)) {
    if (!operand() || !top_to_operand()) return false;
  }
  fold_chain(first, later, [&](Val& v, std::size_t, E::Ref&& right) {
    // Only a Boolean literal on the right can fold (with one on the left): the node makers get
    // that literal as a value, and a copy of it costs no more than the node it is.
    if (nodes::bool_literal(*right) != nullptr) {
      E literal = *right;
      E& left = *v.expr;
      left = disjunction ? nodes::or_(std::move(left), std::move(literal), loc(start, prev_end_))
                         : nodes::and_(std::move(left), std::move(literal), loc(start, prev_end_));
      v.start = start;
      v.end = prev_end_;
    } else if (disjunction) {
      make_at(v, E::Or{share_expr(v), std::move(right)}, start, prev_end_);
    } else {
      make_at(v, E::And{share_expr(v), std::move(right)}, start, prev_end_);
    }
  });
  return true;
}

bool Reader::relation() {
  const std::size_t start = start_;
  if (!additive()) return false;
  const std::size_t left = vals_.size() - 1;
  const std::uint8_t op = code_;
  switch (static_cast<T>(op)) {
    case T::Less:
    case T::LessEq:
    case T::GreaterEq:
    case T::Greater:
    case T::BangEq:
    case T::EqEq:
    case T::KwIn: {
      advance();
      if (!to_expr(vals_[left]) || !additive() || !top_to_expr()) return false;
      // `!=`, `>` and `>=` are the negations of `==`, `<=` and `<`, both nodes located alike.
      const bool negated = op == code(T::BangEq) || op == code(T::Greater) || op == code(T::GreaterEq);
      const ast::BinaryOp binary = [&] {
        switch (static_cast<T>(op)) {
          case T::Less:
          case T::GreaterEq: return ast::BinaryOp::Less;
          case T::LessEq:
          case T::Greater: return ast::BinaryOp::LessEq;
          case T::EqEq:
          case T::BangEq: return ast::BinaryOp::Eq;
          default: return ast::BinaryOp::In;
        }
      }();
      E::Ref right = share_expr(vals_.back());
      vals_.pop_back();
      Val& v = vals_[left];
      make_at(v, E::BinaryApp{binary, share_expr(v), std::move(right)}, start, prev_end_);
      if (negated) make_at(v, E::UnaryApp{ast::UnaryOp::Not, share_expr(v)}, start, prev_end_);
      return true;
    }
    case T::KwHas: {
      // The right-hand side as the conversion reads it: one string, or a variable or plain
      // name followed by field names.
      advance();
      if (!to_expr(vals_[left])) return false;
      expr_builder::NonEmpty<std::string> names;
      if (at(T::StringLiteral)) {
        auto decoded = unescaped(string_body());
        if (!decoded) return false;
        names.head = std::move(*decoded);
        advance();
      } else {
        auto head = word();
        if (!head) return false;
        names.head = std::string(*head);
        while (eat(T::Dot)) {
          auto field = word();
          if (!field) return false;
          names.tail.emplace_back(*field);
        }
      }
      replace_from(left, expr_builder::extended_has_attr(node_at(start, prev_end_), take(left), std::move(names)),
                   start, prev_end_);
      return true;
    }
    case T::KwLike: {
      advance();
      if (!to_expr(vals_[left]) || !at(T::StringLiteral)) return false;
      auto elements = to_pattern(string_body());
      if (!elements) return false;
      advance();
      replace_from(left, node_at(start, prev_end_).like(take(left), ast::Pattern(std::move(*elements))), start,
                   prev_end_);
      return true;
    }
    case T::KwIs: {
      advance();
      if (!to_expr(vals_[left])) return false;
      auto type = entity_type();
      if (!type) return false;
      if (!eat(T::KwIn)) {
        replace_from(left, node_at(start, prev_end_).is_entity_type(take(left), std::move(*type)), start, prev_end_);
        return true;
      }
      if (!additive() || !top_to_expr()) return false;
      replace_from(left, node_at(start, prev_end_).is_in_entity_type(take(left), std::move(*type), take(left + 1)),
                   start, prev_end_);
      return true;
    }
    default:
      return true;
  }
}

bool Reader::additive() {
  const std::size_t start = start_;
  const std::size_t first = vals_.size();
  const std::size_t later = operands_.size();
  if (!multiplicative()) return false;
  if (!(at(T::Plus) || at(T::Minus))) return true;
  if (!top_to_expr()) return false;
  const std::size_t sign_base = minus_.size();
  while (at(T::Plus) || at(T::Minus)) {
    minus_.push_back(at(T::Minus));
    advance();
    if (!multiplicative() || !top_to_operand()) return false;
  }
  fold_chain(first, later, [&](Val& v, std::size_t k, E::Ref&& right) {
    const ast::BinaryOp op = minus_[sign_base + k] ? ast::BinaryOp::Sub : ast::BinaryOp::Add;
    make_at(v, E::BinaryApp{op, share_expr(v), std::move(right)}, start, prev_end_);
  });
  minus_.resize(sign_base);
  return true;
}

bool Reader::multiplicative() {
  const std::size_t start = start_;
  const std::size_t first = vals_.size();
  const std::size_t later = operands_.size();
  if (!unary()) return false;
  if (!at(T::Star)) return true;  // `/` and `%` are refused by the conversion
  if (!top_to_expr()) return false;
  while (eat(T::Star)) {
    if (!unary() || !top_to_operand()) return false;
  }
  fold_chain(first, later, [&](Val& v, std::size_t, E::Ref&& right) {
    make_at(v, E::BinaryApp{ast::BinaryOp::Mul, share_expr(v), std::move(right)}, start, prev_end_);
  });
  return true;
}

// One to four `!` or `-` before a member, each operator located at the whole; the first minus
// folds into a bare number right after it, located at the number.
bool Reader::unary() {
  const std::size_t start = start_;
  const bool bang = at(T::Bang);
  if (!bang && !at(T::Minus)) return member();
  const std::uint8_t sign = code_;
  unsigned count = 0;
  while (code_ == sign) {
    ++count;
    advance();
  }
  if (count > 4) return false;
  unsigned remaining = count;
  if (!bang && at(T::Number) && !access_follows()) {
    constexpr std::uint64_t lowest_magnitude = std::uint64_t{1} << 63;
    const auto magnitude = number();
    if (!magnitude || *magnitude > lowest_magnitude) return false;
    const std::int64_t folded = *magnitude == lowest_magnitude ? std::numeric_limits<std::int64_t>::min()
                                                               : -static_cast<std::int64_t>(*magnitude);
    push_literal(ast::Literal(folded), start_, end_);
    advance();
    --remaining;
  } else if (!member() || !top_to_expr()) {
    return false;
  }
  Val& v = vals_.back();
  for (unsigned i = 0; i < remaining; ++i) {
    make_at(v, E::UnaryApp{bang ? ast::UnaryOp::Not : ast::UnaryOp::Neg, share_expr(v)}, start, prev_end_);
  }
  v.start = start;
  v.end = prev_end_;
  return true;
}

bool Reader::member() {
  const std::size_t start = start_;
  if (!primary()) return false;
  if (!at(T::Dot) && !at(T::LParen) && !at(T::LBracket)) return true;
  // A bare name's words are overwritten by the names the accesses read.
  std::optional<ast::InternalName> name;
  if (vals_.back().form == Val::BareName) name = internal_name(start);
  return member_rest(start, std::move(name));
}

// The accesses after a primary (on top, a bare name's words in `name`), all located at the
// whole member: a field, a method call (a field followed by arguments), an index by string; a
// call right after a name calls a function.
bool Reader::member_rest(std::size_t start, std::optional<ast::InternalName>&& name) {
  // One access as the building reads it: a field's name or an index's string body as its
  // extent in the text, a call as its entry in `calls_`.
  struct Step {
    enum class Kind : std::uint8_t { None, Field, Call, Index };
    Kind kind = Kind::None;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint32_t after = 0;  // where the text goes on
  };
  // The first few accesses (all of an ordinary member's) are kept as they are read; the rest
  // of a longer chain is read again from the text.
  static constexpr std::size_t kept = 4;
  struct Steps {
    std::string_view text;
    std::size_t at;
    std::size_t end;
    const Call* call;
    std::array<Step, kept> known{};
    std::size_t known_count = 0;
    std::size_t taken = 0;
    // The next step, `call` moved past a call's entry; None past the member's end.
    Step next() {
      Step step;
      if (taken < known_count) {
        step = known[taken++];
      } else {
        step = scan_step();
        if (step.kind == Step::Kind::None) return step;
      }
      at = step.after;
      if (step.kind == Step::Kind::Call) {
        step.first = call->first;
        step.last = call->last;
        ++call;
      }
      return step;
    }
    Step scan_step() const {
      if (at >= end) return {};
      std::size_t ahead = at;
      const ScannedToken token = scanning::scan(text, ahead);
      if (token.start >= end) return {};
      if (token.code == code(T::LParen)) return Step{Step::Kind::Call, 0, 0, call->after};
      const ScannedToken inner = scanning::scan(text, ahead);
      const auto inner_start = static_cast<std::uint32_t>(inner.start);
      const auto inner_end = static_cast<std::uint32_t>(ahead);
      if (token.code == code(T::LBracket)) {
        scanning::scan(text, ahead);  // the `]`
        return Step{Step::Kind::Index, inner_start + 1, inner_end - 1, static_cast<std::uint32_t>(ahead)};
      }
      return Step{Step::Kind::Field, inner_start, inner_end, inner_end};
    }
  };

  const std::size_t head = vals_.size() - 1;
  const std::size_t base = calls_.size();
  const auto here = [](std::size_t at) { return static_cast<std::uint32_t>(at); };
  Steps steps{text_, start_, 0, nullptr};
  const auto keep = [&](Step::Kind kind, std::size_t first, std::size_t last) {
    if (steps.known_count < kept) steps.known[steps.known_count++] = Step{kind, here(first), here(last), here(prev_end_)};
  };
  for (;;) {
    if (eat(T::Dot)) {
      const std::size_t field_start = start_;
      if (!word()) return false;
      keep(Step::Kind::Field, field_start, prev_end_);
    } else if (eat(T::LParen)) {
      const std::size_t args_begin = vals_.size();
      if (!call_arguments()) return false;
      calls_.push_back(Call{here(args_begin), here(vals_.size()), here(prev_end_)});
      keep(Step::Kind::Call, 0, 0);
    } else if (eat(T::LBracket)) {
      if (!at(T::StringLiteral)) return false;
      const std::size_t body_start = start_ + 1;
      const std::size_t body_end = end_ - 1;
      advance();
      if (!eat(T::RBracket)) return false;
      keep(Step::Kind::Index, body_start, body_end);
    } else {
      break;
    }
  }
  const std::size_t member_end = prev_end_;
  const std::optional<Loc> where = loc(start, member_end);
  steps.end = member_end;
  steps.call = calls_.data() + base;

  auto text_of = [&](const Step& step) { return text_.substr(step.first, step.last - step.first); };
  auto arguments = [&](const Step& call) {
    std::vector<E> args;
    args.reserve(call.last - call.first);
    for (std::size_t i = call.first; i < call.last; ++i) args.push_back(take(i));
    return args;
  };

  // The member is built in the head's place; each step is read once, the one after it taken
  // before it is built (a field followed by a call is a method).
  Val& first = vals_[head];
  Step step = steps.next();
  if (first.form == Val::Variable && step.kind == Step::Kind::Call) return false;
  if (first.form == Val::BareName) {
    if (step.kind != Step::Kind::Call) return false;
    auto function = ast::Name::try_from(std::move(*name));
    if (!function) return false;
    auto called = Convert::into_func(std::move(*function), arguments(step), where);
    if (!called) return false;
    first.expr.emplace(std::move(*called));
    first.form = Val::Expression;
    step = steps.next();
  }
  if (!to_expr(first)) return false;
  while (step.kind != Step::Kind::None) {
    if (step.kind == Step::Kind::Call) return false;
    const Step after = steps.next();
    if (step.kind == Step::Kind::Index) {
      auto key = unescaped(text_of(step));
      if (!key) return false;
      make_at(first, E::GetAttr{share_expr(first), attr_name(*key)}, start, member_end);
    } else if (after.kind == Step::Kind::Call) {
      const Step& call = after;
      // The common methods are built in place, without the conversion's argument list.
      if (const auto op = binary_method(text_of(step)); op && call.last == call.first + 1) {
        E::Ref argument = share_expr(vals_[call.first]);
        make_at(first, E::BinaryApp{*op, share_expr(first), std::move(argument)}, start, member_end);
      } else {
        auto id = ast::UnreservedId::try_from(ast::Id(std::string(text_of(step))));
        if (!id) return false;
        auto called = Convert::to_meth(std::move(*id), std::move(*first.expr), arguments(call), where);
        if (!called) return false;
        first.expr.emplace(std::move(*called));
      }
      step = steps.next();
      continue;
    } else {
      make_at(first, E::GetAttr{share_expr(first), attr_name(text_of(step))}, start, member_end);
    }
    step = after;
  }
  calls_.resize(base);
  vals_.resize(head + 1);  // the arguments were moved out into their calls
  first.start = start;
  first.end = member_end;
  return true;
}

// The arguments of a call up to its `)`, left on the stack.
bool Reader::call_arguments() {
  return comma_list(T::RParen, [&] { return expr_value(); });
}

bool Reader::primary() {
  const std::size_t start = start_;
  switch (static_cast<T>(code_)) {
    case T::Number: {
      const auto value = number();
      if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
      advance();
      push_literal(ast::Literal(static_cast<std::int64_t>(*value)), start, prev_end_);
      return true;
    }
    case T::StringLiteral: {
      push(Val::StringLiteral, start, end_).text = string_body();
      advance();
      return true;
    }
    case T::KwTrue:
    case T::KwFalse: {
      push(Val::BooleanLiteral, start, end_).boolean = at(T::KwTrue);
      advance();
      return true;
    }
    case T::LParen: {
      // Parentheses leave no trace: the value is located at the expression inside them.
      advance();
      const std::size_t inner = start_;
      if (!expr_value()) return false;
      const std::size_t inner_end = prev_end_;
      if (!eat(T::RParen)) return false;
      vals_.back().start = inner;
      vals_.back().end = inner_end;
      return true;
    }
    case T::LBracket: return set(start);
    case T::LBrace: return record(start);
    default: break;
  }
  const auto var = var_of(code_);
  if (!path(true)) return false;
  if (eid_) {
    auto uid = entity_uid(start);
    if (!uid) return false;
    push_literal(ast::Literal(std::move(uid)), start, prev_end_);
    return true;
  }
  if (words_.size() == 1 && var) {
    push(Val::Variable, start, prev_end_).var = *var;
    return true;
  }
  push(Val::BareName, start, prev_end_);
  return true;
}

bool Reader::set(std::size_t start) {
  advance();
  const std::size_t base = vals_.size();
  if (!comma_list(T::RBracket, [&] { return expr_value(); })) return false;
  std::vector<E> elements;
  elements.reserve(vals_.size() - base);
  for (std::size_t i = base; i < vals_.size(); ++i) elements.push_back(take(i));
  replace_from(base, node_at(start, prev_end_).set(std::move(elements)), start, prev_end_);
  return true;
}

// A record whose keys are strings, variables or plain words.
bool Reader::record(std::size_t start) {
  advance();
  std::vector<std::pair<std::string, E>> fields;
  const bool read = comma_list(T::RBrace, [&] {
    std::string key;
    if (at(T::StringLiteral)) {
      auto decoded = unescaped(string_body());
      if (!decoded) return false;
      key = std::move(*decoded);
      advance();
    } else {
      auto w = word();
      if (!w) return false;
      key = std::string(*w);
    }
    if (!eat(T::Colon) || !expr_value()) return false;
    fields.emplace_back(std::move(key), take(vals_.size() - 1));
    vals_.pop_back();
    return true;
  });
  if (!read) return false;
  auto built = node_at(start, prev_end_).record(std::move(fields));
  if (!built) return false;
  push_expression(std::move(*built), start, prev_end_);
  return true;
}

// ---- scope --------------------------------------------------------------------------------------

// An entity reference, or the slot of `var` located at its token.
std::optional<ast::EntityReference> Reader::reference_or_slot(ast::Var var) {
  const bool own_slot = (var == ast::Var::Principal && at(T::PrincipalSlot)) ||
                        (var == ast::Var::Resource && at(T::ResourceSlot));
  if (own_slot) {
    ast::EntityReference slot = ast::EntityReference::slot(loc(start_, end_));
    advance();
    return slot;
  }
  auto uid = reference();
  if (!uid) return std::nullopt;
  return ast::EntityReference::euid(std::move(uid));
}

std::optional<ast::PrincipalOrResourceConstraint> Reader::principal_or_resource(ast::Var var) {
  if (!eat(var == ast::Var::Principal ? T::KwPrincipal : T::KwResource)) return std::nullopt;
  if (eat(T::EqEq)) {
    auto ref = reference_or_slot(var);
    if (!ref) return std::nullopt;
    return ast::PrincipalOrResourceConstraint::is_eq(std::move(*ref));
  }
  if (eat(T::KwIn)) {
    auto ref = reference_or_slot(var);
    if (!ref) return std::nullopt;
    return ast::PrincipalOrResourceConstraint::is_in(std::move(*ref));
  }
  if (eat(T::KwIs)) {
    auto type = entity_type();
    if (!type) return std::nullopt;
    if (!eat(T::KwIn)) return ast::PrincipalOrResourceConstraint::is_entity_type(std::move(*type));
    auto ref = reference_or_slot(var);
    if (!ref) return std::nullopt;
    return ast::PrincipalOrResourceConstraint::is_entity_type_in(std::move(*type), std::move(*ref));
  }
  return ast::PrincipalOrResourceConstraint::any();
}

std::optional<ast::ActionConstraint> Reader::action() {
  if (!eat(T::KwAction)) return std::nullopt;
  // The constraint's forms made directly, each action shared as `is_eq` and `is_in` share it;
  // an action not of an action type declines, as `contains_only_action_types` refuses it.
  auto action_reference = [&]() -> SharedUid {
    auto uid = reference();
    if (!uid || !uid->entity_type().is_action()) return nullptr;
    return uid;
  };
  if (eat(T::EqEq)) {
    auto uid = action_reference();
    if (!uid) return std::nullopt;
    return ast::ActionConstraint::Eq{std::move(uid)};
  }
  if (!eat(T::KwIn)) return ast::ActionConstraint::any();
  uids_.clear();
  if (eat(T::LBracket)) {
    const bool read = comma_list(T::RBracket, [&] {
      auto uid = action_reference();
      if (!uid) return false;
      uids_.push_back(std::move(uid));
      return true;
    });
    if (!read) return std::nullopt;
  } else {
    auto uid = action_reference();
    if (!uid) return std::nullopt;
    uids_.push_back(std::move(uid));
  }
  return ast::ActionConstraint::In{{std::make_move_iterator(uids_.begin()), std::make_move_iterator(uids_.end())}};
}

// ---- policy -------------------------------------------------------------------------------------

std::optional<ast::Template> Reader::policy(const ast::PolicyID& id) {
  if (code_ >= terminal_count || text_.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  src_ = parser::share_source(text_);  // the one copy of the text, in the shared block
  const std::size_t start = start_;

  ast::Annotations annotations;
  while (at(T::At)) {
    const std::size_t annotation_start = start_;
    advance();
    if (!is_any_word(code_)) return std::nullopt;
    ast::AnyId key{std::string(token_text())};
    advance();
    std::string value;
    if (eat(T::LParen)) {
      if (!at(T::StringLiteral)) return std::nullopt;
      auto decoded = unescaped(string_body());
      if (!decoded) return std::nullopt;
      value = std::move(*decoded);
      advance();
      if (!eat(T::RParen)) return std::nullopt;
    }
    auto [unused, added] =
        annotations.try_emplace(std::move(key), ast::Annotation{std::move(value), loc(annotation_start, prev_end_)});
    if (!added) return std::nullopt;
  }

  if (!at(T::KwPermit) && !at(T::KwForbid)) return std::nullopt;
  const ast::Effect effect = at(T::KwPermit) ? ast::Effect::Permit : ast::Effect::Forbid;
  advance();
  if (!eat(T::LParen)) return std::nullopt;
  auto principal = principal_or_resource(ast::Var::Principal);
  if (!principal || !eat(T::Comma)) return std::nullopt;
  auto action_constraint = action();
  if (!action_constraint || !eat(T::Comma)) return std::nullopt;
  auto resource = principal_or_resource(ast::Var::Resource);
  if (!resource) return std::nullopt;
  eat(T::Comma);
  if (!eat(T::RParen)) return std::nullopt;

  // The clauses' conditions stay on the stack, one value each, until they are joined.
  const std::size_t first = vals_.size();
  while (at(T::KwWhen) || at(T::KwUnless)) {
    const std::size_t clause_start = start_;
    const bool when = at(T::KwWhen);
    advance();
    if (!eat(T::LBrace)) return std::nullopt;
    if (!expr_value() || !eat(T::RBrace)) return std::nullopt;
    Val& body = vals_.back();
    if (!when) make_at(body, E::UnaryApp{ast::UnaryOp::Not, share_expr(body)}, clause_start, prev_end_);
  }
  if (!eat(T::Semicolon) || code_ != end_of_text) return std::nullopt;
  Loc where = loc(start, prev_end_);
  // One clause is the condition as it is; more are joined as the conversion joins them.
  std::optional<E> condition;
  if (vals_.size() == first + 1) {
    condition.emplace(take(first));
  } else if (vals_.size() > first + 1) {
    std::vector<E> conditions;
    conditions.reserve(vals_.size() - first);
    for (std::size_t i = first; i < vals_.size(); ++i) conditions.push_back(take(i));
    condition = join_conditions(std::move(conditions), where);
  }
  // The reader declines slots in conditions, so only the scope can hold them. The template is
  // made in the returned value.
  return std::optional<ast::Template>(std::in_place, ast::Template::VouchedSlotFreeCondition{}, id,
                                      std::optional<Loc>(std::move(where)), std::move(annotations), effect,
                                      ast::PrincipalConstraint{std::move(*principal)}, std::move(*action_constraint),
                                      ast::ResourceConstraint{std::move(*resource)}, std::move(condition));
}

}  // namespace

std::optional<ast::Template> read_template_directly(std::string_view text, const ast::PolicyID& id) {
  return Reader(text).policy(id);
}

}  // namespace orvane_policy_core::parser::cst_to_ast
