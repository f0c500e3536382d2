// The direct reader of plain declarations against the tables: the same trees (every
// field and location) or the same error over tables of texts, generated schemas and their
// mutations; that it reads what it should; and that a plain declaration costs a few
// allocations, the same for every one of them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "orvane_policy_core/validator/orvane_schema/parse.h"
#include "orvane_policy_core/validator/orvane_schema/to_json_schema.h"
#include "support/counted_allocations.h"
#include "validator/orvane_schema/case_table.h"
#include "validator/orvane_schema/direct_read.h"
#include "validator/orvane_schema/fragment_dump.h"
#include "validator/orvane_schema/tree_dump.h"

namespace {

using namespace orvane_policy_core::validator::orvane_schema;

// The schema document made from a parse, or the parse's error, or every conversion error's
// debug form (locations included).
std::string converted(std::expected<ast::Schema, err::ParseErrors> parsed) {
  // The prefix marks a text that failed to parse, so a parse failure on one side shows up against
  // a conversion failure on the other.
  if (!parsed) return "parse error: " + parsed.error().message();
  // The parse came in by value, so its tree can be moved into the converter without disturbing the
  // caller. Both sides of a comparison convert with the same extensions, so a difference can come
  // only from the parsed trees.
  auto done = orvane_schema_to_json_schema(std::move(*parsed), orvane_policy_core::extensions::Extensions::all_available());
  if (done) return schema_text_test::fragment_text(done->fragment);
  std::string out;
  // Errors are joined in the order the converter gives them, so the same errors in another order
  // also count as a difference.
  for (const auto& e : done.error()) out += e.debug() + "\n";
  return out;
}

// The whole outcome: the tree with every location's offsets, or the error with its offsets,
// expected terminals and labels.
std::string outcome(const std::expected<ast::Schema, err::ParseErrors>& parsed) {
  // A successful parse returns its dump at once. A failed one builds a text beginning with
  // "error:", so a failure stays recognisable even when its list of errors adds little.
  if (parsed) return schema_text_test::dump_with_offsets(*parsed);
  std::string out = "error:";
  for (const err::ParseError& e : parsed.error()) {
    out += " " + e.message();
    // as<> is used as a cast that yields null for another kind of error, so at most one branch
    // runs and each kind adds the offsets it has. An error of a kind not listed here still adds
    // its message above and its labels below.
    if (const auto* t = e.as<err::ParseError::UnexpectedToken>()) {
      out += " @" + std::to_string(t->start) + ".." + std::to_string(t->end);
      // The expected terminals are written in their stored order, without sorting, so both parsers
      // must list the same ones in the same order.
      for (const auto& x : t->expected) out += " " + x;
    } else if (const auto* eof = e.as<err::ParseError::UnexpectedEof>()) {
      out += " @" + std::to_string(eof->location);
      for (const auto& x : eof->expected) out += " " + x;
    } else if (const auto* invalid = e.as<err::ParseError::InvalidToken>()) {
      out += " @" + std::to_string(invalid->location);
    }
    // Labels are what a user sees underlined, and they are compared for every kind of error. An
    // unexpected token at 9..10 gives " @9..10" from the error itself, then " <start..end>" for
    // each label.
    const auto diagnostic = e.to_diagnostic();
    for (const auto& label : diagnostic.labels()) {
      out += " <" + std::to_string(label.loc.start()) + ".." + std::to_string(label.loc.end()) + ">";
    }
  }
  return out;
}

// Every text whose `got` outcome differs from its `want` outcome, with both.
template <class Got, class Want>
std::string differences_between(const std::vector<std::string>& texts, Got got_of, Want want_of) {
  // An empty result means that all texts agree. Callers compare it with "", so a failing test
  // prints each offending text with both outcomes instead of stopping at the first.
  std::string faults;
  for (const auto& text : texts) {
    const std::string got = got_of(text);
    const std::string want = want_of(text);
    if (got != want) faults += text + "\n   got: " + got + "\n  want: " + want + "\n";
  }
  return faults;
}

// Every text whose parse differs from the tables' alone.
std::string differences(const std::vector<std::string>& texts) {
  // The table parser is the reference here: its outcome is the "want" side, so a text needs no
  // expected value written by hand.
  return differences_between(
      texts, [](const std::string& text) { return outcome(parse_collect_errors(text)); },
      [](const std::string& text) { return outcome(parse_by_tables(text)); });
}

// Every text whose conversion road (the run as one namespace) makes another document or error
// than the parse entry's items do.
std::string conversion_differences(const std::vector<std::string>& texts) {
  // The two entries group declarations into namespaces differently, so their tree dumps would
  // differ even when both are right. Comparing after conversion leaves that grouping out and keeps
  // what must agree: the resulting document or the errors with their locations.
  return differences_between(
      texts, [](const std::string& text) { return converted(parse_for_conversion(text)); },
      [](const std::string& text) { return converted(parse_collect_errors(text)); });
}

// How many items the reader reads, and where the tables go on.
std::string run_of(const std::string& text) {
  // The reader takes both the text and the shared handle that holds it, so src has to stay in
  // scope for the call.
  auto src = orvane_policy_core::parser::share_source(text);
  PlainRun run = read_plain_declarations(*src, src);
  // A namespace block counts as one item however many declarations it holds, and so does a
  // declaration with several names. "entity A, B in [C];" counts 1, and "entity A; namespace N {
  // entity B; }" counts 2. The second number is a byte offset into the whole text.
  return std::to_string(run.decls.size() + run.blocks.size()) + " " + std::to_string(run.rest);
}

// The expectations pin down how far the reader goes, which the comparisons with the tables can't
// show: a reader that declined everything would still give the same trees.
TEST(SchemaDirectRead, ReadsTheLeadingPlainDeclarationsAndStopsAtAnyOther) {
  // When the reader takes everything, the offset is the end of the text, past trailing space and
  // comments: "  // a comment\n" gives 15. When it declines a declaration, the offset is just
  // after the last one it accepted: "entity A; @a entity B;" gives 9, before the space. A block is
  // taken whole or not at all, so one declaration in it that isn't plain leaves the offset before
  // the block. In "entity A; namespace N { entity B; };" it stops at 35, on the stray semicolon.
  const std::vector<schema_text_test::TextCase> cases = {
      {"", "0 0"},
      {"  // a comment\n", "0 15"},
      {"entity A;", "1 9"},
      {"entity A, B in [C, D::E::F];\n// end\n", "1 36"},
      {"entity A in B::C; entity D;  ", "2 29"},
      {"entity A; action a;", "2 19"},
      {"action a, b in [c, d]; action e in f; type T = Long; type U = N::T;", "4 67"},
      {"action a; action b appliesTo { principal: A };", "1 9"},
      {"action a; action \"b\";", "1 9"},
      {"action a; action b in [A::\"c\"];", "1 9"},
      {"action a; action b in [];", "1 9"},
      {"action a; action b attributes {};", "1 9"},
      {"action a; action principal;", "1 9"},
      {"type T = Long; type U = Set<Long>;", "1 14"},
      {"type T = Long; type U = { a: Long };", "1 14"},
      {"type T = Long; type U = Set;", "1 14"},
      {"type T = Long; type Long = String;", "1 14"},
      {"entity A; entity B in [];", "1 9"},
      {"entity A; entity B in [C,];", "1 9"},
      {"entity A; entity B {};", "2 22"},
      {"entity A; entity B = { a: Long, b?: N::T, }; entity C;", "3 54"},
      {"entity A; entity B { a: Set<Long> };", "1 9"},
      {"entity A; entity B { a: { b: Long } };", "1 9"},
      {"entity A; entity B { @doc(\"x\") a: Long };", "1 9"},
      {"entity A; entity B { \"a\": Long };", "1 9"},
      {"entity A; entity B { a: Long } tags Long;", "1 9"},
      {"entity A; entity B { a: Long b: Long };", "1 9"},
      {"entity A; entity B tags Long;", "1 9"},
      {"entity A; entity B enum [\"x\"];", "1 9"},
      {"entity A; @a entity B;", "1 9"},
      {"entity A; entity if;", "1 9"},
      {"entity A; entity type;", "1 9"},
      {"entity A; entity B in C::\"x\";", "1 9"},
      {"entity A; entity B", "1 9"},
      {"entity A; entity B - C;", "1 9"},
      {"namespace N { entity A; }", "1 25"},
      {"namespace N {}", "1 14"},
      {"namespace N::M { entity A in B; action a; type T = Long; } entity C; namespace O { }", "3 84"},
      {"entity A; namespace N { entity B { a: Long }; }", "2 47"},
      {"entity A; namespace N { action b appliesTo { principal: A }; }", "1 9"},
      {"entity A; namespace N { @doc(\"x\") entity B; }", "1 9"},
      {"entity A; @doc(\"x\") namespace N { }", "1 9"},
      {"entity A; namespace if { }", "1 9"},
      {"entity A; namespace N::if { }", "1 9"},
      {"entity A; namespace N { namespace M { } }", "1 9"},
      {"entity A; namespace N { entity B; ", "1 9"},
      {"entity A; namespace N { entity B; };", "2 35"},
      {"entity A; namespace N", "1 9"},
      {"entity A; namespace N::{ }", "1 9"},
      {"entity A; namespace { entity B; }", "1 9"},
      {"entity A; namespace N entity B; }", "1 9"},
  };
  // run_of is called once for each text, and the empty string on the right stands for a table
  // without faults.
  EXPECT_EQ(schema_text_test::table_faults(cases, run_of), "");
}

TEST(SchemaDirectRead, SameTreesAndErrorsAsTheTables) {
  // Many texts put a declined or broken declaration after plain ones. There the direct reader has
  // already consumed a prefix, and the outcome must still have the offsets, expected terminals and
  // labels that the tables give when they read from the start. For "entity A;;" the error has to
  // be placed in the whole text, not counted from the end of the first declaration. To cover a new
  // form, add its text alone.
  EXPECT_EQ(differences({
                "",
                " \n// c\n",
                "entity A;",
                "entity A, B, C;",
                "entity A in B;",
                "entity A in B::C::D;",
                "entity A in [B];",
                "entity A, B in [C, D::E, F];",
                "entity A in [B, B];",
                "entity A in [];",
                "entity A; entity B; // done",
                "entity A;entity B in A;entity C in[A,B];",
                "entity A; entity A;",
                "entity __orvane; entity A in __orvane::B;",
                "entity A; action view appliesTo { principal: [A], resource: A, context: {} }; entity B;",
                "entity A; namespace N { entity B in A; } entity C in N::B;",
                "entity A; type T = { a: Long }; entity B { a: T };",
                // Attributes, read and declined.
                "entity A {};",
                "entity A = {};",
                "entity A { a: Long };",
                "entity A { a: Long, };",
                "entity A = { a: Long, b?: String, c: N::M::T, d: Bool } ; entity B in A { e: A };",
                "entity A, B in [C, D] { a?: C, b: D, };",
                "entity A { a: Long, a: String };",
                "entity A { a: Set<Long>, b: Long };",
                "entity A { a: { b: Long } };",
                "entity A { a: Long } tags String;",
                "entity A { @doc(\"x\") a: Long };",
                "entity A { \"a b\": Long };",
                "entity A { if: Long };",
                "entity A { a: if };",
                "entity A { a: Long::String };",
                "entity A { __orvane: Long };",
                "entity A { a: __orvane::T };",
                "entity A { a: Long b: Long };",
                "entity A { a: Long,, };",
                "entity A { a Long };",
                "entity A { a?: };",
                "entity A { a ?: Long };",
                "entity A { a: Long }",
                "entity A { a: Long ",
                "entity A { a: ",
                "entity A = ;",
                "entity A = { a: Long ;",
                "entity A { , };",
                "namespace N { entity A { a: Long, b?: A }; } entity B { c: N::A };",
                "entity A; @doc(\"x\") entity B;",
                "entity A; entity principal;",
                // Errors after a run of plain declarations, and inside one.
                "entity A;;",
                "entity A; entity B",
                "entity A; entity B in",
                "entity A; entity B in [",
                "entity A; entity B in [C",
                "entity A; entity B in [C,",
                "entity A; entity B in C::",
                "entity A; entity B,",
                "entity A; entity if;",
                "entity A; entity B in [then];",
                "entity A; entity B - C;",
                "entity A; entity \"B\";",
                "entity A; @a @a entity B;",
                "entity A; entity B { \"\\q\": Long };",
                "entity A; }",
                "entity A; entity B; action",
                // Actions and common types, read and declined.
                "action a;",
                "action a, b, c;",
                "action a in b;",
                "action a in [b];",
                "action a, b in [c, d, e]; action c; action d; action e;",
                "action a in [b, b]; action a;",
                "action a; action b in [a]; entity A; action c in a;",
                "action a in [b, Action::\"c\"];",
                "action a in Action::\"c\";",
                "action a in [N::M::\"c\", d];",
                "action a; action \"b c\" in [a];",
                "action a in [\"b\"];",
                "action a; action b appliesTo { principal: [A], resource: [A] };",
                "action a; action b attributes {};",
                "action a; action b in [a] attributes {};",
                "action a; action if;",
                "action a; action b in [then];",
                "action a; action b in [];",
                "action a; action b in [c,];",
                "action a; action b in [c",
                "action a; action b in",
                "action a; action b,",
                "action a; action b in c::",
                "action a; action entity;",
                "action a; action __orvane;",
                "type T = Long;",
                "type T = Bool; type U = String; type V = T; type W = N::M::T;",
                "type T = Long; type U = Set<Long>;",
                "type T = Long; type U = Set;",
                "type T = Long; type U = { a: T };",
                "type T = Long; type Long = T;",
                "type T = Long; type if = Long;",
                "type T = Long; type U = if;",
                "type T = Long; type U = N::if;",
                "type T = Long; type U = Long::String;",
                "type T = Long; type U = ;",
                "type T = Long; type U = V",
                "type T = Long; type U V;",
                "type T = Long; type U = entity;",
                "type T = Long; type __orvane = Long;",
                "type T = Long; @doc(\"x\") type U = T;",
                "entity A; type T = A; action a in [b]; namespace N { type T = Long; } entity B;",
                // Namespace blocks, read and declined.
                "namespace N { }",
                "namespace N { entity A; }",
                "namespace N::M::O { entity A, B in [C, N::D]; action a, b in [c]; type T = N::U; }",
                "namespace N { entity A; } entity B in N::A; namespace M { action a; } type T = Long;",
                "entity A; namespace N { entity A; } namespace N { entity B; }",
                "namespace N { entity A; entity A; }",
                "namespace N { type T = Long; type U = T; entity A { a: U }; }",
                "namespace N { entity A; } namespace N { type T = Long; }",
                "namespace N { entity A { a: Long }; }",
                "namespace N { action a appliesTo { principal: A, resource: A }; }",
                "namespace N { @doc(\"x\") entity A; }",
                "@doc(\"x\") namespace N { entity A; }",
                "@a @a namespace N { }",
                "namespace __orvane { entity A; }",
                "namespace N::__orvane { entity A; }",
                "namespace if { entity A; }",
                "namespace N::then { }",
                "namespace entity { entity A; }",
                "namespace N { entity if; }",
                "namespace N { namespace M { } }",
                "namespace N { entity A; ",
                "namespace N { entity A",
                "namespace N {",
                "namespace N",
                "namespace N::",
                "namespace N:: { }",
                "namespace { }",
                "namespace N { } }",
                "namespace N { };",
                "namespace N { ; }",
                "namespace N entity A; }",
                "namespace N { entity A; } entity",
                "entity A; namespace N { entity B; } entity C; namespace M { entity D in N::B; } @x entity E;",
            }),
            "");
}

// Small schemas of plain declarations and other items; then each mutated a few times.
std::string generated(std::mt19937& random) {
  // Some names are qualified. They go in as they are where a path may stand, as a parent or an
  // attribute's type, and are shortened by plain_name where a single identifier is needed.
  static const std::vector<std::string> names = {"A", "B", "C1", "_d", "N::A", "M::N::B", "__orvane", "E_2"};
  // Some of these are plain and some are declined by the reader, so a generated schema can switch
  // between the two anywhere, including back to plain declarations after a declined one.
  static const std::vector<std::string> others = {
      "action a appliesTo { principal: A, resource: [B], context: {} };\n",
      "type T = { x: Long };\n",
      "namespace N { entity A; entity B in A; }\n",
      "namespace M::N { action a; type T = Long; entity C in [A, N::B]; }\n",
      "namespace N {}\n",
      "@doc(\"d\") entity Q;\n",
      "entity R { a?: String } tags Long;\n",
      "entity S enum [\"a\", \"b\"];\n",
      "// a comment\n",
      "entity if;\n",
      "action a;\n",
      "action a, b in [c, d];\n",
      "action c in d;\n",
      "action e in [A::\"f\"];\n",
      "type T = Long;\n",
      "type U = N::T;\n",
      "type V = Set<Long>;\n",
  };
  // Each pick draws from the shared generator, so adding a draw or an entry to a list changes the
  // texts produced after it.
  const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  const auto plain_name = [&] {
    std::string name = pick(names);
    // Keeps what follows the last colon. For "M::N::B" rfind gives 5, so substr(6) is "B"; "A" has
    // no colon and is kept whole.
    return name.substr(name.rfind(':') == std::string::npos ? 0 : name.rfind(':') + 1);
  };
  std::string text;
  // The remainder is 0 to 5, so a schema has 1 to 6 items and is never empty before mutation.
  const int items = 1 + static_cast<int>(random() % 6);
  for (int i = 0; i < items; ++i) {
    // About one item in four comes from the fixed list; the others are entity declarations built
    // piece by piece below.
    if (random() % 4 == 0) {
      text += pick(others);
      continue;
    }
    text += "entity " + plain_name();
    // The count is drawn once, when the loop starts, so there are 0 to 2 further names and the
    // loop ends however later draws fall.
    for (int extra = static_cast<int>(random() % 3); extra > 0; --extra) text += ", " + plain_name();
    // Of the four values, 0 gives no parents, 1 gives a single parent without brackets, and 2 and
    // 3 both give a bracketed list, which is therefore about as likely as the other two together.
    switch (random() % 4) {
      case 0: break;
      case 1: text += " in " + pick(names); break;
      default: {
        text += " in [" + pick(names);
        // One parent is already written, so the list holds 1 to 3 and is never the empty "[]", a
        // form the hand-written texts cover.
        for (int extra = static_cast<int>(random() % 3); extra > 0; --extra) text += ", " + pick(names);
        text += "]";
      }
    }
    if (random() % 3 == 0) {
      // Both spellings of the attribute block are produced, with and without the equals sign.
      text += random() % 2 ? " = {" : " {";
      // With a count of 0 the block comes out empty, as " { }". Names are drawn independently, so
      // one block can repeat an attribute name.
      for (int attr = static_cast<int>(random() % 4); attr > 0; --attr) {
        text += " " + plain_name() + (random() % 3 == 0 ? "?: " : ": ") + pick(names);
        // attr counts down, so a value above 1 means another attribute follows and the comma is
        // required. After the last one, where attr is 1, a coin toss decides, which covers the
        // optional trailing comma.
        if (attr > 1 || random() % 2) text += ",";
      }
      text += " }";
    }
    // Without the newline the next item follows the semicolon directly, which checks that no space
    // is needed between declarations.
    text += random() % 2 ? ";\n" : ";";
  }
  return text;
}

// The text is taken by value, so the caller keeps its own copy and can mutate it again from the
// same start.
std::string mutated(std::string text, std::mt19937& random) {
  // Mostly characters with a meaning in the grammar, so that an edit tends to change the
  // structure: a slash can complete a comment, a quote can open a string and a colon can break or
  // form a path.
  static const std::string inserted = ";,[]:{}/ \n@\"Ai0";
  // Makes 1 to 3 edits. The check for an empty text must come before each one, because erasing can
  // remove the last character and the remainder by a size of zero below is undefined.
  for (int n = 1 + static_cast<int>(random() % 3); n > 0 && !text.empty(); --n) {
    const std::size_t at = random() % text.size();
    switch (random() % 3) {
      case 0: text.erase(at, 1); break;
      // The position is always inside the text, so the new character goes before an existing one
      // and never after the last.
      case 1: text.insert(at, 1, inserted[random() % inserted.size()]); break;
      // The replacement may equal the character already there, so a mutated text can be the same
      // as its source. That costs only a repeated check.
      default: text[at] = inserted[random() % inserted.size()];
    }
  }
  return text;
}

TEST(SchemaDirectRead, SameOutcomesOverGeneratedAndMutatedSchemas) {
  // The fixed seed gives the same texts on each run of the same build, so a reported difference
  // can be reproduced.
  std::mt19937 random(53);
  std::vector<std::string> texts;
  for (int i = 0; i < 600; ++i) {
    std::string text = generated(random);
    texts.push_back(text);
    // Each mutation starts from the generated text, not from the previous mutation, so the edits
    // don't pile up. With the source itself that makes 4 texts a round, 2400 in all.
    for (int m = 0; m < 3; ++m) texts.push_back(mutated(text, random));
  }
  EXPECT_EQ(differences(texts), "");
  // The same texts go through the conversion road as well, since it builds its trees through
  // another entry and could fail where the first check passes.
  EXPECT_EQ(conversion_differences(texts), "");
}

TEST(SchemaDirectRead, TheConversionRoadHoldsTheRunInOneNamespace) {
  // Items of the road's parse, and the declarations of its first.
  const auto shape = [](const std::string& text) {
    auto parsed = parse_for_conversion(text);
    // Written as a std::string because the lambda's return type is deduced and every return must
    // have the same type.
    if (!parsed) return std::string("error");
    std::string out = std::to_string(parsed->size());
    // front() needs an item to exist, so an empty schema gives just "0".
    if (!parsed->empty()) {
      const auto& first = parsed->front().data;
      // The two words tell a namespace block from the namespace that holds the run: a block has a
      // name and a location, and the run's own namespace has neither.
      out += " " + std::to_string(first.decls.size()) + (first.name ? " named" : "") + (first.loc ? " located" : "");
    }
    return out;
  };
  // In "entity A; action a appliesTo { ... }; entity C;" the run ends at the action. A sits alone
  // in the first namespace, and the action and C follow as items of their own, hence "3 1". C
  // isn't joined to the run although it is plain, because reading doesn't return to the direct
  // reader after a declined item.
  EXPECT_EQ(schema_text_test::table_faults(
                {
                    {"", "0"},
                    {"entity A; entity B, C in [D];", "1 2"},
                    {"entity A; entity B; action a; entity C;", "1 4"},
                    {"entity A; action a appliesTo { principal: A }; entity C;", "3 1"},
                    // The run's namespace blocks stand before its declarations.
                    {"namespace N { entity A; } entity B;", "2 1 named located"},
                    {"entity B; namespace N { entity A; }", "2 1 named located"},
                    {"entity B; entity C; entity D { a: Set<Long> };", "2 2"},
                    {"namespace N { entity A; }", "1 1 named located"},
                    {"namespace N { entity A; } entity B { a: Long };", "2 1 named located"},
                    {"entity A; entity B; entity", "error"},
                },
                shape),
            "");
  // These texts are ones where gathering declarations into one namespace, or moving blocks ahead
  // of them, could change the result: repeated names, a type and an entity with the same name,
  // references into another namespace, a namespace opened twice and an action that is its own
  // parent. No outcome is written down; both roads just have to agree on it.
  EXPECT_EQ(conversion_differences({"entity A; entity B; action a appliesTo { principal: A, resource: B }; entity C;",
                                    "entity A; entity A;", "entity A; namespace N { entity A; } entity B in N::A;",
                                    "entity A; entity __orvane;", "entity A; type A = Long; entity B;",
                                    "action a; action b in [a]; action c in a; entity A; action a;",
                                    "type T = Long; type U = T; type V = W; entity A { a: U };",
                                    "type T = Long; type T = String;", "action a in [a];",
                                    "namespace N { entity A; } entity B; namespace M { entity C in N::A; } entity D;",
                                    "namespace N { entity A; } entity B; namespace N { entity C; }",
                                    "entity B; namespace N { entity A; } namespace M { entity C; } entity D { a: N::A };"}),
            "");
}

using Parse = std::expected<ast::Schema, err::ParseErrors> (*)(std::string_view);

// The closing action isn't plain, so the table parser has work to do even when declarations is 0.
// Its cost is part of each measurement and drops out when two counts are subtracted. The action
// names E0 and E1 even when they aren't declared, which is fine because this only parses.
std::size_t allocations_to_parse(Parse parse, std::size_t declarations, std::size_t items) {
  std::string text;
  for (std::size_t i = 0; i < declarations; ++i) text += "entity E" + std::to_string(i) + ";\n";
  text += "action view appliesTo { principal: E0, resource: E1 };\n";
  // The result is declared outside the counted call, and the text is finished before it, so
  // building them isn't counted.
  std::expected<ast::Schema, err::ParseErrors> parsed = ast::Schema{};
  const std::size_t allocations = counted_allocations::of([&] { parsed = parse(text); });
  // EXPECT is used because the ASSERT macros return without a value and can't stand in a function
  // that returns one. The check below therefore has to guard against a failed parse itself.
  EXPECT_TRUE(parsed);
  if (parsed) EXPECT_EQ(parsed->size(), items);
  return allocations;
}

TEST(SchemaDirectRead, APlainDeclarationCostsTheSameFewAllocations) {
  // Through this entry each declaration is an item of its own, and the action adds one: n + 1.
  const auto entry = [](std::size_t n) { return allocations_to_parse(parse_collect_errors, n, n + 1); };
  // The cost of a parse with no plain declarations, subtracted below so that the bound applies to
  // the declarations alone.
  const std::size_t base = entry(0);
  const std::size_t small = entry(1000);
  const std::size_t large = entry(2000);
  // Two per declaration (its names and its item's list); the lists have room from the start.
  EXPECT_LE(small - base, 2 * 1000 + 10) << small << " " << base;
  // The second thousand gets the same bound as the first, so a cost that rises with the length of
  // the schema is caught too. The bound is 2010, while a third allocation for each declaration
  // would bring about 3000. The counts are unsigned, so a larger schema costing less would wrap to
  // a huge number and fail.
  EXPECT_LE(large - small, 2 * 1000 + 10) << large << " " << small;
  // The conversion road: one per declaration (its names), and its list is never moved.
  const auto road = [](std::size_t n) { return allocations_to_parse(parse_for_conversion, n, n == 0 ? 1 : 2); };
  const std::size_t road_base = road(0);
  const std::size_t road_small = road(1000);
  const std::size_t road_large = road(2000);
  EXPECT_LE(road_small - road_base, 1000 + 10) << road_small << " " << road_base;
  // The limit is 1010 for a thousand more declarations. A separate list for each one, as the other
  // entry has, would double the count and fail.
  EXPECT_LE(road_large - road_small, 1000 + 10) << road_large << " " << road_small;
}

}  // namespace
