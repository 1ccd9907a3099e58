// The control-group readers against directories laid out as the container sees its group:
// cgroup v1 (a directory per controller) and v2 (one directory), and what goes wrong with them.
#include "cgroup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "support/subprocess.h"

namespace {

// Writes `files` (path below the root, content) into a fresh root.
class Group : public testing::Test {
 protected:
  void lay_out(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, content] : files) {
      std::filesystem::create_directories(std::filesystem::path(root.file(path)).parent_path());
      write_file(root.file(path), content);
    }
  }
  TempDir root;
  std::string error;
};

TEST_F(Group, VersionOneCountersAndTotals) {
  lay_out({{"memory/memory.oom_control", "oom_kill_disable 0\nunder_oom 0\noom_kill 2\n"},
           {"memory/memory.limit_in_bytes", "2147483648\n"},
           {"pids/pids.events", "max 3\n"},
           {"pids/pids.max", "72\n"},
           {"cpuacct/cpuacct.usage", "123456789\n"}});
  const cgroup::Counters counters = cgroup::read_counters(root.path(), error);
  EXPECT_EQ(counters.oom_kills, 2);
  EXPECT_EQ(counters.process_refusals, 3);
  EXPECT_EQ(counters.cpu_nanoseconds, 123456789);
  EXPECT_EQ(cgroup::memory_limit(root.path(), error), int64_t{2} << 30);
  EXPECT_EQ(cgroup::process_limit(root.path(), error), 72);
  EXPECT_EQ(error, "");
}

TEST_F(Group, VersionTwoCountersAndTotals) {
  lay_out({{"memory.events", "low 0\nhigh 0\nmax 4\noom 1\noom_kill 1\noom_group_kill 0\n"},
           {"memory.max", "1073741824\n"},
           {"pids.events", "max 5\n"},
           {"pids.max", "48\n"},
           {"cpu.stat", "usage_usec 1500\nuser_usec 1000\nsystem_usec 500\n"}});
  const cgroup::Counters counters = cgroup::read_counters(root.path(), error);
  EXPECT_EQ(counters.oom_kills, 1);
  EXPECT_EQ(counters.process_refusals, 5);
  EXPECT_EQ(counters.cpu_nanoseconds, 1500000);
  EXPECT_EQ(cgroup::memory_limit(root.path(), error), int64_t{1} << 30);
  EXPECT_EQ(cgroup::process_limit(root.path(), error), 48);
  EXPECT_EQ(error, "");
}

TEST_F(Group, NoTotalIsSaidEitherWay) {
  lay_out({{"memory/memory.limit_in_bytes", "9223372036854771712\n"}, {"pids.max", "max\n"}});
  EXPECT_EQ(cgroup::memory_limit(root.path(), error), 0);
  EXPECT_EQ(cgroup::process_limit(root.path(), error), 0);
  EXPECT_EQ(error, "");
}

TEST_F(Group, MissingFilesMeanNothingHeldHere) {
  const cgroup::Counters counters = cgroup::read_counters(root.path(), error);
  EXPECT_EQ(counters.oom_kills, 0);
  EXPECT_EQ(counters.process_refusals, 0);
  EXPECT_EQ(counters.cpu_nanoseconds, -1);
  EXPECT_EQ(cgroup::memory_limit(root.path(), error), 0);
  EXPECT_EQ(cgroup::process_limit(root.path(), error), 0);
  EXPECT_EQ(error, "") << "absent is not an error";
}

// A file that is there but does not serve: each must be an error naming it, never "no total".
struct BrokenCase {
  const char* name;
  std::string path;     // below the root
  std::string content;  // empty: a directory stands in the file's place, which cannot be read
  std::string reason;
};

std::ostream& operator<<(std::ostream& out, const BrokenCase& c) { return out << c.name; }

class BrokenFile : public Group, public testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenFile, IsAnErrorThatNamesIt) {
  if (GetParam().content.empty())
    std::filesystem::create_directories(root.file(GetParam().path));
  else
    lay_out({{GetParam().path, GetParam().content}});
  cgroup::read_counters(root.path(), error);
  cgroup::memory_limit(root.path(), error);
  cgroup::process_limit(root.path(), error);
  EXPECT_EQ(error, root.file(GetParam().path) + ": " + GetParam().reason);
}

const std::string malformed = "not what a control group file holds";

INSTANTIATE_TEST_SUITE_P(
    Cgroup, BrokenFile,
    testing::Values(BrokenCase{"UnreadableLimit", "memory.max", "", "Is a directory"},
                    BrokenCase{"UnreadableEvents", "pids/pids.events", "", "Is a directory"},
                    BrokenCase{"UnreadableUsage", "cpuacct/cpuacct.usage", "", "Is a directory"},
                    BrokenCase{"WordForALimit", "pids.max", "lots\n", malformed},
                    BrokenCase{"NegativeLimit", "memory/memory.limit_in_bytes", "-1\n", malformed},
                    BrokenCase{"WordForACount", "memory.events", "oom_kill many\n", malformed},
                    BrokenCase{"KeyWithoutValue", "pids.events", "max\n", malformed},
                    BrokenCase{"TrailingWords", "cpuacct/cpuacct.usage", "12 34\n", malformed}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
