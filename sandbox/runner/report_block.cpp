#include "report_block.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace runner {
namespace {

// The first `limit` bytes of the regular file `path`, which is not a link; empty otherwise.
std::string head_of(const std::string& path, size_t limit) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return text;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    text.resize(limit);
    size_t got = 0;
    while (got < limit) {
      const ssize_t n = read(fd, text.data() + got, limit - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    text.resize(got);
  }
  close(fd);
  return text.substr(0, text.find('\0'));
}

}  // namespace

std::string report_block(const std::string& words, const std::string& file, size_t limit) {
  const std::string text = file.empty() ? std::string() : head_of(file, limit);
  return words + " " + std::to_string(text.size()) + "\n" + text + "\n";
}

}  // namespace runner
