// What one argument of the judge's command line is: a source file, or a directory whose sources
// of one language are compiled together with the files beside them (a multi-file submission, as
// the problem-package formats take them). Languages by extension, as the formats list them, case
// included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace judge {

// .c is C (gcc); .cc .cpp .cxx .c++ .C are C++ (the tool's recipe).
enum class Language { c, cpp, other };
Language language_of(const std::string& file);

// The most bytes a submission may have, its files together: the tool's own bound for a source,
// from the same build setting.
int64_t source_limit_bytes();

struct SubmissionFiles {
  Language language = Language::other;
  bool directory = false;
  // A directory's regular files at its top (names), every one of which goes to the compiler's
  // directory; its sources of `language` are the ones compiled. Sub-directories, links and
  // devices are left out.
  std::vector<std::string> names;
  std::string problem;  // why the argument cannot be judged; empty when it can
};

// What `argument` holds. Nothing is read but its directory listing and the files' sizes: each
// file is taken whole, and checked again, when it is copied.
SubmissionFiles submission_files(const std::string& argument);

// Why `argument` cannot be judged at all, or empty.
std::string source_problem(const std::string& argument);

}  // namespace judge
