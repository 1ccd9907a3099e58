// The container commands against the fake client, which records every call.
#include "container_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include "support/fake_docker_log.h"
#include "support/subprocess.h"

namespace {

using Args = std::vector<std::string>;

class ContainerClient : public testing::Test {
 protected:
  void SetUp() override {
    setenv("FAKE_DOCKER_LOG", log.path().c_str(), 1);
    unsetenv("FAKE_DOCKER_ID");
    unsetenv("FAKE_DOCKER_SCRIPT");
  }
  std::vector<FakeDockerCall> calls() const { return fake_docker_calls(log.path()); }

  TempDir log;
  TempDir work;
};

// The confinement of every container, written out: the settings of test_settings.cpp.
const Args confinement = {"--rm",
                          "--network",
                          "none",
                          "--memory",
                          "2048m",
                          "--memory-swap",
                          "2048m",
                          "--pids-limit",
                          "72",
                          "--cap-drop",
                          "ALL",
                          "--cap-add",
                          "CHOWN",
                          "--cap-add",
                          "DAC_OVERRIDE",
                          "--cap-add",
                          "FOWNER",
                          "--cap-add",
                          "KILL",
                          "--cap-add",
                          "SETGID",
                          "--cap-add",
                          "SETUID",
                          "--cap-add",
                          "SETPCAP",
                          "--security-opt",
                          "no-new-privileges",
                          "--ipc",
                          "private",
                          "--sysctl",
                          "kernel.shm_rmid_forced=1",
                          "--shm-size",
                          "64m"};

Args run_args(const Args& options, const Args& command) {
  Args args = {"run", "-d", "--label", "docker-trelvik"};
  args.insert(args.end(), confinement.begin(), confinement.end());
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

TEST_F(ContainerClient, RunStartsDetachedAndReturnsTheIdentifier) {
  EXPECT_EQ(docker_run("ferrowin/build-essential", "sleep", {"1000"}), "0123abcd");
  EXPECT_EQ(docker_run("image", "true", {}, {"--name", "n"}), "0123abcd");
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].args, run_args({}, {"ferrowin/build-essential", "sleep", "1000"}));
  EXPECT_EQ(recorded[1].args, run_args({"--name", "n"}, {"image", "true"}));
  EXPECT_EQ(recorded[0].stdin_path, "/dev/null") << "the caller's input is not the client's";
}

TEST_F(ContainerClient, RunCanHandBackTheClientsMessages) {
  setenv("FAKE_DOCKER_RUN_ERROR", "a warning\\n", 1);
  std::string message;
  EXPECT_EQ(docker_run("image", "sleep", {"1000"}, {}, &message), "0123abcd");
  unsetenv("FAKE_DOCKER_RUN_ERROR");
  EXPECT_EQ(message, "a warning\n");
}

struct TrimCase {
  const char* printed;  // printf %b form
  const char* expected;
};

std::ostream& operator<<(std::ostream& out, const TrimCase& c) {
  return out << '"' << c.printed << '"';
}

class RunOutput : public ContainerClient, public testing::WithParamInterface<TrimCase> {};

TEST_P(RunOutput, LosesTrailingWhiteSpaceOnly) {
  setenv("FAKE_DOCKER_ID", GetParam().printed, 1);
  EXPECT_EQ(docker_run("image", "sleep", {"1000"}), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(ContainerClient, RunOutput,
                         testing::Values(TrimCase{"abc\\n", "abc"},
                                         TrimCase{"abc \\r\\n\\t \\n", "abc"},
                                         TrimCase{"  abc\\n", "  abc"},
                                         TrimCase{"a b\\tc\\n", "a b\tc"}, TrimCase{"\\n", ""},
                                         TrimCase{"", ""}));

TEST(TrimTrailingWhitespace, KeepsLeadingAndInnerWhiteSpace) {
  EXPECT_EQ(trim_trailing_whitespace(" \tid x\r\n"), " \tid x");
  EXPECT_EQ(trim_trailing_whitespace(" \n\r\t"), "");
  EXPECT_EQ(trim_trailing_whitespace("id\v"), "id\v") << "only the four listed characters go";
}

TEST_F(ContainerClient, ExecPassesTheCommandAndReturnsItsStatus) {
  EXPECT_EQ(docker_exec("0123abcd", {"chmod", "700", "trelvik.sh"}, "/dev/null"), 0);
  setenv("FAKE_DOCKER_SCRIPT", "exit:7", 1);
  EXPECT_EQ(docker_exec("0123abcd", {"./trelvik.sh", "a b.cpp"}, "/dev/null"), 7);
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].args, (Args{"exec", "-i", "0123abcd", "chmod", "700", "trelvik.sh"}));
  EXPECT_EQ(recorded[0].stdin_path, "/dev/null");
  EXPECT_EQ(recorded[1].args, (Args{"exec", "-i", "0123abcd", "./trelvik.sh", "a b.cpp"}));
}

