#pragma once
// Small routines the Vestrin tree builders share: searching the parse tree, trimming and
// spanning node texts, decoding string and like-pattern literals, and reading entity type
// names. None of them fails except the entity type readers, which return a located error.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/kernel/pattern_elem.h"
#include "vestrin_language/error/error.h"
#include "vestrin_language/parser/grammar.h"
#include "vestrin_language/peg/peg.h"

namespace vestrin_language::parser {

using error::RawParseError;
using error::Span;

template <class T>
using BuildResult = std::expected<T, RawParseError>;

// The node's own span.
inline Span span_of(const peg::Node& node) { return Span{node.start(), node.end()}; }

// The node's start, and as end the start plus the length of its text without trailing
// (Unicode) white space: operator chains are located without the blanks a node may end in.
Span chain_span(const peg::Node& node);

// True for characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
// The text without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);

// The node itself when it has `rule`, else the first node of that rule in a pre-order walk of
// its subtree.
std::optional<peg::Node> find_descendant(const peg::Node& node, Rule rule);
// The children of `node` that have `rule`, in order.
std::vector<peg::Node> children_with(const peg::Node& node, Rule rule);
std::optional<peg::Node> first_child_with(const peg::Node& node, Rule rule);
// The only child of `node`, when it has exactly one and that one has `rule`.
std::optional<peg::Node> lone_child_with(const peg::Node& node, Rule rule);

// The `string` token that `node` is, through a chain of nodes with exactly one child each.
std::optional<peg::Node> lone_string_node(const peg::Node& node);
// Its decoded value, or none.
std::optional<std::string> string_literal_of(const peg::Node& node);
// The digits when a `member` node is nothing but a number literal.
std::optional<std::string> bare_number_text(const peg::Node& member);

// The value of a string token (both quotes included in `token`). Known escapes are decoded,
// unknown ones kept as written; never fails.
std::string decode_string(std::string_view token);
// The elements of a like pattern from a string token (both quotes included): `*` is the
// wildcard, `\*` a literal star.
std::vector<orvane_policy_core::ast::PatternElem> decode_like_pattern(std::string_view token);

// The pieces between `::` separators, each trimmed; empty pieces kept.
std::vector<std::string> name_segments(std::string_view text);

// The entity types read so far in one source, by their segments. Each segment is checked by
// the policy grammar's identifier reader, which costs far more than a lookup, and a source names
// the same few types over and over. Only types that were read successfully are kept.
//
// It also keeps the entity uids of references built without a location, by their text: a
// source names the same few entities over and over too, and one shared uid serves them all.
class EntityTypeCache {
 public:
  const orvane_policy_core::ast::EntityType* find(const std::vector<std::string>& segments);
  // The same for the segments of a name's text (pieces between `::`, each trimmed).
  const orvane_policy_core::ast::EntityType* find_text(std::string_view name);
  // Keeps `type` for the segments of the last `find` or `find_text`.
  void add(orvane_policy_core::ast::EntityType type);

  // The uid kept for the reference of type `name` (as written) and id token `id` (as written,
  // quotes included), or a null pointer.
  const std::shared_ptr<const orvane_policy_core::ast::EntityUID>* find_uid(std::string_view name,
                                                                            std::string_view id);
  // Keeps `uid` for the name and token of the last `find_uid`.
  void add_uid(std::shared_ptr<const orvane_policy_core::ast::EntityUID> uid);

 private:
  std::string key_;  // the segments of the last `find`, each after its length
  std::map<std::string, orvane_policy_core::ast::EntityType, std::less<>> types_;
  std::string uid_key_;  // the name and token of the last `find_uid`
  std::map<std::string, std::shared_ptr<const orvane_policy_core::ast::EntityUID>, std::less<>> uids_;
};

// The entity type of those segments (the last is the basename), or its error at `blame`;
// through `cache` when there is one.
BuildResult<orvane_policy_core::ast::EntityType> make_entity_type(const std::vector<std::string>& segments,
                                                                  Span blame, EntityTypeCache* cache = nullptr);
// The entity type named by a name's text (segments as `name_segments` reads them).
BuildResult<orvane_policy_core::ast::EntityType> make_entity_type(std::string_view name, Span blame,
                                                                  EntityTypeCache* cache);
// The entity type named by the node's trimmed text.
BuildResult<orvane_policy_core::ast::EntityType> extract_entity_type(const peg::Node& node, Span blame,
                                                                     EntityTypeCache* cache = nullptr);

// "internal error: entered unreachable code: {what}" at the node: a parse tree the grammar
// cannot produce.
RawParseError unreachable(std::string_view what, const peg::Node& node);

}  // namespace vestrin_language::parser
