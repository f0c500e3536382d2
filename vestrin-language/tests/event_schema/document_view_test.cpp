// The schema document seen through the derivation view: what each query answers, and
// derivation over a document end to end.
#include "vestrin_language/event_schema/document_view.h"

#include <gtest/gtest.h>

#include "support.h"
#include "vestrin_language/event_schema/derive.h"
#include "vestrin_language/event_schema/parse.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::event_schema;
namespace testing = vestrin_language::event_schema::testing;

using namespace testing;
namespace opc = orvane_policy_core;
namespace js = opc::validator::json_schema;
using opc::validator::schema::RawName;
using Type = js::Type<RawName>;

// The result is dereferenced unchecked, so the text must be a valid name in normal form. The same
// holds for the identifiers passed to `uid`.
RawName raw(std::string_view text) { return *RawName::from_normalized_str(text); }
opc::ast::UnreservedId uid(std::string_view text) {
  return *opc::ast::UnreservedId::try_from(opc::ast::Id(std::string(text)));
}
// The attribute name acts as a switch: the last constructor argument is false for `opt` and true
// for every other name.
Type rec(std::initializer_list<std::pair<std::string, Type>> attributes, bool open = false) {
  js::AttributesMap<RawName> map;
  for (const auto& [name, type] : attributes) map.emplace(name, js::TypeOfAttribute<RawName>(type, {}, name != "opt"));
  return Type::record(std::move(map), open);
}

// Looks up or creates, so a bare call such as `ns(doc, "App")` declares a namespace without
// contents. The empty name maps to the `nullopt` key, which is the unnamed namespace.
js::NamespaceDefinition<RawName>& ns(PolicySchemaDocument& doc, std::string_view name) {
  std::optional<opc::ast::Name> key;
  if (!name.empty()) key = *opc::ast::Name::try_from(raw(name).name());
  return doc.namespaces[key];
}
// The context decides whether there is an applies-to part at all: without one, the principals and
// resources passed in are ignored.
void action(PolicySchemaDocument& doc, std::string_view space, std::string id, std::optional<Type> context,
            std::vector<std::string_view> principals = {"User"}, std::vector<std::string_view> resources = {"Doc"}) {
  js::ActionType<RawName> a;
  if (context) {
    js::ApplySpec<RawName> spec{{}, {}, {*context}};
    for (auto p : principals) spec.principal_types.push_back(raw(p));
    for (auto r : resources) spec.resource_types.push_back(raw(r));
    a.applies_to = std::move(spec);
  }
  ns(doc, space).actions.emplace(std::move(id), std::move(a));
}
// `emplace` keeps an existing entry, so declaring a name twice in one namespace leaves the first
// type in place.
void common(PolicySchemaDocument& doc, std::string_view space, std::string_view name, Type type) {
  ns(doc, space).common_types.emplace(*js::CommonTypeId::make(uid(name)), js::CommonType<RawName>{std::move(type), {}, {}});
}
void entity(PolicySchemaDocument& doc, std::string_view space, std::string_view name) {
  js::StandardEntityType<RawName> standard{{}, {rec({})}, std::nullopt};
  ns(doc, space).entity_types.emplace(uid(name), js::EntityType<RawName>{std::move(standard), {}, {}});
}

// A type as derivation sees it, as text: records as {a: ..., b: ...}, references as &Name.
std::string shown(const SchemaType& type) {
  // References are printed and not followed, so cyclic types cannot make the recursion endless.
  // The `&` tells a reference from a type that was already turned into text.
  if (const auto* reference = std::get_if<SchemaType::Reference>(&type.kind)) return "&" + reference->name;
  if (const auto* other = std::get_if<SchemaType::Other>(&type.kind)) return other->printed;
  std::string out = "{";
  for (const auto& attribute : std::get<SchemaType::Record>(type.kind).attributes) {
    // The opening brace counts as one character, so a size above 1 means an attribute has been
    // written and a comma is due.
    out += (out.size() > 1 ? ", " : "") + attribute.name + ": " + shown(attribute.type);
  }
  return out + "}";
}

