// The organiser's check as a run (--verify): which of the package's submissions are judged,
// under which limit and margin, in which order; and the time limit a package that gives none
// gets from its accepted submissions, which a plain batch needs too. What the results mean
// against the package's promises is verify's.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "options.h"
#include "problem.h"
#include "results.h"
#include "scheduler.h"
#include "session.h"

namespace judge {

// The time limit where the package gives none: derived from the runs of its `accepted`
// submissions, judged first under a probe's limit (their results into `results`, by path). How
// the limit came about, for the reports; a package without an accepted submission that ran
// keeps 1 s, and the line says so. Counted in `span` where given.
std::string settle_time_limit(const Options& options, Problem& problem,
                              const std::vector<std::string>& accepted,
                              const SessionSettings& settings, const std::string& work,
                              std::map<std::string, SourceResult>& results,
                              ProgressSpan* span = nullptr);

// The submissions of the package at `dir` that set how low a derived time limit may be (its
// accepted ones, or those 2025-09's use_for_time_limit names) and can be judged, by path.
std::vector<std::string> accepted_submissions(const std::string& dir, const Problem& problem);

// --verify: the accepted submissions first where the package gives no time limit (the limit
// derived from their runs), then every other one, a time-limit-exceeded one only as long as its
// margin needs, each rejected one at the margin too (a warning where its verdict changes there);
// then every input through every input validator, with bad inputs made from the samples, and
// every answer through the package's output validator. A line per submission and a
// warning per margin missed; the exit status.
int verify(const Options& options, Problem problem, const SessionSettings& settings,
           const std::string& work);

}  // namespace judge
