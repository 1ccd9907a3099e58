// Running a program from a test: its input written, its output and error collected, its time
// bounded. The program runs in a process group of its own, so a timeout kills all of it and a
// test can send a signal to the whole group as a terminal's Ctrl-C would.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct ProcessOptions {
  std::string input;             // written to standard input, which is then closed
  std::string cwd;               // empty: the test's own
  std::vector<std::string> env;  // NAME=VALUE entries added to the test's environment; a NAME
                                 // alone takes that name out of it
  double timeout_seconds = 60;   // then the whole group is killed (scaled: time_scale())
};

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  bool timed_out = false;
  double seconds = 0;  // how long it ran
};

struct RunningProcess {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
  double started = 0;
};

RunningProcess start_process(const std::vector<std::string>& argv, const ProcessOptions& options);
ProcessResult finish_process(RunningProcess& process, const ProcessOptions& options);
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A fresh directory under the system's temporary directory, removed with all it holds when the
// object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& path);
// `size` bytes from a fixed pseudo-random sequence, every byte value included.
std::string random_bytes(size_t size, unsigned seed = 1);
double now_seconds();
// How much slower than this machine the host under test runs: TRELVIK_TEST_TIME_SCALE, 1 when
// unset. Every timeout here, and the slack of a test's own bounds on durations, is multiplied by
// it (a guest under software emulation runs several times slower); the limits the tool itself
// holds are not, so a bound's part that is a limit stays as it is.
double time_scale();
// `seconds` of this machine on the host under test.
double scaled(double seconds);
// Reads from `fd` until `expected` has arrived, or 60 s (scaled) have passed; returns what came.
std::string read_until(int fd, const std::string& expected);
// Polls `condition` every 10 ms until it holds (true) or `seconds` (scaled) have passed (false).
bool eventually(const std::function<bool()>& condition, double seconds = 20);
