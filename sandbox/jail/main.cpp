// trelvik-jail: runs one program under an unprivileged user id with resource limits and without
// network access, and names the limit that stopped it.
//
//   trelvik-jail --uid N --dir DIR [--cpu S] [--wall S] [--stack MIB|unlimited]
//                [--file-size MIB] [--scratch DIR] [--label TEXT]
//                [--memory MIB] [--processes N] -- PROGRAM [ARG...]
//
// Theory of operation: the jail (root) forks the program's process. The child makes itself the
// first choice of the kernel's out-of-memory killer, sets its limits (hard and soft, so the
// program cannot raise them), drops every capability and the supplementary groups, becomes N:N,
// sets no-new-privileges and installs two seccomp filters: one that refuses every socket but a
// Unix one, one that hands a request for more memory than the memory limit to the jail, which
// refuses it. Then it execs PROGRAM with the jail's standard streams.
//
// Memory, processes and CPU time are totals of the container's control group, which the engine
// holds for the whole call: the jail reads the group's own counters before and while the program
// runs, and stops it when the kernel killed a process for memory or when the CPU total is used.
// --memory and --processes are per-process limits for an engine that sets no such total.
//
// The jail waits for the program, at most the wall-clock limit. When it has ended, or when a
// limit stops it, every process of user N is killed (see cleanup), and the jail reports on
// standard error which limit stopped the program, if one did (see verdict).
//
// Exit status: the program's; 128 + signal when a signal ended it; 137 when the wall clock ran
// out or the memory total killed part of it; 152 when the CPU time ran out; 126 when the jail
// could not start the program.
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cgroup.h"
#include "cleanup.h"
#include "descriptor_channel.h"
#include "filters.h"
#include "verdict.h"

namespace {

struct Options {
  uid_t uid = 0;
  std::string dir = "/";
  long cpu_seconds = 10;
  long wall_seconds = 20;
  long stack_mib = 256;  // -1: unlimited
  long file_size_mib = 64;
  long fallback_memory_mib = 2048;
  long fallback_processes = 64;
  std::string scratch;
  std::string label;
};

[[noreturn]] void usage_error(const char* what) {
  std::fprintf(stderr, "trelvik-jail: %s\n", what);
  std::exit(126);
}

long number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0) usage_error("bad number");
  return value;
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
      options.cpu_seconds = number(value);
    else if (option == "--wall")
      options.wall_seconds = number(value);
    else if (option == "--stack")
      options.stack_mib = std::string(value) == "unlimited" ? -1 : number(value);
    else if (option == "--file-size")
      options.file_size_mib = number(value);
    else if (option == "--memory")
      options.fallback_memory_mib = number(value);
    else if (option == "--processes")
      options.fallback_processes = number(value);
    else if (option == "--scratch")
      options.scratch = value;
    else if (option == "--label")
      options.label = value;
    else
      usage_error("unknown option");
  }
  usage_error("no program");
}

constexpr rlim_t mib = rlim_t{1024} * 1024;

void set_limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit limit{soft, hard};
  if (setrlimit(resource, &limit) != 0) {
    std::perror("trelvik-jail: setrlimit");
    _exit(126);
  }
}

void apply_limits(const Options& options, const verdict::Limits& limits) {
  // SIGXCPU at the limit, SIGKILL one second later should the program catch it. The total over
  // all processes is the jail's to watch.
  set_limit(RLIMIT_CPU, options.cpu_seconds, options.cpu_seconds + 1);
  if (!limits.memory_is_total)
    set_limit(RLIMIT_AS, options.fallback_memory_mib * mib, options.fallback_memory_mib * mib);
  // An unlimited stack grows as far as memory allows, and leaves the threads glibc's own default
  // stack size; a limited one is also every thread's default size.
  const rlim_t stack = options.stack_mib < 0 ? RLIM_INFINITY : options.stack_mib * mib;
  set_limit(RLIMIT_STACK, stack, stack);
  // Counted per user id across the host, so only where the engine holds no process total.
  if (!limits.processes_are_total)
    set_limit(RLIMIT_NPROC, options.fallback_processes, options.fallback_processes);
  set_limit(RLIMIT_FSIZE, options.file_size_mib * mib, options.file_size_mib * mib);
  set_limit(RLIMIT_CORE, 0, 0);
  set_limit(RLIMIT_NOFILE, 256, 256);
}

void drop_privileges(uid_t uid) {
  for (int cap = 0; prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) == 0; ++cap) {
  }
  const gid_t gid = static_cast<gid_t>(uid);
  if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
      setresuid(uid, uid, uid) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    std::perror("trelvik-jail: dropping privileges");
    _exit(126);
  }
}

// When the memory total is reached, the kernel kills the program's biggest process, never the
// jail or the script.
void volunteer_for_the_oom_killer() {
  FILE* adj = std::fopen("/proc/self/oom_score_adj", "w");
  if (adj != nullptr) {
    std::fputs("1000", adj);
    std::fclose(adj);
  }
}

