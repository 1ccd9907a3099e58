// The jail as a function: what the trelvik-jail command does (its arguments, its exit status,
// its report: jail.cpp tells all), for a process that is to become it without an exec.
#pragma once

namespace jail {

// Runs the jail with `argv` as its command line (argv[0] its name) and returns its exit status;
// ends the process itself where the sandbox fails. The calling process becomes the jail: it
// is to be a fresh fork that does nothing after, single-threaded, with its standard streams
// those of the jail and nothing buffered in stdio that it must not write.
int run(int argc, char* argv[]);

}  // namespace jail
