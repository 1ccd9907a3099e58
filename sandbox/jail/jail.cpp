// trelvik-jail: runs one program under an unprivileged user id with resource limits and without
// network access, and names the limit that stopped it.
//
//   trelvik-jail --uid N --dir DIR [--cpu S] [--wall S] [--stack MIB|unlimited]
//                [--file-size MIB] [--scratch DIR] [--label TEXT] [--report FILE]
//                [--cpu-count total|own] [--side program|validator] [--workspace DIR]
//                [--leave-processes N] [--stderr-excerpt BYTES]
//                [--env NAME=VALUE]... [--memory MIB] [--processes N] -- PROGRAM [ARG...]
//
// Seconds may have decimals. A later option overrides an earlier one. --report writes the run's
// figures and outcome to FILE (see run_report), apart from the program's streams; also when the
// sandbox itself failed (cause=sandbox and why).
// With --env, PROGRAM gets exactly the variables given, and none of the jail's own.
// --cpu-count own counts the CPU time of user N's processes rather than the container's total:
// for a program that runs beside another jail's (an interactive problem's validator).
// --side validator is that validator's jail: it counts its own CPU time, takes none of the
// container's memory or process events for its own (they are the program's doing), and leaves
// the program the out-of-memory killer's first choice.
// --workspace DIR is made anew before the run, empty and the program's (see workspace).
// --leave-processes N keeps N of the container's process total from the program (its user's
// process limit is the total less N): what a jail beside it needs, however the program forks.
// --stderr-excerpt BYTES passes the program's standard error through the jail, which keeps its
// first BYTES on its own standard error and drops the rest (see stderr_excerpt): what the program
// prints there counts toward no limit of its own.
//
// Theory of operation (docs/design.md tells the whole call): the jail (root) forks the program's
// process. The child makes itself the first choice of the kernel's out-of-memory killer, sets its
// limits (hard and soft, so the program cannot raise them), gives up root (see privileges),
// confines its file writes to /dev (Landlock: no writes to /proc, so it cannot lower its score)
// and installs a seccomp filter that refuses every socket but a Unix one, io_uring and message
// queues, and hands a request for more memory than the memory limit to the jail, which refuses
// it. Then it execs PROGRAM with the jail's standard streams. Whatever of this
// fails, the program does not run.
//
// Memory, processes and CPU time are totals of the container's control group, which the engine
// holds for the whole call: the jail reads the group's own counters before and while the program
// runs, and stops it when the kernel killed a process for memory or when the CPU total is used.
// A control-group file that exists but cannot be read stops the call: the totals are never
// silently taken for absent. --memory and --processes are per-process limits for an engine that
// sets no such total.
//
// The jail waits for the program, at most the wall-clock limit. When it has ended, or when a
// limit stops it, every process of user N is killed, whatever its threads' states (see cleanup),
// and the jail reports on standard error which limit stopped the program, if one did (see
// verdict).
//
// The jail is the child subreaper of everything the program starts: an orphan is reaped here,
// not by the container's first process, so its CPU time counts and no zombie of the program
// outlives the run. System V message queues and semaphore sets of user N go with the run.
//
// Exit status: the program's; 128 + signal when a signal ended it; 137 when the wall clock ran
// out or the memory total killed part of it; 152 when the CPU time ran out; 126 when the sandbox
// could not be set up or held (a line starting "trelvik-jail: " says why). That the sandbox
// failed is told apart from a program's own status 126 out of band: the program's process
// reports its refusals through a pipe closed on exec, and the report says cause=sandbox.
#include "jail.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cgroup.h"
#include "cleanup.h"
#include "container_state.h"
#include "descriptor_channel.h"
#include "filters.h"
#include "privileges.h"
#include "stderr_excerpt.h"
#include "verdict.h"
#include "workspace.h"

namespace {

struct Options {
  uid_t uid = 0;
  std::string dir = "/";
  double cpu_seconds = 10;
  double wall_seconds = 20;
  long stack_mib = 256;  // -1: unlimited
  long file_size_mib = 64;
  long fallback_memory_mib = 2048;
  long fallback_processes = 64;
  long leave_processes = 0;
  std::string scratch;
  std::string label;
  std::string report;
  bool cpu_of_own_processes = false;
  bool validator_side = false;
  std::string workspace;
  long stderr_excerpt_bytes = -1;  // -1: the program's standard error is the jail's
  std::vector<std::string> env;    // empty: the jail's own environment
};

using privileges::refuse;
using privileges::sandbox_failure;

// The program's standard error on its way to the jail's, when --stderr-excerpt asks.
stderr_excerpt::Excerpt error_excerpt;

[[noreturn]] void usage_error(const char* what) {
  std::fprintf(stderr, "trelvik-jail: %s\n", what);
  std::exit(sandbox_failure);
}

long number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0) usage_error("bad number");
  return value;
}

