// What the readers and the lowering make of a large generated corpus, held against the outputs
// recorded when they were written: lowered policy text, the augmented schema, policy text read
// back and printed, schema text read and printed, and the messages, locations and expected-token
// lists of every error that broken copies of those texts raise. Work that makes the readers
// faster must leave every byte of this the same.
//
// The outputs are kept as hashes of groups of items (corpus_outputs_golden.h). A group that
// differs prints each of its items' outputs; VESTRIN_PRINT_CORPUS_HASHES=1 prints the table
// anew, for when an output changes on purpose; VESTRIN_PRINT_CORPUS_ITEMS=1 prints every item, to
// compare two builds line by line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "api/lower/corpus.h"
#include "api/lower/corpus_outputs_golden.h"
#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/est/policy.h"
#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"
#include "orvane_policy_core/validator/orvane_schema/from_text.h"
#include "orvane_policy_core/validator/orvane_schema/printer.h"
#include "vestrin_language/api/lower/lower.h"

namespace vestrin_language::api {
namespace {

namespace opc = orvane_policy_core;

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// One output per item, in corpus order.
struct Outputs {
  std::vector<std::string> items;
  void add(std::string text) { items.push_back(std::move(text)); }
};

std::string located(const std::optional<opc::parser::Loc>& loc) {
  if (!loc) return " @ -";
  return " @ " + std::to_string(loc->span.offset) + "+" + std::to_string(loc->span.length);
}

// Every error of a policy text's reading: message, place, expected tokens, help.
std::string describe(const opc::parser::ParseErrors& errors) {
  std::string out;
  for (const auto& e : errors) {
    if (const auto* cst = std::get_if<opc::parser::ToCSTError>(&e.error)) {
      out += "cst: " + cst->message() + located(cst->loc());
      if (const auto* expected = cst->expected()) {
        out += " expected:";
        for (const auto& t : *expected) out += " " + t;
      }
    } else {
      const auto& ast = std::get<opc::parser::ToASTError>(e.error);
      out += "ast: " + ast.to_diagnostic().developer_form() + located(ast.loc);
    }
    out += "\n";
  }
  return out;
}

// A policy text read into both forms and printed back, or its errors.
std::string read_policy(std::string_view text) {
  auto read = opc::parser::cst_to_ast::parse_policy_or_template_to_est_and_ast(std::nullopt, text);
  if (!read) return "error:\n" + describe(read.error());
  auto printed = opc::est::to_text(read->first);
  return (printed ? *printed : std::string("<unprintable>")) + "\n" + opc::ast::to_string(read->second.body().condition());
}

// Schema text read and printed back, or its errors with their diagnostics.
std::string read_schema(std::string_view text) {
  namespace os = opc::validator::orvane_schema;
  auto converted = os::from_orvaneschema_str(text);
  if (!converted) {
    std::string out = "error: " + converted.error().message() + "\n";
    if (const auto* parse = converted.error().as<opc::validator::schema::OrvaneSchemaParseError>()) {
      std::visit([&](const auto& kind) {
        for (const auto& d : kind.errors) out += d.developer_form() + "\n";
      }, parse->errs.kind);
    }
    return out;
  }
  auto printed = os::json_schema_to_orvane_schema_str(converted->fragment);
  return printed ? *printed : "print error: " + printed.error().message();
}

// A Vestrin source lowered and printed, or the error Python would see with its debug form.
std::string lower_source(const std::string& text) {
  service_schema::ServiceSchema service;
  auto parsed = policy_set::ParsedPolicySet::parse(text, service);
  if (!parsed) return "parse: " + parsed.error().display() + "\n" + parsed.error().debug_form();
  auto lowered = lower(*parsed, corpus::schema);
  if (!lowered) return "lower: " + lowered.error().display() + "\n" + lowered.error().debug_form();
  auto printed = policy_set_text(*lowered);
  return printed ? *printed : "print: " + printed.error().display();
}

// Broken copies of a text: cut short at several places, a stray character at several places,
// and the text doubled (so a second item follows where one ends).
std::vector<std::string> broken_copies(const std::string& text) {
  std::vector<std::string> out;
  const std::size_t n = text.size();
  for (std::size_t k = 1; k < 6; ++k) out.push_back(text.substr(0, n * k / 6));
  const char strays[] = {'$', ')', '"', '{', '\\'};
  for (std::size_t k = 0; k < 5; ++k) {
    std::string copy = text;
    copy.insert(n * (k + 1) / 7, 1, strays[k]);
    out.push_back(std::move(copy));
  }
  out.push_back(text + "\n" + text);
  return out;
}

Outputs corpus_outputs() {
  Outputs out;
  // The whole source at once: every policy's lowered text, then the augmented schema.
  const int policies = 600;
  service_schema::ServiceSchema service;
  auto parsed = policy_set::ParsedPolicySet::parse(corpus::source(policies), service);
  EXPECT_TRUE(parsed.has_value());
  if (!parsed) return out;
  auto lowered = lower(*parsed, corpus::schema);
  EXPECT_TRUE(lowered.has_value()) << lowered.error().display();
  if (!lowered) return out;
  // Each policy's text, as the set's text writes it.
  std::vector<std::string> lines;
  for (const auto& [id, policy] : lowered->policy_set->policies()) {
    auto tree = opc::est::from_ast(policy);
    auto printed = tree ? opc::est::to_text(*tree) : std::expected<std::string, opc::est::PrintError>();
    lines.push_back(printed ? *printed : "<unprintable>");
  }
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(policies));
  std::string joined;
  for (const auto& line : lines) joined += (joined.empty() ? "" : "\n") + line;
  EXPECT_EQ(policy_set_text(*lowered).value_or("<failed>"), joined);
  for (const auto& line : lines) out.add(line);
  auto schema = opc::validator::orvane_schema::json_schema_to_orvane_schema_str(*lowered->schema_fragment);
  out.add(schema ? *schema : "print error");

