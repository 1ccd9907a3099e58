#include "package_shape.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <numeric>

#include "directories.h"

namespace judge {
namespace {

namespace fs = std::filesystem;

// The directories at the top of a package that some version of the format (or a tool that
// judges them) defines.
const std::vector<std::string> package_directories = {"data",
                                                      "submissions",
                                                      "output_validator",
                                                      "output_validators",
                                                      "input_validators",
                                                      "input_validator",
                                                      "answer_validators",
                                                      "static_validator",
                                                      "include",
                                                      "attachments",
                                                      "problem_statement",
                                                      "statement",
                                                      "solution",
                                                      "generators",
                                                      "input_format_validators"};
// The directories under data/: the test groups and, from 2023-07 on, the validators' own tests.
const std::vector<std::string> data_directories = {
    "sample",         "secret",       "invalid_input",   "invalid_inputs", "invalid_answer",
    "invalid_output", "valid_output", "invalid_outputs", "valid_outputs"};

size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), 0);
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<std::string> directories_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error))
    if (entry.is_directory(error)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool holds_a_file(const fs::path& dir) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dir, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error))
    if (it->is_regular_file(error)) return true;
  return false;
}

// A directory `dir` among `known` names, or a finding: an error where a known name is near (a
// typo), a warning otherwise.
void unknown(const fs::path& dir, const std::vector<std::string>& known, const std::string& what,
             ShapeFindings& found);

// The directories that submissions.yaml's keys name whole (a glob's first name, where it holds
// no pattern).
std::vector<std::string> named_in_rules(const fs::path& file) {
  std::vector<std::string> names;
  try {
    if (!fs::exists(file)) return names;
    const YAML::Node rules = YAML::LoadFile(file.string());
    if (!rules.IsMap()) return names;
    for (const auto& entry : rules) {
      const std::string key = entry.first.as<std::string>();
      const std::string first = key.substr(0, key.find('/'));
      if (first.find_first_of("*?[{") == std::string::npos) names.push_back(first);
    }
  } catch (const YAML::Exception&) {
    // The rules' own reader says what is wrong with the file.
  }
  return names;
}

}  // namespace

std::string nearest_name(const std::string& name, const std::vector<std::string>& known) {
  std::string nearest;
  size_t best = 3;
  for (const std::string& candidate : known)
    if (const size_t distance = edit_distance(name, candidate); distance < best) {
      best = distance;
      nearest = candidate;
    }
  return nearest;
}

namespace {

void unknown(const fs::path& dir, const std::vector<std::string>& known, const std::string& what,
             ShapeFindings& found) {
  const std::string name = dir.filename().string();
  if (std::find(known.begin(), known.end(), name) != known.end()) return;
  const std::string near = nearest_name(name, known);
  if (near.empty())
    found.warnings.push_back(dir.string() + "/: " + what);
  else
    found.errors.push_back(dir.string() + "/: " + what + " (did you mean " + near + "/?)");
}

}  // namespace

ShapeFindings package_shape(const std::string& root) {
  ShapeFindings found;
  const fs::path package(root);
  // A misspelt top directory: the package goes on without what it was to hold (a validator
  // directory read as none: the default validator judges in its place).
  for (const std::string& name : directories_in(package)) {
    if (std::find(package_directories.begin(), package_directories.end(), name) !=
        package_directories.end())
      continue;
    // Tools keep directories of their own beside the format's: only a near miss is named.
    if (const std::string near = nearest_name(name, package_directories); !near.empty())
      found.errors.push_back((package / name).string() +
                             "/: no version of the format knows this directory (did you mean " +
                             near + "/?)");
  }
  const fs::path data = package / "data";
  for (const std::string& name : directories_in(data))
    unknown(data / name, data_directories,
            "the tests at the top of data/ are sample/ and secret/, which this is not", found);
  if (fs::is_directory(data) && !holds_a_file(data / "secret"))
    found.errors.push_back((data / "secret").string() + "/: no secret test data");
  if (fs::is_directory(data) && !holds_a_file(data / "sample"))
    found.warnings.push_back((data / "sample").string() + "/: no sample test data");
  const fs::path submissions = package / "submissions";
  const std::vector<std::string> known_submissions = directory_names();
  const std::vector<std::string> named = named_in_rules(submissions / "submissions.yaml");
  for (const std::string& name : directories_in(submissions))
    if (std::find(named.begin(), named.end(), name) == named.end())
      unknown(submissions / name, known_submissions,
              "no version of the format knows this directory, nor does submissions.yaml name it; "
              "its submissions are skipped",
              found);
  if (fs::is_directory(submissions) && !holds_a_file(submissions / "accepted"))
    found.errors.push_back((submissions / "accepted").string() +
                           "/: no accepted submission, which the format requires");
  return found;
}

}  // namespace judge
