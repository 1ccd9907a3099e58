#include "tar_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace judge {
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

constexpr size_t block = 512;

// `value` in octal, zero-filled to the field's width less its closing NUL.
void octal(char* field, size_t width, uint64_t value) {
  std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1),
                static_cast<unsigned long long>(value));
}

// A size past what 11 octal digits hold (8 GiB) in the base-256 form that GNU tar and the
// engine's reader take: the first byte's high bit set, the value big-endian in the rest.
void size_field(char* field, uint64_t size) {
  if (size < (uint64_t{1} << 33)) {
    octal(field, 12, size);
    return;
  }
  std::memset(field, 0, 12);
  field[0] = static_cast<char>(0x80);
  for (int i = 11; i >= 4; --i, size >>= 8) field[i] = static_cast<char>(size & 0xff);
}

std::array<char, block> header_of(const std::string& name, uint64_t size) {
  std::array<char, block> header{};
  std::memcpy(header.data(), name.data(), name.size());  // name: 0..99
  octal(header.data() + 100, 8, 0644);                   // mode
  octal(header.data() + 108, 8, 0);                      // uid
  octal(header.data() + 116, 8, 0);                      // gid
  size_field(header.data() + 124, size);                 // size
  octal(header.data() + 136, 12, 0);                     // mtime
  header[156] = '0';                                     // a regular file
  std::memcpy(header.data() + 257, "ustar", 6);          // magic, with its NUL
  std::memcpy(header.data() + 263, "00", 2);             // version
  std::memcpy(header.data() + 265, "root", 4);           // uname
  std::memcpy(header.data() + 297, "root", 4);           // gname
  // The checksum: every byte of the header, its own field counted as spaces.
  std::memset(header.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  std::snprintf(header.data() + 148, 8, "%06o", sum);
  header[155] = ' ';
  return header;
}

bool write_entry(int fd, const TarEntry& entry) {
  if (entry.name.empty() || entry.name.size() > 99 || entry.name.find('/') != std::string::npos)
    return false;
  const int file = open(entry.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  struct stat info {};
  bool ok = fstat(file, &info) == 0 && S_ISREG(info.st_mode);
  const uint64_t size = ok ? static_cast<uint64_t>(info.st_size) : 0;
  const std::array<char, block> header = header_of(entry.name, size);
  ok = ok && write_all(fd, header.data(), header.size());
  // Exactly the size the header gives: a file that shrank meanwhile fails the archive.
  std::vector<char> buffer(size_t{1} << 16);
  uint64_t left = size;
  while (ok && left > 0) {
    const ssize_t n =
        read(file, buffer.data(), static_cast<size_t>(std::min<uint64_t>(left, buffer.size())));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0 && write_all(fd, buffer.data(), static_cast<size_t>(n));
    left -= ok ? static_cast<uint64_t>(n) : 0;
  }
  close(file);
  static const char padding[block] = {};
  return ok && write_all(fd, padding, (block - size % block) % block);
}

}  // namespace

std::optional<uint64_t> tar_size(const std::vector<TarEntry>& entries) {
  uint64_t size = 2 * block;
  for (const TarEntry& entry : entries) {
    struct stat info {};
    if (stat(entry.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    size += block + (static_cast<uint64_t>(info.st_size) + block - 1) / block * block;
  }
  return size;
}

pid_t start_tar_writer(const std::vector<TarEntry>& entries, int* read_end) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  const pid_t writer = fork();
  if (writer == 0) {
    // A reader that went away fails the write (EPIPE) rather than ending this child unseen.
    signal(SIGPIPE, SIG_IGN);
    close(ends[0]);
    _exit(write_tar(ends[1], entries) ? 0 : 1);
  }
  close(ends[1]);
  if (writer < 0) {
    close(ends[0]);
    return -1;
  }
  *read_end = ends[0];
  return writer;
}

bool write_tar(int fd, const std::vector<TarEntry>& entries) {
  for (const TarEntry& entry : entries)
    if (!write_entry(fd, entry)) return false;
  static const char end[2 * block] = {};
  return write_all(fd, end, sizeof end);
}

}  // namespace judge
