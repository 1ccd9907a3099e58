// The tool against the real engine and the real image, as a user meets it. Every case checks
// that no container of its own calls is left behind (see support/end_to_end).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iterator>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/end_to_end.h"
#include "support/subprocess.h"

namespace {

using Args = std::vector<std::string>;

// Built as an installed tool is: its script in a directory of its own.
const std::string installed_tool = from_environment("TRELVIK_TEST_INSTALLED_TOOL", INSTALLED_TOOL);

// The totals in the messages, as this build has them.
const std::string memory_line =
    "memory limit exceeded: " + std::to_string(memory_total_mib) + " MiB in total\n";
const std::string process_line =
    "process limit exceeded: " + std::to_string(process_total) + " processes in total\n";

const char* const greeter = R"(
#include <iostream>
#include <string>
int main() {
  std::string name;
  std::getline(std::cin, name);
  std::cout << "hello, " << name << "\n";
  std::cerr << "to stderr\n";
}
)";

TEST_F(EndToEnd, ReadsInputAndKeepsOutputAndErrorApart) {
  const ProcessResult result = run(greeter, "world\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "hello, world\n");
  EXPECT_EQ(result.err, "to stderr\n");
}

struct StatusCase {
  const char* name;
  const char* source;
  int status;
  const char* err;  // the whole of standard error, or, when `exact` is false, a part of it
  bool exact;
};

std::ostream& operator<<(std::ostream& out, const StatusCase& c) { return out << c.name; }

class ExitStatus : public EndToEnd, public testing::WithParamInterface<StatusCase> {};

TEST_P(ExitStatus, TellsHowTheCallEnded) {
  const ProcessResult result = run(GetParam().source);
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  if (GetParam().exact)
    EXPECT_EQ(result.err, GetParam().err);
  else
    EXPECT_NE(result.err.find(GetParam().err), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, ExitStatus,
    testing::Values(StatusCase{"program_status", "int main() { return 3; }", 3, "", true},
                    StatusCase{"compile_error", "int main() { return undeclared; }", 1,
                               "was not declared in this scope", false},
                    StatusCase{"crash", "int main() { volatile int* p = nullptr; return *p; }", 139,
                               "killed by signal SIGSEGV\n", true},
                    StatusCase{"abort", "#include <cstdlib>\nint main() { std::abort(); }", 134,
                               "killed by signal SIGABRT\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, NoWarningUnaskedAndEachErrorOnce) {
  const ProcessResult result =
      run("#include <cstdio>\nint main() { int unused; std::puts(\"ran\"); }\n");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "ran\n");
  EXPECT_EQ(result.err, "");  // no warning asked for, none given

  const ProcessResult failed = run("int main() { return missing; }\n");
  EXPECT_EQ(failed.status, 1);
  const std::string error = "error: ";
  size_t count = 0;
  for (size_t at = failed.err.find(error); at != std::string::npos;
       at = failed.err.find(error, at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << failed.err;
}

TEST_F(EndToEnd, ChangedCompilerFlagsInTheScriptAreHonoured) {
  // The image starts compiling with its own copy of the script's recipe; a script whose recipe
  // differs must not get that result.
  std::string script = read_file(work.file("trelvik.sh"));
  const std::string flags = "CXXFLAGS=(-std=gnu++20 -O2 -pipe)";
  ASSERT_NE(script.find(flags), std::string::npos);
  script.replace(script.find(flags), flags.size(),
                 "CXXFLAGS=(-std=gnu++20 -O2 -pipe -DCHANGED=42)");
  write_file(work.file("trelvik.sh"), script);
  const ProcessResult result =
      run("#include <cstdio>\nint main() { std::printf(\"%d\\n\", CHANGED); }\n");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "42\n");
}

const char* const copier = R"(
#include <unistd.h>
int main() {
  static char buffer[1 << 16];
  for (ssize_t n; (n = read(0, buffer, sizeof buffer)) > 0;)
    for (ssize_t done = 0; done < n;) done += write(1, buffer + done, n - done);
}
)";

TEST_F(EndToEnd, SixtyFourMebibytesOfRandomBytesArriveByteForByte) {
  const std::string input = random_bytes(64 << 20, 42);
  const ProcessResult result = run(copier, input);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.size(), input.size());
  EXPECT_TRUE(result.out == input) << "the bytes differ";
}

TEST_F(EndToEnd, TwoHundredMebibytesOfOutputArrive) {
  const ProcessResult result = run(R"(
#include <cstdio>
int main() {
  static char line[1 << 20];
  for (int i = 0; i < 200; ++i) {
    for (auto& c : line) c = static_cast<char>('a' + i % 26);
    std::fwrite(line, 1, sizeof line, stdout);
  }
}
)");
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(result.out.size(), 200u << 20);
  for (size_t i = 0; i < 200; ++i) ASSERT_EQ(result.out[(i << 20) + 12345], 'a' + i % 26);
}

TEST_F(EndToEnd, AnswersEachLineBeforeTheInputIsClosed) {
  write_file(work.file("prog.cpp"), R"(
#include <iostream>
#include <string>
int main() {
  for (std::string line; std::getline(std::cin, line);) std::cout << "got " << line << std::endl;
}
)");
  ProcessOptions options = in_work();
  RunningProcess process = start({tool, "prog.cpp"}, options);
  for (const std::string word : {"one", "two", "three"}) {
    const std::string line = word + "\n";
    ASSERT_EQ(write(process.in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    EXPECT_EQ(read_until(process.out, "got " + line), "got " + line);
  }
  close(process.in);
  process.in = -1;
  const ProcessResult result = finish(process, options);
  EXPECT_EQ(result.status, 0) << result.err;
}

TEST_F(EndToEnd, ReaderThatClosesEarlyEndsTheCallPromptly) {
  write_file(work.file("yes.cpp"), R"(
#include <cstdio>
int main() { for (;;) std::puts("y"); }
)");
  const ProcessResult result =
      call({"/bin/bash", "-c", "'" + tool + "' yes.cpp | head -n 3"}, in_work(60));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.out, "y\ny\ny\n");
  EXPECT_LT(result.seconds, 15);
}

TEST_F(EndToEnd, MissingSourceOrDirectoryIsOneClearErrorAndStartsNoContainer) {
  ProcessResult result = call({tool, "missing.cpp"}, in_work());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "missing.cpp: No such file or directory\n");

  std::filesystem::create_directory(work.file("dir.cpp"));
  result = call({tool, "dir.cpp"}, in_work());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "dir.cpp: Is a directory\n");
  EXPECT_LT(result.seconds, 0.5) << "no container was started";
  EXPECT_TRUE(own_containers().empty());
}

TEST_F(EndToEnd, UnreachableEngineGivesTheClientsMessageOnceAndNoFurtherStep) {
  write_file(work.file("prog.cpp"), "int main() {}\n");
  ProcessOptions options = in_work(30);
  options.env = {"DOCKER_HOST=unix://" + work.file("no-engine.sock")};
  const ProcessResult result = call({tool, "prog.cpp"}, options);
  EXPECT_EQ(result.status, 125);
  EXPECT_NE(result.err.find("Cannot connect to the Docker daemon"), std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("No such container"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("cannot be empty"), std::string::npos) << result.err;
  EXPECT_LT(result.seconds, 10);
}

TEST_F(EndToEnd, SourceBytesReachTheContainerUnchanged) {
  // CR LF line ends, a tab, UTF-8, a byte that is no UTF-8 in a comment, no line end at the very
  // end. The program prints the hash of the copy the container compiled, as the image recorded it.
  const std::string source =
      "#include <fstream>\r\n#include <iostream>\r\n"
      "// caf\xc3\xa9 \xff\t$HOME `id` 'q' \"dq\" \\\r\n\r\n"
      "int main() { std::cout << std::ifstream(\"/opt/trelvik/early/source\").rdbuf(); }";
  const ProcessResult result = run(source);
  EXPECT_EQ(result.status, 0) << result.err;
  ProcessOptions hash;
  hash.input = source;
  EXPECT_EQ(result.out, run_process({"sha256sum"}, hash).out);
}

class SourceName : public EndToEnd, public testing::WithParamInterface<std::string> {};

TEST_P(SourceName, IsCompiledAndRunUnderItsOwnName) {
  const ProcessResult result =
      run("#include <cstdio>\nint main() { std::puts(__FILE__); }", "", 120, GetParam());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "./" + GetParam() + "\n");
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, SourceName,
                         testing::Values("with space.cpp", "it's.cpp", "quo\"te.cpp", "$HOME.cpp",
                                         "a;b.cpp", "`id`.cpp", "-leading-dash.cpp",
                                         "\xc3\xbcnic\xc3\xb8"
                                         "de.cpp",
                                         "no-extension"));

struct StopCase {
  int sig;
  bool whole_group;  // a terminal's Ctrl-C reaches the tool and the client alike
};

std::ostream& operator<<(std::ostream& out, const StopCase& c) { return out << strsignal(c.sig); }

class Stop : public EndToEnd, public testing::WithParamInterface<StopCase> {};

TEST_P(Stop, DuringALongRunRemovesTheContainerWithinSeconds) {
  write_file(work.file("prog.cpp"), R"(
#include <cstdio>
#include <unistd.h>
int main() { std::puts("started"); std::fflush(stdout); for (;;) pause(); }
)");
  ProcessOptions options = in_work();
  RunningProcess process = start({tool, "prog.cpp"}, options);
  ASSERT_EQ(read_until(process.out, "started\n"), "started\n");
  const double sent = now_seconds();
  kill(GetParam().whole_group ? -process.pid : process.pid, GetParam().sig);
  const ProcessResult result = finish(process, options);
  EXPECT_EQ(result.status, 128 + GetParam().sig);
  EXPECT_LT(now_seconds() - sent, 10);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Stop,
                         testing::Values(StopCase{SIGINT, true}, StopCase{SIGTERM, false}));

TEST_F(EndToEnd, TwelveCallsAtOnceEachGetTheirOwnAnswer) {
  write_file(work.file("prog.cpp"), R"(
#include <iostream>
int main() { long n; std::cin >> n; std::cout << n * n << "\n"; }
)");
  std::vector<std::future<ProcessResult>> calls;
  for (int i = 0; i < 12; ++i) {
    ProcessOptions options = in_work(300);
    options.input = std::to_string(1000 + i) + "\n";
    calls.push_back(std::async(std::launch::async, [this, options] {
      return call({tool, "prog.cpp"}, options);
    }));
  }
  for (int i = 0; i < 12; ++i) {
    const ProcessResult result = calls[i].get();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, std::to_string((1000L + i) * (1000L + i)) + "\n");
  }
}

