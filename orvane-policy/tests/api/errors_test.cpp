/*
 * Checks what the public error types report: their kind, message, debug form, help, labels and
 * source text. Most errors are built directly from a kind or from the core error they wrap, so the
 * wording can be checked without finding an input that triggers it; the attribute evaluation error
 * comes from a real failing call. The larger sets of cases are tables walked by a loop, and two of
 * the tests gather their mismatches and assert once at the end. Wrapped errors are checked both
 * for the frame put around the core text and for adding no frame where none belongs.
 */
#include "orvane_policy/api/errors.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "orvane_policy/api/values.h"

namespace {

namespace ast = orvane_policy_core::ast;
namespace ve = orvane_policy_core::validator::diagnostics::validation_errors;
using orvane_policy::PolicySetError;
using orvane_policy::ValidationError;

// Checks the text and debug form that follow from a kind and a policy id. `PstConversion` stands
// outside the table because its text is supplied by the caller and does not follow from the kind.
TEST(PolicySetErrorText, EveryKind) {
  using K = PolicySetError::Kind;
  struct Case {
    K kind;
    std::string text;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {K::AlreadyDefined, "duplicate template or policy id `p 1`", "AlreadyDefined(p 1)"},
      {K::Linking, "unable to link template", "Linking"},
      {K::ExpectedStatic, "expected a static policy, but a template-linked policy was provided", "ExpectedStatic"},
      {K::ExpectedTemplate, "expected a template, but a static policy was provided", "ExpectedTemplate"},
      {K::PolicyNonexistent, "unable to remove static policy `p 1` because it does not exist", "PolicyNonexistent(p 1)"},
      {K::TemplateNonexistent, "unable to remove template `p 1` because it does not exist", "TemplateNonexistent(p 1)"},
      {K::RemoveTemplateWithActiveLinks, "unable to remove policy template `p 1` because it has active links",
       "RemoveTemplateWithActiveLinks(p 1)"},
      {K::RemoveTemplateNotTemplate, "unable to remove policy template `p 1` because it is not a template",
       "RemoveTemplateNotTemplate(p 1)"},
      {K::LinkNonexistent, "unable to unlink policy `p 1` because it does not exist", "LinkNonexistent(p 1)"},
      {K::UnlinkLinkNotLink, "unable to unlink `p 1` because it is not a link", "UnlinkLinkNotLink(p 1)"},
      {K::FromJson, "error deserializing a policy/template from JSON", "FromJson"},
      {K::ToJson, "Error serializing a policy/template to JSON", "ToJson"},
      {K::JsonPolicySet, "error serializing/deserializing policy set to/from JSON", "JsonPolicySet"},
  };
  std::vector<std::string> faults;
  for (const Case& c : cases) {
    // The same id goes to every kind, also to those whose text has no place for it:
    // `AlreadyDefined` shows `p 1` in both forms, while `Linking` shows it in neither. The space
    // in the id shows that it is printed as it stands.
    PolicySetError e = PolicySetError::of(c.kind, "p 1");
    if (e.kind() != c.kind || e.message() != c.text || e.debug_form() != c.debug) {
      faults.push_back(e.debug_form() + ": " + e.message());
    }
  }
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);

  // The given text must come back whole, with no words put before or after it.
  PolicySetError pst = PolicySetError::pst_conversion("invalid key: 1x");
  EXPECT_EQ(pst.kind(), K::PstConversion);
  EXPECT_EQ(pst.message(), "invalid key: 1x");
}

// Wraps core validation errors of different types and checks that each keeps its kind, and that
// help, label and source come through both the error's own accessors and the report made from it.
TEST(ValidationErrorReport, KindHelpAndSource) {
  using K = ValidationError::Kind;
  const ast::PolicyID id("p0");
  auto text = orvane_policy_core::parser::share_source("permit(principal, action, resource) when { f(1) };");
  // The cases in the table share this location. The loop expects its start, 42, back as the start
  // of the one label, and the text it points into back as the source code.
  auto loc = orvane_policy_core::parser::Loc::make(42, 46, text);
  struct Case {
    ValidationError error;
    K kind;
    // An empty value means the error must offer no help at all, which is different from offering
    // an empty text.
    std::optional<std::string> help;
  };
  // Only the last two cases carry help. `FunctionArgumentValidation` passes on the text it was
  // built with, while the constructor case asks the core error for its own help, so that wording
  // is not fixed here, only that it arrives unchanged.
  const std::vector<Case> cases = {
      {ValidationError(ve::UndefinedFunction{loc, id, "f"}), K::UndefinedFunction, std::nullopt},
      {ValidationError(ve::WrongNumberArguments{loc, id, 1, 2}), K::WrongNumberArguments, std::nullopt},
      {ValidationError(ve::EmptySetForbidden{loc, id}), K::EmptySetForbidden, std::nullopt},
      {ValidationError(ve::NoTagsAllowed{loc, id, std::nullopt}), K::NoTagsAllowed, std::nullopt},
      {ValidationError(ve::RecursionLimit{loc, id}), K::RecursionLimit, std::nullopt},
      {ValidationError(ve::FunctionArgumentValidation{loc, id, "bad", "use a literal"}), K::FunctionArgumentValidation,
       "use a literal"},
      {ValidationError(ve::NonLitExtConstructor{loc, id}), K::NonLitExtConstructor,
       ve::NonLitExtConstructor{loc, id}.help()},
  };
  std::vector<std::string> faults;
  for (const Case& c : cases) {
    const ValidationError& e = c.error;
    std::string name = e.message();
    if (e.kind() != c.kind) faults.push_back(name + ": kind");
    if (e.help() != c.help) faults.push_back(name + ": help [" + e.help().value_or("none") + "]");
    if (e.source_code() != *text) faults.push_back(name + ": source");
    // Exactly one label is expected, and it must carry no text of its own: the location is marked
    // and the message does the explaining.
    if (e.labels().size() != 1 || e.labels()[0].loc.start() != 42 || e.labels()[0].label) faults.push_back(name + ": label");
    // The id given to the core error must open the message. The rest of the wording is left open
    // in this loop.
    if (!e.message().starts_with("for policy `p0`, ")) faults.push_back(name + ": message");
    // The report facility gets the same message, help and labels.
    const auto report = e.to_diagnostic();
    if (report.message() != e.message() || report.help() != c.help || report.labels().size() != 1 ||
        report.labels()[0].loc.start() != 42) {
      faults.push_back(name + ": report " + report.developer_form());
    }
  }
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);

  // Without a location there is nothing to quote or mark, so the source is absent and the label
  // list empty, while the message and the severity are still there.
  ValidationError deep(ve::RecursionLimit{std::nullopt, id});
  EXPECT_EQ(deep.message(), "for policy `p0`, recursion limit reached");
  EXPECT_FALSE(deep.source_code().has_value());
  EXPECT_TRUE(deep.labels().empty());
  EXPECT_EQ(deep.severity(), ValidationError::Severity::Error);
}

