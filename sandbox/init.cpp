// trelvik-init: the image's entry point. Runs the container's command (the tool's keep-alive
// sleep) and, beside it, starts compiling the call's source as soon as the tool has copied it
// into the working directory, so that the compiler works while the tool is still making the
// companion script executable and starting it.
//
// The tool copies in two files, the script first and the source second; the second file that
// is closed after writing is handed to early-compile.sh. Whether its result is used is the
// script's decision alone. Nothing here can stop the call: if anything fails, the script
// compiles as usual.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

const char* const early_compile = "/usr/local/lib/trelvik/early-compile.sh";
constexpr int give_up_after_ms = 120 * 1000;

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
  while (poll(&ready, 1, give_up_after_ms) > 0) {
    const ssize_t n = read(events, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->len == 0) continue;
      const std::string name = event->name;
      if (first.empty())
        first = name;
      else if (name != first)
        return name;
    }
  }
  return "";
}

void watch_and_compile() {
  // Out of the container's log, and out of the way of its command.
  const int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
  if (null > 2) close(null);
  char dir[PATH_MAX];
  if (getcwd(dir, sizeof dir) == nullptr) return;
  const std::string source = second_file_written(dir);
  if (!source.empty()) compile_early(source);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: trelvik-init COMMAND [ARG...]\n");
    return 2;
  }
  if (fork() == 0) {
    watch_and_compile();
    _exit(0);
  }
  execvp(argv[1], argv + 1);
  std::perror(argv[1]);
  return 127;
}
