#include "report_block.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace runner {
namespace {

// The first `limit` bytes of the regular file `path`, which is not a link; empty otherwise.
std::string head_of_file(const std::string& path, size_t limit) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return text;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) text = head_of(fd, limit);
  close(fd);
  return text;
}

}  // namespace

std::string head_of(int fd, size_t limit) {
  std::string text;
  char buffer[4096];
  while (text.size() < limit) {
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

std::string report_block(const std::string& words, const std::string& file, size_t limit) {
  return text_block(words, file.empty() ? std::string() : head_of_file(file, limit), limit);
}

std::string text_block(const std::string& words, const std::string& text, size_t limit) {
  const std::string shown = text.substr(0, std::min(limit, text.find('\0')));
  return words + " " + std::to_string(shown.size()) + "\n" + shown + "\n";
}

}  // namespace runner
