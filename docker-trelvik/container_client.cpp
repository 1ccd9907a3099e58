#include "container_client.h"

#include "launcher.h"
#include "settings.h"

namespace {
const char* const no_input = "/dev/null";
}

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

std::string docker_run(std::string container, std::string cmd, std::vector<std::string> args) {
  std::vector<std::string> docker_args = {"run", "-d", std::move(container), std::move(cmd)};
  docker_args.insert(docker_args.end(), args.begin(), args.end());
  return trim_trailing_whitespace(my_popen(docker, std::move(docker_args), no_input));
}

int docker_exec(std::string docker_id, std::vector<std::string> args, std::string in) {
  std::vector<std::string> docker_args = {"exec", "-i", std::move(docker_id)};
  docker_args.insert(docker_args.end(), args.begin(), args.end());
  return my_system(docker, std::move(docker_args), std::move(in), "", "");
}

void docker_cp(std::string docker_id, std::string source, std::string target) {
  // Through the shell's standard input rather than the client's copy subcommand: the bytes land
  // in the container's working directory as the user the client runs commands as.
  std::vector<std::string> docker_args = {"exec",      "-i", std::move(docker_id),
                                          "/bin/bash", "-c", "cat > " + shell_quote(target)};
  my_system(docker, std::move(docker_args), std::move(source), "", "");
}

void docker_rm(std::string docker_id) {
  my_system(docker, {"rm", "-f", std::move(docker_id)}, no_input, "/dev/null", "");
}