[[noreturn]] void become_program(const Options& options, const verdict::Limits& limits,
                                 char* argv[], int channel) {
  signal(SIGPIPE, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  if (chdir(options.dir.c_str()) != 0) {
    std::fprintf(stderr, "trelvik-jail: %s: %s\n", options.dir.c_str(), std::strerror(errno));
    _exit(126);
  }
  volunteer_for_the_oom_killer();
  apply_limits(options, limits);
  drop_privileges(options.uid);
  filters::install_network_filter();
  const int listener = filters::install_memory_request_listener(limits.memory_bytes);
  if (listener >= 0) {
    descriptor_channel::send(channel, listener);
    close(listener);
  }
  close(channel);
  execvp(argv[0], argv);
  std::fprintf(stderr, "trelvik-jail: %s: %s\n", argv[0], std::strerror(errno));
  _exit(126);
}

double seconds_since(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// How often the control group's counters are read while the program runs.
constexpr int watch_interval_ms = 50;

// Notes what the control group's counters say happened since `before`.
void note_counters(const cgroup::Counters& before, const cgroup::Counters& now,
                   verdict::Outcome& outcome) {
  outcome.process_refused =
      outcome.process_refused || now.process_refusals > before.process_refusals;
  outcome.oom_killed = outcome.oom_killed || now.oom_kills > before.oom_kills;
}

// Waits for `child` until it ends or a limit stops it, answering its refused memory requests.
// Fills in the outcome; returns whether the child was reaped, which it is unless a limit stopped
// it first.
bool watch(pid_t child, const Options& options, const cgroup::Counters& before, int listener,
           verdict::Outcome& outcome) {
  const int exit_fd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const int64_t cpu_budget_ns = int64_t{options.cpu_seconds} * 1000000000;
  bool reaped = false;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      outcome.wait_status = status;
      reaped = true;
      break;
    }
    if (done < 0 && errno != EINTR) break;
    const cgroup::Counters now = cgroup::read_counters();
    note_counters(before, now, outcome);
    if (outcome.oom_killed) break;
    if (before.cpu_nanoseconds >= 0 &&
        now.cpu_nanoseconds - before.cpu_nanoseconds >= cpu_budget_ns) {
      outcome.out_of_cpu_time = true;
      break;
    }
    const double left = static_cast<double>(options.wall_seconds) - seconds_since(start);
    if (left <= 0) {
      outcome.out_of_wall_time = true;
      break;
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (exit_fd >= 0) fds[count++] = {exit_fd, POLLIN, 0};
    if (listener >= 0) fds[count++] = {listener, POLLIN, 0};
    const int timeout_ms = std::min(watch_interval_ms, static_cast<int>(left * 1000) + 1);
    if (poll(fds, count, timeout_ms) <= 0) continue;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].fd == listener && (fds[i].revents & POLLIN) != 0)
        outcome.memory_request_refused =
            filters::refuse_memory_request(listener) || outcome.memory_request_refused;
    }
  }
  if (exit_fd >= 0) close(exit_fd);
  return reaped;
}

}  // namespace

int main(int argc, char* argv[]) {
  Options options;
  const int program = parse(argc, argv, options);
  if (options.uid == 0) usage_error("--uid must name an unprivileged user");
  const std::string prefix = options.label.empty() ? "" : options.label + ": ";

  verdict::Limits limits;
  limits.cpu_seconds = options.cpu_seconds;
  limits.wall_seconds = options.wall_seconds;
  limits.file_size_mib = options.file_size_mib;
  limits.scratch = options.scratch;
  limits.memory_bytes = cgroup::memory_limit();
  limits.memory_is_total = limits.memory_bytes > 0;
  if (!limits.memory_is_total) limits.memory_bytes = int64_t{options.fallback_memory_mib} << 20;
  limits.processes = cgroup::process_limit();
  limits.processes_are_total = limits.processes > 0;
  if (!limits.processes_are_total) limits.processes = options.fallback_processes;

  int channel[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
    std::perror("trelvik-jail: socketpair");
    return 126;
  }
  const cgroup::Counters before = cgroup::read_counters();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("trelvik-jail: fork");
    return 126;
  }
  if (child == 0) {
    close(channel[0]);
    become_program(options, limits, argv + program, channel[1]);
  }
  close(channel[1]);
  // The caller's Ctrl-C is the tool's business; the jail ends with its program.
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  const int listener = descriptor_channel::receive(channel[0]);
  close(channel[0]);

  verdict::Outcome outcome;
  const bool reaped = watch(child, options, before, listener, outcome);
  cleanup::kill_all_of(options.uid);
  if (listener >= 0) close(listener);
  if (!reaped) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.wait_status = status;
  }
  // What the last moments did: a refusal or a kill seen only after the program's end.
  note_counters(before, cgroup::read_counters(), outcome);
  return verdict::judge(limits, outcome, prefix);
}
