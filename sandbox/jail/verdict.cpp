#include "verdict.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace verdict {
namespace {

using run_report::Cause;

constexpr int64_t mib = int64_t{1024} * 1024;

std::string signal_name(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev != nullptr ? std::string("SIG") + abbrev : std::to_string(sig);
}

std::string in_total(bool total) { return total ? " in total" : ""; }

// Seconds as a limit is given: "10", "0.5", "2.25".
std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  std::string shown = text;
  shown.erase(shown.find_last_not_of('0') + 1);
  if (shown.back() == '.') shown.pop_back();
  return shown;
}

// The cause and the line for an outcome that is not a plain success, in the order of priority:
// too many processes or a full disk leave the program spinning or waiting, so the cause comes
// first.
std::pair<Cause, std::string> cause_of(const Limits& limits, const Outcome& outcome, int sig) {
  if (outcome.process_refused)
    return {Cause::processes, "process limit exceeded: " + std::to_string(limits.processes) +
                                  " processes" + in_total(limits.processes_are_total)};
  if (outcome.oom_killed || outcome.memory_request_refused)
    return {Cause::memory, "memory limit exceeded: " + std::to_string(limits.memory_bytes / mib) +
                               " MiB" + in_total(limits.memory_is_total)};
  if (sig == SIGXFSZ)
    return {Cause::file_size,
            "file size limit exceeded: " + std::to_string(limits.file_size_mib) + " MiB"};
  if (outcome.scratch_full && limits.scratch_files > 0)
    return {Cause::disk, "disk space limit exceeded: " + std::to_string(limits.scratch_files) +
                             " files in " + limits.scratch};
  if (outcome.scratch_full)
    return {Cause::disk, "disk space limit exceeded: " + std::to_string(limits.scratch_mib) +
                             " MiB in " + limits.scratch};
  if (outcome.out_of_wall_time)
    return {Cause::wall,
            "time limit exceeded: " + seconds_text(limits.wall_seconds) + " s of wall time"};
  if (outcome.out_of_cpu_time || sig == SIGXCPU)
    return {Cause::cpu, "time limit exceeded: " + seconds_text(limits.cpu_seconds) + " s of CPU"};
  if (sig != 0) return {Cause::signal, "killed by signal " + signal_name(sig)};
  return {Cause::none, ""};
}

}  // namespace

Verdict judge(const Limits& limits, const Outcome& outcome) {
  const int status = outcome.wait_status;
  const bool exited = WIFEXITED(status);
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  const bool stopped_by_jail = outcome.out_of_wall_time || outcome.out_of_cpu_time;
  const bool succeeded = exited && WEXITSTATUS(status) == 0 && !stopped_by_jail;
  if (succeeded && !outcome.oom_killed) return {0, "", Cause::none};

  int code = exited ? WEXITSTATUS(status) : 128 + sig;
  if (outcome.out_of_wall_time) code = 128 + SIGKILL;
  if (outcome.out_of_cpu_time) code = 128 + SIGXCPU;
  if (code == 0) code = 128 + SIGKILL;  // ended well, but the kernel killed part of it
  const auto [cause, line] = cause_of(limits, outcome, sig);
  return {code, line, cause};
}

}  // namespace verdict
