// Settings of the tool. They are fixed when the tool is built (see the CMake cache variables
// TRELVIK_SCRIPT, TRELVIK_BIN_DIR, TRELVIK_DOCKER, TRELVIK_VERBOSE, TRELVIK_MEMORY and
// TRELVIK_PROCESSES); nothing on the command line, in the environment or in a file changes them.
#pragma once

#include <string>

// File name of the companion script, on the host (after bin_dir) and inside the container.
extern const std::string trelvik;
// Directory prefix of the companion script on the host; joined to trelvik as it is, so a
// non-empty value ends with "/".
extern const std::string bin_dir;
// Absolute path of the container engine's client; never looked up on the search path.
extern const std::string docker;
// Trace every launch and the container identifier on standard error.
extern const bool verbose;
// MiB of memory, swap included, that one call's container may use in total, compiler and
// program together; held by the engine's memory control group.
extern const std::string memory_total_mib;
// Processes and threads that one call's container may hold at once; held by the engine's pids
// control group.
extern const std::string process_total;
