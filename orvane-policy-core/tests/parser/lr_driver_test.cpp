// The LR driver on small hand-written tables, and the policy grammar's reductions fed the wrong
// values: broken invariants come back as internal-error results, never as a crash.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "orvane_policy_core/parser/lr_driver.h"
#include "orvane_policy_core/parser/text_to_cst.h"
#include "parser/grammar_binding.h"

namespace {

using namespace orvane_policy_core::parser;

// The grammar `S = "a"` with the accept production `__S = S`.
constexpr const char* tiny_terminals[] = {"\"a\""};
constexpr const char* tiny_nonterminals[] = {"S", "__S"};
constexpr const char* tiny_actions[] = {"make"};
// Symbols number the terminals first and the nonterminals after them: 0 is "a" and 1 is S. The
// first entry is the right side of production 0, the second that of production 1.
constexpr std::int16_t tiny_rhs[] = {0, 1};

// The grammar and the automaton refer to the arrays beside them. A test can therefore change an
// entry in place and the driver sees it, but a copy of this struct would still point into the
// original, so it is passed by reference.
struct TinyTables {
  lr::Production productions[2] = {{0, 1, 0, 0}, {1, 1, lr::accept_action, 1}};
  lr::Grammar grammar{std::span<const char* const>(tiny_terminals), 1, false,
                      std::span<const char* const>(tiny_nonterminals), std::span<const char* const>(tiny_actions),
                      std::span<const lr::Production>(productions), std::span<const std::int16_t>(tiny_rhs)};
  // State 0 shifts "a" to 1; state 1 reduces S at the end; state 2 (after S) accepts.
  std::int16_t actions[3] = {2, 0, 0};
  // An entry n above zero shifts to state n - 1, zero is an error, and a negative entry reduces
  // production -n - 1. So -1 reduces production 0 and -2 takes production 1, the accepting one.
  std::int16_t end_of_input[3] = {0, -1, -2};
  // One row of two nonterminals for each of the three states, with -1 for no goto. The single
  // entry used sends state 0 to state 2 after S.
  std::int16_t gotos[6] = {2, -1, -1, -1, -1, -1};
  lr::Automaton automaton{&grammar, "S", 3, 1, std::span<const std::int16_t>(actions),
                          std::span<const std::int16_t>(end_of_input), std::span<const std::int16_t>(gotos)};
};

// Stands in for a real grammar's binding: tokens carry no value, and a well-formed reduction
// answers whatever the test has put in `answer`, success or failure.
struct TinyBinding {
  using Value = std::variant<std::monostate, int, std::string>;
  using UserError = std::string;
  // What the reduction of S answers.
  std::expected<Value, lr::ReduceFailure<UserError>> answer = Value(42);

