// Which limit stopped the program, said in one line on standard error, and the jail's status.
#pragma once

#include <cstdint>
#include <string>

namespace verdict {

// What was in force.
struct Limits {
  long cpu_seconds = 0;
  long wall_seconds = 0;
  long file_size_mib = 0;
  int64_t memory_bytes = 0;      // 0: none
  bool memory_is_total = false;  // held by the control group rather than per process
  int64_t processes = 0;
  bool processes_are_total = false;
  std::string scratch;  // the program's writable file system, whose filling up is a limit too
};

// How the program's phase ended.
struct Outcome {
  int wait_status = 0;
  bool out_of_wall_time = false;
  bool out_of_cpu_time = false;  // the CPU total, or the per-process limit's SIGXCPU
  bool oom_killed = false;       // the kernel killed one of its processes for the memory total
  bool process_refused = false;  // a fork or thread creation met the process limit
  bool memory_request_refused = false;  // it asked for more memory than the limit at once
};

// Writes the line that names the limit (after `prefix`), or nothing when the program ended on
// its own; returns the status: the program's, 128 + signal, 137 for the wall clock, 152 for the
// CPU, 137 when the memory total killed a process of a program that then ended well.
int judge(const Limits& limits, const Outcome& outcome, const std::string& prefix);

}  // namespace verdict
