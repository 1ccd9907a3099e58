// A container's step server: the companion script's serve step, one attached exec that runs the
// steps the judge asks for, one after another, so that a later source's steps cost the engine no
// exec of their own (an exec costs the engine, its runtime and the kernel more than a small
// source's compile). Its connection, the channel, is held by the batch and passes to each
// source's process in turn; one process asks one step at a time.
//
// On the channel: "step BYTES STEP NAME PYTHON VARIABLE...", then BYTES of the step's standard
// input; the answer is "report BYTES", then the step's report, all on the server's standard
// output. What the steps write on standard error comes between.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace judge {

// Starts `command` (the serve step, or a command that ends by becoming it) in the container `id`,
// through the API on `socket`, with "BYTES" and a line end, then BYTES read from `input_fd` on
// its standard input first where `input_fd` is given (a container's first files, which the
// command unpacks before it serves): the channel once the server says it serves, or -1.
int open_step_channel(const std::string& socket, const std::string& id,
                      const std::vector<std::string>& command, int input_fd = -1,
                      uint64_t input_size = 0);

// Asks the server on `channel` for one step: `words` (the step, the source's name, the
// interpreter or "-", then the variables the step is to have) with the bytes of the host file
// `input` (empty: none) on its standard input. The step's report, with what it wrote on standard
// error passed on to `err_fd`; nullopt where the channel failed, the report is longer than
// `limit`, or `stop` (asked at least every tenth of a second) ended the wait.
std::optional<std::string> ask_step(int channel, const std::vector<std::string>& words,
                                    const std::string& input, size_t limit, int err_fd,
                                    const std::function<bool()>& stop);

}  // namespace judge
