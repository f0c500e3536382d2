// The reductions of the policy grammar: each production's action builds its syntax tree value
// from the popped symbol values, checking the kind of every value it takes.
#include <charconv>
#include <optional>
#include <type_traits>

#include "orvane_policy_core/parser/policy_grammar_tables.h"
#include "parser/grammar_binding.h"

namespace orvane_policy_core::parser::grammar {
namespace {

using namespace cst;
using Action = PolicyGrammarAction;
using Failure = lr::ReduceFailure<UserError>;
using Outcome = std::expected<Value, Failure>;

// Left undefined for anything but a std::variant, so asking about another type fails to compile
// instead of answering false.
template <class T, class V>
struct is_alternative;
template <class T, class... Ts>
struct is_alternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};
// Tells at compile time whether the parser stack can hold a T, which list_new needs before it
// forms a list of some node type.
template <class T>
inline constexpr bool is_value = is_alternative<T, Value>::value;

// How a value of type T sits on the stack: nodes in their heap box, everything else as is.
template <class T>
struct Stored {
  using type = T;
  // The pool is unused here; the parameter keeps the signature equal to the node version, so
  // Popped can call either without knowing which it has.
  static T unwrap(T& value, BoxPool&) { return std::move(value); }
};
template <class X>
struct Stored<Node<X>> {
  using type = Boxed<X>;
  // The node is moved out before its box goes back to the pool, because the pool may hand the box
  // out again. An empty box gives a default node and returns nothing to the pool.
  static Node<X> unwrap(Boxed<X>& box, BoxPool& pool) {
    if (!box.node) return Node<X>{};
    Node<X> node = std::move(*box.node);
    pool.give_back(std::move(box.node));
    return node;
  }
};

// Recognises boxed nodes and recovers the node type inside, so that list_new can name the element
// type from the stack type.
template <class T>
struct BoxedNode : std::false_type {};
template <class X>
struct BoxedNode<Boxed<X>> : std::true_type {
  using node = Node<X>;
};

// Reports a disagreement between the tables and these actions as an internal error; wrong input by
// itself takes the other error routes.
Outcome mismatch() {
  return std::unexpected(Failure{lr::InternalError{std::string(lr::symbol_type_mismatch_message)}});
}

// Walks the popped values left to right. Terminal texts are skipped unless asked for; asking
// for a value of another kind marks the walk as failed, and the reduction then reports the
// mismatch instead of building anything.
class Popped {
 public:
  Popped(std::span<Entry> entries, BoxPool& pool) : entries_(entries), pool_(pool) {}

  // Takes the next non-terminal value, which must be a T. On failure it returns a default T and
  // records the fact, so an action can make several takes in a row and test ok() once before it
  // builds anything. A value of the wrong kind is not consumed.
  template <class T>
  T take() {
    skip_tokens();
    if (next_ >= entries_.size()) {
      failed_ = true;
      return T{};
    }
    auto* value = std::get_if<typename Stored<T>::type>(&entries_[next_].value);
    if (!value) {
      failed_ = true;
      return T{};
    }
    ++next_;
    return Stored<T>::unwrap(*value, pool_);
  }

  // The next value when it is a T; nothing (and no failure) otherwise.
  template <class T>
  std::optional<T> take_if() {
    skip_tokens();
    if (next_ >= entries_.size()) return std::nullopt;
    auto* value = std::get_if<typename Stored<T>::type>(&entries_[next_].value);
    if (!value) return std::nullopt;
    ++next_;
    return Stored<T>::unwrap(*value, pool_);
  }

  // Every value was taken and every kind matched.
  bool ok() {
    // Skipping first lets closing terminals, such as a bracket or semicolon, count as consumed. A
    // leftover value means the production carries more than the action expected, which is a
    // mismatch too.
    skip_tokens();
    return !failed_ && next_ == entries_.size();
  }

  // Counts the terminals passed so far, so the number covers the whole production only after ok()
  // has walked to the end.
  std::size_t tokens_seen() const { return tokens_seen_; }

 private:
  void skip_tokens() {
    while (next_ < entries_.size() && std::holds_alternative<TokenText>(entries_[next_].value)) {
      ++next_;
      ++tokens_seen_;
    }
  }

