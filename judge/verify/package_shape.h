// The package's layout as the formats define it, checked before anything is judged: directories
// no version of the format knows (with the nearest name it does know), no accepted submission, no
// secret or sample data. Each finding is a line that names the file or directory and says what
// to fix; errors fail the organiser's check, warnings do not.
#pragma once

#include <string>
#include <vector>

namespace judge {

struct ShapeFindings {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// What is wrong with the layout of the package at `root`. A directory no version knows is an
// error where a known name lies within two edits of it (a typo: what it holds is never read as
// meant), else a warning; submissions.yaml may name directories of its own under submissions/.
ShapeFindings package_shape(const std::string& root);

// The name of `known` nearest to `name` within two edits, or empty.
std::string nearest_name(const std::string& name, const std::vector<std::string>& known);

}  // namespace judge
