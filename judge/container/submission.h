// What one argument of the judge's command line is: a source file, or a directory whose sources
// of one language are compiled together with the files beside them (a multi-file submission, as
// the problem-package formats take them; a Python one run from its __main__.py or its one .py
// file). Languages by extension, as the formats list them, case included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace judge {

enum class Language { c, cpp, python, java, kotlin, other };

// The languages the judge takes: the one table that the judge, --verify and the docs read. A
// language's sources go into the container under `container_name` (a directory's files as
// `container_name`.tar), whose extension tells the companion script how to compile and run them:
// C with gcc, C++ with the tool's recipe, Python 3 byte-compiled by CPython and run by it, Java
// compiled by javac and Kotlin by its compiler, each run on the JVM from the class that holds
// main.
struct LanguageEntry {
  Language language;
  const char* name;                     // "C++", as reports say it
  const char* code;                     // the formats' code: include/CODE/, "cpp"
  std::vector<const char*> extensions;  // as the formats list them, case included
  const char* container_name;
  // Whether the image's early compile may take a single source as it arrives (C++'s recipe;
  // a C source is compiled apart, but the early compile has started on it before now).
  bool compiled_early;
  // Whether a single source keeps its own name in the container (Java's public class must be
  // in a file of its name, a Kotlin file's functions are in the class named after it): it goes
  // in as an archive of that one file.
  bool keeps_file_name;
};
const std::vector<LanguageEntry>& languages();
const LanguageEntry& entry_of(Language language);
// The names of every language taken, the last two joined by `last`: "C, C++, ... or Kotlin".
std::string language_names(const std::string& last);

// The language of a file by its extension: .c is C; .cc .cpp .cxx .c++ .C are C++; .py is
// Python 3; .java is Java; .kt is Kotlin.
Language language_of(const std::string& file);

// The entry point of a Python 3 directory among its file `names`: __main__.py, else its one
// .py file; empty when there is none to choose.
std::string python_entry(const std::vector<std::string>& names);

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
