// The tool against the real engine and the real image, as a user meets it. Every case checks
// that no container of the image is left behind.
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
#include <ostream>
#include <stdexcept>
#include <thread>

#include "support/subprocess.h"

namespace {

using Args = std::vector<std::string>;

const std::string tool = TOOL;
const std::string image = "ferrowin/build-essential";

std::string containers_of_image() {
  return run_process({"docker", "ps", "-aq", "--filter", "ancestor=" + image}).out;
}

class EndToEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const ProcessResult info = run_process({"docker", "image", "inspect", image});
    ASSERT_EQ(info.status, 0) << "the engine must answer and hold " << image
                              << ": run scripts/engine.sh and sandbox/build-image.sh";
  }

  void SetUp() override {
    ASSERT_EQ(containers_of_image(), "") << "containers from an earlier run are in the way";
    std::filesystem::copy_file(COMPANION_SCRIPT, work.file("trelvik.sh"));
  }

  void TearDown() override {
    EXPECT_EQ(containers_of_image(), "") << "a container was left behind";
  }

  ProcessResult run(const std::string& source, const std::string& input = "", double timeout = 120,
                    const std::string& name = "prog.cpp") const {
    write_file(work.file(name), source);
    ProcessOptions options = in_work(timeout);
    options.input = input;
    return run_process({tool, name}, options);
  }

  ProcessOptions in_work(double timeout = 120) const {
    ProcessOptions options;
    options.cwd = work.path();
    options.timeout_seconds = timeout;
    return options;
  }

  TempDir work;
};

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
  const char* err_contains;
};

std::ostream& operator<<(std::ostream& out, const StatusCase& c) { return out << c.name; }

class ExitStatus : public EndToEnd, public testing::WithParamInterface<StatusCase> {};