double seconds(const char* text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(value > 0) || value > 1e6)
    usage_error("bad number of seconds");
  return value;
}

// Sets NAME=VALUE in `env`: a later --env of a name replaces the earlier one, as a caller that
// adds its own settings to a shared command line means it to.
void set_env(std::vector<std::string>& env, const std::string& setting) {
  const std::string name = setting.substr(0, setting.find('=') + 1);
  const auto same = std::find_if(env.begin(), env.end(), [&name](const std::string& e) {
    return e.compare(0, name.size(), name) == 0;
  });
  if (same != env.end())
    *same = setting;
  else
    env.push_back(setting);
}

// Parses the options; returns the index of PROGRAM in argv.
int parse(int argc, char* argv[], Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--") return i + 1 < argc ? i + 1 : (usage_error("no program"), 0);
    if (i + 1 >= argc) usage_error("option without value");
    const char* value = argv[++i];
    if (option == "--uid")
      options.uid = static_cast<uid_t>(number(value));
    else if (option == "--dir")
      options.dir = value;
    else if (option == "--cpu")
      options.cpu_seconds = seconds(value);
    else if (option == "--wall")
      options.wall_seconds = seconds(value);
    else if (option == "--stack")
      options.stack_mib = std::string(value) == "unlimited" ? -1 : number(value);
    else if (option == "--file-size")
      options.file_size_mib = number(value);
    else if (option == "--memory")
      options.fallback_memory_mib = number(value);
    else if (option == "--processes")
      options.fallback_processes = number(value);
    else if (option == "--leave-processes")
      options.leave_processes = number(value);
    else if (option == "--scratch")
      options.scratch = value;
    else if (option == "--label")
      options.label = value;
    else if (option == "--report")
      options.report = value;
    else if (option == "--env" && std::strchr(value, '=') != nullptr)
      set_env(options.env, value);
    else if (option == "--workspace")
      options.workspace = value;
    else if (option == "--stderr-excerpt")
      options.stderr_excerpt_bytes = number(value);
    else if (option == "--side" &&
             (std::string(value) == "program" || std::string(value) == "validator"))
      options.validator_side = std::string(value) == "validator";
    else if (option == "--cpu-count" &&
             (std::string(value) == "own" || std::string(value) == "total"))
      options.cpu_of_own_processes = std::string(value) == "own";
    else
      usage_error("unknown option");
  }
  usage_error("no program");
}

constexpr rlim_t mib = rlim_t{1024} * 1024;

void set_limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit limit{soft, hard};
  if (setrlimit(resource, &limit) != 0) refuse("setrlimit");
}

void apply_limits(const Options& options, const verdict::Limits& limits) {
  // SIGXCPU at the limit, SIGKILL one second later should the program catch it. Where the jail
  // holds the total over all processes, this is only its backstop, a second further: the kernel
  // checks the per-process limit against a count sampled at each tick, which on a busy machine
  // runs ahead of the exact one, so at the limit itself it killed one process of several (the
  // compiler's cc1plus) before the total was seen spent, and the verdict was lost.
  const auto cpu =
      static_cast<rlim_t>(std::ceil(options.cpu_seconds)) + (limits.cpu_is_total ? 1 : 0);
  set_limit(RLIMIT_CPU, cpu, cpu + 1);
  if (!limits.memory_is_total)
    set_limit(RLIMIT_AS, options.fallback_memory_mib * mib, options.fallback_memory_mib * mib);
  // An unlimited stack grows as far as memory allows, and leaves the threads glibc's own default
  // stack size; a limited one is also every thread's default size.
  const rlim_t stack = options.stack_mib < 0 ? RLIM_INFINITY : options.stack_mib * mib;
  set_limit(RLIMIT_STACK, stack, stack);
  // Counted per user id across the host, so only where the engine holds no process total.
  if (!limits.processes_are_total)
    set_limit(RLIMIT_NPROC, options.fallback_processes, options.fallback_processes);
  else if (options.leave_processes > 0) {
    // Counted for the user, whose processes are this program's alone (its id is the call's).
    const auto own =
        static_cast<rlim_t>(std::max<int64_t>(1, limits.processes - options.leave_processes));
    set_limit(RLIMIT_NPROC, own, own);
  }
  set_limit(RLIMIT_FSIZE, options.file_size_mib * mib, options.file_size_mib * mib);
  set_limit(RLIMIT_CORE, 0, 0);
  set_limit(RLIMIT_NOFILE, 256, 256);
}