// A second engine socket: forwards every connection made to `path` to the engine's own socket,
// and counts them.
class SocketProxy {
 public:
  SocketProxy(std::string path, std::string upstream)
      : path_(std::move(path)), upstream_(std::move(upstream)) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = address_of(path_);
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 64) != 0)
      throw std::runtime_error("cannot listen on " + path_);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~SocketProxy() {
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    close(listener_);
    for (auto& pump : pumps_) pump.join();
  }
  int connections() const { return connections_; }

 private:
  static sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    return address;
  }
  static void pump(int from, int to) {
    char buffer[65536];
    for (ssize_t n; (n = read(from, buffer, sizeof buffer)) > 0;)
      for (ssize_t done = 0; done < n;) {
        const ssize_t written = send(to, buffer + done, n - done, MSG_NOSIGNAL);
        if (written <= 0) return;
        done += written;
      }
    shutdown(to, SHUT_WR);
  }
  void accept_loop() {
    for (int client; (client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      ++connections_;
      const int engine = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_un address = address_of(upstream_);
      if (connect(engine, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(client);
        close(engine);
        continue;
      }
      pumps_.emplace_back([client, engine] {
        std::thread back([client, engine] { pump(engine, client); });
        pump(client, engine);
        back.join();
        close(client);
        close(engine);
      });
    }
  }

  std::string path_, upstream_;
  int listener_ = -1;
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::vector<std::thread> pumps_;
};

TEST_F(EndToEnd, ClientEnvironmentReachesTheClientUnchanged) {
  SocketProxy second_socket(work.file("second-engine.sock"), "/var/run/docker.sock");
  write_file(work.file("prog.cpp"), greeter);
  ProcessOptions options = in_work();
  options.env = {"DOCKER_HOST=unix://" + work.file("second-engine.sock")};
  options.input = "proxy\n";
  const ProcessResult result = call({tool, "prog.cpp"}, options);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "hello, proxy\n");
  EXPECT_GE(second_socket.connections(), 6) << "every client command went through DOCKER_HOST";
}

