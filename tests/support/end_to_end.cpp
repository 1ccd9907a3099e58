#include "support/end_to_end.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "build_figures.h"

std::string from_environment(const char* name, const std::string& built) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : built;
}

const std::string tool = from_environment("TRELVIK_TEST_TOOL", TRACED_TOOL);
const std::string companion_script = from_environment("TRELVIK_TEST_SCRIPT", COMPANION_SCRIPT);
const std::string docker_client = from_environment("TRELVIK_TEST_CLIENT", build_figures::client);
const std::string image = build_figures::image;
const long memory_total_mib = build_figures::memory_total_mib;
const long process_total = build_figures::process_total;

namespace {

const std::string& client = docker_client;
const std::string trace_of_a_launch = "exec: " + docker_client + " ";
const std::string trace_of_the_container = "docker_id: ";

// Other users of the engine: plain containers of the same image, started and removed all the
// while a test runs. No test may take them for its own. TRELVIK_TEST_FOREIGN_CONTAINERS=off
// leaves them out where the engine is the run's own and every container costs (the emulated
// cgroup v2 guest): that the fixture takes no foreign container is shown where they run.
class ForeignContainers : public testing::Environment {
 public:
  void SetUp() override {
    if (from_environment("TRELVIK_TEST_FOREIGN_CONTAINERS", "on") == "off") return;
    loop_ = std::thread([this] {
      while (!stop_) {
        ProcessOptions bounded;
        bounded.timeout_seconds = 30;
        run_process({client, "run", "--rm", "--network", "none", image, "sleep", "0.5"}, bounded);
      }
    });
  }
  void TearDown() override {
    stop_ = true;
    if (loop_.joinable()) loop_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread loop_;
};

[[maybe_unused]] testing::Environment* const foreign =
    testing::AddGlobalTestEnvironment(new ForeignContainers);

}  // namespace

Trace split_trace(const std::string& err) {
  Trace trace;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    const bool ended = !lines.eof();
    // A trace line may follow program output that did not end its own line.
    const size_t launch = line.find(trace_of_a_launch);
    if (line.rfind(trace_of_the_container, 0) == 0) {
      trace.containers.push_back(line.substr(trace_of_the_container.size()));
      continue;
    }
    if (launch != std::string::npos) {
      trace.err += line.substr(0, launch);
      continue;
    }
    trace.err += line + (ended ? "\n" : "");
  }
  return trace;
}

bool container_exists(const std::string& id) {
  return run_process({client, "container", "inspect", "--format", "{{.Id}}", id}).status == 0;
}

void EndToEnd::SetUpTestSuite() {
  const ProcessResult info = run_process({client, "image", "inspect", image});
  ASSERT_EQ(info.status, 0) << "the engine must answer and hold " << image
                            << ": run scripts/engine.sh and sandbox/build-image.sh";
}

void EndToEnd::SetUp() { std::filesystem::copy_file(companion_script, work.file("trelvik.sh")); }

void EndToEnd::TearDown() {
  for (const std::string& id : own_containers()) {
    if (id.empty()) continue;
    EXPECT_FALSE(container_exists(id)) << "container " << id << " was left behind";
    run_process({client, "rm", "-f", id});  // so that one left does not stay for the next test
  }
}

ProcessResult EndToEnd::take_trace(ProcessResult result) {
  Trace trace = split_trace(result.err);
  result.err = std::move(trace.err);
  std::lock_guard<std::mutex> lock(mutex_);
  containers_.insert(containers_.end(), trace.containers.begin(), trace.containers.end());
  return result;
}

ProcessResult EndToEnd::run(const std::string& source, const std::string& input, double timeout,
                            const std::string& name) {
  write_file(work.file(name), source);
  ProcessOptions options = in_work(timeout);
  options.input = input;
  return call({tool, name}, options);
}

ProcessResult EndToEnd::call(const std::vector<std::string>& argv, const ProcessOptions& options) {
  return take_trace(run_process(argv, options));
}

RunningProcess EndToEnd::start(const std::vector<std::string>& argv,
                               const ProcessOptions& options) {
  return start_process(argv, options);
}

ProcessResult EndToEnd::finish(RunningProcess& process, const ProcessOptions& options) {
  return take_trace(finish_process(process, options));
}

ProcessOptions EndToEnd::in_work(double timeout) const {
  ProcessOptions options;
  options.cwd = work.path();
  options.timeout_seconds = timeout;
  return options;
}

std::vector<std::string> EndToEnd::own_containers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return containers_;
}
