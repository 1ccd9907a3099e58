#include "cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

namespace cleanup {
namespace {

// Calls `visit` with every name in `dir` that is a number: the processes of /proc, the threads
// of /proc/PID/task.
void for_each_number_in(const std::string& dir,
                        const std::function<void(const std::string&)>& visit) {
  DIR* entries = opendir(dir.c_str());
  if (entries == nullptr) return;
  while (const dirent* entry = readdir(entries)) {
    if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') visit(entry->d_name);
  }
  closedir(entries);
}

// The text of a /proc file, or what of it could be read: a process may end while it is read
// (ESRCH), which is no error here.
std::string proc_text(const std::string& path) {
  std::string text;
  int fd;
  do fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// Whether any of the process's ids (real, effective, saved, file system) is `uid`.
bool runs_as(const std::string& pid, uid_t uid) {
  std::istringstream status(proc_text("/proc/" + pid + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    const char* at = line.c_str() + 4;
    for (int field = 0; field < 4; ++field) {
      char* end = nullptr;
      if (std::strtoul(at, &end, 10) == uid) return true;
      at = end;
    }
    return false;
  }
  return false;
}

// A thread's state letter from /proc/PID/task/TID/stat: after the last ')' of the name.
char thread_state(const std::string& pid, const std::string& tid) {
  const std::string text = proc_text("/proc/" + pid + "/task/" + tid + "/stat");
  const size_t name_end = text.rfind(')');
  return name_end != std::string::npos && name_end + 2 < text.size() ? text[name_end + 2] : 'X';
}

// Whether any thread of the process still runs, sleeps or is stopped: a process whose leader
// has exited shows as a zombie while its other threads go on.
bool has_live_thread(const std::string& pid) {
  bool live = false;
  for_each_number_in("/proc/" + pid + "/task", [&](const std::string& tid) {
    const char state = thread_state(pid, tid);
    live = live || (state != 'Z' && state != 'X');
  });
  return live;
}

// SIGKILL to `pid` if it runs as `uid`, whatever its state; true when it still has a live
// thread. The descriptor pins the process, so the check and the signal are about the same one.
// The signal goes first, before the threads are looked at: a fork bomb's processes each fork
// on for as long as they run, and on a loaded host they outran a cleanup that read every
// thread of a process before it signalled it.
bool kill_if_ours(const std::string& pid, uid_t uid) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, std::atoi(pid.c_str()), 0));
  if (fd < 0) return false;
  bool live = false;
  if (runs_as(pid, uid)) {
    // A group signal: every thread of the process dies, the exited leader's included; to one
    // that is all zombies it does nothing.
    syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    live = has_live_thread(pid);
  }
  close(fd);
  return live;
}

// Whether this process has no child, living or ended and not yet reaped.
bool no_child_left() {
  errno = 0;
  return waitid(P_ALL, 0, nullptr, WEXITED | WNOHANG | WNOWAIT | __WALL) < 0 && errno == ECHILD;
}

double now_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int64_t cpu_nanoseconds_of(uid_t uid) {
  static const long ticks_per_second = sysconf(_SC_CLK_TCK);
  int64_t ticks = 0;
  for_each_number_in("/proc", [&](const std::string& pid) {
    if (!runs_as(pid, uid)) return;
    const std::string text = proc_text("/proc/" + pid + "/stat");
    const size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) return;
    // After the name: state (3), then fields 4 to 13, then utime, stime, cutime, cstime.
    std::istringstream fields(text.substr(name_end + 2));
    std::string skip;
    for (int field = 3; field <= 13; ++field) fields >> skip;
    int64_t times[4] = {};
    for (int64_t& time : times) fields >> time;
    ticks += times[0] + times[1] + times[2] + times[3];
  });
  return ticks * (1000000000 / ticks_per_second);
}

