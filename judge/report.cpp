#include "report.h"

#include <string.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "byte_text.h"

namespace judge {
namespace {

std::string xml_escaped(const std::string& text) {
  std::string escaped;
  for (const unsigned char c : text) {
    if (c == '&')
      escaped += "&amp;";
    else if (c == '<')
      escaped += "&lt;";
    else if (c == '>')
      escaped += "&gt;";
    else if (c == '"')
      escaped += "&quot;";
    else if (c < 0x20 && c != '\n' && c != '\t')
      escaped += "?";  // not allowed in XML 1.0
    else
      escaped += static_cast<char>(c);
  }
  return escaped;
}

std::string one_line(const std::string& text) { return shown(text, false); }
std::string lines(const std::string& text) { return shown(text, true); }

// Why a test that was not accepted ended as it did, in a few words: the exit status or the
// signal of a run-time error, the clock of a time limit.
std::string reason_of(const TestResult& test) {
  if (test.verdict == Verdict::TLE) return test.cause == "wall" ? "wall clock" : "CPU";
  if (test.verdict != Verdict::RTE) return "";
  if (test.signal != 0) {
    const char* name = sigabbrev_np(test.signal);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(test.signal);
  }
  if (test.cause == "processes") return "process limit";
  if (test.cause == "disk") return "disk full";
  return "exit " + std::to_string(test.exit_status);
}

std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

std::string terminal_line(const std::string& text) { return one_line(text); }

size_t tests_passed(const SourceResult& result) {
  return static_cast<size_t>(
      std::count_if(result.tests.begin(), result.tests.end(),
                    [](const TestResult& t) { return t.verdict == Verdict::AC; }));
}

bool has_judge_error(const SourceResult& result) {
  return result.verdict == Verdict::JE ||
         std::any_of(result.tests.begin(), result.tests.end(),
                     [](const TestResult& t) { return t.verdict == Verdict::JE; });
}

nlohmann::json to_json(const SourceResult& result) {
  nlohmann::json tests = nlohmann::json::array();
  for (const TestResult& test : result.tests)
    tests.push_back({{"name", carried(test.name)},
                     {"verdict", word_of(test.verdict)},
                     {"cpu_seconds", test.cpu_seconds},
                     {"wall_seconds", test.wall_seconds},
                     {"memory_mib", test.memory_mib},
                     {"exit_status", test.exit_status},
                     {"signal", test.signal},
                     {"output_bytes", test.output_bytes},
                     {"cause", test.cause},
                     {"feedback", carried(test.feedback)},
                     {"stderr", carried(test.stderr_excerpt)}});
  nlohmann::json json = {{"source", carried(result.source)},
                         {"verdict", word_of(result.verdict)},
                         {"compile",
                          {{"status", result.compile_status},
                           {"seconds", result.compile_seconds},
                           {"messages", carried(result.compile_messages)}}},
                         {"tests", tests}};
  if (!result.judge_error.empty()) json["judge_error"] = carried(result.judge_error);
  return json;
}

SourceResult from_json(const nlohmann::json& json) {
  SourceResult result;
  result.source = bytes_of(json.at("source"));
  result.verdict = verdict_of(json.at("verdict")).value_or(Verdict::JE);
  result.compile_status = json.at("compile").at("status");
  result.compile_seconds = json.at("compile").at("seconds");
  result.compile_messages = bytes_of(json.at("compile").at("messages"));
  result.judge_error = bytes_of(json.value("judge_error", ""));
  for (const auto& test : json.at("tests")) {
    TestResult t;
    t.name = bytes_of(test.at("name"));
    t.verdict = verdict_of(test.at("verdict")).value_or(Verdict::JE);
    t.cpu_seconds = test.at("cpu_seconds");
    t.wall_seconds = test.at("wall_seconds");
    t.memory_mib = test.at("memory_mib");
    t.exit_status = test.at("exit_status");
    t.signal = test.at("signal");
    t.output_bytes = test.at("output_bytes");
    t.cause = test.value("cause", "");
    t.feedback = bytes_of(test.at("feedback"));
    t.stderr_excerpt = bytes_of(test.value("stderr", ""));
    result.tests.push_back(std::move(t));
  }
  return result;
}

namespace {

// Empties `text` and gives its memory back: assigning an empty string would keep the capacity,
// and an outline is kept for the whole batch.
void release(std::string& text) { std::string().swap(text); }

}  // namespace

SourceResult outline_of(SourceResult result) {
  release(result.compile_messages);
  for (TestResult& test : result.tests) {
    release(test.feedback);
    release(test.stderr_excerpt);
  }
  return result;
}

Batch batch_of(const std::vector<SourceResult>& results) {
  Batch batch;
  for (const SourceResult& result : results) batch.outlines.push_back(outline_of(result));
  batch.full = [&results](size_t i) { return results[i]; };
  return batch;
}

nlohmann::json json_report(const std::vector<SourceResult>& results) {
  nlohmann::json submissions = nlohmann::json::array();
  for (const SourceResult& result : results) submissions.push_back(to_json(result));
  return {{"submissions", submissions}};
}

namespace {

std::string dumped(const nlohmann::json& json) {
  return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `text` with `indent` before each of its lines but the first; JSON as dump() writes it holds no
// line end inside a string, so this indents the document and nothing else.
std::string indented(const std::string& text, const std::string& indent) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    result += c;
    if (c == '\n') result += indent;
  }
  return result;
}

}  // namespace

void write_json(std::ostream& out, const nlohmann::json& head, const Batch& batch) {
  out << "{\n";
  for (const auto& member : head.items())
    out << "  " << dumped(member.key()) << ": " << indented(dumped(member.value()), "  ") << ",\n";
  out << "  \"submissions\": ";
  if (batch.outlines.empty()) {
    out << "[]\n}";
    return;
  }
  out << "[";
  for (size_t i = 0; i < batch.outlines.size(); ++i)
    out << (i == 0 ? "\n    " : ",\n    ") << indented(dumped(to_json(batch.full(i))), "    ");
  out << "\n  ]\n}";
}

std::string source_table(const SourceResult& result) {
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
                  fixed(test.memory_mib, 1).c_str(), reason_of(test).c_str());
    std::string row = line;
    row.erase(row.find_last_not_of(' ') + 1);
    text += row + "\n";
  }
  // The first test not accepted, with what it said: the validator's feedback or the judge's
  // reason, and the program's standard error.
  for (const TestResult& test : result.tests)
    if (test.verdict != Verdict::AC) {
      const std::string feedback = test.feedback.substr(0, test.feedback.find('\n'));
      if (!feedback.empty())
        text += "  " + shown_name(test.name) + ": " + one_line(feedback) + "\n";
      if (!test.stderr_excerpt.empty()) {
        std::string excerpt = lines(test.stderr_excerpt);
        if (excerpt.back() != '\n') excerpt += '\n';
        text += "  " + shown_name(test.name) + " stderr:\n" + excerpt;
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
    accepted += batch.outlines[i].verdict == Verdict::AC;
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
    std::snprintf(line, sizeof line, "  %-*s  %-3s  %7s  %s", static_cast<int>(width),
                  shown_name(result.source).c_str(), word_of(result.verdict), passed.c_str(),
                  slowest.c_str());
    std::string row = line;
    row.erase(row.find_last_not_of(' ') + 1);
    text += row + "\n";
    accepted += result.verdict == Verdict::AC;
  }
  if (with_total)
    text +=
        std::to_string(accepted) + " of " + std::to_string(results.size()) + " sources accepted\n";
  return text;
}