  std::span<Entry> entries_;
  BoxPool& pool_;
  std::size_t next_ = 0;
  std::size_t tokens_seen_ = 0;
  bool failed_ = false;
};

// ---- Lists ----------------------------------------------------------------------------------

template <class E>
struct ListElement {
  // A failed take still adds a default element, which does no harm because push_onto checks ok()
  // and then drops the whole list. The result is therefore true in both versions.
  static bool take(Popped& popped, std::vector<E>& list) {
    list.push_back(popped.take<E>());
    return true;
  }
};
template <class Op, class Operand>
struct ListElement<std::pair<Op, Operand>> {
  static bool take(Popped& popped, std::vector<std::pair<Op, Operand>>& list) {
    // Two statements fix the order: the operator lies before its operand on the stack, and as two
    // arguments of one call the takes could run in either order.
    Op op = popped.take<Op>();
    Operand operand = popped.take<Operand>();
    list.emplace_back(op, std::move(operand));
    return true;
  }
};

// Taking the list by value serves both callers: list_new passes an empty one and list_push moves
// in the existing one.
template <class E>
Outcome push_onto(std::vector<E> list, Popped& popped) {
  ListElement<E>::take(popped, list);
  if (!popped.ok()) return mismatch();
  return Value(std::move(list));
}

// A one-element list: the element is a node, or an operator with its operand.
Outcome list_new(std::span<Entry> entries, BoxPool& pool) {
  // Looks past the terminals just to learn the kind of the first value, which decides the list
  // type. The walk in Popped then starts again from the beginning and does the actual taking.
  std::size_t first = 0;
  while (first < entries.size() && std::holds_alternative<TokenText>(entries[first].value)) ++first;
  if (first >= entries.size()) return mismatch();
  Popped popped(entries, pool);
  // The visitor is compiled for each alternative of Value, so the choices are made with if
  // constexpr; an alternative that cannot start a list must still compile and simply reports a
  // mismatch.
  return std::visit(
      [&](auto& element) -> Outcome {
        using T = std::remove_cvref_t<decltype(element)>;
        if constexpr (std::is_same_v<T, RelOp>) {
          return push_onto(std::vector<RelOpAdd>{}, popped);
        } else if constexpr (std::is_same_v<T, AddOp>) {
          return push_onto(std::vector<AddOpMult>{}, popped);
        } else if constexpr (std::is_same_v<T, MultOp>) {
          return push_onto(std::vector<MultOpUnary>{}, popped);
        } else if constexpr (BoxedNode<T>::value) {
          using Element = typename BoxedNode<T>::node;
          // Not each node type has a list form on the stack. Without this test the visitor would
          // try to build a Value from a vector it cannot hold and would not compile.
          if constexpr (is_value<std::vector<Element>>) {
            return push_onto(std::vector<Element>{}, popped);
          } else {
            return mismatch();
          }
        } else {
          return mismatch();
        }
      },
      entries[first].value);
}

// Appends one element to the list below it; the list keeps its own storage.
Outcome list_push(std::span<Entry> entries, BoxPool& pool) {
  // The first entry has to exist before front() is read below.
  if (entries.empty()) return mismatch();
  return std::visit(
      [&](auto& list) -> Outcome {
        using T = std::remove_cvref_t<decltype(list)>;
        // Having a value_type is not enough, since other containers have one as well; the inner
        // test requires exactly the vector of that type.
        if constexpr (requires { typename T::value_type; }) {
          if constexpr (std::is_same_v<T, std::vector<typename T::value_type>>) {
            // The list itself is entry 0, so the walk starts after it and finds one new element,
            // with or without a separator before it.
            Popped popped(entries.subspan(1), pool);
            return push_onto(std::move(list), popped);
          } else {
            return mismatch();
          }
        } else {
          return mismatch();
        }
      },
      entries.front().value);
}

// The single value among the popped symbols, passed on unchanged.
Outcome pass(std::span<Entry> entries) {
  // The value is moved without opening it, so a boxed node keeps its box and its location. Two
  // values, or none, are a mismatch, because then there is no single value to pass on.
  Entry* found = nullptr;
  for (Entry& entry : entries) {
    if (std::holds_alternative<TokenText>(entry.value)) continue;
    if (found) return mismatch();
    found = &entry;
  }
  if (!found) return mismatch();
  return std::move(found->value);
}

// ---- Leaves ---------------------------------------------------------------------------------

std::optional<Ident::Kind> keyword_ident(Terminal terminal) {
  switch (terminal) {
    case Terminal::KwPrincipal: return Ident::Kind::Principal;
    case Terminal::KwAction: return Ident::Kind::Action;
    case Terminal::KwResource: return Ident::Kind::Resource;
    case Terminal::KwContext: return Ident::Kind::Context;
    case Terminal::KwTrue: return Ident::Kind::True;
    case Terminal::KwFalse: return Ident::Kind::False;
    case Terminal::KwPermit: return Ident::Kind::Permit;
    case Terminal::KwForbid: return Ident::Kind::Forbid;
    case Terminal::KwWhen: return Ident::Kind::When;
    case Terminal::KwUnless: return Ident::Kind::Unless;
    case Terminal::KwIn: return Ident::Kind::In;
    case Terminal::KwHas: return Ident::Kind::Has;
    case Terminal::KwLike: return Ident::Kind::Like;
    case Terminal::KwIs: return Ident::Kind::Is;
    case Terminal::KwIf: return Ident::Kind::If;
    case Terminal::KwThen: return Ident::Kind::Then;
    case Terminal::KwElse: return Ident::Kind::Else;
    default: return std::nullopt;
  }
}

// A single `=` gets an operator value of its own, so the tree can record it and the parse goes on
// instead of stopping here.
std::optional<RelOp> relational_operator(Terminal terminal) {
  switch (terminal) {
    case Terminal::Less: return RelOp::Less;
    case Terminal::LessEq: return RelOp::LessEq;
    case Terminal::GreaterEq: return RelOp::GreaterEq;
    case Terminal::Greater: return RelOp::Greater;
    case Terminal::BangEq: return RelOp::NotEq;
    case Terminal::EqEq: return RelOp::Eq;
    case Terminal::KwIn: return RelOp::In;
    case Terminal::SingleEq: return RelOp::InvalidSingleEq;
    default: return std::nullopt;
  }
}

// Decimal digits to an unsigned 64-bit value; nothing when the value does not fit.
std::optional<std::uint64_t> parse_number(std::string_view digits) {
  // from_chars takes neither blanks nor a sign for an unsigned type, and the end check refuses
  // trailing characters. 18446744073709551615 is the largest value that fits; with 616 as its last
  // digits the result is out of range and nullopt comes back.
  std::uint64_t value = 0;
  if (digits.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

// Runs the action of one production over the values the driver popped and returns the value to
// push in their place. A first switch handles the actions without a location and a second one
// those that build a node covering start to end. Values are moved out of popped as they are taken,
// so its entries must not be read for their values afterwards, though their offsets stay usable.
std::expected<Value, lr::ReduceFailure<UserError>> Binding::reduce(std::size_t production, std::span<Entry> popped,
                                                                   std::size_t start, std::size_t end) {
  if (production >= tables_.productions.size()) {
    return std::unexpected(Failure{lr::invalid_reduction_index(production)});
  }
  const lr::Production& p = tables_.productions[production];
  // Later code indexes popped by the shape of the production, which is valid only when the count
  // agrees with the table.
  if (popped.size() != p.pop_count) return mismatch();
  const std::span<const std::int16_t> rhs = tables_.rhs(production);

  // The terminal a one-terminal production stands on (keywords, operators, slots).
  auto first_terminal = [&]() -> std::optional<Terminal> {
    if (rhs.empty() || !tables_.symbol_is_terminal(rhs[0])) return std::nullopt;
    return Patterns::terminal_at(static_cast<std::size_t>(rhs[0]));
  };
  // The index counts all popped symbols, terminals included, and the call does not advance the
  // walk in values.
  auto token_text = [&](std::size_t i) -> std::optional<std::string_view> {
    if (i >= popped.size()) return std::nullopt;
    if (auto* token = std::get_if<TokenText>(&popped[i].value)) return token->text;
    return std::nullopt;
  };
  Popped values(popped, boxes_);

  // The actions that build no node, and so need no location.
  if (p.action == lr::accept_action) return pass(popped);
  // Passing on and list building work on popped directly and leave values untouched, since two
  // walks over the same entries would find moved-from values.
  switch (static_cast<Action>(p.action)) {
    case Action::pass: return pass(popped);
    case Action::list_new: return list_new(popped, boxes_);
    case Action::list_push: return list_push(popped, boxes_);
    // An empty list is a real value on the stack. The actions that use it can therefore demand a
    // list with take, and `[]` or a call without arguments needs no special case.
    case Action::empty_variable_defs: return Value(NodeList<VariableDef>{});
    case Action::empty_exprs: return Value(NodeList<Expr>{});
    case Action::empty_rec_inits: return Value(NodeList<RecInit>{});
    case Action::empty_ref_inits: return Value(NodeList<RefInit>{});
    case Action::rel_op: {
      auto terminal = first_terminal();
      auto op = terminal ? relational_operator(*terminal) : std::nullopt;
      // With nothing taken, ok() also proves that the production consists of terminals alone.
      if (!op || !values.ok()) return mismatch();
      return Value(*op);
    }
    case Action::add_op: {
      auto terminal = first_terminal();
      if (!terminal || !values.ok()) return mismatch();
      if (*terminal == Terminal::Plus) return Value(AddOp::Plus);
      if (*terminal == Terminal::Minus) return Value(AddOp::Minus);
      return mismatch();
    }
    case Action::mult_op: {
      auto terminal = first_terminal();
      if (!terminal || !values.ok()) return mismatch();
      if (*terminal == Terminal::Star) return Value(MultOp::Times);
      if (*terminal == Terminal::Slash) return Value(MultOp::Divide);
      if (*terminal == Terminal::Percent) return Value(MultOp::Mod);
      return mismatch();
    }
    case Action::sign_run_new: {
      // ok() has to run first, as it is what walks over the signs and counts them; a production of
      // five signs then gives a count of 5.
      if (!values.ok()) return mismatch();
      return Value(SignRun{values.tokens_seen()});
    }
    case Action::sign_run_push: {
      auto run = values.take<SignRun>();
      if (!values.ok()) return mismatch();
      // Adds the signs of this production to the run below it: a run of 5 followed by one more
      // sign becomes 6.
      run.count += values.tokens_seen();
      return Value(run);
    }
    default: break;
  }

  // Each action's last use of the location moves it, saving a reference count round trip.
  Loc here = loc(start, end);
  // Actions handled by the first switch never get here. Those that neither switch knows leave
  // through the default branch to the error at the end.
  switch (static_cast<Action>(p.action)) {
    // ---- Policies
    case Action::policy: {
      PolicyImpl impl;
      // Annotations and conditions may be missing from the production. take_if then leaves the
      // walk on the next value, and the member keeps its empty list.
      if (auto annotations = values.take_if<NodeList<Annotation>>()) impl.annotations = std::move(*annotations);
      impl.effect = values.take<Node<Ident>>();
      impl.variables = values.take<NodeList<VariableDef>>();
      if (auto conds = values.take_if<NodeList<Cond>>()) impl.conds = std::move(*conds);
      if (!values.ok()) return mismatch();
      return boxes_.value(make(Policy{std::move(impl)}, std::move(here)));
    }
    case Action::policy_error:
    case Action::expr_error: {
      // Turns a recovered syntax error into an absent node, so that the surrounding tree can still
      // be built. The error goes into errors_, which keeps it although the reduction itself
      // succeeds.
      auto entry = values.take<Recovered>();
      if (!values.ok() || !entry.entry) return mismatch();
      errors_.push_back(std::move(*entry.entry));
      // The absent node keeps the location of the skipped input, so a later conversion that finds
      // it empty still knows where it was.
      if (static_cast<Action>(p.action) == Action::policy_error) return boxes_.value(Node<Policy>::absent(std::move(here)));
      return boxes_.value(Node<Expr>::absent(std::move(here)));
    }
    case Action::annotation: {
      Annotation annotation;
      annotation.key = values.take<Node<Ident>>();
      // The value stays unset for an annotation written without one, which is different from an
      // empty string.
      annotation.value = values.take_if<Node<Str>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(std::move(annotation), std::move(here)));
    }
    case Action::cond: {
      Cond cond;
      cond.cond = values.take<Node<Ident>>();
      // The body is optional, so an empty condition is kept in the tree as a missing expression
      // instead of failing the parse.
      cond.expr = values.take_if<Node<Expr>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(std::move(cond), std::move(here)));
    }
    case Action::variable_def: {
      VariableDef def;
      def.variable = values.take<Node<Ident>>();
      // The optional parts are tried in source order, and their types differ, so a missing one
      // cannot swallow the next.
      def.unused_type_name = values.take_if<Node<Name>>();
      def.entity_type = values.take_if<Node<Add>>();
      // Once an operator is present its operand is required, hence take and not take_if; a missing
      // operand shows up in ok().
      if (auto op = values.take_if<RelOp>()) def.ineq.emplace(*op, values.take<Node<Expr>>());
      if (!values.ok()) return mismatch();
      return boxes_.value(make(std::move(def), std::move(here)));
    }

    // ---- Expressions
    case Action::expr_or: {
      auto inner = values.take<Node<Or>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(Expr(ExprData{std::move(inner)}, arena_), std::move(here)));
    }
    case Action::expr_if: {
      ExprData::If branches;
      // The three branches have the same type, so the order of these statements alone decides
      // which is which: condition, then, else, as in the source.
      branches.condition = values.take<Node<Expr>>();
      branches.then_branch = values.take<Node<Expr>>();
      branches.else_branch = values.take<Node<Expr>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(Expr(ExprData{std::move(branches)}, arena_), std::move(here)));
    }
    case Action::or_chain: {
      Or chain;
      chain.initial = values.take<Node<And>>();
      // A single operand leaves extended empty. For `a || b || c` initial is a and extended is [b,
      // c]; the other chains follow the same layout.
      if (auto rest = values.take_if<NodeList<And>>()) chain.extended = std::move(*rest);
      if (!values.ok()) return mismatch();
      return boxes_.value(make(std::move(chain), std::move(here)));
    }
    case Action::and_chain: {
      And chain;
      chain.initial = values.take<Node<Relation>>();
      // The grammar passes each precedence level through its chain, so a plain operand still gets
      // an And with an empty tail and readers can rely on the nesting.
      if (auto rest = values.take_if<NodeList<Relation>>()) chain.extended = std::move(*rest);
      if (!values.ok()) return mismatch();
      return boxes_.value(make(std::move(chain), std::move(here)));
    }
    case Action::relation_common: {
      Relation::Common common;
      common.initial = values.take<Node<Add>>();
      // Each further operand is stored with the operator before it: `a < b` gives initial a and
      // extended [(Less, b)]. The list may hold more than one pair, so a chained comparison is
      // kept as written.
      if (auto rest = values.take_if<std::vector<RelOpAdd>>()) common.extended = std::move(*rest);
      if (!values.ok()) return mismatch();
      return boxes_.value(make(Relation{std::move(common)}, std::move(here)));
    }
    case Action::relation_has: {
      Relation::Has has;
      has.target = values.take<Node<Add>>();
      // The field is stored as a general Add, wider than what `has` accepts; to_has_rhs narrows it
      // down to a string or a path.
      has.field = values.take<Node<Add>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(Relation{std::move(has)}, std::move(here)));
    }
    case Action::relation_has_if: {
      // `x has if` and `x has if.a`: the word if becomes a one-word name wrapped up to an Add.
      // The identifier covers the word alone, every wrapper the whole relation.
      Relation::Has has;
      has.target = values.take<Node<Add>>();
      // The accesses are those after the word if, so `x has if.a` gives one access and `x has if`
      // none.
      auto accesses = values.take_if<NodeList<MemAccess>>();
      // The entries are the target, the word has and the word if, which puts if at index 2. The
      // size is tested before anything is indexed, and token_text confirms that a terminal stands
      // there.
      if (!values.ok() || popped.size() < 3 || !token_text(2)) return mismatch();
      auto ident = make(Ident::keyword(Ident::Kind::If), loc(popped[2].start, popped[2].end));
      auto name = make(Name{{}, std::move(ident)}, here);
      auto primary = make(Primary{std::move(name)}, here);
      auto member = make(Member{std::move(primary), accesses ? std::move(*accesses) : NodeList<MemAccess>{}}, here);
      auto unary = make(Unary{std::nullopt, std::move(member)}, here);
      auto mult = make(Mult{std::move(unary), {}}, here);
      has.field = make(Add{std::move(mult), {}}, here);
      return boxes_.value(make(Relation{std::move(has)}, std::move(here)));
    }
    case Action::relation_like: {
      Relation::Like like;
      like.target = values.take<Node<Add>>();
      // The pattern is kept as an expression; its string is not decoded at this stage.
      like.pattern = values.take<Node<Add>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(Relation{std::move(like)}, std::move(here)));
    }
    case Action::relation_is: {
      Relation::IsIn is_in;
      is_in.target = values.take<Node<Add>>();
      // The type is taken as an Add, not a Name, so the tree can hold any expression in that
      // place.
      is_in.entity_type = values.take<Node<Add>>();
      // Present for `x is T in y` and unset for `x is T`.
      is_in.in_entity = values.take_if<Node<Add>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(Relation{std::move(is_in)}, std::move(here)));
    }
    case Action::add_chain: {
      Add chain;
      chain.initial = values.take<Node<Mult>>();
      // Operators stay paired with the operand to their right, in source order: `a + b - c` gives
      // initial a and extended [(Plus, b), (Minus, c)], which keeps enough to group from the left.
      if (auto rest = values.take_if<std::vector<AddOpMult>>()) chain.extended = std::move(*rest);
      if (!values.ok()) return mismatch();
      return boxes_.value(make(std::move(chain), std::move(here)));
    }
    case Action::mult_chain: {
      Mult chain;
      chain.initial = values.take<Node<Unary>>();
      // Same layout one level down: `a * b` gives initial a and extended [(Times, b)].
      if (auto rest = values.take_if<std::vector<MultOpUnary>>()) chain.extended = std::move(*rest);
      if (!values.ok()) return mismatch();
      return boxes_.value(make(std::move(chain), std::move(here)));
    }
    case Action::unary: {
      auto member = values.take<Node<Member>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(Unary{std::nullopt, std::move(member)}, std::move(here)));
    }
    case Action::unary_signs: {
      // One to four signs keep their count; a longer run is the over-limit form.
      auto run = values.take_if<SignRun>();
      auto member = values.take<Node<Member>>();
      if (!values.ok()) return mismatch();
      // Signs come from two places: terminals in this production and an optional run counted
      // earlier. `!!!` as three terminals gives 3 and Bang{3}; one terminal plus a run of 4 gives
      // 5 and the over-limit form. The sum is right only after ok() has passed over all terminals.
      const std::size_t signs = values.tokens_seen() + (run ? run->count : 0);
      const auto terminal = first_terminal();
      // The first symbol must be a terminal even when a run follows, because it tells which sign
      // is repeated; the run holds a bare count.
      if (!terminal || signs == 0) return mismatch();
      std::optional<NegOp> op;
      if (*terminal == Terminal::Bang) {
        // The narrowing cast cannot lose anything, as it is reached with at most 4 signs.
        op = signs <= 4 ? NegOp{NegOp::Bang{static_cast<std::uint8_t>(signs)}} : NegOp{NegOp::OverBang{}};
      } else if (*terminal == Terminal::Minus) {
        op = signs <= 4 ? NegOp{NegOp::Dash{static_cast<std::uint8_t>(signs)}} : NegOp{NegOp::OverDash{}};
      } else {
        return mismatch();
      }
      return boxes_.value(make(Unary{std::move(op), std::move(member)}, std::move(here)));
    }
    case Action::member: {
      Member member;
      member.item = values.take<Node<Primary>>();
      // Accesses stay in source order, so `a.b(c)` is the primary a with a field access and then a
      // call.
      if (auto accesses = values.take_if<NodeList<MemAccess>>()) member.access = std::move(*accesses);
      if (!values.ok()) return mismatch();
      return boxes_.value(make(std::move(member), std::move(here)));
    }
    case Action::access_field: {
      auto name = values.take<Node<Ident>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(MemAccess{MemAccess::Field{std::move(name)}}, std::move(here)));
    }
    case Action::access_call: {
      // The list is required even for a call without arguments, where the empty-list production
      // has supplied it.
      auto args = values.take<NodeList<Expr>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(MemAccess{MemAccess::Call{std::move(args)}}, std::move(here)));
    }
    case Action::access_index: {
      auto index = values.take<Node<Expr>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(MemAccess{MemAccess::Index{std::move(index)}}, std::move(here)));
    }
    case Action::primary_literal: {
      auto literal = values.take<Node<Literal>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(Primary{std::move(literal)}, std::move(here)));
    }
    case Action::primary_ref: {
      auto ref = values.take<Node<Ref>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(Primary{std::move(ref)}, std::move(here)));
    }
    case Action::primary_name: {
      auto name = values.take<Node<Name>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(Primary{std::move(name)}, std::move(here)));
    }
    case Action::primary_slot: {
      auto slot = values.take<Node<Slot>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(Primary{std::move(slot)}, std::move(here)));
    }
    case Action::primary_expr: {
      // The inner expression stays wrapped as a Primary of its own, so later steps can tell it
      // from a bare name or literal; to_has_rhs relies on this to refuse it.
      auto inner = values.take<Node<Expr>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(Primary{std::move(inner)}, std::move(here)));
    }
    case Action::primary_list: {
      auto elements = values.take<NodeList<Expr>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(Primary{Primary::EList{std::move(elements)}}, std::move(here)));
    }
    case Action::primary_record: {
      auto entries = values.take<NodeList<RecInit>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(Primary{Primary::RInits{std::move(entries)}}, std::move(here)));
    }
    case Action::rec_init: {
      RecInit entry;
      // Key and value have the same type, so the first take has to be the key. Any expression is
      // accepted as a key at this point.
      entry.key = values.take<Node<Expr>>();
      entry.value = values.take<Node<Expr>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(std::move(entry), std::move(here)));
    }
    case Action::rec_init_if: {
      // `{if: v}`: the word if becomes a whole key expression; every node of it, the
      // identifier included, covers the entry from if through the value.
      auto value = values.take<Node<Expr>>();
      if (!values.ok()) return mismatch();
      auto ident = make(Ident::keyword(Ident::Kind::If), here);
      auto name = make(Name{{}, std::move(ident)}, here);
      auto primary = make(Primary{std::move(name)}, here);
      auto member = make(Member{std::move(primary), {}}, here);
      auto unary = make(Unary{std::nullopt, std::move(member)}, here);
      auto mult = make(Mult{std::move(unary), {}}, here);
      auto add = make(Add{std::move(mult), {}}, here);
      auto relation = make(Relation{Relation::Common{std::move(add), {}}}, here);
      auto conjunction = make(And{std::move(relation), {}}, here);
      auto disjunction = make(Or{std::move(conjunction), {}}, here);
      auto key = make(Expr(ExprData{std::move(disjunction)}, arena_), here);
      return boxes_.value(make(RecInit{std::move(key), std::move(value)}, std::move(here)));
    }

    // ---- Identifiers, names, references, literals
    case Action::ident_text: {
      auto text = token_text(0);
      if (!text || !values.ok()) return mismatch();
      // The text is copied into the node, so the identifier owns its spelling.
      return boxes_.value(make(Ident::identifier(std::string(*text)), std::move(here)));
    }
    case Action::ident_keyword: {
      auto terminal = first_terminal();
      auto kind = terminal ? keyword_ident(*terminal) : std::nullopt;
      // A terminal that is not in keyword_ident ends as a mismatch, so a new keyword usable as an
      // identifier has to be added to that table as well.
      if (!kind || !values.ok()) return mismatch();
      return boxes_.value(make(Ident::keyword(*kind), std::move(here)));
    }
    case Action::name: {
      Name name;
      // The leading components are optional: `A::B::c` gives the path [A, B] and the name c, while
      // `c` alone leaves the path empty.
      if (auto path = values.take_if<NodeList<Ident>>()) name.path = std::move(*path);
      name.name = values.take<Node<Ident>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(std::move(name), std::move(here)));
    }
    case Action::ref_uid:
    case Action::ref_record: {
      // The name runs from its first component to its last; the reference on to the id or "}".
      const std::size_t name_start = popped.front().start;
      // Without a path the first entry is the name itself, so its end is right as it stands. With
      // a path, entry 0 is the path and entry 1 the last component: for `A::B::"x"` the name
      // covers A through B.
      std::size_t name_end = popped.front().end;
      Name name;
      if (auto path = values.take_if<NodeList<Ident>>()) {
        name.path = std::move(*path);
        if (popped.size() < 2) return mismatch();
        name_end = popped[1].end;
      }
      name.name = values.take<Node<Ident>>();
      // Built before ok() has been asked; if the take of the name failed, the check in either
      // branch below still discards it.
      auto path = make(std::move(name), loc(name_start, name_end));
      if (static_cast<Action>(p.action) == Action::ref_uid) {
        auto eid = values.take<Node<Str>>();
        if (!values.ok()) return mismatch();
        return boxes_.value(make(Ref{Ref::Uid{std::move(path), std::move(eid)}}, std::move(here)));
      }
      auto rinits = values.take<NodeList<RefInit>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(Ref{Ref::Record{std::move(path), std::move(rinits)}}, std::move(here)));
    }
    case Action::ref_init: {
      RefInit init;
      init.field = values.take<Node<Ident>>();
      // Record-style references accept literals as values, not general expressions.
      init.value = values.take<Node<Literal>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(std::move(init), std::move(here)));
    }
    case Action::literal_true: {
      if (!values.ok()) return mismatch();
      return boxes_.value(make(Literal{Literal::True{}}, std::move(here)));
    }
    case Action::literal_false: {
      if (!values.ok()) return mismatch();
      return boxes_.value(make(Literal{Literal::False{}}, std::move(here)));
    }
    case Action::literal_number: {
      auto digits = token_text(0);
      if (!digits || !values.ok()) return mismatch();
      auto number = parse_number(*digits);
      if (!number) {
        // Digits that do not fit are the input's fault, so this is a user error with a location
        // and not an internal mismatch like the other failures of this function.
        return std::unexpected(Failure{UserError::with_loc(
            "integer parse error: number too large to fit in target type", here)});
      }
      return boxes_.value(make(Literal{Literal::Num{*number}}, std::move(here)));
    }
    case Action::literal_str: {
      auto str = values.take<Node<Str>>();
      if (!values.ok()) return mismatch();
      return boxes_.value(make(Literal{std::move(str)}, std::move(here)));
    }
    case Action::string_literal: {
      auto text = token_text(0);
      // The length test guards the subtraction below, which would wrap around for a shorter token.
      if (!text || text->size() < 2 || !values.ok()) return mismatch();
      // Strips the quotes and nothing else: a 4-byte token `"ab"` gives substr(1, 2), that is ab.
      // Escapes remain as written and are decoded during conversion.
      return boxes_.value(make(Str::string(std::string(text->substr(1, text->size() - 2))), std::move(here)));
    }
    case Action::slot: {
      auto terminal = first_terminal();
      auto text = token_text(0);
      if (!terminal || !text || !values.ok()) return mismatch();
      if (*terminal == Terminal::PrincipalSlot) return boxes_.value(make(Slot::principal(), here));
      if (*terminal == Terminal::ResourceSlot) return boxes_.value(make(Slot::resource(), here));
      // A slot that is neither of the two known ones keeps its text, so the tree records what was
      // written and the parse can go on.
      return boxes_.value(make(Slot::other(std::string(*text)), std::move(here)));
    }
    default: break;
  }
  // Reached when the table names an action that neither switch handles; the production index goes
  // into the error to identify it.
  return std::unexpected(Failure{lr::invalid_reduction_index(production)});
}