TEST_F(ContainerClient, RmForcesRemovalAndDiscardsTheClientsOutput) {
  docker_rm("0123abcd");
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].args, (Args{"rm", "-f", "0123abcd"}));
  EXPECT_EQ(recorded[0].stdout_path, "/dev/null");
  EXPECT_EQ(recorded[0].stdin_path, "/dev/null");
}

TEST(ShellQuote, QuotesEveryWordAsOneLiteral) {
  EXPECT_EQ(shell_quote("plain"), "'plain'");
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
}

class CopyTarget : public ContainerClient, public testing::WithParamInterface<std::string> {};

// The copy runs the recorded shell line with the file as its input; here a local bash stands in
// for the container's, in an empty directory.
TEST_P(CopyTarget, CreatesExactlyThatOneFileWithTheSameBytes) {
  const std::string target = GetParam();
  const std::string content = random_bytes(3000, 7);
  write_file(work.file("source"), content);
  docker_cp("0123abcd", work.file("source"), target);

  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 1u);
  const Args& args = recorded[0].args;
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(Args(args.begin(), args.begin() + 5),
            (Args{"exec", "-i", "0123abcd", "/bin/bash", "-c"}));
  EXPECT_EQ(recorded[0].input, content);

  TempDir container;
  ProcessOptions options;
  options.input = content;
  options.cwd = container.path();
  const ProcessResult shell = run_process({"/bin/bash", "-c", args[5]}, options);
  EXPECT_EQ(shell.status, 0) << shell.err;
  EXPECT_EQ(list_dir(container.path()), Args{target});
  EXPECT_EQ(read_file(container.file(target)), content);
}

INSTANTIATE_TEST_SUITE_P(ContainerClient, CopyTarget,
                         testing::Values("trelvik.sh", "a b.cpp", "it's.cpp", "a;b.cpp",
                                         "$HOME.cpp", "`touch x`.cpp", "$(touch y).cpp", "-x.cpp",
                                         "quo\"te.cpp", "'", "*", "\\n.cpp",
                                         "\xc3\xbcnicode \xe2\x82\xac.cpp", "a\nb.cpp"));

TEST_F(ContainerClient, CopyIntoDirectoriesCreatesThemAndReturnsTheStatus) {
  write_file(work.file("source"), "bytes");
  EXPECT_EQ(docker_cp("0123abcd", work.file("source"), "a dir/$(touch z)/x.cpp"), 0);
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 1u);
  TempDir container;
  ProcessOptions options;
  options.input = "bytes";
  options.cwd = container.path();
  EXPECT_EQ(run_process({"/bin/bash", "-c", recorded[0].args[5]}, options).status, 0);
  EXPECT_EQ(list_dir(container.path()), Args{"a dir"});
  EXPECT_EQ(read_file(container.file("a dir/$(touch z)/x.cpp")), "bytes");
}

TEST_F(ContainerClient, CopyOfAnEmptyFileCreatesAnEmptyFile) {
  write_file(work.file("empty"), "");
  docker_cp("0123abcd", work.file("empty"), "empty.cpp");
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].input, "");
  TempDir container;
  ProcessOptions options;
  options.cwd = container.path();
  EXPECT_EQ(run_process({"/bin/bash", "-c", recorded[0].args[5]}, options).status, 0);
  EXPECT_EQ(list_dir(container.path()), Args{"empty.cpp"});
  EXPECT_EQ(read_file(container.file("empty.cpp")), "");
}

TEST_F(ContainerClient, CopyOfAMissingFileStartsNoClient) {
  docker_cp("0123abcd", work.file("missing.cpp"), "missing.cpp");
  EXPECT_TRUE(calls().empty());
}

}  // namespace