[[noreturn]] void become_program(const Options& options, const verdict::Limits& limits,
                                 char* argv[], int channel, int refusals) {
  privileges::report_refusals_to(refusals);
  if (error_excerpt.write_end >= 0 && !stderr_excerpt::become_stderr(error_excerpt))
    refuse("standard error");
  // A validator outlives the program it talks to: once the program has ended, its writes fail
  // with EPIPE instead of killing it, and it still gives its verdict.
  signal(SIGPIPE, options.validator_side ? SIG_IGN : SIG_DFL);
  signal(SIGINT, SIG_DFL);
  if (chdir(options.dir.c_str()) != 0) refuse(options.dir.c_str());
  if (!options.validator_side) privileges::volunteer_for_the_oom_killer();
  apply_limits(options, limits);
  privileges::drop_privileges(options.uid);
  // Every place the program may write is a device or /dev/shm; where the kernel has no Landlock,
  // file permissions alone hold that, and the score is not pinned (it still starts at 1000).
  filters::scope_file_writes_to("/dev");
  if (!options.validator_side) privileges::oom_score_is_pinned();
  if (!options.env.empty()) {
    // This process is the single-threaded jail's fork: it may allocate.
    clearenv();
    for (const std::string& variable : options.env) putenv(strdup(variable.c_str()));
  }
  const int listener = filters::install_filters(limits.memory_bytes);
  if (listener >= 0) {
    descriptor_channel::send(channel, listener);
    close(listener);
  }
  close(channel);
  execvp(argv[0], argv);
  refuse(argv[0]);
}

