// Judging one source in a container of its own: the same image and engine options as the
// tool's calls, one compile, then every test of the problem through the jail.
//
// The container is started under a sandbox user id of its own (sandbox_container); the judge's
// companion script goes in first and the source second, so that the image's early compilation
// starts on it, then the bundle of tests. A container may then serve further sources of the same
// problem (SourceContainer). The compile and the runs are one `docker exec` each;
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

// A source's container as a batch's place hands it on. One container serves the sources of a
// place one after another, up to sources_per_container of them: the image's init, the tests and
// the validator's build stay, and each later source starts as in a fresh container (its own
// sandbox user id, the container renamed to hold it; a directory of its own for its files; the
// memory total the compiler's again; and a compile step that first clears everything an earlier
// source could have left and refuses the container where anything of it is still there). A
// container that refuses, or any failure in one that served before, and the source is judged
// again in a fresh one. docs/design.md says why this keeps sources apart as fresh containers do.
struct SourceContainer {
  std::string id;            // empty: none
  int served = 0;            // sources judged in it so far
  long memory_mib = 0;       // its memory total now
  int channel = -1;          // its step server (step_channel.h), the caller's; -1: steps by exec
  std::vector<uid_t> users;  // the sandbox user ids its sources ran as: a later one takes another
};
constexpr int sources_per_container = 16;

// Starts the step server of a container that judged a source (see step_channel.h), through the
// engine's API: its channel, the caller's to hand on and close, or -1 where the engine has no
// socket or the server did not start (the steps are then execs of their own).
int open_step_server(const Engine& engine, const std::string& id);

// Starts a container for a source of `problem`, as judge_source does; empty when none started
// (the client said why). A batch starts the next source's container while the current ones are
// judged: the engine's slowest step then overlaps the tests.
SourceContainer start_source_container(const Problem& problem, const SessionSettings& settings);

// Judges `source` (a file or a directory, see submission.h) against `problem` with the bundle at
// `bundle`; each step's report goes through the file `report`. `given` is a container that
// start_source_container started, or one that judged other sources of `problem` before (left by
// an earlier call), or none: judge_source starts its own. It removes the container, unless `left`
// is given and the container may serve another source: it is then the caller's, in *left (its id
// empty where it was removed). Never throws; a failure of the judge or the engine is a JE result
// with judge_error set. A stop signal (see stop_signals) ends the step under way and removes the
// container; the result is then a JE that says "stopped".
SourceResult judge_source(const std::string& source, const Problem& problem,
                          const std::string& bundle, const SessionSettings& settings,
                          const std::string& report, const SourceContainer& given = {},
                          SourceContainer* left = nullptr);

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

// How long a container may live for one source: long enough for both compiles and every test at
// its limits, so that the container's end never cuts a run short; no longer, so that a judge that
// was killed leaves nothing for long. A source's container lives that for each source it may
// serve.
double container_life_seconds(const Problem& problem);

}  // namespace judge
