#include "verdict.h"

#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>

namespace verdict {
namespace {

constexpr int64_t mib = int64_t{1024} * 1024;

bool scratch_is_full(const std::string& dir) {
  struct statvfs fs {};
  if (dir.empty() || statvfs(dir.c_str(), &fs) != 0) return false;
  return static_cast<int64_t>(fs.f_bavail * fs.f_frsize) < mib || fs.f_favail == 0;
}

std::string scratch_size_mib(const std::string& dir) {
  struct statvfs fs {};
  if (statvfs(dir.c_str(), &fs) != 0) return "?";
  return std::to_string(static_cast<int64_t>(fs.f_blocks * fs.f_frsize) / mib);
}

std::string signal_name(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev != nullptr ? std::string("SIG") + abbrev : std::to_string(sig);
}

std::string in_total(bool total) { return total ? " in total" : ""; }

}  // namespace

int judge(const Limits& limits, const Outcome& outcome, const std::string& prefix) {
  const int status = outcome.wait_status;
  const bool exited = WIFEXITED(status);
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  const bool stopped_by_jail = outcome.out_of_wall_time || outcome.out_of_cpu_time;
  const bool succeeded = exited && WEXITSTATUS(status) == 0 && !stopped_by_jail;
  if (succeeded && !outcome.oom_killed) return 0;

  int code = exited ? WEXITSTATUS(status) : 128 + sig;
  if (outcome.out_of_wall_time) code = 128 + SIGKILL;
  if (outcome.out_of_cpu_time) code = 128 + SIGXCPU;
  if (code == 0) code = 128 + SIGKILL;  // ended well, but the kernel killed part of it

  auto report = [&](const std::string& text) {
    std::fprintf(stderr, "%s%s\n", prefix.c_str(), text.c_str());
  };
  const std::string memory = "memory limit exceeded: " + std::to_string(limits.memory_bytes / mib) +
                             " MiB" + in_total(limits.memory_is_total);
  // The cause first: too many processes or a full disk leave the program spinning or waiting.
  if (outcome.process_refused)
    report("process limit exceeded: " + std::to_string(limits.processes) + " processes" +
           in_total(limits.processes_are_total));
  else if (outcome.oom_killed || outcome.memory_request_refused)
    report(memory);
  else if (sig == SIGXFSZ)
    report("file size limit exceeded: " + std::to_string(limits.file_size_mib) + " MiB");
  else if (scratch_is_full(limits.scratch))
    report("disk space limit exceeded: " + scratch_size_mib(limits.scratch) + " MiB in " +
           limits.scratch);
  else if (outcome.out_of_wall_time)
    report("time limit exceeded: " + std::to_string(limits.wall_seconds) + " s of wall time");
  else if (outcome.out_of_cpu_time || sig == SIGXCPU)
    report("time limit exceeded: " + std::to_string(limits.cpu_seconds) + " s of CPU");
  else if (sig != 0)
    report("killed by signal " + signal_name(sig));
  return code;
}

}  // namespace verdict
