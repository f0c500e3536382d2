#pragma once
// The syntax tree of schema text: the declarations of one text in text order, every node with
// its source location, nothing resolved. Names stay as written (`Long` is a path like any
// other), repeated declarations are not noticed here; the conversion into the schema document
// (to_json_schema.h) consumes the tree and makes those checks.
//
// The tree owns its values and moves, never copies: it is built once by the parser and taken
// apart once by the conversion. Type nesting is bounded by the parser (`max_type_nesting`), so
// the recursive parts of the tree (a set's element, a record's attributes) stay shallow enough
// for every walk over them and over the document made from them.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/annotation.h"
#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/kernel/loc.h"

namespace orvane_policy_core::validator::orvane_schema::ast {

using Loc = parser::Loc;
using Id = ::orvane_policy_core::ast::Id;
using AnyId = ::orvane_policy_core::ast::AnyId;
using Eid = ::orvane_policy_core::ast::Eid;
using Annotations = ::orvane_policy_core::ast::Annotations;

// Set types and record types nested deeper than this are refused with "recursion limit
// reached"; a count rather than a stack measure, so whether a text parses depends on the text.
inline constexpr std::size_t max_type_nesting = 1000;

// A value with its source location (always set by the parser).
template <class T>
struct Node {
  T node;
  std::optional<Loc> loc;
};

// A value with the annotations written in front of it: at most one per key, ordered by key.
template <class T>
struct Annotated {
  T data;
  Annotations annotations;
};

// A possibly qualified name as written; its components keep no locations of their own.
struct Path {
  Id basename;
  std::vector<Id> prefix;  // outermost first; empty for a one-component path
  std::optional<Loc> loc;  // first component to last

  // "A::B::C".
  std::string to_string() const;
};

struct AttrDecl;
struct Type;

// A set type's element, in an allocation of its own.
struct SetOf {
  std::unique_ptr<Node<Type>> element;
};
struct Named {
  Path path;
};
// A record's attributes in text order (no sorting, no duplicate check here).
struct RecordOf {
  std::vector<Node<Annotated<AttrDecl>>> attrs;
};

struct Type {
  std::variant<SetOf, Named, RecordOf> kind;
  // Set and record levels in this type, itself included (0 for a name); the parser's bound.
  std::size_t nesting = 0;
};

struct AttrDecl {
  Node<std::string> name;  // an identifier's text or a string literal's unescaped text
  bool required = true;    // false when "?" follows the name
  Node<Type> ty;
};

using AttrDecls = Node<std::vector<Node<Annotated<AttrDecl>>>>;

enum class PR : std::uint8_t { Principal, Resource };
// "principal" / "resource".
std::string_view to_string(PR kind);
// "Principal" / "Resource".
std::string_view debug_name(PR kind);

struct PrincipalOrResource {
  Node<PR> kind;
  std::optional<std::vector<Path>> types;  // absent exactly when "[]" was written
};

// A context written as a path, or as a record in braces (possibly empty).
struct ContextType {
  std::variant<Path, AttrDecls> context;
};

struct AppDecl {
  std::variant<PrincipalOrResource, ContextType> kind;
};

// A reference to an action: an optional path written before "::" and a string, and the id.
struct QualName {
  std::optional<Path> path;
  std::string eid;
};

struct StandardEntityDecl {
  std::vector<Node<Id>> names;  // never empty
  std::vector<Path> member_of_types;
  AttrDecls attrs;
  std::optional<Node<Type>> tags;
};

struct EnumEntityDecl {
  std::vector<Node<Id>> names;     // never empty
  std::vector<Node<Eid>> choices;  // never empty; repeats kept
};

struct EntityDecl {
  std::variant<StandardEntityDecl, EnumEntityDecl> kind;
  const std::vector<Node<Id>>& names() const;
};

struct ActionDecl {
  std::vector<Node<std::string>> names;  // never empty
  std::optional<std::vector<Node<QualName>>> parents;
  std::optional<Node<std::vector<Node<AppDecl>>>> app_decls;
};

struct TypeDecl {
  Node<Id> name;
  Node<Type> def;
};

struct Declaration {
  std::variant<EntityDecl, ActionDecl, TypeDecl> kind;
};

struct Namespace {
  std::optional<Path> name;  // absent for the implicit namespace of one top-level declaration
  std::vector<Annotated<Node<Declaration>>> decls;
  std::optional<Loc> loc;
};

// A whole schema text: one annotated namespace per schema item, in text order.
using Schema = std::vector<Annotated<Namespace>>;

// The names a declaration introduces, located, in text order.
std::vector<Node<std::string>> decl_names(const Declaration& decl);

}  // namespace orvane_policy_core::validator::orvane_schema::ast
