/*
 * Checks the values a caller builds for the policy engine: entity uids, restricted expressions,
 * contexts, entities, entity stores and requests, plus the schema parts that stores share.
 * Table-driven tests gather mismatches in `faults` and assert once that it is empty, so a single
 * run shows the failing rows together. Where a direct path exists, such as `read_fast`,
 * `from_parts_fast`, `well_formed` or `reuse`, its answer is compared with a slower reading of the
 * same input. Some tests move stores or attribute lists into the call under test, so the order of
 * their steps matters.
 */
#include "orvane_policy/api/values.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "api/prepared_schema.h"
#include "api_support.h"
#include "api/uid_text.h"
#include "orvane_policy/api/engine.h"
#include "orvane_policy/api/policy_set.h"
#include "orvane_policy_core/kernel/utf8.h"
#include "orvane_policy_core/parser/cst_to_ast/text_readers.h"
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using orvane_policy::Context;
using orvane_policy::Entities;
using orvane_policy::Entity;
using orvane_policy::EntityUid;
using orvane_policy::Request;
using orvane_policy::RestrictedExpression;
using Pairs = std::vector<std::pair<std::string, RestrictedExpression>>;

// Meant for texts the reader accepts: `.value()` is taken without a check, so a refused text fails
// here and not in an expectation. Use `EntityUid::from_str` directly to test a refusal.
EntityUid uid(const std::string& text) { return EntityUid::from_str(text).value(); }

TEST(EntityUidFromStr, AcceptsExactlyThePrintedForm) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {R"(User::"alice")", true},
      {R"(Org::Team::"a b")", true},
      {R"(User::"say \"hi\"")", true},
      {R"(User::"")", true},
      {R"(User :: "alice")", false},
      {R"(User:: "alice")", false},
      {R"(User ::"alice")", false},
      {R"(User::"alice" )", false},
      {R"( User::"alice")", false},
      {"User::\"alice\"\n", false},
      {"User::/* c */\"alice\"", false},
      {R"(User::"\u{61}lice")", false},
      {R"(User::alice)", false},
      {R"(User)", false},
  };
  std::vector<std::string> faults;
  for (const Case& c : cases) {
    auto parsed = EntityUid::from_str(c.text);
    // A wrong verdict is recorded first; the printed form is compared only when the verdict was
    // right and there is a uid to print. The error is read only on the refused side, where one
    // exists.
    if (parsed.has_value() != c.accepted) {
      faults.push_back("[" + c.text + "] " + (parsed ? "accepted" : "refused: " + parsed.error().message()));
    } else if (parsed && parsed->to_string() != c.text) {
      faults.push_back("[" + c.text + "] prints as [" + parsed->to_string() + "]");
    }
  }
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

TEST(EntityUidFromStr, RefusalNamesTheUidKind) {
  auto parsed = EntityUid::from_str(R"(User :: "alice")");
  ASSERT_FALSE(parsed);
  // The message quotes the refused text as it was given, spaces included, so a caller can see what
  // has to be normalized.
  EXPECT_EQ(parsed.error().message(),
            "`Entity UID` needs to be normalized (e.g., whitespace removed): User :: \"alice\"");
}

