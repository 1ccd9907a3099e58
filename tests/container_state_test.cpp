// What the jail asks of the container before it runs anything, against laid-out /proc and /dev.
#include "container_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>

#include "support/subprocess.h"

namespace {

struct StateCase {
  const char* name;
  std::string first_process;  // /proc/1/comm; empty: none
  mode_t ptmx, mqueue;        // 0: absent
  std::string problem;        // with PROC and DEV for the directories
};

std::ostream& operator<<(std::ostream& out, const StateCase& c) { return out << c.name; }

class ContainerState : public testing::TestWithParam<StateCase> {};

TEST_P(ContainerState, IsAcceptedOnlyAsTheImageLeavesIt) {
  TempDir proc, dev;
  const StateCase& c = GetParam();
  if (!c.first_process.empty()) {
    std::filesystem::create_directories(proc.file("1"));
    write_file(proc.file("1/comm"), c.first_process + "\n");
  }
  if (c.ptmx != 0) {
    std::filesystem::create_directories(dev.file("pts"));
    write_file(dev.file("pts/ptmx"), "");
    chmod(dev.file("pts/ptmx").c_str(), c.ptmx);
  }
  if (c.mqueue != 0) {
    std::filesystem::create_directories(dev.file("mqueue"));
    chmod(dev.file("mqueue").c_str(), c.mqueue);
  }
  std::string expected = c.problem;
  if (const size_t at = expected.find("DEV"); at != std::string::npos)
    expected.replace(at, 3, dev.path());
  EXPECT_EQ(container_state::problem(proc.path(), dev.path()), expected);
}

const std::string wrong_init_tail =
    ", not trelvik-init: orphans would not be reaped, nor an abandoned container ended";

INSTANTIATE_TEST_SUITE_P(
    Jail, ContainerState,
    testing::Values(StateCase{"AsTheImageLeavesIt", "trelvik-init", 0600, 01700 & 0700, ""},
                    StateCase{"WithoutTheSharedDevices", "trelvik-init", 0, 0, ""},
                    StateCase{"AnotherInitFirst", "docker-init", 0600, 0700,
                              "the container's first process is docker-init" + wrong_init_tail},
                    StateCase{"NoFirstProcessToBeSeen", "", 0600, 0700,
                              "the container's first process is unknown" + wrong_init_tail},
                    StateCase{"OpenTerminals", "trelvik-init", 0666, 0700,
                              "DEV/pts/ptmx is open to every user"},
                    StateCase{"OpenQueues", "trelvik-init", 0600, 01777,
                              "DEV/mqueue is open to every user"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