TEST_P(ExitStatus, TellsHowTheCallEnded) {
  const ProcessResult result = run(GetParam().source);
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  EXPECT_NE(result.err.find(GetParam().err_contains), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, ExitStatus,
    testing::Values(StatusCase{"program_status", "int main() { return 3; }", 3, ""},
                    StatusCase{"compile_error", "int main() { return undeclared; }", 1,
                               "was not declared in this scope"},
                    StatusCase{"crash", "int main() { volatile int* p = nullptr; return *p; }", 139,
                               "killed by signal SIGSEGV\n"},
                    StatusCase{"abort", "#include <cstdlib>\nint main() { std::abort(); }", 134,
                               "killed by signal SIGABRT\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, CompilerMessagesAppearOnceBeforeTheProgramRuns) {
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

// Reads from `fd` until `expected` has arrived, or 60 s have passed.
std::string read_until(int fd, const std::string& expected) {
  std::string seen;
  const double deadline = now_seconds() + 60;
  while (seen.find(expected) == std::string::npos && now_seconds() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    seen.append(chunk, static_cast<size_t>(n));
  }
  return seen;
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
  RunningProcess process = start_process({tool, "prog.cpp"}, options);
  for (const std::string word : {"one", "two", "three"}) {
    const std::string line = word + "\n";
    ASSERT_EQ(write(process.in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    EXPECT_EQ(read_until(process.out, "got " + line), "got " + line);
  }
  close(process.in);
  process.in = -1;
  const ProcessResult result = finish_process(process, options);
  EXPECT_EQ(result.status, 0) << result.err;
}

TEST_F(EndToEnd, ReaderThatClosesEarlyEndsTheCallPromptly) {
  write_file(work.file("yes.cpp"), R"(
#include <cstdio>
int main() { for (;;) std::puts("y"); }
)");
  const ProcessResult result =
      run_process({"/bin/bash", "-c", "'" + tool + "' yes.cpp | head -n 3"}, in_work(60));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.out, "y\ny\ny\n");
  EXPECT_LT(result.seconds, 15);
}

TEST_F(EndToEnd, MissingSourceOrDirectoryIsAClearError) {
  ProcessResult result = run_process({tool, "missing.cpp"}, in_work());
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find("missing.cpp: No such file or directory\n"), std::string::npos)
      << result.err;

  std::filesystem::create_directory(work.file("dir.cpp"));
  result = run_process({tool, "dir.cpp"}, in_work());
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find("dir.cpp: Is a directory\n"), std::string::npos) << result.err;
}

TEST_F(EndToEnd, SourceBytesReachTheContainerUnchanged) {
  // A program that prints its own source as the container holds it: CR LF line ends, a tab,
  // UTF-8, a byte that is no UTF-8 in a comment, no line end at the very end.
  const std::string source =
      "#include <fstream>\r\n#include <iostream>\r\n"
      "// caf\xc3\xa9 \xff\t$HOME `id` 'q' \"dq\" \\\r\n\r\n"
      "int main() { std::cout << std::ifstream(\"/sandbox/prog.cpp\").rdbuf(); }";
  const ProcessResult result = run(source);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out == source) << result.out;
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
  RunningProcess process = start_process({tool, "prog.cpp"}, options);
  ASSERT_EQ(read_until(process.out, "started\n"), "started\n");
  const double sent = now_seconds();
  kill(GetParam().whole_group ? -process.pid : process.pid, GetParam().sig);
  const ProcessResult result = finish_process(process, options);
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
    calls.push_back(std::async(std::launch::async, [options] {
      return run_process({tool, "prog.cpp"}, options);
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
  const ProcessResult result = run_process({tool, "prog.cpp"}, options);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "hello, proxy\n");
  EXPECT_GE(second_socket.connections(), 6) << "every client command went through DOCKER_HOST";
}

// Hostile programs, each stopped inside the sandbox by the limit that its row names.
struct HostileCase {
  const char* name;
  const char* source;
  const char* message;  // the line that names the limit
};

std::ostream& operator<<(std::ostream& out, const HostileCase& c) { return out << c.name; }

const HostileCase cpu_loop{"cpu_loop", "int main() { for (volatile long i = 0;; i = i + 1) {} }",
                           "time limit exceeded: 10 s of CPU\n"};
const HostileCase fork_bomb{"fork_bomb", "#include <unistd.h>\nint main() { for (;;) fork(); }",
                            "process limit exceeded: 64 processes\n"};
const HostileCase memory_bomb{"memory_bomb", R"(
#include <cstring>
int main() {
  for (;;) {
    char* block = new char[1 << 20];
    std::memset(block, 1, 1 << 20);
  }
}
)",
                              "memory limit exceeded: 1024 MiB\n"};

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
                    "process limit exceeded: 64 processes\n"},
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
    std::fwrite(block, 1, sizeof block, file);
    std::fclose(file);
  }
}
)",
                    "disk space limit exceeded: 64 MiB in /dev/shm/trelvik\n"},
        HostileCase{"writes_outside_its_space", R"(
#include <cstdio>
#include <initializer_list>
int main() {
  for (const char* path : {"/sandbox/x", "/tmp/x", "/var/tmp/x", "/opt/trelvik/program", "/x"})
    if (std::fopen(path, "w") != nullptr) return 0;
  std::perror("every place refused");
  return 1;
}
)",
                    "every place refused: Permission denied\n"},
        HostileCase{"includes_dev_zero", "#include \"/dev/zero\"\n",
                    "compiler: memory limit exceeded: 2048 MiB\n"},
        HostileCase{"includes_dev_stdin", "#include \"/dev/stdin\"\n", "undefined reference to "},
        HostileCase{"exploding_templates", R"(
#include <utility>
template <int N, class T> struct Grow { using type = typename Grow<N - 1, std::pair<T, T>>::type; };
template <class T> struct Grow<0, T> { using type = T; };
int main() { Grow<60, int>::type value{}; (void)value; }
)",
                    "compiler: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, ProgramRunsAsItsOwnUnprivilegedUserWithoutNetwork) {
  const ProcessResult result = run(R"(
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
int main() {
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
  EXPECT_GE(uid, 1000000000L);
  EXPECT_NE(out.find("CapEff:\t0000000000000000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("CapBnd:\t0000000000000000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("NoNewPrivs:\t1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("script readable: 0\nsource readable: 1\n"), std::string::npos) << out;
  for (int domain : {AF_INET, AF_INET6, AF_PACKET, AF_NETLINK})
    EXPECT_NE(out.find("socket " + std::to_string(domain) + ": Permission denied\n"),
              std::string::npos)
        << out;
  EXPECT_NE(out.find("unix socket: 1\n"), std::string::npos) << out;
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
  std::filesystem::copy_file(COMPANION_SCRIPT, other.file("trelvik.sh"));
  write_file(work.file("bomb.cpp"), fork_bomb.source);
  write_file(other.file("bomb.cpp"), memory_bomb.source);
  write_file(work.file("greeter.cpp"), greeter);
  ProcessOptions in_other = in_work(120);
  in_other.cwd = other.path();

  auto first = std::async(std::launch::async, [&] {
    return run_process({tool, "bomb.cpp"}, in_work(120));
  });
  auto second = std::async(std::launch::async, [&] {
    return run_process({tool, "bomb.cpp"}, in_other);
  });
  std::this_thread::sleep_for(std::chrono::seconds(4));  // both bombs are going off by now

  ProcessOptions with_input = in_work(120);
  with_input.input = "neighbour\n";
  const ProcessResult normal = run_process({tool, "greeter.cpp"}, with_input);
  EXPECT_EQ(normal.status, 0) << normal.err;
  EXPECT_EQ(normal.out, "hello, neighbour\n");
  EXPECT_LT(run_process({"/bin/true"}).seconds, 1.0) << "the host answers at once";

  const ProcessResult bombed = first.get();
  EXPECT_NE(bombed.err.find(fork_bomb.message), std::string::npos) << bombed.err;
  const ProcessResult starved = second.get();
  EXPECT_NE(starved.err.find(memory_bomb.message), std::string::npos) << starved.err;
}

}  // namespace