// One string serves both outcomes: the error text on refusal, or the names joined by commas on
// success. For the names b, c, a, the joined text grows as `a`, `a,b`, `a,b,c`, which shows that
// the record is read in name order and not in the order given.
TEST(ContextFromPairs, DuplicatesAndNameOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::string expected;  // the error text, or the names in record order
  };
  const std::vector<Case> cases = {
      {"empty", {}, ""},
      {"sorted whatever the order", {"b", "c", "a"}, "a,b,c"},
      {"repeat names the key", {"a", "b", "a"}, "duplicate key `a` in context"},
      {"first repeat wins", {"x", "y", "y", "x"}, "duplicate key `y` in context"},
      {"odd key", {"a b", "a b"}, "duplicate key `a b` in context"},
  };
  std::vector<std::string> faults;
  for (const Case& c : cases) {
    Pairs pairs;
    for (const std::string& name : c.names) pairs.emplace_back(name, RestrictedExpression::new_long(1));
    auto context = Context::from_pairs(std::move(pairs));
    std::string got;
    if (!context) {
      got = context.error().message();
    } else {
      const auto* values = context->core().as_values();
      // A null here means the context is not held as plain values, so there are no names to walk.
      // The row is recorded as a fault and skipped before the pointer is used.
      if (!values) {
        faults.push_back(std::string(c.what) + ": not a value record");
        continue;
      }
      for (const auto& [name, value] : *values) got += (got.empty() ? "" : ",") + name;
    }
    if (got != c.expected) faults.push_back(std::string(c.what) + ": got [" + got + "]");
  }
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// `new_decimal` takes the malformed text without complaint; the failure appears when `from_pairs`
// evaluates the expression. The variant is checked because a duplicate key is also reported
// through this error type, and the two must stay distinguishable.
TEST(ContextFromPairs, EvaluationFailureIsReported) {
  Pairs pairs;
  pairs.emplace_back("amount", RestrictedExpression::new_decimal("not a decimal"));
  auto context = Context::from_pairs(std::move(pairs));
  ASSERT_FALSE(context);
  EXPECT_TRUE(std::holds_alternative<orvane_policy_core::evaluator::EvaluationError>(context.error().variant()))
      << context.error().message();
}

TEST(RestrictedExpressions, RecordsAndSets) {
  // The two values differ, so the refusal rests on the key alone. `new_record` therefore returns a
  // result that has to be tested, while `new_set` below returns its expression directly.
  auto dup = RestrictedExpression::new_record(
      {{"k", RestrictedExpression::new_bool(true)}, {"k", RestrictedExpression::new_bool(false)}});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "duplicate key `k` in record literal");

  auto record = RestrictedExpression::new_record(
      {{"z", RestrictedExpression::new_string("s")}, {"a", RestrictedExpression::new_long(-3)}});
  ASSERT_TRUE(record);
  // Keys print in name order, `a` before `z`, though `z` was given first. The negative number is
  // printed in parentheses.
  EXPECT_EQ(record->to_string(), R"({a: (-3), z: "s"})");

  auto set = RestrictedExpression::new_set({RestrictedExpression::new_long(2), RestrictedExpression::new_long(1),
                                            RestrictedExpression::new_entity_uid(uid(R"(User::"a")"))});
  // Unlike record keys, set elements keep the order given when printed: 2 stays before 1.
  EXPECT_EQ(set.to_string(), R"([2, 1, User::"a"])");
  EXPECT_EQ(RestrictedExpression::new_decimal("1.5").to_string(), R"(decimal("1.5"))");
}

// The unrestricted expression has the three literal constructors only, and each builds what the
// restricted one of the same name builds.
template <class E>
concept HasRestrictedOnlyConstructors = requires(std::vector<E> items) {
  // The three requirements are joined by "or", so a type with any one of these constructors
  // satisfies the concept. Its negation therefore proves that all three are absent.
  E::new_set(items);
} || requires { E::new_decimal(std::string()); } || requires { E::new_entity_uid(uid("U::\"a\"")); };

