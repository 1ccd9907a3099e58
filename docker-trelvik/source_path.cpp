#include "source_path.h"

#include <vector>

namespace {

// The components of `path` that name something: no empty ones (from "//"), no ".".
std::vector<std::string> named_components(const std::string& path) {
  std::vector<std::string> components;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    if (!component.empty() && component != ".") components.push_back(std::move(component));
    start = end + 1;
  }
  return components;
}

}  // namespace

std::string source_path_problem(const std::string& program, const std::string& script) {
  // The copy is written as root inside the container: it must stay in the working directory.
  const std::vector<std::string> components = named_components(program);
  bool climbs = !program.empty() && program[0] == '/';
  for (const std::string& component : components) climbs = climbs || component == "..";
  if (climbs) return program + ": not a path inside the current directory";
  if (components.size() == 1 && components[0] == script)
    return program + ": the companion script's name, not a source's";
  return "";
}
