#include "engine.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "container_client.h"
#include "engine_api.h"
#include "launcher.h"
#include "sandbox_container.h"
#include "sandbox_user.h"
#include "settings.h"
#include "stop_signals.h"

namespace judge {
namespace {

// The first line of the file `path` (a client's messages); empty when there is none.
std::string first_line_of(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// This machine's boot: processes of another boot, or of another machine, are none of its.
std::string boot_id() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

// When the process `pid` started, in clock ticks since the boot (its stat's 22nd field); empty
// where there is no such process. A process id used again has another start.
std::string start_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return "";
  std::istringstream fields(stat.substr(name_end + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  return field;
}

}  // namespace

const char* const creator_label = "trelvik.creator";

std::string creator_of_this_process() {
  const std::string pid = std::to_string(getpid());
  return boot_id() + "/" + pid + "/" + start_of(pid);
}

Engine build_engine() {
  // The client's configuration and environment stay as they are for the judge's whole run.
  return Engine{docker, local_engine_socket(docker), verbose};
}

std::string start_container(const Engine& engine, const std::string& image,
                            const std::string& life_seconds,
                            const std::vector<std::string>& judge_options, uid_t* uid) {
  const std::string& socket = engine.socket;
  const std::vector<std::string> command = {"sleep", life_seconds};
  const std::string creator = std::string(creator_label) + "=" + creator_of_this_process();
  const auto with_judges = [&](std::vector<std::string> options) {
    // The id of the try that starts it: each try's options hold its own.
    if (uid != nullptr) *uid = sandbox_uid_in(options).value_or(0);
    options.insert(options.end(), judge_options.begin(), judge_options.end());
    options.insert(options.end(), {"--label", creator});
    return options;
  };
  const auto with_the_client = [&](const std::vector<std::string>& user_options,
                                   std::string* message) {
    std::string id = docker_run(image, command[0], {life_seconds}, user_options, message);
    if (engine.trace && !id.empty()) std::fprintf(stderr, "docker_id: %s\n", id.c_str());
    return id;
  };
  if (socket.empty()) {
    return start_sandbox_container(
        image, life_seconds,
        [&](const std::vector<std::string>& sandbox_options, std::string* message) {
          return with_the_client(with_judges(sandbox_options), message);
        });
  }
  const auto through_api = [&](const std::vector<std::string>& sandbox_options,
                               std::string* message) -> std::string {
    const std::vector<std::string> user_options = with_judges(sandbox_options);
    const std::optional<CreateRequest> request =
        create_request(container_run_options(user_options), image, command);
    // No request for these options, or no answer at all (the socket is not the engine the
    // client would reach): the client decides.
    const ApiAnswer created =
        request
            ? api_request(socket, "POST", "/containers/create?name=" + request->name, request->body)
            : ApiAnswer{};
    if (created.status == 0) return with_the_client(user_options, message);
    const nlohmann::json answer = nlohmann::json::parse(created.body, nullptr, false);
    const std::string engine_said = engine_message(created);
    if (created.status != 201 || !answer.is_object() || !answer.contains("Id") ||
        !answer["Id"].is_string()) {
      // A name in use says so as the client's message would: the caller tries the next id.
      *message =
          "docker-trelvik-judge: the engine did not create the container: " + engine_said + "\n";
      return "";
    }
    std::string id = answer["Id"];
    // Traced once it exists: a judge killed before its start leaves it created (see
    // remove_abandoned_containers).
    if (engine.trace) std::fprintf(stderr, "docker_id: %s\n", id.c_str());
    const ApiAnswer started = api_request(socket, "POST", "/containers/" + id + "/start", "");
    if (started.status == 204 || started.status == 304) return id;
    *message =
        "docker-trelvik-judge: the engine did not start the container: " + started.body + "\n";
    remove_container(engine, id);
    return "";
  };
  return start_sandbox_container(image, life_seconds, through_api);
}

int exec_in(const Engine& engine, const std::string& id, const std::vector<std::string>& args,
            const std::string& out, const ExecPlace& place) {
  if (!engine.socket.empty()) {
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out_fd >= 0) {
      const std::optional<int> status =
          api_exec(engine.socket, id, args, place, out_fd, STDERR_FILENO,
                   [] { return caught_stop_signal() != 0; });
      close(out_fd);
      if (status) return *status;
    }
  }
  std::vector<std::string> request = {"exec", "-i"};
  for (const std::string& variable : place.env) request.insert(request.end(), {"--env", variable});
  request.push_back(id);
  request.insert(request.end(), args.begin(), args.end());
  return my_system(engine.client, request, place.input.empty() ? "/dev/null" : place.input, out,
                   "");
}

std::string copy_in(const Engine& engine, const std::string& id,
                    const std::vector<TarEntry>& entries, const std::string& directory,
                    const std::string& messages) {
  std::string failed = "the files could not be copied into the container";
  int archive = -1;
  const pid_t writer = start_tar_writer(entries, &archive);
  if (writer < 0) return failed;
  // Through the API where the engine has a socket that answers, else with the client.
  const std::optional<std::string> through_api =
      !engine.socket.empty() ? api_copy(engine.socket, id, directory, archive) : std::nullopt;
  const int status = through_api
                         ? (through_api->empty() ? 0 : 1)
                         : my_system(engine.client, {"cp", "-", id + ":" + directory},
                                     "/dev/fd/" + std::to_string(archive), "/dev/null", messages);
  close(archive);
  int written = 1;
  while (waitpid(writer, &written, 0) < 0 && errno == EINTR) {
  }
  if (status == 0 && WIFEXITED(written) && WEXITSTATUS(written) == 0) return "";
  const std::string line = through_api ? *through_api : first_line_of(messages);
  return line.empty() ? failed : failed + ": " + line;
}

namespace {

// One try of the memory total: through the API where the engine has a socket that answers, else
// with the client. Its error line, or empty.
std::optional<std::string> try_memory_total(const Engine& engine, const std::string& id, long mib,
                                            const std::string& messages) {
  if (!engine.socket.empty()) {
    const long long bytes = static_cast<long long>(mib) << 20;
    const ApiAnswer answer =
        api_request(engine.socket, "POST", "/containers/" + id + "/update",
                    nlohmann::json{{"Memory", bytes}, {"MemorySwap", bytes}}.dump());
    if (answer.status == 200) return std::nullopt;
    if (answer.status != 0) return engine_message(answer);
  }
  const std::string memory = std::to_string(mib) + "m";
  if (my_system(engine.client, {"update", "--memory", memory, "--memory-swap", memory, id},
                "/dev/null", "/dev/null", messages) == 0)
    return std::nullopt;
  return first_line_of(messages);
}

}  // namespace

std::string set_memory_total(const Engine& engine, const std::string& id, long mib,
                             const std::string& messages) {
  // The engine has set the control group's limit when its update succeeds: no read-back, which
  // cost every source a request (and each run's jail reads the limit in force from the group
  // itself). The kernel must first reclaim what the compiler left above the new total, which it
  // may refuse while it is busy: a few tries.
  std::string line;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) {
      const timespec pause{0, 200L * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    const std::optional<std::string> failed = try_memory_total(engine, id, mib, messages);
    if (!failed) return "";
    line = *failed;
  }
  return line.empty() ? "the container's memory total stayed as it was" : line;
}

bool rename_container(const Engine& engine, const std::string& id, const std::string& name) {
  if (!engine.socket.empty()) {
    const int status =
        api_request(engine.socket, "POST", "/containers/" + id + "/rename?name=" + name, "").status;
    if (status != 0) return status == 204;
  }
  return my_system(engine.client, {"rename", id, name}, "/dev/null", "/dev/null", "") == 0;
}

void remove_container(const Engine& engine, const std::string& id) {
  // Gone already (404) is removed too; no answer at all, and the client tries.
  if (!engine.socket.empty()) {
    const int status =
        api_request(engine.socket, "DELETE", "/containers/" + id + "?force=1&v=1", "").status;
    if (status == 204 || status == 404) return;
  }
  my_system(engine.client, {"rm", "-f", id}, "/dev/null", "/dev/null", "");
}

void remove_abandoned_containers(const Engine& engine) {
  if (engine.socket.empty()) return;
  const nlohmann::json filters = {{"label", {creator_label}}, {"status", {"created"}}};
  std::string query;
  for (const unsigned char c : filters.dump())
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.') {
      query += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      query += escaped;
    }
  const ApiAnswer listed =
      api_request(engine.socket, "GET", "/containers/json?all=1&filters=" + query, "");
  const nlohmann::json containers = nlohmann::json::parse(listed.body, nullptr, false);
  if (listed.status != 200 || !containers.is_array()) return;
  const std::string boot = boot_id();
  for (const nlohmann::json& container : containers) {
    if (!container.is_object() || !container.contains("Id") || !container["Id"].is_string() ||
        !container.contains("Labels") || !container["Labels"].is_object() ||
        !container["Labels"].contains(creator_label) ||
        !container["Labels"][creator_label].is_string())
      continue;
    // "BOOT/PID/START": of this boot, and no process PID that started then.
    const std::string creator = container["Labels"][creator_label];
    const size_t first = creator.find('/'), second = creator.find('/', first + 1);
    if (first == std::string::npos || second == std::string::npos ||
        creator.substr(0, first) != boot)
      continue;
    const std::string pid = creator.substr(first + 1, second - first - 1);
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (start_of(pid) == creator.substr(second + 1)) continue;
    remove_container(engine, container["Id"]);
  }
}

}  // namespace judge
