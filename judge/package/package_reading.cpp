#include "package_reading.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace judge {
namespace fs = std::filesystem;
namespace {

std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

}  // namespace

YAML::Node read_yaml(const fs::path& file) {
  if (!fs::exists(file)) return YAML::Node();
  std::ifstream in(file);
  if (!in) throw ProblemError(file.string(), "cannot be read");
  try {
    YAML::Node node = YAML::Load(in);
    if (!node.IsNull() && !node.IsMap()) throw ProblemError(file.string(), "is not a map");
    return node;
  } catch (const YAML::Exception& error) {
    throw ProblemError(file.string(), std::string("malformed: ") + error.what());
  }
}

std::vector<std::string> args_of(const YAML::Node& node, const fs::path& file,
                                 const std::string& key) {
  try {
    if (!node || node.IsNull()) return {};
    if (node.IsScalar()) return words_of(node.as<std::string>());
    return node.as<std::vector<std::string>>();
  } catch (const YAML::Exception&) {
    throw ProblemError(file.string(), key + " must be a string or a list of strings");
  }
}

namespace {

// An open file that closes itself.
struct PathHandle {
  int fd;
  explicit PathHandle(const fs::path& file) : fd(open(file.c_str(), O_PATH | O_CLOEXEC)) {}
  PathHandle(const PathHandle&) = delete;
  PathHandle& operator=(const PathHandle&) = delete;
  ~PathHandle() {
    if (fd >= 0) close(fd);
  }
};

// The real path of the file open at `handle`, as the kernel has it: one walk of its path where
// std::filesystem::canonical takes one per part. Empty where /proc does not say it.
fs::path real_path_at(const PathHandle& handle) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", handle.fd);
  std::string real(PATH_MAX + 1, '\0');
  const ssize_t length = readlink(link, real.data(), real.size());
  if (length <= 0 || static_cast<size_t>(length) >= real.size() || real[0] != '/') return {};
  real.resize(static_cast<size_t>(length));
  return real;
}

// The real path of `file` (opened, links followed), and its kind into `status` where given.
fs::path real_path_of(const fs::path& file, struct stat* status, std::error_code& error) {
  const PathHandle handle(file);
  if (handle.fd < 0) {
    error.assign(errno, std::generic_category());
    return {};
  }
  if (status != nullptr && fstat(handle.fd, status) != 0) {
    error.assign(errno, std::generic_category());
    return {};
  }
  fs::path real = real_path_at(handle);
  if (real.empty()) real = fs::canonical(file, error);
  return real;
}

}  // namespace

fs::path inside(const fs::path& root, const fs::path& file, bool directory) {
  std::error_code error;
  struct stat status {};
  fs::path real = real_path_of(file, &status, error);
  if (error) throw ProblemError(file.string(), "cannot be read: " + error.message());
  const fs::path real_root = real_path_of(root, nullptr, error);
  if (error) throw fs::filesystem_error("cannot be read", root, error);
  if (real != real_root && real.string().rfind(real_root.string() + "/", 0) != 0)
    throw ProblemError(file.string(), "leads out of the problem");
  if (directory ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode))
    throw ProblemError(file.string(), directory ? "is not a directory" : "is not a regular file");
  return real;
}

void walk(const fs::path& root, const fs::path& dir, std::set<fs::path>& visited,
          const std::function<void(const fs::path&)>& visit) {
  if (!visited.insert(inside(root, dir, true)).second) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().front() == '.') continue;
    if (entry.is_directory())
      walk(root, entry.path(), visited, visit);
    else
      visit(entry.path());
  }
}

PackageFiles files_below(const fs::path& root, const fs::path& dir) {
  PackageFiles files;
  std::set<fs::path> visited;
  const fs::path real_dir = fs::weakly_canonical(dir);
  walk(root, dir, visited, [&](const fs::path& file) {
    const fs::path real = inside(root, file);
    files.emplace_back(real.lexically_relative(real_dir).string(), real.string());
  });
  std::sort(files.begin(), files.end());
  return files;
}

std::uint64_t digest_of(const std::string& path) {
  std::uint64_t digest = 14695981039346656037ULL;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chunk(1 << 16);
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i)
      digest =
          (digest ^ static_cast<unsigned char>(chunk[static_cast<size_t>(i)])) * 1099511628211ULL;
  }
  return digest;
}

}  // namespace judge
