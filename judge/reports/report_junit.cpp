#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "byte_text.h"
#include "report.h"
#include "report_parts.h"

namespace judge {

using report_parts::fixed;
using report_parts::xml_escaped;

namespace {

// A test case's element for a verdict that is not AC: a judge error is an <error> of the run,
// anything else a <failure> of the source; its message the verdict and its reason, its text
// what was said of it.
std::string junit_outcome(Verdict verdict, const std::string& reason, const std::string& why) {
  const std::string element = verdict == Verdict::JE ? "error" : "failure";
  const std::string text = xml_escaped(shown(why, true));
  std::string xml = "      <" + element + " message=\"" + word_of(verdict);
  if (!reason.empty()) xml += ": " + xml_escaped(shown(reason, true));
  xml += "\">" + text;
  xml += "</" + element + ">\n";
  return xml;
}

// What a CI view shows of a test not accepted: the validator's feedback (or the judge's
// reason), the jail's cause, the program's standard error, output and the answer, each named.
std::string test_text(const TestResult& test) {
  std::string text = test.feedback;
  if (test.cause != run_report::Cause::none)
    text += std::string(text.empty() || text.back() == '\n' ? "" : "\n") +
            "cause: " + run_report::word_of(test.cause) + "\n";
  for (const auto& [what, excerpt] : report_parts::excerpts_of(test)) {
    if (excerpt->empty()) continue;
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += std::string(what) + ":\n" + *excerpt;
  }
  return text;
}

}  // namespace

void write_junit(std::ostream& out, const Batch& batch) {
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
  for (size_t i = 0; i < batch.outlines.size(); ++i) {
    const SourceResult result = batch.full(i);
    std::string xml;
    if (!judged(result)) {
      const std::string name = xml_escaped(shown_name(result.source));
      out << "  <testsuite name=\"" << name << "\" tests=\"1\" failures=\"0\" errors=\"0\" "
          << "skipped=\"1\">\n    <testcase name=\"judge\" classname=\"" << name
          << "\">\n      <skipped message=\"not judged: "
          << xml_escaped(shown(result.not_judged, true))
          << "\"/>\n    </testcase>\n  </testsuite>\n";
      continue;
    }
    size_t failures = 0, errors = 0;
    for (const TestResult& test : result.tests) {
      errors += test.verdict == Verdict::JE;
      failures += test.verdict != Verdict::AC && test.verdict != Verdict::JE;
    }
    // A source that ran no test (CE, or JE before the tests) is one test case of its own.
    const bool whole = result.tests.empty() && result.verdict != Verdict::AC;
    const bool whole_error = whole && result.verdict == Verdict::JE;
    if (whole) (whole_error ? errors : failures) = 1;
    xml += "  <testsuite name=\"" + xml_escaped(shown_name(result.source)) + "\" tests=\"" +
           std::to_string(whole ? 1 : result.tests.size()) + "\" failures=\"" +
           std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\">\n";
    if (whole) {
      xml += "    <testcase name=\"compile\" classname=\"" + xml_escaped(shown_name(result.source));
      xml += "\">\n";
      xml += junit_outcome(result.verdict, result.verdict == Verdict::JE ? result.judge_error : "",
                           result.compile_messages + result.judge_error);
      xml += "    </testcase>\n";
    }
    for (const TestResult& test : result.tests) {
      xml += "    <testcase name=\"" + xml_escaped(shown_name(test.name)) + "\" classname=\"" +
             xml_escaped(shown_name(result.source)) + "\" time=\"" + fixed(test.wall_seconds, 3) +
             "\">\n";
      if (test.verdict != Verdict::AC)
        xml += junit_outcome(
            test.verdict,
            test.verdict == Verdict::JE && test.reason.empty() ? test.feedback : test.reason,
            test_text(test));
      xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n";
    out << xml;
  }
  out << "</testsuites>\n";
}

std::string junit_report(const std::vector<SourceResult>& results) {
  std::ostringstream out;
  write_junit(out, batch_of(results));
  return out.str();
}

}  // namespace judge
