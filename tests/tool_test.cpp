// The built tool, talking to the fake client: the command line, the order and form of the client
// calls, the streams, the exit status and what a signal does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>

#include "build_figures.h"
#include "support/fake_docker_log.h"
#include "support/subprocess.h"

namespace {

using Args = std::vector<std::string>;

const std::string usage_text =
    "docker-trelvik [program.cpp]\n"
    "\n"
    "Compiles and executes a c++ program within a sandbox.\n"
    "The standard input and output is passed down to the program.\n"
    "The exit status is that of the compiler.\n";

const std::string image = build_figures::image;

// The start of a call's container, less its sandbox user (see without_sandbox_user): labelled as
// the tool's, confined by the engine, removed by it once its command ends.
const Args run_command = {"run",
                          "-d",
                          "--label",
                          "docker-trelvik",
                          "--rm",
                          "--network",
                          "none",
                          "--memory",
                          std::to_string(build_figures::memory_total_mib) + "m",
                          "--memory-swap",
                          std::to_string(build_figures::memory_total_mib) + "m",
                          "--pids-limit",
                          std::to_string(build_figures::process_total),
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
                          "64m",
                          image,
                          "sleep",
                          "1000"};

// A run's arguments less "--name docker-trelvik-N --env TRELVIK_UID=N", which give the call its
// own user id N; N goes into `uid`, or -1 when the two are missing or do not agree.
Args without_sandbox_user(Args args, long& uid) {
  uid = -1;
  const auto name = std::find(args.begin(), args.end(), "--name");
  if (name == args.end() || args.end() - name < 4 || name[2] != "--env") return args;
  const std::string prefix = "docker-trelvik-";
  const std::string variable = "TRELVIK_UID=";
  if (name[1].rfind(prefix, 0) == 0 && name[3].rfind(variable, 0) == 0 &&
      name[1].substr(prefix.size()) == name[3].substr(variable.size()))
    uid = std::stol(name[3].substr(variable.size()));
  args.erase(name, name + 4);
  return args;
}

std::string joined(const Args& args) {
  std::string line;
  for (const std::string& arg : args) line += " " + arg;
  return line;
}

class Tool : public testing::Test {
 protected:
  void SetUp() override {
    write_file(work.file("trelvik.sh"), "#!/bin/bash\necho the companion script\n");
    write_file(work.file("prog.cpp"), "int main() { return 0; }\n");
  }

  ProcessOptions options(std::vector<std::string> env = {}) const {
    ProcessOptions result;
    result.cwd = work.path();
    result.env = {"FAKE_DOCKER_LOG=" + log.path()};
    result.env.insert(result.env.end(), env.begin(), env.end());
    result.timeout_seconds = 60;
    return result;
  }

  ProcessResult run(const Args& args, ProcessOptions with) const {
    Args argv = {FAKE_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, with);
  }

  std::vector<FakeDockerCall> calls() const { return fake_docker_calls(log.path()); }

  // Waits until the fake has recorded `count` calls; false after 20 s.
  bool wait_for_calls(size_t count) const {
    return eventually([&] { return calls().size() >= count; });
  }

  TempDir work;
  TempDir log;
};

class Usage : public Tool, public testing::WithParamInterface<Args> {};

TEST_P(Usage, PrintsTheUsageTextAndStartsNoClient) {
  const ProcessResult result = run(GetParam(), options());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, usage_text);
  EXPECT_TRUE(calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Tool, Usage,
                         testing::Values(Args{}, Args{"a.cpp", "b.cpp"}, Args{"-h"},
                                         Args{"--help"}));

TEST_F(Tool, VersionGoesToStandardOutputAndStartsNoClient) {
  const ProcessResult result = run({"--version"}, options());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, std::string("docker-trelvik ") + build_figures::version + "\n");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(calls().empty());
}

