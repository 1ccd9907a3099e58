// The engine the judge's containers run on, found once for the whole command and handed down to
// every step that reaches it: the build's client, the engine's API socket where the client would
// reach the engine on this machine through one, and the trace. Each request a source's judging
// makes of the engine (start, copy in, exec, memory total, removal) is one function here.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "engine_api.h"
#include "tar_stream.h"

namespace judge {

struct Engine {
  std::string client;  // the engine's client: an absolute path, never looked up
  std::string socket;  // the engine's API socket (local_engine_socket), or empty: the client only
  bool trace = false;  // each container's identifier on standard error
};

// The engine of this build: the client the tool's calls use, its socket as the client's
// configuration and environment give it now, and the build's trace.
Engine build_engine();

// Starts the sandbox container as start_sandbox_container does (a sandbox user id not in use,
// `sleep life`) with `judge_options` after the run options: through the API where the engine
// has a socket, else (and for an option the API request does not know) with the client, which
// is the build's. Its identifier, or empty; its sandbox user id into `uid` where given.
std::string start_container(const Engine& engine, const std::string& image,
                            const std::string& life_seconds,
                            const std::vector<std::string>& judge_options, uid_t* uid = nullptr);

// Runs `args` (the command first) in the container as `place` says (its variables, and its
// standard input: the file `place.input`, or nothing), its standard output into the file `out`:
// through the API where the engine has a socket that takes it, else with the client. Its exit
// status (the client's); -1 where a stop signal ended the wait.
int exec_in(const Engine& engine, const std::string& id, const std::vector<std::string>& args,
            const std::string& out, const ExecPlace& place = {});

// Gives the container `id` the name `name`: through the API where the engine has a socket, else
// with the client. Whether it has it; false too where another container has that name (the engine
// refuses a second container of one name).
bool rename_container(const Engine& engine, const std::string& id, const std::string& name);

// Copies `entries` into `directory` of the container, in their order, with one request: a child
// of this process writes them as a tar archive into a pipe that the API request (or, where the
// engine has no socket that answers, the client) reads. Why it could not (with the engine's
// reason, or the client's own first line of error, kept in the file `messages`), or empty.
std::string copy_in(const Engine& engine, const std::string& id,
                    const std::vector<TarEntry>& entries, const std::string& directory,
                    const std::string& messages);

// Sets the container's memory total, swap included, to `mib`, through the API where the engine
// has a socket (the client where that does not answer); why it could not (the engine's message,
// or the client's first line of error, kept in the file `messages`), or empty.
std::string set_memory_total(const Engine& engine, const std::string& id, long mib,
                             const std::string& messages);

// Removes the container, running or not, and any anonymous volume of its: through the API where
// the engine has a socket, else with the client.
void remove_container(const Engine& engine, const std::string& id);

// A judge killed between a container's creation and its start leaves a container that never
// runs the image's init, so nothing ends it. Each container start_container makes carries its
// creator's label (this machine's boot, the process and its start time); this removes, through
// the API, every container of such a label that was created and never started and whose creator
// on this machine is gone. Never one of another machine's, nor one whose creator still runs.
// Where the engine has no socket, nothing.
extern const char* const creator_label;
std::string creator_of_this_process();  // the label's value: "BOOT/PID/START"
void remove_abandoned_containers(const Engine& engine);

}  // namespace judge