PolicySchemaDocument sample() {
  PolicySchemaDocument doc;
  common(doc, "", "Ctx", rec({{"input", Type::common_type_ref(raw("In"))}, {"opt", Type::long_()}}));
  // Covers the ways a type can be named: a name that may be an entity or a common type, a set
  // holding a record, an extension type and a definite entity type.
  common(doc, "", "In", rec({{"who", Type::entity_or_common(raw("User"))},
                             {"tags", Type::set(rec({{"k", Type::string()}}))},
                             {"ip", Type::extension(uid("ipaddr"))},
                             {"owner", Type::entity(raw("App::User"))}}));
  entity(doc, "", "User");
  action(doc, "", "write", Type::common_type_ref(raw("Ctx")), {"User", "App::User"});
  action(doc, "", "read", std::nullopt);
  entity(doc, "App::Sub", "Doc");
  action(doc, "App::Sub", "go", rec({}));
  // `App` is created last and stays empty, so the ordering check cannot pass by insertion order,
  // and there is a namespace without actions to query.
  ns(doc, "App");
  return doc;
}

TEST(DocumentView, AnswersFromTheDocument) {
  const PolicySchemaDocument doc = sample();
  auto view = DocumentSchemaView::make(doc);
  ASSERT_TRUE(view) << view.error();
  // Namespaces in name order, basename first: `App` before `App::Sub` (`App` < `Sub`).
  EXPECT_EQ(view->namespaces(), (std::vector<std::string>{"", "App", "App::Sub"}));
  EXPECT_EQ(view->actions(""), (std::vector<std::string>{"read", "write"}));
  EXPECT_EQ(view->actions("App"), std::vector<std::string>{});
  // An undeclared namespace answers with an empty list, just as a declared one without actions
  // does; `has_namespace` tells them apart.
  EXPECT_EQ(view->actions("Nope"), std::vector<std::string>{});
  // Null has two meanings here: `read` exists without an applies-to part, and `nope` on the next
  // line does not exist.
  EXPECT_EQ(view->applies_to("", "read"), nullptr);
  EXPECT_EQ(view->applies_to("", "nope"), nullptr);
  const AppliesTo* write = view->applies_to("", "write");
  ASSERT_NE(write, nullptr);
  EXPECT_EQ(write->principal_types, (std::vector<std::string>{"User", "App::User"}));
  EXPECT_EQ(write->resource_types, std::vector<std::string>{"Doc"});
  EXPECT_EQ(shown(write->context), "&Ctx");
  EXPECT_EQ(shown(view->applies_to("App::Sub", "go")->context), "{}");

  ASSERT_NE(view->common_type("", "In"), nullptr);
  // Attributes come out by name, not as declared. `User` stays a reference because it could still
  // be a common type, while the definite entity `App::User` is already text. The set is printed as
  // a whole, line breaks of its inner record included.
  EXPECT_EQ(shown(*view->common_type("", "In")),
            "{ip: __orvane::ipaddr, owner: App::User, tags: Set<{\n  k: __orvane::String\n}>, who: &User}");
  EXPECT_EQ(shown(*view->common_type("", "Ctx")), "{input: &In, opt: __orvane::Long}");
  EXPECT_EQ(view->common_type("App", "In"), nullptr);
  EXPECT_EQ(view->common_type("Nope", "In"), nullptr);

  EXPECT_TRUE(view->has_namespace("App::Sub"));
  EXPECT_FALSE(view->has_namespace("Sub"));
  EXPECT_TRUE(view->has_entity_type("App::Sub", "Doc"));
  EXPECT_FALSE(view->has_entity_type("", "Doc"));
  EXPECT_FALSE(view->has_entity_type("Nope", "Doc"));

  EXPECT_EQ(view->namespace_name_error("App::Sub"), std::nullopt);
  EXPECT_NE(view->namespace_name_error("App :: Sub"), std::nullopt);  // not in normal form
  EXPECT_NE(view->namespace_name_error("1x"), std::nullopt);
  // Well formed as a name, but refused because it is reserved.
  EXPECT_NE(view->namespace_name_error("__orvane"), std::nullopt);
}

