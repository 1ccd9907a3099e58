// What the judge finds: a verdict per test and per source, with the figures of each run.
#pragma once

#include <string>
#include <vector>

#include "run_report.h"
#include "verdict.h"

namespace judge {

struct TestResult {
  std::string name;
  Verdict verdict = Verdict::JE;
  double cpu_seconds = 0;
  double wall_seconds = 0;
  double memory_mib = 0;  // peak resident size of the program's largest process
  int exit_status = 0;    // -1 when a signal ended it
  int signal = 0;
  long output_bytes = 0;
  run_report::Cause cause = run_report::Cause::none;  // the limit that stopped it, if one did
  std::string reason;          // why it got its verdict, in a few words, as decide gave it
  std::string feedback;        // the validator's judgemessage.txt, or what the judge says
  std::string stderr_excerpt;  // the first 4 KiB the program wrote on its standard error
  // Of a test not accepted: the first 2000 bytes of the program's output (none for an
  // interactive test), and for a WA under the default validator as much of the answer.
  std::string output_excerpt;
  std::string answer_excerpt;
};

struct SourceResult {
  std::string source;
  Verdict verdict = Verdict::JE;  // its first test not accepted, in test order; CE; JE
  int compile_status = 0;
  double compile_seconds = 0;
  std::string compile_messages;
  std::vector<TestResult> tests;
  std::string judge_error;  // why the verdict is JE, when the judge or the package failed
  // Why the source was not judged at all (an argument the judge does not take, a batch that was
  // interrupted first), or empty: such a source has no verdict, whatever `verdict` holds.
  std::string not_judged;
};

// How many of the source's tests were accepted.
size_t tests_passed(const SourceResult& result);
// Whether the source or any of its tests is the judge's error (a source not judged is not).
bool has_judge_error(const SourceResult& result);
// Whether the source got a verdict: false for one not judged.
inline bool judged(const SourceResult& result) { return result.not_judged.empty(); }
// Whether the source is accepted: judged, and AC.
inline bool accepted(const SourceResult& result) {
  return judged(result) && result.verdict == Verdict::AC;
}

}  // namespace judge
