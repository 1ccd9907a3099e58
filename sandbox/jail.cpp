// trelvik-jail: runs one program under an unprivileged user id with resource limits and without
// network access, and names the limit that stopped it.
//
//   trelvik-jail --uid N --dir DIR [--cpu S] [--wall S] [--memory MIB] [--stack MIB|unlimited]
//                [--processes N] [--file-size MIB] [--scratch DIR] [--label TEXT]
//                -- PROGRAM [ARG...]
//
// Theory of operation: the jail (root) forks the program's process. The child sets the limits
// (hard and soft, so the program cannot raise them), drops every capability and the supplementary
// groups, becomes N:N, sets no-new-privileges and installs a seccomp filter that refuses every
// socket but a Unix one, then execs PROGRAM with the jail's standard streams. A second filter
// hands every process or thread creation to the jail first (seccomp user notification), which
// notes whether the user's process limit is reached and lets the call go on. The jail waits for
// the program, at most the wall-clock limit. When it has ended, or when the wall clock runs out,
// every process of user N is killed, so nothing the program started outlives it, and the jail
// reports on standard error which limit stopped the program, if one did.
//
// Exit status: the program's; 128 + signal when a signal ended it; 137 when the wall clock ran
// out; 126 when the jail could not start the program.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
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
  std::string scratch;  // the program's writable file system, whose filling up is a limit too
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
      limits.stack_mib = std::string(value) == "unlimited" ? -1 : number(value);
    else if (option == "--processes")
      limits.processes = number(value);
    else if (option == "--file-size")
      limits.file_size_mib = number(value);
    else if (option == "--scratch")
      limits.scratch = value;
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

constexpr rlim_t mib = rlim_t{1024} * 1024;

