// The tests part of a package: every NAME.in below a directory with its answer, each test's
// validator arguments from its groups and its own file, and what the test data holds beside its
// tests (strays, duplicates), said as warnings.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "problem.h"

namespace judge {

// Adds every NAME.in below `dir` to `tests`, in name order, with its answer beside it (NAME.ans;
// in a `plain` directory also NAME.out), named by its path under `names_from`. Its output
// validator's arguments are its own file's, else its groups' up to `data`, else `problem_args`;
// the default validator's flags are checked where `check_flags` says it judges.
void collect_tests(const std::filesystem::path& root, const std::filesystem::path& dir,
                   const std::filesystem::path& names_from, bool plain,
                   const std::filesystem::path& data, const std::vector<std::string>& problem_args,
                   bool check_flags, std::vector<Test>& tests, std::vector<std::string>& warnings);

// A warning for each test whose input and answer are byte for byte an earlier test's. Each file
// is read at most once for its digest, and only when another test's files have its sizes: tests
// of a fixed format, thousands of the same size, cost no more than the others.
void warn_of_duplicates(const std::vector<Test>& tests, std::vector<std::string>& warnings);

}  // namespace judge
