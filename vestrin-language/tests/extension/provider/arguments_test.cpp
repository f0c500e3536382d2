/*
 * Checks how provider arguments become values and how a field path loses its leading context
 * segments. event_with builds a request whose context and principal vary while the stored entity
 * stays the same; path and show wrap the argument going in and the value coming out. A table pairs
 * arguments with an event and an expected text, and mismatches are gathered so that one failing
 * run reports them together.
 */
#include "vestrin_language/extension/provider/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extension/provider/show_value.h"

namespace {

namespace ast = vestrin_language::extension::provider::ast;
using vestrin_language::api::resolve_field_path;
using vestrin_language::api::resolve_provider_arg;
using vestrin_language::interpreter::value::Event;
using vestrin_language::interpreter::value::EventData;
using vestrin_language::interpreter::value::Record;
using vestrin_language::interpreter::value::Value;

ast::Arg path(std::vector<std::string> segments) { return ast::Arg{ast::FieldPathArg{std::move(segments)}}; }

std::string show(const Value& value) { return provider_test::show_value(value); }

// The alice entity is stored even when with_principal is false, so a principal path then gives
// null because the request names no principal, not because the entity is absent. alice has no `id`
// attribute, which leaves the principal.id row to the fallback on the entity's own id.
EventData event_with(Record context, bool with_principal) {
  auto builder = Event::builder("App::Action::\"view\"", "request");
  if (with_principal) builder = std::move(builder).principal("App::User::\"alice\"");
  Event event = std::move(builder).resource("App::Doc::\"d1\"").take();
  event.data.request_context = std::move(context);
  vestrin_language::interpreter::value::EntityRecord alice;
  Record address;
  address.insert("city", Value::string("Oslo"));
  alice.attributes.insert("address", Value::record(address));
  alice.attributes.insert("name", Value::string("Alice"));
  event.data.entities.emplace("App::User::\"alice\"", std::move(alice));
  return event.data;
}

TEST(ProviderArguments, ResolvesEveryKind) {
  Record input;
  input.insert("x", Value::long_(5));
  Record context;
  context.insert("input", Value::record(input));
  context.insert("flag", Value::boolean(false));
  const EventData event = event_with(context, true);

  // The input record exists here but lacks x, while the context holds x at its top level. For
  // context.input.x the nested lookup fails, then the last segment x is looked up in the context
  // itself and gives true; the bare event has neither, so the same path gives null.
  Record empty_input;
  empty_input.insert("unrelated", Value::long_(0));
  Record fallback_context;
  fallback_context.insert("input", Value::record(empty_input));
  fallback_context.insert("x", Value::boolean(true));
  const EventData fallback = event_with(fallback_context, false);
  const EventData bare = event_with({}, false);

  struct Case {
    std::string what;
    ast::Arg arg;
    // Points at one of the events above, which must stay alive for as long as the table is read.
    const EventData* event;
    std::string expected;
  };
  // A path that steps into a boolean, an empty path and a path of context alone resolve to null
  // instead of failing.
  const std::vector<Case> cases = {
      {"string", ast::Arg{ast::StringArg{"hi"}}, &event, "'hi'"},
      {"long", ast::Arg{ast::LongArg{INT64_MIN}}, &event, "-9223372036854775808"},
      {"decimal kept as text", ast::Arg{ast::DecimalArg{"1.500"}}, &event, "decimal(1.500)"},
      {"bool", ast::Arg{ast::BoolArg{true}}, &event, "true"},
      {"set", ast::Arg{ast::SetArg{{ast::Arg{ast::LongArg{1}}, path({"context", "flag"})}}}, &event, "[1, false]"},
      {"principal alone", path({"principal"}), &event, "entity App::User::alice"},
      {"resource alone", path({"resource"}), &event, "entity App::Doc::d1"},
      {"principal attribute", path({"principal", "name"}), &event, "'Alice'"},
      {"principal nested attribute", path({"principal", "address", "city"}), &event, "'Oslo'"},
      {"principal id fallback", path({"principal", "id"}), &event, "'alice'"},
      {"principal missing attribute", path({"principal", "age"}), &event, "null"},
      {"no principal", path({"principal", "name"}), &bare, "null"},
      {"context path", path({"context", "input", "x"}), &event, "5"},
      {"repeated context", path({"context", "context", "input", "x"}), &event, "5"},
      {"whole record", path({"context", "input"}), &event, "{x: 5}"},
      {"last-segment fallback", path({"context", "input", "x"}), &fallback, "true"},
      {"neither", path({"context", "input", "x"}), &bare, "null"},
      {"through a non-record", path({"context", "flag", "x"}), &event, "null"},
      {"only context", path({"context"}), &event, "null"},
      {"empty path", path({}), &event, "null"},
  };
  std::string faults;
  for (const auto& c : cases) {
    const std::string got = show(resolve_provider_arg(c.arg, *c.event));
    if (got != c.expected) faults += c.what + ": gave " + got + ", want " + c.expected + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(ProviderArguments, FieldPathDropsLeadingContextOnly) {
  const std::vector<std::string> a = {"context", "user", "name"};
  EXPECT_EQ(resolve_field_path(a), (std::vector<std::string>{"user", "name"}));
  const std::vector<std::string> b = {"principal", "name"};
  EXPECT_EQ(resolve_field_path(b), b);
  // Both leading context segments go, but the one after x stays: stripping stops at the first
  // segment with another name.
  const std::vector<std::string> c = {"context", "context", "x", "context"};
  EXPECT_EQ(resolve_field_path(c), (std::vector<std::string>{"x", "context"}));
}

}  // namespace
