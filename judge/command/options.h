// The judge's command line: one table of its options, from which both the parser and the usage
// text come.
#pragma once

#include <string>
#include <vector>

#include "problem.h"

namespace judge {

struct Options {
  LimitOverrides overrides;
  bool first_failure = false;
  bool json = false;
  bool summary = false;
  bool every_test = false;
  bool pypy = false;  // Python 3 sources run by PyPy rather than CPython
  bool verify = false;
  bool merge = false;
  std::string junit;
  std::string html;
  std::string batch_sources;  // --merge --sources
  long jobs = 0;              // with a problem: never 0 (one per usable processor by default)
  std::string problem;
  std::vector<std::string> sources;  // with --merge: the parts
};

// The options of `argv`, checked: a wrong command line ends the judge with status 2, a line that
// says what is wrong and the usage text; -h and --version end it with 0. Every report asked for
// is opened (made when missing) before anything is judged, and never over a name of the command
// line.
Options parse_command_line(int argc, char* argv[]);

// Ends the judge with status 2: `what`, then the usage text.
[[noreturn]] void command_line_error(const std::string& what);

// The usage text.
std::string usage_text();

}  // namespace judge
