// The judge's reports: a table for people, JSON for programs, JUnit XML for CI systems.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "results.h"

namespace judge {

nlohmann::json to_json(const SourceResult& result);
SourceResult from_json(const nlohmann::json& json);

// The results of a batch as the writers below take them: an outline of each source (its
// verdicts and figures, without the texts: compiler messages, feedback, standard error), which
// is all that summaries, counts and columns need, and the whole of the i-th source, fetched when
// a writer comes to its part. A batch judged from files holds one source's texts at a time,
// whatever its sources printed.
struct Batch {
  std::vector<SourceResult> outlines;
  std::function<SourceResult(size_t)> full;
  size_t problem_tests = 0;  // how many tests the problem has; 0: not known
  // The run's "problem" (see the JSON report): the page's heading names it and its limits.
  nlohmann::json problem = nlohmann::json::object();
};
// `result` without its texts.
SourceResult outline_of(SourceResult result);
// A batch of results held in memory.
Batch batch_of(const std::vector<SourceResult>& results);

// Each writer writes the whole of its report to `out`, a source's part at a time.
// The JSON document: the members of `head` (an object) and "submissions", in the order given,
// as nlohmann::json::dump(2) writes them (invalid UTF-8 replaced).
void write_json(std::ostream& out, const nlohmann::json& head, const Batch& batch);
void write_table(std::ostream& out, const Batch& batch);
// The tables, where an accepted source is one line unless `every_test`.
void write_table(std::ostream& out, const Batch& batch, bool every_test);
void write_html(std::ostream& out, const Batch& batch);
void write_junit(std::ostream& out, const Batch& batch);

// {"submissions": [...]} of `results`, in the order given.
nlohmann::json json_report(const std::vector<SourceResult>& results);

// A table per source (test, verdict, time, memory) and a summary line.
std::string table_report(const std::vector<SourceResult>& results, size_t problem_tests = 0);
// The table of one source alone; an accepted one only its first line unless `every_test`.
// "n of N tests passed", N the problem's tests where known (`problem_tests`), else those run.
std::string source_table(const SourceResult& result, bool every_test = true,
                         size_t problem_tests = 0);

// `text` as a terminal may show it, on one line: control characters and bytes that are no
// UTF-8 escaped (\x1b), as every report for people writes what a submission or a package made.
std::string terminal_line(const std::string& text);

// A line per source (verdict, tests passed of the problem's `problem_tests` where known, "-"
// for a source that ran none; its slowest test, by the clock that ended it: the wall clock's
// time where that stopped it, else the CPU's), and with `with_total` the count of sources
// accepted.
std::string summary_report(const std::vector<SourceResult>& results, bool with_total,
                           size_t problem_tests = 0);

// One self-contained page (no outside resources), headed by the problem's name and limits (the
// batch's "problem"): a grid of sources by tests that scrolls in a box of its own, its source
// column and header row sticking to the box's edges; a cell per test with its verdict's colour,
// time and memory, opening to its details (figures, feedback, stderr, output, answer; a source
// without tests shows its compiler's messages or the judge's error) in a panel as wide as the
// window; sortable by source, verdict or tests passed, also from the address (#sort=passed).
// Everything of the submissions' and the package's is HTML-escaped.
std::string html_report(const std::vector<SourceResult>& results);

// A test suite per source, a test case per test, a failure for each test not accepted.
std::string junit_report(const std::vector<SourceResult>& results);

}  // namespace judge