TEST_F(Tool, RunsTheSixStepsInOrderWithTheExactCommandLines) {
  ProcessOptions with = options();
  with.input = "input for the program\n";
  const ProcessResult result = run({"prog.cpp"}, with);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "input for the program\n") << "the run step gets the caller's input";
  EXPECT_EQ(result.err, "");

  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 6u);
  long uid = 0;
  EXPECT_EQ(without_sandbox_user(recorded[0].args, uid), run_command);
  EXPECT_GE(uid, 60706);
  EXPECT_LE(uid, 61183);
  EXPECT_EQ(recorded[1].args,
            (Args{"exec", "-i", "0123abcd", "/bin/bash", "-c", "cat > 'trelvik.sh'"}));
  EXPECT_EQ(recorded[1].input, read_file(work.file("trelvik.sh")));
  EXPECT_EQ(recorded[2].args,
            (Args{"exec", "-i", "0123abcd", "/bin/bash", "-c", "cat > 'prog.cpp'"}));
  EXPECT_EQ(recorded[2].input, read_file(work.file("prog.cpp")));
  EXPECT_EQ(recorded[3].args, (Args{"exec", "-i", "0123abcd", "chmod", "700", "trelvik.sh"}));
  EXPECT_EQ(recorded[4].args, (Args{"exec", "-i", "0123abcd", "./trelvik.sh", "prog.cpp"}));
  EXPECT_EQ(recorded[5].args, (Args{"rm", "-f", "0123abcd"}));

  for (size_t step : {0, 3, 5})
    EXPECT_EQ(recorded[step].stdin_path, "/dev/null") << "step " << step << " reads no input";
  EXPECT_EQ(recorded[5].stdout_path, "/dev/null");
}

// What the client's Go runtime is given: no collector unless the caller has chosen a setting of
// its own, which then stands alone and unchanged.
struct ClientRuntimeCase {
  std::string name;
  Args caller_env;               // NAME=VALUE, or a NAME that the caller does not have
  std::string gogc, gomemlimit;  // what every client call sees; "-" for not set
};

std::ostream& operator<<(std::ostream& out, const ClientRuntimeCase& c) { return out << c.name; }

class ClientRuntime : public Tool, public testing::WithParamInterface<ClientRuntimeCase> {};

TEST_P(ClientRuntime, EveryClientCallSees) {
  const ClientRuntimeCase& c = GetParam();
  ASSERT_EQ(run({"prog.cpp"}, options(c.caller_env)).status, 0);
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 6u);
  for (const FakeDockerCall& call : recorded) {
    auto seen = [&](const std::string& name) {
      return call.env.count(name) ? call.env.at(name) : "-";
    };
    EXPECT_EQ(seen("GOGC"), c.gogc) << joined(call.args);
    EXPECT_EQ(seen("GOMEMLIMIT"), c.gomemlimit) << joined(call.args);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tool, ClientRuntime,
    testing::Values(ClientRuntimeCase{"CallerSetsNeither", {"GOGC", "GOMEMLIMIT"}, "off", "64MiB"},
                    ClientRuntimeCase{"CallerSetsGogc", {"GOGC=50", "GOMEMLIMIT"}, "50", "-"},
                    ClientRuntimeCase{"CallerSetsGogcEmpty", {"GOGC=", "GOMEMLIMIT"}, "", "-"},
                    ClientRuntimeCase{
                        "CallerSetsMemoryLimit", {"GOGC", "GOMEMLIMIT=1GiB"}, "-", "1GiB"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Tool, PipedInputArrivesWhole) {
  ProcessOptions with = options();
  with.input = random_bytes(8 << 20);
  const ProcessResult result = run({"prog.cpp"}, with);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.out == with.input)
      << "received " << result.out.size() << " of " << with.input.size() << " bytes";
}

TEST_F(Tool, AwkwardSourceNameIsOneArgumentEverywhere) {
  const std::string name = "my prog; $(x) 'q'.cpp";
  write_file(work.file(name), "int main() {}\n");
  const ProcessResult result = run({name}, options());
  EXPECT_EQ(result.status, 0) << result.err;
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 6u);
  EXPECT_EQ(recorded[2].args.back(), "cat > 'my prog; $(x) '\\''q'\\''.cpp'");
  EXPECT_EQ(recorded[2].input, "int main() {}\n");
  EXPECT_EQ(recorded[4].args, (Args{"exec", "-i", "0123abcd", "./trelvik.sh", name}));
}

