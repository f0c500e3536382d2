// The direct reader. Every function mirrors one grammar level and the conversion of its syntax
// tree node: a node is located at the tokens its production spans (first token's start to last
// token's end), a pass-through level hands its operand on unchanged, and a chain's operators are
// all located at the whole chain. Whatever the conversion would refuse, and every form left out,
// returns nothing, which declines the whole text.
#include "orvane_policy_core/parser/cst_to_ast/direct_reader.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "expr_conversion_impl.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/kernel/unescape.h"
#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"
#include "orvane_policy_core/parser/lexer.h"

namespace orvane_policy_core::parser::cst_to_ast {
namespace {

using E = ast::Expr;
using B = AstBuilder;
using T = Terminal;
using Convert = detail::Conversion<AstBuilder>;

// Token codes: the terminals, then the end of the text and a token the lexer refused.
constexpr std::uint8_t code(T terminal) { return static_cast<std::uint8_t>(terminal); }
constexpr std::uint8_t end_of_text = terminal_count;
constexpr std::uint8_t invalid_token = terminal_count + 1;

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

std::optional<ast::Var> var_of(std::uint8_t c) {
  switch (static_cast<T>(c)) {
    case T::KwPrincipal: return ast::Var::Principal;
    case T::KwAction: return ast::Var::Action;
    case T::KwResource: return ast::Var::Resource;
    case T::KwContext: return ast::Var::Context;
    default: return std::nullopt;
  }
}

// What a level converts into, as the conversion's `ExprOrSpecial`, located at [start, end).
struct Val {
  using Form = std::variant<E, ast::Var, ast::InternalName, std::string_view, bool>;
  enum Index : std::size_t { Expression, Variable, BareName, StringLiteral, BooleanLiteral };
  Form form;
  std::size_t start;
  std::size_t end;
};

// One member access, kept until the member's end (its location) is known.
struct Access {
  enum class Kind : std::uint8_t { Field, Call, Index } kind;
  std::string_view field;
  std::string key;
  std::size_t args_begin = 0;
  std::size_t args_end = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text), matcher_(text) { advance(); }

  std::optional<ast::Template> policy(const ast::PolicyID& id);

 private:
  // ---- tokens -------------------------------------------------------------------------------

