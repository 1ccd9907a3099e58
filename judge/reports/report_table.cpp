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

std::string source_table(const SourceResult& result) {
  if (!judged(result))
    return shown_name(result.source) + ": not judged: " + one_line(result.not_judged) + "\n";
  std::string text;
  text += shown_name(result.source) + ": " + word_of(result.verdict);
  if (!result.tests.empty())
    text += ", " + std::to_string(tests_passed(result)) + " of " +
            std::to_string(result.tests.size()) + " tests passed";
  text += "\n";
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
      for (const auto& [what, excerpt] :
           {std::pair{"stderr", &test.stderr_excerpt}, std::pair{"output", &test.output_excerpt},
            std::pair{"answer", &test.answer_excerpt}}) {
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

void write_table(std::ostream& out, const Batch& batch) {
  size_t accepted = 0;
  for (size_t i = 0; i < batch.outlines.size(); ++i) {
    out << source_table(batch.full(i));
    accepted += judge::accepted(batch.outlines[i]);
  }
  if (batch.outlines.size() > 1) out << "summary:\n" << summary_report(batch.outlines, false);
  out << accepted << " of " << batch.outlines.size() << " sources accepted\n";
}

std::string table_report(const std::vector<SourceResult>& results) {
  std::ostringstream out;
  write_table(out, batch_of(results));
  return out.str();
}

std::string summary_report(const std::vector<SourceResult>& results, bool with_total) {
  size_t width = 6;
  for (const SourceResult& result : results)
    width = std::max(width, shown_name(result.source).size());
  std::string text;
  size_t accepted = 0;
  char line[1024];
  for (const SourceResult& result : results) {
    const std::string passed =
        std::to_string(tests_passed(result)) + "/" + std::to_string(result.tests.size());
    std::string slowest;
    const auto longest = std::max_element(
        result.tests.begin(), result.tests.end(),
        [](const TestResult& a, const TestResult& b) { return a.cpu_seconds < b.cpu_seconds; });
    if (longest != result.tests.end())
      slowest =
          "slowest " + shown_name(longest->name) + " " + fixed(longest->cpu_seconds, 3) + " s";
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
