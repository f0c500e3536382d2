/*
 * Checks the error values used to report problems: a single diagnostic with optional help and
 * labels, an ordered list of them, and an internal error that can be turned into a diagnostic. The
 * tests separate the short display text, which is the message alone, from the developer form,
 * which adds the help and labels. The internal error is also passed through a result type, as a
 * failing function would return it.
 */
#include "orvane_policy_core/kernel/diagnostic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orvane_policy_core::kernel::Diagnostic;
using orvane_policy_core::kernel::Diagnostics;
using orvane_policy_core::kernel::InternalError;
using orvane_policy_core::kernel::InternalResult;
using orvane_policy_core::parser::Loc;
using orvane_policy_core::parser::share_source;

TEST(Diagnostic, DisplayTextIsTheMessageAlone) {
  auto src = share_source("permit(principal, action, resource) when { x };");
  // The labels are added against source order, 43..44 before 0..6, so the checks below show that
  // they stay in the order of the calls.
  Diagnostic d = Diagnostic("unexpected token `x`")
                     .with_help("did you mean `context`?")
                     .with_label(Loc::make(43, 44, src), "here")
                     .with_label(Loc::make(0, 6, src));
  EXPECT_EQ(d.render(), "unexpected token `x`");
  ASSERT_TRUE(d.help().has_value());
  EXPECT_EQ(*d.help(), "did you mean `context`?");
  ASSERT_EQ(d.labels().size(), 2u);
  EXPECT_EQ(d.labels()[0].loc.snippet(), "x");
  EXPECT_EQ(d.labels()[0].label, "here");
  EXPECT_EQ(d.labels()[1].loc.snippet(), "permit");
  // A label made without text holds no value, which differs from an empty text.
  EXPECT_FALSE(d.labels()[1].label.has_value());
}

TEST(Diagnostic, DeveloperFormShowsEveryField) {
  auto src = share_source("abc");
  Diagnostic bare("bad");
  // With no help or labels, no extra lines appear.
  EXPECT_EQ(bare.developer_form(), "bad");
  Diagnostic full = Diagnostic("bad").with_help("fix it").with_label(Loc::make(1, 2, src), "b");
  EXPECT_EQ(full.developer_form(), "bad\nhelp: fix it\nlabel: Loc(`b`) b");
}

TEST(Diagnostics, ConcatenateInOrder) {
  Diagnostics first;
  EXPECT_TRUE(first.empty());
  first.push(Diagnostic("one"));
  first.push(Diagnostic("two"));
  Diagnostics second(Diagnostic("three"));
  Diagnostics empty;

  // Starting from a temporary leaves `first` unchanged, which the `+=` further down relies on: it
  // would otherwise end up with more than three messages. The empty operands add nothing.
  Diagnostics all = Diagnostics() + first + empty + second;
  EXPECT_EQ(all.messages(), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(all.front().render(), "one");
  EXPECT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].message(), "three");

  first += second;
  EXPECT_EQ(first.messages(), (std::vector<std::string>{"one", "two", "three"}));
}

TEST(InternalError, MessageIsTheFixedPrefixAndTheDetail) {
  struct Case {
    InternalError error;
    std::string message;
  };
  const Case cases[] = {
      {InternalError("symbol type mismatch"), "internal error: symbol type mismatch"},
      {InternalError::unreachable("unexpected expr child: rel"),
       "internal error: entered unreachable code: unexpected expr child: rel"},
      {InternalError::unwrap_failed("bad table"),
       "internal error: called `Result::unwrap()` on an `Err` value: bad table"},
  };
  // The message must survive conversion to a diagnostic unchanged, prefix included.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.to_diagnostic().render(), c.message);
  }
}

InternalResult<int> half(int n) {
  // Comparing with 0 also catches negative odd numbers, as -3 % 2 is -1 in C++.
  if (n % 2 != 0) return std::unexpected(InternalError("odd input " + std::to_string(n)));
  return n / 2;
}

TEST(InternalError, TravelsAsAResultValue) {
  EXPECT_EQ(half(4), 2);
  auto odd = half(3);
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error(), InternalError("odd input 3"));
  // The detail is the text given to the constructor, without the prefix that `message()` adds.
  EXPECT_EQ(odd.error().detail(), "odd input 3");
}

}  // namespace
