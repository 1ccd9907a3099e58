// The end of a phase: nothing of the program's user may outlive it.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace cleanup {

// Kills every process of `uid` in this process namespace, whatever state its threads are in
// (running, stopped, a leader that has exited while its other threads run on, one being
// forked), and returns true once none of them has a live thread left; false when some still do
// after `seconds`. Done as root, process by process through process descriptors: the program's
// processes cannot signal, stop or outrun it, and a reused process id is never hit.
bool kill_all_of(uid_t uid, double seconds);

// CPU time of the processes of `uid` now in this process namespace, theirs and that of the
// children they reaped, in nanoseconds. What the namespace's first process reaped of them is
// not counted.
int64_t cpu_nanoseconds_of(uid_t uid);

}  // namespace cleanup
