// What the jail needs of the container before it runs anything in it: the image's init as the
// first process, and the devices shared across the host closed to the program. Set up by
// trelvik-init; checked here, so that a container that is not so refuses the call instead of
// running it less confined.
#pragma once

#include <string>

namespace container_state {

// Why the container cannot hold a program, or empty when it can. `proc` and `dev` are where
// the process and device file systems are mounted ("/proc", "/dev").
std::string problem(const std::string& proc, const std::string& dev);

}  // namespace container_state
