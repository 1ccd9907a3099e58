// Starting external programs without a shell: a program path and an explicit argument list, so
// no argument is ever split, expanded or re-parsed.
#pragma once

#include <string>
#include <vector>

// Replaces the process image with `cmd`, given `args` after the program name. Returns only when
// execv fails, with its result (-1) and errno set.
int my_exec(std::string cmd, std::vector<std::string> args);

// Runs `cmd` in a child and waits for it. A non-empty `in`, `out` or `err` names the host file
// that becomes the child's standard input, output (truncated) or error; an empty one leaves the
// tool's own stream. Returns the child's exit status, 128 + signal for a child that a signal
// ended, 1 when the child could not set up a stream or start the program.
int my_system(std::string cmd, std::vector<std::string> args, std::string in, std::string out,
              std::string err);
int my_system(std::string cmd, std::vector<std::string> args);

// Runs `cmd` in a child and returns everything it wrote to its standard output. A non-empty `in`
// names the host file that becomes its standard input. Standard error stays the tool's, unless
// `err` is given: then everything the child wrote there is returned in *err.
std::string my_popen(std::string cmd, std::vector<std::string> args, std::string in = "",
                     std::string* err = nullptr);
