// The program's standard error through a pipe that the jail drains: the first bytes pass on to
// the jail's own standard error, the rest is read and dropped. What a program prints there then
// counts toward none of its limits (a file's size, the disk), and a flood of it costs the caller
// nothing but the excerpt.
#pragma once

#include <cstdint>

namespace stderr_excerpt {

struct Excerpt {
  int read_end = -1;   // the jail's end; -1 once the program's side has closed
  int write_end = -1;  // the program's standard error until it execs
  int64_t left = 0;    // bytes still to pass on
};

// A pipe for an excerpt of `bytes`; false (errno set) when none could be made.
bool open(int64_t bytes, Excerpt& excerpt);

// In the program's process: makes the pipe its standard error.
bool become_stderr(Excerpt& excerpt);

// In the jail, after the fork: keeps its own end alone.
void close_write_end(Excerpt& excerpt);

// Reads what is there without waiting: passes on what the excerpt still takes to `to`, drops
// the rest. Closes the read end when every writer has gone.
void drain(Excerpt& excerpt, int to);

// After every process of the program has ended: the rest, and the read end closed.
void finish(Excerpt& excerpt, int to);

}  // namespace stderr_excerpt
