// The reductions of the schema grammar: each builds its syntax tree value from the popped
// values, checking the kind of every value it takes, and makes the three checks of the text
// (reserved identifiers, string escapes, repeated annotation keys) and the nesting bound.
#include "validator/orvane_schema/binding.h"

#include <algorithm>
#include <map>

#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/kernel/unescape.h"
#include "orvane_policy_core/validator/orvane_schema/lexer.h"
#include "orvane_policy_core/validator/orvane_schema/schema_grammar_tables.h"

namespace orvane_policy_core::validator::orvane_schema::binding {
namespace {

namespace lr = parser::lr;
using Action = grammar::SchemaGrammarAction;
using Failure = lr::ReduceFailure<err::UserError>;
using Outcome = std::expected<Value, Failure>;
using parser::Loc;
using ast::Node;

// An internal error: the popped values do not fit the production. It is kept apart from
// user_error, which reports something wrong in the schema text.
Outcome mismatch() {
  return std::unexpected(Failure{lr::InternalError{std::string(lr::symbol_type_mismatch_message)}});
}

Outcome user_error(err::UserError error) { return std::unexpected(Failure{std::move(error)}); }

// What a failed `take` hands back: any value of the kind, never used (the reduction then
// reports the mismatch). Identifiers have no empty state of their own.
template <class T>
struct Placeholder {
  // Works for kinds with a default constructor; a kind without one needs a specialisation like
  // those below.
  static T make() { return T{}; }
};
template <>
struct Placeholder<ast::Id> {
  static ast::Id make() { return ast::Id(std::string()); }
};
template <>
struct Placeholder<ast::AnyId> {
  static ast::AnyId make() { return ast::AnyId(std::string()); }
};
template <>
struct Placeholder<ast::Eid> {
  static ast::Eid make() { return ast::Eid(std::string()); }
};
// Builds on the placeholder of the inner kind, so a node of an identifier needs no specialisation
// of its own.
template <class X>
struct Placeholder<Node<X>> {
  static Node<X> make() { return Node<X>{Placeholder<X>::make(), std::nullopt}; }
};
template <>
struct Placeholder<ast::Path> {
  static ast::Path make() { return ast::Path{ast::Id(std::string()), {}, std::nullopt}; }
};
template <>
struct Placeholder<ParsedAnnotation> {
  static ParsedAnnotation make() { return ParsedAnnotation{Placeholder<Node<ast::AnyId>>::make(), std::nullopt}; }
};

// How a value of kind T sits on the stack: in its box when the stack holds boxes of T.
template <class T>
struct Stored {
  // True only when Value accepts a box of T but not T itself. If it accepted both, the plain form
  // would be used.
  static constexpr bool boxed = std::is_constructible_v<Value, Box<T>> && !std::is_constructible_v<Value, T>;
  using type = std::conditional_t<boxed, Box<T>, T>;
  // Moves the value out and leaves the entry behind with a moved-from value. For a boxed kind the
  // pointer must not be null, which Cursor::next_is checks before take gets here.
  static T unwrap(type& stored) {
    if constexpr (boxed) {
      return std::move(*stored);
    } else {
      return std::move(stored);
    }
  }
  static Value wrap(T value) {
    if constexpr (boxed) {
      return Value(std::make_unique<T>(std::move(value)));
    } else {
      return Value(std::move(value));
    }
  }
};

// Stores a finished value in the form that Stored picks for its kind, which is the same form that
// a later take of that kind looks for.
template <class T>
Value val(T value) {
  return Stored<T>::wrap(std::move(value));
}

// Walks the popped entries left to right. Asking for a value of another kind, or a token that
// is not there, marks the walk as failed; the reduction then reports the mismatch.
class Cursor {
 public:
  // The cursor keeps only a view, so the entries must outlive it. Values are moved out of them, so
  // each can be taken once.
  explicit Cursor(std::span<Entry> entries) : entries_(entries) {}

