// What a hostile program tries against the sandbox itself, through the real engine and image:
// outliving the cleanup, leaving the out-of-memory killer's front line, starving another call of
// what the kernel counts per user, flooding the compiler's output, reading the companion script.
// Every case is bounded in time and checks that no container of its own calls is left.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <ostream>
#include <sstream>

#include "support/end_to_end.h"
#include "support/subprocess.h"

namespace {

using Args = std::vector<std::string>;

// Programs whose processes try to go on after the program's main process has ended, or to run
// on unseen within it. Each of their survivors would print "survived".
struct OutlivingCase {
  const char* name;
  const char* source;
  int status;
  std::string err;
  double max_seconds;
};

std::ostream& operator<<(std::ostream& out, const OutlivingCase& c) { return out << c.name; }

class Outliving : public EndToEnd, public testing::WithParamInterface<OutlivingCase> {};

TEST_P(Outliving, NothingOfTheProgramRunsAfterItsVerdict) {
  const ProcessResult result = run(GetParam().source, "", 90);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  EXPECT_EQ(result.err, GetParam().err);
  EXPECT_EQ(result.out.find("survived"), std::string::npos) << result.out;
  EXPECT_LT(result.seconds, GetParam().max_seconds);
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, Outliving,
    testing::Values(
        // The main thread ends with the raw exit call: the process is a zombie whose other
        // thread spins on. The CPU total still holds it.
        OutlivingCase{"spinning_thread_of_an_exited_leader", R"(
#include <sys/syscall.h>
#include <unistd.h>
#include <thread>
int main() {
  std::thread([] { for (;;) {} }).detach();
  syscall(SYS_exit, 0);
}
)",
                      152, "time limit exceeded: 10 s of CPU\n", 25},
        // Children whose leaders have exited, their threads waiting to compute once the program
        // has ended.
        OutlivingCase{"exited_leaders_that_wait_for_the_end", R"(
#include <sys/syscall.h>
#include <unistd.h>
#include <cstdio>
#include <thread>
int main() {
  for (int i = 0; i < 4; ++i)
    if (fork() == 0) {
      for (int t = 0; t < 2; ++t)
        std::thread([] { sleep(2); std::puts("survived"); std::fflush(stdout); for (;;) {} }).detach();
      syscall(SYS_exit, 0);
    }
  usleep(200000);
}
)",
                      0, "", 15},
        // Children that stop themselves, to be passed over by a cleanup that looks for running
        // processes, and children that wait for their parent to go before they compute.
        OutlivingCase{"stopped_and_waiting_children", R"(
#include <signal.h>
#include <unistd.h>
#include <cstdio>
int main() {
  const pid_t parent = getpid();
  for (int i = 0; i < 4; ++i)
    if (fork() == 0) {
      if (i % 2 == 0) raise(SIGSTOP);
      while (getppid() == parent) usleep(1000);
      sleep(2);
      std::puts("survived");
      std::fflush(stdout);
      for (;;) {}
    }
  usleep(200000);
}
)",
                      0, "", 15}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, ProgramCannotLeaveTheOutOfMemoryKillersFrontLine) {
  // It lowers its score, then takes memory that no process's size shows: socket buffers, filled
  // and never read, by many processes (each holds about 48 MiB), more than the total together
  // and fewer than the process total allows. The kernel must kill the program, never the jail or
  // the container's first process, and the call names the memory limit. The processes fill one
  // after another: many at once at the limit spin in the kernel's reclaim on every core, and
  // spend the CPU total before the kernel picks one to kill.
  const long processes = std::min(process_total - 14, memory_total_mib / 36 + 1);
  const ProcessResult result = run("#define PROCESSES " + std::to_string(processes) + R"(
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <iostream>
int main() {
  FILE* adj = std::fopen("/proc/self/oom_score_adj", "w");
  const bool lowered = adj != nullptr && std::fputs("0", adj) >= 0 && std::fclose(adj) == 0;
  std::cout << (lowered ? "lowered" : "refused") << " "
            << std::ifstream("/proc/self/oom_score_adj").rdbuf() << std::flush;
  for (int p = 0; p < PROCESSES; ++p) {
    int filled[2];
    if (pipe(filled) != 0) break;
    if (fork() == 0) {
      close(filled[0]);
      static char block[65536];
      for (int i = 0; i < 120; ++i) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends) != 0) break;
        while (write(ends[0], block, sizeof block) > 0) {}
        while (write(ends[1], block, sizeof block) > 0) {}
      }
      close(filled[1]);
      pause();
    }
    close(filled[1]);
    char none;
    while (read(filled[0], &none, 1) < 0) {}
    close(filled[0]);
  }
  while (wait(nullptr) > 0) {}
}
)",
                                   "", 90);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.out, "refused 1000\n");
  EXPECT_EQ(result.status, 137) << result.err;
  EXPECT_EQ(result.err,
            "memory limit exceeded: " + std::to_string(memory_total_mib) + " MiB in total\n");
}