double seconds_since(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// What the kernel counted for the program's own process and the children it waited for.
rusage program_usage{};
// How often the control group's counters are read while the program runs.
constexpr int watch_interval_ms = 50;
// How long the cleanup, and then the wait for the program's own process, may take at most.
constexpr double cleanup_seconds = 10;
constexpr double reap_seconds = 5;
// Started before the program, asked first at every cleanup.
cleanup::Sweeper sweeper;
// --report, for a failure of the sandbox as well as for a run.
std::string report_path;

// Writes `report` to `path` (see run_report), as root and apart from the program's streams.
bool write_report(const std::string& path, const run_report::RunReport& report) {
  FILE* file = std::fopen(path.c_str(), "we");
  if (file == nullptr) return false;
  const std::string text = run_report::format(report);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

// Ends the jail as a failure of the sandbox: the line on standard error, and a report that says
// so (cause=sandbox, the line as message), so that no program status can pass for it.
[[noreturn]] void sandbox_failed(const std::string& message) {
  std::fprintf(stderr, "trelvik-jail: %s\n", message.c_str());
  if (!report_path.empty())
    write_report(report_path, run_report::sandbox_failure(sandbox_failure, message));
  std::exit(sandbox_failure);
}

// With --cpu-count own: the most CPU time that user N's processes were seen to have used.
int64_t own_cpu_ns = 0;

// The CPU time of user N's processes that live, and of every process of the program that the
// jail has reaped (itself, or through their parents): as subreaper it reaps every orphan, so
// nothing the program ran drops out of the count when it ends.
int64_t own_cpu_nanoseconds(uid_t uid) {
  rusage reaped{};
  getrusage(RUSAGE_CHILDREN, &reaped);
  const int64_t reaped_ns =
      (int64_t{reaped.ru_utime.tv_sec} + reaped.ru_stime.tv_sec) * 1000000000 +
      (int64_t{reaped.ru_utime.tv_usec} + reaped.ru_stime.tv_usec) * 1000;
  return cleanup::cpu_nanoseconds_of(uid) + reaped_ns;
}

// The CPU time the run used, by the count in force; -1 where none is kept.
int64_t cpu_used_ns(const Options& options, const cgroup::Counters& before,
                    const cgroup::Counters& now) {
  if (options.cpu_of_own_processes) return own_cpu_ns;
  return before.cpu_nanoseconds >= 0 ? now.cpu_nanoseconds - before.cpu_nanoseconds : -1;
}

// Reaps every child that has ended: the program's process (its status and usage noted), its
// orphans, a sweeper that the program ended.
void reap_ended(pid_t child, bool& reaped, verdict::Outcome& outcome) {
  for (;;) {
    int status = 0;
    rusage usage{};
    const pid_t done = wait4(-1, &status, WNOHANG | __WALL, &usage);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    if (done == child) {
      outcome.wait_status = status;
      program_usage = usage;
      reaped = true;
    } else if (done == sweeper.pid) {
      close(sweeper.trigger);
      sweeper = cleanup::Sweeper{};
    }
  }
}

// After the cleanup: reaps what is left, within `seconds`; false when children remain.
bool reap_all(pid_t child, bool& reaped, verdict::Outcome& outcome, double seconds) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    reap_ended(child, reaped, outcome);
    errno = 0;
    if (waitid(P_ALL, 0, nullptr, WEXITED | WNOHANG | WNOWAIT | __WALL) < 0 && errno == ECHILD)
      return true;
    if (seconds_since(start) > seconds) return false;
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

// Notes what the control group's counters say happened since `before`.
void note_counters(const cgroup::Counters& before, const cgroup::Counters& now,
                   verdict::Outcome& outcome) {
  outcome.process_refused =
      outcome.process_refused || now.process_refusals > before.process_refusals;
  outcome.oom_killed = outcome.oom_killed || now.oom_kills > before.oom_kills;
}

// The group's counters now; a file that cannot be read ends the jail, after the cleanup.
cgroup::Counters counters_or_stop(uid_t uid) {
  std::string error;
  const cgroup::Counters counters = cgroup::read_counters(cgroup::default_root, error);
  if (!error.empty()) {
    cleanup::kill_all_of(uid, cleanup_seconds, sweeper);
    sandbox_failed("control group: " + error);
  }
  return counters;
}

// Waits for `child` until it ends or a limit stops it, answering its refused memory requests.
// Fills in the outcome; returns whether the child was reaped, which it is unless a limit stopped
// it first. A program whose main thread has ended while others run on is not reaped: the
// limits go on holding it.
bool watch(pid_t child, const Options& options, const cgroup::Counters& before, int listener,
           verdict::Outcome& outcome) {
  const int exit_fd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const auto cpu_budget_ns = static_cast<int64_t>(options.cpu_seconds * 1e9);
  bool reaped = false;
  // The filter's descriptor hangs up once no process of the program holds the filter, and stays
  // so: from then on it is not looked at. The hang-up comes while the program's last process
  // exits, before it can be reaped, and polled on it woke this loop at once, again and again:
  // a spin whose CPU time counted as the program's, and which held a shared core from the exit.
  int requests = listener;
  for (;;) {
    reap_ended(child, reaped, outcome);
    if (reaped) break;
    const cgroup::Counters now = counters_or_stop(options.uid);
    if (!options.validator_side) note_counters(before, now, outcome);
    if (outcome.oom_killed) break;
    if (options.cpu_of_own_processes)
      own_cpu_ns = std::max(own_cpu_ns, own_cpu_nanoseconds(options.uid));
    if (cpu_used_ns(options, before, now) >= cpu_budget_ns) {
      outcome.out_of_cpu_time = true;
      break;
    }
    const double left = static_cast<double>(options.wall_seconds) - seconds_since(start);
    if (left <= 0) {
      outcome.out_of_wall_time = true;
      break;
    }
    pollfd fds[3];
    nfds_t count = 0;
    if (exit_fd >= 0) fds[count++] = {exit_fd, POLLIN, 0};
    if (requests >= 0) fds[count++] = {requests, POLLIN, 0};
    if (error_excerpt.read_end >= 0) fds[count++] = {error_excerpt.read_end, POLLIN, 0};
    const int timeout_ms = std::min(watch_interval_ms, static_cast<int>(left * 1000) + 1);
    if (poll(fds, count, timeout_ms) <= 0) continue;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].fd == requests && (fds[i].revents & POLLIN) != 0)
        outcome.memory_request_refused =
            filters::refuse_memory_request(requests) || outcome.memory_request_refused;
      else if (fds[i].fd == requests && fds[i].revents != 0)
        requests = -1;
      if (fds[i].fd == error_excerpt.read_end && fds[i].revents != 0)
        stderr_excerpt::drain(error_excerpt, STDERR_FILENO);
    }
  }
  if (exit_fd >= 0) close(exit_fd);
  return reaped;
}

