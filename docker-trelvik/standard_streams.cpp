#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

bool fill_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open() takes the lowest free descriptor: the closed one, since those below it are open.
    int null;
    do null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    while (null < 0 && errno == EINTR);
    if (null != fd) return false;
  }
  return true;
}
