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
#include <set>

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

constexpr size_t header_name_bytes = 99;

std::array<char, block> header_of(const std::string& name, uint64_t size, char type,
                                  unsigned mode) {
  std::array<char, block> header{};
  std::memcpy(header.data(), name.data(), std::min(name.size(), header_name_bytes));  // 0..99
  octal(header.data() + 100, 8, mode);                                                // mode
  octal(header.data() + 108, 8, 0);                                                   // uid
  octal(header.data() + 116, 8, 0);                                                   // gid
  size_field(header.data() + 124, size);                                              // size
  octal(header.data() + 136, 12, 0);                                                  // mtime
  header[156] = type;
  std::memcpy(header.data() + 257, "ustar", 6);  // magic, with its NUL
  std::memcpy(header.data() + 263, "00", 2);     // version
  std::memcpy(header.data() + 265, "root", 4);   // uname
  std::memcpy(header.data() + 297, "root", 4);   // gname
  // The checksum: every byte of the header, its own field counted as spaces.
  std::memset(header.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  std::snprintf(header.data() + 148, 8, "%06o", sum);
  header[155] = ' ';
  return header;
}

uint64_t padded(uint64_t size) { return (size + block - 1) / block * block; }

// The name the archive holds for `entry`: a directory's ends with '/'.
std::string archived_name(const TarEntry& entry) {
  return entry.directory ? entry.name + "/" : entry.name;
}

// The bytes an entry's headers take: its own, and a long name's entry with the name's bytes.
uint64_t header_bytes(const TarEntry& entry) {
  const size_t name = archived_name(entry).size();
  return block + (name > header_name_bytes ? block + padded(name + 1) : 0);
}

// Whether `entry`'s name is one the archive can give, below directories in `made` alone; a
// directory's goes into `made`.
bool name_fits(const TarEntry& entry, std::set<std::string>& made) {
  const std::string& name = entry.name;
  if (name.empty() || name.size() > 4000) return false;
  size_t part = 0;
  while (true) {
    const size_t slash = name.find('/', part);
    const std::string piece = name.substr(part, slash - part);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string::npos) break;
    if (made.count(name.substr(0, slash)) == 0) return false;
    part = slash + 1;
  }
  if (entry.directory) made.insert(name);
  return true;
}

// The archive's way out: small pieces (headers, paddings, small files) gathered into writes of
// up to 64 KiB, where a write each would cost a system call a piece.
class Out {
 public:
  explicit Out(int fd) : fd_(fd) { pending_.reserve(capacity); }
  bool put(const char* data, size_t size) {
    if (pending_.size() + size > capacity && !flush()) return false;
    if (size >= capacity) return write_all(fd_, data, size);
    pending_.insert(pending_.end(), data, data + size);
    return true;
  }
  bool flush() {
    const bool written = write_all(fd_, pending_.data(), pending_.size());
    pending_.clear();
    return written;
  }

 private:
  static constexpr size_t capacity = size_t{1} << 16;
  int fd_;
  std::vector<char> pending_;
};

bool write_header(Out& out, const TarEntry& entry, uint64_t size, unsigned mode = 0644) {
  const std::string name = archived_name(entry);
  if (name.size() > header_name_bytes) {
    const std::array<char, block> long_name =
        header_of("././@LongLink", name.size() + 1, 'L', 0644);
    std::vector<char> bytes(padded(name.size() + 1), '\0');
    std::memcpy(bytes.data(), name.data(), name.size());
    if (!out.put(long_name.data(), long_name.size()) || !out.put(bytes.data(), bytes.size()))
      return false;
  }
  const std::array<char, block> header =
      entry.directory ? header_of(name, 0, '5', 0755) : header_of(name, size, '0', mode);
  return out.put(header.data(), header.size());
}

bool write_padding(Out& out, uint64_t size) {
  static const char padding[block] = {};
  return out.put(padding, (block - size % block) % block);
}

bool write_entry(Out& out, const TarEntry& entry, std::vector<char>& buffer) {
  if (entry.directory) return write_header(out, entry, 0);
  if (entry.path.empty())
    return write_header(out, entry, entry.text.size()) &&
           out.put(entry.text.data(), entry.text.size()) && write_padding(out, entry.text.size());
  const int file = open(entry.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  struct stat info {};
  bool ok = fstat(file, &info) == 0 && S_ISREG(info.st_mode);
  const uint64_t size = ok ? static_cast<uint64_t>(info.st_size) : 0;
  ok = ok && write_header(out, entry, size, entry.keeps_mode ? info.st_mode & 0777 : 0644);
  // Exactly the size the header gives: a file that shrank meanwhile fails the archive.
  uint64_t left = size;
  while (ok && left > 0) {
    const ssize_t n =
        read(file, buffer.data(), static_cast<size_t>(std::min<uint64_t>(left, buffer.size())));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0 && out.put(buffer.data(), static_cast<size_t>(n));
    left -= ok ? static_cast<uint64_t>(n) : 0;
  }
  close(file);
  return ok && write_padding(out, size);
}

}  // namespace

std::optional<uint64_t> tar_size(const std::vector<TarEntry>& entries) {
  uint64_t size = 2 * block;
  for (const TarEntry& entry : entries) {
    size += header_bytes(entry);
    if (entry.directory) continue;
    if (entry.path.empty()) {
      size += padded(entry.text.size());
      continue;
    }
    struct stat info {};
    if (stat(entry.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    size += padded(static_cast<uint64_t>(info.st_size));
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
  std::set<std::string> made;
  std::vector<char> buffer(size_t{1} << 16);
  Out out(fd);
  for (const TarEntry& entry : entries)
    if (!name_fits(entry, made) || !write_entry(out, entry, buffer)) return false;
  static const char end[2 * block] = {};
  return out.put(end, sizeof end) && out.flush();
}

}  // namespace judge
