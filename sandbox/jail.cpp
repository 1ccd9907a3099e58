// trelvik-jail: runs one program under an unprivileged user id with resource limits and without
// network access, and names the limit that stopped it.
//
//   trelvik-jail --uid N --dir DIR [--cpu S] [--wall S] [--memory MIB] [--stack MIB]
//                [--processes N] [--file-size MIB] [--label TEXT] -- PROGRAM [ARG...]
//
// Theory of operation: the jail (root) forks the program's process. The child sets the limits
// (hard and soft, so the program cannot raise them), drops every capability and the supplementary
// groups, becomes N:N, sets no-new-privileges and installs a seccomp filter that refuses every
// socket but a Unix one, then execs PROGRAM with the jail's standard streams. The jail waits for
// it, at most the wall-clock limit. When it has ended, or when the wall clock runs out, every
// process of user N is killed, so nothing the program started outlives it, and the jail reports
// on standard error which limit stopped the program, if one did.
//
// Exit status: the program's; 128 + signal when a signal ended it; 137 when the wall clock ran
// out; 126 when the jail could not start the program.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Limits {
  uid_t uid = 0;
  std::string dir = "/";
  long cpu_seconds = 10;
  long wall_seconds = 20;
  long memory_mib = 1024;
  long stack_mib = 256;
  long processes = 64;
  long file_size_mib = 64;
  std::string label;
};

std::string prefix;  // "LABEL: " or empty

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
int parse(int argc, char* argv[], Limits& limits) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--") return i + 1 < argc ? i + 1 : (usage_error("no program"), 0);
    if (i + 1 >= argc) usage_error("option without value");
    const char* value = argv[++i];
    if (option == "--uid")
      limits.uid = static_cast<uid_t>(number(value));
    else if (option == "--dir")
      limits.dir = value;
    else if (option == "--cpu")
      limits.cpu_seconds = number(value);
    else if (option == "--wall")
      limits.wall_seconds = number(value);
    else if (option == "--memory")
      limits.memory_mib = number(value);
    else if (option == "--stack")
      limits.stack_mib = number(value);
    else if (option == "--processes")
      limits.processes = number(value);
    else if (option == "--file-size")
      limits.file_size_mib = number(value);
    else if (option == "--label")
      limits.label = value;
    else
      usage_error("unknown option");
  }
  usage_error("no program");
}

void set_limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit limit{soft, hard};
  if (setrlimit(resource, &limit) != 0) {
    std::perror("trelvik-jail: setrlimit");
    _exit(126);
  }
}

constexpr rlim_t mib = 1024 * 1024;

void apply_limits(const Limits& limits) {
  // SIGXCPU at the limit, SIGKILL one second later should the program catch it.
  set_limit(RLIMIT_CPU, limits.cpu_seconds, limits.cpu_seconds + 1);
  set_limit(RLIMIT_AS, limits.memory_mib * mib, limits.memory_mib * mib);
  set_limit(RLIMIT_STACK, limits.stack_mib * mib, limits.stack_mib * mib);
  set_limit(RLIMIT_NPROC, limits.processes, limits.processes);
  set_limit(RLIMIT_FSIZE, limits.file_size_mib * mib, limits.file_size_mib * mib);
  set_limit(RLIMIT_CORE, 0, 0);
  set_limit(RLIMIT_NOFILE, 256, 256);
}

#define ALLOW BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)
#define REFUSE(err) BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ((err)&SECCOMP_RET_DATA))

// No network: socket() only for Unix sockets, no io_uring (which can open sockets on its own),
// and only the native x86-64 system call table.
void install_network_filter() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1),  // the x32 table
      REFUSE(ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
      REFUSE(ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 1, 0),
      ALLOW,
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 0, 1),
      ALLOW,
      REFUSE(EACCES),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("trelvik-jail: seccomp");
    _exit(126);
  }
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

[[noreturn]] void become_program(const Limits& limits, char* argv[]) {
  signal(SIGPIPE, SIG_DFL);
  if (chdir(limits.dir.c_str()) != 0) {
    std::fprintf(stderr, "trelvik-jail: %s: %s\n", limits.dir.c_str(), std::strerror(errno));
    _exit(126);
  }
  apply_limits(limits);
  drop_privileges(limits.uid);
  install_network_filter();
  execvp(argv[0], argv);
  std::fprintf(stderr, "trelvik-jail: %s: %s\n", argv[0], std::strerror(errno));
  _exit(126);
}

