#include "verdict.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstring>

namespace verdict {
namespace {

constexpr int64_t mib = int64_t{1024} * 1024;

std::string signal_name(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev != nullptr ? std::string("SIG") + abbrev : std::to_string(sig);
}

std::string in_total(bool total) { return total ? " in total" : ""; }

// The line for an outcome that is not a plain success, in the order of priority: too many
// processes or a full disk leave the program spinning or waiting, so the cause comes first.
std::string line_of(const Limits& limits, const Outcome& outcome, int sig) {
  if (outcome.process_refused)
    return "process limit exceeded: " + std::to_string(limits.processes) + " processes" +
           in_total(limits.processes_are_total);
  if (outcome.oom_killed || outcome.memory_request_refused)
    return "memory limit exceeded: " + std::to_string(limits.memory_bytes / mib) + " MiB" +
           in_total(limits.memory_is_total);
  if (sig == SIGXFSZ)
    return "file size limit exceeded: " + std::to_string(limits.file_size_mib) + " MiB";
  if (outcome.scratch_full)
    return "disk space limit exceeded: " + std::to_string(limits.scratch_mib) + " MiB in " +
           limits.scratch;
  if (outcome.out_of_wall_time)
    return "time limit exceeded: " + std::to_string(limits.wall_seconds) + " s of wall time";
  if (outcome.out_of_cpu_time || sig == SIGXCPU)
    return "time limit exceeded: " + std::to_string(limits.cpu_seconds) + " s of CPU";
  if (sig != 0) return "killed by signal " + signal_name(sig);
  return "";
}

}  // namespace

Verdict judge(const Limits& limits, const Outcome& outcome) {
  const int status = outcome.wait_status;
  const bool exited = WIFEXITED(status);
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  const bool stopped_by_jail = outcome.out_of_wall_time || outcome.out_of_cpu_time;
  const bool succeeded = exited && WEXITSTATUS(status) == 0 && !stopped_by_jail;
  if (succeeded && !outcome.oom_killed) return {0, ""};

  int code = exited ? WEXITSTATUS(status) : 128 + sig;
  if (outcome.out_of_wall_time) code = 128 + SIGKILL;
  if (outcome.out_of_cpu_time) code = 128 + SIGXCPU;
  if (code == 0) code = 128 + SIGKILL;  // ended well, but the kernel killed part of it
  return {code, line_of(limits, outcome, sig)};
}

}  // namespace verdict