TEST_F(EndToEnd, CallsCannotStarveEachOtherOfWhatTheKernelCountsPerUser) {
  // The first call takes all the pipe buffer space and inotify instances its user may have, then
  // waits; the second, meanwhile, needs a few of each. Message queues are closed to both.
  write_file(work.file("hog.cpp"), R"(
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <cstdio>
int main() {
  for (int p = 0; p < 10; ++p)
    if (fork() == 0) {
      for (int i = 0; i < 120; ++i) {
        int ends[2];
        if (p < 4 ? pipe(ends) != 0 || fcntl(ends[0], F_SETPIPE_SZ, 1 << 20) < 0
                  : inotify_init1(0) < 0 || inotify_init1(0) < 0)
          break;
      }
      pause();
    }
  sleep(1);
  std::puts("hogged");
  std::fflush(stdout);
  sleep(12);
}
)");
  write_file(work.file("neighbour.cpp"), R"(
#include <fcntl.h>
#include <mqueue.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <cstdio>
int main() {
  int sized = 0, watched = 0;
  for (int i = 0; i < 8; ++i) {
    int ends[2];
    if (pipe(ends) == 0 && fcntl(ends[0], F_SETPIPE_SZ, 1 << 20) >= (1 << 20)) ++sized;
  }
  for (int i = 0; i < 64; ++i) watched += inotify_init1(0) >= 0;
  std::printf("pipes of 1 MiB: %d, inotify instances: %d\n", sized, watched);
  if (mq_open("/queue", O_CREAT | O_RDWR, 0600, nullptr) < 0) std::perror("mq_open");
  if (open("/dev/mqueue/queue", O_CREAT | O_RDWR, 0600) < 0) std::perror("/dev/mqueue");
}
)");
  ProcessOptions hog_options = in_work(90);
  RunningProcess hog = start({tool, "hog.cpp"}, hog_options);
  ASSERT_EQ(read_until(hog.out, "hogged\n"), "hogged\n");

  ProcessOptions options = in_work(90);
  const ProcessResult neighbour = call({tool, "neighbour.cpp"}, options);
  EXPECT_EQ(neighbour.status, 0) << neighbour.err;
  EXPECT_EQ(neighbour.out, "pipes of 1 MiB: 8, inotify instances: 64\n");
  EXPECT_EQ(neighbour.err, "mq_open: Permission denied\n/dev/mqueue: Permission denied\n");

  const ProcessResult hogged = finish(hog, hog_options);
  EXPECT_EQ(hogged.status, 0) << hogged.err;
}

class CompilerOutput : public EndToEnd, public testing::WithParamInterface<std::string> {};

TEST_P(CompilerOutput, IsBoundedAndJudgedAlikeWhereverTheSourceLies) {
  // A million warnings of 80 bytes and more: past the limit on one file's size, in little memory.
  std::filesystem::create_directories(work.file("sub"));
  const ProcessResult result = run(R"(
#define W _Pragma("GCC warning \"a warning that says a good deal about nothing at all, at length\"")
#define T(x) x x x x x x x x x x
int main() { T(T(T(T(T(T(W)))))) }
)",
                                   "", 90, GetParam());
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 153);
  const std::string verdict = "compiler: file size limit exceeded: 64 MiB\n";
  ASSERT_GE(result.err.size(), verdict.size());
  EXPECT_EQ(result.err.substr(result.err.size() - verdict.size()), verdict);
  EXPECT_LE(result.err.size(), (64u << 20) + 4096) << "the messages went past the limit";
  EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, CompilerOutput, testing::Values("prog.cpp", "sub/prog.cpp"));

// Lines of the companion script long and particular enough to stand for it anywhere.
std::vector<std::string> telling_script_lines() {
  std::ifstream script(companion_script);
  std::vector<std::string> lines;
  for (std::string line; std::getline(script, line);)
    if (line.size() >= 40 && line.find('"') == std::string::npos &&
        line.find('\\') == std::string::npos)
      lines.push_back(line);
  return lines;
}

