#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "byte_text.h"
#include "report.h"
#include "report_parts.h"

namespace judge {

using report_parts::fixed;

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
  const std::string why = test.reason;
  std::string cell = "<td class=\"cell " + word + "\" data-test=\"" + html_name(test.name);
  cell += "\" data-verdict=\"" + word + "\"><details><summary>" + word;
  cell += "<small>" + fixed(test.cpu_seconds, 3) + " s, " + fixed(test.memory_mib, 1) + " MiB";
  if (!why.empty()) cell += ", " + html_escaped(why);
  cell += "</small></summary><h4>figures</h4><pre>cpu " + fixed(test.cpu_seconds, 3);
  cell += " s, wall " + fixed(test.wall_seconds, 3) + " s, memory " + fixed(test.memory_mib, 1);
  cell += " MiB, exit " + std::to_string(test.exit_status) + ", signal ";
  cell += std::to_string(test.signal) + ", output " + std::to_string(test.output_bytes);
  cell += " bytes</pre>" + detail("feedback", test.feedback);
  cell += detail("stderr", test.stderr_excerpt) + detail("output", test.output_excerpt);
  cell += detail("answer", test.answer_excerpt) + "</details></td>";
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
  for (const SourceResult& result : batch.outlines) accepted += judge::accepted(result);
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
  page += ".NJ{background:#e0e0e0}";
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
    const std::string verdict = judged(result) ? word_of(result.verdict) : "NJ";
    page += "<tr data-source=\"" + html_name(result.source) + "\" data-verdict=\"" + verdict;
    page += "\" data-rank=\"" + std::to_string(judged(result) ? traits_of(result.verdict).rank : 0);
    page += "\"><th>";
    if (!judged(result)) {
      page += html_name(result.source) + "</th><td class=\"verdict NJ\">not judged</td><td>-</td>";
      page += "<td colspan=\"" + std::to_string(std::max<size_t>(1, names.size())) + "\">";
      page += html_escaped(result.not_judged) + "</td></tr>\n";
      out << page;
      continue;
    }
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

}  // namespace judge
