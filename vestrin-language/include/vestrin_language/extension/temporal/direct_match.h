#pragma once
// The temporal grammar's successful run written as direct code (`peg/direct_matcher.h`): each
// rule of the temporal rule table is a function that makes the same nodes, with the same spans,
// in the same order, as the PEG runtime's run without failure records. Where it cannot vouch for
// the grammar's outcome (a text the grammar refuses, deep nesting, a spent call budget) it
// declines, and the caller runs the grammar, which alone reports failures. A change to
// `temporal_rule_table()` must be made here too (the grammar tests compare the two trees over
// every text they hold and over generated ones).
#include <optional>
#include <string_view>

#include "vestrin_language/extension/temporal/grammar.h"

namespace vestrin_language::extension::temporal {

// What the caller knows of how deeply `text` is written: `checked` where it has found it written at
// most `max_written_nesting` levels deep (`parse.h`), as both temporal entries do before reading
// a text. The matcher then nests as deep as the grammar may, so it reads every such text the
// grammar accepts, however deep; otherwise it declines at half the grammar's count.
enum class WrittenDepth : bool { unknown, checked };

// The tree the grammar makes for `text` from `start` (`Rule::condition_entry` or
// `Rule::temporal_macro_body_entry`), or nothing where the direct matcher declines (every other
// start rule).
std::optional<peg::ParseTree> match_directly(Rule start, std::string_view text,
                                             WrittenDepth depth = WrittenDepth::unknown);
// The same, writing the nodes into `room` (its nodes dropped first, its blocks reused): the tree
// returned holds that room, which the caller takes back with `take_nodes`; where the matcher
// declines, `room` keeps what it wrote, to be dropped.
std::optional<peg::ParseTree> match_directly(Rule start, std::string_view text, peg::NodeStore& room,
                                             WrittenDepth depth = WrittenDepth::unknown);
// The same, setting `refused` where the matcher ran to the end and found no match (it did not
// decline): the grammar refuses the text too, and only its report is still to be made.
std::optional<peg::ParseTree> match_directly(Rule start, std::string_view text, peg::NodeStore& room,
                                             WrittenDepth depth, bool& refused);

}  // namespace vestrin_language::extension::temporal
