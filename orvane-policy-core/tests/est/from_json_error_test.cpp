// The tree's conversion error: its twelve kinds in order with their texts and debug forms, and
// the two places the printer makes one (malformed calls, the extension lookup).
#include "orvane_policy_core/est/from_json_error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "est/est_test_support.h"
#include "orvane_policy_core/parser/text_to_cst.h"

namespace {

using namespace est_test;
using orvane_policy_core::est::FromJsonError;
namespace est = orvane_policy_core::est;
namespace parser = orvane_policy_core::parser;
namespace json = orvane_policy_core::entities::json;

// One row of the table: an error value with the position, message and debug form it must report.
// The index also picks the matching entry of from_json_error_texts, so it has to be a valid
// position there.
struct Case {
  FromJsonError error;
  std::size_t index;
  std::string message;
  std::string debug;
};

// Builds one row per kind, in index order from 0 to 11. The two parser errors come in as arguments
// because the caller obtains them from real failed parses. The row for bad_type takes its expected
// text from that same error, so it checks how the text is wrapped and not its wording.
std::vector<Case> cases(const parser::UnescapeErrors& unescape, const parser::ParseErrors& bad_type) {
  using E = FromJsonError;
  namespace pe = parser::parse_errors;
  using Ctx = json::JsonDeserializationErrorContext;
  // The uid's own printed form is used in both expected texts of the InvalidActionType row, so
  // that row does not depend on how a uid is spelled.
  const std::string uid_text = uid({}, "User", "a").to_string();
  return {
      {E::JsonDeserializationError{json::JsonDeserializationError::duplicate_key(Ctx(Ctx::Context{}), "k")}, 0,
       "while parsing context, duplicate key `k` in record",
       "JsonDeserializationError(while parsing context, duplicate key `k` in record)"},
      {E::TemplateToPolicy{pe::ExpectedStaticPolicy{ast::Slot{ast::SlotId::principal(), std::nullopt}}}, 1,
       "expected a static policy, got a template containing the slot ?principal",
       "TemplateToPolicy(expected a static policy, got a template containing the slot ?principal)"},
      {E::PolicyToTemplate{pe::ExpectedTemplate{}}, 2, "expected a template, got a static policy",
       "PolicyToTemplate(expected a template, got a static policy)"},
      {E::InvalidSlotName{}, 3, "invalid slot name or slot used in wrong position", "InvalidSlotName"},
      {E::ActionSlot{}, 4, "the action scope cannot hold a template slot", "ActionSlot"},
      {E::SlotsInConditionClause{pe::SlotsInConditionClause{ast::Slot{ast::SlotId::resource(), std::nullopt}, "when"}},
       5, "found template slot ?resource in a `when` clause",
       "SlotsInConditionClause(found template slot ?resource in a `when` clause)"},
      {E::MissingOperator{}, 6, "an extension call must name exactly one function, but names none", "MissingOperator"},
      {E::MultipleOperators{{"f", "a::g"}}, 7, "an extension call must name exactly one function, but names `f`, `a::g`",
       "MultipleOperators { ops: [f, a::g] }"},
      // Every fault is kept; the first is shown, as a list of parse errors shows its first.
      {E::UnescapeError{unescape}, 8,
       "the input `\\q` is not a valid escape", "UnescapeError(the input `\\q` is not a valid escape)"},
      {E::InvalidEntityType{bad_type}, 9, bad_type.message(), "InvalidEntityType(" + bad_type.message() + ")"},
      {E::UnknownExtensionFunction{"frobnicate"}, 10, "extension function `frobnicate` does not exist",
       "UnknownExtensionFunction(extension function `frobnicate` does not exist)"},
      {E::InvalidActionType{pe::InvalidActionType{{std::make_shared<const ast::EntityUID>(uid({}, "User", "a"))}}}, 11,
       "expected an entity uid with type `Action` but got `" + uid_text + "`",
       "InvalidActionType(expected an entity uid with type `Action` but got `" + uid_text + "`)"},
  };
}

// Mismatches are collected in one string and compared at the end, so a single run reports each
// kind that is off instead of stopping at the first.
TEST(FromJsonError, KindsInOrderWithTheirTexts) {
  // The text holds two unknown escapes, `\q` and `\y`, among plain letters. The message is
  // expected to show `\q`, while the payload must keep both.
  auto unescape = parser::to_unescaped_string("a\\qb\\yc");
  ASSERT_FALSE(unescape);
  auto bad_type = parser::parse_name("1x");
  ASSERT_FALSE(bad_type);
  std::string faults;
  const std::vector<Case> all = cases(unescape.error(), bad_type.error());
  // An assertion that stops the test, since the loop below reads the text table at c.index; with
  // equal sizes of twelve, the indexes 0 to 11 stay in range.
  ASSERT_EQ(all.size(), std::size(est::from_json_error_texts));
  for (const Case& c : all) {
    const std::string kind(c.error.kind_name());
    if (c.error.index() != c.index) faults += kind + ": index " + std::to_string(c.error.index()) + "\n";
    // The kind name is compared with the library's own table, which ties the order of that table
    // to the order of the error's alternatives.
    if (kind != est::from_json_error_texts[c.index].kind) faults += kind + ": kind name\n";
    if (c.error.message() != c.message) faults += kind + ": message " + c.error.message() + "\n";
    if (c.error.debug_form() != c.debug) faults += kind + ": debug " + c.error.debug_form() + "\n";
  }
  EXPECT_EQ(faults, "");
  // The entity type's parse error shows as the parse errors do.
  EXPECT_FALSE(bad_type.error().message().empty());
  // All faults of an escape text are carried, in order.
  ASSERT_NE(all[8].error.as<FromJsonError::UnescapeError>(), nullptr);
  // Two faults are expected, one for `\q` and one for `\y`, although the message of this row names
  // just the first. The null check above must come before this dereference.
  EXPECT_EQ(all[8].error.as<FromJsonError::UnescapeError>()->errors.size(), 2u);
}

// Runs the lookup that can fail and the style the printer uses side by side, so that both agree on
// known names and differ only in how they treat unknown ones.
TEST(FromJsonError, ExtensionLookupNamesUnknownFunctions) {
  struct Lookup {
    std::string name;
    std::optional<est::CallStyle> style;  // none: UnknownExtensionFunction
  };
  // The whole name is matched: `lessThan` is a known method, yet `a::lessThan` is unknown because
  // of its qualifier, and so is the empty name.
  const Lookup lookups[] = {
      {"ip", est::CallStyle::FunctionStyle},      {"decimal", est::CallStyle::FunctionStyle},
      {"isIpv4", est::CallStyle::MethodStyle},    {"lessThan", est::CallStyle::MethodStyle},
      {"toDays", est::CallStyle::MethodStyle},    {"frobnicate", std::nullopt},
      {"a::lessThan", std::nullopt},              {"", std::nullopt},
  };
  std::string faults;
  for (const Lookup& l : lookups) {
    auto found = est::lookup_call_style(l.name);
    if (l.style) {
      if (!found || *found != *l.style) faults += l.name + ": style\n";
      if (est::call_style_of(l.name) != *l.style) faults += l.name + ": printed style\n";
      // A row with a style ends here, because the checks below read the error, which a successful
      // lookup does not hold.
      continue;
    }
    if (found) {
      faults += l.name + ": found\n";
      continue;
    }
    // The payload must carry the name exactly as it was asked for, including the empty one, and
    // the message then puts it between backticks.
    const auto* unknown = found.error().as<FromJsonError::UnknownExtensionFunction>();
    if (!unknown || unknown->name != l.name) faults += l.name + ": payload\n";
    if (found.error().message() != "extension function `" + l.name + "` does not exist") faults += l.name + ": text\n";
    // The printer writes an unknown name as a function.
    if (est::call_style_of(l.name) != est::CallStyle::FunctionStyle) faults += l.name + ": printed style\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(FromJsonError, MalformedCallsAreItsOperatorKinds) {
  // A default call has an empty calls map, so there is no function name to print and the
  // conversion gives an error that wraps MissingOperator.
  auto none = est::to_text(Expr(est::ExtFuncCall{}));
  ASSERT_FALSE(none);
  ASSERT_TRUE(none.error().from_json_error());
  EXPECT_NE(none.error().from_json_error()->as<FromJsonError::MissingOperator>(), nullptr);

  // Two names in one call are one too many, even though both argument lists are empty. The names
  // are inserted in alphabetical order, so the expected list fits insertion order and sorted order
  // alike.
  est::ExtFuncCall two;
  two.calls.emplace("f", std::vector<Expr>{});
  two.calls.emplace("g", std::vector<Expr>{});
  auto both = est::to_text(Expr(two));
  ASSERT_FALSE(both);
  // The optional is kept in a local because ops points into it and is read again after this
  // statement.
  const std::optional<FromJsonError> several = both.error().from_json_error();
  ASSERT_TRUE(several);
  const auto* ops = several->as<FromJsonError::MultipleOperators>();
  ASSERT_NE(ops, nullptr);
  EXPECT_EQ(ops->ops, (std::vector<std::string>{"f", "g"}));
  // The print error embeds the debug form, with bare names in brackets, and not the message form,
  // which would list them in backticks.
  EXPECT_EQ(both.error().message(),
            "internal error: called `Result::unwrap()` on an `Err` value: MultipleOperators { ops: [f, g] }");

  // Other print failures are no conversion error.
  EXPECT_FALSE(est::PrintError::recursion_limit().from_json_error());
}

}  // namespace
