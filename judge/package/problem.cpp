#include "problem.h"

#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <type_traits>
#include <vector>

#include "build_figures.h"
#include "default_validator.h"
#include "package_programs.h"
#include "package_reading.h"
#include "submission.h"
#include "test_data.h"

namespace judge {
namespace {

namespace fs = std::filesystem;

// What the tests and the validator may hold in all: each source's container gets a copy.
constexpr std::uintmax_t bundle_limit_bytes = std::uintmax_t{1} << 30;

// The keys of problem.yaml that any of the format's versions (legacy, 2023-07, 2025-09) defines,
// at its top and in its limits.
const std::set<std::string> known_keys = {"problem_format_version",
                                          "type",
                                          "name",
                                          "uuid",
                                          "version",
                                          "credits",
                                          "author",
                                          "source",
                                          "source_url",
                                          "license",
                                          "rights_owner",
                                          "embargo_until",
                                          "limits",
                                          "keywords",
                                          "languages",
                                          "allow_file_writing",
                                          "constants",
                                          "validation",
                                          "validator_flags",
                                          "grading",
                                          "scoring"};
const std::set<std::string> known_limits = {"time_multiplier",
                                            "time_safety_margin",
                                            "time_multipliers",
                                            "time_limit",
                                            "time_resolution",
                                            "memory",
                                            "output",
                                            "code",
                                            "compilation_time",
                                            "compilation_memory",
                                            "validation_time",
                                            "validation_memory",
                                            "validation_output",
                                            "validation_passes"};

// A warning for each key of problem.yaml that no version of the format defines: a misspelt
// limit would otherwise be judged with the default, silently.
void warn_of_unknown_keys(const YAML::Node& yaml, const fs::path& file,
                          std::vector<std::string>& warnings) {
  if (!yaml.IsMap()) return;
  for (const auto& entry : yaml) {
    const std::string key = entry.first.as<std::string>();
    if (known_keys.count(key) == 0)
      warnings.push_back(file.string() + ": unknown key " + key + ", ignored");
  }
  const YAML::Node limits = yaml["limits"];
  if (!limits || !limits.IsMap()) return;
  for (const auto& entry : limits) {
    const std::string key = entry.first.as<std::string>();
    if (known_limits.count(key) == 0)
      warnings.push_back(file.string() + ": unknown key limits." + key + ", ignored");
  }
}

// The time limit of domjudge-problem.ini ("timelimit = 10", also quoted: "timelimit='3'"), when
// the file is there and says one.
std::optional<double> ini_time_limit(const fs::path& file) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    auto trimmed = [](std::string text) {
      const char* space = " \t\r'\"";
      text.erase(0, text.find_first_not_of(space));
      text.erase(text.find_last_not_of(space) + 1);
      return text;
    };
    if (trimmed(line.substr(0, equals)) != "timelimit") continue;
    const std::string value = trimmed(line.substr(equals + 1));
    char* end = nullptr;
    const double seconds = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0') throw ProblemError(file.string(), "timelimit is no number");
    return seconds;
  }
  return std::nullopt;
}

}  // namespace

long default_memory_mib() { return build_figures::memory_total_mib; }

std::vector<std::string> input_validator_args(const Test& test, const std::string& name) {
  if (test.input_validator_args_by_name.empty()) return test.input_validator_args;
  for (const auto& [validator, args] : test.input_validator_args_by_name)
    if (validator == name) return args;
  return {};
}

double wall_limit_seconds(const Problem& problem) {
  return std::max(2 * problem.time_limit_seconds + 1, 3.0);
}

long host_memory_mib() {
  return static_cast<long>((static_cast<std::uintmax_t>(sysconf(_SC_PHYS_PAGES)) *
                            static_cast<std::uintmax_t>(sysconf(_SC_PAGESIZE))) >>
                           20);
}

