// The jail as a function: what the trelvik-jail command does (its arguments, its exit status,
// its report: jail.cpp tells all), for a process that is to become it without an exec.
#pragma once

#include <sys/types.h>

#include "cleanup.h"

namespace jail {

// Runs the jail with `argv` as its command line (argv[0] its name) and returns its exit status;
// ends the process itself where the sandbox fails. The calling process becomes the jail: it
// is to be a fresh fork that does nothing after, single-threaded, with its standard streams
// those of the jail and nothing buffered in stdio that it must not write.
int run(int argc, char* argv[]);

// A sweeper that the caller keeps for the runs of `uid` (cleanup::start_kept_sweeper), each run a
// fork of the caller's: the run asks it instead of starting one of its own, where the run is
// `uid`'s and counts the container's CPU time (a sweeper's own time would count in a user's).
struct KeptSweeper {
  uid_t uid = 0;
  cleanup::Sweeper sweeper;
};
int run(int argc, char* argv[], const KeptSweeper& kept);

}  // namespace jail
