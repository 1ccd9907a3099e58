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

// One source of a batch, and where it was to be judged: said in its row when no part reports it.
struct BatchSource {
  std::string path;
  std::string where;  // e.g. "task 2 on node n2 left no report of it"; may be empty
};

// The batch's sources as read from `file`: one per line, the path, then optionally a tab and
// where it was judged. Throws MergeError when the file cannot be read or lists no source.
std::vector<BatchSource> read_batch_sources(const std::string& file);

// The batch's `sources` in their order, each with the result a part gives it, or a JE row that
// says no part reports it and `where`: a lost part never leaves a row out nor passes. A part that
// cannot be read is skipped, said in `unread`; with no part read, "problem" is null. Throws
// MergeError for parts judged with another problem or other settings than the first read, and
// for a part that reports a source the batch does not list (or more often than it lists it).
MergedParts merge_batch(const std::vector<BatchSource>& sources,
                        const std::vector<std::string>& parts, std::vector<std::string>& unread);

}  // namespace judge
