#include "vestrin_language/parser/builders/helpers.h"

#include <algorithm>

#include "orvane_policy_core/kernel/utf8.h"
#include "orvane_policy_core/parser/cst.h"
#include "orvane_policy_core/parser/token_shapes.h"
#include "orvane_policy_core/pst/name.h"

namespace vestrin_language::parser {

namespace kernel = orvane_policy_core::kernel;
using orvane_policy_core::ast::PatternElem;

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view text) {
  // ASCII ends, the usual case, are read as they are: ASCII blanks are white space, no other
  // ASCII character is, and no ASCII byte is part of a longer character.
  const auto blank = [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  std::size_t from = 0;
  std::size_t to = text.size();
  while (from < to && blank(text[from])) ++from;
  while (to > from && blank(text[to - 1])) --to;
  if (from == to) return text.substr(0, 0);
  if (static_cast<unsigned char>(text[from]) < 0x80 && static_cast<unsigned char>(text[to - 1]) < 0x80) {
    return text.substr(from, to - from);
  }
  std::size_t first = text.size();
  std::size_t last = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = i;
    char32_t c = kernel::decode_next(text, i);
    if (!is_unicode_white_space(c)) {
      if (first == text.size()) first = at;
      last = i;
    }
  }
  if (first == text.size()) return text.substr(0, 0);
  return text.substr(first, last - first);
}

Span chain_span(const peg::Node& node) {
  std::string_view text = node.text();
  // Nodes seldom end in white space, and ASCII ends are read from the back; a text whose last
  // non-blank byte is not ASCII is decoded from the front.
  std::size_t back = text.size();
  while (back > 0 && (text[back - 1] == ' ' || (text[back - 1] >= 0x09 && text[back - 1] <= 0x0D))) --back;
  if (back == 0 || static_cast<unsigned char>(text[back - 1]) < 0x80) return Span{node.start(), node.start() + back};
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = kernel::decode_next(text, i);
    if (!is_unicode_white_space(c)) end = i;
  }
  return Span{node.start(), node.start() + end};
}

