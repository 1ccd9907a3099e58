// Merging the JSON reports of a batch's parts: the results in order under the parts' common
// head, and every part that cannot be merged refused with its name.
#include "merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "report.h"
#include "support/subprocess.h"

namespace {

using judge::Verdict;

judge::SourceResult result(const std::string& source, Verdict verdict) {
  judge::SourceResult r;
  r.source = source;
  r.verdict = verdict;
  judge::TestResult test;
  test.name = "secret/1";
  test.verdict = verdict;
  test.feedback = verdict == Verdict::WA ? "expected 2" : "";
  // The figures each verdict comes from.
  if (verdict == Verdict::TLE) test.cause = run_report::Cause::cpu, test.cpu_seconds = 1.01;
  if (verdict == Verdict::RTE) test.exit_status = 1;
  if (verdict == Verdict::MLE) test.cause = run_report::Cause::memory;
  r.tests.push_back(test);
  return r;
}

// `r` with its first test changed by `change`.
judge::SourceResult changed(judge::SourceResult r, void (*change)(judge::TestResult&)) {
  change(r.tests.at(0));
  return r;
}

const nlohmann::json problem = {{"time_limit", 1},
                                {"time_limit_from", "x"},
                                {"memory_limit", 256},
                                {"tests", 1},
                                {"first_failure", false},
                                {"python", "python3"},
                                {"digest", "fnv1a64:0123456789abcdef"}};

// Builds a part through to_json, so its submissions have the form the judge writes.
std::string part(const nlohmann::json& head_problem, const std::vector<judge::SourceResult>& rs) {
  nlohmann::json document = {{"problem", head_problem}};
  // Set before the loop so that a part without results holds an empty list and not a missing key;
  // the no_result case also needs that "[]" to replace.
  document["submissions"] = nlohmann::json::array();
  for (const judge::SourceResult& r : rs) document["submissions"].push_back(judge::to_json(r));
  return document.dump(2);
}

class Merge : public testing::Test {
 protected:
  // Returns the path, ready for merge_parts, and overwrites a file of the same name.
  std::string write(const std::string& name, const std::string& text) {
    write_file(work.file(name), text);
    return work.file(name);
  }
  TempDir work;
};

TEST_F(Merge, GivesEveryPartsSourcesInOrderUnderTheirHead) {
  const std::string a =
      write("a.json", part(problem, {result("x.cpp", Verdict::AC), result("y.cpp", Verdict::WA)}));
  const std::string b = write("b.json", part(problem, {result("z.cpp", Verdict::TLE)}));
  const judge::MergedParts merged = judge::merge_parts({a, b});
  EXPECT_EQ(merged.head, (nlohmann::json{{"problem", problem}}));
  ASSERT_EQ(merged.results.size(), 3u);
  EXPECT_EQ(merged.results[0].source, "x.cpp");
  EXPECT_EQ(merged.results[1].tests.at(0).feedback, "expected 2");
  EXPECT_EQ(merged.results[2].verdict, Verdict::TLE);
  // A row not judged (interrupted in its part) stays one, with why.
  judge::SourceResult interrupted;
  interrupted.source = "w.cpp";
  interrupted.not_judged = "interrupted";
  const judge::MergedParts with_row =
      judge::merge_parts({a, write("c.json", part(problem, {interrupted}))});
  ASSERT_EQ(with_row.results.size(), 3u);
  EXPECT_EQ(with_row.results[2].not_judged, "interrupted");
  // In the order given, not the order of the files' names.
  EXPECT_EQ(judge::merge_parts({b, a}).results[0].source, "z.cpp");
  // What one run over all three would have written.
  const std::vector<judge::SourceResult> one_run = {
      result("x.cpp", Verdict::AC), result("y.cpp", Verdict::WA), result("z.cpp", Verdict::TLE)};
  EXPECT_EQ(judge::json_report(merged.results), judge::json_report(one_run));
}

// A batch merged against its list of sources: rows in the list's order, a lost part's sources
// the judge's error naming where they were to be judged, never a missing row or a pass.
TEST_F(Merge, GivesEveryListedSourceARowAndALostPartsSourcesTheJudgesError) {
  // The part gives y.cpp before x.cpp while the list has x.cpp first, so rows that followed the
  // part would be seen.
  const std::string a =
      write("a.json", part(problem, {result("y.cpp", Verdict::WA), result("x.cpp", Verdict::AC)}));
  // Twenty characters end in the middle of the document, as when a writer was stopped.
  const std::string truncated = write("b.json", part(problem, {}).substr(0, 20));
  // A line is a source, then optionally a tab and where it was to be judged; the blank line is
  // skipped. w.cpp has no such note, so its error ends after "no part reports it".
  const std::string list = write("sources",
                                 "x.cpp\ttask 0 on node n1 left no report of it\nz.cpp\ttask 1 on "
                                 "node n2 left no report of it\n\ny.cpp\nw.cpp\n");
  std::vector<std::string> unread;
  // Unlike merge_parts, this does not throw over a part it cannot read: it adds the reason to
  // unread and goes on with the others.
  const judge::MergedParts merged = judge::merge_batch(
      judge::read_batch_sources(list), {a, truncated, work.file("lost.json")}, unread);
  EXPECT_EQ(merged.head, (nlohmann::json{{"problem", problem}}));
  EXPECT_EQ(unread, (std::vector<std::string>{truncated + ": no JSON document",
                                              work.file("lost.json") + ": cannot be read"}));
  std::vector<std::string> rows;
  for (const judge::SourceResult& r : merged.results)
    rows.push_back(r.source + " " + judge::word_of(r.verdict) + " " + r.judge_error);
  EXPECT_EQ(rows,
            (std::vector<std::string>{
                "x.cpp AC ", "z.cpp JE no part reports it: task 1 on node n2 left no report of it",
                "y.cpp WA ", "w.cpp JE no part reports it"}));

  // Every part lost: the rows are all there, under no problem.
  unread.clear();
  const judge::MergedParts lost =
      judge::merge_batch(judge::read_batch_sources(list), {work.file("lost.json")}, unread);
  // The head keeps its problem key with a null value, since no part was left to take it from.
  EXPECT_EQ(lost.head, (nlohmann::json{{"problem", nullptr}}));
  ASSERT_EQ(lost.results.size(), 4u);
  EXPECT_TRUE(std::all_of(lost.results.begin(), lost.results.end(), judge::has_judge_error));
}

// The list is matched by count as well as by name: x.cpp reported twice fits a batch that lists it
// twice, but not one that lists it once.
TEST_F(Merge, RefusesAPartThatReportsASourceTheBatchDoesNotList) {
  const std::string a =
      write("a.json", part(problem, {result("x.cpp", Verdict::AC), result("x.cpp", Verdict::WA)}));
  std::vector<std::string> unread;
  for (const auto& [list, says] : std::vector<std::pair<std::string, std::string>>{
           {"x.cpp\nx.cpp\n", ""},
           {"x.cpp\n", "a part reports x.cpp more often than the batch lists it"},
           {"y.cpp\n", "a part reports x.cpp, which the batch does not list"}}) {
    const std::vector<judge::BatchSource> sources =
        judge::read_batch_sources(write("sources", list));
    try {
      const judge::MergedParts merged = judge::merge_batch(sources, {a}, unread);
      // An empty text marks the case that has to merge; if one of the others merged, this check
      // would fail.
      EXPECT_EQ(says, "") << list;
      // Listed twice, judged twice: each row in the order the part gives them.
      ASSERT_EQ(merged.results.size(), 2u);
      EXPECT_EQ(merged.results[1].verdict, Verdict::WA);
    } catch (const judge::MergeError& error) {
      EXPECT_EQ(std::string(error.what()), says) << list;
    }
  }
  // A list with nothing but a blank line names no source and is refused, instead of giving an
  // empty batch that looks complete.
  EXPECT_THROW(judge::read_batch_sources(write("empty", "\n")), judge::MergeError);
}

struct Refusal {
  const char* name;
  std::string second;  // the second part's text; the first is always a good part
  std::string says;    // what the error says after the second part's path; FIRST: the first's
};

std::ostream& operator<<(std::ostream& out, const Refusal& r) { return out << r.name; }

// Works on a copy, so the shared head stays as it is for the other cases.
nlohmann::json with(const char* key, const nlohmann::json& value) {
  nlohmann::json changed = problem;
  changed[key] = value;
  return changed;
}

// Adds the parameter to the existing fixture, which brings write and the temporary directory
// along.
class Refuses : public Merge, public testing::WithParamInterface<Refusal> {};

TEST_P(Refuses, APartItCannotMergeAndNamesIt) {
  const std::string first = write("first.json", part(problem, {result("x.cpp", Verdict::AC)}));
  // The word "missing" is a mark and not content: the path is passed on without a file being
  // written there.
  const std::string second = GetParam().second == "missing"
                                 ? work.file("missing.json")
                                 : write("second.json", GetParam().second);
  try {
    judge::merge_parts({first, second});
    FAIL() << "merged";
  } catch (const judge::MergeError& error) {
    std::string says = GetParam().says;
    // The first part's path lies in a temporary directory and is known just at run time, so the
    // cases write FIRST, five characters, in its place.
    if (const size_t at = says.find("FIRST"); at != std::string::npos) says.replace(at, 5, first);
    // The whole message is compared, and it must open with the path of the second part, the one at
    // fault.
    EXPECT_EQ(std::string(error.what()), second + ": " + says);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Parts, Refuses,
    testing::Values(
        Refusal{"missing", "missing", "cannot be read"},
        Refusal{"not_json", "judged: 3 of 4\n", "no JSON document"},
        Refusal{"no_submissions", R"({"problem": {}})", "no report of the judge's (--json)"},
        Refusal{"verify_report", R"({"problem": {}, "input_validation": [], "submissions": []})",
                "a report of --verify, which judges no batch of sources"},
        Refusal{"other_memory_limit", part(with("memory_limit", 64), {}),
                "judged with problem.memory_limit 64, where FIRST has 256"},
        // A CPython part and a PyPy part judged their Python sources apart.
        Refusal{"other_python", part(with("python", "pypy3"), {}),
                "judged with problem.python \"pypy3\", where FIRST has \"python3\""},
        Refusal{"other_package", part(with("digest", "fnv1a64:ffffffffffffffff"), {}),
                "judged with problem.digest \"fnv1a64:ffffffffffffffff\", where FIRST has "
                "\"fnv1a64:0123456789abcdef\""},
        Refusal{
            "no_result",
            part(problem, {}).replace(part(problem, {}).rfind("[]"), 2, R"([{"source": "x.cpp"}])"),
            "a submission that is no judge's result"},
        // What a part says must be what its figures make, and it must hold every test.
        Refusal{"accepted_with_a_wrong_test",
                part(problem, {changed(result("w.cpp", Verdict::AC),
                                       [](judge::TestResult& t) { t.verdict = Verdict::WA; })}),
                "w.cpp: its verdict AC where its figures make WA"},
        Refusal{"accepted_after_a_signal",
                part(problem, {changed(result("s.cpp", Verdict::AC),
                                       [](judge::TestResult& t) { t.signal = 9; })}),
                "s.cpp: test secret/1: AC for a run that did not end cleanly"},
        Refusal{"time_limit_within_its_time",
                part(problem, {changed(result("t.cpp", Verdict::TLE),
                                       [](judge::TestResult& t) {
                                         t.cause = run_report::Cause::none, t.cpu_seconds = 0.2;
                                       })}),
                "t.cpp: test secret/1: TLE for a run within its time"},
        Refusal{"fewer_tests", part(problem, {[] {
                                      judge::SourceResult r = result("f.cpp", Verdict::AC);
                                      r.tests.clear();
                                      return r;
                                    }()}),
                "f.cpp: 0 tests where the problem has 1"},
        Refusal{
            "unknown_word",
            part(problem, {result("u.cpp", Verdict::AC)})
                .replace(part(problem, {result("u.cpp", Verdict::AC)}).find("\"AC\""), 4, "\"OK\""),
            "a verdict that is none of the judge's"},
        // A row not judged has nothing to show: figures there are made up.
        Refusal{"not_judged_with_tests", part(problem, {[] {
                                                judge::SourceResult r =
                                                    result("n.cpp", Verdict::AC);
                                                r.not_judged = "interrupted";
                                                return r;
                                              }()}),
                "n.cpp: figures of a source not judged"},
        // A cause the jail has no word for would read back as none: a clean run.
        Refusal{"unknown_cause",
                part(problem, {result("c.cpp", Verdict::TLE)})
                    .replace(part(problem, {result("c.cpp", Verdict::TLE)}).find("\"cpu\""), 5,
                             "\"slow\""),
                "an unknown cause \"slow\""},
        // Deeper than any report: refused with a line, never the parser's recursion.
        Refusal{"nested_deep",
                R"({"problem": {}, "ignored": )" + std::string(200000, '[') +
                    std::string(200000, ']') + R"(, "submissions": []})",
                "nested deeper than 32, which no report of the judge's is"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
