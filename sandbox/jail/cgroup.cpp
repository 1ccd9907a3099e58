#include "cgroup.h"

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

namespace cgroup {
namespace {

const std::string root = "/sys/fs/cgroup/";

// The first of `paths` that can be read, whole; empty when none can.
std::string read_first(std::initializer_list<const char*> paths) {
  for (const char* path : paths) {
    std::ifstream file(root + path);
    if (!file) continue;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  return "";
}

// The number after `key` in a "key value" per line file; `missing` when there is none.
int64_t keyed(const std::string& text, const std::string& key, int64_t missing) {
  std::istringstream lines(text);
  std::string name;
  int64_t value = 0;
  while (lines >> name >> value) {
    if (name == key) return value;
  }
  return missing;
}

// A limit file: a number, or "max" (v2) or a near-2^63 value (v1) for none.
int64_t limit_of(const std::string& text) {
  if (text.empty() || text.compare(0, 3, "max") == 0) return 0;
  const int64_t value = std::stoll(text);
  return value >= (int64_t{1} << 60) ? 0 : value;
}

}  // namespace

Counters read_counters() {
  Counters counters;
  counters.oom_kills =
      keyed(read_first({"memory/memory.oom_control", "memory.events"}), "oom_kill", 0);
  counters.process_refusals = keyed(read_first({"pids/pids.events", "pids.events"}), "max", 0);
  const std::string v1_usage = read_first({"cpuacct/cpuacct.usage", "cpu,cpuacct/cpuacct.usage"});
  if (!v1_usage.empty()) {
    counters.cpu_nanoseconds = std::stoll(v1_usage);
  } else {
    const int64_t usec = keyed(read_first({"cpu.stat"}), "usage_usec", -1);
    counters.cpu_nanoseconds = usec < 0 ? -1 : usec * 1000;
  }
  return counters;
}

int64_t memory_limit() {
  return limit_of(read_first({"memory/memory.limit_in_bytes", "memory.max"}));
}

int64_t process_limit() { return limit_of(read_first({"pids/pids.max", "pids.max"})); }

}  // namespace cgroup