// The one-pass list of applies-to parts is the per-action answer, action by action, in every
// namespace (one without actions, and one the document lacks, give empty lists).
TEST(DocumentView, AppliesToEachIsAppliesToInActionOrder) {
  PolicySchemaDocument doc = sample();
  for (int i = 0; i < 12; ++i) {
    // Ids whose text order differs from their insertion order; every third has no applies-to.
    std::optional<Type> context;
    // Leaves out i = 0, 3, 6 and 9, which are a11, a8, a5 and a2.
    if (i % 3 != 0) context = rec({});
    action(doc, "App", "a" + std::to_string(11 - i), context, {i % 2 ? "User" : "App::User"});
  }
  auto view = DocumentSchemaView::make(doc);
  ASSERT_TRUE(view) << view.error();
  for (std::string_view space : {"", "App", "App::Sub", "Nope"}) {
    SCOPED_TRACE(std::string(space));
    std::vector<std::string> actions = view->actions(space);
    std::vector<const AppliesTo*> each = view->applies_to_each(space);
    // Actions without applies-to must keep their place as null; were they skipped, the sizes would
    // differ and the index would pair the wrong entries.
    ASSERT_EQ(each.size(), actions.size());
    for (std::size_t a = 0; a < actions.size(); ++a) {
      // Compares addresses, so both queries have to hand out the same stored object and not equal
      // copies.
      EXPECT_EQ(each[a], view->applies_to(space, actions[a])) << actions[a];
    }
  }
  EXPECT_EQ(view->applies_to_each("App").size(), 12u);
  // In text order a0, a1, a10, a11, ...: a11 (made first) has no applies-to; a0 is for `User`,
  // a1 for `App::User`.
  const std::vector<const AppliesTo*> in_app = view->applies_to_each("App");
  EXPECT_EQ(in_app[3], nullptr);
  ASSERT_NE(in_app[0], nullptr);
  ASSERT_NE(in_app[1], nullptr);
  EXPECT_EQ(in_app[0]->principal_types, std::vector<std::string>{"User"});
  EXPECT_EQ(in_app[1]->principal_types, std::vector<std::string>{"App::User"});
}

TEST(DocumentView, DerivesOverTheDocument) {
  const PolicySchemaDocument doc = sample();
  auto view = DocumentSchemaView::make(doc);
  ASSERT_TRUE(view) << view.error();
  auto schema = parse_event_schema(DEFAULT_EVENT_SCHEMA);
  ASSERT_TRUE(schema) << schema.error();
  auto derived = derive(*schema, *view);
  ASSERT_TRUE(derived) << derived.error();
  // Three actions, `read`, `write` and `go`, times the three kinds of the default schema; the
  // empty `App` adds nothing.
  ASSERT_EQ(derived->events.size(), 9u);
  const DerivedEvent* write = derived->get({"Action"}, "write", "request");
  ASSERT_NE(write, nullptr);
  std::vector<std::string> paths = write->declared_paths();
  // `Ctx` has no `output`, and its `opt` attribute lies outside `input`, so neither contributes a
  // path.
  EXPECT_EQ(paths, (std::vector<std::string>{"callerPrincipal", "callerResource", "input.ip", "input.owner",
                                             "input.tags", "input.who", "requestId", "sessionId"}));
  // Index 2 is the record alternative, which the next two lines read with `std::get`.
  EXPECT_EQ(write->fields.at("input").kind.index(), 2u);
  EXPECT_EQ(std::get<Record>(write->fields.at("input").kind).children.at("who"), leaf("User"));
  // The definite entity type and the open reference `User` were different kinds in the view but
  // end up as the same kind of leaf.
  EXPECT_EQ(std::get<Record>(write->fields.at("input").kind).children.at("owner"), leaf("App::User"));
  // The action type is the namespace path with `Action` appended.
  EXPECT_NE(derived->get({"App", "Sub", "Action"}, "go", "error"), nullptr);
}