TEST_F(Tool, NoIdentifierEndsTheCallAfterTheClientsOwnMessage) {
  const ProcessResult result = run({"prog.cpp"}, options({"FAKE_DOCKER_ID="}));
  EXPECT_EQ(result.status, 125);
  EXPECT_EQ(result.err, "");  // the client has said why; nothing else is tried
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].args[0], "run");
}

struct RefusedSource {
  std::string path;
  std::string message;
};

std::ostream& operator<<(std::ostream& out, const RefusedSource& c) { return out << c.path; }

class Refused : public Tool, public testing::WithParamInterface<RefusedSource> {};

TEST_P(Refused, IsReportedOnceAndStartsNoContainer) {
  std::filesystem::create_directories(work.file("sub"));
  std::filesystem::create_directories(work.file("dir.cpp"));
  const ProcessResult result = run({GetParam().path}, options());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, GetParam().message + "\n");
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Tool, Refused,
    testing::Values(
        RefusedSource{"missing.cpp", "missing.cpp: No such file or directory"},
        RefusedSource{"dir.cpp", "dir.cpp: Is a directory"},
        RefusedSource{"trelvik.sh", "trelvik.sh: the companion script's name, not a source's"},
        RefusedSource{"./trelvik.sh", "./trelvik.sh: the companion script's name, not a source's"},
        RefusedSource{".//./trelvik.sh",
                      ".//./trelvik.sh: the companion script's name, not a source's"},
        RefusedSource{"sub/../trelvik.sh",
                      "sub/../trelvik.sh: not a path inside the current directory"},
        RefusedSource{"../prog.cpp", "../prog.cpp: not a path inside the current directory"},
        RefusedSource{"/etc/passwd", "/etc/passwd: not a path inside the current directory"}));

// Sources that are not regular files, or are too large, are refused before anything is read
// from them: none of these calls may block or stream anything into the engine.
struct UnfitSourceCase {
  std::string name;
  std::string make;  // shell, in the work directory, that makes prog.cpp
  std::string message;
};

std::ostream& operator<<(std::ostream& out, const UnfitSourceCase& c) { return out << c.name; }

class UnfitSource : public Tool, public testing::WithParamInterface<UnfitSourceCase> {};

TEST_P(UnfitSource, IsRefusedAtOnceWithOneLine) {
  std::filesystem::remove(work.file("prog.cpp"));
  ProcessOptions make = options();
  ASSERT_EQ(run_process({"/bin/bash", "-c", GetParam().make}, make).status, 0);
  ProcessOptions with = options();
  with.timeout_seconds = 10;
  const ProcessResult result = run({"prog.cpp"}, with);
  EXPECT_FALSE(result.timed_out) << "the tool blocked";
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "prog.cpp: " + GetParam().message + "\n");
  EXPECT_TRUE(calls().empty());
}

const std::string source_limit = std::to_string(build_figures::source_limit_mib) + " MiB";

