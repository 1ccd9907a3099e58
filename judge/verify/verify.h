// An organiser's check of a package: every C and C++ submission it holds under submissions/,
// judged as any source is, against the verdicts its place in the package promises.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bad_inputs.h"
#include "expectations.h"
#include "problem.h"
#include "results.h"
#include "step_report.h"

namespace judge {

struct Submission {
  std::string path;            // as given to the judge: PROBLEM/submissions/...
  std::set<Verdict> expected;  // any one of them
  std::string expected_from;   // "submissions/accepted/", "@EXPECTED_RESULTS@", ...
  std::string skipped;         // why it is not judged (another language), or empty
  // 2025-09's rules, test by test, where they apply; empty: the source's verdict must be one
  // of `expected`.
  std::vector<Rule> rules;
  // Whether its slowest test, when it is accepted, sets how low a derived time limit may be:
  // every submission promised AC alone, unless 2025-09's use_for_time_limit says otherwise.
  bool sets_time_limit = false;
};

// Whether `problem`'s submissions are held to rules test by test (2025-09 and later) rather
// than by their verdict alone.
bool expects_per_test(const Problem& problem);

// The submissions under `problem`/submissions/, in name order: their expected verdicts from the
// directory they are in (accepted, wrong_answer, time_limit_exceeded, run_time_error, and
// 2025-09's rejected, output_limit_exceeded, memory_limit_exceeded, brute_force), or from the
// "@EXPECTED_RESULTS@:" line one judge system's packages put in the source. A submission in
// another language, or in a directory no version defines (and that submissions.yaml says
// nothing of), is listed as skipped, never dropped. With `per_test`, each gets its rules: its
// directory's and submissions/submissions.yaml's. Throws ProblemError for a malformed
// submissions.yaml.
std::vector<Submission> submissions_of(const std::string& problem, bool per_test = false);

// Whether `submission` promises `verdict` and nothing else.
bool promises_only(const Submission& submission, Verdict verdict);

// Why `result` is not what `submission` expects; empty when it is.
std::string unexpected(const Submission& submission, const SourceResult& result);

// The tests that every accepted submission (one promised AC alone) fails, where at least one ran
// them: a line each, naming the test and how many failed it; the test's answer (or input) may be
// wrong. `results` are the judged submissions', in order.
std::vector<std::string> suspect_tests(const std::vector<Submission>& submissions,
                                       const std::vector<SourceResult>& results);

// The --verify JUnit XML: one test suite, the package, with a test case per submission (a
// <failure> where its promise did not hold, with the rule it broke; <skipped> with why) and
// one for the package's layout (a <failure> per error).
std::string verify_junit(const std::string& package, const std::vector<Submission>& submissions,
                         const std::vector<SourceResult>& results,
                         const std::vector<std::string>& layout_errors);

// The --verify JSON's "expectations", a member per submission in the package's order (the
// skipped ones with why): its path; the verdicts expected, and from where; its verdict; whether
// it got what it should ("met") and, where not, the rule it broke ("broken"); and the margin
// warnings among `notes` that name it. `results` are the judged ones', in the same order.
nlohmann::json expectations_json(const std::vector<Submission>& submissions,
                                 const std::vector<SourceResult>& results,
                                 const std::vector<std::string>& notes);

// A line per submission: what was expected, what it got, ok or not, its slowest test and that
// test's CPU time; the skipped with why; and a closing line. `results` are those of the submissions
// not skipped, in the same order.
std::string verify_report(const std::vector<Submission>& submissions,
                          const std::vector<SourceResult>& results);

// A line per input validator (how many inputs it found valid, or why it could not run) and one
// per input it did not find valid; nothing when the package has none.
std::string input_report(const std::vector<InputValidation>& validations, size_t tests);
nlohmann::json input_json(const std::vector<InputValidation>& validations);

// A line for the output validator's run over the answers (how many it accepted as a team's
// output, or why it could not run) and one per answer it rejected, with its feedback.
std::string answer_report(const InputValidation& answers, size_t tests);

// The warning for a bad input that every input validator accepted, naming the sample and what
// was broken in it; and the JSON list of them.
std::string bad_input_warning(const BadInput& bad);
nlohmann::json bad_inputs_json(const std::vector<const BadInput*>& accepted);

// Whether every judged submission got a verdict it was expected to.
bool all_as_expected(const std::vector<Submission>& submissions,
                     const std::vector<SourceResult>& results);

// The time limit the format derives from the accepted submissions' runs: the slowest test's CPU
// time over all of them, times the problem's ac_to_time_limit, rounded up to its time
// resolution (one resolution at least). `how` says so in a line.
struct DerivedLimit {
  double seconds = 0;
  std::string how;
};
// `runs` are the accepted submissions' paths and results; nullopt when none ran to AC.
std::optional<DerivedLimit> derive_time_limit(
    const Problem& problem, const std::vector<std::pair<std::string, SourceResult>>& runs);

// A submission expected to be accepted that is, but whose slowest test times the problem's
// ac_to_time_limit lies past the limit: a warning naming it, its test and both times; else
// nullopt.
std::optional<std::string> accepted_margin(const Problem& problem, const std::string& path,
                                           const SourceResult& result);

// A submission expected to run out of time, judged at the limit times time_limit_to_tle (only
// as long as the margin needs): when it did not run out there but its slowest test took more
// than the limit itself, it is TLE at the limit, inside the margin; `result` is made TLE and a
// warning naming it, its test and both times returned. Else nullopt and `result` as it is.
std::optional<std::string> tle_margin(const Problem& problem, const std::string& path,
                                      SourceResult& result);

}  // namespace judge
