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

// One entry of an archive: a regular file whose bytes are a host file's (`path`) or given
// (`text`, where `path` is empty), or a directory.
struct TarEntry {
  // Its name in the archive: plain names joined by '/', each directory of it an earlier entry.
  std::string name;
  std::string path;       // the host file that holds its bytes
  std::string text = {};  // its bytes where it has no `path`
  bool directory = false;
  bool keeps_mode = false;  // a file from `path` with its read, write and run bits, not 0644
};

// Writes a POSIX (ustar) archive of `entries`, in their order, to `fd`: everything owned by
// root, files mode 0644 (or their own) and directories 0755, each file's bytes as they are when it
// is read; a name past the header's 99 bytes in a GNU long-name entry before it. False when a name
// is not one the archive can give (empty, ".", "..", an empty part, or below a directory it has not
// made), a file cannot be read whole or `fd` takes no more; the archive is then cut short,
// which any reader refuses.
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