std::optional<peg::Node> find_descendant(const peg::Node& node, Rule rule) {
  std::vector<peg::Node> stack{node};
  std::vector<peg::Node> kids;
  while (!stack.empty()) {
    peg::Node n = stack.back();
    stack.pop_back();
    if (n.is(rule)) return n;
    kids.assign(n.children().begin(), n.children().end());
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  return std::nullopt;
}

std::vector<peg::Node> children_with(const peg::Node& node, Rule rule) {
  std::vector<peg::Node> out;
  for (peg::Node child : node.children()) {
    if (child.is(rule)) out.push_back(child);
  }
  return out;
}

std::optional<peg::Node> first_child_with(const peg::Node& node, Rule rule) {
  for (peg::Node child : node.children()) {
    if (child.is(rule)) return child;
  }
  return std::nullopt;
}

std::optional<peg::Node> lone_child_with(const peg::Node& node, Rule rule) {
  const peg::Node::Children children = node.children();
  auto next = children.begin();
  if (next == children.end()) return std::nullopt;
  const peg::Node child = *next;
  if (++next != children.end() || !child.is(rule)) return std::nullopt;
  return child;
}

std::optional<peg::Node> lone_string_node(const peg::Node& node) {
  peg::Node n = node;
  while (true) {
    if (n.is(Rule::string)) return n;
    if (n.child_count() != 1) return std::nullopt;
    n = *n.first_child();
  }
}

std::optional<std::string> string_literal_of(const peg::Node& node) {
  if (auto s = lone_string_node(node)) return decode_string(s->text());
  return std::nullopt;
}

std::optional<std::string> bare_number_text(const peg::Node& member) {
  if (member.child_count() != 1) return std::nullopt;
  peg::Node primary = *member.first_child();
  if (!primary.is(Rule::primary)) return std::nullopt;
  auto literal = primary.first_child();
  if (!literal || !literal->is(Rule::literal)) return std::nullopt;
  auto number = literal->first_child();
  if (!number || !number->is(Rule::number)) return std::nullopt;
  return std::string(number->text());
}

namespace {

// The contents of a string token: the text without its first and last character.
std::string_view contents_of(std::string_view token) {
  if (token.size() < 2) return token.substr(0, 0);
  return token.substr(1, token.size() - 2);
}

// Reads `digits` as an unsigned 32-bit hexadecimal number (optional leading "+", at least one
// digit) that is a Unicode scalar value.
std::optional<char32_t> scalar_from_hex(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// Walks the contents of a string token, calling `out(c)` for each resulting character and
// `wildcard()` for an unescaped `*` when `pattern` is set. The two readings differ only in an
// unknown escape: a string keeps the backslash, a pattern drops it.
template <class Out, class Wild>
void decode_contents(std::string_view contents, bool pattern, Out&& out, Wild&& wildcard) {
  std::u32string chars = kernel::decode_utf8(contents);
  std::size_t i = 0;
  const std::size_t n = chars.size();
  while (i < n) {
    char32_t c = chars[i++];
    if (c == '*' && pattern) {
      wildcard();
      continue;
    }
    if (c != '\\') {
      out(c);
      continue;
    }
    if (i >= n) {  // a backslash at the very end
      out(U'\\');
      continue;
    }
    char32_t e = chars[i++];
    switch (e) {
      case '"': out(U'"'); continue;
      case '\'': out(U'\''); continue;
      case '*': out(U'*'); continue;
      case '0': out(U'\0'); continue;
      case '\\': out(U'\\'); continue;
      case 'n': out(U'\n'); continue;
      case 'r': out(U'\r'); continue;
      case 't': out(U'\t'); continue;
      case 'u': break;
      default:
        if (!pattern) out(U'\\');
        out(e);
        continue;
    }
    // `\u`: only `\u{...}` is an escape.
    if (i >= n || chars[i] != '{') {
      out(U'\\');
      out(U'u');
      continue;
    }
    ++i;  // the "{"
    std::size_t digits_start = i;
    while (i < n && chars[i] != '}') ++i;
    std::u32string digits(chars.begin() + static_cast<std::ptrdiff_t>(digits_start),
                          chars.begin() + static_cast<std::ptrdiff_t>(i));
    bool closed = i < n;
    if (closed) ++i;
    std::string ascii;
    bool all_ascii = true;
    for (char32_t d : digits) {
      if (d > 0x7F) all_ascii = false;
      ascii += static_cast<char>(d);
    }
    std::optional<char32_t> scalar = all_ascii ? scalar_from_hex(ascii) : std::nullopt;
    // A string reads the digits up to the end when the brace is missing; a pattern needs it.
    if ((closed || !pattern) && scalar) {
      out(*scalar);
      continue;
    }
    out(U'\\');
    out(U'u');
    out(U'{');
    for (char32_t d : digits) out(d);
    // A string keeps the missing brace as if it had been there; a pattern only writes one found.
    if (closed || !pattern) out(U'}');
  }
}

}  // namespace

std::string decode_string(std::string_view token) {
  const std::string_view contents = contents_of(token);
  // Plain ASCII without escapes reads as itself, which is most strings.
  if (std::all_of(contents.begin(), contents.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\\'; })) {
    return std::string(contents);
  }
  std::string out;
  decode_contents(
      contents, false, [&](char32_t c) { kernel::append_utf8(out, c); }, [] {});
  return out;
}

std::vector<PatternElem> decode_like_pattern(std::string_view token) {
  std::vector<PatternElem> out;
  decode_contents(
      contents_of(token), true, [&](char32_t c) { out.push_back(PatternElem::character(c)); },
      [&] { out.push_back(PatternElem::wildcard()); });
  return out;
}

std::vector<std::string> name_segments(std::string_view text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (true) {
    std::size_t at = text.find("::", from);
    if (at == std::string_view::npos) {
      out.emplace_back(trim(text.substr(from)));
      return out;
    }
    out.emplace_back(trim(text.substr(from, at - from)));
    from = at + 2;
  }
}

namespace {

// A segment's part of a cache key: its length first, so no two lists of segments share a key.
void append_key_segment(std::string& key, std::string_view segment) {
  key += std::to_string(segment.size());
  key += ':';
  key += segment;
}

}  // namespace

const orvane_policy_core::ast::EntityType* EntityTypeCache::find(const std::vector<std::string>& segments) {
  key_.clear();
  for (const std::string& segment : segments) append_key_segment(key_, segment);
  auto found = types_.find(key_);
  return found == types_.end() ? nullptr : &found->second;
}

const orvane_policy_core::ast::EntityType* EntityTypeCache::find_text(std::string_view name) {
  // The segments as `name_segments` cuts them, without making them.
  key_.clear();
  for (std::size_t from = 0;;) {
    const std::size_t at = name.find("::", from);
    append_key_segment(key_, trim(name.substr(from, at == std::string_view::npos ? at : at - from)));
    if (at == std::string_view::npos) break;
    from = at + 2;
  }
  auto found = types_.find(key_);
  return found == types_.end() ? nullptr : &found->second;
}

void EntityTypeCache::add(orvane_policy_core::ast::EntityType type) { types_.emplace(key_, std::move(type)); }

const std::shared_ptr<const orvane_policy_core::ast::EntityUID>* EntityTypeCache::find_uid(std::string_view name,
                                                                                         std::string_view id) {
  uid_key_.clear();
  append_key_segment(uid_key_, name);
  uid_key_ += id;
  auto found = uids_.find(uid_key_);
  return found == uids_.end() ? nullptr : &found->second;
}

void EntityTypeCache::add_uid(std::shared_ptr<const orvane_policy_core::ast::EntityUID> uid) {
  uids_.emplace(uid_key_, std::move(uid));
}

namespace {

// A segment the Orvane identifier reading takes as written: identifier bytes only and no keyword
// (keywords read as their own token kinds, some of them refused).
bool plain_identifier(std::string_view text) {
  namespace shapes = orvane_policy_core::parser::token_shapes;
  if (text.empty() || !shapes::is_ident_start(static_cast<unsigned char>(text[0]))) return false;
  if (shapes::identifier_length(text, 1) != text.size() - 1) return false;
  using Kind = orvane_policy_core::parser::cst::Ident::Kind;
  for (auto kind = Kind::Principal; kind != Kind::Ident; kind = static_cast<Kind>(static_cast<int>(kind) + 1)) {
    if (orvane_policy_core::parser::cst::keyword_spelling(kind) == text) return false;
  }
  return true;
}

// The type of plain identifier segments, made without running the identifier reading over each:
// the same name it makes for them. Nothing where a segment is not plain or the name is refused;
// the reading then decides and words the message.
std::optional<orvane_policy_core::ast::EntityType> plain_entity_type(const std::vector<std::string>& segments) {
  namespace ast = orvane_policy_core::ast;
  if (!std::ranges::all_of(segments, plain_identifier)) return std::nullopt;
  std::vector<ast::Id> path;
  path.reserve(segments.size() - 1);
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) path.emplace_back(segments[i]);
  auto checked = ast::Name::try_from(ast::InternalName(ast::Id(segments.back()), std::move(path)));
  if (!checked) return std::nullopt;
  return ast::EntityType(checked->with_loc(std::nullopt));
}

}  // namespace

BuildResult<orvane_policy_core::ast::EntityType> make_entity_type(const std::vector<std::string>& segments,
                                                                  Span blame, EntityTypeCache* cache) {
  if (segments.empty()) return std::unexpected(RawParseError{"empty entity type name", blame});
  if (cache != nullptr) {
    if (const orvane_policy_core::ast::EntityType* known = cache->find(segments)) return *known;
    auto type = make_entity_type(segments, blame);
    if (type) cache->add(*type);
    return type;
  }
  if (auto plain = plain_entity_type(segments)) return *std::move(plain);
  std::span<const std::string> path(segments.data(), segments.size() - 1);
  auto name = orvane_policy_core::pst::Name::qualified(path, segments.back());
  if (!name) {
    std::string joined;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (i > 0) joined += "::";
      joined += segments[i];
    }
    return std::unexpected(
        RawParseError{"invalid entity type `" + joined + "`: " + name.error().message(), blame});
  }
  return orvane_policy_core::pst::EntityType(*name).to_ast();
}

BuildResult<orvane_policy_core::ast::EntityType> make_entity_type(std::string_view name, Span blame,
                                                                  EntityTypeCache* cache) {
  if (cache != nullptr) {
    if (const orvane_policy_core::ast::EntityType* known = cache->find_text(name)) return *known;
    auto type = make_entity_type(name_segments(name), blame);
    if (type) cache->add(*type);
    return type;
  }
  return make_entity_type(name_segments(name), blame);
}

BuildResult<orvane_policy_core::ast::EntityType> extract_entity_type(const peg::Node& node, Span blame,
                                                                     EntityTypeCache* cache) {
  return make_entity_type(trim(node.text()), blame, cache);
}

RawParseError unreachable(std::string_view what, const peg::Node& node) {
  return RawParseError{"internal error: entered unreachable code: " + std::string(what), span_of(node)};
}

}  // namespace vestrin_language::parser