// The limits in force: the control group's totals where the engine holds them, the per-process
// fallbacks otherwise. A group file that cannot be read ends the jail.
verdict::Limits limits_in_force(const Options& options) {
  verdict::Limits limits;
  limits.cpu_seconds = options.cpu_seconds;
  limits.wall_seconds = options.wall_seconds;
  limits.file_size_mib = options.file_size_mib;
  limits.scratch = options.scratch;
  std::string error;
  limits.memory_bytes = cgroup::memory_limit(cgroup::default_root, error);
  limits.processes = cgroup::process_limit(cgroup::default_root, error);
  if (!error.empty()) sandbox_failed("control group: " + error);
  limits.memory_is_total = limits.memory_bytes > 0;
  if (!limits.memory_is_total) limits.memory_bytes = int64_t{options.fallback_memory_mib} << 20;
  limits.processes_are_total = limits.processes > 0;
  if (!limits.processes_are_total) limits.processes = options.fallback_processes;
  return limits;
}

// Whether the program's writable file system has no room left; its size in MiB into `mib_size`,
// and its number of files into `files` where those are what ran out (else 0).
bool scratch_is_full(const std::string& dir, int64_t& mib_size, int64_t& files) {
  struct statvfs fs {};
  if (dir.empty() || statvfs(dir.c_str(), &fs) != 0) return false;
  const auto bytes_per_mib = static_cast<int64_t>(mib);
  mib_size = static_cast<int64_t>(fs.f_blocks * fs.f_frsize) / bytes_per_mib;
  files = fs.f_favail == 0 ? static_cast<int64_t>(fs.f_files) : 0;
  return static_cast<int64_t>(fs.f_bavail * fs.f_frsize) < bytes_per_mib || fs.f_favail == 0;
}

// The size of the jail's standard output where that is a file, else -1.
long long output_bytes() {
  struct stat out {};
  return fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) ? out.st_size : -1;
}

double process_cpu_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The refusal the program's process sent before it could exec, read to the pipe's end: empty
// when it exec'd (the pipe closed on exec) with nothing to say.
std::string refusal_of(int refusals) {
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(refusals, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(refusals);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const std::string prefix = "trelvik-jail: ";
  return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
}

}  // namespace