namespace {

// `text` as it is shown (see shown), escaped for HTML.
std::string html_of_shown(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}
// What a submission or a package wrote, for the page: control characters and bytes that are no
// UTF-8 shown, never passed to the page.
std::string html_escaped(const std::string& text) { return html_of_shown(shown(text, true)); }
// A source's or a test's name, for the page.
std::string html_name(const std::string& name) { return html_of_shown(shown_name(name)); }

// A block of details under a cell, when there is anything to say.
std::string detail(const std::string& title, const std::string& text) {
  if (text.empty()) return "";
  return "<h4>" + title + "</h4><pre>" + html_escaped(text) + "</pre>";
}

// A test's cell: its verdict, time and memory, opening to its figures, feedback and stderr.
std::string html_cell(const TestResult& test) {
  const std::string word = word_of(test.verdict);
  const std::string why = reason_of(test);
  std::string cell = "<td class=\"cell " + word + "\" data-test=\"" + html_name(test.name);
  cell += "\" data-verdict=\"" + word + "\"><details><summary>" + word;
  cell += "<small>" + fixed(test.cpu_seconds, 3) + " s, " + fixed(test.memory_mib, 1) + " MiB";
  if (!why.empty()) cell += ", " + html_escaped(why);
  cell += "</small></summary><h4>figures</h4><pre>cpu " + fixed(test.cpu_seconds, 3);
  cell += " s, wall " + fixed(test.wall_seconds, 3) + " s, memory " + fixed(test.memory_mib, 1);
  cell += " MiB, exit " + std::to_string(test.exit_status) + ", signal ";
  cell += std::to_string(test.signal) + ", output " + std::to_string(test.output_bytes);
  cell += " bytes</pre>" + detail("feedback", test.feedback);
  cell += detail("stderr", test.stderr_excerpt) + "</details></td>";
  return cell;
}

const char* const page_style = R"(
body{font-family:system-ui,sans-serif;margin:1rem;color:#222}
h1{font-size:1.3rem;margin:.2rem 0}
.wrap{overflow-x:auto}
table{border-collapse:collapse;font-size:.85rem}
th,td{border:1px solid #ccc;padding:.25rem .4rem;vertical-align:top;text-align:left}
thead th{background:#f3f3f3;position:sticky;top:0}
tbody th{white-space:nowrap}
td.cell{min-width:4.5rem}
summary{cursor:pointer;list-style:none;font-weight:600}
small{font-weight:400;display:block;color:#333}
pre{white-space:pre-wrap;word-break:break-all;max-width:40rem;font-size:.75rem;margin:.2rem 0}
h4{margin:.3rem 0 0;font-size:.75rem}
button{margin-right:.3rem}
@media (max-width:600px){body{margin:.4rem}table{font-size:.75rem}}
)";

// Sorts the rows by source or by verdict (then source), on a click or from the address's
// #sort=source or #sort=verdict.
const char* const page_script = R"(
function sortBy(key){
  const body=document.querySelector('#grid tbody');
  const rows=[...body.rows];
  rows.sort((a,b)=>key==='verdict'
    ?(a.dataset.rank-b.dataset.rank)||a.dataset.source.localeCompare(b.dataset.source)
    :a.dataset.source.localeCompare(b.dataset.source));
  rows.forEach(r=>body.appendChild(r));
  document.body.dataset.sorted=key;
}
document.querySelectorAll('button[data-sort]').forEach(b=>b.addEventListener('click',()=>sortBy(b.dataset.sort)));
const asked=location.hash.match(/sort=(source|verdict)/);
if(asked)sortBy(asked[1]);
)";

}  // namespace

void write_html(std::ostream& out, const Batch& batch) {
  // The tests' columns: every name in the order it first comes.
  std::vector<std::string> names;
  std::set<std::string> named;
  for (const SourceResult& result : batch.outlines)
    for (const TestResult& test : result.tests)
      if (named.insert(test.name).second) names.push_back(test.name);
  size_t accepted = 0;
  for (const SourceResult& result : batch.outlines) accepted += result.verdict == Verdict::AC;
  const std::string summary = std::to_string(accepted) + " of " +
                              std::to_string(batch.outlines.size()) + " sources accepted";
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>docker-trelvik-judge: " +
      summary + "</title><style>";
  page += page_style;
  // Each verdict's colour, from the verdicts' table.
  for (const VerdictTraits* row = all_verdicts_begin(); row != all_verdicts_end(); ++row)
    page += std::string(".") + row->word + "{background:" + row->colour + "}";
  page += "\n</style></head><body><h1>docker-trelvik-judge</h1><p id=\"summary\">" + summary +
          "</p><p>Sort by <button data-sort=\"source\">source</button><button "
          "data-sort=\"verdict\">verdict</button></p><div class=\"wrap\"><table id=\"grid\">"
          "<thead><tr><th>source</th><th>verdict</th><th>passed</th>";
  for (const std::string& name : names) page += "<th>" + html_name(name) + "</th>";
  page += "</tr></thead><tbody>\n";
  out << page;
  for (size_t i = 0; i < batch.outlines.size(); ++i) {
    const SourceResult result = batch.full(i);
    page.clear();
    const std::string verdict = word_of(result.verdict);
    page += "<tr data-source=\"" + html_name(result.source) + "\" data-verdict=\"" + verdict;
    page += "\" data-rank=\"" + std::to_string(traits_of(result.verdict).rank) + "\"><th>";
    page += html_name(result.source) + "</th><td class=\"verdict " + verdict + "\">";
    page += verdict + "</td><td>" + std::to_string(tests_passed(result)) + "/";
    page += std::to_string(result.tests.size()) + "</td>";
    if (result.tests.empty()) {
      page += "<td class=\"cell " + verdict + "\" colspan=\"";
      page += std::to_string(std::max<size_t>(1, names.size())) + "\"><details><summary>";
      page += verdict + "</summary>" + detail("compiler", result.compile_messages);
      page += detail("judge error", result.judge_error) + "</details></td>";
    }
    for (const std::string& name : names) {
      if (result.tests.empty()) break;
      const auto test = std::find_if(result.tests.begin(), result.tests.end(),
                                     [&](const TestResult& t) { return t.name == name; });
      if (test == result.tests.end()) {
        page += "<td class=\"cell\" data-test=\"" + html_name(name) + "\"></td>";
        continue;
      }
      page += html_cell(*test);
    }
    page += "</tr>\n";
    out << page;
  }
  out << "</tbody></table></div><script>" << page_script << "</script></body></html>\n";
}

std::string html_report(const std::vector<SourceResult>& results) {
  std::ostringstream out;
  write_html(out, batch_of(results));
  return out.str();
}

namespace {

// A test case's element for a verdict that is not AC: a judge error is an <error> of the run
// with its reason in the message, anything else a <failure> of the source.
std::string junit_outcome(Verdict verdict, const std::string& why) {
  const std::string element = verdict == Verdict::JE ? "error" : "failure";
  const std::string text = xml_escaped(shown(why, true));
  std::string xml = "      <" + element + " message=\"" + word_of(verdict);
  if (verdict == Verdict::JE) xml += ": " + text;
  xml += "\">" + text;
  xml += "</" + element + ">\n";
  return xml;
}

}  // namespace

void write_junit(std::ostream& out, const Batch& batch) {
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
  for (size_t i = 0; i < batch.outlines.size(); ++i) {
    const SourceResult result = batch.full(i);
    std::string xml;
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
      xml += junit_outcome(result.verdict, result.compile_messages + result.judge_error);
      xml += "    </testcase>\n";
    }
    for (const TestResult& test : result.tests) {
      xml += "    <testcase name=\"" + xml_escaped(shown_name(test.name)) + "\" classname=\"" +
             xml_escaped(shown_name(result.source)) + "\" time=\"" + fixed(test.cpu_seconds, 3) +
             "\">\n";
      if (test.verdict != Verdict::AC) xml += junit_outcome(test.verdict, test.feedback);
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
