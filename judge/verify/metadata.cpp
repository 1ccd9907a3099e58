#include "metadata.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <vector>

namespace judge {
namespace {

bool is_string(const YAML::Node& node) {
  if (!node.IsScalar()) return false;
  // A YAML number or boolean is a scalar too: a string is one that was quoted, or that reads as
  // no number and no boolean.
  if (node.Tag() == "!") return true;
  double number = 0;
  bool truth = false;
  return !YAML::convert<double>::decode(node, number) && !YAML::convert<bool>::decode(node, truth);
}

bool is_number(const YAML::Node& node) {
  double number = 0;
  return node.IsScalar() && node.Tag() != "!" && YAML::convert<double>::decode(node, number);
}

bool is_integer(const YAML::Node& node) {
  long long number = 0;
  return node.IsScalar() && node.Tag() != "!" && YAML::convert<long long>::decode(node, number);
}

// A string, or from 2023-07 on a map of language codes to strings.
bool is_text(const YAML::Node& node, bool maps_allowed) {
  if (is_string(node)) return true;
  if (!maps_allowed || !node.IsMap() || node.size() == 0) return false;
  return std::all_of(node.begin(), node.end(), [](const auto& entry) {
    return is_string(entry.first) && is_string(entry.second);
  });
}

// A string, or a list of strings.
bool is_words(const YAML::Node& node) {
  if (is_string(node)) return true;
  return node.IsSequence() && std::all_of(node.begin(), node.end(),
                                          [](const YAML::Node& item) { return is_string(item); });
}

const std::set<std::string> licences{"unknown",  "public domain", "cc0",       "cc by",
                                     "cc by-sa", "educational",   "permission"};
const std::set<std::string> problem_types{"pass-fail", "scoring", "interactive", "multi-pass",
                                          "submit-answer"};
const std::vector<std::string> number_limits{"time_limit", "time_resolution", "compilation_time",
                                             "validation_time"};
const std::vector<std::string> integer_limits{"memory",
                                              "output",
                                              "code",
                                              "compilation_memory",
                                              "validation_memory",
                                              "validation_output",
                                              "validation_passes"};

void check_limits(const YAML::Node& limits, const std::string& file, ShapeFindings& found) {
  if (!limits) return;
  if (!limits.IsMap()) {
    found.errors.push_back(file + ": limits must be a map of limits");
    return;
  }
  for (const std::string& key : number_limits)
    if (limits[key] && !is_number(limits[key]))
      found.errors.push_back(file + ": limits." += key + " must be a number of seconds");
  for (const std::string& key : integer_limits)
    if (limits[key] && !is_integer(limits[key]))
      found.errors.push_back(file + ": limits." += key + " must be a whole number");
  const YAML::Node multipliers = limits["time_multipliers"];
  if (multipliers && !multipliers.IsMap()) {
    found.errors.push_back(file + ": limits.time_multipliers must be a map of numbers");
  } else if (multipliers) {
    for (const auto& entry : multipliers)
      if (!is_number(entry.second))
        found.errors.push_back(file + ": limits.time_multipliers." + entry.first.as<std::string>() +
                               " must be a number");
  }
}

}  // namespace

void check_metadata(const std::string& root, ShapeFindings& found) {
  const std::filesystem::path path = std::filesystem::path(root) / "problem.yaml";
  if (!std::filesystem::is_regular_file(path)) return;
  const std::string file = path.string();
  YAML::Node yaml;
  try {
    yaml = YAML::LoadFile(file);
  } catch (const YAML::Exception&) {
    return;  // the reading of the package has said so
  }
  if (!yaml.IsMap()) return;
  const YAML::Node version = yaml["problem_format_version"];
  if (version && !is_string(version))
    found.errors.push_back(file + ": problem_format_version must be a string, such as 2025-09");
  // From 2023-07 on, texts may come in several languages, and some keys are required.
  const bool versioned = version && version.IsScalar() && version.Scalar() != "legacy";
  if (const YAML::Node name = yaml["name"]; name && !is_text(name, versioned))
    found.errors.push_back(file + (versioned ? ": name must be a string, or a map of languages "
                                               "to strings"
                                             : ": name must be a string"));
  if (versioned && !yaml["name"]) found.warnings.push_back(file + ": no name, which it requires");
  const YAML::Node uuid = yaml["uuid"];
  if (uuid && !is_string(uuid)) found.errors.push_back(file + ": uuid must be a string");
  if (versioned && !uuid)
    found.warnings.push_back(file + ": no uuid, which it requires (any unique string)");
  const YAML::Node licence = yaml["license"];
  if (licence && (!licence.IsScalar() || licences.count(licence.Scalar()) == 0))
    found.errors.push_back(file +
                           ": license must be one of unknown, public domain, cc0, cc by, "
                           "cc by-sa, educational, permission");
  if (const YAML::Node type = yaml["type"]; type) {
    bool known = is_words(type);
    std::vector<std::string> words;
    if (known && type.IsScalar()) {
      // One word, or several in one string, space apart.
      std::istringstream text(type.Scalar());
      for (std::string word; text >> word;) words.push_back(word);
    } else if (known) {
      for (const YAML::Node& word : type) words.push_back(word.Scalar());
    }
    for (const std::string& word : words) known = known && problem_types.count(word) != 0;
    if (!known)
      found.errors.push_back(file +
                             ": type must be one or more of pass-fail, scoring, "
                             "interactive, multi-pass, submit-answer");
  }
  for (const char* key : {"keywords", "languages"})
    if (const YAML::Node words = yaml[key]; words && !is_words(words))
      found.errors.push_back(file + ": " + key + " must be a string or a list of strings");
  for (const char* key : {"rights_owner", "validation", "validator_flags"})
    if (const YAML::Node text = yaml[key]; text && !is_string(text))
      found.errors.push_back(file + ": " + key + " must be a string");
  check_limits(yaml["limits"], file, found);
}

}  // namespace judge
