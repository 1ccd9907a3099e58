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

// "C: .c; C++: .cc .cpp ...", for the lines that say what the judge takes.
std::string extensions_taken() {
  std::string text;
  for (const LanguageEntry& entry : languages()) {
    text += (text.empty() ? "" : "; ") + std::string(entry.name) + ":";
    for (const char* extension : entry.extensions) text.append(" ").append(extension);
  }
  return text;
}

// "C and C++", "C, C++ and Python 3".
std::string names_of(const std::vector<Language>& found, const std::string& last = " and ") {
  std::string text;
  for (size_t i = 0; i < found.size(); ++i)
    text += (i == 0                  ? ""
             : i + 1 == found.size() ? last
                                     : ", ") +
            std::string(entry_of(found[i]).name);
  return text;
}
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
  std::vector<Language> found_languages;
  for (const fs::directory_entry& entry : fs::directory_iterator(argument, error)) {
    if (!entry.is_regular_file(error) || entry.is_symlink(error)) continue;
    const std::string name = entry.path().filename().string();
    if (name.size() > longest_name) {
      found.problem = argument;
      found.problem.append(": the file name ").append(name).append(" is longer than 99 bytes");
      return found;
    }
    total += static_cast<int64_t>(entry.file_size(error));
    const Language language = language_of(name);
    if (language != Language::other && std::find(found_languages.begin(), found_languages.end(),
                                                 language) == found_languages.end())
      found_languages.push_back(language);
    found.names.push_back(name);
  }
  if (error) return {Language::other, true, {}, argument + ": " + error.message()};
  std::sort(found.names.begin(), found.names.end());
  std::sort(found_languages.begin(), found_languages.end());
  if (found_languages.size() == 2)
    found.problem = argument + ": holds both " + names_of(found_languages) +
                    " sources; a submission is of one language";
  else if (found_languages.size() > 2)
    found.problem = argument + ": holds " + names_of(found_languages) +
                    " sources; a submission is of one language";
  else if (found_languages.empty())
    found.problem = argument + ": holds no source the judge takes (" + extensions_taken() + ")";
  else if (found.names.size() > most_files)
    found.problem = argument + ": holds more than " + std::to_string(most_files) + " files";
  else if (total > source_limit_bytes())
    found.problem = argument + ": its files are larger than " + mib_text(source_limit_bytes());
  else if (found_languages[0] == Language::python && python_entry(found.names).empty())
    found.problem = argument + ": holds several Python 3 files and no __main__.py to start from";
  found.language = found_languages.size() == 1 ? found_languages[0] : Language::other;
  return found;
}

}  // namespace

const std::vector<LanguageEntry>& languages() {
  static const std::vector<LanguageEntry> table = {
      {Language::c, "C", "c", {".c"}, "submission.c", true, false},
      {Language::cpp,
       "C++",
       "cpp",
       {".cc", ".cpp", ".cxx", ".c++", ".C"},
       "submission.cpp",
       true,
       false},
      {Language::python, "Python 3", "python3", {".py"}, "submission.py", false, false},
      {Language::java, "Java", "java", {".java"}, "submission.java", false, true},
      {Language::kotlin, "Kotlin", "kotlin", {".kt"}, "submission.kt", false, true},
  };
  return table;
}

const LanguageEntry& entry_of(Language language) {
  for (const LanguageEntry& entry : languages())
    if (entry.language == language) return entry;
  static const LanguageEntry none{Language::other, "another language", "", {}, "", false, false};
  return none;
}

std::string language_names(const std::string& last) {
  std::vector<Language> every;
  for (const LanguageEntry& entry : languages()) every.push_back(entry.language);
  return names_of(every, " " + last + " ");
}

Language language_of(const std::string& file) {
  const std::string extension = fs::path(file).extension().string();
  for (const LanguageEntry& entry : languages())
    for (const char* taken : entry.extensions)
      if (extension == taken) return entry.language;
  return Language::other;
}

std::string python_entry(const std::vector<std::string>& names) {
  std::vector<std::string> python;
  for (const std::string& name : names) {
    if (name == "__main__.py") return name;
    if (language_of(name) == Language::python) python.push_back(name);
  }
  return python.size() == 1 ? python[0] : "";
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
                    " (" + extensions_taken() + ")";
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
