#include "problem.h"

#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <type_traits>
#include <vector>

#include "build_figures.h"
#include "default_validator.h"

namespace judge {
namespace {

namespace fs = std::filesystem;

// What the tests and the validator may hold in all: each source's container gets a copy.
constexpr std::uintmax_t bundle_limit_bytes = std::uintmax_t{1} << 30;

YAML::Node read_yaml(const fs::path& file) {
  if (!fs::exists(file)) return YAML::Node();
  std::ifstream in(file);
  if (!in) throw ProblemError(file.string(), "cannot be read");
  try {
    YAML::Node node = YAML::Load(in);
    if (!node.IsNull() && !node.IsMap()) throw ProblemError(file.string(), "is not a map");
    return node;
  } catch (const YAML::Exception& error) {
    throw ProblemError(file.string(), std::string("malformed: ") + error.what());
  }
}

std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// Validator arguments: a string of words (legacy flags) or a sequence of strings.
std::vector<std::string> args_of(const YAML::Node& node, const fs::path& file,
                                 const std::string& key) {
  try {
    if (!node || node.IsNull()) return {};
    if (node.IsScalar()) return words_of(node.as<std::string>());
    return node.as<std::vector<std::string>>();
  } catch (const YAML::Exception&) {
    throw ProblemError(file.string(), key + " must be a string or a list of strings");
  }
}

template <class T>
T value_of(const YAML::Node& node, const fs::path& file, const std::string& key) {
  try {
    return node.as<T>();
  } catch (const YAML::Exception&) {
    throw ProblemError(file.string(), key + " has a value of the wrong kind");
  }
}

// The real path of `file` (a directory where `directory` says so, else a regular file) inside
// `root`, following links; a link that leads out is a fault.
fs::path inside(const fs::path& root, const fs::path& file, bool directory = false) {
  std::error_code error;
  fs::path real = fs::canonical(file, error);
  if (error) throw ProblemError(file.string(), "cannot be read: " + error.message());
  const fs::path real_root = fs::canonical(root);
  if (real != real_root && real.string().rfind(real_root.string() + "/", 0) != 0)
    throw ProblemError(file.string(), "leads out of the problem");
  if (directory ? !fs::is_directory(real) : !fs::is_regular_file(real))
    throw ProblemError(file.string(), directory ? "is not a directory" : "is not a regular file");
  return real;
}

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

// The test data directories' validator arguments: testdata.yaml (legacy and 2023-07) or
// test_group.yaml (2025-09) in DIR or above it, up to data/; the nearest that gives them holds
// (a group's file that says nothing of them inherits its parent's).
std::vector<std::string> group_args(const fs::path& dir, const fs::path& data) {
  for (fs::path at = dir;; at = at.parent_path()) {
    for (const char* name : {"test_group.yaml", "testdata.yaml"}) {
      const fs::path file = at / name;
      const YAML::Node node = read_yaml(file);
      for (const char* key : {"output_validator_args", "output_validator_flags"})
        if (node[key]) return args_of(node[key], file, key);
    }
    if (at == data || at == at.parent_path()) return {};
  }
}

// Calls `visit` with every file below `dir` whose name does not start with ".", in no particular
// order. Links are followed where they stay inside `root`; a directory that leads out of it is a
// fault, and each directory is visited once however many links lead to it (a link loop
// included).
void walk(const fs::path& root, const fs::path& dir, std::set<fs::path>& visited,
          const std::function<void(const fs::path&)>& visit) {
  if (!visited.insert(inside(root, dir, true)).second) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().front() == '.') continue;
    if (entry.is_directory())
      walk(root, entry.path(), visited, visit);
    else
      visit(entry.path());
  }
}

// Every file below `dir`, by its name under it, sorted.
PackageFiles files_below(const fs::path& root, const fs::path& dir) {
  PackageFiles files;
  std::set<fs::path> visited;
  walk(root, dir, visited, [&](const fs::path& file) {
    files.emplace_back(fs::relative(file, dir).string(), inside(root, file).string());
  });
  std::sort(files.begin(), files.end());
  return files;
}