TEST(Expressions, LiteralConstructorsAgreeWithTheRestrictedOnes) {
  using orvane_policy::Expression;
  // The positive assertion on the next line keeps this one honest: if the concept were misspelled
  // and matched nothing, this line would still pass but that one would not compile.
  static_assert(!HasRestrictedOnlyConstructors<Expression>);
  static_assert(HasRestrictedOnlyConstructors<RestrictedExpression>);
  struct Case {
    Expression expr;
    RestrictedExpression restricted;
    std::string text;
  };
  // The rows take in the edges of each literal: quotes that must be escaped, the empty string,
  // both booleans, zero, and the smallest 64-bit integer, whose magnitude does not fit in a
  // positive `int64_t`.
  const Case cases[] = {
      {Expression::new_string("a \"q\""), RestrictedExpression::new_string("a \"q\""), R"("a \"q\"")"},
      {Expression::new_string(""), RestrictedExpression::new_string(""), R"("")"},
      {Expression::new_bool(true), RestrictedExpression::new_bool(true), "true"},
      {Expression::new_bool(false), RestrictedExpression::new_bool(false), "false"},
      {Expression::new_long(0), RestrictedExpression::new_long(0), "0"},
      {Expression::new_long(INT64_MIN), RestrictedExpression::new_long(INT64_MIN), "(-9223372036854775808)"},
  };
  for (const Case& c : cases) {
    // The restricted core wraps an ordinary expression, so it is unwrapped with `expr()` before
    // the comparison. Both printed forms are then checked against the same text.
    EXPECT_EQ(c.expr.core(), c.restricted.core().expr()) << c.text;
    EXPECT_EQ(c.expr.to_string(), c.text);
    EXPECT_EQ(c.restricted.to_string(), c.text);
  }
  // The constructors tell their literals apart.
  EXPECT_NE(Expression::new_long(1).core(), Expression::new_string("1").core());
  // Without these inequalities, a comparison that held for any two expressions would pass the
  // whole table above.
  EXPECT_NE(Expression::new_bool(true).core(), Expression::new_long(1).core());
}

// Covers an entity with nothing attached, one with an attribute and a repeated parent, and one
// whose attribute cannot be evaluated. Parents behave as a set: `Group::"g"` given twice counts
// once.
TEST(EntityCreate, AttributesParentsAndFailures) {
  auto bare = Entity::create(uid(R"(User::"alice")"), {}, {});
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->core().attrs().empty());
  EXPECT_TRUE(bare->core().tags().empty());

  std::unordered_map<std::string, RestrictedExpression> attrs;
  attrs.emplace("age", RestrictedExpression::new_long(7));
  auto full = Entity::create(uid(R"(User::"alice")"), attrs, {uid(R"(Group::"g")"), uid(R"(Group::"g")")});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->core().parents().size(), 1u);
  EXPECT_NE(full->core().get("age"), nullptr);

  std::unordered_map<std::string, RestrictedExpression> bad;
  // Building the expression succeeds even though `1.2.3` is no decimal; `Entity::create` evaluates
  // it and has to say which attribute failed.
  bad.emplace("limit", RestrictedExpression::new_decimal("1.2.3"));
  auto failed = Entity::create(uid(R"(User::"alice")"), bad, {});
  ASSERT_FALSE(failed);
  const auto& e = failed.error();
  EXPECT_EQ(e.attr_or_tag, "limit");
  EXPECT_TRUE(e.was_attr);
  // The expected text is put together from the inner error's own message, so the test fixes the
  // wrapping words without fixing the evaluator's wording. The next check makes sure that the
  // inner part is not empty.
  EXPECT_EQ(e.message(), "in attribute `limit` of `User::\"alice\"`: " + e.err.message());
  EXPECT_FALSE(e.err.message().empty());
}

