#include "container_client.h"

#include <cstdlib>

#include "launcher.h"
#include "settings.h"

namespace {
const char* const no_input = "/dev/null";
}

const char* const container_label = "docker-trelvik";

std::string trim_trailing_whitespace(std::string text) {
  text.erase(text.find_last_not_of(" \n\r\t") + 1);  // npos + 1 == 0: all white space goes
  return text;
}

std::string shell_quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

void prefer_no_client_collector() {
  if (std::getenv("GOGC") != nullptr || std::getenv("GOMEMLIMIT") != nullptr) return;
  setenv("GOGC", "off", 1);
  setenv("GOMEMLIMIT", "64MiB", 1);
}

std::vector<std::string> engine_confinement() {
  // clang-format off
  return {"--rm",
          "--network", "none",
          "--memory", memory_total_mib + "m",
          "--memory-swap", memory_total_mib + "m",  // equal: no swap beyond the memory total
          "--pids-limit", process_total,
          // What the script needs as root: files for the program's user, becoming that user,
          // dropping the bounding set, and killing what the program left.
          "--cap-drop", "ALL",
          "--cap-add", "CHOWN", "--cap-add", "DAC_OVERRIDE", "--cap-add", "FOWNER",
          "--cap-add", "KILL", "--cap-add", "SETGID", "--cap-add", "SETUID",
          "--cap-add", "SETPCAP",
          "--security-opt", "no-new-privileges",
          // A shared memory segment goes when its last user does, not with the container.
          "--ipc", "private", "--sysctl", "kernel.shm_rmid_forced=1",
          // Where the program writes: Docker's default size, which podman's (62.5 MiB) is not.
          "--shm-size", "64m"};
  // clang-format on
}

std::vector<std::string> container_run_options(std::vector<std::string> options) {
  std::vector<std::string> all = {"--label", container_label};
  const std::vector<std::string> confinement = engine_confinement();
  all.insert(all.end(), confinement.begin(), confinement.end());
  all.insert(all.end(), options.begin(), options.end());
  return all;
}

std::string docker_run(std::string container, std::string cmd, std::vector<std::string> args,
                       std::vector<std::string> options, std::string* err) {
  std::vector<std::string> docker_args = {"run", "-d"};
  const std::vector<std::string> run_options = container_run_options(std::move(options));
  docker_args.insert(docker_args.end(), run_options.begin(), run_options.end());
  docker_args.push_back(std::move(container));
  docker_args.push_back(std::move(cmd));
  docker_args.insert(docker_args.end(), args.begin(), args.end());
  return trim_trailing_whitespace(my_popen(docker, std::move(docker_args), no_input, err));
}

int docker_exec(std::string docker_id, std::vector<std::string> args, std::string in) {
  std::vector<std::string> docker_args = {"exec", "-i", std::move(docker_id)};
  docker_args.insert(docker_args.end(), args.begin(), args.end());
  return my_system(docker, std::move(docker_args), std::move(in), "", "");
}

int docker_cp(std::string docker_id, std::string source, std::string target) {
  // Through the shell's standard input rather than the client's copy subcommand: the bytes land
  // in the container's working directory as the user the client runs commands as.
  std::string command = "cat > " + shell_quote(target);
  const size_t last_slash = target.rfind('/');
  if (last_slash != std::string::npos && last_slash > 0)
    command = "mkdir -p -- " + shell_quote(target.substr(0, last_slash)) + " && " + command;
  std::vector<std::string> docker_args = {"exec",      "-i", std::move(docker_id),
                                          "/bin/bash", "-c", std::move(command)};
  return my_system(docker, std::move(docker_args), std::move(source), "", "");
}

void docker_rm(std::string docker_id) {
  my_system(docker, {"rm", "-f", std::move(docker_id)}, no_input, "/dev/null", "");
}
