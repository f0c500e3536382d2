#pragma once
// The built-in macro library: the macro text a service schema carries when it was built without
// one of its own. Four `def temporal` macros, merged into every policy set after the policy's
// own definitions (a policy's definition of the same name wins).
#include <string_view>

namespace vestrin_language::policy_set {

inline constexpr std::string_view DEFAULT_MACROS = R"vestrin(// Default macro library of the front end.
//
// This text is the macro library that a service schema carries when it was built
// without a macro text of its own. Its definitions are merged into every policy set
// at lowering time, after the policy's own definitions, so that policies can call
// them without declaring them. A `def` of the same name in the policy source takes
// precedence over the definition here; no duplicate error is reported for it.
//
// The text is part of the program: no file is looked up at run time. A caller that
// builds its service schema with a macro text of its own replaces this library
// entirely; none of the definitions below is then available.
//
// The definitions form a small standard library of temporal aggregation macros:
// counting and summing over a window, counting distinct keys, and binding an
// aggregate result to a name so that a condition can compare or threshold it.
//

// Counts the timepoints within window `?w` at which condition `?s` held.
def temporal count_within(?w, ?s) {
    count for ($t: Timepoint). where (formerly within ?w (?s && tp($t)))
};

// Sums the numeric value `?a` over occurrences of `?body` within window `?w`.
def temporal sum_within(?a, ?w, ?body) {
    sum ?a for (?a: Long), ($t: Timepoint). where (formerly within ?w (?body && tp($t)))
};

// Counts the distinct key values `?k` (a String) for which `?s` held within
// window `?w`.
def temporal count_distinct_within(?k, ?w, ?s) {
    count for (?k: String). where (formerly within ?w ?s)
};

// A "let"-style binder: names an aggregate result `?n` and uses it in the
// predicate `?B`, letting an aggregate (e.g. `count_within(...)`) be compared
// or thresholded via `?A == ?n`.
def temporal bind(?n, ?A, ?B) {
    exists (?n: Long). (?A == ?n && ?B)
};
)vestrin";

}  // namespace vestrin_language::policy_set
