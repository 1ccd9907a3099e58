// What the judge finds: a verdict per test and per source, with the figures of each run.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace judge {

struct TestResult {
  std::string name;
  std::string verdict;  // AC WA TLE MLE RTE OLE JE
  double cpu_seconds = 0;
  double wall_seconds = 0;
  double memory_mib = 0;  // peak resident size of the program's largest process
  int exit_status = 0;    // -1 when a signal ended it
  int signal = 0;
  long output_bytes = 0;
  std::string feedback;  // the validator's judgemessage.txt, or what the judge says
};

struct SourceResult {
  std::string source;
  std::string verdict;  // its first test not accepted, in test order; CE; JE
  int compile_status = 0;
  double compile_seconds = 0;
  std::string compile_messages;
  std::vector<TestResult> tests;
  std::string judge_error;  // why the verdict is JE, when the judge or the package failed
};

// The verdict of one test from the facts the container's script reported for it: the keys of
// the jail's report, output_bytes and validator (its exit status, -1 when it did not run).
// A sandbox failure or a validator that answered neither 42 nor 43 is the judge's (JE), never
// the program's. An interactive test (its validator's report given as validator_ keys) is
// decided as contest judges do: a validator that crashed, ran out of its limits or answered
// neither 42 nor 43 is JE; its 43 is WA when it came before the program ended, whatever the
// program did then; otherwise the program's TLE, MLE, OLE or RTE; AC only on its 42 with the
// program ended cleanly within its limits.
std::string test_verdict(const std::map<std::string, std::string>& facts);

// The first verdict of `tests` that is not AC, or AC.
std::string source_verdict(const std::vector<TestResult>& tests);

}  // namespace judge
