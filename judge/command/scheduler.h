// The batch: every source judged in a child process of its own, at most --jobs at once, each
// writing its result as JSON to a file of the work directory, which this process reads back;
// a spare container started ahead for the next source, so that no free place waits on the
// engine; the results in the order given.
#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "problem.h"
#include "report.h"
#include "session.h"

namespace judge {

// Judges every source of `options`, --jobs at once, each in a child of its own; the results in
// the order given, each in its file under `work` and read from there when a report comes to it
// (the batch holds their outlines alone). A source the judge does not take is a result not
// judged, and so is every source that a stop signal kept from its end: the first signal stops
// the sources under way and starts no more, a second ends the judge at once.
// Where a batch is one of several that a count spans (--verify's phases): the sources done
// before it and the sources of them all. A batch adds its own to `done`.
struct ProgressSpan {
  size_t done = 0;
  size_t total = 0;
};
Batch judge_all(const Options& options, const Problem& problem, const SessionSettings& settings,
                const std::string& bundle, const std::string& work, ProgressSpan* span = nullptr);

// Every result of `batch` in full.
std::vector<SourceResult> all_of(const Batch& batch);

}  // namespace judge
