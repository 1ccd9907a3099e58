// The bundle's tests where they lie: the one tar archive the judge wrote (ustar headers, GNU
// long-name entries for names past 99 bytes), read in place. Unpacked, every test's files cost
// the container's file system an inode and a written file each, which the engine's removal of
// the container paid for again: most of what a test cost outside the runner. Read in place, a
// test's input and answer are copied into two files of the step that every test reuses.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace runner {

class TestArchive {
 public:
  TestArchive() = default;
  TestArchive(const TestArchive&) = delete;
  TestArchive& operator=(const TestArchive&) = delete;
  ~TestArchive();

  // Indexes the regular files of the archive at `path`; false, with why into `error`, when it
  // cannot be read or ends before its last entry does.
  bool open(const std::string& path, std::string& error);

  // Whether the archive holds a regular file `name`.
  bool has(const std::string& name) const;

  // The bytes of `name` (a small file: the list, a test's arguments); empty where there is none.
  std::string text(const std::string& name) const;

  // Makes the file open for writing at `fd`, `size_now` bytes long, hold exactly the bytes of
  // `name`: written from its start, then cut to their size where it was longer; `size_now`
  // becomes that size. Never emptied first: ext4 writes a file emptied so and written anew back
  // to the disk whenever a descriptor of it is closed. False on failure.
  bool copy_to(const std::string& name, int fd, off_t& size_now) const;

 private:
  struct Entry {
    off_t offset = 0;
    off_t size = 0;
  };
  int fd_ = -1;
  std::map<std::string, Entry> entries_;
};

}  // namespace runner
