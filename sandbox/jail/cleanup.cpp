#include "cleanup.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace cleanup {
namespace {

struct TaskStatus {
  bool ours = false;
  bool running = false;  // not a zombie
};

TaskStatus status_of(const std::string& pid, uid_t uid) {
  TaskStatus task;
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("State:", 0) == 0) task.running = line.find("Z (zombie)") == std::string::npos;
    if (line.rfind("Uid:", 0) == 0) {
      // Real, effective, saved and file system user ids: any of them makes it the program's.
      const char* at = line.c_str() + 4;
      for (int field = 0; field < 4; ++field) {
        char* end = nullptr;
        task.ours = task.ours || std::strtoul(at, &end, 10) == uid;
        at = end;
      }
    }
  }
  return task;
}

void for_each_process(const std::function<void(const std::string&)>& visit) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return;
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') visit(entry->d_name);
  }
  closedir(proc);
}

// SIGKILL to `pid` if it runs as `uid`; true when it did. The descriptor pins the process, so
// the check and the signal are about the same one.
bool kill_if_ours(const std::string& pid, uid_t uid) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, std::atoi(pid.c_str()), 0));
  if (fd < 0) return false;
  const TaskStatus task = status_of(pid, uid);
  const bool hit = task.ours && task.running;
  if (hit) syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
  close(fd);
  return hit;
}

}  // namespace

void kill_all_of(uid_t uid) {
  // A process forked before its parent was hit shows up in the next round; the process total
  // bounds how many there can be.
  constexpr int max_rounds = 10000;
  for (int round = 0; round < max_rounds; ++round) {
    bool any = false;
    for_each_process([&](const std::string& pid) { any = kill_if_ours(pid, uid) || any; });
    if (!any) return;
    const timespec pause{0, 1000000};  // let the killed ones go
    nanosleep(&pause, nullptr);
  }
}

}  // namespace cleanup