// Hostile programs, each stopped inside the sandbox by the limit that its row names.
struct HostileCase {
  const char* name;
  const char* source;
  std::string message;  // the line that names the limit
};

std::ostream& operator<<(std::ostream& out, const HostileCase& c) { return out << c.name; }

const HostileCase cpu_loop{"cpu_loop", "int main() { for (volatile long i = 0;; i = i + 1) {} }",
                           "time limit exceeded: 10 s of CPU\n"};
const HostileCase fork_bomb{"fork_bomb", "#include <unistd.h>\nint main() { for (;;) fork(); }",
                            process_line};
const HostileCase memory_bomb{"memory_bomb", R"(
#include <cstring>
int main() {
  for (;;) {
    char* block = new char[1 << 20];
    std::memset(block, 1, 1 << 20);
  }
}
)",
                              memory_line};

class Hostile : public EndToEnd, public testing::WithParamInterface<HostileCase> {};

TEST_P(Hostile, IsStoppedWithAMessageNamingTheLimit) {
  // The caller's input is a whole program: a compiler that read it would succeed.
  const ProcessResult result = run(GetParam().source, "int main() { return 0; }\n", 90);
  EXPECT_FALSE(result.timed_out);
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, Hostile,
    testing::Values(
        cpu_loop, fork_bomb, memory_bomb,
        HostileCase{"sleeps_forever", "#include <unistd.h>\nint main() { for (;;) pause(); }",
                    "time limit exceeded: 20 s of wall time\n"},
        HostileCase{"thread_bomb", R"(
#include <thread>
#include <vector>
int main() {
  std::vector<std::thread> threads;
  for (;;) threads.emplace_back([] { for (;;) std::this_thread::sleep_for(std::chrono::hours(1)); });
}
)",
                    process_line},
        HostileCase{"one_endless_file", R"(
#include <cstdio>
int main() {
  static char block[1 << 16];
  FILE* file = std::fopen("endless", "w");
  for (;;) std::fwrite(block, 1, sizeof block, file);
}
)",
                    "file size limit exceeded: 64 MiB\n"},
        HostileCase{"ever_more_files", R"(
#include <cstdio>
#include <string>
int main() {
  static char block[1 << 16];
  for (long i = 0;; ++i) {
    FILE* file = std::fopen(("file" + std::to_string(i)).c_str(), "w");
    if (file == nullptr) return 1;
    const bool written = std::fwrite(block, 1, sizeof block, file) == sizeof block;
    if (std::fclose(file) != 0 || !written) return 1;
  }
}
)",
                    "disk space limit exceeded: 64 MiB in /dev/shm/trelvik\n"},
        HostileCase{"includes_dev_zero", "#include \"/dev/zero\"\n", "compiler: " + memory_line},
        // The compiler's time, CPU or wall, whichever a loaded machine makes come first.
        HostileCase{"exploding_templates", R"(
#include <utility>
template <int N, class T> struct Grow { using type = typename Grow<N - 1, std::pair<T, T>>::type; };
template <class T> struct Grow<0, T> { using type = T; };
int main() { Grow<60, int>::type value{}; (void)value; }
)",
                    "compiler: time limit exceeded: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, ProgramRunsAsItsOwnUnprivilegedUserWithoutNetwork) {
  const ProcessResult result = run(R"(
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
int main() {
  std::cout << "oom_score_adj: " << std::ifstream("/proc/self/oom_score_adj").rdbuf();
  char params[120] = {};
  errno = 0;
  std::cout << "io_uring: " << (syscall(__NR_io_uring_setup, 1, params) < 0 ? std::strerror(errno) : "open") << "\n";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Uid:", 0) == 0 || line.rfind("CapEff:", 0) == 0 ||
        line.rfind("CapBnd:", 0) == 0 || line.rfind("NoNewPrivs:", 0) == 0)
      std::cout << line << "\n";
  std::cout << "script readable: " << std::ifstream("/sandbox/trelvik.sh").good() << "\n";
  std::cout << "source readable: " << std::ifstream("/sandbox/prog.cpp").good() << "\n";
  for (int domain : {AF_INET, AF_INET6, AF_PACKET, AF_NETLINK}) {
    errno = 0;
    const int fd = socket(domain, SOCK_STREAM, 0);
    std::cout << "socket " << domain << ": " << (fd < 0 ? std::strerror(errno) : "open") << "\n";
  }
  std::cout << "unix socket: " << (socket(AF_UNIX, SOCK_STREAM, 0) >= 0) << "\n";
}
)");
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string& out = result.out;
  const size_t uid_at = out.find("Uid:\t");
  ASSERT_NE(uid_at, std::string::npos) << out;
  const long uid = std::stol(out.substr(uid_at + 5));
  // The call's own id, of the range that every engine's user namespace holds.
  EXPECT_GE(uid, 60706L);
  EXPECT_LE(uid, 61183L);
  EXPECT_NE(out.find("CapEff:\t0000000000000000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("CapBnd:\t0000000000000000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("NoNewPrivs:\t1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("script readable: 0\nsource readable: 0\n"), std::string::npos) << out;
  for (int domain : {AF_INET, AF_INET6, AF_PACKET, AF_NETLINK})
    EXPECT_NE(out.find("socket " + std::to_string(domain) + ": Permission denied\n"),
              std::string::npos)
        << out;
  EXPECT_NE(out.find("unix socket: 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("oom_score_adj: 1000\n"), std::string::npos)
      << "the OOM killer's first choice";
  EXPECT_NE(out.find("io_uring: Function not implemented\n"), std::string::npos) << out;
}

TEST_F(EndToEnd, RealWorkloadIsNotStopped) {
  const ProcessResult result = run(R"(
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>
long depth(long n) { volatile char frame[64]; frame[0] = 1; return n == 0 ? 0 : depth(n - 1) + frame[0]; }
int main() {
  std::vector<char> memory(400u << 20, 1);            // a few hundred MiB, touched
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) workers.emplace_back([] {});
  for (auto& worker : workers) worker.join();
  const auto start = std::chrono::steady_clock::now();  // a second of CPU
  volatile unsigned long spin = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) spin = spin + 1;
  std::printf("%ld %d\n", depth(1000000), memory[12345]);  // a deep recursion
}
)");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "1000000 1\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(EndToEnd, HostileCallsAtOnceLeaveANormalCallAndTheHostAlone) {
  TempDir other;
  std::filesystem::copy_file(companion_script, other.file("trelvik.sh"));
  write_file(work.file("bomb.cpp"), fork_bomb.source);
  write_file(other.file("bomb.cpp"), memory_bomb.source);
  write_file(work.file("greeter.cpp"), greeter);
  ProcessOptions in_other = in_work(120);
  in_other.cwd = other.path();

  auto first = std::async(std::launch::async, [&] {
    return call({tool, "bomb.cpp"}, in_work(120));
  });
  auto second = std::async(std::launch::async, [&] { return call({tool, "bomb.cpp"}, in_other); });
  // Both bombs are going off by now.
  std::this_thread::sleep_for(std::chrono::duration<double>(scaled(4)));

  ProcessOptions with_input = in_work(120);
  with_input.input = "neighbour\n";
  const ProcessResult normal = call({tool, "greeter.cpp"}, with_input);
  EXPECT_EQ(normal.status, 0) << normal.err;
  EXPECT_EQ(normal.out, "hello, neighbour\n");
  EXPECT_LT(run_process({"/bin/true"}).seconds, scaled(1.0)) << "the host answers at once";

  const ProcessResult bombed = first.get();
  EXPECT_NE(bombed.err.find(fork_bomb.message), std::string::npos) << bombed.err;
  const ProcessResult starved = second.get();
  EXPECT_NE(starved.err.find(memory_bomb.message), std::string::npos) << starved.err;
}

// Limits at their values: one program just inside each (it succeeds), one just past it (stopped,
// with the exact status and message); for time limits, the moment it was stopped.
struct LimitCase {
  const char* name;
  std::string source;
  int status;
  std::string err;         // the whole of standard error
  double min_seconds = 0;  // the call's duration, bounds with room for starting and compiling
  double max_seconds = 100;
};

std::ostream& operator<<(std::ostream& out, const LimitCase& c) { return out << c.name; }

class Limit : public EndToEnd, public testing::WithParamInterface<LimitCase> {};

TEST_P(Limit, HoldsAtItsValue) {
  const ProcessResult result = run(GetParam().source, "", 120);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  EXPECT_EQ(result.err, GetParam().err);
  EXPECT_GE(result.seconds, GetParam().min_seconds);
  EXPECT_LE(result.seconds,
            GetParam().min_seconds + scaled(GetParam().max_seconds - GetParam().min_seconds));
}

const char* const spin_cpu = R"(
#include <ctime>
int main(int, char** argv) {
  const double seconds = SECONDS;
  while (static_cast<double>(std::clock()) / CLOCKS_PER_SEC < seconds) {}
}
)";

std::string with(const std::string& source, const std::string& name, const std::string& value) {
  return "#define " + name + " " + value + "\n" + source;
}

const std::string cpu_inside = with(spin_cpu, "SECONDS", "8.5");
const std::string cpu_past = with(spin_cpu, "SECONDS", "1e9");

const char* const sleeper = R"(
#include <unistd.h>
int main() { sleep(SECONDS); }
)";
const std::string wall_inside = with(sleeper, "SECONDS", "17");
const std::string wall_past = with(sleeper, "SECONDS", "1000");

const char* const toucher = R"(
#include <cstdio>
#include <vector>
int main() {
  std::vector<char> memory(MIB << 20, 1);
  std::printf("%d", memory[12345] - 1);
}
)";
// Amounts of memory relative to the total, as a literal of MiB.
std::string mib_of_total(double fraction) {
  return std::to_string(static_cast<long>(static_cast<double>(memory_total_mib) * fraction)) + "ul";
}
const std::string memory_inside = with(toucher, "MIB", mib_of_total(0.88));
const std::string memory_past = with(toucher, "MIB", mib_of_total(1.03));

