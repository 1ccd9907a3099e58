#include "subprocess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

double now_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double time_scale() {
  static const double scale = [] {
    const char* value = std::getenv("TRELVIK_TEST_TIME_SCALE");
    const double parsed = value != nullptr ? std::strtod(value, nullptr) : 0;
    return parsed >= 1 ? parsed : 1.0;
  }();
  return scale;
}

double scaled(double seconds) { return seconds * time_scale(); }

RunningProcess start_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  cargs.reserve(args.size() + 1);
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  std::vector<std::string> env = options.env;

  RunningProcess process;
  process.started = now_seconds();
  process.pid = fork();
  if (process.pid < 0) throw std::runtime_error("fork failed");
  if (process.pid == 0) {
    setpgid(0, 0);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    for (auto& entry : env) {
      if (entry.find('=') == std::string::npos)
        unsetenv(entry.c_str());
      else
        putenv(entry.data());
    }
    signal(SIGPIPE, SIG_DFL);
    execvp(cargs[0], cargs.data());
    _exit(127);
  }
  setpgid(process.pid, process.pid);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  process.in = in[1];
  process.out = out[0];
  process.err = err[0];
  fcntl(process.in, F_SETFL, O_NONBLOCK);
  return process;
}

ProcessResult finish_process(RunningProcess& process, const ProcessOptions& options) {
  ProcessResult result;
  const double deadline = process.started + scaled(options.timeout_seconds);
  size_t written = 0;
  if (options.input.empty()) {
    close(process.in);
    process.in = -1;
  }
  char buffer[65536];
  while (process.out >= 0 || process.err >= 0) {
    pollfd fds[3];
    int count = 0;
    for (int fd : {process.in, process.out, process.err}) {
      if (fd < 0) continue;
      fds[count++] = {fd, static_cast<short>(fd == process.in ? POLLOUT : POLLIN), 0};
    }
    const double left = deadline - now_seconds();
    if (left <= 0) {
      result.timed_out = true;
      kill(-process.pid, SIGKILL);
      break;
    }
    const int ready = poll(fds, count, static_cast<int>(left * 1000) + 1);
    if (ready < 0 && errno == EINTR) continue;
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      if (fd == process.in) {
        const ssize_t n = write(fd, options.input.data() + written, options.input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) {
          close(process.in);
          process.in = -1;
        }
      } else {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          close(fd);
          (fd == process.out ? process.out : process.err) = -1;
        } else {
          (fd == process.out ? result.out : result.err).append(buffer, static_cast<size_t>(n));
        }
      }
    }
  }
  for (int* fd : {&process.in, &process.out, &process.err}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(process.pid, &status, WNOHANG);
    if (done == process.pid) break;
    if (done < 0 && errno != EINTR) break;
    if (now_seconds() > deadline && !result.timed_out) {
      result.timed_out = true;
      kill(-process.pid, SIGKILL);
    }
    usleep(2000);
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.seconds = now_seconds() - process.started;
  return result;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  RunningProcess process = start_process(argv, options);
  return finish_process(process, options);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/trelvik-test.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xff);
  return bytes;
}

bool eventually(const std::function<bool()>& condition, double seconds) {
  const double deadline = now_seconds() + scaled(seconds);
  while (!condition()) {
    if (now_seconds() > deadline) return false;
    usleep(10000);
  }
  return true;
}

std::string read_until(int fd, const std::string& expected) {
  std::string seen;
  const double deadline = now_seconds() + scaled(60);
  while (seen.find(expected) == std::string::npos && now_seconds() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    seen.append(chunk, static_cast<size_t>(n));
  }
  return seen;
}
