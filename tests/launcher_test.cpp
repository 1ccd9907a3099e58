// The launcher against real small programs.
#include "launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ostream>
#include <set>

#include "support/subprocess.h"

namespace {

const std::string sh = "/bin/sh";

struct CaptureCase {
  const char* name;
  std::string script;  // for sh -c
  std::string expected;
};

std::ostream& operator<<(std::ostream& out, const CaptureCase& c) { return out << c.name; }

class Capture : public testing::TestWithParam<CaptureCase> {};

// The comparison is of the whole output, byte for byte, so a lost chunk, a chunk out of place or a
// trimmed newline fails.
TEST_P(Capture, ReturnsAllTheChildWroteInOrder) {
  EXPECT_EQ(my_popen(sh, {"-c", GetParam().script}), GetParam().expected);
}

// Running numbers make each stretch of the text different, so that a dropped or swapped chunk
// shows. The text stops at the first number that reaches the size and may pass it: a size of 5
// gives "0,1,2,", six characters.
std::string counting_text(size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ",";
  return text;
}

// The expected bytes of binary_bytes carry their length of 7, because a plain C string would end
// at the zero byte after "a".
INSTANTIATE_TEST_SUITE_P(
    Launcher, Capture,
    testing::Values(CaptureCase{"nothing", "true", ""},
                    CaptureCase{"one_line", "echo hello", "hello\n"},
                    CaptureCase{"many_reads", "printf '%s' '" + counting_text(5000) + "'",
                                counting_text(5000)},
                    CaptureCase{"binary_bytes", "printf 'a\\000b\\377\\r\\n\\001'",
                                std::string("a\0b\xff\r\n\x01", 7)},
                    CaptureCase{"stderr_is_not_captured", "echo out; echo err >&2", "out\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
  const char* name;
  std::string script;
  int expected;
};

std::ostream& operator<<(std::ostream& out, const StatusCase& c) { return out << c.name; }

class ExitStatus : public testing::TestWithParam<StatusCase> {};

// One int carries both kinds of end: an exit status as it is, a death by signal as 128 plus its
// number.
TEST_P(ExitStatus, IsPassedBack) {
  EXPECT_EQ(my_system(sh, {"-c", GetParam().script}), GetParam().expected);
}

// In the scripts $$ is the shell's own process id, so the launched program itself dies by the
// signal: 128 + 15 gives 143 for TERM, 128 + 9 gives 137 for KILL.
INSTANTIATE_TEST_SUITE_P(Launcher, ExitStatus,
                         testing::Values(StatusCase{"success", "exit 0", 0},
                                         StatusCase{"failure", "exit 3", 3},
                                         StatusCase{"high", "exit 255", 255},
                                         StatusCase{"terminated", "kill -TERM $$", 128 + SIGTERM},
                                         StatusCase{"killed", "kill -KILL $$", 128 + SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

// These values would be split, expanded or run if the launcher put a command line together for a
// shell; as separate arguments they must come through untouched.
TEST(Launcher, ArgumentsArriveUnchangedOneEach) {
  const std::vector<std::string> awkward = {"a b", "it's", "\"dq\"", "$HOME",       "; rm -rf x",
                                            "*",   "`id`", "",       "line\nbreak", "-n"};
  // After -c and the script, the next argument becomes $0, hence the "sh"; the rest form "$@". The
  // shell's printf repeats its format for each argument and ends each with a zero byte, so an
  // empty argument or one with a newline stays distinct.
  std::vector<std::string> args = {"-c", "printf '%s\\0' \"$@\"", "sh"};
  args.insert(args.end(), awkward.begin(), awkward.end());
  std::string expected;
  for (const auto& arg : awkward) expected += arg + '\0';
  EXPECT_EQ(my_popen(sh, args), expected);
}

TEST(Launcher, EmptyArgumentListGivesTheProgramNameOnly) {
  // sh reading its script from standard input, with no positional parameter
  TempDir dir;
  // With an empty list the shell gets no -c and no script name, so it takes its commands from
  // standard input and reports $0 and a count of 0.
  write_file(dir.file("script"), "printf '%s|%s' \"$0\" \"$#\"");
  EXPECT_EQ(my_popen(sh, {}, dir.file("script")), sh + "|0");
}

// The child writes the reason after its standard error has been redirected, which is why it is
// found in the file, and ends with status 1.
TEST(Launcher, ExecFailureIsReportedByTheChildAndTheParentGoesOn) {
  TempDir dir;
  const int status = my_system(dir.file("no-such-program"), {"x"}, "", "", dir.file("err"));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read_file(dir.file("err")), "exec: No such file or directory\n");

  write_file(dir.file("not-executable"), "#!/bin/sh\n");
  EXPECT_EQ(my_system(dir.file("not-executable"), {}, "", "", dir.file("err")), 1);
  EXPECT_EQ(read_file(dir.file("err")), "exec: Permission denied\n");

  // The capturing call has no status to return, so a program that could not start looks like one
  // that wrote nothing.
  EXPECT_EQ(my_popen(dir.file("no-such-program"), {}, "/dev/null"), "");
}

TEST(Launcher, RedirectionsReadAndTruncate) {
  TempDir dir;
  write_file(dir.file("in"), "from the file\n");
  // Longer than the new content on purpose: without truncation its tail would remain after "from
  // the file".
  write_file(dir.file("out"), "an older and much longer content\n");
  EXPECT_EQ(my_system("/bin/cat", {}, dir.file("in"), dir.file("out"), ""), 0);
  EXPECT_EQ(read_file(dir.file("out")), "from the file\n");

  EXPECT_EQ(my_system(sh, {"-c", "echo to-out; echo to-err >&2"}, "/dev/null", dir.file("out"),
                      dir.file("err")),
            0);
  EXPECT_EQ(read_file(dir.file("out")), "to-out\n");
  EXPECT_EQ(read_file(dir.file("err")), "to-err\n");

  EXPECT_EQ(my_popen("/bin/cat", {}, dir.file("in")), "from the file\n");
  EXPECT_EQ(my_popen("/bin/cat", {}, "/dev/null"), "");
}

TEST(Launcher, UnopenableRedirectionIsReportedAndTheProgramNotStarted) {
  TempDir dir;
  // The script's one effect is to create this file, so its absence proves that the program was not
  // started after a failed redirection.
  const std::string marker = dir.file("started");
  const std::vector<std::string> args = {"-c", "touch '" + marker + "'"};
  const std::string missing = dir.file("missing/in");

  EXPECT_EQ(my_system(sh, args, missing, "", dir.file("err")), 1);
  EXPECT_FALSE(file_exists(marker));

  EXPECT_EQ(my_system(sh, args, "", dir.file("no-dir/out"), ""), 1);
  EXPECT_FALSE(file_exists(marker));

  EXPECT_EQ(my_system(sh, args, "", "", dir.file("no-dir/err")), 1);
  // Opening a directory for reading succeeds on Linux, so a failed open alone does not catch this
  // case; it needs a check of its own.
  EXPECT_EQ(my_system(sh, args, dir.path(), "", "/dev/null"), 1) << "a directory as input";
  EXPECT_FALSE(file_exists(marker));
}

TEST(Launcher, UnopenableInputReportNamesTheFile) {
  TempDir dir;
  const std::string missing = dir.file("missing.cpp");
  // The report goes to the child's standard error, which is redirected after the input: point
  // the test's own standard error at a file while the launch runs.
  fflush(stderr);
  // Keeps the real standard error under another number, so that it can be put back after the
  // launch.
  const int saved = dup(STDERR_FILENO);
  const int err = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(err, STDERR_FILENO);
  close(err);
  const int status = my_system("/bin/cat", {}, missing, "", "");
  // Restored before the checks below, since their failure messages would otherwise end in the file
  // under test.
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read_file(dir.file("err")), missing + ": No such file or directory\n");
}

// A forked child inherits a copy of unwritten stdio buffers. If it left through exit() it would
// flush them, and "once" would reach the pipe twice.
TEST(Launcher, FailedChildFlushesNoneOfTheParentsBuffers) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  FILE* buffered = fdopen(ends[1], "w");
  ASSERT_NE(buffered, nullptr);
  // Full buffering holds the four bytes back until fclose.
  setvbuf(buffered, nullptr, _IOFBF, 4096);
  fputs("once", buffered);  // still in the buffer while the child fails
  EXPECT_EQ(my_system("/no/such/program", {}, "", "", "/dev/null"), 1);
  // Writes the parent's single copy and closes the last writing end; with that end open the loop
  // below would never see the end of the pipe.
  fclose(buffered);
  std::string seen;
  char chunk[64];
  for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;) seen.append(chunk, n);
  close(ends[0]);
  EXPECT_EQ(seen, "once");
}

// Lists what a child would inherit anyway. A descriptor that was closed again after the listing
// makes fcntl return -1 and is passed over.
std::set<int> open_descriptors_without_cloexec() {
  std::set<int> fds;
  for (const std::string& name : list_dir("/proc/self/fd")) {
    const int fd = std::stoi(name);
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fds.insert(fd);
  }
  return fds;
}

TEST(Launcher, NoDescriptorOfTheToolLeaksIntoTheChild) {
  const std::string listing =
      my_popen(sh, {"-c", "ls /proc/$$/fd"});  // the shell's own descriptors, not ls's
  std::set<int> seen;
  size_t start = 0;
  for (size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1)
    seen.insert(std::stoi(listing.substr(start, end - start)));
  // Whatever the test process itself was started with may show up in the child; a pipe end made by
  // the launcher is in neither this set nor the three standard streams.
  std::set<int> allowed = open_descriptors_without_cloexec();
  allowed.insert({0, 1, 2});
  for (int fd : seen) EXPECT_TRUE(allowed.count(fd)) << "descriptor " << fd << " leaked";
}

// In a build with the trace on, the same kind of launch writes a line beginning "exec:" to this
// file.
TEST(Launcher, WithoutTraceNothingIsWritten) {
  TempDir dir;
  EXPECT_EQ(my_system("/bin/true", {"rm", "-f", "abc"}, "", "", dir.file("err")), 0);
  EXPECT_EQ(read_file(dir.file("err")), "");
}

// It has to be a real handler: an ignored signal interrupts nothing, and the default action would
// end the test.
void ignore_signal(int) {}

TEST(Launcher, InterruptedWaitsAndReadsAreRetried) {
  struct sigaction action {};
  action.sa_handler = ignore_signal;  // no SA_RESTART: every tick interrupts a blocking call
  sigaction(SIGALRM, &action, nullptr);
  // One tick each 5 ms, so a sleep of 0.3 s sees about 60 of them. Interval timers do not pass to
  // a forked child, so the scripts run undisturbed.
  itimerval tick{{0, 5000}, {0, 5000}};
  setitimer(ITIMER_REAL, &tick, nullptr);

  const int status = my_system(sh, {"-c", "sleep 0.3; exit 4"});
  const std::string output = my_popen(sh, {"-c", "echo early; sleep 0.3; echo late"});

  itimerval off{};
  // The timer stops before the default action returns; in the other order a late tick would kill
  // the process.
  setitimer(ITIMER_REAL, &off, nullptr);
  signal(SIGALRM, SIG_DFL);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(output, "early\nlate\n");
}

}  // namespace

namespace {

TEST(Launcher, ExecReplacesTheProcessImageOrReturnsMinusOne) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    my_exec(sh, {"-c", "exit 7"});
    // Reached just when my_exec returns; 99 then differs from the program's 7, and _exit keeps the
    // child from running on through the tests.
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "the program ran in its place";

  errno = 0;
  // Called in the test process itself, which is still there to check the result because a failed
  // exec leaves the caller running.
  EXPECT_EQ(my_exec("/no/such/program", {"x"}), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(Launcher, CaptureOfBothStreamsKeepsThemApartAndWhole) {
  // More than a pipe holds on each, written in turns: neither stream may block the other.
  std::string err;
  // The fourth argument receives standard error, while the return value holds standard output
  // alone.
  const std::string out = my_popen(
      sh, {"-c", "i=0; while [ $i -lt 3000 ]; do echo out$i; echo err$i >&2; i=$((i+1)); done"}, "",
      &err);
  std::string expected_out, expected_err;
  for (int i = 0; i < 3000; ++i) {
    expected_out += "out" + std::to_string(i) + "\n";
    expected_err += "err" + std::to_string(i) + "\n";
  }
  EXPECT_EQ(out, expected_out);
  EXPECT_EQ(err, expected_err);
}

}  // namespace