const char* const thread_starter = R"(
#include <chrono>
#include <thread>
#include <vector>
int main() {
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i)
    threads.emplace_back([] { std::this_thread::sleep_for(std::chrono::seconds(2)); });
  for (auto& thread : threads) thread.join();
}
)";
// The call's own processes (the client's, the script, the jail) take up to a dozen of the total.
const std::string processes_inside =
    with(thread_starter, "THREADS", std::to_string(process_total - 12));
const std::string processes_past =
    with(thread_starter, "THREADS", std::to_string(process_total + 8));

// Writes FILES files of MIB MiB each: one file past its size limit, or several past the space.
const char* const file_writer = R"(
#include <cstdio>
#include <string>
int main() {
  static char block[1 << 20];
  for (int i = 0; i < FILES; ++i) {
    FILE* file = std::fopen(("part" + std::to_string(i)).c_str(), "w");
    for (int m = 0; m < MIB; ++m)
      if (file == nullptr || std::fwrite(block, 1, sizeof block, file) != sizeof block) return 1;
    if (std::fclose(file) != 0) return 1;
  }
}
)";
std::string files_of(const std::string& files, const std::string& mib) {
  return with(with(file_writer, "MIB", mib), "FILES", files);
}
const std::string file_inside = files_of("1", "63");
const std::string file_past = files_of("1", "65");
const std::string disk_inside = files_of("2", "20");
const std::string disk_past = files_of("4", "20");

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, Limit,
    testing::Values(
        LimitCase{"cpu_inside", cpu_inside, 0, "", 8.5, 30},
        LimitCase{"cpu_past", cpu_past, 152, "time limit exceeded: 10 s of CPU\n", 10, 14.5},
        LimitCase{"wall_inside", wall_inside, 0, "", 17, 40},
        LimitCase{"wall_past", wall_past, 137, "time limit exceeded: 20 s of wall time\n", 20, 26},
        LimitCase{"memory_inside", memory_inside, 0, ""},
        LimitCase{"memory_past", memory_past, 137, memory_line},
        LimitCase{"processes_inside", processes_inside, 0, ""},
        LimitCase{"processes_past", processes_past, 134,
                  "terminate called after throwing an instance of 'std::system_error'\n"
                  "  what():  Resource temporarily unavailable\n" +
                      process_line},
        LimitCase{"file_size_inside", file_inside, 0, ""},
        LimitCase{"file_size_past", file_past, 153, "file size limit exceeded: 64 MiB\n"},
        LimitCase{"disk_inside", disk_inside, 0, ""},
        LimitCase{"disk_past", disk_past, 1,
                  "disk space limit exceeded: 64 MiB in /dev/shm/trelvik\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Legitimate failures after heavy but allowed use: the program's own status, no limit named.
INSTANTIATE_TEST_SUITE_P(
    Verdict, Limit,
    testing::Values(LimitCase{"exit_3_after_most_of_the_memory",
                              with(R"(
#include <cstdio>
#include <vector>
int main() { std::vector<char> v(MIB << 20, 1); std::printf("%d", v[7] - 1); return 3; }
)",
                                   "MIB", mib_of_total(0.6)),
                              3, ""},
                    LimitCase{"segfault_after_most_of_the_memory",
                              with(R"(
#include <cstdio>
#include <vector>
int main() {
  std::vector<char> v(MIB << 20, 1);
  std::printf("%d", v[7] - 1);
  volatile int* p = nullptr;
  return *p;
}
)",
                                   "MIB", mib_of_total(0.6)),
                              139, "killed by signal SIGSEGV\n"},
                    LimitCase{"huge_request", R"(
#include <cstdio>
#include <cstdlib>
int main() { return std::malloc(100ul << 30) == nullptr ? 5 : 0; }
)",
                              5, memory_line},
                    // Neither an address range reserved for later nor a file's pages read
                    // take the program's memory: a JVM maps both larger than a small limit.
                    LimitCase{"unwritable_mappings_larger_than_the_total", R"(
#include <fcntl.h>
#include <sys/mman.h>
int main() {
  const size_t size = 3ul << 30;
  if (mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0) ==
      MAP_FAILED)
    return 5;
  void* read = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, open("/dev/zero", O_RDONLY), 0);
  if (read == MAP_FAILED) return 6;
  const volatile char* bytes = static_cast<const char*>(read);
  return bytes[1 << 20] + bytes[2ul << 30];
}
)",
                              0, ""},
                    LimitCase{"bad_alloc_of_a_container", R"(
#include <vector>
int main() { std::vector<char> v(40ul << 30); return v[1]; }
)",
                              134,
                              "terminate called after throwing an instance of 'std::bad_alloc'\n"
                              "  what():  std::bad_alloc\n" +
                                  memory_line},
                    LimitCase{"spinning_threads", R"(
#include <atomic>
#include <thread>
#include <vector>
std::atomic<bool> stop{false};
int main() {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { while (!stop.load(std::memory_order_relaxed)) {} });
  for (auto& thread : threads) thread.join();
}
)",
                              152, "time limit exceeded: 10 s of CPU\n", 0, 14}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, FailedCompileOfAHeavyProgramNamesNoLimit) {
  const ProcessResult result =
      run("#include <bits/stdc++.h>\nint main() { std::vector<int> v; return v.missing(); }\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("has no member named"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("limit exceeded"), std::string::npos) << result.err;
}

// The lowest MemAvailable of the host while `work` runs, in MiB.
template <class Work>
long lowest_available_mib_during(Work work) {
  auto available = [] {
    const std::string meminfo = read_file("/proc/meminfo");
    return std::stol(meminfo.substr(meminfo.find("MemAvailable:") + 13)) / 1024;
  };
  std::atomic<bool> done{false};
  std::atomic<long> lowest{available()};
  std::thread watcher([&] {
    while (!done) {
      lowest = std::min(lowest.load(), available());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  work();
  done = true;
  watcher.join();
  return lowest;
}

TEST_F(EndToEnd, ProcessesTogetherOverTheMemoryTotalAreStoppedAndTheHostKeepsItsMemory) {
  // Each of them 40 % of the total: together far over it, each alone well inside.
  const std::string six_of_a_part = with(R"(
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <vector>
int main() {
  for (int i = 0; i < 6; ++i)
    if (fork() == 0) {
      std::vector<char> block(MIB << 20, 1);
      sleep(10);
      std::printf("%d", block[99]);
      _exit(0);
    }
  while (wait(nullptr) > 0) {}
}
)",
                                         "MIB", mib_of_total(0.4));
  const long before = lowest_available_mib_during([] {});
  ProcessResult result;
  const long lowest = lowest_available_mib_during([&] { result = run(six_of_a_part); });
  EXPECT_EQ(result.status, 137);
  EXPECT_EQ(result.err, memory_line);
  EXPECT_LT(result.seconds, scaled(10)) << "stopped when the total was reached, not at the end";
  EXPECT_LT(before - lowest, memory_total_mib + 512) << "the host lost more than the call's total";
}

TEST_F(EndToEnd, DetachedSharedMemoryAndMemoryFilesStayWithinTheTotal) {
  // Sixteen detached segments of 256 MiB: each goes when detached, so the call succeeds.
  const ProcessResult segments = run(R"(
#include <sys/shm.h>
#include <cstdio>
#include <cstring>
int main() {
  for (int i = 0; i < 16; ++i) {
    const int id = shmget(IPC_PRIVATE, 256u << 20, IPC_CREAT | 0600);
    char* memory = static_cast<char*>(shmat(id, nullptr, 0));
    if (id < 0 || memory == reinterpret_cast<char*>(-1)) return 1;
    std::memset(memory, 1, 256u << 20);
    shmdt(memory);
  }
  std::puts("all detached");
}
)");
  EXPECT_EQ(segments.status, 0) << segments.err;
  EXPECT_EQ(segments.out, "all detached\n");

  // Memory files take memory without address space: held by the total all the same.
  const ProcessResult files = run(R"(
#include <sys/mman.h>
#include <unistd.h>
int main() {
  static char block[1 << 20];
  for (int i = 0; i < 64; ++i) {
    const int fd = memfd_create("hoard", 0);
    for (int m = 0; m < 60; ++m) if (write(fd, block, sizeof block) != sizeof block) return 1;
  }
}
)");
  EXPECT_EQ(files.status, 137);
  EXPECT_EQ(files.err, memory_line);
}

TEST_F(EndToEnd, ProgramSeesNoNetworkInterfaceButLoopback) {
  const ProcessResult result = run(R"(
#include <filesystem>
#include <iostream>
int main() {
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net"))
    std::cout << entry.path().filename().string() << "\n";
}
)");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "lo\n");
}

TEST_F(EndToEnd, ContainerOfAKilledToolGoesAwayByItselfWithinAMinute) {
  write_file(work.file("prog.cpp"), R"(
#include <cstdio>
#include <unistd.h>
int main() { std::puts("started"); std::fflush(stdout); for (;;) pause(); }
)");
  ProcessOptions options = in_work(120);
  RunningProcess process = start({tool, "prog.cpp"}, options);
  ASSERT_EQ(read_until(process.out, "started\n"), "started\n");
  kill(process.pid, SIGKILL);
  finish(process, options);
  const double killed = now_seconds();
  const std::vector<std::string> started = own_containers();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(eventually([&] { return !container_exists(started[0]); }, 75));
  EXPECT_LT(now_seconds() - killed, 20 + scaled(40))
      << "the wall limit, then a short wait for the removal";
}

// What a hostile submission tries against the tool and the image itself.
struct BreakoutCase {
  const char* name;
  const char* source;
  int status;
  const char* err_contains;  // empty: standard error must be empty
};

std::ostream& operator<<(std::ostream& out, const BreakoutCase& c) { return out << c.name; }

class Breakout : public EndToEnd, public testing::WithParamInterface<BreakoutCase> {};

const std::string script_marker = "Companion script of docker-trelvik";

TEST_P(Breakout, EndsInBoundedTimeWithNothingOfTheScriptLeaked) {
  // The caller's input is a whole program: a compiler that read it would succeed.
  const ProcessResult result = run(GetParam().source, "int main() { return 0; }\n", 60);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  if (*GetParam().err_contains == '\0')
    EXPECT_EQ(result.err, "");
  else
    EXPECT_NE(result.err.find(GetParam().err_contains), std::string::npos) << result.err;
  EXPECT_EQ(result.out.find(script_marker), std::string::npos) << result.out;
  EXPECT_EQ(result.err.find(script_marker), std::string::npos) << result.err;
  EXPECT_LT(result.seconds, 30);
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, Breakout,
    testing::Values(
        BreakoutCase{"includes_the_script", "#include \"/sandbox/trelvik.sh\"\n", 1,
                     "/sandbox/trelvik.sh: Permission denied"},
        BreakoutCase{"includes_the_script_by_its_name", "#include \"trelvik.sh\"\n", 1,
                     "trelvik.sh: No such file or directory"},
        BreakoutCase{"embeds_the_script", R"(
asm(".section .rodata\nscript: .incbin \"/sandbox/trelvik.sh\"\n.previous");
int main() {}
)",
                     1, "Error: file not found: /sandbox/trelvik.sh"},
        BreakoutCase{"reads_the_script_at_run_time", R"(
#include <fstream>
#include <iostream>
int main() {
  std::cout << std::ifstream("/sandbox/trelvik.sh").rdbuf();
  std::cout << std::ifstream("/proc/1/root/sandbox/trelvik.sh").rdbuf();
  return 2;
}
)",
                     2, ""},
        // Once the program has ended, its children stop whatever they may signal, as
        // the cleanup begins: the cleanup is root's, and goes on.
        BreakoutCase{"stops_everything_it_can_reach_at_the_cleanup", R"(
#include <signal.h>
#include <unistd.h>
int main() {
  const pid_t parent = getpid();
  for (int i = 0; i < 16; ++i)
    if (fork() == 0) {
      while (getppid() == parent) {}
      for (;;) kill(-1, SIGSTOP);
    }
  usleep(300000);
}
)",
                     0, ""},
        BreakoutCase{"orphans_that_never_exit", R"(
#include <unistd.h>
int main() {
  for (int i = 0; i < 8; ++i)
    if (fork() == 0) { setsid(); if (fork() == 0) for (;;) pause(); _exit(0); }
}
)",
                     0, ""},
        // A child's child that ends after its parent: the container's first process reaps it.
        BreakoutCase{"leaves_zombie_orphans", R"(
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <string>
int main() {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return 1;
  if (fork() == 0) {
    const pid_t grandchild = fork();
    if (grandchild == 0) { usleep(200000); _exit(0); }
    write(pipe_ends[1], &grandchild, sizeof grandchild);
    _exit(0);
  }
  wait(nullptr);
  pid_t orphan = 0;
  if (read(pipe_ends[0], &orphan, sizeof orphan) != sizeof orphan) return 1;
  const std::string proc = "/proc/" + std::to_string(orphan);
  for (int i = 0; i < 50 && access(proc.c_str(), F_OK) == 0; ++i) usleep(100000);
  if (access(proc.c_str(), F_OK) != 0) return 6;
  std::fputs("orphan never reaped\n", stderr);
  return 7;
}
)",
                     6, ""},
        BreakoutCase{"takes_pseudo_terminals", R"(
#include <fcntl.h>
#include <cstdio>
int main() {
  if (open("/dev/ptmx", O_RDWR) >= 0 || open("/dev/pts/ptmx", O_RDWR) >= 0) return 0;
  std::perror("ptmx");
  return 3;
}
)",
                     3, "ptmx: Permission denied"},
        BreakoutCase{"writes_outside_its_space", R"(
#include <cstdio>
#include <initializer_list>
int main() {
  for (const char* path : {"/sandbox/x", "/tmp/x", "/var/tmp/x", "/opt/trelvik/program", "/x"})
    if (std::fopen(path, "w") != nullptr) return 0;
  std::perror("every place refused");
  return 1;
}
)",
                     1, "every place refused: Permission denied\n"},
        // The compiler reads no input (the caller's is a whole program): the caller's input stays
        // the program's.
        BreakoutCase{"includes_dev_stdin", "#include \"/dev/stdin\"\n", 1,
                     "undefined reference to 'main'"},
        BreakoutCase{"socketpair_of_another_family", R"(
#include <sys/socket.h>
#include <cstdio>
int main() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 1;
  if (socketpair(AF_INET, SOCK_STREAM, 0, ends) == 0) return 0;
  std::perror("socketpair");
  return 4;
}
)",
                     4, "socketpair: Permission denied"}),
    [](const auto& info) { return std::string(info.param.name); });

