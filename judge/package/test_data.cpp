#include "test_data.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "default_validator.h"
#include "package_reading.h"

namespace judge {
namespace fs = std::filesystem;
namespace {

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
  std::set<fs::path> parents;  // each directory's real path found once, not once per test
  for (const fs::path& input : inputs) {
    if (!parents.insert(input.parent_path()).second) continue;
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

}  // namespace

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
        if (!(tests[earlier].input == tests[i].input && tests[earlier].answer == tests[i].answer) &&
            same_bytes(tests[earlier].input, tests[i].input) &&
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

void collect_tests(const fs::path& root, const fs::path& dir, const fs::path& names_from,
                   bool plain, const fs::path& data, const std::vector<std::string>& problem_args,
                   bool check_flags, std::vector<Test>& tests, std::vector<std::string>& warnings) {
  std::vector<fs::path> inputs;
  std::set<fs::path> visited, answers;
  walk(root, dir, visited, [&](const fs::path& file) {
    if (file.extension() == ".in") inputs.push_back(file);
    if (file.extension() == ".ans") answers.insert(file);
  });
  std::sort(inputs.begin(), inputs.end());
  if (!plain) warn_of_strays(dir, inputs, answers, visited, warnings);
  // A test's name is its real path's below the real `names_from` (found once).
  const fs::path real_names_from = fs::weakly_canonical(names_from);
  for (const fs::path& input : inputs) {
    fs::path answer = fs::path(input).replace_extension(".ans");
    if (plain && !fs::exists(answer)) answer = fs::path(input).replace_extension(".out");
    if (!fs::exists(answer))
      throw ProblemError(input.string(), "has no answer file (" + answer.filename().string() + ")");
    Test test;
    const fs::path real_input = inside(root, input);
    test.name = real_input.lexically_relative(real_names_from).replace_extension("").string();
    test.input = real_input.string();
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

}  // namespace judge