  Value token_value(const lr::Token&) { return std::monostate{}; }
  Value error_value(lr::RecoveryEntry&&) { return std::monostate{}; }
  std::expected<Value, lr::ReduceFailure<UserError>> reduce(std::size_t, std::span<lr::StackEntry<Value>> popped,
                                                           std::size_t, std::size_t) {
    // The size is tested first so that an empty span is never indexed. A reduction that pops a
    // count other than one is answered with the mismatch error.
    if (popped.size() != 1 || !std::holds_alternative<std::monostate>(popped[0].value)) {
      return std::unexpected(lr::ReduceFailure<UserError>{lr::InternalError{"symbol type mismatch"}});
    }
    return answer;
  }
};

struct ListedTokens {
  std::vector<lr::LexStep> steps;
  std::size_t next_step = 0;
  // Once the listed steps run out it keeps answering end of input, so the driver may ask again
  // without reading past the list.
  lr::LexStep next() { return next_step < steps.size() ? steps[next_step++] : lr::LexStep(lr::EndOfInput{}); }
};

using TinyResult = std::expected<TinyBinding::Value, lr::DriverError<std::string>>;

TinyResult run(TinyTables& tables, TinyBinding& binding, std::vector<lr::LexStep> steps,
               lr::Recovery mode = lr::Recovery::Repair) {
  ListedTokens tokens{std::move(steps)};
  lr::Driver<TinyBinding, ListedTokens> driver(tables.automaton, binding, tokens, mode);
  return driver.run();
}

// Folds the outcomes into one string, so a table of cases can compare messages directly and a
// parse that wrongly succeeds shows up as "<accepted>" in the failure output.
std::string internal_message(const TinyResult& result) {
  if (result) return "<accepted>";
  auto* internal = std::get_if<lr::InternalError>(&result.error());
  return internal ? internal->message : "<other error>";
}

const lr::Token a_token{0, 0, 1};

TEST(LrDriver, AcceptsWithTheReducedValue) {
  TinyTables tables;
  TinyBinding binding;
  // The token is shifted from state 0 to 1, the end of input reduces S there, the goto leads to
  // state 2, and the end of input accepts with the value that the reduction gave.
  auto result = run(tables, binding, {a_token});
  ASSERT_TRUE(result);
  EXPECT_EQ(std::get<int>(*result), 42);
}

TEST(LrDriver, SyntaxAndTokenErrors) {
  TinyTables tables;
  TinyBinding binding;
  // State 0 has no action at the end of input. Nothing was read, so the location is 0, and "a" is
  // the one terminal that could have gone on.
  auto empty = run(tables, binding, {});
  ASSERT_FALSE(empty);
  auto* eof = std::get_if<lr::UnrecognizedEof>(&empty.error());
  ASSERT_TRUE(eof);
  EXPECT_EQ(eof->location, 0u);
  EXPECT_EQ(eof->expected, std::vector<std::string>{"\"a\""});

  // Without an error token nothing is repaired: the rest is read, the first error reported.
  auto extra = run(tables, binding, {a_token, lr::Token{0, 2, 3}, lr::Token{0, 4, 5}});
  ASSERT_FALSE(extra);
  auto* unexpected = std::get_if<lr::UnrecognizedToken>(&extra.error());
  ASSERT_TRUE(unexpected);
  EXPECT_EQ(unexpected->token, (lr::Token{0, 2, 3}));
  // State 1 has an action only at the end of input, so there is no terminal to list as expected.
  EXPECT_TRUE(unexpected->expected.empty());

  // A token error met while dropping tokens wins.
  auto lexical = run(tables, binding, {a_token, lr::Token{0, 2, 3}, lr::LexError{7}});
  ASSERT_FALSE(lexical);
  ASSERT_TRUE(std::holds_alternative<lr::LexError>(lexical.error()));
  EXPECT_EQ(std::get<lr::LexError>(lexical.error()).location, 7u);

  // Stopping at the first error reads nothing after it.
  auto stopped = run(tables, binding, {a_token, lr::Token{0, 2, 3}, lr::LexError{7}}, lr::Recovery::StopAtFirstError);
  ASSERT_FALSE(stopped);
  auto* first = std::get_if<lr::UnrecognizedToken>(&stopped.error());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->token, (lr::Token{0, 2, 3}));

  // A token no terminal stands for.
  auto unknown = run(tables, binding, {lr::Token{9, 0, 1}});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(std::holds_alternative<lr::UnrecognizedToken>(unknown.error()));
}

TEST(LrDriver, ActionFailuresEndTheParse) {
  TinyTables tables;
  TinyBinding binding;
  // The failure holds the binding's own error type instead of an internal error, and the driver
  // must hand it back as that same type with its text unchanged.
  binding.answer = std::unexpected(lr::ReduceFailure<std::string>{std::string("bad number")});
  auto user = run(tables, binding, {a_token});
  ASSERT_FALSE(user);
  ASSERT_TRUE(std::holds_alternative<std::string>(user.error()));
  EXPECT_EQ(std::get<std::string>(user.error()), "bad number");
}

TEST(LrDriver, BrokenTablesAreInternalErrors) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, because the lambdas below capture nothing and change
    // only the tables they are given.
    void (*breaks)(TinyTables&);
    const char* message;
  };
  // The numbers in the messages follow from the encoding: -8 decodes to production 7 where only 0
  // and 1 exist, and 40 would shift to state 39 of three. The missing goto is reported under the
  // production being reduced, which is 0.
  const std::vector<Case> cases = {
      {"reduction past the production table", [](TinyTables& t) { t.end_of_input[1] = -8; },
       "invalid reduction index 7"},
      {"missing goto", [](TinyTables& t) { t.gotos[0] = -1; }, "invalid reduction index 0"},
      {"pops more than the stack holds", [](TinyTables& t) { t.productions[0].pop_count = 3; },
       "symbol type mismatch"},
      {"shift beyond the states", [](TinyTables& t) { t.actions[0] = 40; }, "invalid action code 40"},
      // The reduction is handed a value of the wrong kind.
      {"wrong value kind", [](TinyTables& t) { t.productions[0].pop_count = 0; }, "symbol type mismatch"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so one broken entry cannot carry over into the next.
    TinyTables tables;
    c.breaks(tables);
    TinyBinding binding;
    EXPECT_EQ(internal_message(run(tables, binding, {a_token})), c.message) << c.name;
  }
}

