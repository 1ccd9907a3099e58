// docker-trelvik: compiles and runs one C++ source file inside a throw-away container.
//
// One call starts a container that does nothing but sleep, copies the companion script and the
// source into it, makes the script executable, runs it with the caller's standard streams, and
// force-removes the container. The script compiles the source and runs the result; the tool only
// drives the container's life and the plumbing of files and streams.
//
// Exit status: 0 after the usage text; otherwise that of the script run (the compiler's when the
// source does not compile, else the program's), 128 + signal when a signal stopped the call, and
// 1 when the tool could not start a process.
#include <cstdio>
#include <string>
#include <vector>

#include "container_client.h"
#include "settings.h"
#include "stop_signals.h"

const std::string trelvik = TRELVIK_SCRIPT;
const std::string bin_dir = TRELVIK_BIN_DIR;
const std::string docker = TRELVIK_DOCKER;
const bool verbose = TRELVIK_VERBOSE;

namespace {

const char* const image = "ferrowin/build-essential";
const char* const keep_alive_command = "sleep";
const char* const keep_alive_seconds = "1000";
const char* const script_mode = "700";
const char* const script_start_prefix = "./";

void usage() {
  std::fputs(
      "docker-trelvik [program.cpp]\n"
      "\n"
      "Compiles and executes a c++ program within a sandbox.\n"
      "The standard input and output is passed down to the program.\n"
      "The exit status is that of the compiler.\n",
      stderr);
}

bool stopped() { return caught_stop_signal() != 0; }

// Copies the script and the source in and runs the script; returns the run's exit status.
// A stop signal cuts these steps short: what is left of them is skipped, and one under way is
// killed (see stop_signals).
int copy_in_and_run(const std::string& docker_id, const std::string& program) {
  docker_cp(docker_id, bin_dir + trelvik, trelvik);
  if (stopped()) return 0;
  docker_cp(docker_id, program, program);
  if (stopped()) return 0;
  docker_exec(docker_id, {"chmod", script_mode, trelvik}, "/dev/null");
  if (stopped()) return 0;
  return docker_exec(docker_id, {script_start_prefix + trelvik, program});
}

// Runs the whole sequence once; returns the tool's exit status.
int run_in_sandbox(const std::string& program) {
  if (stopped()) return 128 + caught_stop_signal();

  // Never stopped half-way: a container that is being started must be known, to be removed.
  const std::string docker_id = docker_run(image, keep_alive_command, {keep_alive_seconds});
  if (verbose) std::fprintf(stderr, "docker_id: %s\n", docker_id.c_str());

  const int status = copy_in_and_run(docker_id, program);

  hold_stop_signals();  // a second Ctrl-C must not cut the removal short
  docker_rm(docker_id);

  return stopped() ? 128 + caught_stop_signal() : status;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != 1 || args[0] == "-h" || args[0] == "--help") {
    usage();
    return 0;
  }
  catch_stop_signals();
  return run_in_sandbox(args[0]);
}