void apply_limits(const Limits& limits) {
  // SIGXCPU at the limit, SIGKILL one second later should the program catch it.
  set_limit(RLIMIT_CPU, limits.cpu_seconds, limits.cpu_seconds + 1);
  set_limit(RLIMIT_AS, limits.memory_mib * mib, limits.memory_mib * mib);
  // An unlimited stack grows as far as the address space allows, and leaves the threads glibc's
  // own default stack size; a limited one is also every thread's default size.
  const rlim_t stack = limits.stack_mib < 0 ? RLIM_INFINITY : limits.stack_mib * mib;
  set_limit(RLIMIT_STACK, stack, stack);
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

// Hands clone, clone3, fork and vfork to the jail before the kernel runs them; returns the
// listener's descriptor, or -1 where the kernel or the engine's own filter does not allow it.
int install_creation_listener() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fork, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_vfork, 1, 0),
      ALLOW,
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return static_cast<int>(
      syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// One byte of data with room for one descriptor beside it, for sendmsg and recvmsg.
struct DescriptorMessage {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};

  DescriptorMessage() {
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
  }
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

void send_descriptor(int channel, int fd) {
  DescriptorMessage message;
  cmsghdr* header = CMSG_FIRSTHDR(&message.header);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  sendmsg(channel, &message.header, 0);
}

// The descriptor the child sent, or -1 when it sent none.
int receive_descriptor(int channel) {
  DescriptorMessage message;
  ssize_t n;
  do n = recvmsg(channel, &message.header, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  cmsghdr* header = n > 0 ? CMSG_FIRSTHDR(&message.header) : nullptr;
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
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

[[noreturn]] void become_program(const Limits& limits, char* argv[], int channel) {
  signal(SIGPIPE, SIG_DFL);
  if (chdir(limits.dir.c_str()) != 0) {
    std::fprintf(stderr, "trelvik-jail: %s: %s\n", limits.dir.c_str(), std::strerror(errno));
    _exit(126);
  }
  apply_limits(limits);
  drop_privileges(limits.uid);
  install_network_filter();
  const int listener = install_creation_listener();
  if (listener >= 0) {
    send_descriptor(channel, listener);
    close(listener);
  }
  close(channel);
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

// Lets one notified process creation go on, noting whether it meets the process limit.
void answer_creation(int listener, const Limits& limits, bool& limit_reached) {
  seccomp_notif request{};
  if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) return;  // its caller is gone
  if (tasks_of(limits.uid) >= limits.processes) limit_reached = true;    // the kernel will refuse
  seccomp_notif_resp response{};
  response.id = request.id;
  response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

// Waits for `child` until the wall-clock limit, answering its process creations; false when the
// wall clock ran out first.
bool wait_within(pid_t child, const Limits& limits, int listener, bool& limit_reached, int& status,
                 rusage& usage) {
  const int exit_fd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool in_time = true;
  for (;;) {
    const pid_t done = wait4(child, &status, WNOHANG, &usage);
    if (done == child || (done < 0 && errno != EINTR)) break;
    const double left = static_cast<double>(limits.wall_seconds) - seconds_since(start);
    if (left <= 0) {
      in_time = false;
      break;
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (exit_fd >= 0) fds[count++] = {exit_fd, POLLIN, 0};
    if (listener >= 0) fds[count++] = {listener, POLLIN, 0};
    // Without a process descriptor to wake it, look for the child's end every 10 ms.
    const int timeout_ms = exit_fd >= 0 ? static_cast<int>(left * 1000) + 1 : 10;
    if (poll(fds, count, timeout_ms) <= 0) continue;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].fd == listener && (fds[i].revents & POLLIN) != 0)
        answer_creation(listener, limits, limit_reached);
    }
  }
  if (exit_fd >= 0) close(exit_fd);
  return in_time;
}

bool scratch_is_full(const std::string& dir) {
  struct statvfs fs {};
  if (dir.empty() || statvfs(dir.c_str(), &fs) != 0) return false;
  return fs.f_bavail * fs.f_frsize < mib || fs.f_favail == 0;
}

std::string scratch_size_mib(const std::string& dir) {
  struct statvfs fs {};
  if (statvfs(dir.c_str(), &fs) != 0) return "?";
  return std::to_string(fs.f_blocks * fs.f_frsize / mib);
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
int verdict(const Limits& limits, bool in_time, int status, const rusage& usage,
            bool process_limit_reached) {
  const bool exited = WIFEXITED(status);
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (in_time && exited && WEXITSTATUS(status) == 0) return 0;
  const int code = !in_time ? 128 + SIGKILL : exited ? WEXITSTATUS(status) : 128 + sig;
  const double max_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;

  // The cause first: a full disk or too many processes leave the program spinning or waiting.
  if (process_limit_reached)
    report("process limit exceeded: " + std::to_string(limits.processes) + " processes");
  else if (sig == SIGXFSZ)
    report("file size limit exceeded: " + std::to_string(limits.file_size_mib) + " MiB");
  else if (scratch_is_full(limits.scratch))
    report("disk space limit exceeded: " + scratch_size_mib(limits.scratch) + " MiB in " +
           limits.scratch);
  else if (!in_time)
    report("time limit exceeded: " + std::to_string(limits.wall_seconds) + " s of wall time");
  else if (sig == SIGXCPU || cpu_seconds(usage) >= static_cast<double>(limits.cpu_seconds))
    report("time limit exceeded: " + std::to_string(limits.cpu_seconds) + " s of CPU");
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

  int channel[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
    std::perror("trelvik-jail: socketpair");
    return 126;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("trelvik-jail: fork");
    return 126;
  }
  if (child == 0) {
    close(channel[0]);
    become_program(limits, argv + program, channel[1]);
  }
  close(channel[1]);
  // The caller's Ctrl-C is the tool's business; the jail ends with its program.
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  const int listener = receive_descriptor(channel[0]);
  close(channel[0]);

  int status = 0;
  rusage usage{};
  bool process_limit_reached = false;
  const bool in_time = wait_within(child, limits, listener, process_limit_reached, status, usage);
  if (tasks_of(limits.uid) >= limits.processes) process_limit_reached = true;
  kill_all_of(limits.uid);
  if (listener >= 0) close(listener);
  if (!in_time) {
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
  }
  return verdict(limits, in_time, status, usage, process_limit_reached);
}