namespace {

// The sweeper's process: becomes `uid` holding no descriptor but `wait_on`, then sweeps when
// asked: once when it closes, or, where `kept`, each time a byte comes, answered with a byte,
// until it closes.
[[noreturn]] void sweep_when_asked(uid_t uid, int wait_on, bool kept) {
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
  syscall(SYS_close_range, 3, wait_on - 1, 0);
  syscall(SYS_close_range, wait_on + 1, ~0U, 0);
  const auto gid = static_cast<gid_t>(uid);
  if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
    _exit(1);
  // After the change of user, which clears both.
  prctl(PR_SET_DUMPABLE, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (;;) {
    char byte = 0;
    ssize_t n;
    do n = read(wait_on, &byte, 1);
    while (n < 0 && errno == EINTR);
    if (kept && n <= 0) _exit(0);  // no more runs
    kill(-1, SIGKILL);             // every process this user may signal here, but this one
    if (!kept) _exit(0);
    while (send(wait_on, &byte, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
  }
}

// A sweeper waiting on a pipe that it sweeps when it closes, or, `kept`, on a socket.
Sweeper started_sweeper(uid_t uid, bool kept) {
  int ends[2];
  const int made =
      kept ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) : pipe2(ends, O_CLOEXEC);
  if (made != 0) return {};
  const pid_t pid = fork();
  if (pid < 0) {
    close(ends[0]);
    close(ends[1]);
    return {};
  }
  if (pid == 0) sweep_when_asked(uid, ends[0], kept);
  close(ends[0]);
  return {pid, ends[1], kept};
}

}  // namespace

Sweeper start_sweeper(uid_t uid) { return started_sweeper(uid, false); }

Sweeper start_kept_sweeper(uid_t uid) { return started_sweeper(uid, true); }

bool reap_within(pid_t pid, double seconds, int* status, rusage* usage) {
  const double deadline = now_seconds() + seconds;
  // Woken by the child's end through its process descriptor, not by a sleep: a sweeper that has
  // done its work a microsecond later would otherwise cost every run a millisecond.
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool reaped = false;
  for (;;) {
    const pid_t done = wait4(pid, status, WNOHANG, usage);
    if (done == pid) {
      reaped = true;
      break;
    }
    if (done < 0 && errno != EINTR) break;
    const double left = deadline - now_seconds();
    if (left <= 0) break;
    if (ended >= 0) {
      pollfd ready{ended, POLLIN, 0};
      poll(&ready, 1, static_cast<int>(std::min(left, 1.0) * 1000) + 1);
    } else {
      const timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
    }
  }
  if (ended >= 0) close(ended);
  return reaped;
}

bool kill_all_of(uid_t uid, double seconds, Sweeper& sweeper) {
  const double deadline = now_seconds() + seconds;
  // A program that ended with everything it started: asking the kept sweeper (a round trip to a
  // process on another core) was a tenth of what a test cost beyond its program.
  if (sweeper.kept && no_child_left()) {
    sweeper = Sweeper{};
    return true;
  }
  bool sweeper_reaped = sweeper.pid < 0;
  bool swept = false;
  if (sweeper.kept) {
    // Asked, and its answer awaited (a second at most); its starter's to reap.
    sweeper_reaped = true;
    const char byte = 0;
    if (send(sweeper.trigger, &byte, 1, MSG_NOSIGNAL) == 1) {
      pollfd answer{sweeper.trigger, POLLIN, 0};
      char got = 0;
      swept = poll(&answer, 1, static_cast<int>(std::min(1.0, seconds) * 1000)) == 1 &&
              recv(sweeper.trigger, &got, 1, 0) == 1;
    }
  } else if (!sweeper_reaped) {
    close(sweeper.trigger);
    // A second at most: a sweeper that the program stopped is killed below with the rest.
    int status = 0;
    sweeper_reaped = reap_within(sweeper.pid, std::min(1.0, seconds), &status);
    swept = sweeper_reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // Where the sweep was made and this process has no child left, living or not, nothing of the
  // user lives but a kept sweeper: its processes are all this one's descendants (the user's
  // processes of earlier runs were ended and looked for then), and a descendant whose parents
  // have ended is a child of this one, its subreaper. The look through every process is for what
  // that cannot vouch for.
  if (swept && no_child_left()) {
    sweeper = Sweeper{};
    return true;
  }
  // What the sweep missed, or all of it without one: a process forked before its parent was
  // hit shows up in the next round; the process total bounds how many there can be, the
  // deadline how long it may take.
  // A kept sweeper that answered is spared for the next run: its id stays its own while it lives
  // or is not reaped, its starter being its parent.
  const pid_t spared = sweeper.kept && swept ? sweeper.pid : -1;
  bool all_ended = false;
  for (;;) {
    bool any = false;
    for_each_number_in("/proc", [&](const std::string& pid) {
      if (std::atoi(pid.c_str()) != spared) any = kill_if_ours(pid, uid) || any;
    });
    if (!any) {
      all_ended = true;
      break;
    }
    if (now_seconds() > deadline) break;
    const timespec pause{0, 1000000};  // let the killed ones go
    nanosleep(&pause, nullptr);
  }
  // Killed with the rest if it was still there: a zombie by now, unless the cleanup gave up.
  if (!sweeper_reaped) reap_within(sweeper.pid, 0);
  sweeper = Sweeper{};
  return all_ended;
}

std::vector<int> ipc_objects_of(const std::string& table, uid_t uid) {
  std::istringstream lines(table);
  std::string header;
  std::getline(lines, header);
  // The columns by their names: the id is the second, whatever its name (msqid, semid).
  std::istringstream names(header);
  std::vector<std::string> columns{std::istream_iterator<std::string>(names), {}};
  const auto column = [&](const char* name) {
    return std::find(columns.begin(), columns.end(), name) - columns.begin();
  };
  const auto uid_at = column("uid"), cuid_at = column("cuid");
  std::vector<int> ids;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
    const auto owned_by = [&](long at) {
      return at < static_cast<long>(values.size()) &&
             std::strtoul(values[static_cast<size_t>(at)].c_str(), nullptr, 10) == uid;
    };
    if (values.size() > 1 && (owned_by(uid_at) || owned_by(cuid_at)))
      ids.push_back(std::atoi(values[1].c_str()));
  }
  return ids;
}

bool remove_ipc_objects_of(uid_t uid) {
  const std::vector<int> queues = ipc_objects_of(proc_text("/proc/sysvipc/msg"), uid);
  const std::vector<int> sets = ipc_objects_of(proc_text("/proc/sysvipc/sem"), uid);
  if (queues.empty() && sets.empty()) return true;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const auto gid = static_cast<gid_t>(uid);
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0)
      _exit(1);
    bool removed = true;
    for (const int id : queues)
      removed =
          (msgctl(id, IPC_RMID, nullptr) == 0 || errno == EINVAL || errno == EIDRM) && removed;
    for (const int id : sets)
      removed = (semctl(id, 0, IPC_RMID) == 0 || errno == EINVAL || errno == EIDRM) && removed;
    _exit(removed ? 0 : 1);
  }
  int status = 0;
  return reap_within(child, 5, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace cleanup
