#include "sandbox_container.h"

#include <cstdio>

#include "container_client.h"
#include "sandbox_user.h"
#include "stop_signals.h"

namespace {
constexpr size_t sandbox_uid_tries = 16;
}

std::string start_sandbox_container(const std::string& image, const std::string& keep_alive_seconds,
                                    const ContainerStarter& start) {
  for (const uid_t uid : sandbox_uid_candidates(sandbox_uid_tries)) {
    std::string client_message;
    std::string docker_id = start ? start(sandbox_user_run_options(uid), &client_message)
                                  : docker_run(image, "sleep", {keep_alive_seconds},
                                               sandbox_user_run_options(uid), &client_message);
    if (!docker_id.empty() || caught_stop_signal() != 0 || !name_is_taken(client_message)) {
      std::fputs(client_message.c_str(), stderr);  // the client's warnings, or why it failed
      return docker_id;
    }
  }
  std::fprintf(stderr,
               "docker-trelvik: the %zu sandbox user ids tried are all in use by other calls on "
               "this engine\n",
               sandbox_uid_tries);
  return "";
}
