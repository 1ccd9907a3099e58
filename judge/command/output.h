// Where a run's results go: the report on standard output (the table, the summary, a command's
// own text, or the JSON with its head) and the report files asked for; and the one rule that
// makes the exit status.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "options.h"
#include "problem.h"
#include "report.h"
#include "session.h"

namespace judge {

// The exit status of a run: 3 when the judge itself failed anywhere, else 0 when everything came
// out as it should (every source accepted; with --verify, every expectation met), else 1.
int exit_status(bool judge_error, bool all_as_they_should);
// The exit status of a batch: 0 when every source is accepted on every test, 3 when the judge
// failed, else 2 when a source was not judged (the command line named what the judge does not
// take), else 1.
int exit_status_of(const std::vector<SourceResult>& results);

// Writes `batch` as the options ask: with --json the JSON document with `head`, else `text`
// (the tables by default, the summary with --summary); then the --junit file (`junit`'s, where
// given, else a suite per source) and the --html page. False, with a line, when a file could
// not be written.
bool write_reports(const Options& options, const nlohmann::json& head, const Batch& batch,
                   const std::function<void(std::ostream&)>& text = nullptr,
                   const std::function<void(std::ostream&)>& junit = nullptr);

// The JSON report's "problem" member: the package's name (its directory's), the time limit in
// force and how it came about, and what else the verdicts depend on (the memory limit, the tests,
// --first-failure, the digest of all of it): parts of a batch judged apart are merged only where
// they agree on every member.
nlohmann::json problem_json(const Problem& problem, const std::string& limit_line,
                            const SessionSettings& settings);

}  // namespace judge
