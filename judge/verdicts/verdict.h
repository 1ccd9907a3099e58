// The judge's verdicts, and the one rule that makes them from what the jails and the validator
// reported: for a test of any kind, batch or interactive.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run_report.h"
#include "validator_protocol.h"

namespace judge {

enum class Verdict { AC, WA, TLE, MLE, RTE, OLE, CE, JE };

// What every report knows of a verdict, one row each, in the enum's order (checked where the
// table is defined): its word, how bad it is for sorting (0, the judge's errors, first), and
// its colour on the page.
struct VerdictTraits {
  Verdict verdict;
  const char* word;
  int rank;
  const char* colour;
};
const VerdictTraits& traits_of(Verdict verdict);
// Every verdict's row, in the enum's order.
const VerdictTraits* all_verdicts_begin();
const VerdictTraits* all_verdicts_end();

// "AC", "WA", ...; and back, nullopt for a word that is none.
const char* word_of(Verdict verdict);
std::optional<Verdict> verdict_of(const std::string& word);

// The validator's exit statuses that say something (validator_accepted, validator_wrong_answer:
// the format's protocol); any other is the judge's error. The run step writes this one where the
// program failed and no validator ran.
constexpr int validator_did_not_run = -1;

// What one test's run left behind.
struct TestOutcome {
  // The program's jail's report; none when the jail wrote none (it could not run at all).
  std::optional<run_report::RunReport> program;
  // The validator's exit status, or validator_did_not_run.
  int validator = validator_did_not_run;
  // An interactive test: the validator ran beside the program, in a jail whose report this is.
  bool interactive = false;
  std::optional<run_report::RunReport> validator_jail;
  // The program's limits: a run past either is TLE, whatever else it met on the way. 0: not
  // known, the jail's cause alone decides.
  double cpu_limit_seconds = 0;
  double wall_limit_seconds = 0;
  // The program's output limit, for an OLE's reason. 0: not known.
  long output_limit_mib = 0;
};

// The verdict of one test. JE whenever the judge's side failed: no report, the sandbox's own
// failure (never a status of the program's), a validator that ran out of its limits or
// answered neither 42 nor 43. Else, in this order: for an interactive test, the validator's 43
// when it came before the program ended (what the program did afterwards follows from it);
// the program's limits: TLE (CPU or wall, also when the run met another limit first and went on
// past its time: a refused fork on the way does not make a slow program's crash), MLE, OLE; RTE
// for a signal, another limit or a non-zero exit; then the validator's 42 is AC, its 43 WA.
//
// With the verdict, its reason in a few words, as the reports show it: for a TLE the clock
// ("CPU", "wall clock"); for an OLE the limit ("stdout past 8 MiB"); for an RTE the signal
// ("SIGABRT"), the limit met ("process limit", "disk full") or the exit status ("exit 3"); for a JE
// what failed on the judge's side; empty for the rest.
struct Decision {
  Verdict verdict = Verdict::JE;
  std::string reason;
};
Decision decide(const TestOutcome& outcome);

// A source's verdict from its tests': the first that is not AC, in test order; AC for none.
Verdict source_verdict(const std::vector<Verdict>& tests);

}  // namespace judge