INSTANTIATE_TEST_SUITE_P(
    Tool, UnfitSource,
    testing::Values(
        UnfitSourceCase{"LinkToDevZero", "ln -s /dev/zero prog.cpp", "not a regular file"},
        UnfitSourceCase{"Fifo", "mkfifo prog.cpp", "not a regular file"},
        UnfitSourceCase{"CharacterDevice", "ln -s /dev/null prog.cpp", "not a regular file"},
        UnfitSourceCase{"OneBytePastTheLimit",
                        "truncate -s $(((" + std::to_string(build_figures::source_limit_mib) +
                            " << 20) + 1)) prog.cpp",
                        "larger than " + source_limit},
        UnfitSourceCase{"LinkToAMissingFile", "ln -s nowhere prog.cpp",
                        "No such file or directory"},
        // A link may not bring in a file from outside the current directory, whose content
        // the compiler would show.
        UnfitSourceCase{"LinkOutOfTheCurrentDirectory", "ln -s /etc/passwd prog.cpp",
                        "not a path inside the current directory"},
        UnfitSourceCase{"DirectoryLinkOutOfIt", "ln -s /etc etc && ln -s etc/passwd prog.cpp",
                        "not a path inside the current directory"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Tool, SourceAtTheLimitThroughALinkIsCopiedWhole) {
  std::filesystem::remove(work.file("prog.cpp"));
  const std::string bytes = random_bytes(size_t{build_figures::source_limit_mib} << 20, 7);
  write_file(work.file("real.cpp"), bytes);
  std::filesystem::create_symlink("real.cpp", work.file("prog.cpp"));
  const ProcessResult result = run({"prog.cpp"}, options());
  EXPECT_EQ(result.status, 0) << result.err;
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 6u);
  EXPECT_TRUE(recorded[2].input == bytes) << recorded[2].input.size() << " bytes copied";
}

TEST_F(Tool, MissingScriptIsReportedOnceAndStartsNoContainer) {
  std::filesystem::remove(work.file("trelvik.sh"));
  const ProcessResult result = run({"prog.cpp"}, options());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "trelvik.sh: No such file or directory\n");
  EXPECT_TRUE(calls().empty());
}

TEST_F(Tool, SourceInASubdirectoryIsCopiedToTheSamePathWithItsDirectory) {
  std::filesystem::create_directories(work.file("sub dir"));
  write_file(work.file("sub dir/x.cpp"), "int main() { return 7; }\n");
  const ProcessResult result = run({"sub dir/x.cpp"}, options());
  EXPECT_EQ(result.status, 0) << result.err;
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 6u);
  EXPECT_EQ(recorded[2].args.back(), "mkdir -p -- 'sub dir' && cat > 'sub dir/x.cpp'");
  EXPECT_EQ(recorded[2].input, "int main() { return 7; }\n");
  EXPECT_EQ(recorded[4].args, (Args{"exec", "-i", "0123abcd", "./trelvik.sh", "sub dir/x.cpp"}));
}

struct FailedStep {
  std::string setting;  // how the fake fails
  size_t steps_run;     // client calls before the removal
};

std::ostream& operator<<(std::ostream& out, const FailedStep& c) { return out << c.setting; }

class FailedStepEndsTheCall : public Tool, public testing::WithParamInterface<FailedStep> {};

TEST_P(FailedStepEndsTheCall, WithItsStatusAndTheContainerRemoved) {
  const ProcessResult result = run({"prog.cpp"}, options({GetParam().setting}));
  EXPECT_EQ(result.status, 3);
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), GetParam().steps_run + 1);
  EXPECT_EQ(recorded.back().args, (Args{"rm", "-f", "0123abcd"}));
  for (const auto& call : recorded)
    EXPECT_EQ(std::count(call.args.begin(), call.args.end(), "./trelvik.sh"), 0)
        << "the script must not run after a failed step";
}

INSTANTIATE_TEST_SUITE_P(Tool, FailedStepEndsTheCall,
                         testing::Values(FailedStep{"FAKE_DOCKER_COPY=exit:3", 2},
                                         FailedStep{"FAKE_DOCKER_CHMOD=exit:3", 4}));

struct StatusCase {
  std::string script;  // what the fake's run step does
  int expected;
};

std::ostream& operator<<(std::ostream& out, const StatusCase& c) { return out << c.script; }

class ExitStatus : public Tool, public testing::WithParamInterface<StatusCase> {};