// Threads of every process whose real user id is `uid`.
long tasks_of(uid_t uid) {
  long tasks = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
    std::string line;
    bool ours = false;
    while (std::getline(status, line)) {
      if (line.rfind("Uid:", 0) == 0) ours = std::strtoul(line.c_str() + 4, nullptr, 10) == uid;
      if (ours && line.rfind("Threads:", 0) == 0)
        tasks += std::strtol(line.c_str() + 8, nullptr, 10);
    }
  }
  closedir(proc);
  return tasks;
}

// Kills every process of `uid`, from a child that takes that user id: kill(-1) then reaches
// exactly them, all at once, however fast they fork.
void kill_all_of(uid_t uid) {
  const pid_t killer = fork();
  if (killer == 0) {
    if (setresuid(uid, uid, uid) != 0) _exit(1);
    for (int round = 0; round < 3; ++round) kill(-1, SIGKILL);
    _exit(0);
  }
  if (killer > 0) {
    while (waitpid(killer, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

double seconds_since(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// Waits for `child` until the wall-clock limit; false when it ran out first.
bool wait_within(pid_t child, long wall_seconds, int& status, rusage& usage) {
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    const pid_t done = wait4(child, &status, WNOHANG, &usage);
    if (done == child) return true;
    if (done < 0 && errno != EINTR) return true;
    const double left = static_cast<double>(wall_seconds) - seconds_since(start);
    if (left <= 0) return false;
    timespec timeout{static_cast<time_t>(left),
                     static_cast<long>((left - static_cast<long>(left)) * 1e9)};
    if (timeout.tv_sec > 0 || timeout.tv_nsec > 50'000'000) timeout = {0, 50'000'000};
    sigtimedwait(&chld, nullptr, &timeout);  // SIGCHLD is blocked: this is a sleep it cuts short
  }
}

void report(const std::string& text) {
  std::fprintf(stderr, "%s%s\n", prefix.c_str(), text.c_str());
}

std::string signal_name(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev != nullptr ? std::string("SIG") + abbrev : std::to_string(sig);
}

double cpu_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Names the limit that stopped the program, if one did, and returns the jail's exit status.
int verdict(const Limits& limits, bool in_time, int status, const rusage& usage, long tasks) {
  const bool exited = WIFEXITED(status);
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (in_time && exited && WEXITSTATUS(status) == 0) return 0;
  const int code = !in_time ? 128 + SIGKILL : exited ? WEXITSTATUS(status) : 128 + sig;
  const double max_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;

  if (tasks >= limits.processes)
    report("process limit exceeded: " + std::to_string(limits.processes) + " processes");
  else if (!in_time)
    report("time limit exceeded: " + std::to_string(limits.wall_seconds) + " s of wall time");
  else if (sig == SIGXCPU || cpu_seconds(usage) >= static_cast<double>(limits.cpu_seconds))
    report("time limit exceeded: " + std::to_string(limits.cpu_seconds) + " s of CPU");
  else if (sig == SIGXFSZ)
    report("file size limit exceeded: " + std::to_string(limits.file_size_mib) + " MiB");
  else if (max_rss_mib >= static_cast<double>(limits.memory_mib) / 2)
    report("memory limit exceeded: " + std::to_string(limits.memory_mib) + " MiB");
  else if (sig != 0)
    report("killed by signal " + signal_name(sig));
  return code;
}

}  // namespace

int main(int argc, char* argv[]) {
  Limits limits;
  const int program = parse(argc, argv, limits);
  if (limits.uid == 0) usage_error("--uid must name an unprivileged user");
  if (!limits.label.empty()) prefix = limits.label + ": ";

  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigset_t original;
  sigprocmask(SIG_BLOCK, &chld, &original);

  const pid_t child = fork();
  if (child < 0) {
    std::perror("trelvik-jail: fork");
    return 126;
  }
  if (child == 0) {
    sigprocmask(SIG_SETMASK, &original, nullptr);
    become_program(limits, argv + program);
  }
  // The caller's Ctrl-C is the tool's business; the jail ends with its program.
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);

  int status = 0;
  rusage usage{};
  const bool in_time = wait_within(child, limits.wall_seconds, status, usage);
  const long tasks = tasks_of(limits.uid);
  kill_all_of(limits.uid);
  if (!in_time) {
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
  }
  return verdict(limits, in_time, status, usage, tasks);
}
