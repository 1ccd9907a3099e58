// A tar archive written straight to a descriptor, so that everything a source's container needs
// goes in with one request to the engine (`docker cp -`) instead of one process per file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace judge {

struct TarEntry {
  std::string name;  // its name in the archive: a plain file name of at most 99 bytes
  std::string path;  // the host file that holds its bytes
};

// Writes a POSIX (ustar) archive of `entries`, in their order, to `fd`: regular files owned by
// root, mode 0644, each file's bytes as they are when it is read. False when a name does not
// fit, a file cannot be read whole or `fd` takes no more; the archive is then cut short, which
// any reader refuses.
bool write_tar(int fd, const std::vector<TarEntry>& entries);

// The size in bytes of the archive write_tar makes of `entries` as their files are now; nullopt
// where one cannot be read.
std::optional<uint64_t> tar_size(const std::vector<TarEntry>& entries);

// A child of this process that writes the archive of `entries` into a pipe: the child, and the
// pipe's reading end in *read_end (the caller's to close; the child's status says whether the
// archive went whole). -1 where no child could be made.
pid_t start_tar_writer(const std::vector<TarEntry>& entries, int* read_end);

// Writes all `size` bytes of `data` to `fd`, through interrupted and partial writes; false when
// `fd` takes no more.
bool write_all(int fd, const char* data, size_t size);

}  // namespace judge
