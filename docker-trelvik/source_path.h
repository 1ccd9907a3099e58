// What the tool accepts as a source path: one whose copy inside the container lands in the
// working directory or below and can never take the companion script's place. (What the path
// names on the host is file_snapshot's concern.)
#pragma once

#include <string>

// Why `program` cannot be a source, as "PATH: reason", or empty when it can. `script` is the
// companion script's name inside the container.
std::string source_path_problem(const std::string& program, const std::string& script);