TEST_P(ExitStatus, IsThatOfTheRunStep) {
  const ProcessResult result =
      run({"prog.cpp"}, options({"FAKE_DOCKER_SCRIPT=" + GetParam().script}));
  EXPECT_EQ(result.status, GetParam().expected);
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 6u);
  EXPECT_EQ(recorded[5].args[0], "rm");
}

INSTANTIATE_TEST_SUITE_P(Tool, ExitStatus,
                         testing::Values(StatusCase{"exit:0", 0}, StatusCase{"exit:1", 1},
                                         StatusCase{"exit:42", 42},
                                         StatusCase{"signal:SEGV", 128 + SIGSEGV}));

struct SignalCase {
  int sig;
  bool whole_group;  // as a terminal's Ctrl-C, which reaches the client too
};

std::ostream& operator<<(std::ostream& out, const SignalCase& c) {
  return out << strsignal(c.sig) << (c.whole_group ? " to the group" : "");
}

class StopSignal : public Tool, public testing::WithParamInterface<SignalCase> {};

TEST_P(StopSignal, DuringTheRunStepRemovesTheContainerAndEndsWith128PlusSignal) {
  const ProcessOptions with = options({"FAKE_DOCKER_SCRIPT=sleep"});
  RunningProcess tool = start_process({FAKE_TOOL, "prog.cpp"}, with);
  ASSERT_TRUE(eventually([&] { return file_exists(log.file("sleeper.pid")); }));
  const double sent = now_seconds();
  kill(GetParam().whole_group ? -tool.pid : tool.pid, GetParam().sig);
  const ProcessResult result = finish_process(tool, with);

  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 128 + GetParam().sig);
  EXPECT_LT(now_seconds() - sent, 5.0);
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 6u);
  EXPECT_EQ(recorded[5].args, (Args{"rm", "-f", "0123abcd"}));
  const pid_t sleeper = std::stoi(read_file(log.file("sleeper.pid")));
  EXPECT_TRUE(kill(sleeper, 0) != 0 && errno == ESRCH) << "the run step's client was stopped";
}

INSTANTIATE_TEST_SUITE_P(Tool, StopSignal,
                         testing::Values(SignalCase{SIGINT, true}, SignalCase{SIGTERM, false},
                                         SignalCase{SIGHUP, false}, SignalCase{SIGQUIT, true},
                                         SignalCase{SIGUSR1, false}, SignalCase{SIGUSR2, false},
                                         SignalCase{SIGALRM, false}));

TEST_F(Tool, ClosedStandardErrorPipeDoesNotEndTheTool) {
  // The usage text goes to a pipe whose reader has gone: the write fails, the tool goes on.
  const ProcessResult result =
      run_process({"/bin/bash", "-c", "\"$0\" 2> >(exit 0); echo $?", FAKE_TOOL}, options());
  EXPECT_EQ(result.out, "0\n");
}

struct ClosedStreamsCase {
  std::string closing;  // the shell's redirections that close streams
  std::vector<size_t> fds;
};

std::ostream& operator<<(std::ostream& out, const ClosedStreamsCase& c) { return out << c.closing; }

class ClosedStreams : public Tool, public testing::WithParamInterface<ClosedStreamsCase> {};

TEST_P(ClosedStreams, AreReplacedByDevNullForTheClient) {
  const ProcessResult result = run_process(
      {"/bin/bash", "-c", "\"$0\" prog.cpp " + GetParam().closing + "; echo $? >status", FAKE_TOOL},
      options());
  EXPECT_EQ(read_file(work.file("status")), "0\n") << result.err;
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 6u);
  // The run step takes the caller's streams as they are: a closed one is /dev/null now.
  for (size_t fd : GetParam().fds)
    EXPECT_EQ(fd == 0 ? recorded[4].stdin_path : recorded[4].stdout_path, "/dev/null") << fd;
  EXPECT_EQ(recorded[2].input, read_file(work.file("prog.cpp"))) << "the copy read its own file";
}

