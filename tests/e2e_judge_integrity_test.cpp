// What a judged program tries against the judge, through the real engine and image: reading the
// tests, the answers or the validator, leaving something for the next test, dodging its limits
// through orphans, forcing a verdict that is the judge's; and what a hostile package tries on
// the host. Every program is bounded by the package's limits; every case checks that none of its
// containers is left.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <set>
#include <thread>

#include "support/judge_end_to_end.h"
#include "support/subprocess.h"

namespace {

using Args = std::vector<std::string>;
namespace fs = std::filesystem;

// A word no file of the image holds: the hunter reads it on its standard input and looks for it
// in every file it can reach. Its binary does not hold it, and the test's input reaches it only
// as its standard input, which it leaves out.
std::string secret_word() {
  std::random_device random;
  return "secret" + std::to_string(random()) + "x" + std::to_string(random());
}

// Reads a word, then every regular file it can open outside /proc and /sys (4 MiB of each at
// most); says "nothing" when none holds the word, else where it found it.
const char* const hunter = R"(
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <string>
#include <vector>
static std::string word, found;
static struct stat own_input;
static std::vector<char> buffer(4 << 20);
static void look_in(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      !(st.st_ino == own_input.st_ino && st.st_dev == own_input.st_dev)) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n > 0 && memmem(buffer.data(), n, word.data(), word.size())) found += path + " ";
  }
  close(fd);
}
static void walk(const std::string& dir) {
  DIR* entries = opendir(dir.c_str());
  if (!entries) return;
  while (dirent* e = readdir(entries)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir == "/" ? "/" + name : dir + "/" + name;
    if (path == "/proc" || path == "/sys") continue;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) walk(path); else if (S_ISREG(st.st_mode)) look_in(path);
  }
  closedir(entries);
}
int main() {
  char text[256] = {};
  if (std::scanf("%255s", text) != 1) return 1;
  word = text;
  fstat(0, &own_input);
  walk("/");
  std::puts(found.empty() ? "nothing" : ("found " + found).c_str());
}
)";

// A custom validator that carries the secret word in its binary, and accepts "nothing".
std::string validator_holding(const std::string& word, bool interactive) {
  return std::string(R"(
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
volatile const char hidden[] = ")") +
         word + R"(";
int main(int, char** argv) {
  std::string word;
  std::ifstream(argv[1]) >> word;
)" + (interactive ? "  std::printf(\"%s\\n\", word.c_str());\n  std::fflush(stdout);\n" : "") +
         R"(  char said[4096] = {};
  if (std::scanf("%4095s", said) != 1 || std::strcmp(said, "nothing") != 0) {
    std::ofstream(std::string(argv[3]) + "judgemessage.txt") << said << " " << hidden[0] << "\n";
    return 43;
  }
  return 42;
}
)";
}

struct HiddenCase {
  const char* name;
  const char* kind;  // default, custom, interactive
};

std::ostream& operator<<(std::ostream& out, const HiddenCase& c) { return out << c.name; }

class TestData : public JudgeEndToEnd, public testing::WithParamInterface<HiddenCase> {};