// The programs of input_validators/ (or legacy input_format_validators/): each file or
// directory one, but for headers, which go with every one of them. Checktestdata and VIVA
// scripts are not run, and said so.
std::vector<InputValidator> input_validators_of(const fs::path& root,
                                                std::vector<std::string>& warnings) {
  std::vector<InputValidator> validators;
  for (const char* name : {"input_validators", "input_format_validators"}) {
    const fs::path dir = root / name;
    if (!fs::is_directory(dir)) continue;
    PackageFiles headers;
    std::vector<fs::path> programs;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      const std::string file = entry.path().filename().string();
      const std::string extension = entry.path().extension().string();
      if (file.front() == '.') continue;
      if (extension == ".ctd" || extension == ".viva")
        warnings.push_back(entry.path().string() + ": checktestdata and VIVA are not run");
      else if (!entry.is_directory() && (extension == ".h" || extension == ".hpp"))
        headers.emplace_back(file, inside(root, entry.path()).string());
      else
        programs.push_back(entry.path());
    }
    std::sort(programs.begin(), programs.end());
    for (const fs::path& program : programs) {
      InputValidator validator;
      validator.name = program.filename().string();
      if (fs::is_directory(program))
        validator.files = files_below(root, program);
      else
        validator.files = {{validator.name, inside(root, program).string()}};
      validator.files.insert(validator.files.end(), headers.begin(), headers.end());
      validators.push_back(std::move(validator));
    }
    break;
  }
  return validators;
}

// The files include/ adds to a submission in `language` (the languages table's code): its own
// directory where that holds any, else include/default.
PackageFiles included_for(const fs::path& root, const char* language) {
  for (const fs::path& dir : {root / "include" / language, root / "include" / "default"}) {
    if (!fs::is_directory(dir)) continue;
    PackageFiles files = files_below(root, dir);
    if (!files.empty()) return files;
  }
  return {};
}

// Every NAME.in below `dir`, in name order, with its answer beside it.
// Checks the default validator's flags where `check_flags` says the default one judges.
// The input validators' arguments of the test data directories, as group_args finds the output
// validator's: a sequence for each, or a map by validator name.
void input_args_of(const fs::path& dir, const fs::path& data, const fs::path& own, Test& test) {
  std::vector<fs::path> files = {own};
  for (fs::path at = dir;; at = at.parent_path()) {
    files.push_back(at / "test_group.yaml");
    files.push_back(at / "testdata.yaml");
    if (at == data || at == at.parent_path()) break;
  }
  for (const fs::path& file : files) {
    const YAML::Node node = read_yaml(file);
    for (const char* key : {"input_validator_args", "input_validator_flags"}) {
      const YAML::Node args = node[key];
      if (!args) continue;
      if (args.IsMap()) {
        for (const auto& entry : args)
          test.input_validator_args_by_name.emplace_back(entry.first.as<std::string>(),
                                                         args_of(entry.second, file, key));
      } else {
        test.input_validator_args = args_of(args, file, key);
      }
      return;
    }
  }
}

// A test's own NAME.yaml (2025-09): its validator arguments, over its group's; nullopt when it
// gives none. What it says of the program's command line is not read, and said so.
std::optional<std::vector<std::string>> own_args(const fs::path& input,
                                                 std::vector<std::string>& warnings) {
  const fs::path file = fs::path(input).replace_extension(".yaml");
  const YAML::Node node = read_yaml(file);
  if (node["args"] && !args_of(node["args"], file, "args").empty())
    warnings.push_back(file.string() + ": args (the program's command line) is not read");
  if (!node["output_validator_args"]) return std::nullopt;
  return args_of(node["output_validator_args"], file, "output_validator_args");
}

// What a package's test data holds beside its tests: an answer without a test, a directory
// without a test anywhere below it (a test's NAME.files aside). `visited` are the real paths of
// the directories walked.
void warn_of_strays(const fs::path& dir, const std::vector<fs::path>& inputs,
                    const std::set<fs::path>& answers, const std::set<fs::path>& visited,
                    std::vector<std::string>& warnings) {
  // The directory itself may be empty: data/sample is, for a problem without samples.
  const fs::path stop = fs::weakly_canonical(dir);
  std::set<fs::path> with_tests = {stop};
  for (const fs::path& input : inputs) {
    for (fs::path at = fs::weakly_canonical(input.parent_path());; at = at.parent_path()) {
      if (!with_tests.insert(at).second || at == stop || at == at.parent_path()) break;
    }
  }
  for (const fs::path& group : visited)
    if (with_tests.count(group) == 0 && group.extension() != ".files")
      warnings.push_back(group.string() + ": a directory without tests");
  for (const fs::path& answer : answers)
    if (!fs::exists(fs::path(answer).replace_extension(".in")))
      warnings.push_back(answer.string() + ": an answer without a test (no .in)");
}

// Tests whose input and answer are those of an earlier test, byte for byte: one warning each.
// A digest of the file's bytes (64-bit FNV-1a), read in chunks: equal files have equal digests,
// and the rare unequal ones that share one are told apart by their bytes.
std::uint64_t digest_of(const std::string& path) {
  std::uint64_t digest = 14695981039346656037ULL;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chunk(1 << 16);
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i)
      digest =
          (digest ^ static_cast<unsigned char>(chunk[static_cast<size_t>(i)])) * 1099511628211ULL;
  }
  return digest;
}

