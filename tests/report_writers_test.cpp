// The judge's reports from results made here: what a person, a program and a CI system read.
#include <gtest/gtest.h>

#include <sstream>

#include "report.h"

namespace {

using judge::Verdict;

judge::TestResult test(const std::string& name, Verdict verdict, const std::string& feedback = "") {
  judge::TestResult t;
  t.name = name;
  t.verdict = verdict;
  t.cpu_seconds = 0.125;
  t.wall_seconds = 0.25;
  t.memory_mib = 3.5;
  t.feedback = feedback;
  return t;
}

std::vector<judge::SourceResult> results() {
  judge::SourceResult accepted;
  accepted.source = "a.cpp";
  accepted.verdict = Verdict::AC;
  accepted.tests = {test("sample/1", Verdict::AC), test("secret/1", Verdict::AC)};
  judge::SourceResult wrong;
  wrong.source = "b\xff.cpp";  // not UTF-8
  wrong.verdict = Verdict::WA;
  wrong.tests = {test("sample/1", Verdict::AC),
                 test("secret/1", Verdict::WA, "token 1: \"2\", the answer is \"3\"\nmore")};
  judge::SourceResult broken;
  broken.source = "c.cpp";
  broken.verdict = Verdict::CE;
  broken.compile_status = 1;
  broken.compile_messages = "c.cpp:1: error: <nope> & \"more\"\n";
  judge::SourceResult crashes;
  crashes.source = "d.cpp";
  crashes.verdict = Verdict::RTE;
  crashes.tests = {test("sample/1", Verdict::RTE), test("secret/1", Verdict::TLE),
                   test("secret/2", Verdict::JE, "the validator ended with 5")};
  crashes.tests[0].signal = 6;
  crashes.tests[0].exit_status = -1;
  crashes.tests[0].cause = run_report::Cause::signal;
  crashes.tests[0].stderr_excerpt = "terminate called after throwing 'std::out_of_range'\n";
  crashes.tests[0].reason = "SIGABRT";
  crashes.tests[1].cause = run_report::Cause::wall;
  crashes.tests[1].reason = "wall clock";
  return {accepted, wrong, broken, crashes};
}

TEST(Reports, TableHasEachSourceItsTestsItsFirstFeedbackAndASummary) {
  const std::string table = judge::table_report(results());
  EXPECT_EQ(table,
            "a.cpp: AC, 2 of 2 tests passed\n"
            "  test      verdict     cpu s    wall s  memory MiB  why\n"
            "  sample/1  AC          0.125     0.250         3.5\n"
            "  secret/1  AC          0.125     0.250         3.5\n"
            "b\\xff.cpp: WA, 1 of 2 tests passed\n"
            "  test      verdict     cpu s    wall s  memory MiB  why\n"
            "  sample/1  AC          0.125     0.250         3.5\n"
            "  secret/1  WA          0.125     0.250         3.5\n"
            "  secret/1: token 1: \"2\", the answer is \"3\"\n"
            "c.cpp: CE\n"
            "c.cpp:1: error: <nope> & \"more\"\n"
            "d.cpp: RTE, 0 of 3 tests passed\n"
            "  test      verdict     cpu s    wall s  memory MiB  why\n"
            "  sample/1  RTE         0.125     0.250         3.5  SIGABRT\n"
            "  secret/1  TLE         0.125     0.250         3.5  wall clock\n"
            "  secret/2  JE          0.125     0.250         3.5\n"
            "  sample/1 stderr:\n"
            "terminate called after throwing 'std::out_of_range'\n"
            "  secret/2: judge error: the validator ended with 5\n"
            "summary:\n"
            "  a.cpp      AC       2/2  slowest sample/1 0.125 s CPU\n"
            "  b\\xff.cpp  WA       1/2  slowest sample/1 0.125 s CPU\n"
            "  c.cpp      CE         -\n"
            "  d.cpp      RTE      0/3  slowest secret/1 0.250 s wall\n"
            "1 of 4 sources accepted\n");
}

TEST(Reports, TableShowsWhatASubmissionWroteEscaped) {
  judge::SourceResult spoof;
  spoof.source = "spoof\x1b]0;title\x07.cpp";
  spoof.verdict = Verdict::WA;
  spoof.tests = {test("secret/1", Verdict::WA, "\x1b[2J\x1b[Hspoof.cpp: AC\r\x9b")};
  spoof.tests[0].stderr_excerpt =
      "caf\xc3\xa9 \xc2\x9b"
      "2J\x1b[31mred\n";
  const std::string table = judge::table_report({spoof});
  EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
  EXPECT_EQ(table.find('\r'), std::string::npos) << table;
  EXPECT_NE(table.find("spoof\\x1b]0;title\\x07.cpp: WA"), std::string::npos) << table;
  EXPECT_NE(table.find("secret/1: \\x1b[2J\\x1b[Hspoof.cpp: AC\\x0d\\x9b"), std::string::npos)
      << table;
  // Valid UTF-8 stays, a C1 control in it does not.
  EXPECT_NE(table.find("caf\xc3\xa9 \\u{9b}2J\\x1b[31mred\n"), std::string::npos) << table;
}

TEST(Reports, JsonReadsBackAndCarriesOnlyUtf8) {
  const nlohmann::json json = judge::json_report(results());
  const std::string text = json.dump();  // throws on bytes that are not UTF-8
  ASSERT_EQ(json["submissions"].size(), 4u);
  EXPECT_EQ(json["submissions"][3]["tests"][0]["stderr"],
            "terminate called after throwing 'std::out_of_range'\n");
  EXPECT_EQ(json["submissions"][3]["tests"][1]["cause"], "wall");
  // The byte that is no UTF-8 is carried as U+10FFFF, and read back as itself.
  EXPECT_EQ(json["submissions"][1]["source"], "b\xf4\x8f\xbf\xbf.cpp");
  EXPECT_EQ(judge::from_json(json["submissions"][1]).source, "b\xff.cpp");
  EXPECT_EQ(json["submissions"][1]["tests"][1]["verdict"], "WA");
  const judge::SourceResult back = judge::from_json(json["submissions"][2]);
  EXPECT_EQ(back.verdict, Verdict::CE);
  EXPECT_EQ(back.compile_messages, results()[2].compile_messages);
}

TEST(Reports, JUnitHasASuitePerSourceAndAFailurePerTestNotAccepted) {
  const std::string xml = judge::junit_report(results());
  EXPECT_NE(xml.find("<testsuite name=\"a.cpp\" tests=\"2\" failures=\"0\" errors=\"0\">"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<testsuite name=\"b\\xff.cpp\" tests=\"2\" failures=\"1\" errors=\"0\">"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<failure message=\"WA\">token 1: &quot;2&quot;"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<testcase name=\"compile\" classname=\"c.cpp\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("error: &lt;nope&gt; &amp; &quot;more&quot;"), std::string::npos) << xml;
  // A judge error is an <error> with its reason, never a failure of the source.
  EXPECT_NE(xml.find("<testsuite name=\"d.cpp\" tests=\"3\" failures=\"2\" errors=\"1\">"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<error message=\"JE: the validator ended with 5\">"), std::string::npos)
      << xml;
}

TEST(Reports, PageIsSelfContainedWithACellPerTestAndEverythingEscaped) {
  std::vector<judge::SourceResult> all = results();
  all[1].tests[1].stderr_excerpt = "<script>alert(1)</script>\x1b[2J";
  const std::string page = judge::html_report(all);
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;\\x1b[2J"), std::string::npos);
  EXPECT_EQ(page.find('\x1b'), std::string::npos);
  EXPECT_EQ(page.find("http"), std::string::npos) << "nothing from outside";
  EXPECT_NE(page.find("data-test=\"secret/1\" data-verdict=\"WA\""), std::string::npos);
  EXPECT_NE(page.find("<td class=\"cell CE\" colspan=\"3\">"), std::string::npos) << page;
  EXPECT_NE(page.find("&lt;nope&gt; &amp; &quot;more&quot;"), std::string::npos);
  EXPECT_NE(page.find("<title>docker-trelvik-judge: 1 of 4 sources accepted</title>"),
            std::string::npos);
}

// A source the judge did not take, or that a stop kept from its end: a row of its own in every
// report, with why, never a verdict, never accepted, never the judge's error.
TEST(Reports, ASourceNotJudgedIsARowWithWhyAndNoVerdict) {
  std::vector<judge::SourceResult> all = results();
  judge::SourceResult skipped;
  skipped.source = "e.py";
  skipped.not_judged = "e.py: .py is no extension the judge takes";
  all.push_back(skipped);
  EXPECT_FALSE(judge::has_judge_error(skipped));
  EXPECT_FALSE(judge::accepted(skipped));
  const nlohmann::json json = judge::json_report(all);
  EXPECT_TRUE(json["submissions"][4]["verdict"].is_null()) << json.dump();
  EXPECT_EQ(json["submissions"][4]["not_judged"], skipped.not_judged);
  EXPECT_EQ(judge::from_json(json["submissions"][4]).not_judged, skipped.not_judged);
  const struct {
    const char* report;
    std::string text, expected;
  } reports[] = {
      {"table", judge::table_report(all), "e.py: not judged: e.py: .py is no extension"},
      {"summary", judge::summary_report(all, true),
       "  e.py       -          -  not judged: e.py: .py is no extension the judge takes\n"
       "1 of 5 sources accepted\n"},
      {"junit", judge::junit_report(all),
       "<testsuite name=\"e.py\" tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"1\">"},
      {"page", judge::html_report(all), "<td class=\"verdict NJ\">not judged</td>"},
  };
  for (const auto& report : reports)
    EXPECT_NE(report.text.find(report.expected), std::string::npos) << report.report << ":\n"
                                                                    << report.text;
}

TEST(Reports, SummaryIsALinePerSource) {
  EXPECT_EQ(judge::summary_report(results(), true),
            "  a.cpp      AC       2/2  slowest sample/1 0.125 s CPU\n"
            "  b\\xff.cpp  WA       1/2  slowest sample/1 0.125 s CPU\n"
            "  c.cpp      CE         -\n"
            "  d.cpp      RTE      0/3  slowest secret/1 0.250 s wall\n"
            "1 of 4 sources accepted\n");
  // Of the problem's tests where the count is known: a source that ran none shows it, and one
  // that stopped at its first failure counts against all.
  std::vector<judge::SourceResult> all = results();
  all[1].tests.pop_back();
  all[1].tests.back().verdict = Verdict::WA;
  const std::string of_three = judge::summary_report(all, false, 3);
  EXPECT_NE(of_three.find("  c.cpp      CE       -/3\n"), std::string::npos) << of_three;
  EXPECT_NE(of_three.find("  b\\xff.cpp  WA       0/3"), std::string::npos) << of_three;
}

// An accepted source is one line of the tables unless every test is asked for.
TEST(Reports, AcceptedSourceIsOneLineUnlessEveryTestIsAsked) {
  const judge::SourceResult accepted = results()[0];
  EXPECT_EQ(judge::source_table(accepted, false, 2), "a.cpp: AC, 2 of 2 tests passed\n");
  EXPECT_NE(judge::source_table(accepted, true, 2).find("  secret/1  AC"), std::string::npos);
  EXPECT_NE(judge::source_table(results()[1], false, 2).find("  secret/1  WA"), std::string::npos)
      << "a source not accepted keeps its table";
}

}  // namespace

// A batch read from files: each writer fetches every source once, in order; the JSON document is
// the one nlohmann::json writes of the whole.
TEST(Reports, WritersFetchEachSourceOnceAndWriteWhatTheWholeReportsHold) {
  const std::vector<judge::SourceResult> all = results();
  judge::Batch batch;
  for (const judge::SourceResult& result : all) batch.outlines.push_back(judge::outline_of(result));
  std::vector<size_t> fetched;
  batch.full = [&](size_t i) {
    fetched.push_back(i);
    return all[i];
  };
  const std::vector<size_t> each_once = {0, 1, 2, 3};

  std::ostringstream json;
  const nlohmann::json head = {{"problem", {{"time_limit", 2.5}, {"time_limit_from", "x"}}}};
  judge::write_json(json, head, batch);
  nlohmann::json whole = judge::json_report(all);
  whole["problem"] = head["problem"];
  EXPECT_EQ(json.str(), whole.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
  EXPECT_EQ(fetched, each_once);

  // Each writes the texts that only the whole results hold: the compiler's messages, the
  // validator's feedback and the program's standard error.
  const std::vector<
      std::pair<void (*)(std::ostream&, const judge::Batch&), std::vector<std::string>>>
      writers = {{judge::write_table, {"error: <nope>", "token 1: \"2\"", "std::out_of_range"}},
                 {judge::write_html,
                  {"error: &lt;nope&gt;", "token 1: &quot;2&quot;", "std::out_of_range"}},
                 {judge::write_junit, {"error: &lt;nope&gt;", "token 1: &quot;2&quot;"}}};
  for (const auto& [writer, texts] : writers) {
    fetched.clear();
    std::ostringstream out;
    writer(out, batch);
    for (const std::string& text : texts)
      EXPECT_NE(out.str().find(text), std::string::npos) << text;
    EXPECT_EQ(fetched, each_once);
  }

  // No source at all: an empty array, as dump() writes one.
  std::ostringstream none;
  judge::write_json(none, head, judge::Batch{});
  nlohmann::json empty = judge::json_report({});
  empty["problem"] = head["problem"];
  EXPECT_EQ(none.str(), empty.dump(2));
}

TEST(Reports, OutlineKeepsTheFiguresAndDropsTheTexts) {
  const judge::SourceResult outline = judge::outline_of(results()[3]);
  EXPECT_EQ(outline.verdict, Verdict::RTE);
  ASSERT_EQ(outline.tests.size(), 3u);
  EXPECT_EQ(outline.tests[0].signal, 6);
  EXPECT_EQ(outline.tests[2].verdict, Verdict::JE);
  EXPECT_TRUE(outline.tests[0].stderr_excerpt.empty());
  EXPECT_TRUE(outline.tests[2].feedback.empty());
  EXPECT_TRUE(judge::outline_of(results()[2]).compile_messages.empty());
}

// A batch keeps every source's outline until its reports are written: one that kept the
// capacity of a megabyte of compiler messages held the batch's every megabyte.
TEST(Reports, OutlineGivesTheTextsMemoryBack) {
  judge::SourceResult flood = results()[2];
  flood.compile_messages.assign(size_t{1} << 20, 'e');
  flood.tests.resize(1);
  flood.tests[0].feedback.assign(size_t{64} << 10, 'f');
  flood.tests[0].stderr_excerpt.assign(size_t{4} << 10, 's');
  const judge::SourceResult outline = judge::outline_of(std::move(flood));
  EXPECT_LT(outline.compile_messages.capacity(), 64u);
  EXPECT_LT(outline.tests[0].feedback.capacity(), 64u);
  EXPECT_LT(outline.tests[0].stderr_excerpt.capacity(), 64u);
}
