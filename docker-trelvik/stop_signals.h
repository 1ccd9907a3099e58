// Ctrl-C, SIGTERM and SIGHUP do not end the tool at once. They are recorded, the step under way
// is stopped when it may be, and the tool removes its container before it ends.
#pragma once

#include <sys/types.h>

// Catches SIGINT, SIGTERM and SIGHUP from now on, except those the tool was started with
// ignored (nohup, a background job of a script), which stay ignored.
void catch_stop_signals();

// The first stop signal caught, or 0 when none has arrived.
int caught_stop_signal();

// From now on a stop signal kills `child` (0: no child); kills it at once when one has already
// been caught. The launcher registers every child that may be stopped half-way.
void stop_on_signal(pid_t child);

// From now on no signal kills anything: the removal of the container must run to its end.
void hold_stop_signals();
