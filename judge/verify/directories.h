// What each directory of submissions/ promises, in one table: the verdicts its submissions' tests
// may and must show (2025-09's defaults, read as rules by expectations), and the verdicts a
// source there may end with where the package is checked a source at a time (the earlier
// versions, and a package without per-test rules).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "verdict.h"

namespace judge {

struct DirectoryPromise {
  const char* name;
  std::set<Verdict> permitted;  // every test's verdict among them; empty: any
  std::set<Verdict> required;   // at least one test's verdict among them; empty: none needed
  std::set<Verdict> source;     // the verdicts a source there may end with
};

// The promise of the directory `name` ("accepted", ...); nullptr for one that promises nothing.
const DirectoryPromise* promise_of(const std::string& name);

// The names of every directory in the table.
std::vector<std::string> directory_names();

}  // namespace judge
