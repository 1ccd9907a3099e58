// trelvik-init: the image's entry point and the container's first process. (docs/design.md
// tells how one call works as a whole.)
//
// It runs the container's command (the tool's keep-alive sleep) as its child and ends with it,
// reaps every orphan the call leaves, and ends the keep-alive early when nothing of the call is
// under way any more: no step began within a while of the start, or the last one ended a while
// ago without the removal that should follow it. A step is a process of root's (the tool's
// commands, the script, the jail); the program's own processes never count, so a program that
// outlives its jail cannot keep the container up. The engine then removes the container by
// itself (it is started with --rm), so a tool that was killed leaves nothing behind.
//
// It must be the container's first process: only then is it every orphan's parent, and only then
// does the container end with it. When it is not (an engine that puts an init of its own in
// front), it says so, and the jail refuses to run anything in such a container.
//
// Beside that, it starts compiling the call's source as soon as the tool has copied it into the
// working directory, so that the compiler works while the tool is still making the companion
// script executable and starting it: the tool copies in two files, the script first and the
// source second; the second file closed after writing is handed to early-compile.sh. Whether
// its result is used is the script's decision alone: if anything here fails, the script
// compiles as usual.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

const char* const early_compile = "/usr/local/lib/trelvik/early-compile.sh";
constexpr int give_up_watching_after_ms = 120 * 1000;
// A tool's steps follow each other within milliseconds; these leave room for a loaded engine.
constexpr double first_step_within_seconds = 30;
constexpr double next_step_within_seconds = 20;

volatile sig_atomic_t stop_requested = 0;
void on_stop(int) { stop_requested = 1; }

double now_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void compile_early(const std::string& name) {
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/bash", "bash", early_compile, name.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child > 0) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

// Waits for the second file that is closed after writing in `dir`; empty when none comes.
std::string second_file_written(const char* dir) {
  const int events = inotify_init1(IN_CLOEXEC);
  if (events < 0 || inotify_add_watch(events, dir, IN_CLOSE_WRITE) < 0) return "";
  std::string first;
  alignas(inotify_event) char buffer[4096];
  pollfd ready{events, POLLIN, 0};
  while (poll(&ready, 1, give_up_watching_after_ms) > 0) {
    const ssize_t n = read(events, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->len == 0) continue;
      std::string name = event->name;
      if (first.empty())
        first = name;
      else if (name != first)
        return name;
    }
  }
  return "";
}

// The watcher: a child of its own, out of the container's log.
pid_t start_watcher() {
  const pid_t watcher = fork();
  if (watcher != 0) return watcher;
  signal(SIGTERM, SIG_DFL);
  const int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
  if (null > 2) close(null);
  char dir[PATH_MAX];
  if (getcwd(dir, sizeof dir) != nullptr) {
    // A source whose name has a directory part is closed in that directory, which this does
    // not watch; the script then compiles it itself.
    const std::string source = second_file_written(dir);
    if (!source.empty()) compile_early(source);
  }
  _exit(0);
}

pid_t start_command(char* argv[]) {
  const pid_t command = fork();
  if (command == 0) {
    signal(SIGTERM, SIG_DFL);
    execvp(argv[0], argv);
    std::perror(argv[0]);
    _exit(127);
  }
  return command;
}

// Whether the process is root's and has not ended: a zombie is only waiting to be reaped.
bool live_root_process(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  bool live = false;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("State:", 0) == 0) live = line.find("Z (zombie)") == std::string::npos;
    if (line.rfind("Uid:", 0) == 0) return live && std::strtoul(line.c_str() + 4, nullptr, 10) == 0;
  }
  return false;
}

// Whether a process of root's other than this one, the command and an idle watcher exists: a
// step of the tool (started by the engine, not by this process), or the early compilation.
bool call_step_under_way(pid_t command, pid_t watcher) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return true;
  bool under_way = false;
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const pid_t pid = std::atoi(entry->d_name);
    if (pid == getpid() || pid == command || pid == watcher) continue;
    if (live_root_process(entry->d_name)) {
      under_way = true;
      break;
    }
  }
  closedir(proc);
  return under_way;
}

// The program may not take pseudo-terminals, whose number is limited for the whole host, nor
// create message queues, whose memory is counted per user outside the container's total. The
// jail checks that both stand so.
void keep_shared_devices_to_root() {
  chmod("/dev/pts/ptmx", 0600);
  chmod("/dev/mqueue", 0700);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: trelvik-init COMMAND [ARG...]\n");
    return 2;
  }
  if (getpid() != 1)
    std::fprintf(stderr,
                 "trelvik-init: not the container's first process (pid %d): orphans are not "
                 "reaped here, and calls in this container are refused\n",
                 static_cast<int>(getpid()));
  keep_shared_devices_to_root();
  struct sigaction stop {};
  stop.sa_handler = on_stop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);

  const pid_t command = start_command(argv + 1);
  pid_t watcher = start_watcher();
  const double started = now_seconds();
  double last_step = -1;

  while (stop_requested == 0) {
    // Reap whatever ended: the command, the watcher, orphans of the call.
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(-1, &status, WNOHANG);
      if (done <= 0) break;
      if (done == watcher) watcher = -1;
      if (done == command) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const double now = now_seconds();
    if (call_step_under_way(command, watcher)) {
      last_step = now;
    } else if (last_step < 0 ? now - started > first_step_within_seconds
                             : now - last_step > next_step_within_seconds) {
      break;  // the tool is gone
    }
    const timespec pause{0, 200L * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  kill(command, SIGKILL);
  if (watcher > 0) kill(watcher, SIGKILL);
  return 0;
}
