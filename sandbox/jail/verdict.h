// Which limit stopped the program, said in one line, and the jail's status. Pure: everything it
// decides from is in Limits and Outcome.
#pragma once

#include <cstdint>
#include <string>

#include "run_report.h"

namespace verdict {

// What was in force.
struct Limits {
  double cpu_seconds = 0;
  bool cpu_is_total = false;  // counted for all the program's processes and held by the jail
  double wall_seconds = 0;
  long file_size_mib = 0;
  int64_t memory_bytes = 0;      // 0: none
  bool memory_is_total = false;  // held by the control group rather than per process
  int64_t processes = 0;
  bool processes_are_total = false;
  std::string scratch;        // the program's writable file system, whose filling up is a limit too
  int64_t scratch_mib = 0;    // its size
  int64_t scratch_files = 0;  // its number of files, where those ran out rather than its bytes
};

// How the program's phase ended.
struct Outcome {
  int wait_status = 0;
  bool out_of_wall_time = false;
  bool out_of_cpu_time = false;  // the CPU total, or the per-process limit's SIGXCPU
  bool oom_killed = false;       // the kernel killed one of its processes for the memory total
  bool process_refused = false;  // a fork or thread creation met the process limit
  bool memory_request_refused = false;  // it asked for more memory than the limit at once
  bool scratch_full = false;            // its writable file system had no room left at the end
};

struct Verdict {
  int status = 0;
  std::string line;  // what names the limit or the signal, without a line end; empty: nothing
  run_report::Cause cause = run_report::Cause::none;  // the same for the report
};

// The status: the program's, 128 + signal, 137 for the wall clock, 152 for the CPU, 137 when the
// memory total killed a process of a program that then ended well. The line names, in this
// order of priority, the cause: the process limit, the memory limit, the file size limit, the
// disk space, the wall clock, the CPU time, or else the signal that ended the program.
Verdict judge(const Limits& limits, const Outcome& outcome);

}  // namespace verdict
