// The tool's own standard streams, as the caller left them.
#pragma once

// Opens /dev/null in the place of standard input, output or error where the caller closed it, so
// that nothing the tool opens later lands on descriptor 0, 1 or 2: the client must not take the
// engine's socket for its standard output, nor a copy's source for its standard input. Call it
// before anything else opens a descriptor. Returns false when /dev/null cannot be opened.
bool fill_closed_standard_streams();
