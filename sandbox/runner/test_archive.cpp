#include "test_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace runner {
namespace {

constexpr off_t block = 512;
// The longest name a long-name entry may give: the judge's names are far shorter.
constexpr int64_t max_name_bytes = 1 << 16;
// The largest file copied through a buffer of the runner's.
constexpr off_t small_file_bytes = 1 << 16;

// Reads `size` bytes at `offset`; false unless all of them came.
bool read_at(int fd, char* into, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = pread(fd, into, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// A header's size field: octal digits, or GNU's base-256 form (the first byte's high bit set,
// the value big-endian in the rest); -1 where it is neither.
int64_t size_of(const char* field) {
  if ((static_cast<unsigned char>(field[0]) & 0x80) != 0) {
    uint64_t value = 0;
    for (int i = 1; i < 12; ++i) {
      if (value >> 55 != 0) return -1;
      value = value << 8 | static_cast<unsigned char>(field[i]);
    }
    return static_cast<int64_t>(value);
  }
  int64_t value = 0;
  int i = 0;
  while (i < 12 && field[i] == ' ') ++i;
  for (; i < 12 && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
  return i < 12 && field[i] != '\0' && field[i] != ' ' ? -1 : value;
}

// The text of a NUL-padded field of `width` bytes.
std::string field_text(const char* field, size_t width) {
  return std::string(field, strnlen(field, width));
}

off_t padded(off_t size) { return (size + block - 1) / block * block; }

}  // namespace

TestArchive::~TestArchive() {
  if (fd_ >= 0) close(fd_);
}

bool TestArchive::open(const std::string& path, std::string& error) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (fd_ < 0 || fstat(fd_, &status) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  const off_t end = status.st_size;
  std::string long_name;
  char header[block];
  for (off_t at = 0;;) {
    if (at + block > end || !read_at(fd_, header, sizeof header, at)) {
      error = path + ": cut short";
      return false;
    }
    if (std::all_of(header, header + block, [](char c) { return c == '\0'; })) return true;
    const int64_t size = size_of(header + 124);
    const off_t data = at + block;
    if (size < 0 || size > end - data) {
      error = path + ": cut short";
      return false;
    }
    const char type = header[156];
    std::string name = long_name;
    long_name.clear();
    if (name.empty()) {
      name = field_text(header, 100);
      // The prefix of a POSIX archive's name ("ustar" and its NUL); GNU's own format holds
      // other fields there.
      if (std::memcmp(header + 257, "ustar", 6) == 0 && header[345] != '\0')
        name = field_text(header + 345, 155).append("/").append(name);
    }
    if (type == 'L') {
      if (size > max_name_bytes) {
        error = path + ": a name of " + std::to_string(size) + " bytes";
        return false;
      }
      std::vector<char> bytes(static_cast<size_t>(size));
      if (!read_at(fd_, bytes.data(), bytes.size(), data)) {
        error = path + ": cut short";
        return false;
      }
      long_name = field_text(bytes.data(), bytes.size());
    } else if (type == '0' || type == '\0') {
      entries_[name] = {data, static_cast<off_t>(size)};
    }
    at = data + padded(static_cast<off_t>(size));
  }
}

bool TestArchive::has(const std::string& name) const { return entries_.count(name) != 0; }

std::string TestArchive::text(const std::string& name) const {
  const auto found = entries_.find(name);
  if (found == entries_.end()) return "";
  std::string bytes(static_cast<size_t>(found->second.size), '\0');
  return read_at(fd_, bytes.data(), bytes.size(), found->second.offset) ? bytes : "";
}

bool TestArchive::copy_to(const std::string& name, int fd, off_t& size_now) const {
  const auto found = entries_.find(name);
  if (found == entries_.end()) return false;
  off_t from = found->second.offset;
  off_t to = 0;
  const off_t size = found->second.size;
  // A small file through a buffer, a larger one in the kernel where the file system copies so
  // (a copy request costs more than a small file's read and write).
  bool in_kernel = size > small_file_bytes;
  std::vector<char> buffer;
  while (to < size) {
    const auto left = static_cast<size_t>(size - to);
    ssize_t n;
    if (in_kernel) {
      n = copy_file_range(fd_, &from, fd, &to, left, 0);
      if (n == 0) return false;
      if (n < 0 && errno != EINTR) in_kernel = false;
      continue;
    }
    if (buffer.empty()) buffer.resize(static_cast<size_t>(std::min(size, small_file_bytes)));
    n = pread(fd_, buffer.data(), std::min(left, buffer.size()), from);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (ssize_t done = 0; done < n;) {
      const ssize_t wrote = pwrite(fd, buffer.data() + done, static_cast<size_t>(n - done), to);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      done += wrote;
      to += wrote;
    }
    from += n;
  }
  // Cut only where the earlier content was longer: each cut is a change of the file's size that
  // the file system journals.
  if (size_now > size && ftruncate(fd, size) != 0) return false;
  size_now = size;
  return true;
}

}  // namespace runner