  // Whether the next entry is the token `terminal`; consumes it when it is.
  bool token(Terminal terminal) {
    // At the end of the entries the answer is simply false, and a miss does not mark the walk as
    // failed. Optional parts can therefore be probed without a bounds check.
    if (next_ >= entries_.size()) return false;
    const auto* tok = std::get_if<Tok>(&entries_[next_].value);
    if (!tok || tok->terminal != terminal_index(terminal)) return false;
    last_ = &entries_[next_++];
    return true;
  }
  // The token `terminal`, which must be next.
  const Entry& expect(Terminal terminal) {
    // A miss does not move the cursor on, but the failure sticks. The caller gets an entry with an
    // empty span, so it may go on reading and needs to check ok() only once, before it uses the
    // results.
    if (!token(terminal)) {
      failed_ = true;
      return dummy_;
    }
    return *last_;
  }
  template <class T>
  bool next_is() const {
    using S = typename Stored<T>::type;
    // For a boxed kind a null box counts as absent, so take does not dereference one.
    if (next_ >= entries_.size()) return false;
    const auto* stored = std::get_if<S>(&entries_[next_].value);
    if constexpr (Stored<T>::boxed) {
      return stored && *stored;
    } else {
      return stored;
    }
  }
  template <class T>
  T take() {
    if (!next_is<T>()) {
      failed_ = true;
      return Placeholder<T>::make();
    }
    // The entry is remembered for its span, which stays readable after its value has been moved
    // out.
    last_ = &entries_[next_];
    return Stored<T>::unwrap(std::get<typename Stored<T>::type>(entries_[next_++].value));
  }
  // The entry taken last (its span).
  const Entry& last() const { return last_ ? *last_ : dummy_; }
  // Entries left over count as a failure too, so a reduction that overlooks part of its production
  // is reported and not silently accepted.
  bool ok() const { return !failed_ && next_ == entries_.size(); }