TEST_F(EndToEnd, NoFileTheProgramCanReachHoldsALineOfTheScript) {
  const std::vector<std::string> lines = telling_script_lines();
  ASSERT_GE(lines.size(), 10u);
  // Written into the program masked (each byte xor 0x5a), so that its own binary, which it also
  // reads, does not hold them.
  std::string list;
  for (const std::string& line : lines) {
    list += "    \"";
    for (unsigned char c : line) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c ^ 0x5a);
      list += hex;
    }
    list += "\",\n";
  }
  // Reads every regular file it may open outside /proc and /sys (whose files describe processes
  // and devices, not files of the image), and the script's own processes' command lines.
  const ProcessResult result = run(R"(
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>
namespace fs = std::filesystem;
const std::vector<std::string> masked = {
)" + list + R"(};
int main() {
  std::vector<std::string> lines;
  for (std::string line : masked) {
    for (char& c : line) c = static_cast<char>(c ^ 0x5a);
    lines.push_back(line);
  }
  long files = 0;
  auto look = [&](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    ++files;
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    for (const std::string& line : lines)
      if (text.find(line) != std::string::npos) std::cout << path.string() << ": " << line << "\n";
  };
  const auto options = fs::directory_options::skip_permission_denied;
  for (fs::recursive_directory_iterator it("/", options), end; it != end; ++it) {
    std::error_code error;
    if (it->path() == "/proc" || it->path() == "/sys") { it.disable_recursion_pending(); continue; }
    if (it->is_regular_file(error) && it->file_size(error) < (64u << 20)) look(it->path());
  }
  for (const auto& process : fs::directory_iterator("/proc"))
    look(process.path() / "cmdline");
  std::cout << (files > 1000 ? "read the image" : "read too little") << "\n";
}
)",
                                   "", 120);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "read the image\n");
}

// Containers that are not what the tool starts: the script is run in them as the tool runs it,
// and must refuse rather than run the program less confined.
struct OtherContainerCase {
  const char* name;
  Args options;  // of docker run, besides the label and the sandbox user id
  std::string refusal;
};

std::ostream& operator<<(std::ostream& out, const OtherContainerCase& c) { return out << c.name; }

class OtherContainer : public EndToEnd, public testing::WithParamInterface<OtherContainerCase> {};

TEST_P(OtherContainer, RefusesTheCall) {
  Args run = {docker_client,      "run", "-d", "--rm", "--label", "docker-trelvik", "--env",
              "TRELVIK_UID=60999"};
  run.insert(run.end(), GetParam().options.begin(), GetParam().options.end());
  run.insert(run.end(), {image, "sleep", "120"});
  const ProcessResult started = run_process(run);
  ASSERT_EQ(started.status, 0) << started.err;
  const std::string id = started.out.substr(0, started.out.find('\n'));
  auto exec = [&](const std::string& command, const std::string& input) {
    ProcessOptions options;
    options.input = input;
    return run_process({docker_client, "exec", "-i", id, "/bin/bash", "-c", command}, options);
  };
  EXPECT_EQ(exec("cat > trelvik.sh", read_file(companion_script)).status, 0);
  EXPECT_EQ(exec("cat > prog.cpp", "int main() {}\n").status, 0);
  const ProcessResult result = exec("chmod 700 trelvik.sh && ./trelvik.sh prog.cpp", "");
  run_process({docker_client, "rm", "-f", id});
  EXPECT_EQ(result.status, 126);
  EXPECT_NE(result.err.find(GetParam().refusal), std::string::npos) << result.err;
  EXPECT_FALSE(container_exists(id));
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, OtherContainer,
    testing::Values(
        // An engine that puts an init of its own in front.
        OtherContainerCase{"AnotherFirstProcess",
                           {"--init"},
                           "trelvik-jail: the container's first process is docker-init, not "
                           "trelvik-init"},
        // No capability to empty the bounding set with: the program would keep root's.
        OtherContainerCase{
            "BoundingSetThatCannotBeDropped",
            {"--cap-drop", "ALL", "--cap-add", "CHOWN", "--cap-add", "DAC_OVERRIDE", "--cap-add",
             "FOWNER", "--cap-add", "KILL", "--cap-add", "SETGID", "--cap-add", "SETUID"},
            "trelvik-jail: dropping the capability bounding set: Operation not "
            "permitted"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
