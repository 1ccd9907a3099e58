// Merging the JSON reports of a batch's parts: the results in order under the parts' common
// head, and every part that cannot be merged refused with its name.
#include "merge.h"

#include <gtest/gtest.h>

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
  r.tests.push_back(test);
  return r;
}

const nlohmann::json problem = {{"time_limit", 1},        {"time_limit_from", "x"},
                                {"memory_limit", 256},    {"tests", 1},
                                {"first_failure", false}, {"digest", "fnv1a64:0123456789abcdef"}};

std::string part(const nlohmann::json& head_problem, const std::vector<judge::SourceResult>& rs) {
  nlohmann::json document = {{"problem", head_problem}};
  document["submissions"] = nlohmann::json::array();
  for (const judge::SourceResult& r : rs) document["submissions"].push_back(judge::to_json(r));
  return document.dump(2);
}

class Merge : public testing::Test {
 protected:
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
  // In the order given, not the order of the files' names.
  EXPECT_EQ(judge::merge_parts({b, a}).results[0].source, "z.cpp");
  // What one run over all three would have written.
  const std::vector<judge::SourceResult> one_run = {
      result("x.cpp", Verdict::AC), result("y.cpp", Verdict::WA), result("z.cpp", Verdict::TLE)};
  EXPECT_EQ(judge::json_report(merged.results), judge::json_report(one_run));
}

struct Refusal {
  const char* name;
  std::string second;  // the second part's text; the first is always a good part
  std::string says;    // what the error says after the second part's path; FIRST: the first's
};

std::ostream& operator<<(std::ostream& out, const Refusal& r) { return out << r.name; }

nlohmann::json with(const char* key, const nlohmann::json& value) {
  nlohmann::json changed = problem;
  changed[key] = value;
  return changed;
}

class Refuses : public Merge, public testing::WithParamInterface<Refusal> {};

TEST_P(Refuses, APartItCannotMergeAndNamesIt) {
  const std::string first = write("first.json", part(problem, {result("x.cpp", Verdict::AC)}));
  const std::string second = GetParam().second == "missing"
                                 ? work.file("missing.json")
                                 : write("second.json", GetParam().second);
  try {
    judge::merge_parts({first, second});
    FAIL() << "merged";
  } catch (const judge::MergeError& error) {
    std::string says = GetParam().says;
    if (const size_t at = says.find("FIRST"); at != std::string::npos) says.replace(at, 5, first);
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
        Refusal{"other_package", part(with("digest", "fnv1a64:ffffffffffffffff"), {}),
                "judged with problem.digest \"fnv1a64:ffffffffffffffff\", where FIRST has "
                "\"fnv1a64:0123456789abcdef\""},
        Refusal{
            "no_result",
            part(problem, {}).replace(part(problem, {}).rfind("[]"), 2, R"([{"source": "x.cpp"}])"),
            "a submission that is no judge's result"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
