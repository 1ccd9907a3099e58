#include "package_reading.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace judge {
namespace fs = std::filesystem;
namespace {

std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

}  // namespace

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

fs::path inside(const fs::path& root, const fs::path& file, bool directory) {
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

PackageFiles files_below(const fs::path& root, const fs::path& dir) {
  PackageFiles files;
  std::set<fs::path> visited;
  walk(root, dir, visited, [&](const fs::path& file) {
    files.emplace_back(fs::relative(file, dir).string(), inside(root, file).string());
  });
  std::sort(files.begin(), files.end());
  return files;
}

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

}  // namespace judge
