// The comparator as a server, as the judge's run step uses it: one process for every test, a
// status line per request, and nothing of one request left for the next.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/subprocess.h"

namespace {

std::string request(const std::vector<std::string>& fields) {
  std::string text = std::to_string(fields.size()) + '\0';
  for (const std::string& field : fields) text += field + '\0';
  return text;
}

TEST(CompareServe, AnswersEachRequestAsOneCallWould) {
  TempDir work;
  write_file(work.file("out"), "1 2\n");
  write_file(work.file("same"), "1 2\n");
  write_file(work.file("other"), "1 3\n");
  std::filesystem::create_directories(work.file("feedback"));
  const std::string feedback = work.file("feedback") + "/";
  ProcessOptions options;
  options.input =
      request({work.file("out"), "/dev/null", work.file("same"), feedback}) +
      request({work.file("out"), "/dev/null", work.file("other"), feedback}) +
      request({work.file("missing"), "/dev/null", work.file("other"), feedback}) +
      request({work.file("out"), "/dev/null", work.file("same"), feedback, "nonsense"}) +
      request({work.file("out"), "/dev/null"}) +
      // An empty field is a field: the next request is read where it starts.
      request({work.file("out"), "/dev/null", work.file("same"), feedback, ""}) +
      request({work.file("out"), "/dev/null", work.file("same"), feedback}) + "not a count";
  const ProcessResult result = run_process({COMPARE_BINARY, "--serve"}, options);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "42\n43\n1\n1\n1\n1\n42\n");
  EXPECT_FALSE(std::filesystem::exists(feedback + "judgemessage.txt"))
      << "a failed request leaves no earlier message behind";
}

}  // namespace