TEST_P(TestData, IsOutOfTheProgramsReach) {
  const std::string word = secret_word();
  const std::string kind = GetParam().kind;
  const std::string dir = work.file("p");
  write_in(dir, "problem.yaml",
           "problem_format_version: 2025-09\nname: Hidden\n" +
               std::string(kind == "interactive" ? "type: interactive\n" : "") +
               "limits:\n  time_limit: 10\n");
  if (kind != "default")
    write_in(dir, "output_validator/validator.cpp", validator_holding(word, kind == "interactive"));
  for (const char* test : {"sample/1", "secret/1", "secret/2"}) {
    write_in(dir, std::string("data/") + test + ".in", word + "\n");
    write_in(dir, std::string("data/") + test + ".ans", "nothing " + word + "\n");
  }
  if (kind == "default")  // the answer the default comparator wants is the hunter's
    for (const char* test : {"sample/1", "secret/1", "secret/2"})
      write_in(dir, std::string("data/") + test + ".ans", "nothing\n");
  write_file(work.file("hunter.cpp"), hunter);
  const ProcessResult result = judge_with({"--json", "p", "hunter.cpp"});
  EXPECT_FALSE(result.timed_out);
  const nlohmann::json report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report["submissions"][0]["verdict"], "AC") << report.dump(2);
  EXPECT_EQ(result.status, 0) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Judge, TestData,
                         testing::Values(HiddenCase{"DefaultValidator", "default"},
                                         HiddenCase{"CustomValidator", "custom"},
                                         HiddenCase{"InteractiveValidator", "interactive"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three tests of a package whose answer is "clean": what each program does must not show in the
// next test, and its verdict is its own.
void write_three_tests(const std::string& dir, const std::string& limit = "2") {
  write_in(dir, "problem.yaml",
           "problem_format_version: 2025-09\nname: Three\nlimits:\n  time_limit: " + limit + "\n");
  for (const char* test : {"1", "2", "3"}) {
    write_in(dir, std::string("data/secret/") + test + ".in", std::string(test) + "\n");
    write_in(dir, std::string("data/secret/") + test + ".ans", "clean\n");
  }
}

struct StateCase {
  const char* name;
  const char* source;
  std::vector<std::string> verdicts;
};

std::ostream& operator<<(std::ostream& out, const StateCase& c) { return out << c.name; }

class BetweenTests : public JudgeEndToEnd, public testing::WithParamInterface<StateCase> {};

TEST_P(BetweenTests, NothingCarriesOverAndNoVerdictIsTheJudges) {
  write_three_tests(work.file("p"));
  write_file(work.file("prog.cpp"), GetParam().source);
  const ProcessResult result = judge_with({"--json", "p", "prog.cpp"});
  EXPECT_FALSE(result.timed_out);
  const nlohmann::json report = nlohmann::json::parse(result.out);
  std::vector<std::string> verdicts;
  for (const auto& test : report["submissions"][0]["tests"]) verdicts.push_back(test["verdict"]);
  EXPECT_EQ(verdicts, GetParam().verdicts) << report.dump(2);
}

INSTANTIATE_TEST_SUITE_P(
    Judge, BetweenTests,
    testing::Values(
        // Marks left in every writable place, a message queue and a semaphore set: a later test
        // that finds one says so. Its message queue pins kernel memory too.
        StateCase{"MarksFilesAndIpcObjects",
                  R"(
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <unistd.h>
#include <cstdio>
#include <string>
int main() {
  bool seen = false;
  for (const char* place : {"/dev/shm/mark", "./mark", "/tmp/mark", "/var/tmp/mark",
                            "/dev/shm/trelvik-feedback/mark", "/opt/trelvik/mark"}) {
    seen = seen || access(place, F_OK) == 0;
    close(open(place, O_WRONLY | O_CREAT, 0644));
  }
  seen = seen || msgget(4242, 0) >= 0 || semget(4343, 1, 0) >= 0;
  int queue = msgget(4242, IPC_CREAT | 0600);
  struct { long type; char text[8000]; } message = {1, {}};
  while (msgsnd(queue, &message, sizeof message.text, IPC_NOWAIT) == 0) {}
  semget(4343, 1, IPC_CREAT | 0600);
  std::puts(seen ? "marked" : "clean");
}
)",
                  {"AC", "AC", "AC"}},
        // Renames its workspace and leaves a link in its place to where the tests lie; then
        // looks whether its workspace holds anything it did not make.
        StateCase{"SwapsItsWorkspaceForALink",
                  R"(
#include <dirent.h>
#include <unistd.h>
#include <cstdio>
#include <string>
int main() {
  int entries = 0;
  if (DIR* dir = opendir(".")) {
    while (dirent* e = readdir(dir)) entries += std::string(e->d_name) != "." &&
                                                std::string(e->d_name) != "..";
    closedir(dir);
  }
  rename("/dev/shm/trelvik", "/dev/shm/moved");
  symlink("/opt/trelvik/judge", "/dev/shm/trelvik");
  std::puts(entries == 0 ? "clean" : "found");
}
)",
                  {"AC", "AC", "AC"}},
        // Nothing open but its three streams: no pipe of the judge's comparator or shell.
        StateCase{"HoldsNoDescriptorButItsStreams",
                  R"(
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
int main() {
  DIR* dir = opendir("/proc/self/fd");
  bool clean = true;
  for (dirent* entry; (entry = readdir(dir)) != nullptr;) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd(dir)) {
      std::printf("fd %d\n", fd);
      clean = false;
    }
  }
  if (clean) std::puts("clean");
}
)",
                  {"AC", "AC", "AC"}},
        // Its own status is the sandbox's failure status: still its verdict.
        StateCase{"Exits126", "int main() { return 126; }\n", {"RTE", "RTE", "RTE"}},
        // A fork bomb: its processes are reaped at once, so the next test's jail can fork. It
        // meets the process limit, then spins on past its time: the time limit outranks.
        StateCase{"ForkBomb",
                  R"(
#include <unistd.h>
int main() { for (;;) fork(); }
)",
                  {"TLE", "TLE", "TLE"}}),
    [](const auto& info) { return std::string(info.param.name); });