namespace jail {

int run(int argc, char* argv[]) { return run(argc, argv, KeptSweeper{}); }

int run(int argc, char* argv[], const KeptSweeper& kept) {
  Options options;
  const int program = parse(argc, argv, options);
  if (options.uid == 0) usage_error("--uid must name an unprivileged user");
  if (options.validator_side) options.cpu_of_own_processes = true;
  report_path = options.report;
  const std::string prefix = options.label.empty() ? "" : options.label + ": ";
  if (const std::string problem = container_state::problem("/proc", "/dev"); !problem.empty())
    sandbox_failed(problem);
  verdict::Limits limits = limits_in_force(options);
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
    sandbox_failed(std::string("child subreaper: ") + std::strerror(errno));
  if (!options.workspace.empty()) {
    if (const std::string error = workspace::make_fresh(options.workspace, options.uid);
        !error.empty())
      sandbox_failed("workspace: " + error);
  }

  int channel[2];
  int refusals[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0 ||
      pipe2(refusals, O_CLOEXEC) != 0)
    sandbox_failed(std::string("socketpair or pipe: ") + std::strerror(errno));
  const cgroup::Counters before = counters_or_stop(options.uid);
  limits.cpu_is_total = options.cpu_of_own_processes || before.cpu_nanoseconds >= 0;
  sweeper = kept.sweeper.kept && kept.uid == options.uid && !options.cpu_of_own_processes
                ? kept.sweeper
                : cleanup::start_sweeper(options.uid);
  // After the sweeper's fork: the program's processes alone may hold the pipe's writing end.
  if (options.stderr_excerpt_bytes >= 0 &&
      !stderr_excerpt::open(options.stderr_excerpt_bytes, error_excerpt)) {
    cleanup::kill_all_of(options.uid, cleanup_seconds, sweeper);
    sandbox_failed(std::string("standard error pipe: ") + std::strerror(errno));
  }
  const pid_t child = fork();
  if (child < 0) {
    cleanup::kill_all_of(options.uid, cleanup_seconds, sweeper);
    sandbox_failed(std::string("fork: ") + std::strerror(errno));
  }
  if (child == 0) {
    close(channel[0]);
    close(refusals[0]);
    become_program(options, limits, argv + program, channel[1], refusals[1]);
  }
  close(channel[1]);
  close(refusals[1]);
  if (error_excerpt.write_end >= 0) stderr_excerpt::close_write_end(error_excerpt);
  // The caller's Ctrl-C is the tool's business; the jail ends with its program.
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  const int listener = descriptor_channel::receive(channel[0]);
  close(channel[0]);
  const std::string refusal = refusal_of(refusals[0]);

  verdict::Outcome outcome;
  timespec started{};
  clock_gettime(CLOCK_MONOTONIC, &started);
  bool reaped = false;
  if (refusal.empty()) reaped = watch(child, options, before, listener, outcome);
  timespec finished{};
  clock_gettime(CLOCK_MONOTONIC, &finished);
  const bool all_ended = cleanup::kill_all_of(options.uid, cleanup_seconds, sweeper);
  if (listener >= 0) close(listener);
  if (!all_ended || !reap_all(child, reaped, outcome, reap_seconds) || !reaped)
    sandbox_failed("processes of the program outlived the cleanup");
  stderr_excerpt::finish(error_excerpt, STDERR_FILENO);
  if (!refusal.empty()) sandbox_failed(refusal);
  if (!cleanup::remove_ipc_objects_of(options.uid))
    sandbox_failed("message queues or semaphores of the program outlived the cleanup");
  const double wall_seconds = seconds_since(started);
  // What the last moments did: a refusal or a kill seen only after the program's end, CPU time
  // spent between the last look and the end.
  const cgroup::Counters after = counters_or_stop(options.uid);
  if (!options.validator_side) note_counters(before, after, outcome);
  if (options.cpu_of_own_processes)
    own_cpu_ns = std::max(own_cpu_ns, own_cpu_nanoseconds(options.uid));
  const int64_t cpu_ns = cpu_used_ns(options, before, after);
  if (cpu_ns >= static_cast<int64_t>(options.cpu_seconds * 1e9)) outcome.out_of_cpu_time = true;
  outcome.scratch_full = scratch_is_full(limits.scratch, limits.scratch_mib, limits.scratch_files);
  // What the program left in its workspace goes before anything else runs: its files are the
  // container's memory, and the validator and the next step need that room. A validator's
  // workspace keeps what it wrote (its feedback) for the runner, which reads it next.
  if (!options.workspace.empty() && !options.validator_side) {
    if (const std::string left = workspace::empty_out(options.workspace); !left.empty())
      sandbox_failed("workspace: " + left);
  }
  const verdict::Verdict verdict = verdict::judge(limits, outcome);
  if (!verdict.line.empty()) std::fprintf(stderr, "%s%s\n", prefix.c_str(), verdict.line.c_str());
  const double cpu_seconds =
      cpu_ns >= 0 ? static_cast<double>(cpu_ns) / 1e9 : process_cpu_seconds(program_usage);
  run_report::RunReport report;
  report.status = verdict.status;
  report.signalled = WIFSIGNALED(outcome.wait_status);
  report.signal = report.signalled ? WTERMSIG(outcome.wait_status) : 0;
  report.exit = report.signalled ? 0 : WEXITSTATUS(outcome.wait_status);
  report.cause = verdict.cause;
  report.cpu_seconds = cpu_seconds;
  report.wall_seconds = wall_seconds;
  report.finished_at =
      static_cast<double>(finished.tv_sec) + static_cast<double>(finished.tv_nsec) / 1e9;
  report.max_rss_kib = program_usage.ru_maxrss;
  report.output_bytes = output_bytes();
  if (!options.report.empty() && !write_report(options.report, report)) {
    std::perror(("trelvik-jail: " + options.report).c_str());
    return sandbox_failure;
  }
  return verdict.status;
}

}  // namespace jail
