#include "workspace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace workspace {
namespace {

std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// Unlinks every entry of the directory at `dir` but its subdirectories, whose names it returns.
bool unlink_all_but_directories(int dir, std::vector<std::string>& subdirectories) {
  const int listing = dup(dir);
  DIR* entries = listing < 0 ? nullptr : fdopendir(listing);
  if (entries == nullptr) {
    if (listing >= 0) close(listing);
    return false;
  }
  bool done = true;
  while (const dirent* entry = readdir(entries)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (unlinkat(dir, name, 0) == 0 || errno == ENOENT) continue;
    if (errno == EISDIR)
      subdirectories.emplace_back(name);
    else
      done = false;
  }
  closedir(entries);
  return done;
}

// Removes everything inside the directory `dir` (which it closes). Depth first without
// recursion and with one directory open at a time, through descriptors opened without following
// links, so neither a deep tree nor a wide one runs the jail out of stack or descriptors. The
// program's processes have all ended: the tree holds still while it goes.
bool empty_directory(int dir) {
  std::vector<std::vector<std::string>> levels(1);
  bool done = unlink_all_but_directories(dir, levels.back());
  while (dir >= 0) {
    std::vector<std::string>& pending = levels.back();
    if (!pending.empty()) {
      const int sub =
          openat(dir, pending.back().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        done = false;
        pending.pop_back();
        continue;
      }
      close(dir);
      dir = sub;
      levels.emplace_back();
      done = unlink_all_but_directories(dir, levels.back()) && done;
      continue;
    }
    levels.pop_back();
    if (levels.empty()) break;
    const int up = openat(dir, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(dir);
    dir = up;
    if (dir < 0 ||
        (unlinkat(dir, levels.back().back().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT))
      done = false;
    if (!levels.back().empty()) levels.back().pop_back();
  }
  if (dir >= 0) close(dir);
  return done;
}

// Whether the directory at `fd` is root's and writable by nobody else.
bool held_by_root(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The directory that holds `path`, opened down from the root component by component without
// following a link, each root's alone; its last component into `name`. -1 with `error` set when
// it cannot be.
int open_parent(const std::string& path, std::string& name, std::string& error) {
  const size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash + 1 >= path.size()) {
    error = path + ": not an absolute path of a directory";
    return -1;
  }
  name = path.substr(slash + 1);
  if (name == "." || name == "..") {
    error = path + ": not an absolute path of a directory";
    return -1;
  }
  int parent = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t at = 1;
  while (parent >= 0 && at < slash + 1) {
    size_t end = path.find('/', at);
    const std::string component = path.substr(at, end - at);
    at = end + 1;
    if (component.empty() || component == ".") continue;
    const int next =
        openat(parent, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(parent);
    parent = next;
  }
  if (parent < 0) {
    error = failure(path.substr(0, slash));
    return -1;
  }
  if (!held_by_root(parent)) {
    close(parent);
    error = path.substr(0, slash) + ": not root's alone";
    return -1;
  }
  return parent;
}

}  // namespace

std::string make_fresh(const std::string& path, uid_t uid) {
  std::string name, error;
  const int parent = open_parent(path, name, error);
  if (parent < 0) return error;
  if (unlinkat(parent, name.c_str(), 0) != 0 && errno == EISDIR) {
    const int old = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (old < 0 || !empty_directory(old) || unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0)
      error = failure("removing " + path);
  }
  if (error.empty() && mkdirat(parent, name.c_str(), 0700) != 0) error = failure(path);
  if (error.empty() &&
      fchownat(parent, name.c_str(), uid, static_cast<gid_t>(uid), AT_SYMLINK_NOFOLLOW) != 0)
    error = failure(path);
  close(parent);
  return error;
}

std::string empty_out(const std::string& path) {
  std::string name, error;
  const int parent = open_parent(path, name, error);
  if (parent < 0) return error;
  const int dir = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  close(parent);
  if (dir < 0) return errno == ENOENT ? "" : failure(path);
  return empty_directory(dir) ? "" : failure("emptying " + path);
}

}  // namespace workspace
