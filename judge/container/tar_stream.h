// A tar archive written straight to a descriptor, so that everything a source's container needs
// goes in with one request to the engine (`docker cp -`) instead of one process per file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace judge {

struct TarEntry {
  // Its name in the archive, at most 99 bytes: a plain name (not "." or ".."), or for a file
  // in a directory given before it in the same archive, that directory's name, "/" and one.
  std::string name;
  std::string path;  // the host file that holds its bytes; empty: a directory
};

// Writes a POSIX (ustar) archive of `entries`, in their order, to `fd`: regular files owned by
// root, mode 0644, each file's bytes as they are when it is read, and directories, root's, mode
// 0755. False when a name does not
// fit, a file cannot be read whole or `fd` takes no more; the archive is then cut short, which
// any reader refuses.
bool write_tar(int fd, const std::vector<TarEntry>& entries);

// Writes all `size` bytes of `data` to `fd`, through interrupted and partial writes; false when
// `fd` takes no more.
bool write_all(int fd, const char* data, size_t size);

}  // namespace judge