INSTANTIATE_TEST_SUITE_P(Tool, ClosedStreams,
                         testing::Values(ClosedStreamsCase{"<&-", {0}},
                                         ClosedStreamsCase{">&-", {1}},
                                         ClosedStreamsCase{"<&- >&-", {0, 1}},
                                         ClosedStreamsCase{"<&- >&- 2>&-", {0, 1}}));

TEST_F(Tool, TakenSandboxUserIdsAreSkippedForOthers) {
  const ProcessResult result = run({"prog.cpp"}, options({"FAKE_DOCKER_TAKEN=3"}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "") << "the engine's refusals of a taken name are the tool's business";
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 9u);
  std::set<long> uids;
  for (size_t i = 0; i < 4; ++i) {
    long uid = 0;
    EXPECT_EQ(without_sandbox_user(recorded[i].args, uid), run_command);
    uids.insert(uid);
  }
  EXPECT_EQ(uids.size(), 4u) << "each try a different id";
}

TEST_F(Tool, EveryTriedSandboxUserIdTakenEndsTheCallWithOneLine) {
  const ProcessResult result = run({"prog.cpp"}, options({"FAKE_DOCKER_TAKEN=100"}));
  EXPECT_EQ(result.status, 125);
  EXPECT_EQ(result.err,
            "docker-trelvik: the 16 sandbox user ids tried are all in use by other calls on this "
            "engine\n");
  EXPECT_EQ(calls().size(), 16u) << "no step but the tries to start";
}

TEST_F(Tool, ClientMessagesOfAStartAreShownOnce) {
  // A failure that is not a taken name is not tried again; a warning of a start that worked is
  // passed on.
  const ProcessResult failed =
      run({"prog.cpp"}, options({"FAKE_DOCKER_ID=", "FAKE_DOCKER_RUN_ERROR=no such image\\n"}));
  EXPECT_EQ(failed.status, 125);
  EXPECT_EQ(failed.err, "no such image\n");
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(Tool, SignalDuringACopySkipsTheStepsAfterIt) {
  const ProcessOptions with = options({"FAKE_DOCKER_COPY=sleep"});
  RunningProcess tool = start_process({FAKE_TOOL, "prog.cpp"}, with);
  ASSERT_TRUE(eventually([&] { return file_exists(log.file("sleeper.pid")); }));
  kill(tool.pid, SIGTERM);
  const ProcessResult result = finish_process(tool, with);

  EXPECT_EQ(result.status, 128 + SIGTERM);
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 3u) << "the start, the stopped copy, the removal";
  EXPECT_EQ(recorded[1].args.back(), "cat > 'trelvik.sh'");
  EXPECT_EQ(recorded[2].args, (Args{"rm", "-f", "0123abcd"}));
}

// A stop signal that comes between two steps, after a client that ended well: the tool's own
// check skips the steps after it (no client failed to tell it), and the container goes. Every
// process the tool starts is counted (strace): a next step started and killed at once, as the
// stop would kill it, still counts as not skipped.
TEST_F(Tool, SignalBetweenStepsThatSucceededSkipsTheRest) {
  const std::vector<Args> all = {{"run"}, {"cat > 'trelvik.sh'"}, {"cat > 'prog.cpp'"}, {"chmod"}};
  for (size_t after = 1; after <= 3; ++after) {
    for (const auto& entry : std::filesystem::directory_iterator(log.path()))
      std::filesystem::remove_all(entry.path());
    const std::string started = work.file("started");
    const ProcessResult result =
        run_process({"/usr/bin/strace", "-qq", "-e", "trace=fork,vfork,clone,clone3", "-e",
                     "signal=none", "-o", started, FAKE_TOOL, "prog.cpp"},
                    // The leak checker cannot work under a tracer (nor is it what this counts).
                    options({"FAKE_DOCKER_STOP_AFTER=" + std::to_string(after),
                             "ASAN_OPTIONS=detect_leaks=0"}));
    size_t children = 0;
    std::istringstream lines(read_file(started));
    for (std::string line; std::getline(lines, line);)
      if (line.find("= ") != std::string::npos && line.find("= -1") == std::string::npos)
        ++children;
    EXPECT_EQ(result.status, 128 + SIGTERM) << after << ": " << result.err;
    const auto recorded = calls();
    ASSERT_EQ(recorded.size(), after + 2) << "the steps up to the signal, then the removal";
    EXPECT_EQ(children, recorded.size()) << after << ": a step after the signal was started";
    for (size_t i = 1; i <= after; ++i) {
      const std::string& said = i == 3 ? recorded[i].args.at(3) : recorded[i].args.back();
      EXPECT_EQ(said, all[i][0]) << after;
    }
    EXPECT_EQ(recorded.back().args, (Args{"rm", "-f", "0123abcd"})) << after;
  }
}

