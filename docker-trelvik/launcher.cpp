// How a launch works
//
// my_system and my_popen fork one child, set up its standard streams and replace it with the
// program through execv; the parent waits for that very child before it returns, so at most one
// child exists at a time. Everything the child needs (the argument vector, the trace line) is
// built before fork, so the child calls nothing but open, dup2, close, setpgid, write, execv and
// _exit: it never returns into the caller's code and never flushes the parent's stdio buffers.
//
// my_popen gives the child the write end of a pipe as standard output (and, when asked, of a
// second one as standard error) and reads the read ends to end of file. Every descriptor the tool
// opens is close-on-exec, so none leaks into a program.
//
// A child whose standard input is not the caller's gets a process group of its own: a Ctrl-C
// typed at the terminal then reaches the tool alone, which decides what to stop. A child that
// reads the caller's input stays in the caller's group, where it may read the terminal.
// my_system children may be stopped half-way by a stop signal; a my_popen child always runs to
// its end.
#include "launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "settings.h"
#include "stop_signals.h"

namespace {

// Writes `size` bytes at `text` to `fd`, retrying short and interrupted writes. Keeps errno.
// Allocates nothing, so a child may call it between fork and exec.
void write_all(int fd, const char* text, size_t size) {
  const int saved_errno = errno;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, text + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  errno = saved_errno;
}

void write_all(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

// Writes "what: <the system's text for errno>" and a line end on standard error, as perror does.
void report_error(const char* what) {
  const char* reason = std::strerror(errno);
  write_all(STDERR_FILENO, what);
  write_all(STDERR_FILENO, ": ");
  write_all(STDERR_FILENO, reason);
  write_all(STDERR_FILENO, "\n");
}

[[noreturn]] void fail_in_tool(const char* label) {
  report_error(label);
  std::exit(1);
}

// The vector execv takes; its entries point into `cmd` and `args`, which must outlive it.
std::vector<char*> argument_vector(std::string& cmd, std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(cmd.data());
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

// The verbose trace line of a launch, or nothing. Nothing in it is quoted.
std::string trace_of(const std::string& cmd, const std::vector<std::string>& args) {
  if (!verbose) return "";
  std::string line = "exec: " + cmd;
  for (const std::string& arg : args) line += " " + arg;
  return line + "\n";
}

// Writes the trace, then replaces the process image; both prepared before any fork.
int exec_prepared(const std::vector<char*>& argv, const std::string& trace) {
  write_all(STDERR_FILENO, trace.data(), trace.size());
  return execv(argv[0], argv.data());
}

int retry_dup2(int from, int to) {
  int result;
  do result = dup2(from, to);
  while (result < 0 && errno == EINTR);
  return result;
}

// Makes `fd` the descriptor `target` of a child about to exec.
void install(int fd, int target) {
  if (fd == target) {
    fcntl(fd, F_SETFD, 0);  // dup2 onto itself would leave it close-on-exec
    return;
  }
  retry_dup2(fd, target);
  close(fd);
}

// In the child: opens `path` with `flags` as descriptor `target`; on failure reports the file's
// name and the system's text and ends the child with status 1.
void redirect(const std::string& path, int flags, int target) {
  if (path.empty()) return;
  int fd;
  do fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  // A directory opens for reading but yields no bytes: as useless as a missing file.
  struct stat st {};
  if (fd >= 0 && target == STDIN_FILENO && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    fd = -1;
    errno = EISDIR;
  }
  if (fd < 0) {
    report_error(path.c_str());
    _exit(1);
  }
  install(fd, target);
}

// In the child, after its streams are set up.
[[noreturn]] void exec_or_fail(const std::vector<char*>& argv, const std::string& trace) {
  exec_prepared(argv, trace);
  report_error("exec");
  _exit(1);  // not exit(): no atexit handlers, no second flush of the parent's buffers
}

void leave_callers_process_group(pid_t child) {
  // Done by both sides, so the child is out of the group whichever of them runs first.
  setpgid(child, child);
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

int wait_for(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) fail_in_tool("waitpid");
  }
  return decode_status(status);
}

pid_t fork_or_fail() {
  const pid_t child = fork();
  if (child < 0) fail_in_tool("fork");
  return child;
}

}  // namespace

int my_exec(std::string cmd, std::vector<std::string> args) {
  const std::vector<char*> argv = argument_vector(cmd, args);
  return exec_prepared(argv, trace_of(cmd, args));
}

int my_system(std::string cmd, std::vector<std::string> args, std::string in, std::string out,
              std::string err) {
  const std::vector<char*> argv = argument_vector(cmd, args);
  const std::string trace = trace_of(cmd, args);
  const bool own_group = !in.empty();
  const pid_t child = fork_or_fail();
  if (child == 0) {
    if (own_group) leave_callers_process_group(0);
    redirect(in, O_RDONLY, STDIN_FILENO);
    redirect(out, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
    redirect(err, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
    exec_or_fail(argv, trace);
  }
  if (own_group) leave_callers_process_group(child);
  stop_on_signal(child);
  const int status = wait_for(child);
  stop_on_signal(0);
  return status;
}

int my_system(std::string cmd, std::vector<std::string> args) {
  return my_system(std::move(cmd), std::move(args), "", "", "");
}

std::string my_popen(std::string cmd, std::vector<std::string> args, std::string in,
                     std::string* err) {
  const std::vector<char*> argv = argument_vector(cmd, args);
  const std::string trace = trace_of(cmd, args);
  int out_ends[2];
  int err_ends[2] = {-1, -1};
  if (pipe2(out_ends, O_CLOEXEC) < 0) fail_in_tool("pipe");
  if (err != nullptr && pipe2(err_ends, O_CLOEXEC) < 0) fail_in_tool("pipe");
  const bool own_group = !in.empty();
  const pid_t child = fork_or_fail();
  if (child == 0) {
    if (own_group) leave_callers_process_group(0);
    close(out_ends[0]);
    if (err_ends[0] >= 0) close(err_ends[0]);
    redirect(in, O_RDONLY, STDIN_FILENO);
    install(out_ends[1], STDOUT_FILENO);
    if (err_ends[1] >= 0) install(err_ends[1], STDERR_FILENO);
    exec_or_fail(argv, trace);
  }
  if (own_group) leave_callers_process_group(child);
  close(out_ends[1]);
  if (err_ends[1] >= 0) close(err_ends[1]);

  // Both pipes are read as data comes, so a child that fills one while the other waits never
  // blocks.
  std::string output;
  std::string errors;
  pollfd ends[2] = {{out_ends[0], POLLIN, 0}, {err_ends[0], POLLIN, 0}};
  std::string* into[2] = {&output, &errors};
  char buffer[128];
  while (ends[0].fd >= 0 || ends[1].fd >= 0) {
    if (poll(ends, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (ends[i].fd < 0 || ends[i].revents == 0) continue;
      const ssize_t n = read(ends[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {  // end of file, or an error: what came so far is the result
        close(ends[i].fd);
        ends[i].fd = -1;
        continue;
      }
      into[i]->append(buffer, static_cast<size_t>(n));
    }
  }
  for (const pollfd& end : ends)
    if (end.fd >= 0) close(end.fd);
  wait_for(child);
  if (err != nullptr) *err = std::move(errors);
  return output;
}
