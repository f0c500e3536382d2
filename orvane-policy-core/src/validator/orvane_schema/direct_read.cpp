// The direct reader of plain entity declarations: one pass over the tokens, each tree built in
// place with the locations the tables' reductions give it.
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
    while (next()) {
      if (token_.terminal() != Terminal::KwEntity) return out;
      if (out.decls.empty()) out.decls.reserve(item_bound());
      auto item = entity_item();
      if (!item) return out;
      out.decls.push_back(*std::move(item));
      out.rest = token_.end;
    }
    if (at_end_) out.rest = text_.size();
    return out;
  }

 private:
  // Room for every item of the text, so neither this run nor the unqualified declarations the
  // tables append after it move the list (a large schema's list is tens of megabytes, and each
  // move costs as many fresh pages): every top-level item ends in ";" or "}", and none is
  // shorter than `entity A;`.
  std::size_t item_bound() const {
    std::size_t ends = 0;
    for (const char c : text_) ends += static_cast<std::size_t>(c == ';' || c == '}');
    return std::min(ends, text_.size() / 9 + 1);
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

  // A path from the current token on; the token after it is current afterwards.
  std::optional<ast::Path> path() {
    if (!at_plain_name()) return std::nullopt;
    const std::size_t start = token_.start;
    std::vector<ast::Id> prefix;
    ast::Id last(std::string(token_.text));
    std::size_t end = token_.end;
    for (;;) {
      if (!next()) return std::nullopt;
      if (token_.terminal() != Terminal::ColonColon) break;
      if (!next() || !at_plain_name()) return std::nullopt;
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
    if (token_.terminal() != Terminal::Semicolon) return std::nullopt;
    const std::size_t end = token_.end;
    return ast::Annotated<Node<ast::Declaration>>{
        Node<ast::Declaration>{
            ast::Declaration{ast::EntityDecl{ast::StandardEntityDecl{
                std::move(names), std::move(parents), ast::AttrDecls{{}, loc(before_attrs, before_attrs)}, std::nullopt}}},
            loc(start, end)},
        {}};
  }

  std::string_view text_;
  const parser::SourceText& src_;
  TokenMatcher matcher_;
  Token token_;
  bool at_end_ = false;
};

}  // namespace

PlainRun read_plain_entities(std::string_view text, const parser::SourceText& src) { return Reader(text, src).run(); }

void append_as_items(std::vector<ast::Annotated<Node<ast::Declaration>>> decls, ast::Schema& items) {
  items.reserve(items.size() + decls.size());
  for (auto& decl : decls) {
    ast::Namespace ns;
    ns.loc = decl.data.loc;
    ns.decls.push_back(std::move(decl));
    items.push_back(ast::Annotated<ast::Namespace>{std::move(ns), {}});
  }
}

}  // namespace orvane_policy_core::validator::orvane_schema
