// Stop signals (Ctrl-C, Ctrl-\, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM) do not end the tool
// at once. They are recorded, the step under way is stopped when it may be, and the tool removes
// its container before it ends, with 128 + signal. SIGPIPE does not end it: a write of its own to
// a closed standard error fails, and the call goes on.
#pragma once

#include <sys/types.h>

// Catches the stop signals from now on, except those the tool was started with ignored (nohup,
// a background job of a script), which stay ignored; and SIGPIPE.
void catch_stop_signals();

// The first stop signal caught, or 0 when none has arrived.
int caught_stop_signal();

// From now on a stop signal kills `child` (0: no child); kills it at once when one has already
// been caught. The launcher registers every child that may be stopped half-way.
void stop_on_signal(pid_t child);

// From now on no signal kills anything: the removal of the container must run to its end.
void hold_stop_signals();