TEST_F(Tool, SignalWhileTheContainerStartsLetsTheStartFinishThenRemovesIt) {
  const ProcessOptions with = options({"FAKE_DOCKER_DELAY=1", "FAKE_DOCKER_ID=late-id\\n"});
  RunningProcess tool = start_process({FAKE_TOOL, "prog.cpp"}, with);
  ASSERT_TRUE(wait_for_calls(1));
  kill(-tool.pid, SIGINT);  // Ctrl-C reaches the whole foreground group
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(-tool.pid, SIGINT);  // and a second one
  const ProcessResult result = finish_process(tool, with);

  EXPECT_EQ(result.status, 128 + SIGINT);
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 2u) << "no step after the start, but the removal";
  EXPECT_EQ(recorded[0].args[0], "run");
  EXPECT_EQ(recorded[1].args, (Args{"rm", "-f", "late-id"}));
}

TEST_F(Tool, SignalIgnoredAtStartStaysIgnored) {
  // As under nohup: the hang-up is not the tool's to act on.
  const ProcessOptions with = options({"FAKE_DOCKER_SCRIPT=sleep"});
  RunningProcess tool =
      start_process({"/bin/bash", "-c", "trap '' HUP; exec \"$0\" prog.cpp", FAKE_TOOL}, with);
  ASSERT_TRUE(eventually([&] { return file_exists(log.file("sleeper.pid")); }));
  kill(tool.pid, SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(calls().size(), 5u) << "still in the run step";
  kill(tool.pid, SIGTERM);
  const ProcessResult result = finish_process(tool, with);
  EXPECT_EQ(result.status, 128 + SIGTERM);
  EXPECT_EQ(calls().size(), 6u);
}

TEST_F(Tool, VerboseBuildTracesEveryLaunchAndReadsTheScriptFromItsDirectory) {
  std::filesystem::create_directories(FAKE_BIN_DIR);
  write_file(std::string(FAKE_BIN_DIR) + "trelvik.sh", "#!/bin/bash\necho from bin_dir\n");
  const ProcessResult result = run_process({FAKE_VERBOSE_TOOL, "prog.cpp"}, options());
  EXPECT_EQ(result.status, 0);
  const std::string client = FAKE_DOCKER;
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 6u);
  long uid = 0;
  EXPECT_EQ(without_sandbox_user(recorded[0].args, uid), run_command);
  EXPECT_EQ(result.err,
            "exec: " + client + joined(recorded[0].args) + "\n" + "docker_id: 0123abcd\n" +
                "exec: " + client + " exec -i 0123abcd /bin/bash -c cat > 'trelvik.sh'\n" +
                "exec: " + client + " exec -i 0123abcd /bin/bash -c cat > 'prog.cpp'\n" +
                "exec: " + client + " exec -i 0123abcd chmod 700 trelvik.sh\n" + "exec: " + client +
                " exec -i 0123abcd ./trelvik.sh prog.cpp\n" + "exec: " + client +
                " rm -f 0123abcd\n");
  EXPECT_EQ(recorded[1].input, "#!/bin/bash\necho from bin_dir\n");
  EXPECT_EQ(recorded[1].args.back(), "cat > 'trelvik.sh'");
}

}  // namespace
