// The judge's archives (a source's files, the bundle of tests), read back by GNU tar: every
// byte, in order, each file root's with mode 0644; and refused where a name would not be the
// name it gives.
#include "tar_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>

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

TEST(TarStream, DirectoriesGivenBytesAndLongNamesReadBackWithTheirSize) {
  TempDir in, out;
  write_file(in.file("a"), "from a file\n");
  write_file(in.file("build"), "#!/bin/sh\n");
  chmod(in.file("build").c_str(), 04751);  // its run bits kept, never a set-user-id one
  const std::string deep = "d/" + std::string(120, 'e');  // past the header's 99 bytes
  const std::vector<judge::TarEntry> entries = {
      {"d", "", "", true},  {"d/given", "", std::string(600, 'g')},
      {"d/empty", "", ""},  {"d/build", in.file("build"), "", false, true},
      {deep, "", "", true}, {deep + "/" + std::string(150, 'f'), in.file("a")},
  };
  ASSERT_TRUE(archive(in, entries));
  const std::optional<uint64_t> size = judge::tar_size(entries);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, std::filesystem::file_size(in.file("all.tar")));
  const ProcessResult extracted =
      run_process({"/bin/tar", "-xf", in.file("all.tar"), "-C", out.path()});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(read_file(out.file("d/given")), std::string(600, 'g'));
  EXPECT_EQ(read_file(out.file("d/empty")), "");
  EXPECT_EQ(read_file(out.file(deep + "/" + std::string(150, 'f'))), "from a file\n");
  const ProcessResult listed = run_process({"/bin/tar", "-tvf", in.file("all.tar")});
  EXPECT_EQ(listed.out.find("drwxr-xr-x root/root"), 0u) << listed.out;
  EXPECT_NE(listed.out.find("-rwxr-x--x root/root"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("-rws"), std::string::npos) << listed.out;
}

TEST(TarStream, RefusesWhatItCannotWriteWhole) {
  TempDir dir;
  write_file(dir.file("a"), "a\n");
  const judge::TarEntry sub = {"sub", "", "", true};
  const std::vector<std::vector<judge::TarEntry>> refused = {
      {{"sub/a", dir.file("a")}},                      // a directory the archive does not make
      {{"a", dir.file("a")}, {"a/b", dir.file("a")}},  // below a file
      {sub, {"sub//a", dir.file("a")}},
      {sub, {"sub/../a", dir.file("a")}},
      {sub, {"sub/a/", dir.file("a")}},
      {{"/a", dir.file("a")}},
      {{".", "", "", true}},
      {{"..", dir.file("a")}},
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
