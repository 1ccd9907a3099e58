// A problem to judge against: its tests in the order they run, its limits, how outputs are
// validated. Read from a problem package (the problem package format that Kattis, the ICPC tools
// and DOMjudge share: its legacy version, the 2023-07 draft and 2025-09) or from a plain
// directory of NAME.in files with NAME.ans or NAME.out beside them.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "format_version.h"

namespace judge {

// The most seconds of CPU a test may be given.
constexpr double max_time_limit_seconds = 3600;

// The host's memory in MiB: no memory limit can grant more.
long host_memory_mib();

// The memory limit where the package gives none: the tool's memory total, from the same build
// setting.
long default_memory_mib();

// Files of the package: each name under its directory and the file's real path, inside the
// package.
using PackageFiles = std::vector<std::pair<std::string, std::string>>;

struct Test {
  std::string name;   // its path under data/ (or under a plain directory) less ".in"
  std::string input;  // host paths
  std::string answer;
  std::vector<std::string> validator_args;
  // What its input validators get (input_validator_args, or legacy input_validator_flags): the
  // same for each, or by validator name where a map gives them (one not named gets none).
  std::vector<std::string> input_validator_args;
  std::vector<std::pair<std::string, std::vector<std::string>>> input_validator_args_by_name;
};

// A program that checks each test's input: 42 is valid.
struct InputValidator {
  std::string name;  // its file's or directory's name
  PackageFiles files;
  std::string dir;  // where its files lie in the package ("input_validators/"), for its messages
};

// The arguments `test` gives the input validator `name`.
std::vector<std::string> input_validator_args(const Test& test, const std::string& name);

struct Problem {
  std::string root;
  std::vector<Test> tests;
  double time_limit_seconds = 1;
  // Where the time limit came from: "limits.time_limit", ".timelimit", "domjudge-problem.ini",
  // "--time-limit"; empty when nothing gave one (then 1 s, or derived from the accepted
  // submissions by --verify).
  std::string time_limit_from;
  // The format's factors for a time limit: the slowest accepted run times `ac_to_time_limit`
  // (legacy time_multiplier, 5; later time_multipliers.ac_to_time_limit, 2), rounded up to
  // `time_resolution` (1 s); a time-limit-exceeded submission must run past the limit times
  // `time_limit_to_tle` (legacy time_safety_margin, 2; later time_multipliers.time_limit_to_tle,
  // 1.5).
  double ac_to_time_limit = 2;
  double time_limit_to_tle = 1.5;
  double time_resolution = 1;
  long memory_mib = default_memory_mib();
  long output_mib = 8;
  double validation_seconds = 30;  // the validator's own CPU limit; twice that of wall time
  // The CPU a package's validator may take to build (limits.compilation_time; the formats'
  // default, 60 s); twice that of wall time. A source's compile keeps the tool's own limits.
  double compilation_seconds = 60;
  // The custom validator's files; none: the default validator. `validator_dir` is where they lie
  // in the package ("output_validator/"): its build's messages name them so.
  PackageFiles validator_files;
  std::string validator_dir;
  // What the package adds to every submission of a language, by the formats' code of the
  // language (2025-09's include/: include/CODE, else include/default), copied beside the
  // source before it compiles.
  std::map<std::string, PackageFiles> included;
  // input_validators/ (legacy input_format_validators/): each file or directory a program, the
  // headers beside them given to each; read, run only by --verify.
  std::vector<InputValidator> input_validators;
  bool interactive = false;
  // problem.yaml's problem_format_version; legacy where it gives none.
  FormatVersion format = FormatVersion::legacy;
  // What the judge read but does not know, each "FILE: what": the package is judged all the same
  // (packages carry tool-specific keys), and the caller says so.
  std::vector<std::string> warnings;
};

// The wall-clock limit of one test's run: twice the CPU limit and a second, at least 3 s.
double wall_limit_seconds(const Problem& problem);

// What the command line may set over the package.
struct LimitOverrides {
  std::optional<double> time_limit_seconds;
  std::optional<long> memory_mib;
};

// A package that cannot be used: `file` names the file at fault.
struct ProblemError : std::runtime_error {
  ProblemError(const std::string& file, const std::string& fault)
      : std::runtime_error(file + ": " + fault) {}
};

// Reads the problem at `dir`; throws ProblemError.
Problem load_problem(const std::string& dir, const LimitOverrides& overrides);

// What a source's verdicts depend on, as a digest ("fnv1a64:" and 16 hex digits): every test
// (its name, the bytes of its input and answer, its validator's arguments), the validator's and
// the included files (names and bytes), the limits and the kind of validation. Two problems
// with the same digest judge a source alike; reads every file once.
std::string problem_digest(const Problem& problem);

}  // namespace judge