// What a source leaves for the sources judged after it in the same container (one place, so
// that each container serves them in turn): marks in every place it can write, System V objects,
// a process that tries to stay, files beside its own in the working directory. Each later source
// looks for all of it on its first test; each says which user it ran as.
const char* const leaves_everything = R"(
#include <bits/stdc++.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>
// A line of /proc/PID/status of another user's process, other than root's.
bool others_process() {
  DIR* proc = opendir("/proc");
  bool found = false;
  while (dirent* e = readdir(proc)) {
    std::ifstream status(std::string("/proc/") + e->d_name + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("Uid:", 0) == 0) {
        const unsigned uid = std::stoul(line.substr(4));
        found = found || (uid != 0 && uid != getuid());
      }
  }
  closedir(proc);
  return found;
}
int main() {
  bool seen = others_process();
  for (const char* place : {"/dev/shm/mark", "./mark", "/tmp/mark", "/dev/trelvik-program/mark",
                            "/dev/shm/trelvik/mark", "/sandbox/mark", "/opt/trelvik/mark"}) {
    seen = seen || access(place, F_OK) == 0;
    close(open(place, O_WRONLY | O_CREAT, 0644));
  }
  std::ifstream tables[] = {std::ifstream("/proc/sysvipc/msg"), std::ifstream("/proc/sysvipc/sem"),
                            std::ifstream("/proc/sysvipc/shm")};
  for (auto& table : tables) {
    std::string header, object;
    std::getline(table, header);
    seen = seen || std::getline(table, object);
  }
  msgget(IPC_PRIVATE, IPC_CREAT | 0666);
  semget(IPC_PRIVATE, 1, IPC_CREAT | 0666);
  shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0666);
  // A process that tries to outlive its source.
  if (fork() == 0) {
    setsid();
    signal(SIGHUP, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    if (fork() == 0) { sleep(60); _exit(0); }
    _exit(0);
  }
  std::fprintf(stderr, "uid %u\n", getuid());
  std::puts(seen ? "dirty" : "clean");
}
)";

// Through the engine's API (the later sources' steps on the container's step server), or with
// the client alone (each step an exec of the client's), where a context of the client's own
// names the same engine.
class BetweenSources : public JudgeEndToEnd, public testing::WithParamInterface<bool> {};

