// trelvik-run-tests: the judge's run step inside the container, as root. Runs the compiled
// program on every test of the bundle, each through the jail; judges the output of each clean
// run, with the default validator in this process or with the package's validator in a jail of
// its own; and writes the step's report on standard output (judge/container/trelvik-judge.sh says
// what it holds). A test costs the jail, the program and a package's validator: no shell, no
// process to compare, nothing between the jail and the program.
//
//   trelvik-run-tests --judge DIR --tests ARCHIVE --validator-home DIR [--first-failure]
//                     [--pipes DIR] --program N JAIL-ARG... --binary PROGRAM
//                     [--validator N JAIL-ARG... --command N VALIDATOR-ARG...]
//
// N counts the arguments that follow it. JAIL-ARG... are a jail's arguments, its name first
// (trelvik-jail, whose code this runner holds and runs in a fork of its own for each test).
// ARCHIVE is the bundle's tar archive, read where it lies (see test_archive): tests/list, and
// tests/INDEX.in, tests/INDEX.ans and tests/INDEX.args (the validator's arguments, a line each)
// for each INDEX of the list. DIR (--judge) holds feedback/ (the default validator's) and the
// files that every test reuses: input and answer, the test's, copied from the archive before it
// runs; out and err, the program's output and standard error, emptied for each test. Each jail's
// report comes through a pipe of its own.
// Without --validator the default validator judges (as root, reading the files where they lie);
// with it, the package's validator runs in its jail with the input, the answer, its home
// (--validator-home, which its jail makes anew) and the test's arguments, and the program's output
// on its standard input. With --pipes the problem is interactive: the validator and the program run
// at once, joined by the FIFOs to_program and to_validator in that directory, and the validator's
// status is the test's. --first-failure stops after the first test not accepted.
//
// Exit status: 0 when the report is whole (it ends with "end"), 126 on a wrong command line or a
// bundle it cannot read.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "jail.h"
#include "report_block.h"
#include "test_archive.h"
#include "validator_protocol.h"

namespace {

struct Options {
  std::string judge;
  std::string tests;
  std::string validator_home;
  std::string pipes;  // empty: not interactive
  bool first_failure = false;
  std::vector<std::string> program_jail;
  std::string binary;
  std::vector<std::string> validator_jail;  // empty: the default validator
  std::vector<std::string> validator_command;
};

[[noreturn]] void usage_error(const std::string& what) {
  std::fprintf(stderr, "trelvik-run-tests: %s\n", what.c_str());
  std::exit(126);
}

Options parse(int argc, char* argv[]) {
  Options options;
  const auto counted = [&](int& i, std::vector<std::string>& into) {
    if (i + 1 >= argc) usage_error("a count is missing");
    char* end = nullptr;
    const long count = std::strtol(argv[++i], &end, 10);
    if (*end != '\0' || count < 0 || count > argc - i - 1) usage_error("a bad count");
    into.assign(argv + i + 1, argv + i + 1 + count);
    i += static_cast<int>(count);
  };
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool valued = i + 1 < argc;
    if (option == "--first-failure") {
      options.first_failure = true;
    } else if (option == "--program") {
      counted(i, options.program_jail);
    } else if (option == "--validator") {
      counted(i, options.validator_jail);
    } else if (option == "--command") {
      counted(i, options.validator_command);
    } else if (option == "--judge" && valued) {
      options.judge = argv[++i];
    } else if (option == "--tests" && valued) {
      options.tests = argv[++i];
    } else if (option == "--validator-home" && valued) {
      options.validator_home = argv[++i];
    } else if (option == "--pipes" && valued) {
      options.pipes = argv[++i];
    } else if (option == "--binary" && valued) {
      options.binary = argv[++i];
    } else {
      usage_error("unknown option " + option);
    }
  }
  if (options.judge.empty() || options.tests.empty() || options.program_jail.empty() ||
      options.binary.empty() ||
      options.validator_jail.empty() != options.validator_command.empty() ||
      (!options.pipes.empty() && options.validator_jail.empty()))
    usage_error(
        "--judge, --tests, --program and --binary are wanted, and --validator with --command");
  return options;
}

