// Passing one descriptor from the program's process, before it execs, to the jail.
#pragma once

namespace descriptor_channel {

// Sends `fd` over the Unix socket `channel`.
void send(int channel, int fd);

// The descriptor that came over `channel`, close-on-exec, or -1 when none came.
int receive(int channel);

}  // namespace descriptor_channel