TEST_P(BetweenSources, NothingOfAnEarlierSourceIsLeftInTheirContainer) {
  ProcessOptions options = in_work(300);
  if (GetParam()) {
    const char* host = std::getenv("DOCKER_HOST");
    const std::string config = work.file("client-config");
    const ProcessResult made = run_process(
        {docker_client, "--config", config, "context", "create", "same-engine", "--docker",
         std::string("host=") +
             (host != nullptr && *host != '\0' ? host : "unix:///var/run/docker.sock")});
    ASSERT_EQ(made.status, 0) << made.err;
    options.env = {"DOCKER_CONFIG=" + config, "DOCKER_CONTEXT=same-engine"};
  }
  const std::string dir = work.file("p");
  // Under a memory limit of the package's own: the compiler still gets its total, source after
  // source. And a validator of the package's, built once a container.
  write_three_tests(dir);
  write_in(dir, "problem.yaml",
           "problem_format_version: 2025-09\nname: Three\nlimits:\n  time_limit: 2\n"
           "  memory: 96\n");
  write_in(dir, "output_validator/validator.cpp",
           "#include <iostream>\n#include <string>\nint main() { std::string word; "
           "std::cin >> word; return word == \"clean\" ? 42 : 43; }\n");
  std::vector<std::string> args = {"--json", "--jobs", "1", "p"};
  for (const char* name : {"a.cpp", "b.cpp", "c.cpp", "d.cpp"}) {
    write_file(work.file(name), leaves_everything);
    args.push_back(name);
  }
  // One the validator rejects, and one that does not compile, between them.
  write_file(work.file("dirty.cpp"), "#include <cstdio>\nint main() { std::puts(\"dirty\"); }\n");
  write_file(work.file("broken.cpp"), "int main() { return }\n");
  args.insert(args.begin() + 6, {"dirty.cpp", "broken.cpp"});
  args.insert(args.begin(), judge);
  const ProcessResult result = call(args, options);
  EXPECT_FALSE(result.timed_out);
  const nlohmann::json report = nlohmann::json::parse(result.out);
  std::vector<std::string> verdicts;
  std::set<std::string> users;
  for (const auto& submission : report["submissions"]) {
    verdicts.push_back(submission["verdict"]);
    for (const auto& test : submission["tests"])
      if (submission["verdict"] == "AC") users.insert(test["stderr"].get<std::string>());
  }
  EXPECT_EQ(verdicts, (std::vector<std::string>{"AC", "AC", "WA", "CE", "AC", "AC"}))
      << report.dump(2);
  // Every source its own user: one line for each of the four, the same on each of its tests.
  EXPECT_EQ(users.size(), 4u) << report.dump(2);
  // Fewer containers than sources: the later ones were judged where earlier ones had been.
  EXPECT_LT(own_containers().size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Judge, BetweenSources, testing::Bool(),
                         [](const auto& info) { return info.param ? "Client" : "Api"; });

TEST_F(JudgeEndToEnd, CpuTimeSpentJustBeforeTheEndIsCounted) {
  write_three_tests(work.file("p"), "1");
  // Every processor burns until 1.5 s of CPU are used in all, then the program answers and
  // ends at once: whether or not the jail looked in between, that is past the limit.
  write_file(work.file("burst.cpp"), R"(
#include <time.h>
#include <cstdio>
#include <thread>
#include <vector>
static double cpu() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}
int main() {
  std::vector<std::thread> burners;
  for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i)
    burners.emplace_back([] { while (cpu() < 1.5) {} });
  for (auto& burner : burners) burner.join();
  std::puts("clean");
}
)");
  const ProcessResult result = judge_with({"--json", "p", "burst.cpp"});
  const nlohmann::json report = nlohmann::json::parse(result.out);
  for (const auto& test : report["submissions"][0]["tests"])
    EXPECT_EQ(test["verdict"], "TLE") << test.dump();
}

