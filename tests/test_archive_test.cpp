// The runner's reading of the bundle where it lies: every file the judge's writer (or GNU tar)
// put in, byte for byte, into a file that test after test reuses; an archive cut short refused.
#include "test_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/subprocess.h"
#include "tar_stream.h"

namespace {

std::string archive_of(const TempDir& dir, const std::vector<judge::TarEntry>& entries) {
  const std::string path = dir.file("bundle.tar");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_TRUE(judge::write_tar(fd, entries));
  close(fd);
  return path;
}

// What `archive` copies of `name` into the file at `path`, which it was `size` bytes long.
std::string copied(const runner::TestArchive& archive, const std::string& name,
                   const std::string& path, off_t& size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const bool done = archive.copy_to(name, fd, size);
  close(fd);
  return done ? read_file(path) : "(refused)";
}

}  // namespace

TEST(TestArchive, GivesEveryFileTheJudgeWroteByteForByte) {
  TempDir dir;
  std::vector<judge::TarEntry> entries = {{"tests", "", "", true}};
  std::vector<std::string> names, contents;
  // Sizes around the archive's blocks, and past what goes through the runner's buffer.
  for (const size_t size : {0, 1, 511, 512, 513, 70000, 300000}) {
    names.push_back("tests/" + std::to_string(size) + ".in");
    contents.push_back(random_bytes(size, static_cast<unsigned>(size)));
    write_file(dir.file(std::to_string(size)), contents.back());
    entries.push_back({names.back(), dir.file(std::to_string(size))});
  }
  // A name past a header's 99 bytes, in a long-name entry of its own, and given bytes.
  names.push_back("tests/" + std::string(150, 'n') + ".ans");
  contents.push_back("3\n");
  entries.push_back({names.back(), "", contents.back()});
  entries.push_back({"tests/list", "", "0000\n0001\n"});
  runner::TestArchive archive;
  std::string error;
  ASSERT_TRUE(archive.open(archive_of(dir, entries), error)) << error;
  EXPECT_EQ(archive.text("tests/list"), "0000\n0001\n");
  EXPECT_FALSE(archive.has("tests")) << "a directory is no file";
  EXPECT_FALSE(archive.has("tests/missing.in"));
  EXPECT_EQ(archive.text("tests/missing.in"), "");
  off_t size = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(copied(archive, names[i], dir.file("input"), size), contents[i]) << names[i];
    EXPECT_EQ(size, static_cast<off_t>(contents[i].size()));
  }
  EXPECT_EQ(copied(archive, "tests/missing.in", dir.file("input"), size), "(refused)");
}

TEST(TestArchive, LeavesNothingOfALongerEarlierTest) {
  TempDir dir;
  runner::TestArchive archive;
  std::string error;
  ASSERT_TRUE(archive.open(
      archive_of(dir, {{"long", "", "123456789\n"}, {"short", "", "42\n"}, {"empty", "", ""}}),
      error))
      << error;
  off_t size = 0;
  for (const auto& [name, expected] : std::vector<std::pair<std::string, std::string>>{
           {"long", "123456789\n"}, {"short", "42\n"}, {"long", "123456789\n"}, {"empty", ""}})
    EXPECT_EQ(copied(archive, name, dir.file("answer"), size), expected) << name;
}

// GNU tar's own archives: its default format (which keeps other fields where POSIX puts a name's
// prefix, and long names in entries of their own) and POSIX's, whose names may have a prefix.
TEST(TestArchive, ReadsWhatGnuTarWrites) {
  const std::string deep = std::string(60, 'd') + "/" + std::string(60, 'e');
  for (const std::string format : {"gnu", "ustar"}) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("in/" + deep));
    write_file(dir.file("in/" + deep + "/test.in"), "1 2\n");
    write_file(dir.file("in/list"), "0\n");
    const ProcessResult packed = run_process({"tar", "--format=" + format, "-C", dir.file("in"),
                                              "-cf", dir.file("b.tar"), "list", deep});
    ASSERT_EQ(packed.status, 0) << packed.err;
    runner::TestArchive archive;
    std::string error;
    ASSERT_TRUE(archive.open(dir.file("b.tar"), error)) << format << ": " << error;
    EXPECT_EQ(archive.text("list"), "0\n") << format;
    EXPECT_EQ(archive.text(deep + "/test.in"), "1 2\n") << format;
  }
}

TEST(TestArchive, RefusesAnArchiveCutShort) {
  TempDir dir;
  const std::string whole =
      read_file(archive_of(dir, {{"list", "", "0000\n"}, {"a", "", std::string(2000, 'a')}}));
  // Cut inside the second file's bytes, inside its header, and before the closing blocks.
  for (const size_t cut : {size_t{1700}, size_t{1100}, whole.size() - 1024}) {
    write_file(dir.file("cut.tar"), whole.substr(0, cut));
    runner::TestArchive archive;
    std::string error;
    EXPECT_FALSE(archive.open(dir.file("cut.tar"), error)) << cut;
    EXPECT_NE(error.find("cut short"), std::string::npos) << error;
  }
  runner::TestArchive none;
  std::string error;
  EXPECT_FALSE(none.open(dir.file("missing.tar"), error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}
