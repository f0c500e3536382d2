// The generated automata against the hand-written name and reference automata: same states (up
// to numbering), same actions on every terminal and at the end of input, same gotos, and the
// same expected-terminal lists.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "orvane_policy_core/parser/lr_driver.h"
#include "orvane_policy_core/parser/policy_grammar_tables.h"

namespace {

using namespace orvane_policy_core::parser;
using grammar::PolicyGrammarStart;

// Builds two parse automata by hand, as rows that map terminal names to actions, and walks each
// one side by side with its generated counterpart. The walk starts by pairing state 0 with state 0
// and yields a map from reference numbers to generated ones, because the two sides number states
// and productions differently. Names are therefore the common ground for terminals, nonterminals
// and productions. The tests then use that map, together with a sample stack for each generated
// state, to check which terminals the driver lists as expected. Further tests pin state counts,
// terminal order and the use of the error column.
const lr::Grammar& tables() { return grammar::policy_grammar_grammar(); }

// ---- The reference description -------------------------------------------------------------

struct RefAction {
  // The kind decides how value is read: the target state for Shift, the reference production
  // number for Reduce. For Accept it is a filler 0 that the comparison does not look at.
  enum Kind { Shift, Reduce, Accept } kind;
  int value;
};
RefAction shift(int state) { return {RefAction::Shift, state}; }
RefAction reduce(int production) { return {RefAction::Reduce, production}; }
RefAction accept() { return {RefAction::Accept, 0}; }

// Shares the row maps with real terminal names, so it has to differ from all of them. Punctuation
// terminals carry their own quotes, as in "\"::\"", which keeps them apart from this bare string.
const char* const end_marker = "$end";

// The productions the two automata reduce, by their reference numbers.
const std::map<int, std::pair<std::string, std::vector<std::string>>>& reference_productions() {
  // Each entry is a left side and its right side, spelled exactly as the generated name tables
  // spell them, quotes around punctuation included, since generated_production compares the
  // strings. Production 97 has an empty right side: it pops nothing and stands for empty braces.
  static const std::map<int, std::pair<std::string, std::vector<std::string>>> productions = {
      {22, {"PathPrefix", {"CommonIdent", "\"::\""}}},
      {23, {"PathPrefix", {"IfTrueFalseIdent", "\"::\""}}},
      {24, {"PathPrefix", {"PathPrefix", "CommonIdent", "\"::\""}}},
      {25, {"PathPrefix", {"PathPrefix", "IfTrueFalseIdent", "\"::\""}}},
      {39, {"RefInitsComma", {"RefInit", "\",\""}}},
      {40, {"RefInitsComma", {"RefInitsComma", "RefInit", "\",\""}}},
      {96, {"RefInits", {"RefInit"}}},
      {97, {"RefInits", {}}},
      {98, {"RefInits", {"RefInitsComma", "RefInit"}}},
      {99, {"RefInits", {"RefInitsComma"}}},
      {104, {"CommonIdent", {"PRINCIPAL"}}},
      {105, {"CommonIdent", {"ACTION"}}},
      {106, {"CommonIdent", {"RESOURCE"}}},
      {107, {"CommonIdent", {"CONTEXT"}}},
      {108, {"CommonIdent", {"PERMIT"}}},
      {109, {"CommonIdent", {"FORBID"}}},
      {110, {"CommonIdent", {"WHEN"}}},
      {111, {"CommonIdent", {"UNLESS"}}},
      {112, {"CommonIdent", {"IN"}}},
      {113, {"CommonIdent", {"HAS"}}},
      {114, {"CommonIdent", {"LIKE"}}},
      {115, {"CommonIdent", {"IS"}}},
      {116, {"CommonIdent", {"THEN"}}},
      {117, {"CommonIdent", {"ELSE"}}},
      {118, {"CommonIdent", {"IDENTIFIER"}}},
      {135, {"Literal", {"TRUE"}}},
      {136, {"Literal", {"FALSE"}}},
      {137, {"Literal", {"NUMBER"}}},
      {138, {"Literal", {"Str"}}},
      {154, {"Name", {"CommonIdent"}}},
      {155, {"Name", {"PathPrefix", "CommonIdent"}}},
      {156, {"Name", {"PathPrefix", "IfTrueFalseIdent"}}},
      {188, {"Ref", {"CommonIdent", "\"::\"", "Str"}}},
      {189, {"Ref", {"PathPrefix", "CommonIdent", "\"::\"", "Str"}}},
      {190, {"Ref", {"PathPrefix", "IfTrueFalseIdent", "\"::\"", "Str"}}},
      {191, {"Ref", {"CommonIdent", "\"::\"", "\"{\"", "RefInits", "\"}\""}}},
      {192, {"Ref", {"PathPrefix", "CommonIdent", "\"::\"", "\"{\"", "RefInits", "\"}\""}}},
      {193, {"Ref", {"PathPrefix", "IfTrueFalseIdent", "\"::\"", "\"{\"", "RefInits", "\"}\""}}},
      {194, {"RefInit", {"CommonIdent", "\":\"", "Literal"}}},
      {195, {"RefInit", {"IfTrueFalseIdent", "\":\"", "Literal"}}},
      {217, {"IfTrueFalseIdent", {"IF"}}},
      {218, {"IfTrueFalseIdent", {"TRUE"}}},
      {219, {"IfTrueFalseIdent", {"FALSE"}}},
      {220, {"Str", {"STRINGLIT"}}},
  };
  return productions;
}

// Translates the numbers used by the goto functions and the nonterminals lists into names. The
// walk looks them up with at(), so a number added to one of those lists needs an entry here or the
// test throws.
const std::map<int, std::string> reference_nonterminals = {
    {13, "PathPrefix"}, {22, "RefInitsComma"}, {52, "RefInits"}, {54, "CommonIdent"}, {62, "Literal"},
    {69, "Name"},       {79, "Ref"},           {80, "RefInit"},  {85, "IfTrueFalseIdent"}, {86, "Str"},
};

// The 18 word terminals in terminal order, with the production that reduces each one.
const std::vector<std::pair<std::string, int>> word_terminals = {
    {"IDENTIFIER", 118}, {"ACTION", 105}, {"CONTEXT", 107}, {"ELSE", 117}, {"FALSE", 219}, {"FORBID", 109},
    {"HAS", 113},        {"IF", 217},     {"IN", 112},      {"IS", 115},   {"LIKE", 114},  {"PERMIT", 108},
    {"PRINCIPAL", 104},  {"RESOURCE", 106}, {"THEN", 116},  {"TRUE", 218}, {"UNLESS", 111}, {"WHEN", 110},
};

// Keeps the order of word_terminals, with IDENTIFIER first, because the tests compare whole
// vectors and order counts. The by_state lists below are alphabetical and serve only to number
// states.
std::vector<std::string> word_names() {
  std::vector<std::string> names;
  for (const auto& [name, production] : word_terminals) names.push_back(name);
  return names;
}

// A row holds only the terminals that have an action; a missing name means the generated entry
// must be an error.
struct ReferenceAutomaton {
  std::vector<std::map<std::string, RefAction>> states;  // by terminal name, or "$end"
  // Returns a state for whatever it is asked and cannot say "no goto", so its answer has meaning
  // only where the generated table has a goto for the paired state.
  std::function<int(int state, int nonterminal)> goto_state;
  std::vector<int> nonterminals;
  int accept_production;
};

// The qualified-name automaton, 29 states.
ReferenceAutomaton reference_name_automaton() {
  ReferenceAutomaton a;
  // All rows start out empty, that is, as error entries; the code below adds only the legal
  // actions.
  a.states.resize(29);
  // Word states 5..22 in the order of the terminals' names.
  const std::vector<std::string> by_state = {"ACTION", "CONTEXT", "ELSE",      "FALSE",    "FORBID", "HAS",
                                             "IDENTIFIER", "IF",  "IN",        "IS",       "LIKE",   "PERMIT",
                                             "PRINCIPAL", "RESOURCE", "THEN",  "TRUE",     "UNLESS", "WHEN"};
  std::map<std::string, int> word_state;
  // ACTION at index 0 becomes state 5, IDENTIFIER at index 6 becomes 11 and WHEN at index 17
  // becomes 22.
  for (std::size_t i = 0; i < by_state.size(); ++i) word_state[by_state[i]] = 5 + static_cast<int>(i);
  // State 0 is the start and state 1 follows a PathPrefix; both need a word next.
  for (int s : {0, 1}) {
    for (const auto& [name, production] : word_terminals) a.states[s][name] = shift(word_state[name]);
  }
  a.states[2]["\"::\""] = shift(25);
  a.states[2][end_marker] = reduce(154);
  a.states[3][end_marker] = accept();
  // State 4 holds a leading IF, TRUE or FALSE. Such a word may begin a path but is no Name by
  // itself, so there is no action at the end of input here, unlike state 2.
  a.states[4]["\"::\""] = shift(26);
  for (const auto& [name, production] : word_terminals) {
    // Word states are shared by all contexts, so they reduce on both "::" and the end. Whether the
    // end is really legal shows only in the state reached after the reduction: IF at the end
    // reduces by 217, lands in state 4 and fails there.
    a.states[word_state[name]]["\"::\""] = reduce(production);
    a.states[word_state[name]][end_marker] = reduce(production);
  }
  a.states[23]["\"::\""] = shift(27);
  a.states[23][end_marker] = reduce(155);
  a.states[24]["\"::\""] = shift(28);
  a.states[24][end_marker] = reduce(156);
  // Pairs of state and production. Each of these states has just read "::", and any word after it
  // completes the prefix, with the same production whichever word it is.
  const std::pair<int, int> prefix_reductions[] = {{25, 22}, {26, 23}, {27, 24}, {28, 25}};
  for (auto [state, production] : prefix_reductions) {
    for (const auto& [name, p] : word_terminals) a.states[state][name] = reduce(production);
  }
  // Traced for a::b: the first word reduces to CommonIdent and goes from 0 to 2; "::" shifts to
  // 25; the next word reduces by 22 and goes from 0 to 1; that word is shifted and reduced, going
  // from 1 to 23; at the end, 155 pops two states and 0 goes to 3, which accepts.
  a.goto_state = [](int top, int nonterminal) {
    switch (nonterminal) {
      case 13: return 1;
      case 54: return top == 1 ? 23 : 2;
      case 69: return 3;
      case 85: return top == 1 ? 24 : 4;
      default: return 0;
    }
  };
  a.nonterminals = {13, 54, 69, 85};
  a.accept_production = 252;
  return a;
}

// The entity-reference automaton, 57 states.
ReferenceAutomaton reference_ref_automaton() {
  ReferenceAutomaton a;
  a.states.resize(57);
  const std::vector<std::string> by_state = {"ACTION", "CONTEXT", "ELSE",      "FALSE",    "FORBID", "HAS",
                                             "IDENTIFIER", "IF",  "IN",        "IS",       "LIKE",   "PERMIT",
                                             "PRINCIPAL", "RESOURCE", "THEN",  "TRUE",     "UNLESS", "WHEN"};
  std::map<std::string, int> word_state;
  // The same alphabetical order as in the name automaton, but starting at 14: ACTION is 14,
  // IDENTIFIER is 20 and WHEN is 31.
  for (std::size_t i = 0; i < by_state.size(); ++i) word_state[by_state[i]] = 14 + static_cast<int>(i);
  auto shift_words = [&](int s) {
    for (const auto& [name, production] : word_terminals) a.states[s][name] = shift(word_state[name]);
  };
  auto reduce_words = [&](int s, int production) {
    for (const auto& [name, p] : word_terminals) a.states[s][name] = reduce(production);
  };
  shift_words(0);
  shift_words(1);
  // States 2, 3 and 4 have read "::" after a leading CommonIdent, a prefixed CommonIdent and a
  // prefixed IfTrueFalseIdent. A string goes to the shared state 36, while "{" leads to a separate
  // state for each, 5, 6 or 7.
  const std::pair<int, int> after_colons[] = {{2, 5}, {3, 6}, {4, 7}};
  for (auto [s, brace] : after_colons) {
    a.states[s]["STRINGLIT"] = shift(36);
    a.states[s]["\"{\""] = shift(brace);
  }
  // The token after "::" settles what came before. A word means the path goes on, so the prefix is
  // reduced; a string or "{" means the reference itself starts. That is why these three states mix
  // reductions with the shifts above.
  reduce_words(2, 22);
  reduce_words(3, 24);
  reduce_words(4, 25);
  for (int s : {5, 6, 7}) {
    shift_words(s);
    // A "}" directly after "{" reduces the empty RefInits, production 97.
    a.states[s]["\"}\""] = reduce(97);
  }
  shift_words(8);
  // State 8 follows a RefInitsComma. A "}" here closes a list that ended in a comma, by production
  // 99.
  a.states[8]["\"}\""] = reduce(99);
  // These states follow the ":" of an entry. TRUE and FALSE go to 55 and 53 instead of their word
  // states, because here they are literals and must reduce by 135 and 136, not by 218 and 219.
  for (int s : {9, 10}) {
    a.states[s]["STRINGLIT"] = shift(36);
    a.states[s]["NUMBER"] = shift(54);
    a.states[s]["FALSE"] = shift(53);
    a.states[s]["TRUE"] = shift(55);
  }
  a.states[11]["\"::\""] = shift(2);
  a.states[12][end_marker] = accept();
  a.states[13]["\"::\""] = shift(34);
  // A word in this automaton is followed by ":" as an entry's key or by "::" as part of a path. It
  // has no action at the end of input, since a bare word is no reference.
  for (const auto& [name, production] : word_terminals) {
    a.states[word_state[name]]["\":\""] = reduce(production);
    a.states[word_state[name]]["\"::\""] = reduce(production);
  }
  a.states[32]["\"::\""] = shift(3);
  a.states[33]["\"::\""] = shift(4);
  // A leading IF, TRUE or FALSE followed by "::" can only be a prefix, as no Ref production starts
  // that way. So state 34 reduces on words but, unlike state 2, takes neither a string nor "{".
  reduce_words(34, 23);
  a.states[35][end_marker] = reduce(188);
  a.states[37][end_marker] = reduce(189);
  a.states[38][end_marker] = reduce(190);
  // A string ends a reference, where the end of input follows, or is an entry's value, where ","
  // or "}" follows. State 36 serves both uses and so reduces on all three.
  for (const char* t : {end_marker, "\",\"", "\"}\""}) a.states[36][t] = reduce(220);
  a.states[39]["\"}\""] = shift(46);
  a.states[43]["\"}\""] = shift(48);
  a.states[44]["\"}\""] = shift(49);
  // A CommonIdent key continues in 9 and an IfTrueFalseIdent key in 10. Keeping them apart lets
  // the finished value reach 51 or 56, which reduce by 194 and 195.
  a.states[40]["\":\""] = shift(9);
  a.states[42]["\":\""] = shift(10);
  a.states[41]["\",\""] = shift(47);
  // One entry without a comma is a complete RefInits by 96; with a comma it becomes a
  // RefInitsComma through state 47. State 45 does the same for entries after the first, with 98
  // and state 50.
  a.states[41]["\"}\""] = reduce(96);
  a.states[45]["\",\""] = shift(50);
  a.states[45]["\"}\""] = reduce(98);
  a.states[46][end_marker] = reduce(191);
  a.states[48][end_marker] = reduce(192);
  a.states[49][end_marker] = reduce(193);
  const std::pair<int, int> after_comma[] = {{47, 39}, {50, 40}};
  // "}" is added to the words so that a trailing comma is reduced too and state 8 can then close
  // the list.
  for (auto [s, production] : after_comma) {
    reduce_words(s, production);
    a.states[s]["\"}\""] = reduce(production);
  }
  const std::pair<int, int> value_reductions[] = {{51, 194}, {56, 195}, {52, 138}, {53, 136}, {54, 137}, {55, 135}};
  for (auto [s, production] : value_reductions) {
    a.states[s]["\",\""] = reduce(production);
    a.states[s]["\"}\""] = reduce(production);
  }
  // Traced for a::{k: 1}: 0, 11, 2, 5 up to the brace; the key goes from 5 to 40, ":" shifts to 9
  // and the literal goes from 9 to 51. Reducing by 194 pops three states and goes from 5 to 41; 96
  // then goes from 5 to 39, "}" shifts to 46, and 191 pops five states so that 0 goes to 12.
  a.goto_state = [](int top, int nonterminal) {
    const bool in_braces = top >= 5 && top <= 8;
    switch (nonterminal) {
      case 13: return 1;
      case 22: return 8;
      case 52: return top == 6 ? 43 : top == 7 ? 44 : 39;
      case 54: return top == 1 ? 32 : in_braces ? 40 : 11;
      case 62: return top == 10 ? 56 : 51;
      case 79: return 12;
      case 80: return top == 8 ? 45 : 41;
      case 85: return top == 1 ? 33 : in_braces ? 42 : 13;
      case 86: return top == 4 ? 38 : top == 3 ? 37 : (top == 9 || top == 10) ? 52 : 35;
      default: return 0;
    }
  };
  a.nonterminals = {13, 22, 52, 54, 62, 79, 80, 85, 86};
  a.accept_production = 256;
  return a;
}

// ---- Looking things up in the generated tables ---------------------------------------------

std::optional<std::size_t> nonterminal_number(const std::string& name) {
  for (std::size_t n = 0; n < tables().nonterminal_names.size(); ++n) {
    if (name == tables().nonterminal_names[n]) return n;
  }
  return std::nullopt;
}

std::string symbol_name(std::int16_t symbol) {
  if (tables().symbol_is_terminal(symbol)) return tables().terminal_names[static_cast<std::size_t>(symbol)];
  // Nonterminal symbols are numbered on from the table's columns, so taking off the column count
  // gives the index into the nonterminal names.
  return tables().nonterminal_names[static_cast<std::size_t>(symbol) - tables().column_count()];
}

// The generated production with this left side and right side.
std::optional<std::size_t> generated_production(const std::string& lhs, const std::vector<std::string>& rhs) {
  for (std::size_t p = 0; p < tables().productions.size(); ++p) {
    // Compares the cheap parts first: left side, then length, then the symbols by name. An empty
    // right side matches an empty one without entering the symbol loop.
    if (tables().nonterminal_names[tables().productions[p].lhs] != lhs) continue;
    auto symbols = tables().rhs(p);
    if (symbols.size() != rhs.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < rhs.size() && same; ++i) same = symbol_name(symbols[i]) == rhs[i];
    if (same) return p;
  }
  return std::nullopt;
}

// Matches the generated automaton with the reference one state by state, from the start state
// along every shift and goto. Returns the mapping from reference states to generated states.
std::map<int, std::size_t> match_automata(const ReferenceAutomaton& reference, const lr::Automaton& generated) {
  // One map for each direction, so that the pairing is checked to be one to one: a reference state
  // may not split into two generated states, nor two merge into one.
  std::map<int, std::size_t> to_generated;
  std::map<std::size_t, int> to_reference;
  std::deque<int> pending;
  auto pair_up = [&](int r, std::size_t g, const std::string& why) {
    auto known = to_generated.find(r);
    if (known != to_generated.end()) {
      // A state met again is only checked for agreement and not queued. Each reference state is
      // thus expanded once, and the walk ends despite cycles in the automaton.
      EXPECT_EQ(known->second, g) << "reference state " << r << " maps twice (" << why << ")";
      return;
    }
    EXPECT_FALSE(to_reference.contains(g)) << "generated state " << g << " stands for two reference states (" << why << ")";
    to_generated[r] = g;
    to_reference[g] = r;
    pending.push_back(r);
  };
  auto compare = [&](int r, std::size_t g, const std::string& column_name, std::int16_t code,
                     const RefAction* expected) {
    const std::string where = "reference state " + std::to_string(r) + " on " + column_name;
    if (!expected) {
      EXPECT_EQ(code, 0) << where << ": expected an error entry";
      return;
    }
    switch (expected->kind) {
      case RefAction::Shift:
        // A fatal assertion inside this lambda leaves only the lambda. The bad entry's target is
        // not followed, but the remaining entries are still compared and reported.
        ASSERT_TRUE(lr::is_shift(code)) << where << ": expected a shift";
        pair_up(expected->value, lr::shift_target(code), where);
        break;
      case RefAction::Reduce: {
        // The numbers differ between the two sides, so the reference production is turned into
        // names and then into the generated number before the codes are compared.
        const auto& [lhs, rhs] = reference_productions().at(expected->value);
        auto production = generated_production(lhs, rhs);
        ASSERT_TRUE(production) << "no generated production for " << expected->value;
        ASSERT_TRUE(lr::is_reduce(code)) << where << ": expected reduce " << expected->value;
        EXPECT_EQ(lr::reduced_production(code), *production) << where;
        break;
      }
      case RefAction::Accept:
        // The tables have no separate accept code: accepting is a reduction by the automaton's
        // accept_production.
        ASSERT_TRUE(lr::is_reduce(code)) << where << ": expected accept";
        EXPECT_EQ(lr::reduced_production(code), generated.accept_production) << where;
        break;
    }
  };
  pair_up(0, 0, "start");
  while (!pending.empty()) {
    const int r = pending.front();
    pending.pop_front();
    const std::size_t g = to_generated.at(r);
    const auto& row = reference.states.at(static_cast<std::size_t>(r));
    for (std::size_t t = 0; t < tables().column_count(); ++t) {
      const std::string name = tables().terminal_names[t];
      auto it = row.find(name);
      compare(r, g, name, generated.action(g, t), it == row.end() ? nullptr : &it->second);
    }
    auto end = row.find(end_marker);
    compare(r, g, "end of input", generated.end_action(g), end == row.end() ? nullptr : &end->second);
    for (int nonterminal : reference.nonterminals) {
      auto number = nonterminal_number(reference_nonterminals.at(nonterminal));
      if (!number) {
        ADD_FAILURE() << "no nonterminal " << reference_nonterminals.at(nonterminal);
        continue;
      }
      const std::int16_t target = generated.goto_state(g, *number);
      // A negative target means the generated state has no goto on this nonterminal, and the
      // reference function is not asked.
      if (target >= 0) pair_up(reference.goto_state(r, nonterminal), static_cast<std::size_t>(target), "goto");
    }
  }
  // Every reference state must have been reached, and the generated automaton must have no states
  // beyond them. Together with the one-to-one pairing this makes the match complete.
  EXPECT_EQ(to_generated.size(), reference.states.size());
  EXPECT_EQ(generated.state_count, reference.states.size());
  return to_generated;
}

// A shortest stack of states that ends in each state, following shifts and gotos.
std::vector<std::vector<std::int16_t>> stacks_to_every_state(const lr::Automaton& automaton) {
  // Indexed by generated state, not reference state; callers go through the mapping first. A state
  // that cannot be reached would keep an empty stack.
  std::vector<std::vector<std::int16_t>> stacks(automaton.state_count);
  stacks[0] = {0};
  std::deque<std::size_t> pending = {0};
  std::vector<bool> seen(automaton.state_count, false);
  seen[0] = true;
  while (!pending.empty()) {
    const std::size_t s = pending.front();
    pending.pop_front();
    auto visit = [&](std::int64_t target) {
      // The first visit wins. As states are taken from the front of the queue, that first path is
      // also a shortest one.
      if (target < 0 || seen[static_cast<std::size_t>(target)]) return;
      seen[static_cast<std::size_t>(target)] = true;
      // The new stack is the parent's stack plus the target, so each neighbouring pair on it is
      // joined by a real shift or goto.
      stacks[static_cast<std::size_t>(target)] = stacks[s];
      stacks[static_cast<std::size_t>(target)].push_back(static_cast<std::int16_t>(target));
      pending.push_back(static_cast<std::size_t>(target));
    };
    for (std::size_t t = 0; t < tables().column_count(); ++t) {
      const std::int16_t code = automaton.action(s, t);
      // Only shifts and gotos push a state; reduce entries lead nowhere by themselves and are
      // passed over.
      if (lr::is_shift(code)) visit(static_cast<std::int64_t>(lr::shift_target(code)));
    }
    for (std::size_t n = 0; n < tables().nonterminal_names.size(); ++n) visit(automaton.goto_state(s, n));
  }
  return stacks;
}

// The first list is taken by value, so the caller's list, such as the shared words, stays
// unchanged.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- Tests ------------------------------------------------------------------------------------

TEST(GeneratedAutomata, StateCountsPerStartSymbol) {
  EXPECT_EQ(grammar::policy_grammar_automaton(PolicyGrammarStart::Ident).state_count, 22u);
  EXPECT_EQ(grammar::policy_grammar_automaton(PolicyGrammarStart::Name).state_count, 29u);
  EXPECT_EQ(grammar::policy_grammar_automaton(PolicyGrammarStart::Ref).state_count, 57u);
  EXPECT_EQ(grammar::policy_grammar_automaton(PolicyGrammarStart::Policy).state_count, 286u);
}

TEST(GeneratedAutomata, TerminalsInTokenOrderThenTheErrorToken) {
  // Fatal, because the fixed indexes below are only valid if the table has this many terminals.
  ASSERT_EQ(tables().terminal_count, 50u);
  ASSERT_TRUE(tables().has_error_token);
  EXPECT_STREQ(tables().terminal_names[0], "STRINGLIT");
  EXPECT_STREQ(tables().terminal_names[4], "\"!\"");
  EXPECT_STREQ(tables().terminal_names[17], "\"::\"");
  EXPECT_STREQ(tables().terminal_names[30], "ACTION");
  EXPECT_STREQ(tables().terminal_names[48], "\"||\"");
  EXPECT_STREQ(tables().terminal_names[49], "\"}\"");
  EXPECT_EQ(tables().error_column(), 50u);
}

TEST(GeneratedAutomata, OnlyThePolicyAutomatonShiftsTheErrorToken) {
  for (auto start : {PolicyGrammarStart::Policy, PolicyGrammarStart::Ident, PolicyGrammarStart::Name,
                     PolicyGrammarStart::Ref}) {
    const lr::Automaton& automaton = grammar::policy_grammar_automaton(start);
    std::size_t error_entries = 0;
    for (std::size_t s = 0; s < automaton.state_count; ++s) {
      if (automaton.action(s, tables().error_column()) != 0) ++error_entries;
    }
    if (start == PolicyGrammarStart::Policy) {
      EXPECT_GT(error_entries, 0u);
    } else {
      EXPECT_EQ(error_entries, 0u) << automaton.start_symbol;
    }
  }
}

TEST(GeneratedAutomata, NameAutomatonMatchesStateByState) {
  const auto& generated = grammar::policy_grammar_automaton(PolicyGrammarStart::Name);
  auto mapping = match_automata(reference_name_automaton(), generated);
  ASSERT_EQ(mapping.size(), 29u);

  // The expected list depends only on the top state here.
  const auto words = word_names();
  const std::vector<std::string> colons = {"\"::\""};
  auto stacks = stacks_to_every_state(generated);
  for (const auto& [reference_state, state] : mapping) {
    if (reference_state == 3) continue;  // the accepting state is never on top at an error
    // States 0 and 1 and the four after "::", 25 to 28, need a word. All the others can go on only
    // with "::", the word states among them, since reducing leads to 2, 4, 23 or 24. The end of
    // input is not part of the list, even where it is legal.
    const bool wants_word = reference_state <= 1 || reference_state >= 25;
    EXPECT_EQ(lr::expected_terminals(generated, stacks[state]), wants_word ? words : colons)
        << "reference state " << reference_state;
  }
}

TEST(GeneratedAutomata, RefAutomatonMatchesStateByState) {
  const auto& generated = grammar::policy_grammar_automaton(PolicyGrammarStart::Ref);
  auto mapping = match_automata(reference_ref_automaton(), generated);
  ASSERT_EQ(mapping.size(), 57u);

  const auto words = word_names();
  // Keyed by reference state, with names in terminal order: STRINGLIT comes first and the braces
  // come after the words. States such as 35 and 46 have an empty list because only the end of
  // input may follow them.
  const std::map<int, std::vector<std::string>> lists = {
      {0, words},
      {34, words},
      {2, concat(concat({"STRINGLIT"}, words), {"\"{\""})},
      {3, concat(concat({"STRINGLIT"}, words), {"\"{\""})},
      {4, concat(concat({"STRINGLIT"}, words), {"\"{\""})},
      {5, concat(words, {"\"}\""})},
      {6, concat(words, {"\"}\""})},
      {7, concat(words, {"\"}\""})},
      {47, concat(words, {"\"}\""})},
      {50, concat(words, {"\"}\""})},
      {9, {"STRINGLIT", "NUMBER", "FALSE", "TRUE"}},
      {10, {"STRINGLIT", "NUMBER", "FALSE", "TRUE"}},
      {11, {"\"::\""}},
      {13, {"\"::\""}},
      {32, {"\"::\""}},
      {33, {"\"::\""}},
      {40, {"\":\""}},
      {42, {"\":\""}},
      {52, {"\",\"", "\"}\""}},
      {53, {"\",\"", "\"}\""}},
      {54, {"\",\"", "\"}\""}},
      {55, {"\",\"", "\"}\""}},
      {35, {}},
      {37, {}},
      {38, {}},
      {46, {}},
      {48, {}},
      {49, {}},
  };
  auto stacks = stacks_to_every_state(generated);
  for (const auto& [reference_state, expected] : lists) {
    const std::size_t state = mapping.at(reference_state);
    EXPECT_EQ(lr::expected_terminals(generated, stacks[state]), expected) << "reference state " << reference_state;
  }
}

TEST(GeneratedAutomata, ExpectedListDependsOnTheWholeStack) {
  // A word state reduces on both ":" and "::"; what lies beneath decides which one is listed.
  const auto& generated = grammar::policy_grammar_automaton(PolicyGrammarStart::Ref);
  auto mapping = match_automata(reference_ref_automaton(), generated);
  const auto word = static_cast<std::int16_t>(mapping.at(20));  // IDENTIFIER
  // Reducing the word here uncovers state 0, which goes to 11, and 11 accepts only "::".
  const std::vector<std::int16_t> as_path = {0, word};
  // The stack after reading a::{k with k still unreduced. Reducing it uncovers state 5, which goes
  // to 40, and 40 accepts only ":".
  const std::vector<std::int16_t> as_key = {0, static_cast<std::int16_t>(mapping.at(11)),
                                            static_cast<std::int16_t>(mapping.at(2)),
                                            static_cast<std::int16_t>(mapping.at(5)), word};
  EXPECT_EQ(lr::expected_terminals(generated, as_path), std::vector<std::string>{"\"::\""});
  EXPECT_EQ(lr::expected_terminals(generated, as_key), std::vector<std::string>{"\":\""});
}

}  // namespace