  void advance() {
    prev_end_ = end_;
    auto next = matcher_.next();
    if (!next) {
      code_ = invalid_token;
    } else if (!*next) {
      code_ = end_of_text;
      start_ = end_ = text_.size();
    } else {
      code_ = code((*next)->terminal());
      start_ = (*next)->start;
      end_ = (*next)->end;
    }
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

  // Whether the token after the current one begins a member access, read on a copy of the
  // matcher.
  bool access_follows() const {
    TokenMatcher ahead = matcher_;
    auto next = ahead.next();
    if (!next || !*next) return false;
    const T terminal = (*next)->terminal();
    return terminal == T::Dot || terminal == T::LParen || terminal == T::LBracket;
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

  std::optional<E> into_expr(Val&& v) {
    switch (v.form.index()) {
      case Val::Expression: return std::move(std::get<E>(v.form));
      case Val::Variable: return node_at(v.start, v.end).var(std::get<ast::Var>(v.form));
      case Val::StringLiteral: {
        auto decoded = to_unescaped_string(std::get<std::string_view>(v.form));
        if (!decoded) return std::nullopt;
        return node_at(v.start, v.end).val(ast::Literal(std::move(*decoded)));
      }
      case Val::BooleanLiteral: return node_at(v.start, v.end).val(ast::Literal(std::get<bool>(v.form)));
      default: return std::nullopt;  // a bare name is no expression
    }
  }
  std::optional<E> into_expr(std::optional<Val>&& v) {
    if (!v) return std::nullopt;
    return into_expr(std::move(*v));
  }
  static Val expression(E e, std::size_t start, std::size_t end) { return Val{Val::Form(std::move(e)), start, end}; }

  // The chain operands from `base` on, joined left to right (`join(k, left, right)`, k counting
  // the joins from 0), then taken off the stack.
  template <class Join>
  E fold_operands(std::size_t base, Join join) {
    E joined = std::move(operands_[base]);
    for (std::size_t i = base + 1; i < operands_.size(); ++i) {
      joined = join(i - base - 1, std::move(joined), std::move(operands_[i]));
    }
    operands_.erase(operands_.begin() + static_cast<std::ptrdiff_t>(base), operands_.end());
    return joined;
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
  // reference at the words and the id.
  std::optional<ast::EntityUID> entity_uid(std::size_t start) {
    auto type = ast::Name::try_from(internal_name(start));
    if (!type) return std::nullopt;
    auto eid = to_unescaped_string(*eid_);
    if (!eid) return std::nullopt;
    return ast::EntityUID(ast::EntityType(std::move(*type)), ast::Eid(std::move(*eid)), loc(start, prev_end_));
  }

  std::optional<ast::EntityUID> reference() {
    const std::size_t start = start_;
    if (!path(true) || !eid_) return std::nullopt;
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
    return ast::EntityType(std::move(*name));
  }

  // ---- expressions ----------------------------------------------------------------------------

  std::optional<Val> expr();
  std::optional<E> expr_value() { return into_expr(expr()); }
  std::optional<Val> logical(bool disjunction);
  std::optional<Val> relation();
  std::optional<Val> additive();
  std::optional<Val> multiplicative();
  std::optional<Val> unary();
  std::optional<Val> member();
  std::optional<Val> member_rest(Val head, std::size_t start);
  std::optional<Val> primary();
  std::optional<Val> set(std::size_t start);
  std::optional<Val> record(std::size_t start);
  bool call_arguments();

  // ---- scope and clauses --------------------------------------------------------------------

  std::optional<ast::EntityReference> reference_or_slot(ast::Var var);
  std::optional<ast::PrincipalOrResourceConstraint> principal_or_resource(ast::Var var);
  std::optional<ast::ActionConstraint> action();

  std::string_view text_;
  TokenMatcher matcher_;
  SourceText src_;
  std::uint8_t code_ = invalid_token;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::size_t prev_end_ = 0;
  std::size_t depth_ = 0;

  // Operands of the chains being read, innermost last; each level uses the top and gives it back.
  std::vector<E> operands_;
  std::vector<bool> minus_;
  std::vector<Access> accesses_;
  std::vector<std::string_view> words_;
  std::size_t name_end_ = 0;
  std::optional<std::string_view> eid_;
};

std::optional<Val> Reader::expr() {
  if (depth_ >= direct_reader_max_nesting || kernel::stack_is_low()) return std::nullopt;
  ++depth_;
  std::optional<Val> result;
  const std::size_t start = start_;
  if (eat(T::KwIf)) {
    auto test = expr_value();
    if (!test || !eat(T::KwThen)) return std::nullopt;
    auto then_branch = expr_value();
    if (!then_branch || !eat(T::KwElse)) return std::nullopt;
    auto else_branch = expr_value();
    if (!else_branch) return std::nullopt;
    result = expression(node_at(start, prev_end_).ite(std::move(*test), std::move(*then_branch), std::move(*else_branch)),
                        start, prev_end_);
  } else {
    result = logical(true);
  }
  --depth_;
  return result;
}

// `a || b || ...` over `&&` chains, or `a && b && ...` over relations: joined left to right,
// every join located at the whole chain.
std::optional<Val> Reader::logical(bool disjunction) {
  const std::size_t start = start_;
  const T op = disjunction ? T::PipePipe : T::AmpAmp;
  auto first = disjunction ? logical(false) : relation();
  if (!first || !at(op)) return first;
  const std::size_t base = operands_.size();
  auto head = into_expr(std::move(*first));
  if (!head) return std::nullopt;
  operands_.push_back(std::move(*head));
  while (eat(op)) {
    auto next = into_expr(disjunction ? logical(false) : relation());
    if (!next) return std::nullopt;
    operands_.push_back(std::move(*next));
  }
  E joined = fold_operands(base, [&](std::size_t, E&& left, E&& right) {
    return disjunction ? node_at(start, prev_end_).or_(std::move(left), std::move(right))
                       : node_at(start, prev_end_).and_(std::move(left), std::move(right));
  });
  return expression(std::move(joined), start, prev_end_);
}

std::optional<Val> Reader::relation() {
  const std::size_t start = start_;
  auto left = additive();
  if (!left) return std::nullopt;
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
      auto lhs = into_expr(std::move(*left));
      auto rhs = into_expr(additive());
      if (!lhs || !rhs) return std::nullopt;
      B b = node_at(start, prev_end_);
      E l = std::move(*lhs);
      E r = std::move(*rhs);
      switch (static_cast<T>(op)) {
        case T::Less: return expression(std::move(b).less(std::move(l), std::move(r)), start, prev_end_);
        case T::LessEq: return expression(std::move(b).lesseq(std::move(l), std::move(r)), start, prev_end_);
        case T::GreaterEq: return expression(std::move(b).greatereq(std::move(l), std::move(r)), start, prev_end_);
        case T::Greater: return expression(std::move(b).greater(std::move(l), std::move(r)), start, prev_end_);
        case T::BangEq: return expression(std::move(b).noteq(std::move(l), std::move(r)), start, prev_end_);
        case T::EqEq: return expression(std::move(b).is_eq(std::move(l), std::move(r)), start, prev_end_);
        default: return expression(std::move(b).is_in(std::move(l), std::move(r)), start, prev_end_);
      }
    }
    case T::KwHas: {
      // The right-hand side as the conversion reads it: one string, or a variable or plain
      // name followed by field names.
      advance();
      auto target = into_expr(std::move(*left));
      if (!target) return std::nullopt;
      expr_builder::NonEmpty<std::string> names;
      if (at(T::StringLiteral)) {
        auto decoded = to_unescaped_string(string_body());
        if (!decoded) return std::nullopt;
        names.head = std::move(*decoded);
        advance();
      } else {
        auto head = word();
        if (!head) return std::nullopt;
        names.head = std::string(*head);
        while (eat(T::Dot)) {
          auto field = word();
          if (!field) return std::nullopt;
          names.tail.emplace_back(*field);
        }
      }
      return expression(expr_builder::extended_has_attr(node_at(start, prev_end_), std::move(*target), std::move(names)),
                        start, prev_end_);
    }
    case T::KwLike: {
      advance();
      auto target = into_expr(std::move(*left));
      if (!target || !at(T::StringLiteral)) return std::nullopt;
      auto elements = to_pattern(string_body());
      if (!elements) return std::nullopt;
      advance();
      return expression(node_at(start, prev_end_).like(std::move(*target), ast::Pattern(std::move(*elements))), start,
                        prev_end_);
    }
    case T::KwIs: {
      advance();
      auto target = into_expr(std::move(*left));
      if (!target) return std::nullopt;
      auto type = entity_type();
      if (!type) return std::nullopt;
      if (!eat(T::KwIn)) {
        return expression(node_at(start, prev_end_).is_entity_type(std::move(*target), std::move(*type)), start,
                          prev_end_);
      }
      auto in = into_expr(additive());
      if (!in) return std::nullopt;
      return expression(
          node_at(start, prev_end_).is_in_entity_type(std::move(*target), std::move(*type), std::move(*in)), start,
          prev_end_);
    }
    default:
      return left;
  }
}

std::optional<Val> Reader::additive() {
  const std::size_t start = start_;
  auto first = multiplicative();
  if (!first || !(at(T::Plus) || at(T::Minus))) return first;
  const std::size_t base = operands_.size();
  auto head = into_expr(std::move(*first));
  if (!head) return std::nullopt;
  operands_.push_back(std::move(*head));
  const std::size_t sign_base = minus_.size();
  while (at(T::Plus) || at(T::Minus)) {
    minus_.push_back(at(T::Minus));
    advance();
    auto next = into_expr(multiplicative());
    if (!next) return std::nullopt;
    operands_.push_back(std::move(*next));
  }
  E joined = fold_operands(base, [&](std::size_t k, E&& left, E&& right) {
    B b = node_at(start, prev_end_);
    return minus_[sign_base + k] ? std::move(b).sub(std::move(left), std::move(right))
                                 : std::move(b).add(std::move(left), std::move(right));
  });
  minus_.resize(sign_base);
  return expression(std::move(joined), start, prev_end_);
}

std::optional<Val> Reader::multiplicative() {
  const std::size_t start = start_;
  auto first = unary();
  if (!first || !at(T::Star)) return first;  // `/` and `%` are refused by the conversion
  const std::size_t base = operands_.size();
  auto head = into_expr(std::move(*first));
  if (!head) return std::nullopt;
  operands_.push_back(std::move(*head));
  while (eat(T::Star)) {
    auto next = into_expr(unary());
    if (!next) return std::nullopt;
    operands_.push_back(std::move(*next));
  }
  E joined = fold_operands(base, [&](std::size_t, E&& left, E&& right) {
    return node_at(start, prev_end_).mul(std::move(left), std::move(right));
  });
  return expression(std::move(joined), start, prev_end_);
}

// One to four `!` or `-` before a member, each operator located at the whole; the first minus
// folds into a bare number right after it, located at the number.
std::optional<Val> Reader::unary() {
  const std::size_t start = start_;
  const bool bang = at(T::Bang);
  if (!bang && !at(T::Minus)) return member();
  const std::uint8_t sign = code_;
  unsigned count = 0;
  while (code_ == sign) {
    ++count;
    advance();
  }
  if (count > 4) return std::nullopt;
  std::optional<E> operand;
  unsigned remaining = count;
  if (!bang && at(T::Number) && !access_follows()) {
    constexpr std::uint64_t lowest_magnitude = std::uint64_t{1} << 63;
    const auto magnitude = number();
    if (!magnitude || *magnitude > lowest_magnitude) return std::nullopt;
    const std::int64_t folded = *magnitude == lowest_magnitude ? std::numeric_limits<std::int64_t>::min()
                                                               : -static_cast<std::int64_t>(*magnitude);
    operand = node_at(start_, end_).val(ast::Literal(folded));
    advance();
    --remaining;
  } else {
    operand = into_expr(member());
    if (!operand) return std::nullopt;
  }
  E result = std::move(*operand);
  for (unsigned i = 0; i < remaining; ++i) {
    result = bang ? node_at(start, prev_end_).not_(std::move(result)) : node_at(start, prev_end_).neg(std::move(result));
  }
  return expression(std::move(result), start, prev_end_);
}

std::optional<Val> Reader::member() {
  const std::size_t start = start_;
  auto head = primary();
  if (!head) return std::nullopt;
  return member_rest(std::move(*head), start);
}

// The accesses after a primary, all located at the whole member: a field, a method call (a
// field followed by arguments), an index by string; a call right after a name calls a function.
std::optional<Val> Reader::member_rest(Val head, std::size_t start) {
  if (!at(T::Dot) && !at(T::LParen) && !at(T::LBracket)) return head;
  const std::size_t base = accesses_.size();
  const std::size_t operands_base = operands_.size();
  for (;;) {
    if (eat(T::Dot)) {
      auto field = word();
      if (!field) return std::nullopt;
      accesses_.push_back(Access{Access::Kind::Field, *field, {}});
    } else if (eat(T::LParen)) {
      Access call{Access::Kind::Call, {}, {}};
      call.args_begin = operands_.size();
      if (!call_arguments()) return std::nullopt;
      call.args_end = operands_.size();
      accesses_.push_back(std::move(call));
    } else if (eat(T::LBracket)) {
      if (!at(T::StringLiteral)) return std::nullopt;
      auto key = to_unescaped_string(string_body());
      if (!key) return std::nullopt;
      advance();
      if (!eat(T::RBracket)) return std::nullopt;
      accesses_.push_back(Access{Access::Kind::Index, {}, std::move(*key)});
    } else {
      break;
    }
  }
  const std::optional<Loc> where = loc(start, prev_end_);
  auto arguments = [&](const Access& call) {
    std::vector<E> args;
    args.reserve(call.args_end - call.args_begin);
    for (std::size_t i = call.args_begin; i < call.args_end; ++i) args.push_back(std::move(operands_[i]));
    return args;
  };
  auto is_call = [&](std::size_t i) { return i < accesses_.size() && accesses_[i].kind == Access::Kind::Call; };

  std::size_t next = base;
  std::optional<E> current;
  if (head.form.index() == Val::Variable) {
    if (is_call(base)) return std::nullopt;
    current = node_at(head.start, head.end).var(std::get<ast::Var>(head.form));
  } else if (head.form.index() == Val::BareName) {
    if (!is_call(base)) return std::nullopt;
    auto name = ast::Name::try_from(std::get<ast::InternalName>(std::move(head.form)));
    if (!name) return std::nullopt;
    auto called = Convert::into_func(std::move(*name), arguments(accesses_[base]), where);
    if (!called) return std::nullopt;
    current = std::move(*called);
    next = base + 1;
  } else {
    current = into_expr(std::move(head));
    if (!current) return std::nullopt;
  }
  for (; next < accesses_.size(); ++next) {
    Access& step = accesses_[next];
    if (step.kind == Access::Kind::Call) return std::nullopt;
    if (step.kind == Access::Kind::Index) {
      current = node_at(start, prev_end_).get_attr(std::move(*current), std::move(step.key));
      continue;
    }
    if (is_call(next + 1)) {
      auto id = ast::UnreservedId::try_from(ast::Id(std::string(step.field)));
      if (!id) return std::nullopt;
      auto called = Convert::to_meth(std::move(*id), std::move(*current), arguments(accesses_[next + 1]), where);
      if (!called) return std::nullopt;
      current = std::move(*called);
      ++next;
      continue;
    }
    current = node_at(start, prev_end_).get_attr(std::move(*current), std::string(step.field));
  }
  accesses_.resize(base);
  // The arguments were moved out into their calls.
  operands_.erase(operands_.begin() + static_cast<std::ptrdiff_t>(operands_base), operands_.end());
  return expression(std::move(*current), start, prev_end_);
}

// The arguments of a call up to its `)`, pushed onto `operands_`.
bool Reader::call_arguments() {
  return comma_list(T::RParen, [&] {
    auto arg = expr_value();
    if (arg) operands_.push_back(std::move(*arg));
    return arg.has_value();
  });
}

std::optional<Val> Reader::primary() {
  const std::size_t start = start_;
  switch (static_cast<T>(code_)) {
    case T::Number: {
      const auto value = number();
      if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      advance();
      return expression(node_at(start, prev_end_).val(ast::Literal(static_cast<std::int64_t>(*value))), start,
                        prev_end_);
    }
    case T::StringLiteral: {
      const std::string_view body = string_body();
      advance();
      return Val{Val::Form(body), start, prev_end_};
    }
    case T::KwTrue:
    case T::KwFalse: {
      const bool value = at(T::KwTrue);
      advance();
      return Val{Val::Form(value), start, prev_end_};
    }
    case T::LParen: {
      // Parentheses leave no trace: the value is located at the expression inside them.
      advance();
      const std::size_t inner = start_;
      auto value = expr_value();
      const std::size_t inner_end = prev_end_;
      if (!value || !eat(T::RParen)) return std::nullopt;
      return expression(std::move(*value), inner, inner_end);
    }
    case T::LBracket: return set(start);
    case T::LBrace: return record(start);
    default: break;
  }
  const auto var = var_of(code_);
  if (!path(true)) return std::nullopt;
  if (eid_) {
    auto uid = entity_uid(start);
    if (!uid) return std::nullopt;
    return expression(node_at(start, prev_end_).val(ast::Literal(std::move(*uid))), start, prev_end_);
  }
  if (words_.size() == 1 && var) return Val{Val::Form(*var), start, prev_end_};
  return Val{Val::Form(internal_name(start)), start, prev_end_};
}

std::optional<Val> Reader::set(std::size_t start) {
  advance();
  std::vector<E> elements;
  const bool read = comma_list(T::RBracket, [&] {
    auto element = expr_value();
    if (element) elements.push_back(std::move(*element));
    return element.has_value();
  });
  if (!read) return std::nullopt;
  return expression(node_at(start, prev_end_).set(std::move(elements)), start, prev_end_);
}

// A record whose keys are strings, variables or plain words.
std::optional<Val> Reader::record(std::size_t start) {
  advance();
  std::vector<std::pair<std::string, E>> fields;
  const bool read = comma_list(T::RBrace, [&] {
    std::string key;
    if (at(T::StringLiteral)) {
      auto decoded = to_unescaped_string(string_body());
      if (!decoded) return false;
      key = std::move(*decoded);
      advance();
    } else {
      auto w = word();
      if (!w) return false;
      key = std::string(*w);
    }
    if (!eat(T::Colon)) return false;
    auto value = expr_value();
    if (!value) return false;
    fields.emplace_back(std::move(key), std::move(*value));
    return true;
  });
  if (!read) return std::nullopt;
  auto built = node_at(start, prev_end_).record(std::move(fields));
  if (!built) return std::nullopt;
  return expression(std::move(*built), start, prev_end_);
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
  return ast::EntityReference::euid(std::move(*uid));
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
  std::optional<ast::ActionConstraint> constraint;
  if (eat(T::EqEq)) {
    auto uid = reference();
    if (!uid) return std::nullopt;
    constraint = ast::ActionConstraint::is_eq(std::move(*uid));
  } else if (eat(T::KwIn)) {
    std::vector<ast::EntityUID> uids;
    if (eat(T::LBracket)) {
      const bool read = comma_list(T::RBracket, [&] {
        auto uid = reference();
        if (uid) uids.push_back(std::move(*uid));
        return uid.has_value();
      });
      if (!read) return std::nullopt;
    } else {
      auto uid = reference();
      if (!uid) return std::nullopt;
      uids.push_back(std::move(*uid));
    }
    constraint = ast::ActionConstraint::is_in(std::move(uids));
  } else {
    return ast::ActionConstraint::any();
  }
  auto checked = std::move(*constraint).contains_only_action_types();
  if (!checked) return std::nullopt;
  return std::move(*checked);
}

// ---- policy -------------------------------------------------------------------------------------

std::optional<ast::Template> Reader::policy(const ast::PolicyID& id) {
  if (code_ >= terminal_count) return std::nullopt;
  src_ = share_source(std::string(text_));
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
      auto decoded = to_unescaped_string(string_body());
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

  std::vector<E> conditions;
  while (at(T::KwWhen) || at(T::KwUnless)) {
    const std::size_t clause_start = start_;
    const bool when = at(T::KwWhen);
    advance();
    if (!eat(T::LBrace)) return std::nullopt;
    auto body = expr_value();
    if (!body || !eat(T::RBrace)) return std::nullopt;
    conditions.push_back(when ? std::move(*body) : node_at(clause_start, prev_end_).not_(std::move(*body)));
  }
  if (!eat(T::Semicolon) || code_ != end_of_text) return std::nullopt;
  const Loc where = loc(start, prev_end_);
  std::optional<E> condition = join_conditions(std::move(conditions), where);
  // The reader declines slots in conditions, so only the scope can hold them.
  return ast::Template::from_vouched_slot_free_condition(
      ast::TemplateBody(id, where, std::move(annotations), effect, ast::PrincipalConstraint{std::move(*principal)},
                        std::move(*action_constraint), ast::ResourceConstraint{std::move(*resource)},
                        std::move(condition)));
}

}  // namespace

std::optional<ast::Template> read_template_directly(std::string_view text, const ast::PolicyID& id) {
  return Reader(text).policy(id);
}

}  // namespace orvane_policy_core::parser::cst_to_ast
