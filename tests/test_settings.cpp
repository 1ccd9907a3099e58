// The settings the library tests run with: the fake client, and the trace as each test binary
// is built.
#include "settings.h"

const std::string trelvik = "trelvik.sh";
const std::string bin_dir;
const std::string docker = FAKE_DOCKER;
const bool verbose = TEST_VERBOSE;
const std::string memory_total_mib = "2048";
const std::string process_total = "72";