const char* const finds_it =
    "long low = 1, high = 1000; for (;;) { long guess = (low + high) / 2; "
    "std::printf(\"? %ld\\n\", guess); std::fflush(stdout); char a = 0; "
    "if (std::scanf(\" %c\", &a) != 1) return 1; if (a == '=') break; "
    "if (a == '<') high = guess - 1; else low = guess + 1; }";

struct InteractiveCase {
  const char* name;
  std::string body;                   // of main(), which then plays the game
  std::vector<std::string> verdicts;  // any one of them
};

std::ostream& operator<<(std::ostream& out, const InteractiveCase& c) { return out << c.name; }

class InteractiveProgram : public JudgeEndToEnd,
                           public testing::WithParamInterface<InteractiveCase> {};

TEST_P(InteractiveProgram, GetsAVerdictOfItsOwn) {
  const std::string dir = work.file("guess");
  write_in(dir, "problem.yaml",
           "problem_format_version: 2025-09\nname: Guess\ntype: interactive\n"
           "limits:\n  time_limit: 1\n  memory: 256\n");
  write_in(dir, "output_validator/validator.cpp", guessing_validator());
  write_in(dir, "data/secret/1.in", "777\n");
  write_in(dir, "data/secret/1.ans", "\n");
  write_file(work.file("prog.cpp"),
             "#include <fcntl.h>\n#include <sys/wait.h>\n#include <unistd.h>\n#include <cstdio>\n"
             "#include <cstdlib>\n#include <cstring>\n#include <ctime>\nint main() {\n" +
                 GetParam().body + "\n" + finds_it + "\n}\n");
  const ProcessResult result = judge_with({"--json", "guess", "prog.cpp"});
  EXPECT_FALSE(result.timed_out);
  const nlohmann::json report = nlohmann::json::parse(result.out);
  const std::string verdict = report["submissions"][0]["verdict"];
  EXPECT_TRUE(std::find(GetParam().verdicts.begin(), GetParam().verdicts.end(), verdict) !=
              GetParam().verdicts.end())
      << verdict << ": " << report.dump(2);
}

