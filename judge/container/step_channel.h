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

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace judge {

// Starts the serve step of the script at `script` (its path in the container) in the container
// `id`, through the API on `socket`: the channel once the server says it serves, or -1.
int open_step_channel(const std::string& socket, const std::string& id, const std::string& script);

// Asks the server on `channel` for one step: `words` (the step, the source's name, the
// interpreter or "-", then the variables the step is to have) with the bytes of the host file
// `input` (empty: none) on its standard input. The step's report, with what it wrote on standard
// error passed on to `err_fd`; nullopt where the channel failed, the report is longer than
// `limit`, or `stop` (asked at least every tenth of a second) ended the wait.
std::optional<std::string> ask_step(int channel, const std::vector<std::string>& words,
                                    const std::string& input, size_t limit, int err_fd,
                                    const std::function<bool()>& stop);

}  // namespace judge