// In order: of two failing attributes the first given is reported, whatever their names.
TEST(EntityCreate, InOrderReportsTheFirstFailureGiven) {
  // Both name orders are tried because either one alone could pass by accident: with `a` given
  // first, a report in sorted order would look the same as a report in given order.
  for (const auto& [first, second] : {std::pair{"b", "a"}, std::pair{"a", "b"}}) {
    Entity::AttrPairs attrs;
    // A valid attribute comes first, so the reported failure is not simply the first element of
    // the list. The list is rebuilt in each round because the call takes it by move.
    attrs.emplace_back("ok", RestrictedExpression::new_long(1));
    attrs.emplace_back(first, RestrictedExpression::new_decimal("1.2.3"));
    attrs.emplace_back(second, RestrictedExpression::new_decimal("x"));
    auto failed = Entity::create_in_order(uid(R"(User::"alice")"), std::move(attrs), {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().attr_or_tag, first);
  }
  Entity::AttrPairs attrs;
  attrs.emplace_back("age", RestrictedExpression::new_long(7));
  auto built = Entity::create_in_order(uid(R"(User::"alice")"), std::move(attrs), {uid(R"(G::"g")"), uid(R"(G::"g")")});
  ASSERT_TRUE(built);
  EXPECT_NE(built->core().get("age"), nullptr);
  EXPECT_EQ(built->core().parents().size(), 1u);
}

// The chain is a to b to c, and `a` names only `b` as its parent. Finding `c` among the ancestors
// of `a` shows that the store computed the transitive closure.
TEST(EntityStore, ClosureCyclesAndMerging) {
  auto a = Entity::create(uid(R"(U::"a")"), {}, {uid(R"(U::"b")")}).value();
  auto b = Entity::create(uid(R"(U::"b")"), {}, {uid(R"(U::"c")")}).value();
  auto store = Entities::from_entities({a, b, Entity::with_uid(uid(R"(U::"c")"))});
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->core().entity(uid(R"(U::"a")").core())->is_ancestor(uid(R"(U::"c")").core()));

  // With x under y and y under x, each entity is valid by itself, so the refusal must come from
  // building the store.
  auto cycle = Entities::from_entities(
      {Entity::create(uid(R"(U::"x")"), {}, {uid(R"(U::"y")")}).value(),
       Entity::create(uid(R"(U::"y")"), {}, {uid(R"(U::"x")")}).value()});
  EXPECT_FALSE(cycle);

  auto other = Entities::from_entities({Entity::with_uid(uid(R"(U::"d")")), Entity::with_uid(uid(R"(U::"a")"))});
  ASSERT_TRUE(other);
  // `U::"a"` differs between the stores (parents), so merging it is a duplicate.
  auto clash = Entities(store->core()).add_entities(*std::move(other));
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message(), "duplicate entity entry `U::\"a\"`");

  // `U::"c"` is in both stores, but with no difference between the two, so it is not a clash and
  // is kept once: 3 + 2 - 1 = 4 entities. This step moves from `store`, which must not be used
  // afterwards.
  auto merged = std::move(*store).add_entities(
      Entities::from_entities({Entity::with_uid(uid(R"(U::"d")")), Entity::with_uid(uid(R"(U::"c")"))}).value());
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->size(), 4u);
  // `into_entities` consumes the merged store, so the size has to be checked before it.
  EXPECT_EQ(std::move(*merged).into_entities().size(), 4u);
}

// With no schema argument nothing restricts which types may be combined. The three uids must come
// back in their own roles, and the principal must be held as a known value.
TEST(RequestCreate, WithoutSchemaNeverFails) {
  auto request = Request::create(uid(R"(User::"a")"), uid(R"(Action::"view")"), uid(R"(Doc::"d")"), Context::empty());
  ASSERT_TRUE(request);
  EXPECT_NE(request->core().principal().as_known(), nullptr);
  EXPECT_EQ(request->principal(), uid(R"(User::"a")"));
  EXPECT_EQ(request->action(), uid(R"(Action::"view")"));
  EXPECT_EQ(request->resource(), uid(R"(Doc::"d")"));
}

// The direct reading of the common shape agrees with the grammar's normalized reading: same
// acceptance, same uid.
TEST(EntityUidFromStr, DirectReadingAgreesWithTheGrammar) {
  namespace ast = orvane_policy_core::ast;
  const std::vector<std::string> texts = {
      R"(User::"alice")", R"(Ns::Sub::User::"a b")", R"(User::"")", R"(User::"a::\"b")", R"(User::"é")",
      R"(User::"a\nb")", "User::\"a\nb\"", "User::\"a\tb\"", R"(User::"a'b")", R"(User :: "a")", R"(User::"a" )",
      R"( User::"a")", R"(if::"a")", R"(User::if::"a")", R"(__orvane::"a")", R"(Us-er::"a")", R"(User::"a)",
      R"(User::a")", R"(::"a")", R"(User::"a"")", "User::\"\xcc\x81\"", R"(User/**/::"a")", R"(_u9::T::"x::\"y")",
  };
  std::string faults;
  for (const auto& text : texts) {
    // The grammar's reading is the reference for both checks below.
    auto slow = orvane_policy_core::parser::cst_to_ast::from_normalized_str<ast::EntityUID>(text);
    auto fast = orvane_policy::uid_text::read_fast(text);
    auto read = EntityUid::from_str(text);
    // The direct reading may decline a text, since the caller can still go through the grammar,
    // but whatever it accepts must be accepted by the grammar with an equal uid.
    if (fast && (!slow || !(*fast == *slow))) faults += "direct reading accepts: " + text + "\n";
    // The public reader has the stricter duty: it must agree with the grammar on refusals as well
    // as on acceptances.
    if (read.has_value() != slow.has_value() || (read && !(read->core() == *slow))) faults += "reading differs: " + text + "\n";
  }
  EXPECT_EQ(faults, "");
  // Keeps the loop from passing emptily: a `read_fast` that declined every text would produce no
  // faults there.
  EXPECT_TRUE(orvane_policy::uid_text::read_fast(R"(Ns::User::"alice")").has_value());
}

