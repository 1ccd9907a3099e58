// The run step's report as the judge reads it: every test accounted for, or the source is the
// judge's error; the sandbox's own failure told apart from any status of the program's.
#include "step_report.h"

#include <gtest/gtest.h>

#include <ostream>

#include "session.h"
#include "support/subprocess.h"

namespace {

using judge::Verdict;

judge::Problem three_tests() {
  judge::Problem problem;
  for (const char* name : {"a", "b", "c"}) problem.tests.push_back({name, "", "", {}, {}, {}});
  return problem;
}

std::string block(const std::string& name, const std::string& content) {
  return name + " " + std::to_string(content.size()) + "\n" + content + "\n";
}

std::string ran(const std::string& ending) {
  return "status=0\n" + ending +
         "\ncause=\ncpu_seconds=0.010\nwall_seconds=0.011\nfinished_at=5.000000\n"
         "max_rss_kib=2048\noutput_bytes=4\n";
}

const std::string ran_well = ran("exit=0");

// A test's lines as the script writes them.
std::string test_line(int index, const std::string& program, int validator,
                      const std::string& feedback = "", const std::string& output = "") {
  return "test 0000" + std::to_string(index) + " " + std::to_string(validator) + "\n" +
         block("program", program) + block("validator", "") + block("stderr", "") +
         block("output", output) + block("feedback", feedback);
}

struct ReportCase {
  const char* name;
  std::string text;
  bool first_failure;
  std::vector<Verdict> verdicts;
  std::string judge_error;
};

std::ostream& operator<<(std::ostream& out, const ReportCase& c) { return out << c.name; }

class RunReport : public testing::TestWithParam<ReportCase> {};

TEST_P(RunReport, AccountsForEveryTest) {
  judge::SourceResult result;
  judge::read_run_report(GetParam().text, three_tests(), GetParam().first_failure, result);
  std::vector<Verdict> verdicts;
  for (const judge::TestResult& test : result.tests) verdicts.push_back(test.verdict);
  EXPECT_EQ(verdicts, GetParam().verdicts);
  EXPECT_EQ(result.judge_error, GetParam().judge_error);
}

INSTANTIATE_TEST_SUITE_P(
    Judge, RunReport,
    testing::Values(
        ReportCase{"all_tests_and_the_end",
                   test_line(0, ran_well, 42) + test_line(1, ran_well, 42) +
                       test_line(2, ran_well, 43, "wrong") + "end\n",
                   false,
                   {Verdict::AC, Verdict::AC, Verdict::WA},
                   ""},
        // The container's end, or a killed step, cut the run short: never a pass.
        ReportCase{"cut_short_without_the_end",
                   test_line(0, ran_well, 42) + test_line(1, ran_well, 42),
                   false,
                   {Verdict::AC, Verdict::AC},
                   "the run ended after 2 of 3 tests"},
        ReportCase{"the_end_with_a_test_missing",
                   test_line(0, ran_well, 42) + test_line(1, ran_well, 42) + "end\n",
                   false,
                   {Verdict::AC, Verdict::AC},
                   "the run ended after 2 of 3 tests"},
        ReportCase{"a_test_twice",
                   test_line(0, ran_well, 42) + test_line(0, ran_well, 42) +
                       test_line(1, ran_well, 42) + "end\n",
                   false,
                   {Verdict::AC},
                   "the run step's report is malformed at line 20"},
        // A line the step never writes: where, not what the rest would have said.
        ReportCase{"a_line_of_no_record",
                   test_line(0, ran_well, 42) + "judged 3 of 3: AC\n" + test_line(1, ran_well, 42) +
                       test_line(2, ran_well, 42) + "end\n",
                   false,
                   {Verdict::AC},
                   "the run step's report is malformed at line 20"},
        // The script's own failure, with its reason, wherever it comes.
        ReportCase{"the_script_failed",
                   test_line(0, ran_well, 42) + block("failed", "no pipes in /opt/trelvik/pipes"),
                   false,
                   {Verdict::AC},
                   "the run step failed: no pipes in /opt/trelvik/pipes"},
        ReportCase{"first_failure_stops_there",
                   test_line(0, ran_well, 42) + test_line(1, ran_well, 43) + "end\n",
                   true,
                   {Verdict::AC, Verdict::WA},
                   ""},
        ReportCase{"first_failure_needs_a_failure_to_stop",
                   test_line(0, ran_well, 42) + "end\n",
                   true,
                   {Verdict::AC},
                   "the run ended after 1 of 3 tests"},
        // A program's own 126 is its runtime error; only the jail's cause says the
        // sandbox failed, and a missing report is the judge's too.
        ReportCase{"status_126_is_the_programs",
                   test_line(0, ran("exit=126"), -1) +
                       test_line(1, "status=126\ncause=sandbox\nmessage=fork: no room\n", -1) +
                       test_line(2, "", -1) + "end\n",
                   false,
                   {Verdict::RTE, Verdict::JE, Verdict::JE},
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunReport, TakesTheFiguresAndSaysWhyAJudgeErrorCame) {
  judge::SourceResult result;
  judge::read_run_report(test_line(0, "status=126\ncause=sandbox\nmessage=fork: no room\n", -1) +
                             test_line(1, ran("signal=11"), -1) + test_line(2, ran_well, 5) +
                             "end\n",
                         three_tests(), false, result);
  ASSERT_EQ(result.tests.size(), 3u);
  EXPECT_EQ(result.tests[0].feedback, "the sandbox failed: fork: no room");
  EXPECT_EQ(result.tests[1].signal, 11);
  EXPECT_EQ(result.tests[1].exit_status, -1);
  EXPECT_EQ(result.tests[2].feedback, "the validator ended with 5");
  EXPECT_DOUBLE_EQ(result.tests[2].cpu_seconds, 0.010);
  EXPECT_DOUBLE_EQ(result.tests[2].memory_mib, 2.0);
  EXPECT_EQ(result.tests[2].output_bytes, 4);
}

// A wrong answer shows what the program printed, and under the default validator the start of
// the answer beside it, read from the package.
TEST(RunReport, AWrongAnswerCarriesTheOutputAndTheAnswer) {
  TempDir dir;
  write_file(dir.file("c.ans"), "3\n");
  judge::Problem problem = three_tests();
  problem.tests[2].answer = dir.file("c.ans");
  const std::string report = test_line(0, ran_well, 42) + test_line(1, ran_well, 42) +
                             test_line(2, ran_well, 43, "token 1", "1\n") + "end\n";
  judge::SourceResult result;
  judge::read_run_report(report, problem, false, result);
  ASSERT_EQ(result.tests.size(), 3u);
  EXPECT_EQ(result.tests[2].output_excerpt, "1\n");
  EXPECT_EQ(result.tests[2].answer_excerpt, "3\n");
  EXPECT_EQ(result.tests[0].answer_excerpt, "") << "an accepted test shows no answer";
  // A package's own validator judges by its own rules: its answer file is not shown as "the"
  // answer.
  problem.validator_files = {{"validate.py", dir.file("c.ans")}};
  judge::SourceResult custom;
  judge::read_run_report(report, problem, false, custom);
  ASSERT_EQ(custom.tests.size(), 3u);
  EXPECT_EQ(custom.tests[2].output_excerpt, "1\n");
  EXPECT_EQ(custom.tests[2].answer_excerpt, "");
}

TEST(RunReport, ValidatorThatDoesNotCompileIsTheJudgesError) {
  judge::SourceResult result;
  judge::read_run_report("validator 1 6\nbroken" + std::string("end\n"), three_tests(), false,
                         result);
  EXPECT_EQ(result.judge_error, "the package's validator does not compile:\nbroken");
  // Its messages name the package's files, not the container's copy of them.
  judge::Problem problem = three_tests();
  problem.validator_dir = "output_validator/";
  const std::string messages = "/dev/trelvik-validator-build/validate.cpp:3: error: x\n";
  judge::SourceResult named;
  judge::read_run_report(
      "validator 1 " + std::to_string(messages.size()) + "\n" + messages + "end\n", problem, false,
      named);
  EXPECT_EQ(
      named.judge_error,
      "the package's validator does not compile:\noutput_validator/validate.cpp:3: error: x\n");
}

TEST(CompileReport, StatusAndMessages) {
  const auto report = judge::read_compile_report("compile 1 5\nerror");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, 1);
  EXPECT_EQ(report->messages, "error");
  const auto failed =
      judge::read_compile_report(block("failed", "the container has no sandbox user id"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 126);
  EXPECT_EQ(failed->failed, "the container has no sandbox user id");
  EXPECT_FALSE(judge::read_compile_report(""));
  EXPECT_FALSE(judge::read_compile_report("the program's own words\n"));
}

// The judge step: the compile's record, its time, then the run step's report where it ends.
TEST(CompileReport, OfTheJudgeStepEndsWhereTheRunsBegin) {
  const std::string run = "test 00000 42\n";
  const auto report = judge::read_compile_report("compile 0 4\nwarncompiled 1250000\n" + run);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, 0);
  EXPECT_EQ(report->messages, "warn");
  EXPECT_DOUBLE_EQ(report->seconds, 1.25);
  EXPECT_EQ(std::string("compile 0 4\nwarncompiled 1250000\n" + run).substr(report->end), run);
  // The compile step's, or a judge step that did not compile: nothing after it is the compile's.
  const auto alone = judge::read_compile_report("compile 1 5\nerror");
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->seconds, -1);
  EXPECT_EQ(alone->end, 17u);
}

TEST(ContainerLife, OutlastsEveryTestAtItsLimits) {
  judge::Problem problem = three_tests();
  problem.time_limit_seconds = 60;
  problem.validation_seconds = 30;
  for (int i = 0; i < 7; ++i) problem.tests.push_back({"more", "", "", {}, {}, {}});
  // Ten tests, each at its wall-clock limit and its validator's.
  EXPECT_GE(judge::container_life_seconds(problem),
            10 * (judge::wall_limit_seconds(problem) + 2 * problem.validation_seconds));
  EXPECT_GE(judge::wall_limit_seconds(problem), 2 * problem.time_limit_seconds);
  // A validator's build at the package's compilation_time, on its wall clock, comes first.
  const double before = judge::container_life_seconds(problem);
  problem.compilation_seconds += 100;
  EXPECT_GE(judge::container_life_seconds(problem), before + 2 * 100);
}

}  // namespace
