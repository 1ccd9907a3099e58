#include "output.h"

#include <fstream>
#include <iostream>

#include "messages.h"

namespace judge {
namespace {

// Writes the report `writer` makes of `batch` to `file` unless `file` is empty; false, with a
// line, when it cannot.
bool write_report(const std::string& file, const Batch& batch,
                  void (*writer)(std::ostream&, const Batch&)) {
  if (file.empty()) return true;
  std::ofstream out(file);
  writer(out, batch);
  if (out.flush()) return true;
  fail(3, file + ": cannot be written");
  return false;
}

}  // namespace

int exit_status(bool judge_error, bool all_as_they_should) {
  return judge_error ? 3 : all_as_they_should ? 0 : 1;
}

int exit_status_of(const std::vector<SourceResult>& results) {
  const bool judge_error = std::any_of(results.begin(), results.end(), has_judge_error);
  const bool all_accepted = std::all_of(results.begin(), results.end(), [](const SourceResult& r) {
    return r.verdict == Verdict::AC;
  });
  return exit_status(judge_error, all_accepted);
}

bool write_reports(const Options& options, const nlohmann::json& head, const Batch& batch,
                   const std::function<void(std::ostream&)>& text) {
  if (options.json) {
    write_json(std::cout, head, batch);
    std::cout << "\n";
  } else if (text) {
    text(std::cout);
  } else if (options.summary) {
    std::cout << summary_report(batch.outlines, true);
  } else {
    write_table(std::cout, batch);
  }
  std::cout.flush();
  return write_report(options.junit, batch, write_junit) &&
         write_report(options.html, batch, write_html);
}

nlohmann::json problem_json(const Problem& problem, const std::string& limit_line,
                            const SessionSettings& settings) {
  return {{"time_limit", problem.time_limit_seconds}, {"time_limit_from", limit_line},
          {"memory_limit", problem.memory_mib},       {"tests", problem.tests.size()},
          {"first_failure", settings.first_failure},  {"digest", problem_digest(problem)}};
}

}  // namespace judge
