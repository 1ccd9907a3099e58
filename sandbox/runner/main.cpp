// trelvik-run-tests: the judge's run step inside the container, as root. Runs the compiled
// program on every test of the bundle, each through the jail; judges the output of each clean
// run, with the default validator in this process or with the package's validator in a jail of
// its own; and writes the step's report on standard output (judge/trelvik-judge.sh says what it
// holds). A test costs the jail, the program and a package's validator: no shell, no process
// to compare, nothing between the jail and the program.
//
//   trelvik-run-tests --judge DIR --validator-home DIR [--first-failure] [--pipes DIR]
//                     --program N JAIL-ARG... --binary PROGRAM
//                     [--validator N JAIL-ARG... --command N VALIDATOR-ARG...]
//
// N counts the arguments that follow it. DIR (--judge) holds the bundle's tests/ (list, and
// INDEX.in, INDEX.ans, INDEX.args for each INDEX of the list), reports/ (where each jail writes
// its report: INDEX, INDEX.validator) and feedback/ (the default validator's); the program's
// output and standard error go to its files out and err. Without --validator the default
// validator judges (as root, reading the files where they lie); with it, the package's
// validator runs in its jail with the input, the answer, its home (--validator-home, which its
// jail makes anew) and the test's arguments, and the program's output on its standard input.
// With --pipes the problem is interactive: the validator and the program run at once, joined by
// the FIFOs to_program and to_validator in that directory, and the validator's status is the
// test's. --first-failure stops after the first test not accepted.
//
// Exit status: 0 when the report is whole (it ends with "end"), 126 on a wrong command line.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "report_block.h"
#include "validator_protocol.h"

namespace {

struct Options {
  std::string judge;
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
  if (options.judge.empty() || options.program_jail.empty() || options.binary.empty() ||
      options.validator_jail.empty() != options.validator_command.empty() ||
      (!options.pipes.empty() && options.validator_jail.empty()))
    usage_error("--judge, --program and --binary are wanted, and --validator with --command");
  return options;
}

// A file that becomes descriptor `fd` of a child, opened there in the order given: a FIFO's
// open waits for its other end, and the two sides of an interactive test open theirs in the
// same order.
struct Redirect {
  int fd;
  std::string path;
  int flags;
};

const int read_only = O_RDONLY;
const int write_new = O_WRONLY | O_CREAT | O_TRUNC;

// Starts `argv` (its first an absolute path) with `redirects`; the child's id, or -1. A child
// that cannot open a file or start the program ends with 127, as a shell's would.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<Redirect>& redirects) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  for (const Redirect& redirect : redirects) {
    const int fd = open(redirect.path.c_str(), redirect.flags | O_CLOEXEC, 0644);
    if (fd < 0 || dup2(fd, redirect.fd) < 0) _exit(127);
    close(fd);
  }
  execv(args[0], args.data());
  _exit(127);
}

// The child's status as a shell gives it: its exit status, or 128 + the signal that ended it;
// -1 when there was no child.
int wait_for(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The lines of `path`.
std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

template <typename... Parts>
std::vector<std::string> joined(std::vector<std::string> first, const Parts&... rest) {
  (first.insert(first.end(), rest.begin(), rest.end()), ...);
  return first;
}

// Runs one test; the validator's status (42 accepted), or -1 when the program's run was not
// clean and nothing judged it. Writes the test's part of the report to `report`.
int run_test(const Options& options, const std::string& index, std::FILE* report) {
  const std::string tests = options.judge + "/tests/", reports = options.judge + "/reports/";
  const std::string input = tests + index + ".in", answer = tests + index + ".ans";
  const std::string program_report = reports + index,
                    validator_report = program_report + ".validator";
  const std::string out = options.judge + "/out", err = options.judge + "/err";
  const std::vector<std::string> args = lines_of(tests + index + ".args");
  const std::vector<std::string> program =
      joined(options.program_jail,
             std::vector<std::string>{"--report", program_report, "--", options.binary});
  const std::vector<std::string> validator =
      joined(options.validator_jail, std::vector<std::string>{"--report", validator_report, "--"},
             options.validator_command,
             std::vector<std::string>{input, answer, options.validator_home + "/"}, args);
  std::string message = options.judge + "/feedback/judgemessage.txt";
  int verdict = -1;
  if (!options.pipes.empty()) {
    const std::string to_program = options.pipes + "/to_program";
    const std::string to_validator = options.pipes + "/to_validator";
    const pid_t judging = spawn(validator, {{STDOUT_FILENO, to_program, O_WRONLY},
                                            {STDIN_FILENO, to_validator, read_only},
                                            {STDERR_FILENO, "/dev/null", O_WRONLY}});
    wait_for(spawn(program, {{STDIN_FILENO, to_program, read_only},
                             {STDOUT_FILENO, to_validator, O_WRONLY},
                             {STDERR_FILENO, err, write_new}}));
    verdict = wait_for(judging);
    message = options.validator_home + "/judgemessage.txt";
  } else if (wait_for(spawn(program, {{STDIN_FILENO, input, read_only},
                                      {STDOUT_FILENO, out, write_new},
                                      {STDERR_FILENO, err, write_new}})) == 0) {
    // A clean run within the limits: its output is judged. Either validator writes feedback
    // only to reject.
    if (!options.validator_jail.empty()) {
      verdict = wait_for(spawn(validator, {{STDIN_FILENO, out, read_only},
                                           {STDOUT_FILENO, "/dev/null", O_WRONLY},
                                           {STDERR_FILENO, "/dev/null", O_WRONLY}}));
      message = options.validator_home + "/judgemessage.txt";
    } else {
      std::ifstream output(out, std::ios::binary);
      verdict =
          output ? judge::validate_output(
                       output,
                       joined(std::vector<std::string>{input, answer, options.judge + "/feedback/"},
                              args))
                 : judge::validator_failed;
    }
  }
  // Feedback only from a validator that ran and did not accept.
  const bool with_feedback = verdict != judge::validator_accepted && verdict != -1;
  const std::string part =
      "test " + index + " " + std::to_string(verdict) + "\n" +
      runner::report_block("program", program_report, 4096) +
      runner::report_block("validator", options.validator_jail.empty() ? "" : validator_report,
                           4096) +
      runner::report_block("stderr", err, 4096) +
      runner::report_block("feedback", with_feedback ? message : "", 64 << 10);
  std::fwrite(part.data(), 1, part.size(), report);
  return verdict;
}

}  // namespace

int main(int argc, char* argv[]) {
  const Options options = parse(argc, argv);
  for (const std::string& index : lines_of(options.judge + "/tests/list")) {
    const int verdict = run_test(options, index, stdout);
    if (options.first_failure && verdict != judge::validator_accepted) break;
  }
  std::fputs("end\n", stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