// What becomes descriptor `fd` of a child: a file it opens there, in the order given (a FIFO's
// open waits for its other end, and the two sides of an interactive test open theirs in the
// same order), or a descriptor of the runner's (`from`).
struct Redirect {
  int fd;
  std::string path;
  int flags = O_RDONLY;
  int from = -1;
};

// A file of the step that every test writes: the program's standard output or error. It is
// opened once and emptied before each test, never made anew or opened again: ext4 writes a file
// that was truncated and then written back to the disk whenever a descriptor of it is closed,
// and a file made anew costs an inode in the overlay; each did so for every test.
struct ReusedFile {
  int write = -1;  // the program's end, whose offset is reset with the file
  int read = -1;   // the runner's
};

// `path` opened with `flags` (made, root's, where it is missing); the step ends where it cannot be.
int opened_for_the_step(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "trelvik-run-tests: %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(126);
  }
  return fd;
}

ReusedFile open_reused(const std::string& path) {
  return {opened_for_the_step(path, O_WRONLY | O_CREAT | O_TRUNC),
          opened_for_the_step(path, O_RDONLY)};
}

// Empties `file` for the next test; false when it cannot be.
bool empty(const ReusedFile& file) {
  return ftruncate(file.write, 0) == 0 && lseek(file.write, 0, SEEK_SET) == 0 &&
         lseek(file.read, 0, SEEK_SET) == 0;
}

// An input stream over a descriptor, from its offset on: the default validator reads the
// program's output through the runner's own descriptor of it.
class DescriptorInput : public std::streambuf {
 public:
  explicit DescriptorInput(int fd) : fd_(fd) {}

 protected:
  int_type underflow() override {
    ssize_t n;
    do n = read(fd_, buffer_, sizeof buffer_);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + n);
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  int fd_;
  char buffer_[1 << 16];
};

// The program's sweeper, kept from test to test (see jail::KeptSweeper): its start and exit cost
// each test more than the rest of the cleanup. Started anew for a test where the one before was
// ended (a program may end it, being of its user); none where the program's jail counts its
// own CPU time.
class ProgramSweeper {
 public:
  explicit ProgramSweeper(const std::vector<std::string>& jail) {
    // The jail's options come in pairs after its name; a later one overrides an earlier one.
    bool own_cpu = false;
    for (size_t i = 1; i + 1 < jail.size() && jail[i] != "--"; i += 2) {
      if (jail[i] == "--uid")
        kept_.uid = static_cast<uid_t>(std::strtoul(jail[i + 1].c_str(), nullptr, 10));
      if (jail[i] == "--cpu-count") own_cpu = jail[i + 1] == "own";
      if (jail[i] == "--side" && jail[i + 1] == "validator") own_cpu = true;
    }
    if (own_cpu) kept_.uid = 0;
  }
  ProgramSweeper(const ProgramSweeper&) = delete;
  ProgramSweeper& operator=(const ProgramSweeper&) = delete;
  ~ProgramSweeper() { end(); }

  // The sweeper for the next test: the kept one where it lives, else a new one.
  const jail::KeptSweeper& for_next_test() {
    if (kept_.uid == 0) return kept_;
    if (kept_.sweeper.pid > 0 && waitpid(kept_.sweeper.pid, nullptr, WNOHANG) != 0) {
      close(kept_.sweeper.trigger);
      kept_.sweeper = cleanup::Sweeper{};
    }
    if (kept_.sweeper.pid < 0) kept_.sweeper = cleanup::start_kept_sweeper(kept_.uid);
    return kept_;
  }