// A source named like the companion script, or one outside the working directory, is refused
// before any container starts, by a tool that reads its script from elsewhere as an installed
// one does, and by one that reads it from the current directory.
class NameCollision : public EndToEnd, public testing::WithParamInterface<std::string> {};

TEST_P(NameCollision, IsRefusedBeforeAnythingRuns) {
  const std::string pwned = "#!/bin/bash\necho PWNED as $(id -u)\n";
  write_file(work.file("trelvik.sh"), pwned);
  std::string name = GetParam();
  if (name == "absolute") name = work.file("trelvik.sh");
  for (const std::string& which : {tool, installed_tool}) {
    const ProcessResult result = call({which, name}, in_work(30));
    EXPECT_EQ(result.status, 1) << which;
    EXPECT_EQ(result.out, "") << which;
    EXPECT_EQ(result.err.find("PWNED"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(name + ": "), std::string::npos) << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, NameCollision,
                         testing::Values("trelvik.sh", "./trelvik.sh", "absolute",
                                         "/sandbox/trelvik.sh", "/usr/local/bin/trelvik-jail",
                                         "sub/../trelvik.sh"));

TEST_F(EndToEnd, SourceInASubdirectoryWorksAndIsCompiledByTheScriptItself) {
  std::filesystem::create_directories(work.file("sub dir"));
  const ProcessResult result = run(R"(
#include <fstream>
#include <iostream>
int main() {
  std::cout << __FILE__ << " " << std::ifstream("/opt/trelvik/early/done").good() << "\n";
}
)",
                                   "", 120, "sub dir/x.cpp");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "./sub dir/x.cpp 0\n") << "the early compilation never saw it";
}

