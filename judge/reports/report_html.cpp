#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <tuple>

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
  for (const auto& [what, excerpt] : report_parts::excerpts_of(test))
    cell += detail(what, *excerpt);
  cell += "</details></td>";
  return cell;
}

// The grid scrolls in its own box, as high as the window leaves it: the source column and the
// tests' header row stick to its edges however far it is scrolled, either way. An opened cell
// shows its details in a panel as wide as the window (with scripts off, under the cell).
const char* const page_style = R"(
body{font-family:system-ui,sans-serif;margin:1rem;color:#222}
h1{font-size:1.3rem;margin:.2rem 0}
p{margin:.3rem 0}
.wrap{overflow:auto;max-height:calc(100vh - 10rem);max-width:100%;border:1px solid #ccc}
table{border-collapse:separate;border-spacing:0;font-size:.85rem}
th,td{border:1px solid #ccc;padding:.25rem .4rem;vertical-align:top;text-align:left}
thead th{background:#f3f3f3;position:sticky;top:0;z-index:2}
tbody th{white-space:nowrap;position:sticky;left:0;z-index:1;background:#fff}
thead th:first-child{left:0;z-index:3}
td.cell{min-width:4.5rem}
summary{cursor:pointer;list-style:none;font-weight:600}
small{font-weight:400;display:block;color:#333}
pre{white-space:pre-wrap;word-break:break-all;font-size:.75rem;margin:.2rem 0}
td pre{max-width:40rem}
h4{margin:.3rem 0 0;font-size:.75rem}
button{margin-right:.3rem}
.scripted td details>:not(summary){display:none}
#panel{position:fixed;left:0;right:0;bottom:0;max-height:45vh;overflow:auto;background:#fff;
border-top:2px solid #888;padding:.5rem 1rem;box-shadow:0 -2px 6px #0002;z-index:5}
#panel h3{margin:.2rem 0;font-size:1rem}
#panel button{float:right}
@media (max-width:600px){body{margin:.4rem}table{font-size:.75rem}.wrap{max-height:calc(100vh - 12rem)}
tbody th{max-width:8rem;overflow:hidden;text-overflow:ellipsis}}
)";

// Sorts the rows by source, by verdict (then source) or by tests passed (most first, then
// source), on a click or from the address's #sort=source, #sort=verdict or #sort=passed; an
// opened cell's details go to the panel.
const char* const page_script = R"(
document.body.classList.add('scripted');
function sortBy(key){
  const body=document.querySelector('#grid tbody');
  const rows=[...body.rows];
  const byName=(a,b)=>a.dataset.source.localeCompare(b.dataset.source);
  rows.sort((a,b)=>key==='verdict'?(a.dataset.rank-b.dataset.rank)||byName(a,b)
    :key==='passed'?(b.dataset.passed-a.dataset.passed)||byName(a,b):byName(a,b));
  rows.forEach(r=>body.appendChild(r));
  document.body.dataset.sorted=key;
}
document.querySelectorAll('button[data-sort]').forEach(b=>b.addEventListener('click',()=>sortBy(b.dataset.sort)));
const asked=location.hash.match(/sort=(source|verdict|passed)/);
if(asked)sortBy(asked[1]);
const panel=document.getElementById('panel');
function show(details){
  const row=details.closest('tr'), cell=details.closest('td');
  panel.replaceChildren();
  const close=document.createElement('button');
  close.textContent='close';
  close.addEventListener('click',()=>{details.open=false;});
  const title=document.createElement('h3');
  title.textContent=row.dataset.source+(cell.dataset.test?' \u2014 '+cell.dataset.test:'');
  panel.append(close,title);
  [...details.children].filter(e=>e.tagName!=='SUMMARY').forEach(e=>panel.append(e.cloneNode(true)));
  panel.hidden=false;
}
document.querySelectorAll('#grid td details').forEach(d=>d.addEventListener('toggle',()=>{
  if(d.open){
    document.querySelectorAll('#grid td details[open]').forEach(o=>{if(o!==d)o.open=false;});
    show(d);
  }else if(!document.querySelector('#grid td details[open]')){panel.hidden=true;}
}));
)";

// The heading's line of the problem: its limits and tests, from the run's "problem".
std::string limits_line(const nlohmann::json& problem) {
  const auto number = [&](const char* key) -> std::string {
    const auto found = problem.find(key);
    if (found == problem.end() || !found->is_number()) return "";
    std::ostringstream text;
    text << found->get<double>();
    return text.str();
  };
  std::string line;
  for (const auto& [key, before, after] :
       {std::tuple{"time_limit", "time limit ", " s"},
        std::tuple{"memory_limit", "memory ", " MiB"},
        std::tuple{"output_limit", "output ", " MiB"}, std::tuple{"tests", "", " tests"}}) {
    const std::string value = number(key);
    if (value.empty()) continue;
    line += (line.empty() ? "" : ", ") + std::string(before) + value + after;
  }
  return line;
}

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
  const std::string name = batch.problem.contains("name") && batch.problem["name"].is_string()
                               ? html_name(bytes_of(batch.problem["name"].get<std::string>()))
                               : "docker-trelvik-judge";
  page += "\n</style></head><body><h1 id=\"problem\">" + name + "</h1><p id=\"limits\">" +
          html_of_shown(limits_line(batch.problem)) + "</p><p id=\"summary\">" + summary +
          "</p><p>Sort by <button data-sort=\"source\">source</button><button "
          "data-sort=\"verdict\">verdict</button><button data-sort=\"passed\">passed</button>"
          "</p><div class=\"wrap\"><table id=\"grid\">"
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
    page += "\" data-passed=\"" +
            (judged(result) ? std::to_string(tests_passed(result)) : std::string("-1"));
    page += "\"><th title=\"" + html_name(result.source) + "\">";
    if (!judged(result)) {
      page += html_name(result.source) + "</th><td class=\"verdict NJ\">not judged</td><td>-</td>";
      page += "<td colspan=\"" + std::to_string(std::max<size_t>(1, names.size())) + "\">";
      page += html_escaped(result.not_judged) + "</td></tr>\n";
      out << page;
      continue;
    }
    page += html_name(result.source) + "</th><td class=\"verdict " + verdict + "\">";
    page += verdict + "</td><td>" +
            (result.tests.empty() ? std::string("-") : std::to_string(tests_passed(result))) + "/";
    page += std::to_string(batch.problem_tests > 0 ? batch.problem_tests : result.tests.size()) +
            "</td>";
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
  out << "</tbody></table></div><aside id=\"panel\" hidden></aside><script>" << page_script
      << "</script></body></html>\n";
}

std::string html_report(const std::vector<SourceResult>& results) {
  std::ostringstream out;
  write_html(out, batch_of(results));
  return out.str();
}

}  // namespace judge