namespace {

// problem.yaml, and what the other parts read of it.
struct Config {
  fs::path file;
  YAML::Node yaml;
  std::vector<std::string> validator_flags;
  std::string validation = "default";
};

// The config part: problem.yaml's kind of problem, validation, flags and format version; a kind
// this judge cannot judge is refused.
Config read_config(const fs::path& root, Problem& problem) {
  Config config;
  config.file = root / "problem.yaml";
  config.yaml = read_yaml(config.file);
  const YAML::Node& yaml = config.yaml;
  warn_of_unknown_keys(yaml, config.file, problem.warnings);
  if (yaml["validator_flags"])
    config.validator_flags = args_of(yaml["validator_flags"], config.file, "validator_flags");
  if (yaml["validation"])
    config.validation = value_of<std::string>(yaml["validation"], config.file, "validation");
  std::vector<std::string> types;
  if (yaml["type"]) types = args_of(yaml["type"], config.file, "type");
  // Judged with one run and one answer per test, these would get verdicts they do not deserve.
  for (const char* kind : {"multi-pass", "submit-answer"})
    if (std::find(types.begin(), types.end(), kind) != types.end())
      throw ProblemError(config.file.string(),
                         std::string("a problem of type ") + kind + " is not judged here");
  problem.interactive = std::find(types.begin(), types.end(), "interactive") != types.end() ||
                        config.validation.find("interactive") != std::string::npos;
  const std::string version = yaml["problem_format_version"]
                                  ? value_of<std::string>(yaml["problem_format_version"],
                                                          config.file, "problem_format_version")
                                  : "";
  bool known = true;
  problem.format = format_version_of(version, known);
  if (!known)
    problem.warnings.push_back(config.file.string() + ": problem_format_version " + version +
                               " is none of the formats'; read as " +
                               traits_of(problem.format).name);
  return config;
}

// The limits part: problem.yaml's limits, the time factors as the version gives them.
void read_limits(const Config& config, Problem& problem) {
  const FormatTraits& format = traits_of(problem.format);
  problem.ac_to_time_limit = format.ac_to_time_limit;
  problem.time_limit_to_tle = format.time_limit_to_tle;
  const YAML::Node limits = config.yaml["limits"];
  if (!limits) return;
  const auto number = [&](const char* key, auto& into) {
    if (limits[key])
      into = value_of<std::decay_t<decltype(into)>>(limits[key], config.file,
                                                    std::string("limits.") + key);
  };
  if (limits["time_limit"]) {
    number("time_limit", problem.time_limit_seconds);
    problem.time_limit_from = "limits.time_limit";
  }
  if (!format.time_factors_in_a_map) {
    number("time_multiplier", problem.ac_to_time_limit);
    number("time_safety_margin", problem.time_limit_to_tle);
  } else if (const YAML::Node factors = limits["time_multipliers"]) {
    if (factors["ac_to_time_limit"])
      problem.ac_to_time_limit = value_of<double>(factors["ac_to_time_limit"], config.file,
                                                  "limits.time_multipliers.ac_to_time_limit");
    if (factors["time_limit_to_tle"])
      problem.time_limit_to_tle = value_of<double>(factors["time_limit_to_tle"], config.file,
                                                   "limits.time_multipliers.time_limit_to_tle");
  }
  number("time_resolution", problem.time_resolution);
  number("memory", problem.memory_mib);
  number("validation_time", problem.validation_seconds);
  number("compilation_time", problem.compilation_seconds);
  number("output", problem.output_mib);
}

// Where problem.yaml gives no time limit: the legacy .timelimit, or the timelimit that one
// judge system's packages state in domjudge-problem.ini; then the command line's, over all.
void settle_time_limit_source(const fs::path& root, const LimitOverrides& overrides,
                              Problem& problem) {
  const fs::path timelimit_file = root / ".timelimit";
  if (problem.time_limit_from.empty()) {
    if (fs::exists(timelimit_file)) {
      std::ifstream in(timelimit_file);
      if (!(in >> problem.time_limit_seconds))
        throw ProblemError(timelimit_file.string(), "holds no number of seconds");
      problem.time_limit_from = ".timelimit";
    } else if (const std::optional<double> seconds =
                   ini_time_limit(root / "domjudge-problem.ini")) {
      problem.time_limit_seconds = *seconds;
      problem.time_limit_from = "domjudge-problem.ini";
    }
  }
  if (overrides.time_limit_seconds) {
    problem.time_limit_seconds = *overrides.time_limit_seconds;
    problem.time_limit_from = "--time-limit";
  }
  if (overrides.memory_mib) problem.memory_mib = *overrides.memory_mib;
}

// Every limit within the range the judge takes.
void check_ranges(const Config& config, const Problem& problem) {
  const std::string file = config.file.string();
  if (!(problem.ac_to_time_limit >= 1) || !(problem.time_limit_to_tle >= 1) ||
      !(problem.time_resolution > 0))
    throw ProblemError(file, "the time multipliers must be 1 or more, the time resolution above 0");
  if (!(problem.time_limit_seconds >= 0.01) || problem.time_limit_seconds > max_time_limit_seconds)
    throw ProblemError(file, "the time limit must lie from 0.01 s to 3600 s");
  const long host_mib = host_memory_mib();
  if (problem.memory_mib < 16 || problem.memory_mib > host_mib || problem.output_mib < 1 ||
      problem.output_mib > 64)
    throw ProblemError(file, "the memory limit must be 16 MiB to this host's " +
                                 std::to_string(host_mib) + " MiB, the output limit 1 to 64 MiB");
  if (!(problem.validation_seconds > 0) || problem.validation_seconds > 600)
    throw ProblemError(file, "the validation time must lie above 0 and at most 600 s");
}

// The output validator part: the version's directory (or the other version's name, which
// packages still use), which holds the validator's files or its one program directory.
void read_output_validator(const Config& config, const fs::path& root, Problem& problem) {
  const FormatTraits& format = traits_of(problem.format);
  for (const char* name : {format.output_validator_dir, format.other_output_validator_dir}) {
    const fs::path validators = root / name;
    if (!fs::is_directory(validators)) continue;
    fs::path chosen = validators;
    std::vector<fs::path> subdirectories;
    bool files_here = false;
    for (const auto& entry : fs::directory_iterator(validators)) {
      if (entry.is_directory())
        subdirectories.push_back(entry.path());
      else
        files_here = files_here || entry.path().filename().string().front() != '.';
    }
    // The validator's directory itself (legacy), or one program directory where the files
    // would be (2023-07 and later allow either).
    if (subdirectories.size() == 1 && (std::string(name) == "output_validators" || !files_here))
      chosen = subdirectories[0];
    problem.validator_files = files_below(root, chosen);
    problem.validator_dir = fs::relative(chosen, root).string() + "/";
    break;
  }
  if ((config.validation.rfind("custom", 0) == 0 || problem.interactive) &&
      problem.validator_files.empty())
    throw ProblemError(config.file.string(),
                       "asks for a custom validator, and output_validators/ has none");
}

// The tests part: data/sample and data/secret, or the package's own directory for a plain one.
void read_tests(const Config& config, const fs::path& root, Problem& problem) {
  const fs::path data = root / "data";
  const bool default_validator = problem.validator_files.empty();
  if (fs::is_directory(data)) {
    for (const char* part : {"sample", "secret"})
      if (fs::is_directory(data / part))
        collect_tests(root, data / part, data, false, data, config.validator_flags,
                      default_validator, problem.tests, problem.warnings);
  } else {
    collect_tests(root, root, root, true, root, config.validator_flags, default_validator,
                  problem.tests, problem.warnings);
  }
  if (problem.tests.empty()) throw ProblemError(problem.root, "has no tests (no NAME.in)");
  warn_of_duplicates(problem.tests, problem.warnings);
}

// All of it goes into each source's container, on the engine's disk: bounded.
void check_size(const Problem& problem) {
  std::uintmax_t bytes = 0;
  for (const Test& test : problem.tests)
    bytes += fs::file_size(test.input) + fs::file_size(test.answer);
  for (const auto& file : problem.validator_files) bytes += fs::file_size(file.second);
  for (const auto& [code, files] : problem.included)
    for (const auto& file : files) bytes += fs::file_size(file.second);
  if (bytes > bundle_limit_bytes)
    throw ProblemError(problem.root, "its tests and validator hold " + std::to_string(bytes >> 20) +
                                         " MiB, more than the " +
                                         std::to_string(bundle_limit_bytes >> 20) +
                                         " MiB a problem may");
}

}  // namespace

