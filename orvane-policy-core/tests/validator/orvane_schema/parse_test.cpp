// The parse entry: the trees it builds (fields, order, locations), its errors with their
// messages, offsets and expected lists, and the three checks of the text.
#include "orvane_policy_core/validator/orvane_schema/parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "validator/orvane_schema/case_table.h"
#include "validator/orvane_schema/tree_dump.h"

namespace {

using namespace orvane_policy_core::validator::orvane_schema;
using schema_text_test::dump;

// A failed parse becomes text too, so an unexpected error shows up as an ordinary mismatch and the
// missing tree is not read.
std::string outcome(std::string_view text, bool with_locs = false) {
  auto parsed = parse_collect_errors(text);
  if (!parsed) return "error: " + parsed.error().message();
  return dump(*parsed, with_locs);
}

using Case = schema_text_test::TextCase;
using schema_text_test::table_faults;

// Runs each case through outcome and expects an empty fault list. With with_locs set, the expected
// texts must also carry the source slice of each located node.
void check(const std::vector<Case>& cases, bool with_locs = false) {
  EXPECT_EQ(table_faults(cases, [&](const std::string& text) { return outcome(text, with_locs); }), "");
}

// The trees stay close to the text: repeated enum choices, repeated namespaces, attribute order
// and the order of principal and resource all survive. Annotations are the exception, being sorted
// by key, with `@A` before `@a`.
TEST(SchemaParse, BuildsTheTreeInTextOrder) {
  // Each declaration outside a namespace gets a braced group of its own, so `entity A; namespace N
  // {...} entity C;` gives three groups. Several spellings share one tree: `entity A;` and `entity
  // A in [];` both have no parents and an empty record. String escapes are already decoded, and an
  // empty principal list prints as `none`.
  check({
      {"", ""},
      {"// only a comment\n  ", ""},
      {"entity A;", "{entity A in [] {}}"},
      {"entity A, B in [C] = { x?: Long };", "{entity A, B in [C] {x?: Long}}"},
      {"entity A in [];", "{entity A in [] {}}"},
      {"entity A in B::C { a: Set<Set<Long>>, b: { c: String } } tags Set<T>;",
       "{entity A in [B::C] {a: Set<Set<Long>>, b: {c: String}} tags Set<T>}"},
      {"entity E enum [\"x\", \"x\", \"a\\nb\"];", "{entity E enum [\"x\", \"x\", \"a\nb\"]}"},
      {"action \"a\", b in [b, \"c\", N::\"d\", M::N::\"e\"];",
       "{action \"a\", \"b\" in [\"b\", \"c\", N::\"d\", M::N::\"e\"]}"},
      {"action a in A::B::\"c\";", "{action \"a\" in [A::B::\"c\"]}"},
      {"action a appliesTo { principal: [], resource: R, context: {} };",
       "{action \"a\" appliesTo {principal: none, resource: [R], context: {}}}"},
      {"action a appliesTo { resource: R, principal: [P, Q], context: C::D, };",
       "{action \"a\" appliesTo {resource: [R], principal: [P, Q], context: C::D}}"},
      {"action a in b appliesTo { principal: A } attributes {};", "{action \"a\" in [\"b\"] appliesTo {principal: [A]}}"},
      {"type T = { b: Long, a: Long, \"a b\"?: Bool, };", "{type T = {b: Long, a: Long, a b?: Bool}}"},
      {"type T = Set<Long>;", "{type T = Set<Long>}"},
      {"entity A; namespace N { entity B; type C = B; } entity C;", "{entity A in [] {}} | namespace N {entity B in [] {}; type C = B} | {entity C in [] {}}"},
      {"namespace A {} namespace A {}", "namespace A {} | namespace A {}"},
      // Keywords stand for identifiers wherever a name may stand.
      {"entity entity; type type = type; entity principal; entity permit; type Set = Long;",
       "{entity entity in [] {}} | {type type = type} | {entity principal in [] {}} | {entity permit in [] {}} | "
       "{type Set = Long}"},
      {"namespace type::enum { entity A { Set: Set<Set::Set>, in2: Long, \"if\": Long }; }",
       "namespace type::enum {entity A in [] {Set: Set<Set::Set>, in2: Long, if: Long}}"},
      {"entity __orvane; action \"true\";", "{entity __orvane in [] {}} | {action \"true\"}"},
      // Annotations: ordered by key, the empty text without location when no value is written.
      {"@b(\"2\") @a(\"1\") entity A;", "{@a(\"1\") @b(\"2\") entity A in [] {}}"},
      {"@doc(\"x\") @a namespace A { @b type T = { @c x: Long }; }",
       "@a @doc(\"x\") namespace A {@b type T = {@c x: Long}}"},
      {"@a(\"\") @b entity A;", "{@a(\"\") @b entity A in [] {}}"},
      {"@a @A entity A; @if @type(\"x\") entity B;", "{@A @a entity A in [] {}} | {@if @type(\"x\") entity B in [] {}}"},
      {"@a namespace N { @a entity A { @a x: Long, @a y: Long }; }",
       "@a namespace N {@a entity A in [] {@a x: Long, @a y: Long}}"},
      {"entity A { \"a\\\"b\": Long };", "{entity A in [] {a\"b: Long}}"},
  });
}

// A location prints as the slice of source it covers, in angle brackets after its node, so a wrong
// start or end shows as wrong text and no offsets need counting.
TEST(SchemaParse, LocatesEveryNode) {
  // The slices fix some fine points. A declaration's own location starts after its annotations,
  // while an attribute's includes them. An attribute also takes in its trailing comma, so the last
  // one without a comma ends at its type. An attribute record after an entity's `=` includes that
  // sign, and a record that was not written has an empty slice.
  check(
      {
          {"entity A;", "{entity A<A> in [] {}<><entity A;>}<entity A;>"},
          {"entity A, B in [C] = { x?: Long };",
           "{entity A<A>, B<B> in [C<C>] {x<x>?: Long<Long><x?: Long>}<= { x?: Long }><entity A, B in [C] = { x?: Long };>}"
           "<entity A, B in [C] = { x?: Long };>"},
          {"entity A in B::C {};", "{entity A<A> in [B::C<B::C>] {}<{}><entity A in B::C {};>}<entity A in B::C {};>"},
          {"@x entity A;", "{@x entity A<A> in [] {}<><entity A;>}<@x entity A;>"},
          {"@x(\"v\") entity E enum [\"a\"];",
           "{@x(\"v\")<\"v\"> entity E<E> enum [\"a\"<\"a\">]<entity E enum [\"a\"];>}<@x(\"v\") entity E enum [\"a\"];>"},
          {"type T = { a: Set<Long>, b: {} };",
           "{type T<T> = {a<a>: Set<Long<Long>><Set<Long>><a: Set<Long>,>, b<b>: {}<{}><b: {}>}<{ a: Set<Long>, b: {} }>"
           "<type T = { a: Set<Long>, b: {} };>}<type T = { a: Set<Long>, b: {} };>"},
          {"action a appliesTo { resource: R, principal: [], context: { x: A::B }, };",
           "{action \"a\"<a> appliesTo<resource: R> {resource: [R<R>]<resource: R>, principal: none<principal: []>, "
           "context: {x<x>: A::B<A::B><x: A::B>}<{ x: A::B }><context: { x: A::B },>}"
           "<action a appliesTo { resource: R, principal: [], context: { x: A::B }, };>}"
           "<action a appliesTo { resource: R, principal: [], context: { x: A::B }, };>"},
          {"action a in [b, N::\"d\"];",
           "{action \"a\"<a> in [\"b\"<b>, N<N>::\"d\"<N::\"d\">]<action a in [b, N::\"d\"];>}<action a in [b, N::\"d\"];>"},
          {"namespace A::B { @c type T = X; }",
           "namespace A::B<A::B> {@c type T<T> = X<X><type T = X;>}<namespace A::B { @c type T = X; }>"},
          {"type T = { @a x: Long, y: Long };",
           "{type T<T> = {@a x<x>: Long<Long><@a x: Long,>, y<y>: Long<Long><y: Long>}<{ @a x: Long, y: Long }>"
           "<type T = { @a x: Long, y: Long };>}<type T = { @a x: Long, y: Long };>"},
      },
      true);
}

// Prints the message, then the byte range or offset, then the expected terminals. A user error has
// none of these and gives the message alone.
std::string error_of(std::string_view text) {
  auto parsed = parse_collect_errors(text);
  if (parsed) return "parsed";
  // Parsing ends at the first error, so the collection must hold exactly one.
  EXPECT_EQ(parsed.error().size(), 1u) << text;
  const err::ParseError& e = parsed.error().first();
  std::string out = e.message();
  if (const auto* t = e.as<err::ParseError::UnexpectedToken>()) {
    out += " @" + std::to_string(t->start) + ".." + std::to_string(t->end) + " [";
    // Each terminal is followed by a space, the last one too, which is why the expected texts end
    // in ` ]`.
    for (const auto& x : t->expected) out += x + " ";
    out += "]";
  } else if (const auto* eof = e.as<err::ParseError::UnexpectedEof>()) {
    out += " @" + std::to_string(eof->location) + " [";
    for (const auto& x : eof->expected) out += x + " ";
    out += "]";
  } else if (const auto* invalid = e.as<err::ParseError::InvalidToken>()) {
    out += " @" + std::to_string(invalid->location);
  }
  return out;
}

TEST(SchemaParse, SyntaxErrorsNameTheTokenAndTheExpectedTerminals) {
  // Expected lists are compared in full and in order. Where a name may stand, the keywords are
  // listed beside IDENTIFIER, since the grammar takes them as names. A type position adds the
  // opening brace, because a record may start there.
  const std::vector<Case> cases = {
      {"entity A", "unexpected end of input @8 [\",\" \";\" \"=\" ENUM IN TAGS \"{\" ]"},
      {"entity A;;", "unexpected token `;` @9..10 [\"@\" ACTION ENTITY NAMESPACE TYPE ]"},
      {"entity A; 1", "unexpected token `1` @10..11 [\"@\" ACTION ENTITY NAMESPACE TYPE ]"},
      {"entity A - B;", "invalid token @9"},
      {"entity A; }", "unexpected token `}` @10..11 [\"@\" ACTION ENTITY NAMESPACE TYPE ]"},
      {"entity A = ;", "unexpected token `;` @11..12 [\"{\" ]"},
      {"  {\"A\": {}}", "unexpected token `{` @2..3 [\"@\" ACTION ENTITY NAMESPACE TYPE ]"},
      {"@a", "unexpected end of input @2 [\"(\" \"@\" ACTION ENTITY NAMESPACE TYPE ]"},
      {"namespace \"A\" {}",
       "unexpected token `\"A\"` @10..13 [IDENTIFIER BOOL LONG SET STRING ACTION APPLIESTO ATTRIBUTES CONTEXT ENTITY "
       "ENUM IN NAMESPACE PRINCIPAL RESOURCE TAGS TYPE ]"},
      {"entity A { a: 1 };",
       "unexpected token `1` @14..15 [IDENTIFIER BOOL LONG SET STRING ACTION APPLIESTO ATTRIBUTES CONTEXT ENTITY "
       "ENUM IN NAMESPACE PRINCIPAL RESOURCE TAGS TYPE \"{\" ]"},
      {"action a appliesTo { @x principal: A };", "unexpected token `@` @21..22 [CONTEXT PRINCIPAL RESOURCE ]"},
      {"entity \"unterminated;", "invalid token @7"},
      // Nothing after the first error is read or checked.
      {"entity A = ; entity if; #", "unexpected token `;` @11..12 [\"{\" ]"},
  };
  EXPECT_EQ(table_faults(cases, error_of), "");
}

TEST(SchemaParse, TheThreeChecksOfTheText) {
  // The texts here are grammatical and fail in a check: a reserved word as a bare name, an
  // annotation key used twice on one item, or a bad string escape. The reserved word check does
  // not touch quoted names: `action "true";` parses above, while `action true;` is refused here.
  const std::vector<Case> cases = {
      {"entity if;", "`if` is a reserved identifier <if>"},
      {"entity in;", "`in` is a reserved identifier <in>"},
      {"type then = Long;", "`then` is a reserved identifier <then>"},
      {"entity A in [B::else];", "`else` is a reserved identifier <else>"},
      {"action a in [true];", "`true` is a reserved identifier <true>"},
      {"action true;", "`true` is a reserved identifier <true>"},
      {"entity A { if: Long };", "`if` is a reserved identifier <if>"},
      {"type true = Long;", "`true` is a reserved identifier <true>"},
      {"@a @a entity A;", "duplicate annotations: `a` <a> <a>"},
      {"@a(\"x\") @a(\"y\") entity A;", "duplicate annotations: `a` <a> <a>"},
      {"@doc(\"a\") @doc(\"b\") entity A;", "duplicate annotations: `doc` <doc> <doc>"},
      {"type T = { @a @a x: Long };", "duplicate annotations: `a` <a> <a>"},
      {"@n @n namespace N {}", "duplicate annotations: `n` <n> <n>"},
      {"entity A { \"\\q\": Long };", "Invalid escape codes <\"\\q\">"},
      {"entity E enum [\"\\q\"];", "Invalid escape codes <\"\\q\">"},
      {"@a(\"\\u{110000}\") entity A;", "Invalid escape codes <\"\\u{110000}\">"},
  };
  const auto user_error_text = [](const std::string& text) {
    auto parsed = parse_collect_errors(text);
    std::string got = "parsed";
    if (!parsed) {
      const auto& e = parsed.error().first();
      got = e.message();
      const auto diagnostic = e.to_diagnostic();
      // Adds the source slice of each label in order. A duplicate has two labels, the first use
      // and the repeat; a label without a snippet prints `?`.
      for (const auto& label : diagnostic.labels()) got += " <" + std::string(label.loc.snippet().value_or("?")) + ">";
      // Marks an error of another kind, so a matching message alone does not let a case pass.
      if (!e.as<err::UserError>()) got += " (not a user error)";
    }
    return got;
  };
  EXPECT_EQ(table_faults(cases, user_error_text), "");

  // The repeat's location is the second key, the first occurrence's the first.
  auto dup = parse_collect_errors("@a @b @a entity A;");
  ASSERT_FALSE(dup);
  const auto* user = dup.error().first().as<err::UserError>();
  ASSERT_NE(user, nullptr);
  const auto& d = std::get<err::UserError::DuplicateAnnotations>(user->kind);
  // Offsets are needed because both slices read `a`. They point at the key and not at the `@`: in
  // `@a @b @a` the keys stand at 1 and 7.
  EXPECT_EQ(d.first->start(), 1u);
  EXPECT_EQ(d.second->start(), 7u);
  // Every escape fault of the literal is kept.
  auto escapes = parse_collect_errors("entity A { \"\\q\\w\": Long };");
  ASSERT_FALSE(escapes);
  const auto& se = std::get<err::UserError::StringEscape>(escapes.error().first().as<err::UserError>()->kind);
  // `\q` and `\w` are both invalid, and the error carries one entry for each instead of stopping
  // at the first.
  EXPECT_EQ(se.errs.node.size(), 2u);
}

TEST(SchemaParse, ErrorsOutliveTheCallersText) {
  std::string text = "entity A;;";
  auto parsed = parse_collect_errors(text);
  // Overwrites the caller's string before the error is read. An error that only pointed into that
  // buffer would now show `x` characters or read released memory.
  text.assign(100, 'x');
  ASSERT_FALSE(parsed);
  EXPECT_EQ(*parsed.error().first().src(), "entity A;;");
  // The snippet is cut from the error's own source: the second `;`, at offset 9.
  EXPECT_EQ(parsed.error().first().to_diagnostic().labels().at(0).loc.snippet().value_or(""), ";");
}

// The depth counts the `Set<` levels: 2 gives `type T = Set<Set<Long>>;`.
std::string nested_sets(std::size_t depth) {
  std::string text = "type T = ";
  for (std::size_t i = 0; i < depth; ++i) text += "Set<";
  text += "Long";
  text.append(depth, '>');
  return text + ";";
}

// The depth counts only the records inside the entity's own one: 1 gives `entity E { a: { a: Long
// } };`.
std::string nested_records(std::size_t depth) {
  std::string text = "entity E { a: ";
  for (std::size_t i = 0; i < depth; ++i) text += "{ a: ";
  text += "Long";
  for (std::size_t i = 0; i < depth; ++i) text += " }";
  return text + " };";
}

TEST(SchemaParse, DeepNestingIsBoundedNeverACrash) {
  // A depth of exactly max_type_nesting must still parse, for sets and for records; the loop below
  // starts one level above it.
  EXPECT_TRUE(parse_collect_errors(nested_sets(ast::max_type_nesting)));
  EXPECT_TRUE(parse_collect_errors(nested_records(ast::max_type_nesting)));
  // Takes the smallest depth over the bound and a very large one, which would show a recursion
  // that is not cut off. Each depth here must exceed the bound, or the unsigned subtraction for k
  // would wrap around.
  for (std::size_t depth : {ast::max_type_nesting + 1, std::size_t{100000}}) {
    // Reported at the outermost level that exceeds the bound: level k (from the outside) holds
    // depth - k levels.
    const std::size_t k = depth - ast::max_type_nesting - 1;
    // Holds the offset where the outermost level starts and the bytes each further level adds.
    // `type T = ` is 9 bytes and `Set<` is 4; `entity E { a: ` is 14 and `{ a: ` is 5.
    struct Shape {
      std::string text;
      std::size_t first_level, level_width;
    };
    for (const Shape& shape : {Shape{nested_sets(depth), 9, 4}, Shape{nested_records(depth), 14, 5}}) {
      auto parsed = parse_collect_errors(shape.text);
      ASSERT_FALSE(parsed) << depth;
      EXPECT_EQ(parsed.error().message(), "recursion limit reached");
      const auto& limit = std::get<err::UserError::NestingLimit>(parsed.error().first().as<err::UserError>()->kind);
      // With a depth one over the bound, k is 0 and the error points at the outermost level,
      // offset 9 or 14. Three over gives k = 2, so 9 + 2 * 4 = 17 for sets and 14 + 2 * 5 = 24 for
      // records.
      EXPECT_EQ(limit.loc->start(), shape.first_level + k * shape.level_width);
    }
  }
  // Long flat lists cost no nesting.
  std::string many = "type T = {";
  // Gives each attribute its own name and a comma, the last one included, which the grammar allows
  // before the closing brace.
  for (int i = 0; i < 20000; ++i) many += " a" + std::to_string(i) + ": Long,";
  many += " };";
  EXPECT_TRUE(parse_collect_errors(many));
}

}  // namespace
