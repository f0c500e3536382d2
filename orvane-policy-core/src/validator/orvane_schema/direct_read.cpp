// The direct reader of plain declarations: one pass over the tokens, each tree built in place
// with the locations the tables' reductions give it.
#include "validator/orvane_schema/direct_read.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/validator/orvane_schema/lexer.h"

namespace orvane_policy_core::validator::orvane_schema {

namespace {

using ast::Node;
using parser::Loc;

class Reader {
 public:
  Reader(std::string_view text, const parser::SourceText& src) : text_(text), src_(src), matcher_(text) {}

  PlainRun run() {
    PlainRun out;
    bool reserved = false;
    while (next()) {
      if (token_.terminal() == Terminal::KwNamespace) {
        auto block = namespace_item();
        if (!block) return out;
        out.blocks_after.push_back(out.decls.size());
        out.blocks.push_back(*std::move(block));
        out.rest = token_.end;
        continue;
      }
      if (!at_declaration()) return out;
      if (!reserved && out.decls.size() == few_declarations) {
        out.decls.reserve(out.decls.size() + item_bound(token_.start));
        reserved = true;
      }
      auto item = declaration();
      if (!item) return out;
      out.decls.push_back(*std::move(item));
      out.rest = token_.end;
    }
    if (at_end_) out.rest = text_.size();
    return out;
  }

 private:
  bool at_declaration() const {
    const Terminal t = token_.terminal();
    return t == Terminal::KwEntity || t == Terminal::KwAction || t == Terminal::KwType;
  }

  // A declaration's keyword is current; the declaration up to its ";" (current afterwards), or
  // nothing.
  std::optional<ast::Annotated<Node<ast::Declaration>>> declaration() {
    const Terminal keyword = token_.terminal();
    if (keyword == Terminal::KwEntity) return entity_item();
    if (keyword == Terminal::KwAction) return action_item();
    return type_item();
  }

  // `namespace` is current; `namespace N::M { ... }` holding only declarations this reader
  // reads, up to its "}" (current afterwards), or nothing. Built as the tables build it: the
  // block located from its keyword to its "}", unannotated.
  std::optional<ast::Annotated<ast::Namespace>> namespace_item() {
    const std::size_t start = token_.start;
    if (!next()) return std::nullopt;
    auto name = path();
    if (!name || token_.terminal() != Terminal::LBrace) return std::nullopt;
    std::vector<ast::Annotated<Node<ast::Declaration>>> decls;
    for (;;) {
      if (!next()) return std::nullopt;
      if (token_.terminal() == Terminal::RBrace) break;
      if (!at_declaration()) return std::nullopt;
      auto item = declaration();
      if (!item) return std::nullopt;
      decls.push_back(*std::move(item));
    }
    return ast::Annotated<ast::Namespace>{ast::Namespace{*std::move(name), std::move(decls), loc(start, token_.end)}, {}};
  }

  // Room for every item of the text from `from` on, so neither this run nor the unqualified
  // declarations the tables append after it move the list (a large schema's list is tens of
  // megabytes, and each move costs as many fresh pages): every top-level item ends in ";" or
  // "}", and none is shorter than `entity A;`, `action a;` or `type A=B;`. Taken once the run
  // holds a few declarations: a text of namespace blocks with a few declarations among them
  // reserves no room it does not use (room that takes the place of freed memory the rest of
  // the work would reuse costs the process as many fresh pages).
  static constexpr std::size_t few_declarations = 16;
  std::size_t item_bound(std::size_t from) const {
    const std::string_view rest = text_.substr(from);
    std::size_t ends = 0;
    for (const char c : rest) ends += static_cast<std::size_t>(c == ';' || c == '}');
    return std::min(ends, rest.size() / 9 + 1);
  }

