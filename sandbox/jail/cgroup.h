// The container's own control group, as the container sees it: its totals and the kernel's
// counters of what they refused. Both hierarchies: v1 (one directory per controller) and v2
// (one directory).
#pragma once

#include <cstdint>

namespace cgroup {

struct Counters {
  int64_t oom_kills = 0;         // processes the memory total had the kernel kill
  int64_t process_refusals = 0;  // forks and thread creations the process total refused
  int64_t cpu_nanoseconds = -1;  // CPU time of everything in the container; -1: not known
};

Counters read_counters();

// The memory total in bytes; 0 when the container has none.
int64_t memory_limit();

// The process total; 0 when the container has none.
int64_t process_limit();

}  // namespace cgroup