// Each block wraps one core error and checks the words around it. Where the inner wording is not
// the point, the expected text is put together from the inner error's own message.
TEST(WrappedErrorTexts, ShowTheCoreTextInTheirFrame) {
  using orvane_policy::EntityUid;
  using orvane_policy::RestrictedExpression;
  // `x` is no decimal number, but that only shows when `Entity::create` evaluates the attribute,
  // so the failure arrives as an attribute evaluation error that names the key `t` and the entity.
  std::unordered_map<std::string, RestrictedExpression> attrs;
  attrs.emplace("t", RestrictedExpression::new_decimal("x"));
  auto failed = orvane_policy::Entity::create(EntityUid::from_str(R"(U::"a")").value(), attrs, {});
  ASSERT_FALSE(failed);
  // A copy of the error with the flag turned over, since the failure at hand came from an
  // attribute. The flag alone decides that the frame says `tag`; key, entity and inner error stay
  // the same.
  orvane_policy::EntityAttrEvaluationError as_tag = failed.error();
  as_tag.was_attr = false;
  EXPECT_EQ(as_tag.message(), "in tag `t` of `U::\"a\"`: " + as_tag.err.message());

  // The error holds the offending expression itself and prints it at the end of the text, here the
  // integer literal 1.
  orvane_policy::ContextCreationError not_record(
      orvane_policy::ContextCreationError::NotARecord{ast::Expr(ast::Expr::Lit{ast::Literal(std::int64_t{1})})});
  EXPECT_EQ(not_record.message(), "expression is not a record: 1");
  // The second argument closes the sentence after the key, so `k` and `in context` give "duplicate
  // key `k` in context".
  orvane_policy::ContextCreationError duplicate(ast::ExpressionConstructionError::duplicate_key("k", "in context"));
  EXPECT_EQ(duplicate.message(), "duplicate key `k` in context");

  // An input or output failure shows the given text alone, with no frame.
  orvane_policy::OrvaneSchemaError io(orvane_policy_core::validator::schema::OrvaneSchemaError::Io{"No such file"});
  EXPECT_EQ(io.message(), "No such file");

  namespace os = orvane_policy_core::validator::orvane_schema;
  // The constructor takes the last part of the name first and the namespace after it, so `A` with
  // `{N}` prints as `N::A`, and `B` without a namespace prints bare.
  std::vector<ast::InternalName> names = {ast::InternalName(ast::Id("A"), {ast::Id("N")}),
                                          ast::InternalName(ast::Id("B"))};
  EXPECT_EQ(orvane_policy::ToOrvaneSchemaError{os::NameCollisionsError{names}}.message(),
            "There are name collisions: [N::A, B]");
  EXPECT_EQ(orvane_policy::ToOrvaneSchemaError{os::UnconvertibleEntityTypeShapeError{names}}.message(),
            "The following entities have shapes that cannot be converted to Orvane schema syntax: [N::A, B]");
}

// The error of reading a policy back shows its inner error's text, whatever the kind.
TEST(PolicyFromJsonErrorText, ShowsItsInnerError) {
  using orvane_policy::PolicyFromJsonError;
  using orvane_policy_core::est::FromJsonError;
  struct Case {
    PolicyFromJsonError error;
    std::string text;
    std::string debug;
  };
  // The debug form depends on the inner kind: `MissingOperator` shows its bare name, while the
  // other two repeat their message in parentheses after the name.
  const std::vector<Case> cases = {
      {{FromJsonError::MissingOperator{}},
       "an extension call must name exactly one function, but names none",
       "PolicyFromJsonError { inner: MissingOperator }"},
      {{FromJsonError::UnknownExtensionFunction{"f"}},
       "extension function `f` does not exist",
       "PolicyFromJsonError { inner: UnknownExtensionFunction(extension function `f` does not exist) }"},
      {{FromJsonError::PolicyToTemplate{{}}},
       "expected a template, got a static policy",
       "PolicyFromJsonError { inner: PolicyToTemplate(expected a template, got a static policy) }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(c.error.debug_form(), c.debug);
    // Together with the first check this shows that the outer message is the inner one word for
    // word, with nothing added.
    EXPECT_EQ(c.error.inner.message(), c.text);
  }
}

}  // namespace
