// What the judge's script writes on its standard output for each step (see trelvik-judge.sh):
// lines of words, some announcing a block of raw bytes that follows. Only the script writes
// there; the program's and the validators' streams go to files.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "problem.h"
#include "results.h"

namespace judge {

// The compile step's report: the compiler's status and messages, or why the script failed
// before it could compile (its "failed" record, status 126); nullopt when it said nothing.
// The judge step's report is the compile's, then (where it compiled) a line "compiled
// MICROSECONDS" (the step's time up to the compile's end), then the run step's report.
struct CompileReport {
  int status = 0;
  std::string messages;
  std::string failed;
  double seconds = -1;  // the judge step's compile time; -1 from the compile step
  size_t end = 0;       // where the run step's report begins in the judge step's
};
std::optional<CompileReport> read_compile_report(const std::string& text);

// Reads the run step's report `text` into `result`: a result for each test it names, each
// verdict decided from the jails' reports and the validator's status. Sets result.judge_error
// when the report does not account for every test it should (each one, or each up to the first
// failure with `first_failure`), when the package's validator did not compile, when the script
// failed ("the run step failed: WHY") and when a line is none the step writes there ("the run
// step's report is malformed at line N").
void read_run_report(const std::string& text, const Problem& problem, bool first_failure,
                     SourceResult& result);

// One validator's run over every test: an input validator's over the inputs, or the output
// validator's over the answers.
struct InputValidation {
  std::string validator;
  size_t checked = 0;  // tests it ran on
  // Each test it did not find valid (or whose answer it rejected), and why: its exit status and
  // the start of its message.
  std::vector<std::pair<std::string, std::string>> invalid;
  std::string judge_error;  // why it could not be run on every test; empty when it was
};

// Reads the validate or answers step's report `text` into `validation`, the problem's tests
// in order.
void read_input_report(const std::string& text, const Problem& problem,
                       InputValidation& validation);

}  // namespace judge