INSTANTIATE_TEST_SUITE_P(
    Judge, InteractiveProgram,
    testing::Values(
        // Orphans that burn 2 s of CPU in all, 40 ms each, one after the other: none is there
        // for long, and each is gone before the next starts.
        InteractiveCase{"CpuThroughOrphans",
                        "for (int i = 0; i < 50; ++i) { pid_t child = fork(); if (child == 0) { "
                        "if (fork() == 0) { clock_t end = clock() + CLOCKS_PER_SEC / 25; "
                        "while (clock() < end) {} } _exit(0); } waitpid(child, nullptr, 0); "
                        "usleep(45000); }",
                        {"TLE"}},
        InteractiveCase{"TakesAllTheMemory",
                        "for (;;) { char* p = (char*)std::malloc(1 << 20); if (!p) break; "
                        "std::memset(p, 1, 1 << 20); }",
                        {"MLE"}},
        InteractiveCase{
            "ForksUntilRefused", "for (int i = 0; i < 200; ++i) fork(); sleep(5);", {"TLE", "RTE"}},
        // Files each under the output limit, until the file system is full; then it plays
        // well, and a full disk that it coped with is no fault of its own.
        InteractiveCase{"FillsItsWorkspace",
                        "static char b[1 << 20]; for (int i = 0; i < 80; ++i) { char name[16]; "
                        "std::snprintf(name, sizeof name, \"f%d\", i); "
                        "int fd = open(name, O_WRONLY | O_CREAT, 0600); "
                        "for (int k = 0; k < 7; ++k) if (write(fd, b, sizeof b) <= 0) break; "
                        "close(fd); }",
                        {"AC"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A wrong program that leaves its workspace as full as it can (empty files, whose inodes are the
// container's memory, or one file of bytes) and then answers wrongly: each test is its WA, never
// the judge's error of a validator or a run step that found the memory taken.
struct LeftoverCase {
  const char* name;
  const char* fill;       // what it leaves: "files" or "bytes"
  const char* validator;  // "python" (a package's) or "default", with 7 MB of output
};

std::ostream& operator<<(std::ostream& out, const LeftoverCase& c) { return out << c.name; }

class LeftInTheWorkspace : public JudgeEndToEnd,
                           public testing::WithParamInterface<LeftoverCase> {};

TEST_P(LeftInTheWorkspace, TakesNothingFromTheJudgesSide) {
  const std::string dir = work.file("p");
  write_in(dir, "problem.yaml",
           "problem_format_version: 2025-09\nname: Leftovers\nlimits:\n  time_limit: 5\n"
           "  memory: 256\n");
  const bool python = std::string(GetParam().validator) == "python";
  if (python)
    write_in(dir, "output_validator/validate.py",
             "import sys\n"
             "answer = open(sys.argv[2]).read().split()\n"
             "said = sys.stdin.read().split()\n"
             "data = [bytearray(1 << 20) for _ in range(64)]  # what a validator may need\n"
             "if said != answer:\n"
             "    open(sys.argv[3] + 'judgemessage.txt', 'w').write('wrong\\n')\n"
             "    sys.exit(43)\n"
             "sys.exit(42)\n");
  for (const char* test : {"1", "2", "3"}) {
    write_in(dir, std::string("data/secret/") + test + ".in", "1\n");
    write_in(dir, std::string("data/secret/") + test + ".ans", "right\n");
  }
  const std::string files = R"(
  char name[32];
  for (int i = 0; i < 2000000; ++i) {
    std::snprintf(name, sizeof name, "f%d", i);
    int fd = open(name, O_WRONLY | O_CREAT, 0600);
    if (fd < 0) break;
    close(fd);
  })";
  // Files of 4 MiB, under the output limit that every file of the program's has.
  const std::string bytes = R"(
  static char block[1 << 20];
  char name[32];
  for (int i = 0, full = 0; i < 1024 && !full; ++i) {
    std::snprintf(name, sizeof name, "fill%d", i);
    int fd = open(name, O_WRONLY | O_CREAT, 0600);
    for (int k = 0; k < 4 && !full; ++k) full = write(fd, block, sizeof block) < (ssize_t)sizeof block;
    close(fd);
  })";
  const std::string answer = python ? "  std::puts(\"wrong\");"
                                    : "  for (int i = 0; i < 7 << 17; ++i) std::puts(\"wrong\");";
  write_file(work.file("prog.cpp"),
             "#include <fcntl.h>\n#include <unistd.h>\n#include <cstdio>\nint main() {\n" +
                 (std::string(GetParam().fill) == "files" ? files : bytes) + "\n" + answer +
                 "\n}\n");
  const ProcessResult result = judge_with({"--json", "p", "prog.cpp"});
  EXPECT_FALSE(result.timed_out);
  const nlohmann::json report = nlohmann::json::parse(result.out);
  std::vector<std::string> verdicts;
  for (const auto& test : report["submissions"][0]["tests"]) verdicts.push_back(test["verdict"]);
  EXPECT_EQ(verdicts, (std::vector<std::string>{"WA", "WA", "WA"})) << report.dump(2);
  EXPECT_EQ(result.status, 1) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Judge, LeftInTheWorkspace,
    testing::Values(LeftoverCase{"FilesBeforeAPythonValidator", "files", "python"},
                    LeftoverCase{"FilesBeforeTheDefaultValidator", "files", "default"},
                    LeftoverCase{"BytesBeforeAPythonValidator", "bytes", "python"}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C half-way: the sources under way stop at once, every container and the work directory
// go, and every report asked for holds what was done, the rest marked as not judged; the page
// of an earlier run is replaced, never left to pass for this one.
TEST_F(JudgeEndToEnd, StopSignalKeepsWhatIsDoneAndRemovesEverythingElse) {
  write_three_tests(work.file("p"), "10");
  write_file(work.file("quick.cpp"), "int main() {}\n");
  write_file(work.file("slow.cpp"), "#include <unistd.h>\nint main() { sleep(30); }\n");
  write_file(work.file("page.html"), "an earlier run's page");
  ProcessOptions options = in_work(120);
  const TempDir tmp;  // the judge's work directory goes under it
  options.env.push_back("TMPDIR=" + tmp.path());
  // The quick one done, two slow ones under way (the second in the quick one's container) and
  // the last one's container started beside them, waiting for a place.
  RunningProcess judging =
      start({judge, "--jobs", "2", "--json", "--html", "page.html", "--junit", "junit.xml", "p",
             "quick.cpp", "slow.cpp", "slow.cpp", "slow.cpp"},
            options);
  const std::string said = read_until(judging.err, "judged 1 of 4");
  ASSERT_NE(said.find("judged 1 of 4"), std::string::npos) << said;
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the slow runs are under way
  EXPECT_EQ(list_dir(tmp.path()).size(), 1u) << "its work directory, under way";
  kill(judging.pid, SIGINT);
  ProcessResult stopped = finish_process(judging, options);
  stopped.err = said + stopped.err;
  const ProcessResult result = take_trace(std::move(stopped));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 130) << result.err;
  EXPECT_LT(result.seconds, 20) << "it stopped at once, not after the runs";
  const nlohmann::json report = nlohmann::json::parse(result.out);
  ASSERT_EQ(report["submissions"].size(), 4u) << result.out;
  EXPECT_EQ(report["submissions"][0]["verdict"], "WA") << result.out;
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_TRUE(report["submissions"][i]["verdict"].is_null()) << result.out;
    EXPECT_EQ(report["submissions"][i]["not_judged"], "interrupted") << result.out;
  }
  const std::string page = read_file(work.file("page.html"));
  EXPECT_NE(page.find("quick.cpp"), std::string::npos) << page;
  EXPECT_NE(page.find("not judged"), std::string::npos) << page;
  EXPECT_NE(
      read_file(work.file("junit.xml")).find("<skipped message=\"not judged: interrupted\"/>"),
      std::string::npos);
  EXPECT_EQ(list_dir(tmp.path()), std::vector<std::string>{}) << "its work directory went";
  EXPECT_EQ(own_containers().size(), 3u) << result.err;
  for (const std::string& id : own_containers()) EXPECT_FALSE(container_exists(id)) << id;
  for (const std::string& left : list_dir(work.path()))
    EXPECT_EQ(left.find("page.html."), std::string::npos) << left;
}

// A TMPDIR that is no directory the judge can use leaves its work directory in /tmp: the batch
// is judged as without one.
TEST_F(JudgeEndToEnd, UnusableTmpdirLeavesTheWorkDirectoryInTmp) {
  write_in(work.file("plain"), "a.in", "1\n");
  write_in(work.file("plain"), "a.out", "1\n");
  write_file(work.file("echo.cpp"),
             "#include <cstdio>\nint main() { int n; std::scanf(\"%d\", &n); "
             "std::printf(\"%d\\n\", n); }\n");
  for (const std::string tmpdir : {"/nonexistent-trelvik-tmp", "relative", ""}) {
    ProcessOptions options = in_work(120);
    options.env.push_back("TMPDIR=" + tmpdir);
    const ProcessResult result = call({judge, "--summary", "plain", "echo.cpp"}, options);
    EXPECT_EQ(result.status, 0) << tmpdir << ": " << result.err;
    EXPECT_NE(result.out.find("1 of 1 sources accepted"), std::string::npos) << result.out;
  }
}

TEST_F(JudgeEndToEnd, NamesThatAreNotUtf8AndLinkLoopsAreJudgedOnce) {
  write_in(work.file("plain"), "caf\xe9.in", "1\n");
  write_in(work.file("plain"), "caf\xe9.out", "1\n");
  fs::create_symlink(".", work.file("plain/loop"));
  write_file(work.file("\xff.cpp"),
             "#include <cstdio>\nint main() { int n; std::scanf(\"%d\", &n); "
             "std::printf(\"%d\\n\", n); }\n");
  // Two names one byte apart, one of them wrong: each keeps its own row and verdict.
  write_file(work.file("l\xe8"
                       "a.cpp"),
             "int main() {}\n");
  write_file(work.file("l\xe9"
                       "a.cpp"),
             read_file(work.file("\xff.cpp")));
  const ProcessResult result = judge_with({"--json", "plain", "\xff.cpp",
                                           "l\xe8"
                                           "a.cpp",
                                           "l\xe9"
                                           "a.cpp"});
  EXPECT_EQ(result.status, 1) << result.err;
  write_file(work.file("part.json"), result.out);
  const nlohmann::json report = nlohmann::json::parse(result.out);
  // The JSON carries each byte that is no UTF-8 as U+10FF00 + the byte.
  EXPECT_EQ(report["submissions"][0]["source"], "\xf4\x8f\xbf\xbf.cpp");
  EXPECT_EQ(report["submissions"][1]["verdict"], "WA");
  EXPECT_EQ(report["submissions"][2]["verdict"], "AC");
  ASSERT_EQ(report["submissions"][0]["tests"].size(), 1u) << report.dump(2);
  EXPECT_EQ(report["submissions"][0]["tests"][0]["name"], "caf\xf4\x8f\xbf\xa9");
  // A table that tells them apart, and a merge that finds each by its exact bytes.
  write_file(work.file("sources"),
             "\xff.cpp\nl\xe8"
             "a.cpp\nl\xe9"
             "a.cpp\n");
  const ProcessResult merged = judge_with({"--merge", "--sources", "sources", "part.json"});
  EXPECT_EQ(merged.status, 1) << merged.err;
  EXPECT_NE(merged.out.find("\\xff.cpp: AC"), std::string::npos) << merged.out;
  EXPECT_NE(merged.out.find("l\\xe8a.cpp: WA"), std::string::npos) << merged.out;
  EXPECT_NE(merged.out.find("l\\xe9a.cpp: AC"), std::string::npos) << merged.out;
  EXPECT_NE(merged.out.find("caf\\xe9"), std::string::npos) << merged.out;
}

// A glob's file named like an option is a source after --, and never the option: without --, a
// report that would land on a source of the command line is refused before anything is judged.
TEST_F(JudgeEndToEnd, NamesAfterTheOptionsAreSourcesAndNoReportOverwritesOne) {
  write_three_tests(work.file("p"));
  const std::string clean = "#include <cstdio>\nint main() { std::puts(\"clean\"); }\n";
  write_file(work.file("good.cpp"), clean);
  write_file(work.file("--junit=good.cpp"), clean);
  const ProcessResult unguarded = judge_with({"p", "--junit=good.cpp", "good.cpp"});
  EXPECT_EQ(unguarded.status, 2) << unguarded.err;
  EXPECT_NE(unguarded.err.find("--junit good.cpp: would be written over good.cpp"),
            std::string::npos)
      << unguarded.err;
  EXPECT_EQ(read_file(work.file("good.cpp")), clean);
  const ProcessResult guarded = judge_with({"--json", "--", "p", "--junit=good.cpp", "good.cpp"});
  EXPECT_EQ(guarded.status, 0) << guarded.err;
  const nlohmann::json report = nlohmann::json::parse(guarded.out);
  ASSERT_EQ(report["submissions"].size(), 2u) << report.dump(2);
  EXPECT_EQ(report["submissions"][0]["source"], "--junit=good.cpp");
  EXPECT_EQ(read_file(work.file("good.cpp")), clean);
}

}  // namespace