  // Each lowered policy read back, and broken copies of the first few dozen.
  for (const auto& line : lines) out.add(read_policy(line));
  for (std::size_t i = 0; i < 48; ++i)
    for (const auto& copy : broken_copies(lines[i])) out.add(read_policy(copy));

  // Single Vestrin policies of every shape, whole and broken.
  for (int i = 0; i < 36; ++i) {
    const std::string source = corpus::policy(i);
    out.add(lower_source(source));
    for (const auto& copy : broken_copies(source)) out.add(lower_source(copy));
  }

  // The schema text, whole and broken at many places.
  out.add(read_schema(corpus::schema));
  const std::size_t n = corpus::schema.size();
  for (std::size_t k = 1; k < 40; ++k) out.add(read_schema(corpus::schema.substr(0, n * k / 40)));
  for (const auto& copy : broken_copies(corpus::schema)) out.add(read_schema(copy));
  return out;
}

// Built once for both tests.
const Outputs& outputs_once() {
  static const Outputs outputs = corpus_outputs();
  return outputs;
}

TEST(CorpusOutputs, StayAsRecorded) {
  const Outputs& outputs = outputs_once();
  ASSERT_FALSE(outputs.items.empty());
  const std::size_t groups = (outputs.items.size() + golden::group_size - 1) / golden::group_size;
  std::vector<std::uint64_t> hashes(groups);
  for (std::size_t g = 0; g < groups; ++g) {
    std::string joined;
    for (std::size_t i = g * golden::group_size; i < std::min(outputs.items.size(), (g + 1) * golden::group_size); ++i)
      joined += outputs.items[i] + '\x1f';
    hashes[g] = fnv1a(joined);
  }
  if (const char* print = std::getenv("VESTRIN_PRINT_CORPUS_ITEMS"); print && std::string(print) == "1")
    for (std::size_t i = 0; i < outputs.items.size(); ++i) std::cout << "item " << i << ":\n" << outputs.items[i] << "\n";
  if (const char* print = std::getenv("VESTRIN_PRINT_CORPUS_HASHES"); print && std::string(print) == "1") {
    std::cout << "inline constexpr std::size_t item_count = " << outputs.items.size() << ";\n";
    std::cout << "inline constexpr std::uint64_t group_hashes[] = {\n";
    for (std::size_t g = 0; g < groups; ++g) std::cout << "    0x" << std::hex << hashes[g] << std::dec << "ull,\n";
    std::cout << "};\n";
  }
  ASSERT_EQ(outputs.items.size(), golden::item_count);
  ASSERT_EQ(groups, std::size(golden::group_hashes));
  int reported = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    if (hashes[g] == golden::group_hashes[g]) continue;
    ADD_FAILURE() << "outputs of items " << g * golden::group_size << " to " << (g + 1) * golden::group_size - 1
                  << " changed";
    if (reported++ > 2) continue;
    for (std::size_t i = g * golden::group_size; i < std::min(outputs.items.size(), (g + 1) * golden::group_size); ++i)
      std::cout << "item " << i << ":\n" << outputs.items[i] << "\n";
  }
}

// The table is only worth something when the corpus reaches the errors it was built to reach.
TEST(CorpusOutputs, ReachEveryKindOfOutput) {
  const Outputs& outputs = outputs_once();
  auto count = [&](std::string_view prefix) {
    std::size_t c = 0;
    for (const auto& item : outputs.items) c += item.starts_with(prefix);
    return c;
  };
  auto containing = [&](std::string_view part) {
    std::size_t c = 0;
    for (const auto& item : outputs.items) c += item.find(part) != std::string::npos;
    return c;
  };
  EXPECT_GT(containing("permit("), 100u);
  EXPECT_GT(containing("forbid("), 100u);
  EXPECT_GT(containing("cst: "), 100u);
  EXPECT_GT(containing(" expected: "), 50u);
  EXPECT_GT(count("parse: "), 50u);
  EXPECT_GT(count("error: error parsing schema"), 20u);
  EXPECT_GT(containing("entity User"), 0u);
}

}  // namespace
}  // namespace vestrin_language::api
