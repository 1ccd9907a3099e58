#include "submission.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "build_figures.h"
#include "file_snapshot.h"

namespace judge {
namespace {

namespace fs = std::filesystem;

const char* const extensions_taken = "C: .c; C++: .cc .cpp .cxx .c++ .C";
// A name goes into the container's archive whole (see tar_stream.h).
constexpr size_t longest_name = 99;
// Enough for any class's work; a directory with more is not a submission.
constexpr size_t most_files = 256;

std::string mib_text(int64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// The directory's files, or why they cannot be judged.
SubmissionFiles directory_files(const std::string& argument) {
  SubmissionFiles found;
  found.directory = true;
  std::error_code error;
  int64_t total = 0;
  bool c = false, cpp = false;
  for (const fs::directory_entry& entry : fs::directory_iterator(argument, error)) {
    if (!entry.is_regular_file(error) || entry.is_symlink(error)) continue;
    const std::string name = entry.path().filename().string();
    if (name.size() > longest_name) {
      found.problem = argument;
      found.problem.append(": the file name ").append(name).append(" is longer than 99 bytes");
      return found;
    }
    total += static_cast<int64_t>(entry.file_size(error));
    c = c || language_of(name) == Language::c;
    cpp = cpp || language_of(name) == Language::cpp;
    found.names.push_back(name);
  }
  if (error) return {Language::other, true, {}, argument + ": " + error.message()};
  std::sort(found.names.begin(), found.names.end());
  if (c && cpp)
    found.problem = argument + ": holds both C and C++ sources; a submission is of one language";
  else if (!c && !cpp)
    found.problem = argument + ": holds no source the judge takes (" + extensions_taken + ")";
  else if (found.names.size() > most_files)
    found.problem = argument + ": holds more than " + std::to_string(most_files) + " files";
  else if (total > source_limit_bytes())
    found.problem = argument + ": its files are larger than " + mib_text(source_limit_bytes());
  found.language = c ? Language::c : cpp ? Language::cpp : Language::other;
  return found;
}

}  // namespace

Language language_of(const std::string& file) {
  const std::string extension = fs::path(file).extension().string();
  if (extension == ".c") return Language::c;
  for (const char* cpp : {".cc", ".cpp", ".cxx", ".c++", ".C"})
    if (extension == cpp) return Language::cpp;
  return Language::other;
}

int64_t source_limit_bytes() { return int64_t{build_figures::source_limit_mib} << 20; }

SubmissionFiles submission_files(const std::string& argument) {
  struct stat status {};
  if (stat(argument.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
    return directory_files(argument);
  SubmissionFiles found;
  found.language = language_of(argument);
  if (found.language == Language::other) {
    const std::string extension = fs::path(argument).extension().string();
    found.problem = argument + ": " +
                    (extension.empty() ? std::string("has no extension")
                                       : extension + " is no extension the judge takes") +
                    " (" + extensions_taken + ")";
    return found;
  }
  const FileSnapshot snapshot = snapshot_file(argument, source_limit_bytes());
  if (snapshot.fd < 0) {
    found.problem = snapshot.problem;
    return found;
  }
  close(snapshot.fd);
  return found;
}

std::string source_problem(const std::string& argument) {
  return submission_files(argument).problem;
}

}  // namespace judge