// What stores need of a schema is made when the first store is built against it, once for every
// copy of the schema and every thread; reading, validating and listing actions never make it.
TEST(PreparedSchema, MadeOnceWhenTheFirstStoreNeedsIt) {
  const orvane_policy::Schema schema =
      orvane_policy::Schema::from_orvaneschema_str(
          "entity User; entity Doc; action view appliesTo { principal: [User], resource: [Doc] };")
          .value();
  const orvane_policy::Schema copy = schema;  // NOLINT(performance-unnecessary-copy-initialization)
  auto policies =
      orvane_policy::PolicySet::try_from(api_test::static_set({{"p0", "permit(principal, action == Action::\"view\", resource);"}}));
  ASSERT_TRUE(policies);
  EXPECT_TRUE(orvane_policy::Validator(schema).validate(*policies).validation_passed());
  // This must come before anything that asks for `parts()`, because the first such request builds
  // them and the flag stays set.
  EXPECT_FALSE(schema.prepared().parts_built());

  // The vector has its full size before a thread starts, so no element moves while threads write.
  // Each thread writes its own slot, and the slots are read after the joins, so no lock is needed.
  std::vector<const orvane_policy::PreparedSchema::Parts*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run. Even
    // threads ask the schema and odd ones its copy, so equal pointers show that the copies share
    // one set of parts.
    threads.emplace_back([&, i] { seen[i] = &(i % 2 == 0 ? schema : copy).prepared().parts(); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(schema.prepared().parts_built());
  for (const auto* parts : seen) EXPECT_EQ(parts, &schema.prepared().parts());
  // The parts answer as before: the store of no entities is the schema's one action.
  auto store = Entities::from_entities({}, &schema);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->size(), 1u);
  // Three names for two declared entity types: the type of the action counts too.
  EXPECT_EQ(schema.prepared().parts().type_names.size(), 3u);
}

// Made from its parts, a uid is exactly the reading of its written text, whatever the id holds
// (escapes, marks, separators, ill-formed bytes) and whatever the type is.
TEST(EntityUidFromTypeAndId, AgreesWithReadingTheWrittenText) {
  // Mixes types the schema below knows with undeclared names and with texts that are not valid
  // type names, so the schema route and the plain route are both exercised, on refusals too.
  const std::vector<std::string> types = {"User", "Ns::Sub::User", "if", "User::if", "Bad Type", "", "__orvane",
                                          "Us-er", "_u9", "User ", "é", "Action", "Ns::Sub::Action", "Ns::Sub::Doc"};
  // Its types are known by their texts.
  const orvane_policy::Schema schema =
      orvane_policy::Schema::from_orvaneschema_str("entity User; action view; namespace Ns::Sub { entity Doc; action go; }")
          .value();
  // `User`, `Ns::Sub::Doc` and one action type for each of the two namespaces that declare an
  // action.
  EXPECT_EQ(schema.prepared().parts().type_names.size(), 4u);
  // The explicit length 5 keeps the zero byte and the `x` after it; a plain literal would end at
  // the zero. The literal before `first mark` is split because a hex escape takes as many hex
  // digits as follow, and `f` is one.
  const std::vector<std::string> ids = {
      "alice", "", "a b", "say \"hi\"", "back\\slash", "it's", std::string("nul\0x", 5), "tab\tline\nret\r",
      "\xcc\x81" "first mark", "mark\xcc\x81", "\xe2\x80\xa8", "\xee\x80\x80", "\xcd\xb8", "\xf0\x9f\x98\x80",
      "\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xef\xbf\xbd", "\x7f", "::\"x", "\xc2\xa0nbsp"};
  std::string faults;
  int fast = 0;
  for (const auto& type : types) {
    for (const auto& id : ids) {
      const std::string text = orvane_policy::uid_text::uid_text(type, id);
      auto read = EntityUid::from_str(text);
      // Counts the pairs the direct path handles, so the check after the loops can show that it
      // was used at all.
      if (orvane_policy::uid_text::from_parts_fast(type, id)) ++fast;
      // The cast gives both list elements the same pointer type, which the braced list needs. A
      // null schema and a real one must give the same answer for the same text.
      for (const orvane_policy::Schema* with : {static_cast<const orvane_policy::Schema*>(nullptr), &schema}) {
        auto made = EntityUid::from_type_and_id(type, id, with);
        const std::string how = with ? " (schema's type)" : "";
        // Three things must match in turn: whether a uid results, which uid it is, and, when both
        // routes refuse, the exact error message.
        if (made.has_value() != read.has_value()) {
          faults += "acceptance differs: " + text + how + "\n";
        } else if (made && !(*made == *read)) {
          faults += "uid differs: " + text + how + "\n";
        } else if (!made && made.error().message() != read.error().message()) {
          faults += "error differs: " + text + how + "\n";
        }
      }
    }
  }
  EXPECT_EQ(faults, "");
  EXPECT_GT(fast, 0);
  // Ill-formed bytes read back as replacement characters: never made directly.
  EXPECT_FALSE(orvane_policy::uid_text::from_parts_fast("User", "\xff"));
  EXPECT_TRUE(orvane_policy::uid_text::from_parts_fast("User", "\xcc\x81" "first mark"));
}

// Whether an id is well formed, read a word at a time, agrees with decoding it character by
// character: ASCII ids of every length, and a byte past ASCII (a mark, an ill-formed byte) at
// every place of them.
TEST(UidText, WellFormedAgreesWithDecodingEachCharacter) {
  // Decodes one character, encodes it again and compares the result with the bytes it came from.
  // An ill-formed byte such as `\xff` decodes to the replacement character, whose encoding is
  // three other bytes, so the comparison fails. A replacement character that was really in the
  // text encodes back to itself and counts as well formed.
  const auto decoded = [](std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t start = i;
      std::string again;
      // `decode_next` moves `i` past what it read, which is why `start` is saved first; the bytes
      // between the two are the ones compared.
      orvane_policy_core::kernel::append_utf8(again, orvane_policy_core::kernel::decode_next(text, i));
      if (again != text.substr(start, i - start)) return false;
    }
    return true;
  };
  std::string faults;
  // Lengths 0 to 24 cover up to three full eight-byte words and each remainder between them, where
  // a word-at-a-time reader is likeliest to slip.
  for (std::size_t size = 0; size <= 24; ++size) {
    const std::string ascii(size, 'a');
    if (!orvane_policy::uid_text::well_formed(ascii)) faults += "ascii of " + std::to_string(size) + "\n";
    // `at` stops before `size`, so at least one `a` follows the insertion. With size 1, `\xc3`
    // becomes `\xc3a`: a lead byte met by a letter where a continuation byte is due.
    for (std::size_t at = 0; at < size; ++at) {
      for (std::string_view inserted : {"\xff", "\xcc\x81", "\xc3", "\x80", "\xf0\x9f\x98\x80"}) {
        const std::string text = ascii.substr(0, at) + std::string(inserted) + ascii.substr(at);
        if (orvane_policy::uid_text::well_formed(text) != decoded(text)) {
          faults += "size " + std::to_string(size) + " at " + std::to_string(at) + "\n";
        }
      }
    }
  }
  // Only the printed failure is cut to 2000 characters; an empty string stays empty, so the
  // verdict is unaffected.
  EXPECT_EQ(faults.substr(0, 2000), "");
}

