#include "verdict.h"

namespace judge {
namespace {

using run_report::Cause;
using run_report::RunReport;

constexpr const char* words[] = {"AC", "WA", "TLE", "MLE", "RTE", "OLE", "CE", "JE"};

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

}  // namespace

const char* word_of(Verdict verdict) { return words[static_cast<int>(verdict)]; }

std::optional<Verdict> verdict_of(const std::string& word) {
  for (int i = 0; i <= static_cast<int>(Verdict::JE); ++i)
    if (word == words[i]) return static_cast<Verdict>(i);
  return std::nullopt;
}

Verdict decide(const TestOutcome& outcome) {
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

Verdict source_verdict(const std::vector<Verdict>& tests) {
  for (const Verdict verdict : tests)
    if (verdict != Verdict::AC) return verdict;
  return Verdict::AC;
}

}  // namespace judge
