// What the tool accepts as a source path: a file it can read, whose copy inside the container
// lands in the working directory or below and can never take the companion script's place.
#pragma once

#include <string>

// Why `program` cannot be a source, as "PATH: reason", or empty when it can. `script` is the
// companion script's name inside the container.
std::string source_path_problem(const std::string& program, const std::string& script);

// Why the host file `path` cannot be read, as "PATH: the system's text", or empty when it can.
std::string unreadable_file_problem(const std::string& path);
