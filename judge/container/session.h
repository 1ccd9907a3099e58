// Judging one source in a container of its own: the same image and engine options as the
// tool's calls, one compile, then every test of the problem through the jail.
//
// The container is started under a sandbox user id of its own (sandbox_container); the judge's
// companion script goes in first and the source second, so that the image's early compilation
// starts on it, then the bundle of tests. The compile and the runs are one `docker exec` each;
// between them the container's memory total is set to the problem's, so that the compiler keeps
// the tool's total and the program gets the problem's. Whatever the script writes on its standard
// output is the report (see trelvik-judge.sh); the program's streams never reach it.
#pragma once

#include <cstdint>
#include <string>

#include "engine.h"
#include "problem.h"
#include "results.h"
#include "step_report.h"
#include "submission.h"

namespace judge {

struct SessionSettings {
  std::string image;
  std::string script;  // the judge's companion script on the host
  bool first_failure = false;
  Engine engine;
  bool pypy = false;  // Python 3 sources compiled and run by PyPy, not CPython
};

// The bundle of `problem` for the container: a tar file in `dir`; returns its path. The files
// the package adds to each language's submissions lie beside it, in include-c.tar and
// include-cpp.tar.
std::string write_bundle(const Problem& problem, const SessionSettings& settings,
                         const std::string& dir);

// Starts a container for a source of `problem`, as judge_source does; its identifier, or empty
// when none started (the client said why). A batch starts the next source's container while
// the current ones are judged: the engine's slowest step then overlaps the tests.
std::string start_source_container(const Problem& problem, const SessionSettings& settings);

// Judges `source` (a file or a directory, see submission.h) against `problem` with the bundle at
// `bundle`; each step's report goes through the file `report`. `docker_id` is a container that
// start_source_container started for it, or empty: judge_source starts its own. Either way it
// removes the container, unless `left` is given: the container is then the caller's to remove, its
// identifier in *left. Never throws; a failure of the judge or the engine is a JE result with
// judge_error set. A stop signal (see stop_signals) ends the step under way and removes the
// container; the result is then a JE that says "stopped".
SourceResult judge_source(const std::string& source, const Problem& problem,
                          const std::string& bundle, const SessionSettings& settings,
                          const std::string& report, const std::string& docker_id = "",
                          std::string* left = nullptr);

// Runs the input validator `validator` on every test's input of `problem`, in a container of its
// own, with a bundle in `dir`. Never throws; a failure is the result's judge_error.
InputValidation validate_inputs(const Problem& problem, const InputValidator& validator,
                                const SessionSettings& settings, const std::string& dir);

// Runs `problem`'s own output validator on every test's answer given as a team's output, in a
// container of its own, with a bundle in `dir`: the formats ask that it accept each. Only for a
// package's validator on a problem that is not interactive. Never throws; a failure is the
// result's judge_error, and each answer it rejects is among `invalid` with its feedback.
InputValidation validate_answers(const Problem& problem, const SessionSettings& settings,
                                 const std::string& dir);

// How long a source's container may live: long enough for both compiles and every test at its
// limits, so that the container's end never cuts a run short; no longer, so that a judge that
// was killed leaves nothing for long.
double container_life_seconds(const Problem& problem);

}  // namespace judge
