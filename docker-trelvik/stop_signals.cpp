#include "stop_signals.h"

#include <cerrno>
#include <csignal>

namespace {

volatile sig_atomic_t caught = 0;
volatile sig_atomic_t stoppable_child = 0;
volatile sig_atomic_t holding = 0;

void kill_stoppable_child() {
  if (holding == 0 && stoppable_child > 0) kill(static_cast<pid_t>(stoppable_child), SIGKILL);
}

void on_stop_signal(int sig) {
  const int saved_errno = errno;
  if (caught == 0) caught = sig;
  kill_stoppable_child();
  errno = saved_errno;
}

// Every signal whose default action would end the tool and that a caller or a terminal sends to
// stop a command; the tool's own faults (SIGSEGV and the like) are not among them.
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

// The tool writes only diagnostics of its own, to standard error: when that is a pipe whose
// reader has gone, the write fails and the call goes on to its cleanup. Caught rather than
// ignored, so that the client starts with the default action, as Go programs expect.
void on_broken_pipe(int) {}

}  // namespace

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : stop_signals) sigaddset(&action.sa_mask, sig);
  action.sa_flags = 0;  // no SA_RESTART: a blocking wait returns EINTR and looks again
  for (int sig : stop_signals) {
    struct sigaction previous {};
    if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
  struct sigaction broken_pipe {};
  broken_pipe.sa_handler = on_broken_pipe;
  sigemptyset(&broken_pipe.sa_mask);
  sigaction(SIGPIPE, &broken_pipe, nullptr);
}

int caught_stop_signal() { return caught; }

void stop_on_signal(pid_t child) {
  stoppable_child = child;
  // A signal that came before the child existed must still stop it.
  if (caught != 0) kill_stoppable_child();
}

void hold_stop_signals() { holding = 1; }
