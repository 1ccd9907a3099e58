// The fixture of the tests against the real engine and image. Calls go through a build of the
// tool that traces its client commands: the fixture takes each call's container identifier from
// that trace, hands the test the call's standard error without it, and checks at the end that
// every container its own calls started is gone. It looks at nothing else on the engine, which
// other calls, tests and people share; a loop of foreign containers of the same image runs
// beside every test to prove it.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/subprocess.h"

// What a test binary runs: the build's own, or what the environment names instead, so that the
// same cases run against an installed tool or on another host (the cgroup v2 guest).
//   TRELVIK_TEST_TOOL (the traced tool), TRELVIK_TEST_SCRIPT (the companion script),
//   TRELVIK_TEST_JUDGE (the traced judge), TRELVIK_TEST_INSTALLED_TOOL, and
//   TRELVIK_TEST_CLIENT (the engine's client those were built for: the one the cases ask)
std::string from_environment(const char* name, const std::string& built);

// The traced tool, the client it starts, its image and the totals it was built with.
extern const std::string tool;
// The companion script the tool copies in.
extern const std::string companion_script;
extern const std::string docker_client;
extern const std::string image;
extern const long memory_total_mib;
extern const long process_total;

// The lines of the trace in `err`, and the identifiers it names.
struct Trace {
  std::string err;  // the rest: what the script and the program wrote
  std::vector<std::string> containers;
};
Trace split_trace(const std::string& err);

// Whether the container with identifier `id` still exists.
bool container_exists(const std::string& id);

class EndToEnd : public testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Writes `source` as `name` in the work directory and calls the tool on it.
  ProcessResult run(const std::string& source, const std::string& input = "", double timeout = 120,
                    const std::string& name = "prog.cpp");
  // Runs `argv` (the tool, or a shell that calls it) and takes the trace out of its error.
  ProcessResult call(const std::vector<std::string>& argv, const ProcessOptions& options);
  RunningProcess start(const std::vector<std::string>& argv, const ProcessOptions& options);
  ProcessResult finish(RunningProcess& process, const ProcessOptions& options);
  ProcessOptions in_work(double timeout = 120) const;

  // The containers that this test's calls started so far.
  std::vector<std::string> own_containers();

  TempDir work;

  // `result` without the trace's lines, the containers they name taken as this test's own: for a
  // call whose error the test read in part while it ran (start, read_until, finish_process).
  ProcessResult take_trace(ProcessResult result);

 private:
  std::mutex mutex_;
  std::vector<std::string> containers_;
};
