/*
 * Checks evaluation errors apart from any evaluator: each one is built by a factory function and
 * then asked for its message, help, payload and source location. The first test is a table of
 * exact texts, and the later ones cover the diagnostic form, what the factories store, and how a
 * location is replaced. Locations either come in as an argument or are taken from the offending
 * value. Because the texts are compared whole, a change of wording, quoting or punctuation in an
 * error shows up here.
 */
#include "orvane_policy_core/ast/evaluation_error.h"

#include <gtest/gtest.h>

#include <limits>

#include "extensions/ext_test_support.h"

namespace {
using namespace orvane_policy_core;
using namespace orvane_policy_core::evaluator;

using extensions::testing::loc_at;
using extensions::testing::name;
namespace types = ast::types;

// Returns a shared pointer because the factories take the entity in that form. The id `alice`
// prints as `User::"alice"` inside messages.
std::shared_ptr<const ast::EntityUID> user(std::string id) {
  return std::make_shared<const ast::EntityUID>(ast::EntityType(name("User")), ast::Eid(std::move(id)));
}

// The braces pick the vector's iterator-range constructor, since these iterators do not convert to
// strings. The name can coexist with the namespace used in `names::any_entity_type()`, because
// lookup before `::` ignores functions.
std::vector<std::string> names(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

// The `what` label only identifies a row in the failure report. An absent `help` means that the
// error must offer none, which is different from offering an empty text.
struct Case {
  const char* what;
  EvaluationError error;
  std::string message;
  std::optional<std::string> help;
};

TEST(EvaluationErrorText, EveryKindRendersItsMessageAndHelp) {
  // An expression that is still an unknown, so it has no value; the `non-value` row needs one to
  // print.
  ast::Expr residual(ast::Expr::Unknown{ast::Unknown{"u", std::nullopt}});
  // For missing names the arguments are the name looked up, the names that exist, for entities a
  // flag that the other kind (tag or attribute) has that name, and the total. Seven names print as
  // five and `2 more`, while exactly five print without an ellipsis. The flag adds the closing
  // note even when the list is empty. Records differ in quoting: a full list shows quoted, escaped
  // names, but a shortened one shows them bare. A type error puts its expected types in brackets
  // only when there are several. Overflows of operators without their own verb fall back to
  // `perform an operation on`.
  const Case cases[] = {
      {"entity missing", EvaluationError::entity_does_not_exist(user("alice"), std::nullopt),
       "entity `User::\"alice\"` does not exist", std::nullopt},
      {"attribute missing, more than five",
       EvaluationError::entity_attr_does_not_exist(user("a"), "z", names({"a", "b", "c", "d", "e", "f", "g"}), false, 7,
                                                   std::nullopt),
       "`User::\"a\"` does not have the attribute `z`", "available attributes: [a,b,c,d,e, ... (2 more attributes) ]"},
      {"attribute missing, exactly five",
       EvaluationError::entity_attr_does_not_exist(user("a"), "z", names({"a", "b", "c", "d", "e"}), false, 5,
                                                   std::nullopt),
       "`User::\"a\"` does not have the attribute `z`", "available attributes: [a,b,c,d,e]"},
      {"attribute missing, none",
       EvaluationError::entity_attr_does_not_exist(user("a"), "z", {}, false, 0, std::nullopt),
       "`User::\"a\"` does not have the attribute `z`", "`User::\"a\"` does not have any attributes"},
      {"attribute missing, a tag exists",
       EvaluationError::entity_attr_does_not_exist(user("a"), "t", names({"x"}), true, 1, std::nullopt),
       "`User::\"a\"` does not have the attribute `t`",
       "available attributes: [x]; note that a tag (not an attribute) named `t` does exist"},
      {"tag missing, an attribute exists",
       EvaluationError::entity_tag_does_not_exist(user("a"), "t", names({"x", "y"}), true, 2, std::nullopt),
       "`User::\"a\"` does not have the tag `t`",
       "available tags: [x,y]; note that an attribute (not a tag) named `t` does exist"},
      {"tag missing, many tags: the words stay `more attributes`",
       EvaluationError::entity_tag_does_not_exist(user("a"), "t", names({"a", "b", "c", "d", "e", "f"}), false, 6,
                                                  std::nullopt),
       "`User::\"a\"` does not have the tag `t`", "available tags: [a,b,c,d,e, ... (1 more attributes) ]"},
      {"tag missing, none", EvaluationError::entity_tag_does_not_exist(user("a"), "t", {}, true, 0, std::nullopt),
       "`User::\"a\"` does not have the tag `t`",
       "`User::\"a\"` does not have any tags; note that an attribute (not a tag) named `t` does exist"},
      {"record attribute, all listed",
       EvaluationError::record_attr_does_not_exist("z", names({"a", "b\"q"}), 2, std::nullopt),
       "record does not have the attribute `z`", "available attributes: [\"a\", \"b\\\"q\"]"},
      {"record attribute, six",
       EvaluationError::record_attr_does_not_exist("z", names({"a", "b", "c", "d", "e", "f"}), 6, std::nullopt),
       "record does not have the attribute `z`", "available attributes: [a,b,c,d,e, ... (1 more attributes) ]"},
      {"record attribute, none", EvaluationError::record_attr_does_not_exist("z", {}, 0, std::nullopt),
       "record does not have the attribute `z`", "record does not have any attributes"},
      {"lookup",
       EvaluationError::failed_extension_function_lookup(extensions::FuncDoesNotExistError{name("nope"), std::nullopt}),
       "extension function `nope` does not exist", std::nullopt},
      {"type error, one expected", EvaluationError::type_error_single(types::Type::long_type(), ast::Value("s")),
       "type error: expected long, got string", std::nullopt},
      {"type error, two expected",
       EvaluationError::type_error({types::Type::long_type(), types::Type::extension(name("datetime"))},
                                   ast::Value("s")),
       "type error: expected one of [long, datetime], got string", std::nullopt},
      {"type error, entity and advice",
       EvaluationError::type_error_with_advice_single(types::Type::entity(names::any_entity_type()), ast::Value(true),
                                                      "try this"),
       "type error: expected (entity of type `any_entity_type`), got bool", "try this"},
      {"wrong arguments", EvaluationError::wrong_num_arguments(name("ip"), 1, 2),
       "wrong number of arguments provided to extension function `ip`: expected 1, got 2", std::nullopt},
      {"add overflow", EvaluationError::binary_op_overflow(ast::BinaryOp::Add, ast::Value(1), ast::Value(2)),
       "integer overflow while attempting to add the values `1` and `2`", std::nullopt},
      {"subtract overflow", EvaluationError::binary_op_overflow(ast::BinaryOp::Sub, ast::Value(1), ast::Value(2)),
       "integer overflow while attempting to subtract the values `1` and `2`", std::nullopt},
      {"multiply overflow", EvaluationError::binary_op_overflow(ast::BinaryOp::Mul, ast::Value(1), ast::Value("x")),
       "integer overflow while attempting to multiply the values `1` and `\"x\"`", std::nullopt},
      {"other binary overflow", EvaluationError::binary_op_overflow(ast::BinaryOp::Less, ast::Value(1), ast::Value(2)),
       "integer overflow while attempting to perform an operation on the values `1` and `2`", std::nullopt},
      {"negate overflow",
       EvaluationError::unary_op_overflow(ast::UnaryOp::Neg, ast::Value(std::numeric_limits<std::int64_t>::min())),
       "integer overflow while attempting to negate the value `-9223372036854775808`", std::nullopt},
      {"other unary overflow", EvaluationError::unary_op_overflow(ast::UnaryOp::Not, ast::Value(1)),
       "integer overflow while attempting to perform an operation on the value `1`", std::nullopt},
      {"unlinked slot", EvaluationError::unlinked_slot(ast::SlotId::resource()),
       "template slot `?resource` was not linked", std::nullopt},
      {"execution with advice", EvaluationError::extension_function_execution(name("decimal"), "bad", "advice"),
       "error while evaluating `decimal` extension function: bad", "advice"},
      {"execution without advice", EvaluationError::extension_function_execution(name("offset"), "bad", std::nullopt),
       "error while evaluating `offset` extension function: bad", std::nullopt},
      {"non-value", EvaluationError::non_value(residual), "the expression contains unknown(s): `unknown(\"u\")`",
       "consider using the partial evaluation APIs"},
      {"recursion", EvaluationError::recursion_limit(), "recursion limit reached", std::nullopt},
  };
  // Message and help are checked separately, so one row can add two entries, and every failing row
  // is listed in a single run.
  std::string faults;
  for (const auto& c : cases) {
    if (c.error.message() != c.message) faults += std::string(c.what) + ": message " + c.error.message() + "\n";
    // The comparison is between optionals, so missing help differs from any text. The `(none)` is
    // only for the report.
    if (c.error.help() != c.help) faults += std::string(c.what) + ": help " + c.error.help().value_or("(none)") + "\n";
  }
  EXPECT_EQ(faults, "");
}

// The unknown expression carries no location here, so the label can only come from the location
// passed to the factory.
TEST(EvaluationErrorText, DiagnosticCarriesMessageHelpAndLocation) {
  auto d = EvaluationError::non_value(ast::Expr(ast::Expr::Unknown{ast::Unknown{"u", std::nullopt}}), loc_at(2, 4))
               .to_diagnostic();
  EXPECT_EQ(d.message(), "the expression contains unknown(s): `unknown(\"u\")`");
  EXPECT_EQ(d.help(), "consider using the partial evaluation APIs");
  // Stops the test if the count is wrong, as the next line indexes the first label.
  ASSERT_EQ(d.labels().size(), 1u);
  EXPECT_EQ(d.labels()[0].loc.start(), 2u);
}

// The factory cuts the list, but the total is passed separately and stored as given. That keeps
// the number of omitted names available to the help text: 7 minus 5 gives the `2 more` seen in the
// table.
TEST(EvaluationErrorConstruction, KeepsOnlyTheFirstFiveNamesAndTheTotal) {
  auto e = EvaluationError::entity_attr_does_not_exist(user("a"), "z", names({"a", "b", "c", "d", "e", "f", "g"}),
                                                       false, 7, std::nullopt);
  const auto* payload = e.get_if<EntityAttrDoesNotExistError>();
  // `get_if` gives a null pointer when the error holds another kind, so the test must stop before
  // reading the fields.
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->available_attrs_or_tags, names({"a", "b", "c", "d", "e"}));
  EXPECT_EQ(payload->total_attrs_or_tags, 7u);
  EXPECT_TRUE(payload->was_attr);
  // Records have a payload type of their own, and the same limit of five applies to it: six names
  // go in and five stay.
  auto r = EvaluationError::record_attr_does_not_exist("z", names({"a", "b", "c", "d", "e", "f"}), 6, std::nullopt);
  EXPECT_EQ(r.get_if<RecordAttrDoesNotExistError>()->available_attrs.size(), 5u);
}

// The factory receives only the expected type and the value. The actual type, long for 7, and the
// location starting at 3 must therefore both be derived from that value.
TEST(EvaluationErrorConstruction, TypeErrorsTakeTheValuesTypeAndLocation) {
  ast::Value located(ast::Value(7).with_loc(loc_at(3, 5)));
  auto e = EvaluationError::type_error_single(types::Type::string_type(), located);
  ASSERT_TRUE(e.source_loc().has_value());
  EXPECT_EQ(e.source_loc()->start(), 3u);
  EXPECT_EQ(e.get_if<TypeError>()->actual, types::Type::long_type());
  EXPECT_EQ(e.which(), EvaluationErrorKind::TypeError);
}

// Each error goes through three states: no location, a location that starts at 1, and no location
// again. This guards against a kind whose payload is overlooked when the location is replaced.
TEST(EvaluationErrorLocation, ReplacingSetsOrDropsTheLocationOfEveryKind) {
  // None of these may start with a location, so the factories get `std::nullopt` or no location,
  // and the values and expressions inside carry none. A new kind of error needs a row here to be
  // covered.
  std::vector<EvaluationError> all = {
      EvaluationError::entity_does_not_exist(user("a"), std::nullopt),
      EvaluationError::entity_attr_does_not_exist(user("a"), "z", {}, false, 0, std::nullopt),
      EvaluationError::record_attr_does_not_exist("z", {}, 0, std::nullopt),
      EvaluationError::failed_extension_function_lookup(extensions::FuncDoesNotExistError{name("f"), std::nullopt}),
      EvaluationError::type_error_single(types::Type::long_type(), ast::Value(true)),
      EvaluationError::wrong_num_arguments(name("ip"), 1, 2),
      EvaluationError::binary_op_overflow(ast::BinaryOp::Add, ast::Value(1), ast::Value(2)),
      EvaluationError::unary_op_overflow(ast::UnaryOp::Neg, ast::Value(1)),
      EvaluationError::unlinked_slot(ast::SlotId::principal()),
      EvaluationError::extension_function_execution(name("x"), "m", std::nullopt),
      EvaluationError::non_value(ast::Expr(ast::Expr::Unknown{ast::Unknown{"u", std::nullopt}})),
      EvaluationError::recursion_limit(),
  };
  std::string faults;
  for (const auto& e : all) {
    if (e.source_loc()) faults += e.message() + ": located before\n";
    // Called on a const element, so it yields a new error and leaves `e` as it was for the
    // comparison below.
    auto located = e.with_maybe_source_loc(loc_at(1, 2));
    // The presence check comes first, so a missing location is reported and not dereferenced.
    if (!located.source_loc() || located.source_loc()->start() != 1) faults += e.message() + ": not located\n";
    // Equality ignores the location: two errors that differ only in where they occurred count as
    // equal.
    if (!(located == e)) faults += e.message() + ": changed by the location\n";
    // Uses the call on a temporary, passing on ownership of `located`, which is not read again
    // afterwards. An empty optional must erase the old location, not mean that it should be kept.
    auto dropped = std::move(located).with_maybe_source_loc(std::nullopt);
    if (dropped.source_loc()) faults += e.message() + ": location kept\n";
  }
  EXPECT_EQ(faults, "");
}

// Help depends on the kind of error: the advice about partial evaluation comes with a non-value
// error although the caller supplies no text, while the other two kinds here give an empty
// optional.
TEST(EvaluationErrorHelp, RecursionLimitHasNoneNonValueAlwaysHasOne) {
  EXPECT_FALSE(EvaluationError::recursion_limit().help().has_value());
  EXPECT_TRUE(EvaluationError::non_value(ast::Expr(ast::Expr::Unknown{ast::Unknown{"u", std::nullopt}})).help());
  EXPECT_FALSE(EvaluationError::entity_does_not_exist(user("a"), std::nullopt).help().has_value());
}

}  // namespace
