// The one rule that makes a test's verdict, for batch and interactive tests: each way a run
// can end, and which of two facts ranks first when both hold.
#include <gtest/gtest.h>

#include <ostream>
#include <set>

#include "verdict.h"

namespace {

using judge::TestOutcome;
using judge::Verdict;
using run_report::Cause;
using run_report::RunReport;

RunReport ended(int exit, Cause cause = Cause::none, double finished_at = 10) {
  RunReport report;
  report.exit = exit;
  report.cause = cause;
  report.finished_at = finished_at;
  return report;
}

RunReport killed(int sig, Cause cause) {
  RunReport report = ended(0, cause);
  report.signalled = true;
  report.signal = sig;
  return report;
}

TestOutcome batch(std::optional<RunReport> program, int validator) {
  TestOutcome outcome;
  outcome.program = std::move(program);
  outcome.validator = validator;
  outcome.cpu_limit_seconds = 5;
  outcome.wall_limit_seconds = 11;
  outcome.output_limit_mib = 8;
  return outcome;
}

// A run that spent `cpu` and `wall` seconds against the limits of 5 s and 11 s.
RunReport spent(RunReport report, double cpu, double wall = 1) {
  report.cpu_seconds = cpu;
  report.wall_seconds = wall;
  return report;
}

// The validator ends at `validator_finished`, the program at 10.
TestOutcome interactive(RunReport program, int validator, double validator_finished = 9,
                        Cause validator_cause = Cause::none) {
  TestOutcome outcome = batch(std::move(program), validator);
  outcome.interactive = true;
  outcome.validator_jail = ended(validator, validator_cause, validator_finished);
  return outcome;
}

struct DecideCase {
  const char* name;
  TestOutcome outcome;
  Verdict verdict;
  std::string reason;
};

std::ostream& operator<<(std::ostream& out, const DecideCase& c) { return out << c.name; }

class Decide : public testing::TestWithParam<DecideCase> {};

TEST_P(Decide, GivesTheVerdictAndItsReason) {
  const judge::Decision decision = judge::decide(GetParam().outcome);
  EXPECT_EQ(judge::word_of(decision.verdict), judge::word_of(GetParam().verdict));
  EXPECT_EQ(decision.reason, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Judge, Decide,
    testing::Values(
        DecideCase{"accepted", batch(ended(0), 42), Verdict::AC, ""},
        DecideCase{"rejected", batch(ended(0), 43), Verdict::WA, ""},
        DecideCase{"validator_says_neither", batch(ended(0), 1), Verdict::JE,
                   "the validator ended with 1"},
        DecideCase{"validator_crashed", batch(ended(0), 139), Verdict::JE,
                   "the validator ended with 139"},
        DecideCase{"no_report", batch(std::nullopt, -1), Verdict::JE,
                   "the sandbox did not run the program"},
        DecideCase{"sandbox_failed", batch(ended(0, Cause::sandbox), -1), Verdict::JE,
                   "the sandbox failed: "},
        DecideCase{"own_status_126", batch(ended(126), -1), Verdict::RTE, "exit 126"},
        DecideCase{"non_zero_exit", batch(ended(3), -1), Verdict::RTE, "exit 3"},
        DecideCase{"signal", batch(killed(11, Cause::signal), -1), Verdict::RTE, "SIGSEGV"},
        DecideCase{"cpu", batch(killed(24, Cause::cpu), -1), Verdict::TLE, "CPU"},
        DecideCase{"wall", batch(killed(9, Cause::wall), -1), Verdict::TLE, "wall clock"},
        DecideCase{"memory", batch(killed(9, Cause::memory), -1), Verdict::MLE, ""},
        DecideCase{"memory_after_a_clean_end", batch(ended(0, Cause::memory), -1), Verdict::MLE,
                   ""},
        DecideCase{"output", batch(killed(25, Cause::file_size), -1), Verdict::OLE,
                   "stdout past 8 MiB"},
        DecideCase{"processes", batch(ended(1, Cause::processes), -1), Verdict::RTE,
                   "process limit"},
        DecideCase{"disk", batch(ended(1, Cause::disk), -1), Verdict::RTE, "disk full"},
        // The time limit outranks what the run met on the way to it.
        DecideCase{"fork_refused_then_out_of_cpu",
                   batch(spent(ended(1, Cause::processes), 5.6), -1), Verdict::TLE, "CPU"},
        DecideCase{"crash_past_the_wall_clock",
                   batch(spent(killed(11, Cause::signal), 0.2, 11), -1), Verdict::TLE,
                   "wall clock"},
        DecideCase{"memory_past_the_cpu_limit", batch(spent(killed(9, Cause::memory), 5.2), -1),
                   Verdict::TLE, "CPU"},
        DecideCase{"fork_refused_within_time",
                   batch(spent(ended(1, Cause::processes), 4.9, 10.9), -1), Verdict::RTE,
                   "process limit"},
        DecideCase{"accepted_near_the_limit", batch(spent(ended(0), 4.99), 42), Verdict::AC, ""},
        // Interactive: the validator's "wrong" first stands, whatever the program did then.
        DecideCase{"interactive_accepted", interactive(ended(0), 42), Verdict::AC, ""},
        DecideCase{"interactive_wrong_first", interactive(killed(9, Cause::wall), 43, 9),
                   Verdict::WA, ""},
        DecideCase{"interactive_wrong_after_the_program_failed",
                   interactive(killed(9, Cause::wall), 43, 11), Verdict::TLE, "wall clock"},
        DecideCase{"interactive_crash_after_acceptance", interactive(killed(6, Cause::signal), 42),
                   Verdict::RTE, "SIGABRT"},
        DecideCase{"interactive_memory", interactive(killed(9, Cause::memory), 42, 11),
                   Verdict::MLE, ""},
        DecideCase{"interactive_validator_at_its_limit", interactive(ended(0), 42, 9, Cause::cpu),
                   Verdict::JE, "the validator stopped at its limits (cpu)"},
        DecideCase{"interactive_validator_neither", interactive(ended(0), 0), Verdict::JE,
                   "the validator ended with 0"},
        DecideCase{"interactive_program_sandbox_failed",
                   interactive(ended(0, Cause::sandbox), 43, 9), Verdict::JE,
                   "the sandbox failed: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decide, InteractiveWithoutTheValidatorsReportIsTheJudgesError) {
  TestOutcome outcome = batch(ended(0), 42);
  outcome.interactive = true;
  EXPECT_EQ(judge::decide(outcome).verdict, Verdict::JE);
  EXPECT_EQ(judge::decide(outcome).reason, "the validator's sandbox reported nothing");
}

TEST(SourceVerdict, IsItsFirstTestNotAccepted) {
  EXPECT_EQ(judge::source_verdict({}), Verdict::AC);
  EXPECT_EQ(judge::source_verdict({Verdict::AC, Verdict::AC}), Verdict::AC);
  EXPECT_EQ(judge::source_verdict({Verdict::AC, Verdict::TLE, Verdict::WA}), Verdict::TLE);
}

// Every verdict's row: its word reads back to it, and the order for sorting puts the judge's
// errors first and an accepted source last, each rank once.
TEST(VerdictTable, EveryVerdictReadsBackAndHasARankOfItsOwn) {
  std::set<int> ranks;
  for (const judge::VerdictTraits* row = judge::all_verdicts_begin();
       row != judge::all_verdicts_end(); ++row) {
    EXPECT_EQ(judge::verdict_of(row->word), row->verdict) << row->word;
    EXPECT_EQ(&judge::traits_of(row->verdict), row) << row->word;
    EXPECT_TRUE(ranks.insert(row->rank).second) << row->word;
    EXPECT_EQ(std::string(row->colour).size(), 7u) << row->word;
  }
  EXPECT_EQ(judge::traits_of(judge::Verdict::JE).rank, *ranks.begin());
  EXPECT_EQ(judge::traits_of(judge::Verdict::AC).rank, *ranks.rbegin());
  EXPECT_FALSE(judge::verdict_of("OK"));
  EXPECT_FALSE(judge::verdict_of("PE"));
}

}  // namespace