// A schema type makes the uids `from_type_and_id` makes; a uid it made is remade for another id
// and type, in place, as the one made for them, but only while nothing else holds it, and never
// for an id that needs reading (it is left as it was).
TEST(EntityUidSchemaType, MakesAndRemakesTheUidsOfItsTexts) {
  const orvane_policy::Schema schema =
      orvane_policy::Schema::from_orvaneschema_str("entity User; namespace Ns::Sub { entity Doc; }").value();
  // `find` yields nothing both for a type the schema does not declare and when there is no schema.
  EXPECT_FALSE(EntityUid::SchemaType::find("Nope", &schema).has_value());
  EXPECT_FALSE(EntityUid::SchemaType::find("User", nullptr).has_value());
  const auto user = EntityUid::SchemaType::find("User", &schema);
  const auto doc = EntityUid::SchemaType::find("Ns::Sub::Doc", &schema);
  ASSERT_TRUE(user && doc);
  const std::vector<std::string> ids = {"alice", "", std::string(30, 'z'), "b", "\xcc\x81mark", "\xff", "u-1"};
  std::string faults;
  // The hash is compared as well as the uid, so a hash left over from an earlier id would show up
  // after a remake in place.
  auto same = [&](const EntityUid::Shared& made, std::string_view type, const std::string& id, const std::string& how) {
    const auto expected = EntityUid::from_type_and_id(type, id, &schema);
    if (!expected || !(*made == expected->core()) || made->hash() != expected->core().hash()) {
      faults += how + " " + std::string(type) + " " + id + "\n";
    }
  };
  EntityUid::Shared reused = user->shared("User", "first", &schema).value();
  // Tracks the type that `reused` was last made with. `reuse` is given it on each call, so it has
  // to follow every successful remake.
  const orvane_policy_core::ast::EntityType* made_with = &user->type();
  for (const std::string& id : ids) {
    for (const auto* type : {&*user, &*doc}) {
      const std::string_view text = type == &*user ? "User" : "Ns::Sub::Doc";
      const auto made = type->shared(text, id, &schema);
      if (!made) {
        // A refusal by `shared` is right only where `from_type_and_id` refuses the same text.
        if (EntityUid::from_type_and_id(text, id, &schema)) faults += "refused " + id + "\n";
      } else {
        same(*made, text, id, "made");
      }
      // Held elsewhere: left alone.
      const EntityUid::Shared other = reused;
      const std::string before = other->to_string();
      if (type->reuse(reused, made_with, id)) faults += "remade while held: " + id + "\n";
      if (other->to_string() != before) faults += "a held uid changed: " + id + "\n";
    }
  }
  // Repeating the rounds also remakes the first id from the last one, so the long 30-character id
  // is both grown into and shrunk from several times.
  for (std::size_t round = 0; round < 3; ++round) {
    for (const std::string& id : ids) {
      // `reused` starts as a `User`, so trying `doc` first makes each successful remake change the
      // type as well as the id or keep the id under a new type.
      for (const auto* type : {&*doc, &*user}) {
        const std::string_view text = type == &*user ? "User" : "Ns::Sub::Doc";
        const std::string before = reused->to_string();
        // Well-formedness alone decides the expected answer here, since the uid has no other
        // holder. Among these ids `\xff` is the one that must be declined.
        const bool plain = orvane_policy::uid_text::well_formed(id);
        if (type->reuse(reused, made_with, id) != plain) faults += "reuse answered wrongly for " + id + "\n";
        if (!plain) {
          if (reused->to_string() != before) faults += "changed for an id that needs reading\n";
          // Skips the update of `made_with`: the uid was left as it was, so it still belongs to
          // the earlier type.
          continue;
        }
        made_with = &type->type();
        same(reused, text, id, "remade");
      }
    }
  }
  EXPECT_EQ(faults.substr(0, 2000), "");
}

}  // namespace
