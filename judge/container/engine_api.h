// Starting a source's container through the Docker engine's API on its local socket, where the
// client's `run` would cost more than the container itself: the client adds, for every container
// with a network namespace of its own, an OCI hook that starts the whole engine binary once more
// (libnetwork-setkey), about 200 ms of CPU a container. The API's NetworkDisabled keeps the
// namespace (the runtime makes it, with only a loopback) and drops the hook. Everywhere else (a
// remote engine, a context, podman, a run option this does not know) the client starts it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace judge {

// The body of POST /containers/create for `docker run -d` with `run_options` (the client's
// flags, each with its value), image `image` and command `command`, and the name it asks for
// (empty: none); nullopt when an option is one this does not translate.
struct CreateRequest {
  std::string body;
  std::string name;
};
std::optional<CreateRequest> create_request(const std::vector<std::string>& run_options,
                                            const std::string& image,
                                            const std::vector<std::string>& command);

// The engine's socket when the client would reach Docker on this machine through one (no
// DOCKER_HOST but a unix:// one, no context, a client named docker); empty otherwise.
std::string local_engine_socket(const std::string& client);

// What an API request returned: its HTTP status (0: no answer) and body.
struct ApiAnswer {
  int status = 0;
  std::string body;
};
ApiAnswer api_request(const std::string& socket, const std::string& method, const std::string& path,
                      const std::string& body);

// The engine's message in an answer's body (its JSON "message"), or the body as it is.
std::string engine_message(const ApiAnswer& answer);

// How a command of `docker exec` runs: the variables it adds to the container's (each
// "NAME=VALUE"), and the host file whose bytes are its standard input (empty: none).
struct ExecPlace {
  std::vector<std::string> env;
  std::string input;
};

// Runs `command` in the container `id` as `docker exec` does (no terminal), as `place` says,
// through the API: `place.input` on its standard input, which then ends (nothing where there is
// none), its standard output into `out_fd`, its standard error into `err_fd`. `stop` is asked
// at least every tenth of a second and ends the wait where it says so (-1; the command goes on
// until its container is removed). Its exit status; nullopt where the engine did not take the
// exec (the client then runs it).
std::optional<int> api_exec(const std::string& socket, const std::string& id,
                            const std::vector<std::string>& command, const ExecPlace& place,
                            int out_fd, int err_fd, const std::function<bool()>& stop);

// Copies the tar archive read from `tar_fd` into `directory` of the container `id` as the
// client's `cp -` does, through the API, sent as it is read. Empty when it is there; the
// engine's reason where it was refused; nullopt where the socket did not answer (nothing was
// read: the client may still take it).
std::optional<std::string> api_copy(const std::string& socket, const std::string& id,
                                    const std::string& directory, int tar_fd);

// Starts `command` in the container `id` as an attached exec with the variables `env` (and an
// open standard input where `with_input`): the connection on which the engine answers, its head
// still to read, then the command's streams as frames (see demultiplex); -1 where the engine did
// not take it. Beside it, the exec's identifier.
struct AttachedExec {
  int fd = -1;
  std::string id;
};
AttachedExec start_attached_exec(const std::string& socket, const std::string& id,
                                 const std::vector<std::string>& command,
                                 const std::vector<std::string>& env, bool with_input);

// Hands each whole frame at the start of `pending` (an attached stream of the API: standard
// output and standard error in frames) to `take` with its stream (2: standard error, else
// standard output) and its bytes, and drops them from it; a frame not yet whole stays. The
// bytes taken.
size_t take_frames(std::string& pending,
                   const std::function<void(int stream, const char* data, size_t size)>& take);

// take_frames, each frame written to `out_fd` or `err_fd`.
size_t demultiplex(std::string& pending, int out_fd, int err_fd);

// Sends all `size` bytes of `data` on the connection `fd` (a peer gone is a failure, not a
// signal); whether they went.
bool send_all(int fd, const char* data, size_t size);

}  // namespace judge
