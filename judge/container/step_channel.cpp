#include "step_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "engine_api.h"
#include "tar_stream.h"

namespace judge {
namespace {

// Reads frames from `channel` until `done` says that `out` is whole; false where the channel
// ended or failed first, or `stop` said so.
bool read_until(int channel, std::string& pending, std::string& out, int err_fd,
                const std::function<bool(const std::string&)>& done,
                const std::function<bool()>& stop) {
  char buffer[16384];
  while (!done(out)) {
    if (stop()) return false;
    pollfd ready{channel, POLLIN, 0};
    const int polled = poll(&ready, 1, 100);
    if (polled < 0 && errno != EINTR) return false;
    if (polled <= 0) continue;
    const ssize_t got = read(channel, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    pending.append(buffer, static_cast<size_t>(got));
    take_frames(pending, [&](int stream, const char* data, size_t size) {
      if (stream == 2)
        (void)write_all(err_fd, data, size);
      else
        out.append(data, size);
    });
  }
  // Nothing beyond the answer: the server writes nothing until it is asked again.
  return pending.empty();
}

// Sends the line `before`, `size`, `after` and a line end, then `size` bytes read from `fd`
// (none where it is -1), exactly as many as the line says: a source that gives more or fewer
// fails.
bool send_sized(int channel, const std::string& before, const std::string& after, int fd,
                uint64_t size) {
  const std::string line = before + std::to_string(size) + after + "\n";
  bool sent = send_all(channel, line.data(), line.size());
  uint64_t left = fd >= 0 ? size : 0;
  char buffer[65536];
  while (sent && left > 0) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    sent = got > 0 && static_cast<uint64_t>(got) <= left &&
           send_all(channel, buffer, static_cast<size_t>(got));
    left -= sent ? static_cast<uint64_t>(got) : 0;
  }
  return sent;
}

}  // namespace

int open_step_channel(const std::string& socket, const std::string& id,
                      const std::vector<std::string>& command, int input_fd, uint64_t input_size) {
  const AttachedExec exec = start_attached_exec(socket, id, command, {}, true);
  if (exec.fd < 0) return -1;
  // The answer's head, then the server's first line.
  std::string raw;
  char buffer[4096];
  size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    pollfd ready{exec.fd, POLLIN, 0};
    if (poll(&ready, 1, 10000) <= 0) break;
    const ssize_t got = read(exec.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    raw.append(buffer, static_cast<size_t>(got));
    head_end = raw.find("\r\n\r\n");
  }
  const int status = raw.rfind("HTTP/1.", 0) == 0 ? std::atoi(raw.c_str() + raw.find(' ') + 1) : 0;
  std::string pending = head_end == std::string::npos ? "" : raw.substr(head_end + 4), out;
  const bool serving =
      head_end != std::string::npos && (status == 101 || status == 200) &&
      (input_fd < 0 || send_sized(exec.fd, "", "", input_fd, input_size)) &&
      read_until(
          exec.fd, pending, out, STDERR_FILENO,
          [](const std::string& said) { return said.find('\n') != std::string::npos; },
          [] { return false; }) &&
      out == "serving\n";
  if (serving) return exec.fd;
  close(exec.fd);
  return -1;
}

std::optional<std::string> ask_step(int channel, const std::vector<std::string>& words,
                                    const std::string& input, size_t limit, int err_fd,
                                    const std::function<bool()>& stop) {
  std::string after;
  for (const std::string& word : words) after += " " + word;
  int in_fd = -1;
  struct stat status {};
  if (!input.empty()) {
    in_fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in_fd < 0 || fstat(in_fd, &status) != 0) {
      if (in_fd >= 0) close(in_fd);
      return std::nullopt;
    }
  }
  const bool sent = send_sized(channel, "step ", after, in_fd,
                               in_fd >= 0 ? static_cast<uint64_t>(status.st_size) : 0);
  if (in_fd >= 0) close(in_fd);
  if (!sent) return std::nullopt;
  // "report BYTES", a line end, BYTES.
  std::string pending, out;
  size_t size = 0, body = 0;
  bool too_long = false;
  const auto whole = [&](const std::string& said) {
    if (body == 0) {
      const size_t line_end = said.find('\n');
      if (line_end == std::string::npos) return false;
      if (said.rfind("report ", 0) != 0) return true;  // not an answer: fails below
      size = std::strtoul(said.c_str() + 7, nullptr, 10);
      body = line_end + 1;
      too_long = size > limit;
      if (too_long) return true;
    }
    return said.size() >= body + size;
  };
  if (!read_until(channel, pending, out, err_fd, whole, stop) || too_long || body == 0 ||
      out.size() != body + size)
    return std::nullopt;
  return out.substr(body);
}

}  // namespace judge
