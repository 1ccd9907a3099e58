#include "engine_api.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace judge {
namespace {

// "64m", "2048m", "1g", "512k", "100": bytes; -1 for a size the client would refuse.
long long size_in_bytes(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long long number = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || errno != 0 || number < 0) return -1;
  const std::string unit = end;
  if (unit.empty() || unit == "b") return number;
  if (unit == "k") return number << 10;
  if (unit == "m") return number << 20;
  if (unit == "g") return number << 30;
  return -1;
}

// Reads the whole answer of a request sent with "Connection: close".
ApiAnswer read_answer(int fd) {
  std::string raw;
  char buffer[8192];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    raw.append(buffer, static_cast<size_t>(got));
  }
  ApiAnswer answer;
  const size_t head_end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos) return answer;
  answer.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
  std::string head = raw.substr(0, head_end);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string body = raw.substr(head_end + 4);
  if (head.find("transfer-encoding: chunked") == std::string::npos) {
    answer.body = std::move(body);
    return answer;
  }
  // Chunks: a size in hex, a line end, that many bytes, a line end; size 0 ends them.
  size_t at = 0;
  while (at < body.size()) {
    const size_t line_end = body.find("\r\n", at);
    if (line_end == std::string::npos) break;
    const size_t size = std::strtoul(body.substr(at, line_end - at).c_str(), nullptr, 16);
    if (size == 0 || line_end + 2 + size > body.size()) break;
    answer.body.append(body, line_end + 2, size);
    at = line_end + 2 + size + 2;
  }
  return answer;
}

}  // namespace

std::optional<CreateRequest> create_request(const std::vector<std::string>& run_options,
                                            const std::string& image,
                                            const std::vector<std::string>& command) {
  nlohmann::json config = {{"Image", image},
                           {"Cmd", command},
                           {"Labels", nlohmann::json::object()},
                           {"Env", nlohmann::json::array()}};
  // What the client's run sets where no option says otherwise.
  nlohmann::json host = {{"RestartPolicy", {{"Name", "no"}, {"MaximumRetryCount", 0}}},
                         {"PortBindings", nlohmann::json::object()}};
  CreateRequest request;
  for (size_t i = 0; i < run_options.size(); ++i) {
    const std::string& option = run_options[i];
    if (option == "--rm") {
      host["AutoRemove"] = true;
      continue;
    }
    if (i + 1 >= run_options.size()) return std::nullopt;
    const std::string& value = run_options[++i];
    const size_t equals = value.find('=');
    if (option == "--label") {
      config["Labels"][value.substr(0, equals)] =
          equals == std::string::npos ? "" : value.substr(equals + 1);
    } else if (option == "--name") {
      request.name = value;
    } else if (option == "--env") {
      config["Env"].push_back(value);
    } else if (option == "--network" && value == "none") {
      // The runtime still makes the container a network namespace of its own, loopback alone.
      host["NetworkMode"] = "none";
      config["NetworkDisabled"] = true;
    } else if (option == "--memory" || option == "--memory-swap" || option == "--shm-size") {
      const long long bytes = size_in_bytes(value);
      if (bytes <= 0) return std::nullopt;
      host[option == "--memory"     ? "Memory"
           : option == "--shm-size" ? "ShmSize"
                                    : "MemorySwap"] = bytes;
    } else if (option == "--pids-limit") {
      const long long limit = size_in_bytes(value);
      if (limit <= 0) return std::nullopt;
      host["PidsLimit"] = limit;
    } else if (option == "--cap-drop" || option == "--cap-add" || option == "--security-opt") {
      host[option == "--cap-drop"  ? "CapDrop"
           : option == "--cap-add" ? "CapAdd"
                                   : "SecurityOpt"]
          .push_back(value);
    } else if (option == "--ipc") {
      host["IpcMode"] = value;
    } else if (option == "--tmpfs" && value.find(':') != std::string::npos) {
      host["Tmpfs"][value.substr(0, value.find(':'))] = value.substr(value.find(':') + 1);
    } else if (option == "--sysctl" && equals != std::string::npos) {
      host["Sysctls"][value.substr(0, equals)] = value.substr(equals + 1);
    } else {
      return std::nullopt;
    }
  }
  config["HostConfig"] = host;
  request.body = config.dump();
  return request;
}

std::string local_engine_socket(const std::string& client) {
  if (std::filesystem::path(client).filename() != "docker") return "";
  const char* context = std::getenv("DOCKER_CONTEXT");
  if (context != nullptr && *context != '\0' && std::string(context) != "default") return "";
  // A context chosen in the client's configuration would send it elsewhere.
  const char* config_dir = std::getenv("DOCKER_CONFIG");
  const char* home = std::getenv("HOME");
  const std::filesystem::path config =
      config_dir != nullptr
          ? std::filesystem::path(config_dir) / "config.json"
          : std::filesystem::path(home != nullptr ? home : "/") / ".docker" / "config.json";
  std::error_code ignored;
  if (std::filesystem::exists(config, ignored)) {
    try {
      std::FILE* file = std::fopen(config.c_str(), "r");
      if (file == nullptr) return "";
      const nlohmann::json settings = nlohmann::json::parse(file, nullptr, false);
      std::fclose(file);
      if (settings.is_discarded()) return "";
      if (settings.contains("currentContext") && settings["currentContext"] != "default") return "";
    } catch (const std::exception&) {
      return "";
    }
  }
  const char* host = std::getenv("DOCKER_HOST");
  if (host == nullptr || *host == '\0') return "/var/run/docker.sock";
  const std::string given = host;
  return given.rfind("unix://", 0) == 0 ? given.substr(7) : "";
}

ApiAnswer api_request(const std::string& socket_path, const std::string& method,
                      const std::string& path, const std::string& body) {
  ApiAnswer none;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) return none;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return none;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return none;
  }
  std::string request = method;
  request.append(" ").append(path).append(" HTTP/1.1\r\nHost: docker\r\nConnection: close\r\n");
  if (!body.empty())
    request.append("Content-Type: application/json\r\nContent-Length: ")
        .append(std::to_string(body.size()))
        .append("\r\n");
  request.append("\r\n").append(body);
  for (size_t sent = 0; sent < request.size();) {
    const ssize_t wrote = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      close(fd);
      return none;
    }
    sent += static_cast<size_t>(wrote);
  }
  ApiAnswer answer = read_answer(fd);
  close(fd);
  return answer;
}

}  // namespace judge