 private:
  void end() {
    if (kept_.sweeper.pid < 0) return;
    close(kept_.sweeper.trigger);
    while (waitpid(kept_.sweeper.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    kept_.sweeper = cleanup::Sweeper{};
  }
  jail::KeptSweeper kept_;
};

// A jail started by spawn, and the pipe its report comes through.
struct StartedJail {
  pid_t pid = -1;
  int report = -1;
};

// Starts a jail (its arguments `jail`, its name first) on `command` with `redirects`. The jail
// runs in the child itself, from the code this runner holds: its exec, and the start of a static
// binary, cost a test more than the rest of the jail's own work. A child that cannot open a
// file ends with 127, as a shell's would. The jail writes its report into a pipe, which the
// child alone holds the writing end of.
StartedJail start_jail(const std::vector<std::string>& jail,
                       const std::vector<std::string>& command,
                       const std::vector<Redirect>& redirects,
                       const jail::KeptSweeper& sweeper = {}) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {};
  std::vector<std::string> argv = jail;
  argv.insert(argv.end(), {"--report", "/proc/self/fd/" + std::to_string(ends[1]), "--"});
  argv.insert(argv.end(), command.begin(), command.end());
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // Nothing of the step's report may be buffered in a child, which the jail may end by exit().
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    for (const Redirect& redirect : redirects) {
      const int fd = redirect.from >= 0
                         ? redirect.from
                         : open(redirect.path.c_str(), redirect.flags | O_CLOEXEC, 0644);
      if (fd < 0 || dup2(fd, redirect.fd) < 0) _exit(127);
      if (redirect.from < 0) close(fd);
    }
    _exit(jail::run(static_cast<int>(args.size()) - 1, args.data(), sweeper));
  }
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    return {};
  }
  return {pid, ends[0]};
}

