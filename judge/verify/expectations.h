// What a package's submission must show, test by test, as 2025-09 says it: rules of permitted
// and required verdicts, from the directory the submission is in (the format's defaults) and
// from submissions/submissions.yaml (globs over submissions, and over test groups within one).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "results.h"
#include "verdict.h"

namespace judge {

struct Rule {
  std::string tests;            // a glob over test and group names under data/; "": every test
  std::set<Verdict> permitted;  // every test's verdict among them; empty: any
  std::set<Verdict> required;   // at least one test's verdict among them; empty: none needed
  std::string message;          // a substring of at least one test's feedback; empty: none
  std::string from;             // where the rule is written, for the report
};

// Whether `path` (relative to its root, "/" between names) or a directory above it matches
// `glob`: `*` within one name, `{a,b}` either; nothing else is special.
bool glob_matches(const std::string& glob, const std::string& path);

// The rules of a submission at `path` under submissions/ ("accepted/quick.cpp"): its
// directory's defaults (which a submissions.yaml key naming the directory overrides, key by
// key), then each rule of every other submissions.yaml glob that matches it. `yaml_text` is
// submissions.yaml's text, empty when there is none; `file` names it in errors.
// Throws ProblemError for a malformed file or an unknown verdict.
std::vector<Rule> rules_for(const std::string& path, const std::string& yaml_text,
                            const std::string& file);

// What submissions.yaml's use_for_time_limit says of the submission at `path`: true for
// "lower" (its slowest test sets how low a derived time limit may be), false for false or
// "upper" (it does not); nothing where no key that matches it says. The last glob that says
// holds. Throws ProblemError for another value or a malformed file.
std::optional<bool> sets_time_limit(const std::string& path, const std::string& yaml_text,
                                    const std::string& file);

// `verdict` as a promise of `promised` reads it: an MLE is the run-time error that a promise of
// RTE (and not of MLE) means, as the formats' tools count it; any other verdict is itself.
Verdict as_promised(Verdict verdict, const std::set<Verdict>& promised);

// The first rule `result` breaks, said in a line ("secret/2 is TLE, which accepted/ does not
// permit"); empty when it keeps them all. A source without test results (CE, JE) breaks every
// rule.
std::string broken_rule(const std::vector<Rule>& rules, const SourceResult& result);

}  // namespace judge
