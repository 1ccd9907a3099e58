// The cleanup's sweeper alone, without the process-by-process pass after it: one kill(-1) by a
// process of the program's user ends every process of that user, however they fork, stop or
// wait. Run as root (the sweeper becomes the user); bounded processes of a spare user, each of
// which ends by itself within 20 s should the sweep fail.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cleanup.h"

namespace {

// User ids that no account and no call of the tool's has: one for each case, which the test
// runner may run at once (a sweep ends every process of its user).
constexpr uid_t spare_uid = 64997;
constexpr uid_t other_spare_uid = 64996;
constexpr uid_t third_spare_uid = 64995;

// The processes of `uid` that are not zombies, by their ids.
std::vector<pid_t> live_processes_of(uid_t uid) {
  std::vector<pid_t> live;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line, state;
    uid_t real = 0;
    bool ours = false;
    while (std::getline(status, line)) {
      std::istringstream fields(line);
      std::string key;
      fields >> key;
      if (key == "State:") fields >> state;
      if (key == "Uid:" && (fields >> real) && real == uid) ours = true;
    }
    if (ours && state != "Z") live.push_back(std::stoi(name));
  }
  return live;
}

// Becomes `uid` and then does `what` until killed; ends by itself after 20 s.
void as_user(uid_t uid, void (*what)()) {
  const pid_t child = fork();
  if (child != 0) return;
  alarm(20);
  // As an exec'd program would: no descriptor of the test's, the sweeper's trigger least of all.
  syscall(SYS_close_range, 3, ~0U, 0);
  if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
    _exit(1);
  what();
  _exit(0);
}

TEST(Sweeper, AloneEndsEveryProcessOfTheUser) {
  if (geteuid() != 0) GTEST_SKIP() << "the sweeper changes user: root only";
  ASSERT_TRUE(live_processes_of(spare_uid).empty()) << "uid " << spare_uid << " is in use";
  cleanup::Sweeper sweeper = cleanup::start_sweeper(spare_uid);
  ASSERT_GT(sweeper.pid, 0);
  // Forkers whose children come and go, sleepers, a stopped one, and a tree three deep.
  for (int i = 0; i < 4; ++i)
    as_user(spare_uid, [] {
      for (;;) {
        const pid_t short_lived = fork();
        if (short_lived == 0) _exit(0);
        if (short_lived > 0) waitpid(short_lived, nullptr, 0);
      }
    });
  for (int i = 0; i < 4; ++i) as_user(spare_uid, [] { pause(); });
  as_user(spare_uid, [] { raise(SIGSTOP); });
  as_user(spare_uid, [] {
    for (int depth = 0; depth < 3; ++depth)
      if (fork() != 0) break;
    pause();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (live_processes_of(spare_uid).size() < 14 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(live_processes_of(spare_uid).size(), 14u);

  // The sweep alone: the trigger closed, the sweeper reaped, no pass after it.
  close(sweeper.trigger);
  EXPECT_TRUE(cleanup::reap_within(sweeper.pid, 5));
  std::vector<pid_t> left;
  for (int look = 0; look < 100; ++look) {
    left = live_processes_of(spare_uid);
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(left.empty()) << left.size() << " processes outlived the sweep";

  // Whatever the result, nothing of the test's is left behind.
  cleanup::Sweeper none;
  cleanup::kill_all_of(spare_uid, 5, none);
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// The whole cleanup, with its sweeper: it returns once nothing of the user lives, also where
// the user's processes are children of the caller, living or not yet reaped.
TEST(Sweeper, TheCleanupReturnsOnlyWhenNoProcessOfTheUserLives) {
  if (geteuid() != 0) GTEST_SKIP() << "the sweeper changes user: root only";
  ASSERT_TRUE(live_processes_of(other_spare_uid).empty())
      << "uid " << other_spare_uid << " is in use";
  cleanup::Sweeper sweeper = cleanup::start_sweeper(other_spare_uid);
  ASSERT_GT(sweeper.pid, 0);
  for (int i = 0; i < 3; ++i) as_user(other_spare_uid, [] { pause(); });
  as_user(other_spare_uid, [] {
    for (int depth = 0; depth < 3; ++depth)
      if (fork() != 0) break;
    pause();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (live_processes_of(other_spare_uid).size() < 7 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(live_processes_of(other_spare_uid).size(), 7u);

  EXPECT_TRUE(cleanup::kill_all_of(other_spare_uid, 5, sweeper));
  EXPECT_TRUE(live_processes_of(other_spare_uid).empty());
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// A kept sweeper: it sweeps each time it is asked, outlives its sweeps (the cleanup spares the
// one that answered), and ends when its socket closes.
TEST(Sweeper, AKeptOneSweepsEachTimeAndEndsWithItsSocket) {
  if (geteuid() != 0) GTEST_SKIP() << "the sweeper changes user: root only";
  ASSERT_TRUE(live_processes_of(third_spare_uid).empty())
      << "uid " << third_spare_uid << " is in use";
  const cleanup::Sweeper kept = cleanup::start_kept_sweeper(third_spare_uid);
  ASSERT_GT(kept.pid, 0);
  ASSERT_TRUE(kept.kept);
  for (int run = 0; run < 2; ++run) {
    for (int i = 0; i < 3; ++i) as_user(third_spare_uid, [] { pause(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (live_processes_of(third_spare_uid).size() < 4 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(live_processes_of(third_spare_uid).size(), 4u) << "run " << run;
    cleanup::Sweeper for_this_run = kept;
    EXPECT_TRUE(cleanup::kill_all_of(third_spare_uid, 5, for_this_run)) << "run " << run;
    EXPECT_EQ(live_processes_of(third_spare_uid), std::vector<pid_t>{kept.pid}) << "run " << run;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
  close(kept.trigger);
  EXPECT_TRUE(cleanup::reap_within(kept.pid, 5));
  EXPECT_TRUE(live_processes_of(third_spare_uid).empty());
}

}  // namespace