 private:
  std::span<Entry> entries_;
  std::size_t next_ = 0;
  const Entry* last_ = nullptr;
  bool failed_ = false;
  Entry dummy_{0, Tok{0}, 0};
};

// Lets a reduction build its result first and check afterwards: after a failed walk the value made
// from placeholders is dropped here. Reductions that can report a user error must check ok()
// earlier, or they would judge a placeholder.
template <class T>
Outcome finish(Cursor& cursor, T value) {
  if (!cursor.ok()) return mismatch();
  return val(std::move(value));
}

// ---- Lists ----------------------------------------------------------------------------------

template <class T>
struct ListOf {
  using type = std::vector<T>;
};
// Top-level items gather directly in ast::Schema, the kind that the accepting reduction takes from
// the stack.
template <>
struct ListOf<ast::Annotated<ast::Namespace>> {
  using type = ast::Schema;
};

// The element kind of a stored value: a box's content, or the value itself.
template <class S>
struct Unboxed {
  using type = S;
};
template <class T>
struct Unboxed<Box<T>> {
  using type = T;
};

// A `first` at or past the end gives true, so a missing separator is fine.
bool only_tokens_after(std::span<Entry> entries, std::size_t first) {
  for (std::size_t i = first; i < entries.size(); ++i) {
    if (!std::holds_alternative<Tok>(entries[i].value)) return false;
  }
  return true;
}

// A one-element list of the first popped value (a separator may follow it).
Outcome list_new(std::span<Entry> entries) {
  if (entries.empty() || !only_tokens_after(entries, 1)) return mismatch();
  // One action serves lists of every kind, so the element's kind is found at run time by visiting
  // the stored value.
  return std::visit(
      [&](auto& first) -> Outcome {
        using S = std::remove_cvref_t<decltype(first)>;
        using T = typename Unboxed<S>::type;
        using List = typename ListOf<T>::type;
        // The visitor is compiled for each kind Value can hold. This test removes tokens and kinds
        // that have no list form in Value, for which the code below would not compile.
        if constexpr (!std::is_same_v<S, Tok> && std::is_constructible_v<Value, List>) {
          Cursor cursor(entries.first(1));
          List list;
          list.push_back(cursor.take<T>());
          return Value(std::move(list));
        } else {
          return mismatch();
        }
      },
      entries.front().value);
}

// Appends the element after the list (a separator may follow it).
Outcome list_push(std::span<Entry> entries) {
  // The entries are the list, the new element and perhaps a separator, hence at least two, with
  // nothing but tokens from index 2 on.
  if (entries.size() < 2 || !only_tokens_after(entries, 2)) return mismatch();
  return std::visit(
      [&](auto& list) -> Outcome {
        using L = std::remove_cvref_t<decltype(list)>;
        // Kinds without a value_type are no containers and are sorted out first, because the next
        // test needs that type to exist.
        if constexpr (requires { typename L::value_type; }) {
          using E = typename L::value_type;
          // The value must be exactly the vector that list_new would make for this element;
          // another container with a value_type is a mismatch.
          if constexpr (std::is_same_v<L, std::vector<E>> && std::is_same_v<typename ListOf<E>::type, L>) {
            // The cursor covers only the second entry, so ok() speaks about the element alone.
            Cursor cursor(entries.subspan(1, 1));
            E element = cursor.take<E>();
            if (!cursor.ok()) return mismatch();
            list.push_back(std::move(element));
            // The list is moved from entry to entry, so a long list is not copied with each
            // element.
            return Value(std::move(list));
          } else {
            return mismatch();
          }
        } else {
          return mismatch();
        }
      },
      entries.front().value);
}

// ---- Annotations ----------------------------------------------------------------------------

// The value with its annotations, or the first repeated key in text order.
template <class T>
std::expected<ast::Annotated<T>, err::UserError> deduplicate_annotations(T value,
                                                                         std::vector<ParsedAnnotation> annotations) {
  // The keys are views into the annotations' own strings. For that reason the check runs over all
  // of them before the second loop starts to move the keys away.
  std::map<std::string_view, const ParsedAnnotation*> seen;
  for (const auto& annotation : annotations) {
    // With the keys `a`, `b`, `b`, `a` the error names `b`, since its repeat comes first. `at`
    // leads to the earlier use, so both locations can be given.
    auto [at, inserted] = seen.emplace(annotation.key.node.as_str(), &annotation);
    if (!inserted) {
      return std::unexpected(err::UserError{err::UserError::DuplicateAnnotations{
          annotation.key.node, at->second->key.loc, annotation.key.loc}});
    }
  }
  ast::Annotated<T> out{std::move(value), {}};
  for (auto& annotation : annotations) {
    ::orvane_policy_core::ast::Annotation a;
    // An annotation written without a value keeps the default value and location of a fresh
    // Annotation.
    if (annotation.value) {
      a.val = std::move(annotation.value->node);
      a.loc = std::move(annotation.value->loc);
    }
    // No key can be refused here, as the first loop has shown that they all differ.
    out.annotations.emplace(std::move(annotation.key.node), std::move(a));
  }
  return out;
}

// ---- Types ----------------------------------------------------------------------------------

std::expected<Node<ast::Type>, err::UserError> nested_type(ast::Type type, Loc loc) {
  // A nesting equal to the bound still passes; one more fails. Types are built from the inside
  // out, so the error comes at the first level past the bound and carries that level's location.
  if (type.nesting > ast::max_type_nesting) {
    return std::unexpected(err::UserError{err::UserError::NestingLimit{std::move(loc)}});
  }
  return Node<ast::Type>{std::move(type), std::move(loc)};
}

// The grammar reduces the last attribute first and each reduction appends, so the items arrive in
// reverse.
std::vector<Node<ast::Annotated<ast::AttrDecl>>> in_text_order(ReversedAttrs attrs) {
  std::reverse(attrs.items.begin(), attrs.items.end());
  return std::move(attrs.items);
}

}  // namespace

// Runs one reduction: finds the production, checks the number of popped entries, then builds the
// value for its action. `start` and `end` bound the text of the whole production. The popped
// values are moved from, so the caller must not use them afterwards, even when the reduction
// fails.
std::expected<Value, lr::ReduceFailure<err::UserError>> Binding::reduce(std::size_t production,
                                                                        std::span<Entry> popped, std::size_t start,
                                                                        std::size_t end) {
  const lr::Grammar& tables = grammar::schema_grammar_grammar();
  // Checked before the table is indexed.
  if (production >= tables.productions.size()) return std::unexpected(Failure{lr::invalid_reduction_index(production)});
  const lr::Production& p = tables.productions[production];
  // With the count settled here, the cases below need only check kinds and order.
  if (popped.size() != p.pop_count) return mismatch();
  Cursor c(popped);
  // This action belongs to the LR driver and not to the grammar's enum, so it is handled before
  // the cast to Action.
  if (p.action == lr::accept_action) {
    auto schema = c.take<ast::Schema>();
    return finish(c, std::move(schema));
  }
  // Token entries carry a span and no text; the text is cut from the source when it is needed.
  const auto token_text = [&](const Entry& e) { return slice(e.start, e.end); };

  switch (static_cast<Action>(p.action)) {
    case Action::schema_empty: return Value(ast::Schema{});
    // These productions only rename a value, so it moves up unchanged. Its kind is checked by the
    // reduction that takes it next.
    case Action::schema:
    case Action::item_namespace:
    case Action::plain_decl:
    case Action::str_as_str: {
      if (popped.size() != 1 || std::holds_alternative<Tok>(popped[0].value)) return mismatch();
      return std::move(popped[0].value);
    }
    case Action::list_new: return list_new(popped);
    // The final element is appended in the same way as those before it; list_push accepts it with
    // or without a separator.
    case Action::list_push:
    case Action::list_last: return list_push(popped);

    // ---- Identifiers and strings ----
    case Action::any_ident: {
      // Any token is accepted, whatever its terminal: the grammar has already decided which ones
      // may stand as a name. Its source text becomes the identifier.
      if (popped.size() != 1 || !std::holds_alternative<Tok>(popped[0].value)) return mismatch();
      return val(Node<ast::AnyId>{ast::AnyId(std::string(token_text(popped[0]))), loc(start, end)});
    }
    case Action::valid_ident: {
      auto any = c.take<Node<ast::AnyId>>();
      // Checked before the text is looked at, so that a placeholder's name is not tested against
      // the reserved words.
      if (!c.ok()) return mismatch();
      const std::string& text = any.node.as_str();
      // The nine reserved words of the policy language; the reserved namespace word passes here.
      if (::orvane_policy_core::ast::is_reserved_id(text) && text != ::orvane_policy_core::ast::reserved_namespace_word) {
        return user_error(err::UserError{err::UserError::ReservedIdentifierUsed{Node<std::string>{text, any.loc}}});
      }
      return val(Node<ast::Id>{ast::Id(text), std::move(any.loc)});
    }
    // Gives the same kind as a string literal does, so later reductions handle names written
    // either way alike.
    case Action::ident_as_str: {
      auto id = c.take<Node<ast::Id>>();
      return finish(c, Node<std::string>{id.node.as_str(), std::move(id.loc)});
    }
    case Action::str_lit: {
      const Entry& literal = c.expect(Terminal::StringLiteral);
      if (!c.ok()) return mismatch();
      std::string_view whole = token_text(literal);
      // Two characters are the least a literal can have, one quote at each end. The text `""`
      // passes and decodes to an empty string.
      if (whole.size() < 2) return mismatch();
      auto decoded = parser::to_unescaped_string(whole.substr(1, whole.size() - 2));
      if (!decoded) {
        // The location covers the whole literal, quotes included.
        return user_error(
            err::UserError{err::UserError::StringEscape{Node<parser::UnescapeErrors>{std::move(decoded.error()), loc(start, end)}}});
      }
      return val(Node<std::string>{std::move(*decoded), loc(start, end)});
    }
    case Action::enum_choice: {
      auto text = c.take<Node<std::string>>();
      return finish(c, Node<ast::Eid>{ast::Eid(std::move(text.node)), std::move(text.loc)});
    }

    // ---- Paths and references ----
    case Action::path_last: {
      // A path of one part takes over the identifier's own location.
      auto id = c.take<Node<ast::Id>>();
      return finish(c, ast::Path{std::move(id.node), {}, std::move(id.loc)});
    }
    case Action::path_with_prefix: {
      auto prefix = c.take<std::vector<Node<ast::Id>>>();
      auto last = c.take<Node<ast::Id>>();
      if (!c.ok()) return mismatch();
      std::vector<ast::Id> components;
      components.reserve(prefix.size());
      // The parts give up their own locations; the path gets one that spans all of them. `A::B::C`
      // becomes the prefix `A`, `B` and the basename `C`.
      for (auto& component : prefix) components.push_back(std::move(component.node));
      return val(ast::Path{std::move(last.node), std::move(components), loc(start, end)});
    }
    case Action::refs_one: {
      auto path = c.take<ast::Path>();
      // A single path without brackets becomes a list of one, so that what follows sees the same
      // kind as for a bracketed list.
      std::vector<ast::Path> refs;
      refs.push_back(std::move(path));
      return finish(c, std::move(refs));
    }
    // The empty list stays distinct here; the principal and resource items below turn it into an
    // absent value.
    case Action::refs_empty: {
      c.expect(Terminal::LBracket);
      c.expect(Terminal::RBracket);
      return finish(c, std::vector<ast::Path>{});
    }
    case Action::refs_list:
    case Action::parents_list: {
      // The list is the middle of three entries, between its brackets.
      if (popped.size() != 3 || std::holds_alternative<Tok>(popped[1].value)) return mismatch();
      return std::move(popped[1].value);
    }
    case Action::parents_one: {
      auto ref = c.take<Node<ast::QualName>>();
      std::vector<Node<ast::QualName>> refs;
      refs.push_back(std::move(ref));
      return finish(c, std::move(refs));
    }
    case Action::parent_one_component:
    case Action::parent_path: {
      std::vector<ast::Id> prefix;
      // The prefix is there only in the longer form, so it is probed and not demanded.
      if (c.next_is<std::vector<Node<ast::Id>>>()) {
        for (auto& component : c.take<std::vector<Node<ast::Id>>>()) prefix.push_back(std::move(component.node));
      }
      auto last = c.take<Node<ast::Id>>();
      // Read before the `::` is consumed, because last() moves on with each entry. In `A::B::"x"`
      // the path's location covers `A::B`, while the whole name covers the id as well.
      const std::size_t path_end = c.last().end;
      c.expect(Terminal::ColonColon);
      auto eid = c.take<Node<std::string>>();
      if (!c.ok()) return mismatch();
      ast::Path path{std::move(last.node), std::move(prefix), loc(start, path_end)};
      return val(Node<ast::QualName>{ast::QualName{std::move(path), std::move(eid.node)}, loc(start, end)});
    }
    case Action::parent_bare: {
      auto name = c.take<Node<std::string>>();
      // A bare name has no type path, which is recorded as an absent path and not as a default
      // one.
      return finish(c, Node<ast::QualName>{ast::QualName{std::nullopt, std::move(name.node)}, std::move(name.loc)});
    }

    // ---- Types ----
    case Action::type_path: {
      auto path = c.take<ast::Path>();
      // Copied before the path is moved into the type. A named type has nesting 0, the base that
      // sets and records count from.
      std::optional<Loc> at = path.loc;
      return finish(c, Node<ast::Type>{ast::Type{ast::Named{std::move(path)}, 0}, std::move(at)});
    }
    case Action::type_set: {
      c.expect(Terminal::KwSet);
      c.expect(Terminal::Less);
      auto element = c.take<Node<ast::Type>>();
      c.expect(Terminal::Greater);
      if (!c.ok()) return mismatch();
      // Read before the element is moved into its box. `Set<Long>` has nesting 1 and
      // `Set<Set<Long>>` has 2.
      const std::size_t nesting = element.node.nesting + 1;
      auto type = nested_type(
          ast::Type{ast::SetOf{std::make_unique<Node<ast::Type>>(std::move(element))}, nesting}, loc(start, end));
      if (!type) return user_error(std::move(type.error()));
      return val(std::move(*type));
    }
    case Action::type_record_empty: {
      c.expect(Terminal::LBrace);
      c.expect(Terminal::RBrace);
      // An empty record counts as one level, just like a record whose attributes are all plain
      // names.
      return finish(c, Node<ast::Type>{ast::Type{ast::RecordOf{}, 1}, loc(start, end)});
    }
    case Action::type_record: {
      c.expect(Terminal::LBrace);
      auto attrs = c.take<ReversedAttrs>();
      c.expect(Terminal::RBrace);
      if (!c.ok()) return mismatch();
      // One more than the deepest attribute: `{a: Long, b: Set<Long>}` has attribute depths 0 and
      // 1, so the record has nesting 2.
      const std::size_t nesting = attrs.nesting + 1;
      auto type = nested_type(ast::Type{ast::RecordOf{in_text_order(std::move(attrs))}, nesting}, loc(start, end));
      if (!type) return user_error(std::move(type.error()));
      return val(std::move(*type));
    }

    // ---- Attributes ----
    case Action::attr_last:
    case Action::attr_cons:
    case Action::attr_optional_last:
    case Action::attr_optional_cons:
    case Action::attr_annotated_last:
    case Action::attr_annotated_cons:
    case Action::attr_annotated_optional_last:
    case Action::attr_annotated_optional_cons: {
      // All eight attribute forms share this walk. Annotations, the `?`, the comma and the
      // remaining attributes are each probed and skipped when absent.
      std::vector<ParsedAnnotation> annotations;
      if (c.next_is<std::vector<ParsedAnnotation>>()) annotations = c.take<std::vector<ParsedAnnotation>>();
      auto name = c.take<Node<std::string>>();
      const bool optional = c.token(Terminal::Question);
      c.expect(Terminal::Colon);
      auto ty = c.take<Node<ast::Type>>();
      std::size_t attr_end = c.last().end;
      // A comma after the attribute is counted into its location.
      if (c.token(Terminal::Comma)) attr_end = c.last().end;
      ReversedAttrs rest;
      // `rest` holds the attributes to the right, which were reduced earlier. For `a: T, b: U` it
      // already contains `b`, and adding `a` gives `b`, `a`, which in_text_order later turns
      // round.
      if (c.next_is<ReversedAttrs>()) rest = c.take<ReversedAttrs>();
      if (!c.ok()) return mismatch();
      // Saved here because the type is moved away on the next line.
      const std::size_t nesting = ty.node.nesting;
      // The tree stores whether the attribute is required, so the `?` is negated.
      auto annotated = deduplicate_annotations(ast::AttrDecl{std::move(name), !optional, std::move(ty)},
                                               std::move(annotations));
      if (!annotated) return user_error(std::move(annotated.error()));
      rest.items.push_back(Node<ast::Annotated<ast::AttrDecl>>{std::move(*annotated), loc(start, attr_end)});
      // Carries the deepest nesting seen so far along with the list, so the record need not walk
      // its attributes again.
      rest.nesting = std::max(rest.nesting, nesting);
      return Value(std::move(rest));
    }

    // ---- Applies-to items ----
    case Action::principal:
    case Action::resource: {
      if (popped.size() != 1 || !std::holds_alternative<Tok>(popped[0].value)) return mismatch();
      const ast::PR kind = p.action == static_cast<std::uint16_t>(Action::principal) ? ast::PR::Principal : ast::PR::Resource;
      return val(Node<ast::PR>{kind, loc(start, end)});
    }
    case Action::app_pr_last:
    case Action::app_pr_cons: {
      auto kind = c.take<Node<ast::PR>>();
      c.expect(Terminal::Colon);
      auto refs = c.take<std::vector<ast::Path>>();
      // Taken before the comma is read, so the comma stays outside this item's location, unlike
      // for attributes and context items.
      const std::size_t item_end = c.last().end;
      c.token(Terminal::Comma);
      ReversedAppDecls rest;
      if (c.next_is<ReversedAppDecls>()) rest = c.take<ReversedAppDecls>();
      if (!c.ok()) return mismatch();
      std::optional<std::vector<ast::Path>> types;
      // An empty list leaves the types absent, so `principal: []` reaches the tree as an item
      // without types.
      if (!refs.empty()) types = std::move(refs);
      rest.items.push_back(Node<ast::AppDecl>{ast::AppDecl{ast::PrincipalOrResource{std::move(kind), std::move(types)}},
                                              loc(start, item_end)});
      return Value(std::move(rest));
    }
    case Action::app_context_path_last:
    case Action::app_context_path_cons:
    case Action::app_context_empty_last:
    case Action::app_context_empty_cons:
    case Action::app_context_record_last:
    case Action::app_context_record_cons: {
      c.expect(Terminal::KwContext);
      c.expect(Terminal::Colon);
      // The context needs some value to start with; both branches replace it.
      ast::ContextType context{Placeholder<ast::Path>::make()};
      if (c.next_is<ast::Path>()) {
        context.context = c.take<ast::Path>();
      } else {
        // The opening brace's start is kept so that the record's location can run from brace to
        // brace, with or without attributes between them.
        const std::size_t open = c.expect(Terminal::LBrace).start;
        ReversedAttrs attrs;
        if (c.next_is<ReversedAttrs>()) attrs = c.take<ReversedAttrs>();
        const std::size_t close = c.expect(Terminal::RBrace).end;
        context.context = ast::AttrDecls{in_text_order(std::move(attrs)), loc(open, close)};
      }
      std::size_t item_end = c.last().end;
      // Here a comma after the item is counted into its location.
      if (c.token(Terminal::Comma)) item_end = c.last().end;
      ReversedAppDecls rest;
      if (c.next_is<ReversedAppDecls>()) rest = c.take<ReversedAppDecls>();
      if (!c.ok()) return mismatch();
      rest.items.push_back(Node<ast::AppDecl>{ast::AppDecl{std::move(context)}, loc(start, item_end)});
      return Value(std::move(rest));
    }

    // ---- Declarations ----
    case Action::entity_def: {
      c.expect(Terminal::KwEntity);
      auto names = c.take<std::vector<Node<ast::Id>>>();
      // Marks where an attribute block would begin: after the names, or after the parents when
      // there are any. Without a block, the attributes get an empty location at this point.
      std::size_t before_attrs = c.last().end;
      std::vector<ast::Path> parents;
      if (c.token(Terminal::KwIn)) {
        parents = c.take<std::vector<ast::Path>>();
        before_attrs = c.last().end;
      }
      ast::AttrDecls attrs{{}, loc(before_attrs, before_attrs)};
      std::optional<std::size_t> open;
      // With an equals sign the block's location starts there; otherwise it starts at the opening
      // brace.
      if (c.token(Terminal::Eq)) open = c.last().start;
      if (c.token(Terminal::LBrace)) {
        if (!open) open = c.last().start;
        // An empty pair of braces leaves the attribute list empty but still gives it a real
        // location.
        if (c.next_is<ReversedAttrs>()) attrs.node = in_text_order(c.take<ReversedAttrs>());
        attrs.loc = loc(*open, c.expect(Terminal::RBrace).end);
      }
      std::optional<Node<ast::Type>> tags;
      if (c.token(Terminal::KwTags)) tags = c.take<Node<ast::Type>>();
      c.expect(Terminal::Semicolon);
      if (!c.ok()) return mismatch();
      return val(Node<ast::Declaration>{
          ast::Declaration{ast::EntityDecl{ast::StandardEntityDecl{std::move(names), std::move(parents), std::move(attrs),
                                                                   std::move(tags)}}},
          loc(start, end)});
    }
    case Action::entity_enum_def: {
      c.expect(Terminal::KwEntity);
      auto names = c.take<std::vector<Node<ast::Id>>>();
      c.expect(Terminal::KwEnum);
      c.expect(Terminal::LBracket);
      // Each choice is already an entity id with its own location; the list keeps their order in
      // the text.
      auto choices = c.take<std::vector<Node<ast::Eid>>>();
      c.expect(Terminal::RBracket);
      c.expect(Terminal::Semicolon);
      if (!c.ok()) return mismatch();
      return val(Node<ast::Declaration>{
          ast::Declaration{ast::EntityDecl{ast::EnumEntityDecl{std::move(names), std::move(choices)}}}, loc(start, end)});
    }
    case Action::action_def: {
      c.expect(Terminal::KwAction);
      ast::ActionDecl decl;
      decl.names = c.take<std::vector<Node<std::string>>>();
      // Without `in` the parents keep their default value.
      if (c.token(Terminal::KwIn)) decl.parents = c.take<std::vector<Node<ast::QualName>>>();
      if (c.token(Terminal::KwAppliesTo)) {
        c.expect(Terminal::LBrace);
        auto items = c.take<ReversedAppDecls>();
        c.expect(Terminal::RBrace);
        // Like attributes, the items were gathered last first and are put back in text order.
        std::reverse(items.items.begin(), items.items.end());
        // Guards front() below. A failed take also yields an empty list, so it ends here as a
        // mismatch.
        if (items.items.empty()) return mismatch();
        // Copied before the items are moved. The group is located by its first item alone and not
        // by the whole block.
        std::optional<Loc> first = items.items.front().loc;
        decl.app_decls = Node<std::vector<Node<ast::AppDecl>>>{std::move(items.items), std::move(first)};
      }
      // Only an empty pair of braces is accepted after this keyword, and it leaves no trace in the
      // tree.
      if (c.token(Terminal::KwAttributes)) {
        c.expect(Terminal::LBrace);
        c.expect(Terminal::RBrace);
      }
      c.expect(Terminal::Semicolon);
      if (!c.ok()) return mismatch();
      return val(Node<ast::Declaration>{ast::Declaration{std::move(decl)}, loc(start, end)});
    }
    case Action::type_def: {
      c.expect(Terminal::KwType);
      auto name = c.take<Node<ast::Id>>();
      c.expect(Terminal::Eq);
      auto def = c.take<Node<ast::Type>>();
      c.expect(Terminal::Semicolon);
      if (!c.ok()) return mismatch();
      return val(Node<ast::Declaration>{ast::Declaration{ast::TypeDecl{std::move(name), std::move(def)}}, loc(start, end)});
    }

    // ---- Annotations, declarations and namespaces ----
    case Action::annotation:
    case Action::annotation_value: {
      c.expect(Terminal::At);
      ParsedAnnotation annotation{c.take<Node<ast::AnyId>>(), std::nullopt};
      // The parenthesised value is optional as a whole: `@key` leaves the value absent, while
      // `@key("text")` stores the decoded string with its location.
      if (c.token(Terminal::LParen)) {
        annotation.value = c.take<Node<std::string>>();
        c.expect(Terminal::RParen);
      }
      return finish(c, std::move(annotation));
    }
    case Action::decl:
    case Action::decl_annotated: {
      std::vector<ParsedAnnotation> annotations;
      if (c.next_is<std::vector<ParsedAnnotation>>()) annotations = c.take<std::vector<ParsedAnnotation>>();
      auto decl = c.take<Node<ast::Declaration>>();
      // Checked before the annotations are compared, so that a mismatch is not hidden behind a
      // user error.
      if (!c.ok()) return mismatch();
      auto annotated = deduplicate_annotations(std::move(decl), std::move(annotations));
      if (!annotated) return user_error(std::move(annotated.error()));
      return val(std::move(*annotated));
    }
    case Action::namespace_block:
    case Action::namespace_block_annotated: {
      std::vector<ParsedAnnotation> annotations;
      if (c.next_is<std::vector<ParsedAnnotation>>()) annotations = c.take<std::vector<ParsedAnnotation>>();
      // The namespace's location starts at its keyword, which leaves out annotations that stand
      // before it.
      const std::size_t keyword = c.expect(Terminal::KwNamespace).start;
      ast::Namespace ns;
      ns.name = c.take<ast::Path>();
      c.expect(Terminal::LBrace);
      // An empty body has no list on the stack, so the declarations then stay empty.
      if (c.next_is<std::vector<ast::Annotated<Node<ast::Declaration>>>>()) {
        ns.decls = c.take<std::vector<ast::Annotated<Node<ast::Declaration>>>>();
      }
      c.expect(Terminal::RBrace);
      if (!c.ok()) return mismatch();
      ns.loc = loc(keyword, end);
      auto annotated = deduplicate_annotations(std::move(ns), std::move(annotations));
      if (!annotated) return user_error(std::move(annotated.error()));
      return val(std::move(*annotated));
    }
    case Action::item_decl: {
      auto decl = c.take<ast::Annotated<Node<ast::Declaration>>>();
      if (!c.ok()) return mismatch();
      // A declaration outside any namespace block is wrapped in a namespace of its own without
      // setting a name, so that a schema is a list of namespaces throughout. Two such declarations
      // in a row give two of these namespaces.
      ast::Namespace ns;
      ns.decls.push_back(std::move(decl));
      ns.loc = loc(start, end);
      return val(ast::Annotated<ast::Namespace>{std::move(ns), {}});
    }
  }
  // Reached when the action number matches no case; the cast to Action does not rule that out.
  return mismatch();
}

}  // namespace orvane_policy_core::validator::orvane_schema::binding
