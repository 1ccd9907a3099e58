// Parts of one batch, judged apart (by the tasks of a cluster's job, or at other times), made
// one: what a single run over all their sources would have reported.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "results.h"

namespace judge {

struct MergeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct MergedParts {
  nlohmann::json head;  // every member of a part but "submissions": the same in each part
  std::vector<SourceResult> results;  // the parts' sources, part after part, each in its order
};

// Reads `parts`, JSON reports as --json writes them. Throws MergeError naming the part that
// cannot be read, that is no report of judged sources (a --verify report is not), or that was
// judged against another problem or with other settings than the first part: one member of
// "problem" that differs is named.
MergedParts merge_parts(const std::vector<std::string>& parts);

}  // namespace judge
