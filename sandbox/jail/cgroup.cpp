#include "cgroup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <sstream>

namespace cgroup {

const char* const default_root = "/sys/fs/cgroup";

namespace {

// A file's content, with the path it came from; `found` is false when no candidate exists.
struct File {
  bool found = false;
  std::string path;
  std::string text;
};

// The first of `names` under `root` that exists, read whole. A file that exists but cannot be
// opened or read sets `error`.
File read_first(const std::string& root, std::initializer_list<const char*> names,
                std::string& error) {
  for (const char* name : names) {
    File file{true, root + "/" + name, ""};
    int fd;
    do fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) continue;
    if (fd < 0) {
      error = file.path + ": " + std::strerror(errno);
      return file;
    }
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = file.path + ": " + std::strerror(errno);
      if (n <= 0) break;
      file.text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return file;
  }
  return {};
}

void malformed(const File& file, std::string& error) {
  if (error.empty()) error = file.path + ": not what a control group file holds";
}

// The whole decimal number that `text` holds, less its line end; false when it holds none.
bool whole_number(const std::string& text, int64_t& value) {
  std::istringstream in(text);
  if (!(in >> value)) return false;
  std::string rest;
  return !(in >> rest);
}

// The number after `key` in a "key value" per line file; `missing` when the file or the key is
// not there.
int64_t keyed(const File& file, const std::string& key, int64_t missing, std::string& error) {
  if (!file.found || !error.empty()) return missing;
  std::istringstream lines(file.text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name, value_text;
    int64_t value = 0;
    if (!(words >> name >> value_text) || !whole_number(value_text, value)) {
      malformed(file, error);
      return missing;
    }
    if (name == key) return value;
  }
  return missing;
}

// A limit file: a number, or "max" (v2) or a near-2^63 value (v1) for none.
int64_t limit_of(const File& file, std::string& error) {
  if (!file.found || !error.empty()) return 0;
  if (file.text == "max\n" || file.text == "max") return 0;
  int64_t value = 0;
  if (!whole_number(file.text, value) || value < 0) {
    malformed(file, error);
    return 0;
  }
  return value >= (int64_t{1} << 60) ? 0 : value;
}

}  // namespace

Counters read_counters(const std::string& root, std::string& error) {
  Counters counters;
  counters.oom_kills =
      keyed(read_first(root, {"memory/memory.oom_control", "memory.events"}, error), "oom_kill", 0,
            error);
  counters.process_refusals =
      keyed(read_first(root, {"pids/pids.events", "pids.events"}, error), "max", 0, error);
  const File v1_usage =
      read_first(root, {"cpuacct/cpuacct.usage", "cpu,cpuacct/cpuacct.usage"}, error);
  if (v1_usage.found) {
    if (error.empty() && !whole_number(v1_usage.text, counters.cpu_nanoseconds)) {
      malformed(v1_usage, error);
      counters.cpu_nanoseconds = -1;
    }
    return counters;
  }
  const int64_t usec = keyed(read_first(root, {"cpu.stat"}, error), "usage_usec", -1, error);
  counters.cpu_nanoseconds = usec < 0 ? -1 : usec * 1000;
  return counters;
}

int64_t memory_limit(const std::string& root, std::string& error) {
  return limit_of(read_first(root, {"memory/memory.limit_in_bytes", "memory.max"}, error), error);
}

int64_t process_limit(const std::string& root, std::string& error) {
  return limit_of(read_first(root, {"pids/pids.max", "pids.max"}, error), error);
}

}  // namespace cgroup
