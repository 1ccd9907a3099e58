#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "byte_text.h"
#include "report.h"
#include "report_parts.h"

namespace judge {

using report_parts::fixed;
using report_parts::lines;
using report_parts::one_line;

namespace {

// Of all `ran` tests, or of the problem's where known.
std::string of_all(size_t ran, size_t problem_tests) {
  return std::to_string(problem_tests > 0 ? problem_tests : ran);
}

// A test's time by the clock that ended it: the wall clock's where that stopped it.
bool ended_on_the_wall_clock(const TestResult& test) {
  return test.cause == run_report::Cause::wall;
}
double time_of(const TestResult& test) {
  return ended_on_the_wall_clock(test) ? test.wall_seconds : test.cpu_seconds;
}

}  // namespace

std::string source_table(const SourceResult& result, bool every_test, size_t problem_tests) {
  if (!judged(result))
    return shown_name(result.source) + ": not judged: " + one_line(result.not_judged) + "\n";
  std::string text;
  text += shown_name(result.source) + ": " + word_of(result.verdict);
  if (!result.tests.empty())
    text += ", " + std::to_string(tests_passed(result)) + " of " +
            of_all(result.tests.size(), problem_tests) + " tests passed";
  text += "\n";
  if (accepted(result) && !every_test) return text;
  if (result.verdict == Verdict::CE) text += lines(result.compile_messages);
  if (!result.judge_error.empty()) text += "  judge error: " + lines(result.judge_error) + "\n";
  size_t width = 4;
  for (const TestResult& test : result.tests) width = std::max(width, shown_name(test.name).size());
  char line[1024];
  if (!result.tests.empty()) {
    std::snprintf(line, sizeof line, "  %-*s  %-7s  %8s  %8s  %10s  %s\n", static_cast<int>(width),
                  "test", "verdict", "cpu s", "wall s", "memory MiB", "why");
    text += line;
  }
  for (const TestResult& test : result.tests) {
    std::snprintf(line, sizeof line, "  %-*s  %-7s  %8s  %8s  %10s  %s", static_cast<int>(width),
                  shown_name(test.name).c_str(), word_of(test.verdict),
                  fixed(test.cpu_seconds, 3).c_str(), fixed(test.wall_seconds, 3).c_str(),
                  fixed(test.memory_mib, 1).c_str(), test.reason.c_str());
    std::string row = line;
    row.erase(row.find_last_not_of(' ') + 1);
    text += row + "\n";
  }
  // The first test not accepted, with what it said: the validator's feedback or the judge's
  // reason, the program's standard error and the start of its output (beside the answer's, under
  // the default validator).
  for (const TestResult& test : result.tests)
    if (test.verdict != Verdict::AC) {
      const std::string feedback = test.feedback.substr(0, test.feedback.find('\n'));
      if (!feedback.empty())
        text += "  " + shown_name(test.name) + ": " + one_line(feedback) + "\n";
      for (const auto& [what, excerpt] : report_parts::excerpts_of(test)) {
        if (excerpt->empty()) continue;
        std::string shown_excerpt = lines(*excerpt);
        if (shown_excerpt.back() != '\n') shown_excerpt += '\n';
        text += "  " + shown_name(test.name) + " " + what + ":\n" + shown_excerpt;
      }
      break;
    }
  // Every judge error says why, wherever it stands.
  for (const TestResult& test : result.tests)
    if (test.verdict == Verdict::JE)
      text += "  " + shown_name(test.name) +
              ": judge error: " + one_line(test.feedback.substr(0, test.feedback.find('\n'))) +
              "\n";
  return text;
}

void write_table(std::ostream& out, const Batch& batch, bool every_test) {
  size_t accepted = 0;
  for (size_t i = 0; i < batch.outlines.size(); ++i) {
    out << source_table(batch.full(i), every_test, batch.problem_tests);
    accepted += judge::accepted(batch.outlines[i]);
  }
  if (batch.outlines.size() > 1)
    out << "summary:\n" << summary_report(batch.outlines, false, batch.problem_tests);
  out << accepted << " of " << batch.outlines.size() << " sources accepted\n";
}

void write_table(std::ostream& out, const Batch& batch) { write_table(out, batch, true); }

std::string table_report(const std::vector<SourceResult>& results, size_t problem_tests) {
  std::ostringstream out;
  Batch batch = batch_of(results);
  batch.problem_tests = problem_tests;
  write_table(out, batch);
  return out.str();
}

std::string summary_report(const std::vector<SourceResult>& results, bool with_total,
                           size_t problem_tests) {
  size_t width = 6;
  for (const SourceResult& result : results)
    width = std::max(width, shown_name(result.source).size());
  std::string text;
  size_t accepted = 0;
  char line[1024];
  for (const SourceResult& result : results) {
    const std::string passed =
        result.tests.empty()
            ? (problem_tests > 0 ? "-/" + std::to_string(problem_tests) : std::string("-"))
            : std::to_string(tests_passed(result)) + "/" +
                  of_all(result.tests.size(), problem_tests);
    std::string slowest;
    const auto longest = std::max_element(
        result.tests.begin(), result.tests.end(),
        [](const TestResult& a, const TestResult& b) { return time_of(a) < time_of(b); });
    if (longest != result.tests.end())
      slowest = "slowest " + shown_name(longest->name) + " " + fixed(time_of(*longest), 3) +
                (ended_on_the_wall_clock(*longest) ? " s wall" : " s CPU");
    if (!judged(result)) slowest = "not judged: " + one_line(result.not_judged);
    std::snprintf(line, sizeof line, "  %-*s  %-3s  %7s  %s", static_cast<int>(width),
                  shown_name(result.source).c_str(), judged(result) ? word_of(result.verdict) : "-",
                  judged(result) ? passed.c_str() : "-", slowest.c_str());
    std::string row = line;
    row.erase(row.find_last_not_of(' ') + 1);
    text += row + "\n";
    accepted += judge::accepted(result);
  }
  if (with_total)
    text +=
        std::to_string(accepted) + " of " + std::to_string(results.size()) + " sources accepted\n";
  return text;
}

}  // namespace judge
