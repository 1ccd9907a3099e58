#include "output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "byte_text.h"
#include "messages.h"

namespace judge {
namespace {

// Writes the report `writer` makes of `batch` to `file` unless `file` is empty; false, with a
// line, when it cannot. The report is written beside `file` under a name of its own and then
// renamed to it: `file` holds an earlier run's report, or this run's whole, never a part. Where
// no file can be made beside it, `file` is written in place.
bool write_report(const std::string& file, const std::function<void(std::ostream&)>& writer) {
  if (file.empty()) return true;
  std::string temporary = file + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd >= 0) {
    fchmod(fd, 0644);
    close(fd);
  } else {
    temporary = file;
  }
  std::ofstream out(temporary, std::ios::trunc);
  writer(out);
  out.flush();
  const bool written = out && (out.close(), !out.fail());
  if (written && (temporary == file || rename(temporary.c_str(), file.c_str()) == 0)) return true;
  if (temporary != file) unlink(temporary.c_str());
  fail(3, file + ": cannot be written");
  return false;
}

}  // namespace

int exit_status(bool judge_error, bool all_as_they_should) {
  return judge_error ? 3 : all_as_they_should ? 0 : 1;
}

int exit_status_of(const std::vector<SourceResult>& results) {
  const bool judge_error = std::any_of(results.begin(), results.end(), has_judge_error);
  const bool all_judged = std::all_of(results.begin(), results.end(), judged);
  const bool all_accepted = std::all_of(results.begin(), results.end(), accepted);
  return !judge_error && !all_judged ? 2 : exit_status(judge_error, all_accepted);
}

bool write_reports(const Options& options, const nlohmann::json& head, const Batch& given,
                   const std::function<void(std::ostream&)>& text,
                   const std::function<void(std::ostream&)>& junit) {
  Batch batch = given;
  if (const auto problem = head.find("problem"); problem != head.end() && problem->is_object()) {
    batch.problem = *problem;
    if (const auto tests = problem->find("tests");
        tests != problem->end() && tests->is_number_unsigned())
      batch.problem_tests = tests->get<size_t>();
  }
  if (options.json) {
    write_json(std::cout, head, batch);
    std::cout << "\n";
  } else if (text) {
    text(std::cout);
  } else if (options.summary) {
    std::cout << summary_report(batch.outlines, true, batch.problem_tests);
  } else {
    write_table(std::cout, batch, options.every_test);
  }
  std::cout.flush();
  return write_report(
             options.junit, junit ? junit : [&](std::ostream& out) { write_junit(out, batch); }) &&
         write_report(options.html, [&](std::ostream& out) { write_html(out, batch); });
}

nlohmann::json problem_json(const Problem& problem, const std::string& limit_line,
                            const SessionSettings& settings) {
  std::filesystem::path root = std::filesystem::absolute(problem.root).lexically_normal();
  if (root.filename().empty()) root = root.parent_path();
  return {{"name", carried(root.filename().string())},
          {"time_limit", problem.time_limit_seconds},
          {"time_limit_from", limit_line},
          {"memory_limit", problem.memory_mib},
          {"output_limit", problem.output_mib},
          {"tests", problem.tests.size()},
          {"first_failure", settings.first_failure},
          {"python", settings.pypy ? "pypy3" : "python3"},
          {"digest", problem_digest(problem)}};
}

}  // namespace judge
