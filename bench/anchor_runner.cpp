// The benchmark's anchors: runs a program on every test of a plain problem directory, each test
// in a process of its own (spawned, waited for, its output compared token by token with the
// answer), the way a minimal judge without the project's sandbox would.
//
//   anchor_runner DIR TESTS PREFIX... -- PROGRAM
//
// DIR holds 000.in/000.ans ...; PREFIX is what each test runs under (nothing: natively; or
// prlimit and unshare, bubblewrap, docker run). Prints the seconds all tests took; exits 1 when
// an output differs from its answer.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::vector<std::string> tokens_of(const std::string& path) {
  std::ifstream in(path);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: anchor_runner DIR TESTS PREFIX... -- PROGRAM\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int tests = std::atoi(argv[2]);
  std::vector<char*> command;
  for (int i = 3; i < argc; ++i)
    if (std::string(argv[i]) != "--") command.push_back(argv[i]);
  command.push_back(nullptr);
  const std::string out = dir + "/anchor.out";
  const double start = now();
  for (int i = 0; i < tests; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/%03d", i);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (dir + name + ".in").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    if (posix_spawnp(&pid, command[0], &actions, nullptr, command.data(), environ) != 0) return 2;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        tokens_of(out) != tokens_of(dir + name + ".ans")) {
      std::fprintf(stderr, "anchor_runner: test %d failed (status %d)\n", i, status);
      return 1;
    }
  }
  std::printf("%.6f\n", now() - start);
  return 0;
}
