#include "stderr_excerpt.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace stderr_excerpt {

bool open(int64_t bytes, Excerpt& excerpt) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  excerpt.read_end = ends[0];
  excerpt.write_end = ends[1];
  excerpt.left = bytes;
  // The jail never waits on the program's output: it reads what is there between its looks.
  return fcntl(excerpt.read_end, F_SETFL, O_NONBLOCK) == 0;
}

bool become_stderr(Excerpt& excerpt) {
  close(excerpt.read_end);
  const bool moved = dup2(excerpt.write_end, STDERR_FILENO) == STDERR_FILENO;
  close(excerpt.write_end);
  return moved;
}

void close_write_end(Excerpt& excerpt) {
  close(excerpt.write_end);
  excerpt.write_end = -1;
}

void drain(Excerpt& excerpt, int to) {
  char buffer[65536];
  while (excerpt.read_end >= 0) {
    const ssize_t n = read(excerpt.read_end, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;  // nothing more for now
    if (n == 0) {
      close(excerpt.read_end);
      excerpt.read_end = -1;
      return;
    }
    const auto kept = static_cast<size_t>(std::min<int64_t>(excerpt.left, n));
    // The excerpt is the caller's to read: a failed write loses it, never the run.
    for (size_t done = 0; done < kept;) {
      const ssize_t wrote = write(to, buffer + done, kept - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) break;
      done += static_cast<size_t>(wrote);
    }
    excerpt.left -= static_cast<int64_t>(kept);
  }
}

void finish(Excerpt& excerpt, int to) {
  drain(excerpt, to);
  if (excerpt.read_end >= 0) close(excerpt.read_end);
  excerpt.read_end = -1;
}

}  // namespace stderr_excerpt