Problem load_problem(const std::string& dir, const LimitOverrides& overrides) {
  const fs::path root(dir);
  if (!fs::is_directory(root)) throw ProblemError(dir, "not a directory");
  Problem problem;
  problem.root = dir;
  const Config config = read_config(root, problem);
  read_limits(config, problem);
  settle_time_limit_source(root, overrides, problem);
  check_ranges(config, problem);
  read_output_validator(config, root, problem);
  read_tests(config, root, problem);
  problem.input_validators = input_validators_of(root, problem.warnings);
  for (const LanguageEntry& language : languages())
    if (PackageFiles files = included_for(root, language.code); !files.empty())
      problem.included[language.code] = std::move(files);
  check_size(problem);
  return problem;
}

namespace {

// Folds `bytes` into a 64-bit FNV-1a digest, then a separator that no byte string ends with
// alike: "ab"+"c" and "a"+"bc" fold apart.
void fold(std::uint64_t& digest, const std::string& bytes) {
  for (const char byte : bytes)
    digest = (digest ^ static_cast<unsigned char>(byte)) * 1099511628211ULL;
  const std::string length = "\x1f" + std::to_string(bytes.size()) + "\x1e";
  for (const char byte : length)
    digest = (digest ^ static_cast<unsigned char>(byte)) * 1099511628211ULL;
}

void fold_files(std::uint64_t& digest, const PackageFiles& files) {
  fold(digest, std::to_string(files.size()));
  for (const auto& [name, path] : files) {
    fold(digest, name);
    fold(digest, std::to_string(digest_of(path)));
  }
}

}  // namespace

std::string problem_digest(const Problem& problem) {
  std::uint64_t digest = 14695981039346656037ULL;
  char limits[256];
  std::snprintf(limits, sizeof limits, "%.6f %ld %ld %.6f %d", problem.time_limit_seconds,
                problem.memory_mib, problem.output_mib, problem.validation_seconds,
                problem.interactive ? 1 : 0);
  fold(digest, limits);
  fold(digest, std::to_string(problem.tests.size()));
  for (const Test& test : problem.tests) {
    fold(digest, test.name);
    fold(digest, std::to_string(digest_of(test.input)));
    fold(digest, std::to_string(digest_of(test.answer)));
    fold(digest, std::to_string(test.validator_args.size()));
    for (const std::string& arg : test.validator_args) fold(digest, arg);
  }
  fold_files(digest, problem.validator_files);
  for (const auto& [code, files] : problem.included) {
    fold(digest, code);
    fold_files(digest, files);
  }
  char text[32];
  std::snprintf(text, sizeof text, "fnv1a64:%016llx", static_cast<unsigned long long>(digest));
  return text;
}

}  // namespace judge
