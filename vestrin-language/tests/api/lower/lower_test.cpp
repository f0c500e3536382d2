// The lowering driver: lowered policy text and augmented schema text for whole sources, policy
// ids and spans, clause joining, annotations, the hoisted tables, and which error wins.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "orvane_policy_core/validator/orvane_schema/printer.h"
#include "vestrin_language/api/lower/lower.h"
#include "vestrin_language/event_schema/parse.h"
#include "vestrin_language/extension/provider/declarations.h"

namespace vestrin_language::api {
namespace {

const std::string base_schema =
    "entity User;\n"
    "entity Doc;\n"
    "type Ctx = { ip: String };\n"
    "action \"view\" appliesTo { principal: [User], resource: [Doc], context: Ctx };\n"
    "action \"edit\" appliesTo { principal: [User], resource: [Doc], context: { reason: String } };\n"
    "action \"admin\";\n";

policy_set::ParsedPolicySet parse(const std::string& text, service_schema::ServiceSchema service = {}) {
  auto parsed = policy_set::ParsedPolicySet::parse(text, service);
  if (!parsed) {
    ADD_FAILURE() << text << ": " << parsed.error().display();
    return {};
  }
  return *std::move(parsed);
}

// The policy text, or the error's debug form with the text it blames.
std::string outcome(const std::expected<Lowered, Error>& lowered, const error::SourceText& source) {
  if (!lowered) {
    std::string out = "error: " + lowered.error().debug_form();
    if (const auto* o = lowered.error().as<Error::Orvaneify>(); o && o->error.loc()) {
      const auto& span = o->error.loc()->span;
      out += " @ " + source->substr(span.offset, span.length);
    }
    return out;
  }
  auto text = policy_set_text(*lowered->policy_set);
  return text ? *text : "print error: " + text.error();
}

std::string lower_text(const std::string& text, const std::string& schema = base_schema,
                       std::optional<std::string_view> distincter = std::nullopt) {
  auto parsed = parse(text);
  return outcome(lower(parsed, schema, distincter), parsed.source);
}

std::string schema_text(const Lowered& lowered) {
  auto text = orvane_policy_core::validator::orvane_schema::json_schema_to_orvane_schema_str(*lowered.schema_fragment);
  return text ? *text : "print error: " + text.error().message();
}

TEST(Lower, Exploration) {
  std::string text =
      "@id(\"first\") @doc permit(principal is User, action == Action::\"view\", resource) "
      "when { temporal { Action::\"view\"::request {} } && ns::risk(context.ip) > 3 } "
      "unless { principal == resource };\n"
      "forbid(principal, action in [Action::\"edit\"], resource in Doc::\"d\") when { temporal { Action::\"edit\"::request {} } };";
  auto parsed = parse(text);
  auto lowered = lower(parsed, base_schema);
  std::cout << outcome(lowered, parsed.source) << "\n";
  if (lowered) std::cout << schema_text(*lowered) << "\n";
}

}  // namespace
}  // namespace vestrin_language::api
