#include "engine_api.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "tar_stream.h"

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

namespace {

// A connection to the engine's socket, or -1.
int connect_to(const std::string& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends all of `data` on the connection `fd`; whether it went.
bool send_all(int fd, const std::string& data) {
  return judge::send_all(fd, data.data(), data.size());
}

// Sends a request of `method` on `path` with the JSON `body` and the `extra` header lines;
// whether all of it went.
bool send_request(int fd, const std::string& method, const std::string& path,
                  const std::string& body, const std::string& extra) {
  std::string request = method;
  request.append(" ").append(path).append(" HTTP/1.1\r\nHost: docker\r\n").append(extra);
  if (!body.empty())
    request.append("Content-Type: application/json\r\nContent-Length: ")
        .append(std::to_string(body.size()))
        .append("\r\n");
  request.append("\r\n").append(body);
  return send_all(fd, request);
}

}  // namespace

ApiAnswer api_request(const std::string& socket_path, const std::string& method,
                      const std::string& path, const std::string& body) {
  const int fd = connect_to(socket_path);
  if (fd < 0) return {};
  if (!send_request(fd, method, path, body, "Connection: close\r\n")) {
    close(fd);
    return {};
  }
  ApiAnswer answer = read_answer(fd);
  close(fd);
  return answer;
}

std::string engine_message(const ApiAnswer& answer) {
  const nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, false);
  if (body.is_object() && body.contains("message") && body["message"].is_string())
    return body["message"].get<std::string>();
  return answer.body;
}

std::optional<std::string> api_copy(const std::string& socket_path, const std::string& id,
                                    const std::string& directory, int tar_fd) {
  const int fd = connect_to(socket_path);
  if (fd < 0) return std::nullopt;
  std::string why = "the engine did not answer";
  bool sent = send_request(fd, "PUT", "/containers/" + id + "/archive?path=" + directory, "",
                           "Connection: close\r\nContent-Type: application/x-tar\r\n"
                           "Transfer-Encoding: chunked\r\n");
  // The archive in chunks as it comes: a size in hex, a line end, the bytes, a line end; an
  // empty chunk ends it. An engine that refuses early (no such container) ends the sending.
  char buffer[65536];
  while (sent) {
    const ssize_t got = read(tar_fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why = "the archive could not be read";
      sent = false;
      break;
    }
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", static_cast<size_t>(got));
    std::string chunk = size;
    chunk.append(buffer, static_cast<size_t>(got)).append("\r\n");
    sent = send_all(fd, chunk);
    if (got == 0) break;
  }
  const ApiAnswer answer = read_answer(fd);
  close(fd);
  if (answer.status == 200 && sent) return std::string();
  if (answer.status == 0) return why;
  return engine_message(answer);
}

bool send_all(int fd, const char* data, size_t size) {
  for (size_t sent = 0; sent < size;) {
    const ssize_t wrote = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    sent += static_cast<size_t>(wrote);
  }
  return true;
}

size_t demultiplex(std::string& pending, int out_fd, int err_fd) {
  return take_frames(pending, [&](int stream, const char* data, size_t size) {
    // A descriptor that refuses loses the rest of the frame, as a closed pipe would.
    (void)write_all(stream == 2 ? err_fd : out_fd, data, size);
  });
}

size_t take_frames(std::string& pending,
                   const std::function<void(int stream, const char* data, size_t size)>& take) {
  size_t used = 0, written = 0;
  // Each frame: its stream (1 standard output, 2 standard error), three zero bytes, its size
  // (32 bits, big-endian), then that many bytes.
  while (pending.size() - used >= 8) {
    const auto* head = reinterpret_cast<const unsigned char*>(pending.data() + used);
    const size_t size = (size_t{head[4]} << 24) | (size_t{head[5]} << 16) | (size_t{head[6]} << 8) |
                        size_t{head[7]};
    if (pending.size() - used - 8 < size) break;
    take(head[0], pending.data() + used + 8, size);
    used += 8 + size;
    written += size;
  }
  pending.erase(0, used);
  return written;
}