  // The single ":" between `from` and the next "}": about the attribute count of a record read
  // from there, so its list is allocated once (a wide record's list is megabytes, and each
  // move while it grows costs as many fresh pages).
  std::size_t colons_before_brace(std::size_t from) const {
    const std::size_t close = text_.find('}', from);
    const std::string_view rest = text_.substr(from, close == std::string_view::npos ? close : close - from);
    std::size_t colons = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] != ':') continue;
      if (i + 1 < rest.size() && rest[i + 1] == ':') {
        ++i;
        continue;
      }
      ++colons;
    }
    return colons;
  }

  // The "," between `from` and the next "]": one less than the parents of a list read from
  // there, so the list is allocated once.
  std::size_t commas_before_bracket(std::size_t from) const {
    const std::size_t close = text_.find(']', from);
    const std::string_view rest = text_.substr(from, close == std::string_view::npos ? close : close - from);
    return static_cast<std::size_t>(std::count(rest.begin(), rest.end(), ','));
  }

  // The next token; false at the end of the text (`at_end_`) or at an invalid token.
  bool next() {
    auto step = matcher_.next();
    if (!step) return false;
    if (!*step) {
      at_end_ = true;
      return false;
    }
    token_ = **step;
    return true;
  }

  // A name the tables take as it stands: an identifier that is no keyword and no reserved word
  // (keywords standing for names, and the reserved words' errors, are the tables' to handle).
  bool at_plain_name() const {
    return token_.terminal() == Terminal::Identifier && !::orvane_policy_core::ast::is_reserved_id(token_.text);
  }

  Loc loc(std::size_t start, std::size_t end) const { return Loc::make(start, end, src_); }

  // A name in a type's place: also the primitive types' keywords, which the tables take as names
  // there (`Set` is left to them, as it may open a set type).
  bool at_type_name() const {
    const Terminal t = token_.terminal();
    return at_plain_name() || t == Terminal::KwBool || t == Terminal::KwLong || t == Terminal::KwString;
  }

  // A path from the current token on, each component a name `at_name` takes; the token after it
  // is current afterwards.
  std::optional<ast::Path> path(bool (Reader::*at_name)() const = &Reader::at_plain_name) {
    if (!(this->*at_name)()) return std::nullopt;
    const std::size_t start = token_.start;
    std::vector<ast::Id> prefix;
    ast::Id last(std::string(token_.text));
    std::size_t end = token_.end;
    for (;;) {
      if (!next()) return std::nullopt;
      if (token_.terminal() != Terminal::ColonColon) break;
      if (!next() || !(this->*at_name)()) return std::nullopt;
      prefix.push_back(std::move(last));
      last = ast::Id(std::string(token_.text));
      end = token_.end;
    }
    return ast::Path{std::move(last), std::move(prefix), loc(start, end)};
  }

  // `entity` is current; the item's declaration up to its ";" (current afterwards), or nothing.
  std::optional<ast::Annotated<Node<ast::Declaration>>> entity_item() {
    const std::size_t start = token_.start;
    std::vector<Node<ast::Id>> names;
    for (;;) {
      if (!next() || !at_plain_name()) return std::nullopt;
      names.push_back(Node<ast::Id>{ast::Id(std::string(token_.text)), loc(token_.start, token_.end)});
      if (!next()) return std::nullopt;
      if (token_.terminal() != Terminal::Comma) break;
    }
    std::size_t before_attrs = names.back().loc->end();
    std::vector<ast::Path> parents;
    if (token_.terminal() == Terminal::KwIn) {
      if (!next()) return std::nullopt;
      if (token_.terminal() == Terminal::LBracket) {
        parents.reserve(commas_before_bracket(token_.end) + 1);
        do {
          if (!next()) return std::nullopt;
          auto parent = path();
          if (!parent) return std::nullopt;
          parents.push_back(*std::move(parent));
        } while (token_.terminal() == Terminal::Comma);
        if (token_.terminal() != Terminal::RBracket) return std::nullopt;
        before_attrs = token_.end;
        if (!next()) return std::nullopt;
      } else {
        auto parent = path();
        if (!parent) return std::nullopt;
        before_attrs = parent->loc->end();
        parents.push_back(*std::move(parent));
      }
    }
    ast::AttrDecls attrs{{}, loc(before_attrs, before_attrs)};
    if (token_.terminal() == Terminal::Eq || token_.terminal() == Terminal::LBrace) {
      if (!attribute_record(attrs)) return std::nullopt;
      if (!next()) return std::nullopt;
    }
    if (token_.terminal() != Terminal::Semicolon) return std::nullopt;
    const std::size_t end = token_.end;
    return ast::Annotated<Node<ast::Declaration>>{
        Node<ast::Declaration>{
            ast::Declaration{ast::EntityDecl{ast::StandardEntityDecl{std::move(names), std::move(parents),
                                                                     std::move(attrs), std::nullopt}}},
            loc(start, end)},
        {}};
  }

  // "=" or "{" is current; an entity's attributes `{ a: T, b?: N::T, }`, each name a plain
  // identifier and each type a path of names, without annotations, up to its "}" (current
  // afterwards), into `attrs` located from the "=" or "{" to the "}"; false for anything else.
  // Each attribute is located from its name to its type, or to the "," after it.
  bool attribute_record(ast::AttrDecls& attrs) {
    const std::size_t open = token_.start;
    if (token_.terminal() == Terminal::Eq && !next()) return false;
    if (token_.terminal() != Terminal::LBrace) return false;
    attrs.node.reserve(colons_before_brace(token_.end));
    if (!next()) return false;
    while (token_.terminal() != Terminal::RBrace) {
      if (!at_plain_name()) return false;
      const std::size_t attr_start = token_.start;
      Node<std::string> name = name_node();
      if (!next()) return false;
      const bool required = token_.terminal() != Terminal::Question;
      if (!required && !next()) return false;
      if (token_.terminal() != Terminal::Colon || !next()) return false;
      auto named = path(&Reader::at_type_name);
      if (!named) return false;
      std::size_t attr_end = named->loc->end();
      std::optional<Loc> at = named->loc;
      Node<ast::Type> ty{ast::Type{ast::Named{*std::move(named)}, 0}, std::move(at)};
      const bool comma = token_.terminal() == Terminal::Comma;
      if (comma) {
        attr_end = token_.end;
        if (!next()) return false;
      } else if (token_.terminal() != Terminal::RBrace) {
        return false;
      }
      attrs.node.push_back(Node<ast::Annotated<ast::AttrDecl>>{
          ast::Annotated<ast::AttrDecl>{ast::AttrDecl{std::move(name), required, std::move(ty)}, {}},
          loc(attr_start, attr_end)});
    }
    attrs.loc = loc(open, token_.end);
    return true;
  }

  // The current token as a name in the tables' string form, located as the token.
  Node<std::string> name_node() const { return Node<std::string>{std::string(token_.text), loc(token_.start, token_.end)}; }

  // `action` is current; `action a, b in [c, d];` (names and parents plain identifiers, the `in`
  // part or its brackets left out) up to its ";" (current afterwards), or nothing.
  std::optional<ast::Annotated<Node<ast::Declaration>>> action_item() {
    const std::size_t start = token_.start;
    ast::ActionDecl decl;
    for (;;) {
      if (!next() || !at_plain_name()) return std::nullopt;
      decl.names.push_back(name_node());
      if (!next()) return std::nullopt;
      if (token_.terminal() != Terminal::Comma) break;
    }
    if (token_.terminal() == Terminal::KwIn) {
      if (!next()) return std::nullopt;
      const bool bracketed = token_.terminal() == Terminal::LBracket;
      std::vector<Node<ast::QualName>> parents;
      do {
        if (bracketed && !next()) return std::nullopt;
        if (!at_plain_name()) return std::nullopt;
        Node<std::string> name = name_node();
        std::optional<Loc> at = name.loc;
        parents.push_back(Node<ast::QualName>{ast::QualName{std::nullopt, std::move(name.node)}, std::move(at)});
        // A name followed by "::" starts a qualified parent: the tables' to read.
        if (!next()) return std::nullopt;
      } while (bracketed && token_.terminal() == Terminal::Comma);
      if (bracketed) {
        if (token_.terminal() != Terminal::RBracket || !next()) return std::nullopt;
      }
      decl.parents = std::move(parents);
    }
    if (token_.terminal() != Terminal::Semicolon) return std::nullopt;
    return ast::Annotated<Node<ast::Declaration>>{
        Node<ast::Declaration>{ast::Declaration{std::move(decl)}, loc(start, token_.end)}, {}};
  }

  // `type` is current; `type A = B;` with `B` a path of names, up to its ";" (current afterwards),
  // or nothing.
  std::optional<ast::Annotated<Node<ast::Declaration>>> type_item() {
    const std::size_t start = token_.start;
    if (!next() || !at_plain_name()) return std::nullopt;
    Node<ast::Id> name{ast::Id(std::string(token_.text)), loc(token_.start, token_.end)};
    if (!next() || token_.terminal() != Terminal::Eq || !next()) return std::nullopt;
    auto named = path(&Reader::at_type_name);
    if (!named || token_.terminal() != Terminal::Semicolon) return std::nullopt;
    std::optional<Loc> at = named->loc;
    Node<ast::Type> def{ast::Type{ast::Named{*std::move(named)}, 0}, std::move(at)};
    return ast::Annotated<Node<ast::Declaration>>{
        Node<ast::Declaration>{ast::Declaration{ast::TypeDecl{std::move(name), std::move(def)}}, loc(start, token_.end)},
        {}};
  }

  std::string_view text_;
  const parser::SourceText& src_;
  TokenMatcher matcher_;
  Token token_;
  bool at_end_ = false;
};

}  // namespace

PlainRun read_plain_declarations(std::string_view text, const parser::SourceText& src) { return Reader(text, src).run(); }

void append_as_items(PlainRun run, ast::Schema& items) {
  items.reserve(items.size() + run.decls.size() + run.blocks.size());
  std::size_t block = 0;
  const auto blocks_before = [&](std::size_t decl) {
    for (; block < run.blocks.size() && run.blocks_after[block] <= decl; ++block) {
      items.push_back(std::move(run.blocks[block]));
    }
  };
  for (std::size_t i = 0; i < run.decls.size(); ++i) {
    blocks_before(i);
    ast::Namespace ns;
    ns.loc = run.decls[i].data.loc;
    ns.decls.push_back(std::move(run.decls[i]));
    items.push_back(ast::Annotated<ast::Namespace>{std::move(ns), {}});
  }
  blocks_before(run.decls.size());
}

}  // namespace orvane_policy_core::validator::orvane_schema
