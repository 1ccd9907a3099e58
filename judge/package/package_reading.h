// Reading a package's files: its YAML, its validator arguments, the real path of each file with
// links followed only where they stay inside the package, every directory once. A fault is a
// ProblemError that names the file.
#pragma once

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "problem.h"

namespace judge {

// The map in `file`; a null node when there is no such file.
YAML::Node read_yaml(const std::filesystem::path& file);

// Validator arguments: a string of words (legacy flags) or a sequence of strings.
std::vector<std::string> args_of(const YAML::Node& node, const std::filesystem::path& file,
                                 const std::string& key);

// The value of `key` in `file` as a T; a value of another kind is a fault.
template <class T>
T value_of(const YAML::Node& node, const std::filesystem::path& file, const std::string& key) {
  try {
    return node.as<T>();
  } catch (const YAML::Exception&) {
    throw ProblemError(file.string(), key + " has a value of the wrong kind");
  }
}

// The real path of `file` (a directory where `directory` says so, else a regular file) inside
// `root`, following links; a link that leads out is a fault.
std::filesystem::path inside(const std::filesystem::path& root, const std::filesystem::path& file,
                             bool directory = false);

// Calls `visit` with every file below `dir` whose name does not start with ".", in no particular
// order. Links are followed where they stay inside `root`; a directory that leads out of it is a
// fault, and each directory is visited once however many links lead to it (a link loop
// included).
void walk(const std::filesystem::path& root, const std::filesystem::path& dir,
          std::set<std::filesystem::path>& visited,
          const std::function<void(const std::filesystem::path&)>& visit);

// Every file below `dir`, by its name under it, sorted.
PackageFiles files_below(const std::filesystem::path& root, const std::filesystem::path& dir);

// A digest of the file's bytes (64-bit FNV-1a), read in chunks: equal files have equal digests.
std::uint64_t digest_of(const std::string& path);

}  // namespace judge