AttachedExec start_attached_exec(const std::string& socket_path, const std::string& id,
                                 const std::vector<std::string>& command,
                                 const std::vector<std::string>& env, bool with_input) {
  nlohmann::json config = {{"AttachStdin", with_input},
                           {"AttachStdout", true},
                           {"AttachStderr", true},
                           {"Tty", false},
                           {"Cmd", command}};
  if (!env.empty()) config["Env"] = env;
  const ApiAnswer created =
      api_request(socket_path, "POST", "/containers/" + id + "/exec", config.dump());
  const nlohmann::json made = nlohmann::json::parse(created.body, nullptr, false);
  if (created.status != 201 || !made.is_object() || !made.contains("Id") || !made["Id"].is_string())
    return {};
  AttachedExec exec{connect_to(socket_path), made["Id"]};
  if (exec.fd < 0) return {};
  if (!send_request(exec.fd, "POST", "/exec/" + exec.id + "/start",
                    R"({"Detach":false,"Tty":false})", "Connection: Upgrade\r\nUpgrade: tcp\r\n")) {
    close(exec.fd);
    return {};
  }
  return exec;
}

std::optional<int> api_exec(const std::string& socket_path, const std::string& id,
                            const std::vector<std::string>& command, const ExecPlace& place,
                            int out_fd, int err_fd, const std::function<bool()>& stop) {
  int in_fd = -1;
  if (!place.input.empty()) {
    in_fd = open(place.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) return std::nullopt;
  }
  const struct InputCloser {
    int& fd;
    ~InputCloser() {
      if (fd >= 0) close(fd);
    }
  } input_closer{in_fd};
  const AttachedExec exec = start_attached_exec(socket_path, id, command, place.env, in_fd >= 0);
  if (exec.fd < 0) return std::nullopt;
  const int fd = exec.fd;
  const std::string& exec_id = exec.id;
  // The answer's head, then the command's output as frames until the engine closes the stream;
  // every tenth of a second `stop` may end the wait. The input goes as the stream takes it (the
  // command may write before it has read it all), and its end closes the stream's sending side,
  // which the engine passes on as the end of the command's standard input.
  std::string pending, input;
  bool in_head = true, stopped = false, sending = in_fd >= 0;
  char buffer[16384];
  for (;;) {
    if (stop()) {
      stopped = true;
      break;
    }
    if (sending && !in_head && input.empty()) {
      const ssize_t got = read(in_fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) input.assign(buffer, static_cast<size_t>(got));
      if (got <= 0) {
        shutdown(fd, SHUT_WR);
        sending = false;
      }
    }
    pollfd ready{fd, static_cast<short>(POLLIN | (sending && !input.empty() ? POLLOUT : 0)), 0};
    const int polled = poll(&ready, 1, 100);
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) continue;
    if ((ready.revents & POLLOUT) != 0) {
      const ssize_t sent = send(fd, input.data(), input.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) input.erase(0, static_cast<size_t>(sent));
      if (sent < 0 && errno != EAGAIN && errno != EINTR) sending = false;  // the command is gone
    }
    if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    if (in_head) {
      const size_t head_end = pending.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      const int status =
          pending.rfind("HTTP/1.", 0) == 0 ? std::atoi(pending.c_str() + pending.find(' ') + 1) : 0;
      if (status != 101 && status != 200) {
        close(fd);
        return std::nullopt;
      }
      pending.erase(0, head_end + 4);
      in_head = false;
    }
    demultiplex(pending, out_fd, err_fd);
  }
  close(fd);
  if (stopped) return -1;
  if (in_head) return std::nullopt;
  const ApiAnswer ended = api_request(socket_path, "GET", "/exec/" + exec_id + "/json", "");
  const nlohmann::json state = nlohmann::json::parse(ended.body, nullptr, false);
  if (ended.status != 200 || !state.is_object() || !state.contains("ExitCode") ||
      !state["ExitCode"].is_number_integer())
    return 126;
  return state["ExitCode"].get<int>();
}

}  // namespace judge