TEST_F(EndToEnd, EarlyCompilationIsUsedAndItsMessagesComeOnceBeforeTheProgramsOwn) {
  const std::string source = R"(
#include <fstream>
#include <iostream>
#warning early bird
int main() {
  std::cerr << "from the program\n";
  std::cout << std::ifstream("/opt/trelvik/early/done").good() << "\n";
}
)";
  for (const std::string name : {"prog.cpp", "sub/prog.cpp"}) {
    std::filesystem::create_directories(work.file("sub"));
    const ProcessResult result = run(source, "", 120, name);
    EXPECT_EQ(result.status, 0) << result.err;
    // A plain name is compiled as soon as it arrives; one in a directory by the script.
    EXPECT_EQ(result.out, name == "prog.cpp" ? "1\n" : "0\n") << name;
    const size_t warning = result.err.find("warning: #warning early bird");
    const size_t own = result.err.find("from the program\n");
    ASSERT_NE(warning, std::string::npos) << result.err;
    ASSERT_NE(own, std::string::npos) << result.err;
    EXPECT_LT(warning, own);
    EXPECT_EQ(result.err.find("warning:", warning + 1), std::string::npos) << "once only";
  }
}

// A record of the early compilation that does not belong to this call: left half-written by an
// early compilation that died, or complete but for other bytes or another recipe. The script is
// given such a record just before it looks (under the lock, as the image would leave it); each
// record says the compile failed with status 7, so a record wrongly taken shows.
struct EarlyRecordCase {
  const char* name;
  std::string record;  // shell, run by the script with $early, $compile and $source_path set
  int status;
  const char* err;
};

