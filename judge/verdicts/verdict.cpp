#include "verdict.h"

#include <string.h>

namespace judge {
namespace {

using run_report::Cause;
using run_report::RunReport;

constexpr VerdictTraits verdicts[] = {
    {Verdict::AC, "AC", 7, "#c8ecc9"},   {Verdict::WA, "WA", 6, "#f6c4c1"},
    {Verdict::TLE, "TLE", 3, "#fbdca8"}, {Verdict::MLE, "MLE", 4, "#e0cdf3"},
    {Verdict::RTE, "RTE", 2, "#f0d0b4"}, {Verdict::OLE, "OLE", 5, "#f7cde6"},
    {Verdict::CE, "CE", 1, "#dddddd"},   {Verdict::JE, "JE", 0, "#fff176"},
};
constexpr size_t verdict_count = sizeof verdicts / sizeof verdicts[0];
constexpr bool rows_in_enum_order() {
  for (size_t i = 0; i < verdict_count; ++i)
    if (static_cast<size_t>(verdicts[i].verdict) != i) return false;
  return true;
}
static_assert(verdict_count == static_cast<size_t>(Verdict::JE) + 1 && rows_in_enum_order(),
              "every verdict has its row, in the enum's order: JE is the last");

bool answered(int validator) {
  return validator == validator_accepted || validator == validator_wrong_answer;
}

// Whether the run went past its time, by its own figures: the time limit outranks what the
// program met before it (the jail names the first limit it met).
bool out_of_time(const TestOutcome& outcome) {
  const RunReport& program = *outcome.program;
  return (outcome.cpu_limit_seconds > 0 && program.cpu_seconds > outcome.cpu_limit_seconds) ||
         (outcome.wall_limit_seconds > 0 && program.wall_seconds >= outcome.wall_limit_seconds);
}

// The program's own verdict from its jail's report, when a limit or a failure decides it.
std::optional<Verdict> by_the_program(const TestOutcome& outcome) {
  const RunReport& program = *outcome.program;
  if (program.cause != Cause::none && out_of_time(outcome)) return Verdict::TLE;
  switch (program.cause) {
    case Cause::cpu:
    case Cause::wall:
      return Verdict::TLE;
    case Cause::memory:
      return Verdict::MLE;
    case Cause::file_size:
      return Verdict::OLE;
    case Cause::processes:
    case Cause::disk:
    case Cause::signal:
      return Verdict::RTE;
    case Cause::sandbox:
      return Verdict::JE;
    case Cause::none:
      break;
  }
  if (program.signalled || program.exit != 0) return Verdict::RTE;
  return std::nullopt;
}

// The verdict that decide gives.
Verdict verdict_of(const TestOutcome& outcome) {
  if (!outcome.program || outcome.program->cause == Cause::sandbox) return Verdict::JE;
  const RunReport& program = *outcome.program;
  if (outcome.interactive) {
    const bool validator_held = outcome.validator_jail &&
                                outcome.validator_jail->cause == Cause::none &&
                                answered(outcome.validator);
    if (!validator_held) return Verdict::JE;
    if (outcome.validator == validator_wrong_answer &&
        outcome.validator_jail->finished_at <= program.finished_at)
      return Verdict::WA;
  }
  if (const std::optional<Verdict> own = by_the_program(outcome)) return *own;
  if (outcome.validator == validator_accepted) return Verdict::AC;
  if (outcome.validator == validator_wrong_answer) return Verdict::WA;
  return Verdict::JE;
}

// What failed on the judge's side, for a JE.
std::string judge_error_of(const TestOutcome& outcome) {
  if (!outcome.program) return "the sandbox did not run the program";
  if (outcome.program->cause == Cause::sandbox)
    return "the sandbox failed: " + outcome.program->message;
  if (outcome.validator_jail && outcome.validator_jail->cause == Cause::sandbox)
    return "the validator's sandbox failed: " + outcome.validator_jail->message;
  if (outcome.validator_jail && outcome.validator_jail->cause != Cause::none)
    return std::string("the validator stopped at its limits (") +
           run_report::word_of(outcome.validator_jail->cause) + ")";
  if (outcome.interactive && !outcome.validator_jail)
    return "the validator's sandbox reported nothing";
  return "the validator ended with " + std::to_string(outcome.validator);
}

// The reason decide gives with `verdict`.
std::string reason_for(Verdict verdict, const TestOutcome& outcome) {
  if (verdict == Verdict::JE) return judge_error_of(outcome);
  const RunReport& program = *outcome.program;
  if (verdict == Verdict::TLE)
    return program.cause == Cause::wall || (outcome.wall_limit_seconds > 0 &&
                                            program.wall_seconds >= outcome.wall_limit_seconds)
               ? "wall clock"
               : "CPU";
  if (verdict == Verdict::OLE)
    return outcome.output_limit_mib > 0
               ? "stdout past " + std::to_string(outcome.output_limit_mib) + " MiB"
               : "stdout past its limit";
  if (verdict != Verdict::RTE) return "";
  if (program.signalled) {
    const char* name = sigabbrev_np(program.signal);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(program.signal);
  }
  if (program.cause == Cause::processes) return "process limit";
  if (program.cause == Cause::disk) return "disk full";
  return "exit " + std::to_string(program.exit);
}

}  // namespace

const VerdictTraits& traits_of(Verdict verdict) { return verdicts[static_cast<size_t>(verdict)]; }
const VerdictTraits* all_verdicts_begin() { return verdicts; }
const VerdictTraits* all_verdicts_end() { return verdicts + verdict_count; }

const char* word_of(Verdict verdict) { return traits_of(verdict).word; }

std::optional<Verdict> verdict_of(const std::string& word) {
  for (const VerdictTraits& row : verdicts)
    if (word == row.word) return row.verdict;
  return std::nullopt;
}

Decision decide(const TestOutcome& outcome) {
  const Verdict verdict = verdict_of(outcome);
  return {verdict, reason_for(verdict, outcome)};
}

Verdict source_verdict(const std::vector<Verdict>& tests) {
  for (const Verdict verdict : tests)
    if (verdict != Verdict::AC) return verdict;
  return Verdict::AC;
}

}  // namespace judge