TEST(DocumentView, RefusesATypeWithoutADerivationForm) {
  PolicySchemaDocument doc;
  // The open record sits inside a set, and sets are held as printed text, so the whole type needs
  // a text form. The refusal comes when the view is made, before any query.
  common(doc, "", "Open", Type::set(rec({{"a", Type::long_()}}, true)));
  auto view = DocumentSchemaView::make(doc);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), "internal error: an open record has no schema text form");

  // A document nested beyond the stack's reach is refused, not a crash.
  PolicySchemaDocument deep;
  Type type = Type::long_();
  // Wraps from the inside out and moves the type at each step. `rec` would not serve here, since
  // an initializer list hands out its elements as const and the type built so far would be copied
  // every time.
  for (int i = 0; i < 200000; ++i) {
    js::AttributesMap<RawName> map;
    map.emplace("a", js::TypeOfAttribute<RawName>(std::move(type)));
    type = Type::record(std::move(map));
  }
  common(deep, "", "Deep", std::move(type));
  auto refused = DocumentSchemaView::make(deep);
  ASSERT_FALSE(refused);
  // The refusal is an ordinary error value, so callers handle it like the open record above.
  EXPECT_EQ(refused.error(), "recursion limit reached");
}

TEST(DeriveFromText, ReadsThePolicySchemaText) {
  auto schema = parse_event_schema("event <A>::e { ...inputs(A), who: principalType(A) }");
  ASSERT_TRUE(schema) << schema.error();
  // This overload parses the policy schema text itself, so both parse and derivation failures
  // reach the caller through the one result.
  const std::string_view text = R"(
    type Ctx = { input: { path: String, n: Set<Long> } };
    entity User;
    action "write" appliesTo { principal: [User], resource: User, context: Ctx };
    namespace App { action "go"; }
  )";
  auto derived = derive(*schema, text);
  ASSERT_TRUE(derived) << derived.error();
  ASSERT_EQ(derived->events.size(), 2u);
  EXPECT_EQ(derived->events[0].action, "write");
  // Types read from text keep the spelling of the source, `String` and `Set<Long>`, without the
  // reserved prefix seen with the types built by hand.
  EXPECT_EQ(leaves_of(derived->events[0]), "input.n: Set<Long>, input.path: String, who: [User]");
  EXPECT_EQ(derived->events[1].action_type, (std::vector<std::string>{"App", "Action"}));
  // Without applies-to there is nothing to spread, and the principal list is empty, but the named
  // field `who` remains.
  EXPECT_EQ(leaves_of(derived->events[1]), "who: []");

  // The first two fail while the text is read and carry the parse prefix. The third reads well and
  // fails in derivation, so its message has no prefix.
  const std::vector<std::pair<std::string_view, std::string_view>> failures = {
      {"entity", "parse action schema: error parsing schema: unexpected end of input"},
      {"entity A; entity A;", "parse action schema: error parsing schema: `A` is declared twice"},
      {"type T = { input: Ns::Missing }; namespace Ns {} action \"a\" appliesTo { principal: P, resource: R, context: T };",
       "type reference `Ns::Missing` does not resolve to a declared common type"},
  };
  // Mismatches are gathered into one string, so a single run shows each failing case with both its
  // texts.
  std::string faults;
  for (const auto& [policy_text, message] : failures) {
    auto failed = derive(*schema, policy_text);
    std::string got = failed ? std::string("(derived)") : failed.error();
    if (got != message) faults += std::string(policy_text) + "\n  got:  " + got + "\n  want: " + std::string(message) + "\n";
  }
  EXPECT_EQ(faults, "");
}

}  // namespace