// Adapts the matcher to the driver's token stream. The matcher's result has two layers: a failed
// step becomes a lexing error with its location, an empty one the end of input, and otherwise a
// token is present.
lr::LexStep MatcherTokens::next() {
  auto step = matcher_.next();
  if (!step) return lr::LexError{step.error().location};
  if (!*step) return lr::EndOfInput{};
  const Token& token = **step;
  const auto terminal = Patterns::terminal_of(token.pattern);
  // A pattern without a terminal reaches the driver as a token outside the terminal range.
  const std::uint16_t number = terminal ? static_cast<std::uint16_t>(terminal_index(*terminal))
                                        : static_cast<std::uint16_t>(terminal_count + 1);
  // The token carries its terminal number and offsets but no text; whoever needs the text cuts it
  // from the source.
  return lr::Token{number, token.start, token.end};
}

// One set of grammar tables serves all entry points; the functions below differ only in the
// automaton, which fixes the start symbol and so what a complete input is.
const lr::Grammar& policy_tables() { return policy_grammar_grammar(); }
const lr::Automaton& policy_start_automaton() { return policy_grammar_automaton(PolicyGrammarStart::Policy); }
const lr::Automaton& ident_start_automaton() { return policy_grammar_automaton(PolicyGrammarStart::Ident); }
const lr::Automaton& name_start_automaton() { return policy_grammar_automaton(PolicyGrammarStart::Name); }
const lr::Automaton& ref_start_automaton() { return policy_grammar_automaton(PolicyGrammarStart::Ref); }

}  // namespace orvane_policy_core::parser::grammar
