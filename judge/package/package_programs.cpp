#include "package_programs.h"

#include <algorithm>

#include "package_reading.h"

namespace judge {
namespace fs = std::filesystem;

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
      if (extension == ".viva")
        warnings.push_back(entry.path().string() + ": VIVA is not run");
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
      validator.dir = std::string(name) + "/" +
                      (fs::is_directory(program) ? validator.name + "/" : std::string());
      validators.push_back(std::move(validator));
    }
    break;
  }
  return validators;
}

PackageFiles included_for(const fs::path& root, const char* language) {
  for (const fs::path& dir : {root / "include" / language, root / "include" / "default"}) {
    if (!fs::is_directory(dir)) continue;
    PackageFiles files = files_below(root, dir);
    if (!files.empty()) return files;
  }
  return {};
}

}  // namespace judge
