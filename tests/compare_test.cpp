// The default validator as a program of the format's validator protocol (trelvik-compare), and
// the blocks of the run step's report that trelvik-run-tests writes from the files it did not
// write itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "report_block.h"
#include "support/subprocess.h"

namespace {

struct CompareCase {
  const char* name;
  const char* output;
  const char* answer;
  std::vector<std::string> flags;
  int status;
  const char* message;  // the feedback's start; empty: no feedback file at all
};

std::ostream& operator<<(std::ostream& out, const CompareCase& c) { return out << c.name; }

class Compare : public testing::TestWithParam<CompareCase> {};

TEST_P(Compare, EndsWithTheProtocolsStatusAndFeedback) {
  TempDir work;
  write_file(work.file("answer"), GetParam().answer);
  std::filesystem::create_directories(work.file("feedback"));
  const std::string message = work.file("feedback/judgemessage.txt");
  write_file(message, "an earlier test's\n");
  std::vector<std::string> argv = {COMPARE_BINARY, "/dev/null", work.file("answer"),
                                   work.file("feedback") + "/"};
  argv.insert(argv.end(), GetParam().flags.begin(), GetParam().flags.end());
  ProcessOptions options;
  options.input = GetParam().output;
  const ProcessResult result = run_process(argv, options);
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  if (*GetParam().message == '\0')
    EXPECT_FALSE(file_exists(message)) << "an earlier test's feedback passes for this one's";
  else
    EXPECT_EQ(read_file(message).rfind(GetParam().message, 0), 0u) << read_file(message);
}

INSTANTIATE_TEST_SUITE_P(
    TrelvikCompare, Compare,
    testing::Values(
        CompareCase{"same_tokens", "1  2\n", "1 2\n", {}, 42, ""},
        CompareCase{"other_token", "1 3\n", "1 2\n", {}, 43, "token 2"},
        CompareCase{"case_sensitive", "YES\n", "yes\n", {"case_sensitive"}, 43, "token 1"},
        CompareCase{"within_tolerance", "1.0000001\n", "1\n", {"float_tolerance", "1e-6"}, 42, ""},
        CompareCase{"unknown_flag", "1\n", "1\n", {"nonsense"}, 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Compare, AnswerThatCannotBeReadIsNoVerdict) {
  TempDir work;
  const ProcessResult result =
      run_process({COMPARE_BINARY, "/dev/null", work.file("missing"), work.path() + "/"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cannot be read"), std::string::npos) << result.err;
}

TEST(ReportBlock, HoldsTheFilesFirstBytesUpToANulAndNothingOfWhatIsNoPlainFile) {
  TempDir work;
  write_file(work.file("text"), "ab\ncd");
  write_file(work.file("nul"), std::string("before\0after", 12));
  write_file(work.file("long"), std::string(5000, 'x'));
  std::filesystem::create_symlink(work.file("text"), work.file("link"));
  ASSERT_EQ(mkfifo(work.file("fifo").c_str(), 0600), 0);
  EXPECT_EQ(runner::report_block("program", work.file("text"), 4096), "program 5\nab\ncd\n");
  EXPECT_EQ(runner::report_block("stderr", work.file("nul"), 4096), "stderr 6\nbefore\n");
  EXPECT_EQ(runner::report_block("feedback", work.file("long"), 4096),
            "feedback 4096\n" + std::string(4096, 'x') + "\n");
  for (const char* none : {"link", "fifo", "missing"})
    EXPECT_EQ(runner::report_block("validator", work.file(none), 4096), "validator 0\n\n") << none;
  EXPECT_EQ(runner::report_block("validator", "", 4096), "validator 0\n\n");
}

TEST(ReportBlock, OfATextKeepsItsHeadUpToANul) {
  EXPECT_EQ(runner::text_block("program", "ab\ncd", 4096), "program 5\nab\ncd\n");
  EXPECT_EQ(runner::text_block("stderr", std::string("before\0after", 12), 4096),
            "stderr 6\nbefore\n");
  EXPECT_EQ(runner::text_block("stderr", std::string(5000, 'x'), 4096),
            "stderr 4096\n" + std::string(4096, 'x') + "\n");
  EXPECT_EQ(runner::text_block("validator", "", 4096), "validator 0\n\n");
}

TEST(ReportBlock, HeadOfADescriptorReadsPastOneBufferToItsEnd) {
  // A jail's report through a pipe: read to the end of what was written, or to the limit.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string written(10000, 'r');
  ASSERT_EQ(write(ends[1], written.data(), written.size()), static_cast<ssize_t>(written.size()));
  close(ends[1]);
  EXPECT_EQ(runner::head_of(ends[0], std::string::npos), written);
  close(ends[0]);
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], written.data(), written.size()), static_cast<ssize_t>(written.size()));
  EXPECT_EQ(runner::head_of(ends[0], 4097), std::string(4097, 'r'));
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