TEST(LrDriver, ExtraTokenWhenTablesAcceptBeforeTheEnd) {
  TinyTables tables;
  // Accepting while a token is pending is reported as an extra token, not as success.
  tables.actions[0] = -2;
  tables.gotos[0] = 2;
  TinyBinding binding;
  // With -2 in state 0's column for "a", the driver takes the accepting production while that
  // token is still unread. The error must carry that very token.
  auto result = run(tables, binding, {a_token});
  ASSERT_FALSE(result);
  auto* extra = std::get_if<lr::ExtraToken>(&result.error());
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->token, a_token);
}

// ---- The policy grammar's reductions with wrong input -----------------------------------------

std::optional<std::size_t> production_of(const lr::Grammar& tables, std::string_view lhs,
                                         std::vector<std::string_view> rhs) {
  // Finds a production by its names, so the tests do not depend on how the tables number them.
  // Terminals must be spelled as in the tables, with the quotes around punctuation, and no match
  // gives an empty optional.
  for (std::size_t p = 0; p < tables.productions.size(); ++p) {
    if (tables.nonterminal_names[tables.productions[p].lhs] != lhs) continue;
    auto symbols = tables.rhs(p);
    // Besides ruling out other productions, this keeps `rhs[i]` below within bounds.
    if (symbols.size() != rhs.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < rhs.size(); ++i) {
      const std::size_t s = static_cast<std::size_t>(symbols[i]);
      // Nonterminal symbols start at `column_count()`, so that count is taken off to index their
      // names. In the small grammar above, symbol 1 less one column gives nonterminal 0, which is
      // S.
      std::string_view name = tables.symbol_is_terminal(symbols[i]) ? tables.terminal_names[s]
                                                                    : tables.nonterminal_names[s - tables.column_count()];
      same = same && name == rhs[i];
    }
    if (same) return p;
  }
  return std::nullopt;
}

TEST(GrammarReductions, WrongKindsAreSymbolTypeMismatches) {
  const lr::Grammar& tables = grammar::policy_tables();
  std::vector<lr::RecoveryEntry> errors;
  grammar::Binding binding(tables, share_source("x"), errors);
  auto name = production_of(tables, "Name", {"CommonIdent"});
  auto policy = production_of(tables, "Policy", {"CommonIdent", "\"(\"", "VariableDefs", "\")\"", "\";\""});
  auto list = production_of(tables, "PathPrefix", {"PathPrefix", "CommonIdent", "\"::\""});
  // Stops here if the grammar no longer has one of these productions, since the optionals are
  // dereferenced below.
  ASSERT_TRUE(name && policy && list);

  auto message = [](const auto& outcome) -> std::string {
    if (outcome) return "<built>";
    auto* internal = std::get_if<lr::InternalError>(&outcome.error());
    return internal ? internal->message : "<other>";
  };

  // A terminal's text where an identifier node belongs.
  std::vector<grammar::Entry> token;
  token.push_back({0, grammar::TokenText{"x"}, 1});
  EXPECT_EQ(message(binding.reduce(*name, token, 0, 1)), "symbol type mismatch");
  // Too few values for the production.
  std::vector<grammar::Entry> short_stack;
  // The production has five symbols and gets one entry, so the count has to be checked before the
  // later values are read.
  short_stack.push_back({0, grammar::TokenText{"x"}, 1});
  EXPECT_EQ(message(binding.reduce(*policy, short_stack, 0, 1)), "symbol type mismatch");
  // A list of the wrong element kind to push onto.
  std::vector<grammar::Entry> wrong_list;
  // Only this first entry is wrong: the identifier node and the "::" text after it are of the
  // right kind, so the mismatch can come only from the list's element type. The entries lie end to
  // end, 0 to 1, 1 to 2 and 2 to 4.
  wrong_list.push_back({0, grammar::NodeList<cst::Expr>{}, 1});
  wrong_list.push_back({1, grammar::node_value(cst::Node<cst::Ident>{}), 2});
  wrong_list.push_back({2, grammar::TokenText{"::"}, 4});
  EXPECT_EQ(message(binding.reduce(*list, wrong_list, 0, 4)), "symbol type mismatch");
  // A production number outside the table.
  EXPECT_EQ(message(binding.reduce(tables.productions.size() + 5, token, 0, 1)),
            "invalid reduction index " + std::to_string(tables.productions.size() + 5));
  // A mismatch is returned to the caller and must not also be recorded among the recovered syntax
  // errors.
  EXPECT_TRUE(errors.empty());
}

TEST(GrammarReductions, InternalErrorsBecomeParseErrorsWithTheirText) {
  lr::DriverError<cst::Node<std::string>> raw{lr::InternalError{"symbol type mismatch"}};
  ToCSTError error = ToCSTError::from_raw(raw, share_source("x"));
  EXPECT_EQ(error.message(), "symbol type mismatch");
  // An internal error carries a message but no position, so callers must be ready for a parse
  // error without a location.
  EXPECT_FALSE(error.loc());
}

}  // namespace
