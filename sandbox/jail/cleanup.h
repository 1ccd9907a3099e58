// The end of a phase: nothing of the program's user may outlive it.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cleanup {

// Kills every process of `uid` in this process namespace, whatever state its threads are in
// (running, stopped, a leader that has exited while its other threads run on, one being
// forked), and returns true once none of them has a live thread left; false when some still do
// after `seconds`. Done as root, process by process through process descriptors: the program's
// processes cannot signal, stop or outrun it, and a reused process id is never hit.
//
// `sweeper`, when it has a process, is asked first to kill them all at once, and is reaped. The
// caller must be the subreaper of every process of `uid` it started (each earlier run's having
// been ended the same way): where no child of the caller is left, living or not, none of them
// lives. A kept sweeper (its starter's child) is then not asked at all; otherwise, once the sweep
// was made and no child is left, the processes are not looked through.
struct Sweeper;
bool kill_all_of(uid_t uid, double seconds, Sweeper& sweeper);

// A process of `uid`, forked before the program starts, that kills every process of `uid` in
// the namespace at once when asked: kill(-1) walks the process list under the kernel's lock, so
// no fork slips past it however fast the program forks and however little CPU the cleanup gets
// (a host loaded with fork bombs starved the process-by-process cleanup of the time it needed).
// The program can kill or stop it, being of its user; the process-by-process cleanup then does
// the work alone. It is not dumpable (the program cannot trace it) and holds no descriptor but
// its trigger. `pid` is -1 when it could not be started.
struct Sweeper {
  pid_t pid = -1;
  int trigger = -1;   // closed: sweep; a kept one's socket: a byte sent asks, one back answers
  bool kept = false;  // see start_kept_sweeper
};
Sweeper start_sweeper(uid_t uid);

// A sweeper for run after run of `uid`, started by a process that starts their jails (each a
// fork of its own): it sweeps each time it is asked, answers, and waits for the next ask; it
// ends when its trigger closes, or with the process that started it. It is not a child of the
// jails it serves, which neither reap nor close it; its starter reaps it. Its descriptors are
// closed on exec, so no program holds them. As a sweeper started for one run, it holds no
// other descriptor, is not dumpable, and may be killed or stopped by the program: the jail
// then does the work alone (its look through every process kills one that did not answer), and
// its starter starts another for the next run.
Sweeper start_kept_sweeper(uid_t uid);

// Reaps the child `pid`, waiting `seconds` at most (0: one look); fills `status` and `usage`
// where given. False when it has not ended by then, or is no child of this process.
bool reap_within(pid_t pid, double seconds, int* status = nullptr, rusage* usage = nullptr);

// CPU time of the processes of `uid` now in this process namespace, theirs and that of the
// children they reaped, in nanoseconds. What the namespace's first process reaped of them is
// not counted.
int64_t cpu_nanoseconds_of(uid_t uid);

// The System V message queues and semaphore sets of `uid`, from the text of /proc/sysvipc/msg or
// /proc/sysvipc/sem: the ids of those it owns or created.
std::vector<int> ipc_objects_of(const std::string& table, uid_t uid);

// Removes every System V message queue and semaphore set of `uid` in this IPC namespace: they
// outlive their processes, would carry state from one run to the next, and a queue's messages
// pin kernel memory. (Shared memory segments go with their last user: the engine sets
// kernel.shm_rmid_forced.) Only their owner may remove them without CAP_SYS_ADMIN, so a child
// that becomes `uid` does it, when there is any. Returns false when some are left.
bool remove_ipc_objects_of(uid_t uid);

}  // namespace cleanup
