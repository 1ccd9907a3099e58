// docker-trelvik-judge: judges C, C++, Python 3, Java and Kotlin sources against every test of a
// problem, each source in a throw-away container of its own, with the tool's image and sandbox.
//
//   docker-trelvik-judge [options] [--] PROBLEM SOURCE...      a batch (scheduler)
//   docker-trelvik-judge --verify [options] [--] PROBLEM       the organiser's check (verify_run)
//   docker-trelvik-judge --merge [report options] [--sources LIST] [--] PART.json...
//
// --merge reports the parts, JSON reports of runs over parts of one batch, as one run over all
// their sources (see merge); with --sources, as one run over the sources LIST names, where a
// source no part reports is the judge's error. The command line is options; what goes out is
// output; one source is session's, the package problem's, the formats report's.
//
// Exit status: 0 when every source is accepted on every test, 1 when one is not, 2 for a wrong
// command line or a problem that cannot be used, 3 when the judge itself failed (a JE).
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "build_figures.h"
#include "container_client.h"
#include "merge.h"
#include "messages.h"
#include "options.h"
#include "output.h"
#include "problem.h"
#include "scheduler.h"
#include "session.h"
#include "settings.h"
#include "stop_signals.h"
#include "verify_run.h"

// The tool's settings, which the parts the judge shares with it read: the build's.
const std::string docker = build_figures::client;
const bool verbose = TRELVIK_VERBOSE;
const std::string memory_total_mib = std::to_string(build_figures::memory_total_mib);
const std::string process_total = std::to_string(build_figures::process_total);

namespace {

using judge::fail;

// Judges the sources of the command line against `problem`, and reports; the exit status.
int judge_given(const judge::Options& options, judge::Problem problem,
                const judge::SessionSettings& settings, const std::string& work) {
  // A package that gives no time limit: its accepted submissions set it, judged once for this
  // command (their own results are not reported; the given sources are judged anew).
  std::map<std::string, judge::SourceResult> accepted_runs;
  const bool derive = problem.time_limit_from.empty();
  const std::string limit_line = judge::settle_time_limit(
      options, problem,
      derive ? judge::accepted_submissions(options.problem, problem) : std::vector<std::string>{},
      settings, work, accepted_runs);
  if (derive && caught_stop_signal() == 0)
    accepted_runs.empty() ? judge::warn(limit_line) : judge::say(limit_line);
  std::string bundle;
  try {
    if (caught_stop_signal() == 0) bundle = judge::write_bundle(problem, settings, work);
  } catch (const std::exception& error) {
    return fail(2, error.what());
  }
  // Interrupted, the batch still holds what was done: every report is written, the rest of the
  // sources marked as not judged.
  const judge::Batch batch = judge::judge_all(options, problem, settings, bundle, work);

  // Each report a source at a time: the judge holds one source's texts at once, however much
  // its sources printed.
  const nlohmann::json head = {{"problem", judge::problem_json(problem, limit_line, settings)}};
  if (!judge::write_reports(options, head, batch)) return 3;
  if (const int sig = caught_stop_signal(); sig != 0) return 128 + sig;
  return judge::exit_status_of(batch.outlines);
}

// --merge: the parts' reports as one run over all their sources.
int merge(const judge::Options& options) {
  judge::MergedParts merged;
  try {
    if (options.batch_sources.empty()) {
      merged = judge::merge_parts(options.sources);
    } else {
      std::vector<std::string> unread;
      merged = judge::merge_batch(judge::read_batch_sources(options.batch_sources), options.sources,
                                  unread);
      for (const std::string& part : unread) judge::warn(part);
    }
  } catch (const judge::MergeError& error) {
    return fail(2, error.what());
  }
  const judge::Batch batch = judge::batch_of(merged.results);
  if (!judge::write_reports(options, merged.head, batch)) return 3;
  return judge::exit_status_of(batch.outlines);
}

// The problem of the command line, its warnings said; status 2 and a line where it cannot be
// used.
int load(const judge::Options& options, judge::Problem& problem) {
  try {
    problem = judge::load_problem(options.problem, options.overrides);
  } catch (const judge::ProblemError& error) {
    return fail(2, error.what());
  } catch (const std::exception& error) {
    return fail(2, options.problem + ": " + error.what());
  }
  for (const std::string& warning : problem.warnings) judge::warn(warning);
  return 0;
}

// Judges (a batch or --verify) in a work directory of its own (under $TMPDIR where that is an
// absolute path to a directory, else /tmp), which goes whatever happens.
int judge_in_work_directory(const judge::Options& options, const judge::Problem& problem) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::error_code error;
  std::string work_template =
      tmpdir != nullptr && tmpdir[0] == '/' && std::filesystem::is_directory(tmpdir, error)
          ? tmpdir
          : "/tmp";
  work_template += "/docker-trelvik-judge.XXXXXX";
  const char* work = mkdtemp(work_template.data());
  if (work == nullptr) {
    std::perror("docker-trelvik-judge: mkdtemp");
    return 3;
  }
  const judge::SessionSettings settings{build_figures::image, build_figures::judge_script,
                                        options.first_failure, judge::build_engine(), options.pypy};
  judge::remove_abandoned_containers(settings.engine);
  int status = 3;
  try {
    status = options.verify ? judge::verify(options, problem, settings, work)
                            : judge_given(options, problem, settings, work);
  } catch (const std::exception& error) {
    // A fault of the judge's own (a report that cannot be written, memory): said, and the
    // batch is the judge's error, never a pass.
    fail(3, error.what());
  }
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  const judge::Options options = judge::parse_command_line(argc, argv);
  if (options.merge) {
    try {
      return merge(options);
    } catch (const std::exception& error) {
      return fail(3, error.what());
    }
  }
  judge::Problem problem;
  if (const int status = load(options, problem); status != 0) return status;
  prefer_no_client_collector();
  // The removals that judged sources leave behind are reparented here, and waited for.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // From here on a stop signal stops every source's step, removes every container and the work
  // directory, and ends the judge with 128 + signal (the children inherit the handler).
  catch_stop_signals();
  return judge_in_work_directory(options, problem);
}
