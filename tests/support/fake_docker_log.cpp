#include "support/fake_docker_log.h"

#include "support/subprocess.h"

namespace {
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }
}  // namespace

std::vector<FakeDockerCall> fake_docker_calls(const std::string& log_dir) {
  std::vector<FakeDockerCall> calls;
  for (int n = 0;; ++n) {
    const std::string base = log_dir + "/" + std::to_string(n);
    if (!file_exists(base + ".args")) break;
    FakeDockerCall call;
    const std::string packed = read_file(base + ".args");
    for (size_t start = 0, end; (end = packed.find('\0', start)) != std::string::npos;
         start = end + 1)
      call.args.push_back(packed.substr(start, end - start));
    call.stdin_path = first_line(read_file(base + ".fd0"));
    call.stdout_path = first_line(read_file(base + ".fd1"));
    call.input = read_file(base + ".stdin");
    calls.push_back(call);
  }
  return calls;
}