// A test whose input and answer are byte for byte an earlier test's. Each file is read at most
// once for its digest, and only when another test's files have its sizes: tests of a fixed
// format, thousands of the same size, cost no more than the others.
void warn_of_duplicates(const std::vector<Test>& tests, std::vector<std::string>& warnings) {
  const auto same_bytes = [](const std::string& a, const std::string& b) {
    std::ifstream one(a, std::ios::binary), two(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(one), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(two), std::istreambuf_iterator<char>());
  };
  std::map<std::pair<std::uintmax_t, std::uintmax_t>, std::vector<size_t>> by_size;
  for (size_t i = 0; i < tests.size(); ++i)
    by_size[{fs::file_size(tests[i].input), fs::file_size(tests[i].answer)}].push_back(i);
  std::vector<std::pair<size_t, std::string>> found;  // (test, its warning), in test order
  for (const auto& sized : by_size) {
    if (sized.second.size() < 2) continue;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<size_t>> by_digest;
    for (const size_t i : sized.second) {
      std::vector<size_t>& alike =
          by_digest[{digest_of(tests[i].input), digest_of(tests[i].answer)}];
      for (const size_t earlier : alike)
        if (same_bytes(tests[earlier].input, tests[i].input) &&
            same_bytes(tests[earlier].answer, tests[i].answer)) {
          found.emplace_back(i, tests[i].name + ": the same test as " + tests[earlier].name);
          break;
        }
      alike.push_back(i);
    }
  }
  std::sort(found.begin(), found.end());
  for (auto& warning : found) warnings.push_back(std::move(warning.second));
}

void collect(const fs::path& root, const fs::path& dir, const fs::path& names_from, bool plain,
             const fs::path& data, const std::vector<std::string>& problem_args, bool check_flags,
             std::vector<Test>& tests, std::vector<std::string>& warnings) {
  std::vector<fs::path> inputs;
  std::set<fs::path> visited, answers;
  walk(root, dir, visited, [&](const fs::path& file) {
    if (file.extension() == ".in") inputs.push_back(file);
    if (file.extension() == ".ans") answers.insert(file);
  });
  std::sort(inputs.begin(), inputs.end());
  if (!plain) warn_of_strays(dir, inputs, answers, visited, warnings);
  for (const fs::path& input : inputs) {
    fs::path answer = fs::path(input).replace_extension(".ans");
    if (plain && !fs::exists(answer)) answer = fs::path(input).replace_extension(".out");
    if (!fs::exists(answer))
      throw ProblemError(input.string(), "has no answer file (" + answer.filename().string() + ")");
    Test test;
    test.name = fs::relative(input, names_from).replace_extension("").string();
    test.input = inside(root, input).string();
    test.answer = inside(root, answer).string();
    test.validator_args = plain ? problem_args : group_args(input.parent_path(), data);
    if (test.validator_args.empty()) test.validator_args = problem_args;
    if (!plain)
      if (std::optional<std::vector<std::string>> own = own_args(input, warnings))
        test.validator_args = std::move(*own);
    if (!plain)
      input_args_of(input.parent_path(), data, fs::path(input).replace_extension(".yaml"), test);
    if (const fs::path files = fs::path(input).replace_extension(".files"); fs::exists(files))
      warnings.push_back(files.string() + ": a test's files are not given to the program");
    if (check_flags) {
      std::string error;
      parse_validator_flags(test.validator_args, error);
      if (!error.empty()) throw ProblemError(input.string(), "validator flags: " + error);
    }
    tests.push_back(std::move(test));
  }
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
        collect(root, data / part, data, false, data, config.validator_flags, default_validator,
                problem.tests, problem.warnings);
  } else {
    collect(root, root, root, true, root, config.validator_flags, default_validator, problem.tests,
            problem.warnings);
  }
  if (problem.tests.empty()) throw ProblemError(problem.root, "has no tests (no NAME.in)");
  warn_of_duplicates(problem.tests, problem.warnings);
}

// All of it goes into each source's container, on the engine's disk: bounded.
void check_size(const Problem& problem) {
  std::uintmax_t bytes = 0;
  for (const Test& test : problem.tests)
    bytes += fs::file_size(test.input) + fs::file_size(test.answer);
  for (const PackageFiles* files :
       {&problem.validator_files, &problem.included_c, &problem.included_cpp})
    for (const auto& file : *files) bytes += fs::file_size(file.second);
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
  problem.included_c = included_for(root, "c");
  problem.included_cpp = included_for(root, "cpp");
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
  fold_files(digest, problem.included_c);
  fold_files(digest, problem.included_cpp);
  char text[32];
  std::snprintf(text, sizeof text, "fnv1a64:%016llx", static_cast<unsigned long long>(digest));
  return text;
}

}  // namespace judge
