// Reading what the fake client (tests/fake-docker) recorded of its calls.
#pragma once

#include <map>
#include <string>
#include <vector>

struct FakeDockerCall {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // its environment, by name
  std::string stdin_path;                  // what its standard input was
  std::string stdout_path;                 // what its standard output was
  std::string input;  // what it read from standard input (not for the script run)
};

std::vector<FakeDockerCall> fake_docker_calls(const std::string& log_dir);
