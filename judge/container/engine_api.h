// Starting a source's container through the Docker engine's API on its local socket, where the
// client's `run` would cost more than the container itself: the client adds, for every container
// with a network namespace of its own, an OCI hook that starts the whole engine binary once more
// (libnetwork-setkey), about 200 ms of CPU a container. The API's NetworkDisabled keeps the
// namespace (the runtime makes it, with only a loopback) and drops the hook. Everywhere else (a
// remote engine, a context, podman, a run option this does not know) the client starts it.
#pragma once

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

}  // namespace judge