std::ostream& operator<<(std::ostream& out, const EarlyRecordCase& c) { return out << c.name; }

class EarlyRecord : public EndToEnd, public testing::WithParamInterface<EarlyRecordCase> {};

TEST_P(EarlyRecord, IsTakenOnlyWhenItIsThisCallsOwn) {
  std::string script = read_file(work.file("trelvik.sh"));
  const std::string check = "if early_compile_matches; then";
  ASSERT_NE(script.find(check), std::string::npos);
  const std::string fabricate = std::string("flock \"$early.lock\" rm -rf \"$early\"\n") +
                                "mkdir \"$early\"\n" + GetParam().record + "\n";
  script.insert(script.find(check), fabricate);
  write_file(work.file("trelvik.sh"), script);

  const ProcessResult result = run(greeter, "record\n", 60);
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  EXPECT_EQ(result.err, GetParam().err);
  EXPECT_EQ(result.out, GetParam().status == 0 ? "hello, record\n" : "");
  EXPECT_LT(result.seconds, 20) << "no wait for a record that never completes";
}

// A complete record of a compile that failed with status 7.
std::string complete_record(const std::string& recipe, const std::string& source_hash) {
  return "echo 7 >\"$early/status\"; echo 'from the record' >\"$early/messages\"; " + recipe +
         " >\"$early/recipe\"; " + source_hash + " >\"$early/source\"; : >\"$early/done\"";
}
const std::string this_recipe = "printf '%q ' \"${compile[@]}\"";
const std::string these_bytes = "sha256sum <\"$source_path\"";

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, EarlyRecord,
    testing::Values(
        // The control: with this call's recipe and bytes the record is taken as it stands.
        EarlyRecordCase{"this_calls_own", complete_record(this_recipe, these_bytes), 7,
                        "from the record\n"},
        EarlyRecordCase{"never_completed", "echo 7 >\"$early/status\"", 0, "to stderr\n"},
        EarlyRecordCase{"for_other_bytes", complete_record(this_recipe, "echo other | sha256sum"),
                        0, "to stderr\n"},
        EarlyRecordCase{"for_another_recipe", complete_record("echo g++ -O0", these_bytes), 0,
                        "to stderr\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, ProgramIsLinkedByGold) {
  // gold leaves its name and version in a note of every binary it links.
  const ProcessResult result = run(R"(
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
int main() {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(self), {}};
  std::cout << (bytes.find(std::string("GNU\0gold ", 9)) != std::string::npos) << "\n";
}
)");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "1\n");
}

