#include "support/fake_docker_log.h"

#include "support/subprocess.h"

namespace {
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::vector<std::string> nul_separated(const std::string& packed) {
  std::vector<std::string> parts;
  for (size_t start = 0, end; (end = packed.find('\0', start)) != std::string::npos;
       start = end + 1)
    parts.push_back(packed.substr(start, end - start));
  return parts;
}
}  // namespace

std::vector<FakeDockerCall> fake_docker_calls(const std::string& log_dir) {
  std::vector<FakeDockerCall> calls;
  for (int n = 0;; ++n) {
    const std::string base = log_dir + "/" + std::to_string(n);
    if (!file_exists(base + ".args")) break;
    FakeDockerCall call;
    call.args = nul_separated(read_file(base + ".args"));
    for (const std::string& entry : nul_separated(read_file(base + ".env"))) {
      const size_t equals = entry.find('=');
      call.env[entry.substr(0, equals)] =
          equals == std::string::npos ? "" : entry.substr(equals + 1);
    }
    call.stdin_path = first_line(read_file(base + ".fd0"));
    call.stdout_path = first_line(read_file(base + ".fd1"));
    call.input = read_file(base + ".stdin");
    calls.push_back(call);
  }
  return calls;
}
