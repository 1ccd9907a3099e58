// The container's own control group, as the container sees it: its totals and the kernel's
// counters of what they refused. Both hierarchies: v1 (one directory per controller) and v2
// (one directory).
//
// A file that does not exist means the engine holds no such total or counter here. A file that
// exists but cannot be read, or does not say what it should, is an error: the caller must not
// take it for "no total" and go on less confined.
#pragma once

#include <cstdint>
#include <string>

namespace cgroup {

// Where the container's control groups are mounted.
extern const char* const default_root;

struct Counters {
  int64_t oom_kills = 0;         // processes the memory total had the kernel kill
  int64_t process_refusals = 0;  // forks and thread creations the process total refused
  int64_t cpu_nanoseconds = -1;  // CPU time of everything in the container; -1: not known
};

// Each reader fills `error` with "PATH: reason" when a file of the group exists but cannot be
// used, and leaves it alone otherwise.

Counters read_counters(const std::string& root, std::string& error);

// The memory total in bytes; 0 when the container has none.
int64_t memory_limit(const std::string& root, std::string& error);

// The process total; 0 when the container has none.
int64_t process_limit(const std::string& root, std::string& error);

}  // namespace cgroup