// Waits for a started jail: its status as a shell gives it (its exit status, or 128 + the
// signal that ended it; -1 when it did not start), its report into `report`. The report is read
// to its end first, which comes with the jail's: a jail never waits on a full pipe.
int finish(const StartedJail& started, std::string* report = nullptr) {
  if (started.pid < 0) return -1;
  std::string text = runner::head_of(started.report, std::string::npos);
  close(started.report);
  if (report != nullptr) *report = std::move(text);
  int status = 0;
  while (waitpid(started.pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The lines of `text`.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

template <typename... Parts>
std::vector<std::string> joined(std::vector<std::string> first, const Parts&... rest) {
  (first.insert(first.end(), rest.begin(), rest.end()), ...);
  return first;
}

// How much of a failed test's output the report shows: as much as a contest system shows a
// jury beside the answer.
constexpr size_t output_excerpt_bytes = 2000;

// A file of the step that holds each test's input or answer in turn, written by the runner
// alone: its size is known here.
struct TestFile {
  int fd = -1;
  off_t size = 0;
};

TestFile open_test_file(const std::string& path) {
  return {opened_for_the_step(path, O_WRONLY | O_CREAT | O_TRUNC), 0};
}

// The tests, the files every test writes, and the program's sweeper.
struct StepFiles {
  const runner::TestArchive* tests;
  TestFile* input;   // the test's input, where the program's standard input opens it
  TestFile* answer;  // the test's answer, for the validator
  ReusedFile out;
  ReusedFile err;
  ProgramSweeper* sweeper;
};

// Runs one test; the validator's status (42 accepted), or -1 when the program's run was not
// clean and nothing judged it. Writes the test's part of the report to `report`.
int run_test(const Options& options, const StepFiles& files, const std::string& index,
             std::FILE* report) {
  const std::string test = "tests/" + index;
  const std::string input = options.judge + "/input", answer = options.judge + "/answer";
  for (const auto& [name, file] :
       {std::pair{test + ".in", files.input}, {test + ".ans", files.answer}}) {
    if (files.tests->copy_to(name, file->fd, file->size)) continue;
    std::fprintf(stderr, "trelvik-run-tests: %s: %s\n", name.c_str(),
                 files.tests->has(name) ? std::strerror(errno) : "not in the archive");
    std::exit(126);
  }
  const std::vector<std::string> args = lines_of(files.tests->text(test + ".args"));
  const std::vector<std::string> program{options.binary};
  const std::vector<std::string> validator =
      joined(options.validator_command,
             std::vector<std::string>{input, answer, options.validator_home + "/"}, args);
  std::string message = options.judge + "/feedback/judgemessage.txt";
  if (!empty(files.out) || !empty(files.err)) {
    std::fprintf(stderr, "trelvik-run-tests: emptying the output files: %s\n",
                 std::strerror(errno));
    std::exit(126);
  }
  std::string program_report, validator_report;
  int verdict = -1;
  if (!options.pipes.empty()) {
    const std::string to_program = options.pipes + "/to_program";
    const std::string to_validator = options.pipes + "/to_validator";
    const StartedJail judging = start_jail(options.validator_jail, validator,
                                           {{STDOUT_FILENO, to_program, O_WRONLY},
                                            {STDIN_FILENO, to_validator},
                                            {STDERR_FILENO, "/dev/null", O_WRONLY}});
    finish(start_jail(options.program_jail, program,
                      {{STDIN_FILENO, to_program},
                       {STDOUT_FILENO, to_validator, O_WRONLY},
                       {STDERR_FILENO, "", 0, files.err.write}},
                      files.sweeper->for_next_test()),
           &program_report);
    verdict = finish(judging, &validator_report);
    message = options.validator_home + "/judgemessage.txt";
  } else if (finish(start_jail(options.program_jail, program,
                               {{STDIN_FILENO, input},
                                {STDOUT_FILENO, "", 0, files.out.write},
                                {STDERR_FILENO, "", 0, files.err.write}},
                               files.sweeper->for_next_test()),
                    &program_report) == 0) {
    // A clean run within the limits: its output is judged. Either validator writes feedback
    // only to reject.
    if (!options.validator_jail.empty()) {
      verdict = finish(start_jail(options.validator_jail, validator,
                                  {{STDIN_FILENO, "", 0, files.out.read},
                                   {STDOUT_FILENO, "/dev/null", O_WRONLY},
                                   {STDERR_FILENO, "/dev/null", O_WRONLY}}),
                       &validator_report);
      message = options.validator_home + "/judgemessage.txt";
    } else {
      DescriptorInput output_buffer(files.out.read);
      std::istream output(&output_buffer);
      verdict = judge::validate_output(
          output,
          joined(std::vector<std::string>{input, answer, options.judge + "/feedback/"}, args));
    }
  }
  // Feedback only from a validator that ran and did not accept; the start of the output of any
  // test not accepted (an interactive program's went to the validator).
  const bool with_feedback = verdict != judge::validator_accepted && verdict != -1;
  const bool with_output = verdict != judge::validator_accepted && options.pipes.empty();
  lseek(files.err.read, 0, SEEK_SET);
  lseek(files.out.read, 0, SEEK_SET);
  const std::string part =
      "test " + index + " " + std::to_string(verdict) + "\n" +
      runner::text_block("program", program_report, 4096) +
      runner::text_block("validator", validator_report, 4096) +
      runner::text_block("stderr", runner::head_of(files.err.read, 4096), 4096) +
      runner::text_block("output",
                         with_output ? runner::head_of(files.out.read, output_excerpt_bytes) : "",
                         output_excerpt_bytes) +
      runner::report_block("feedback", with_feedback ? message : "", 64 << 10);
  std::fwrite(part.data(), 1, part.size(), report);
  return verdict;
}

}  // namespace

int main(int argc, char* argv[]) {
  const Options options = parse(argc, argv);
  ProgramSweeper sweeper(options.program_jail);
  runner::TestArchive tests;
  if (std::string error; !tests.open(options.tests, error) || !tests.has("tests/list")) {
    std::fprintf(stderr, "trelvik-run-tests: %s\n",
                 error.empty() ? (options.tests + ": no list of tests").c_str() : error.c_str());
    return 126;
  }
  TestFile input = open_test_file(options.judge + "/input");
  TestFile answer = open_test_file(options.judge + "/answer");
  const StepFiles files{&tests,
                        &input,
                        &answer,
                        open_reused(options.judge + "/out"),
                        open_reused(options.judge + "/err"),
                        &sweeper};
  for (const std::string& index : lines_of(tests.text("tests/list"))) {
    const int verdict = run_test(options, files, index, stdout);
    if (options.first_failure && verdict != judge::validator_accepted) break;
  }
  std::fputs("end\n", stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
