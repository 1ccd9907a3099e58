// The package's own programs beside the output validator: its input validators, and what
// include/ adds to each language's submissions.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "problem.h"

namespace judge {

// The programs of input_validators/ (or legacy input_format_validators/): each file or
// directory one (a checktestdata script, NAME.ctd, too), but for headers, which go with every
// one of them. VIVA scripts are not run, and said so.
std::vector<InputValidator> input_validators_of(const std::filesystem::path& root,
                                                std::vector<std::string>& warnings);

// The files include/ adds to a submission in `language` (the languages table's code): its own
// directory where that holds any, else include/default.
PackageFiles included_for(const std::filesystem::path& root, const char* language);

}  // namespace judge
