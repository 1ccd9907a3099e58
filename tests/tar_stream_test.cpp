// The judge's archive of a source's files, read back by GNU tar: every byte, in order, each
// file root's with mode 0644; and refused where a name would not be the name it gives.
#include "tar_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "support/subprocess.h"

namespace {

// Writes the archive of `entries` to a file in `dir`; whether write_tar said it was whole.
bool archive(const TempDir& dir, const std::vector<judge::TarEntry>& entries) {
  const int fd = open(dir.file("all.tar").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const bool whole = judge::write_tar(fd, entries);
  close(fd);
  return whole;
}

}  // namespace

TEST(TarStream, GnuTarReadsBackEveryFileByteForByte) {
  TempDir in, out;
  std::vector<judge::TarEntry> entries;
  std::vector<std::string> contents;
  // Sizes around the archive's 512-byte blocks, and one past its copy buffer.
  for (const size_t size : {0, 1, 511, 512, 513, 70000}) {
    const std::string name = "file" + std::to_string(size) + ".bin";
    contents.push_back(random_bytes(size, static_cast<unsigned>(size)));
    write_file(in.file(name), contents.back());
    entries.push_back({name, in.file(name)});
  }
  // The longest name a plain header holds.
  entries.push_back({std::string(99, 'n'), in.file("file1.bin")});
  contents.push_back(contents[1]);
  ASSERT_TRUE(archive(in, entries));

  const ProcessResult listed = run_process({"/bin/tar", "-tvf", in.file("all.tar")});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out.find("-rw-r--r-- root/root"), 0u) << listed.out;
  const ProcessResult extracted =
      run_process({"/bin/tar", "-xf", in.file("all.tar"), "-C", out.path()});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  std::string order;
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(read_file(out.file(entries[i].name)), contents[i]) << entries[i].name;
    order += entries[i].name + "\n";
  }
  EXPECT_EQ(list_dir(out.path()).size(), entries.size());
  // In the order given: the image's early compile starts on the second file.
  EXPECT_EQ(run_process({"/bin/tar", "-tf", in.file("all.tar")}).out, order);
}

TEST(TarStream, RefusesWhatItCannotWriteWhole) {
  TempDir dir;
  write_file(dir.file("a"), "a\n");
  const std::vector<std::vector<judge::TarEntry>> refused = {
      {{std::string(100, 'n'), dir.file("a")}},  // past the header's name field
      {{"sub/a", dir.file("a")}},                // a directory the archive does not make
      {{"", dir.file("a")}},
      {{"a", dir.file("missing")}},
      {{"a", dir.path()}},  // not a regular file
  };
  for (const auto& entries : refused) EXPECT_FALSE(archive(dir, entries)) << entries[0].name;
  // A descriptor that takes nothing.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(judge::write_tar(ends[1], {{"a", dir.file("a")}}));
  close(ends[1]);
}
