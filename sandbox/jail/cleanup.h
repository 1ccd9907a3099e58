// The end of a phase: nothing of the program's user may outlive it.
#pragma once

#include <sys/types.h>

namespace cleanup {

// Kills every process of `uid` in this process namespace, and returns once none is left
// running. Done as root, process by process through process descriptors: the program's
// processes cannot signal, stop or outrun it, and a reused process id is never hit.
void kill_all_of(uid_t uid);

}  // namespace cleanup
