#pragma once
// A direct reader for the commonest schema items, beside the table-driven parse (parse.cpp):
// plain entity declarations, `entity A, B in [C, D::E];` with any of the names, the `in` part
// or its brackets left out, and with attributes of named types, `entity A { a: Long, b?: N::T };`
// (with or without "="; no annotations, string names, sets or records); plain actions, `action a, b in [c, d];` likewise; common types
// that name another type, `type A = B::C;`; and namespace blocks `namespace N::M { ... }` holding
// only such declarations. Large generated schemas are mostly such lines, and the tables'
// reductions cost several allocations per declaration where this reader builds each tree
// directly.
//
// The reader reads the text's leading run of such items, with the token matcher the tables
// use, and builds for each exactly the tree (values, order, locations) the tables build. It
// declines, without reporting anything, at the first item of any other shape, including every
// shape the tables would refuse (keywords standing for names, reserved words, a missing
// separator): the tables read the rest, and every error and message comes from them alone.
// Tests compare the two roads over tables of texts and their mutations.
#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "orvane_policy_core/kernel/loc.h"
#include "orvane_policy_core/validator/orvane_schema/ast.h"
#include "orvane_policy_core/validator/orvane_schema/err.h"

namespace orvane_policy_core::validator::orvane_schema {

struct PlainRun {
  // The declaration of each top-level declaration read, in text order; the tables build each
  // such item as an unnamed namespace holding that one declaration, located as the declaration
  // (`append_as_items`). The list has room for every item of the text.
  std::vector<ast::Annotated<ast::Node<ast::Declaration>>> decls;
  // The namespace blocks read, in text order, each as the tables build it; `blocks_after[i]` is
  // how many of `decls` come before `blocks[i]` in the text.
  std::vector<ast::Annotated<ast::Namespace>> blocks;
  std::vector<std::size_t> blocks_after;
  // Where the tables go on: the end of the last item read (0 when none was), or the text's size
  // when the reader met the end of the text.
  std::size_t rest = 0;
};

// `text` is `*src`, so locations point into the shared copy.
PlainRun read_plain_declarations(std::string_view text, const parser::SourceText& src);

// Whether the reader read no item.
inline bool read_nothing(const PlainRun& run) { return run.decls.empty() && run.blocks.empty(); }

// The run's items as the tables build them, in text order, appended to `items`.
void append_as_items(PlainRun run, ast::Schema& items);

// The tables alone over the whole text: the reference the parse entry must agree with.
std::expected<ast::Schema, err::ParseErrors> parse_by_tables(std::string_view text);

// The parse entry's result (`parse_collect_errors`) with the leading run's namespace blocks
// first, then its top-level declarations given as one unnamed namespace, unlocated and
// unannotated, holding them in text order, then the tables' items as the entry gives them. The
// conversion to the schema document keeps the named namespaces in their order and merges every
// unnamed namespace into one such namespace first, reading nothing else of them, so it converts
// both alike, and the run's lists are neither wrapped item by item nor copied.
std::expected<ast::Schema, err::ParseErrors> parse_for_conversion(std::string_view text);

}  // namespace orvane_policy_core::validator::orvane_schema