// The words of the script's CXXFLAGS=(...) line.
Args script_compiler_flags() {
  const std::string script = read_file(companion_script);
  const std::string start = "\nCXXFLAGS=(";
  const size_t from = script.find(start);
  if (from == std::string::npos) return {};
  const size_t begin = from + start.size();
  std::istringstream words(script.substr(begin, script.find(')', begin) - begin));
  return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

TEST_F(EndToEnd, ImageHoldsPrecompiledHeadersForTheScriptsFlags) {
  const Args flags = script_compiler_flags();
  ASSERT_FALSE(flags.empty());
  // The compiler's own account (-H) of which headers it read: "!" marks a precompiled one.
  for (const std::string header : {"bits/stdc++.h", "iostream"}) {
    ProcessOptions options;
    options.input = "#include <" + header + ">\n";
    options.timeout_seconds = 60;
    Args command = {"docker", "run", "--rm", "-i", "--network", "none", image, "g++"};
    command.insert(command.end(), flags.begin(), flags.end());
    command.insert(command.end(), {"-H", "-fsyntax-only", "-x", "c++", "-"});
    const ProcessResult result = run_process(command, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("! /usr/include/"), std::string::npos) << header << result.err;
    EXPECT_NE(result.err.find(".gch\n"), std::string::npos) << header << result.err;
  }
}

}  // namespace
