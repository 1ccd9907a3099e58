// An organiser's check: which submissions of a package are judged, and what each is expected to
// get, from its directory or its "@EXPECTED_RESULTS@:" line.
#include "verify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "bad_inputs.h"
#include "directories.h"
#include "expectations.h"
#include "metadata.h"
#include "package_shape.h"
#include "support/subprocess.h"

namespace {

using judge::Verdict;

// Writes each of `names` (paths under submissions/, their directories made) as a source that
// compiles.
void write_submissions(const std::string& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::filesystem::create_directories(
        std::filesystem::path(dir + "/submissions/" + name).parent_path());
    write_file(dir + "/submissions/" + name, "int main() {}\n");
  }
}

// An accepted submission, one in another language, a wrong-answer one.
std::vector<judge::Submission> three_submissions() {
  return {{"p/submissions/accepted/a.cpp", {Verdict::AC}, "submissions/accepted/", "", {}},
          {"p/submissions/accepted/b.rs", {}, "", "not C, C++, Python 3, Java or Kotlin", {}},
          {"p/submissions/wrong_answer/w.cpp", {Verdict::WA}, "submissions/wrong_answer/", "", {}}};
}

TEST(Verify, ExpectationsComeFromTheDirectoryOrTheSourcesOwnLine) {
  TempDir work;
  const std::string dir = work.file("p");
  write_submissions(dir, {"accepted/a.cpp", "accepted/b.rs", "wrong_answer/w.c",
                          "time_limit_exceeded/t.cc", "run_time_error/r.cxx", "rejected/x.cpp",
                          "brute_force/slow.cpp", "notes/n.cpp", "accepted/marked.cpp"});
  write_file(dir + "/submissions/accepted/marked.cpp",
             "// @EXPECTED_RESULTS@: TIMELIMIT, RUN-ERROR\nint main() {}\n");
  const std::vector<judge::Submission> submissions = judge::submissions_of(dir);
  ASSERT_EQ(submissions.size(), 9u);
  auto find = [&](const std::string& name) {
    for (const judge::Submission& s : submissions)
      if (s.path == dir + "/submissions/" + name) return s;
    ADD_FAILURE() << name;
    return judge::Submission{};
  };
  EXPECT_EQ(find("accepted/a.cpp").expected, std::set<Verdict>{Verdict::AC});
  EXPECT_EQ(find("accepted/b.rs").skipped, "not C, C++, Python 3, Java or Kotlin");
  EXPECT_EQ(find("wrong_answer/w.c").expected, std::set<Verdict>{Verdict::WA});
  EXPECT_EQ(find("time_limit_exceeded/t.cc").expected, std::set<Verdict>{Verdict::TLE});
  EXPECT_EQ(find("run_time_error/r.cxx").expected, std::set<Verdict>{Verdict::RTE});
  EXPECT_EQ(find("rejected/x.cpp").expected.count(Verdict::AC), 0u);
  EXPECT_EQ(find("rejected/x.cpp").expected.count(Verdict::WA), 1u);
  EXPECT_EQ(find("brute_force/slow.cpp").expected, (std::set<Verdict>{Verdict::AC, Verdict::TLE}));
  EXPECT_EQ(find("notes/n.cpp").skipped, "in submissions/notes/, which promises no verdict");
  EXPECT_EQ(find("accepted/marked.cpp").expected, (std::set<Verdict>{Verdict::TLE, Verdict::RTE}));
  EXPECT_EQ(find("accepted/marked.cpp").expected_from, "@EXPECTED_RESULTS@");
}

// A directory under a verdict's directory is one submission, its sources compiled together (a
// Python one too); a directory of a language the judge does not take is skipped like its files.
TEST(Verify, ADirectoryOfSourcesIsOneSubmission) {
  TempDir work;
  const std::string dir = work.file("p");
  write_submissions(dir, {"accepted/multifile-cpp/main.cpp", "accepted/multifile-cpp/util.cpp",
                          "accepted/multifile-cpp/util.h", "accepted/go/main.go",
                          "accepted/py/__main__.py", "accepted/single.cpp"});
  write_file(dir + "/submissions/accepted/multifile-cpp/util.cpp",
             "// @EXPECTED_RESULTS@: CORRECT, TIMELIMIT\nint f() { return 1; }\n");
  const std::vector<judge::Submission> submissions = judge::submissions_of(dir);
  ASSERT_EQ(submissions.size(), 4u);
  EXPECT_EQ(submissions[0].path, dir + "/submissions/accepted/go");
  EXPECT_EQ(submissions[0].skipped, "not C, C++, Python 3, Java or Kotlin");
  EXPECT_EQ(submissions[1].path, dir + "/submissions/accepted/multifile-cpp");
  EXPECT_EQ(submissions[1].expected, (std::set<Verdict>{Verdict::AC, Verdict::TLE}));
  EXPECT_EQ(submissions[2].path, dir + "/submissions/accepted/py");
  EXPECT_EQ(submissions[2].expected, std::set<Verdict>{Verdict::AC});
  EXPECT_EQ(submissions[2].skipped, "");
  EXPECT_EQ(submissions[3].path, dir + "/submissions/accepted/single.cpp");
  EXPECT_EQ(submissions[3].expected, std::set<Verdict>{Verdict::AC});
}

// An MLE is the run-time error that run_time_error/ promises, as the formats' tools count it;
// where MLE itself is promised, or RTE is not, it stays itself.
TEST(Verify, AnMleKeepsAPromiseOfRte) {
  const std::set<Verdict> rte{Verdict::AC, Verdict::RTE};
  EXPECT_EQ(judge::as_promised(Verdict::MLE, rte), Verdict::RTE);
  EXPECT_EQ(judge::as_promised(Verdict::MLE, {Verdict::MLE, Verdict::RTE}), Verdict::MLE);
  EXPECT_EQ(judge::as_promised(Verdict::MLE, {Verdict::AC}), Verdict::MLE);
  EXPECT_EQ(judge::as_promised(Verdict::TLE, rte), Verdict::TLE);
  judge::SourceResult result;
  result.verdict = Verdict::MLE;
  result.tests.resize(2);
  result.tests[0].name = "secret/1";
  result.tests[0].verdict = Verdict::AC;
  result.tests[1].name = "secret/2";
  result.tests[1].verdict = Verdict::MLE;
  const std::vector<judge::Rule> rules =
      judge::rules_for("run_time_error/big.cpp", "", "submissions.yaml");
  EXPECT_EQ(judge::broken_rule(rules, result), "");
  const std::vector<judge::Rule> wrong =
      judge::rules_for("wrong_answer/big.cpp", "", "submissions.yaml");
  EXPECT_EQ(judge::broken_rule(wrong, result),
            "secret/2 is MLE, which wrong_answer/ does not permit ([AC, WA])");
}

// The layout as the formats define it: each broken variant of a good package is one line that
// names the directory, an error where it is a near miss of a known name.
TEST(Verify, PackageShapeNamesWhatNoVersionKnows) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> errors, warnings;
  };
  const std::vector<std::string> good = {"data/sample/1.in", "data/secret/1.in",
                                         "submissions/accepted/a.cpp"};
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> files = good;
    files.insert(files.end(), more.begin(), more.end());
    return files;
  };
  const std::vector<Case> cases = {
      {"good", good, {}, {}},
      {"misspelt_accepted",
       with({"submissions/acepted/b.cpp"}),
       {"P/submissions/acepted/: no version of the format knows this directory, nor does "
        "submissions.yaml name it; its submissions are skipped (did you mean accepted/?)"},
       {}},
      {"own_directory_named_in_rules",
       with({"submissions/mixed/b.cpp", "submissions/submissions.yaml"}),
       {},
       {}},
      {"tools_directory",
       with({"submissions/other/b.cpp"}),
       {},
       {"P/submissions/other/: no version of the format knows this directory, nor does "
        "submissions.yaml name it; its submissions are skipped"}},
      {"misspelt_secret",
       {"data/sample/1.in", "data/secert/1.in", "submissions/accepted/a.cpp"},
       {"P/data/secert/: the tests at the top of data/ are sample/ and secret/, which this is "
        "not (did you mean secret/?)",
        "P/data/secret/: no secret test data"},
       {}},
      {"misspelt_validator",
       with({"output_validtor/validate.cpp"}),
       {"P/output_validtor/: no version of the format knows this directory (did you mean "
        "output_validator/?)"},
       {}},
      {"no_sample",
       {"data/secret/1.in", "submissions/accepted/a.cpp"},
       {},
       {"P/data/sample/: no sample test data"}},
      {"no_accepted",
       {"data/sample/1.in", "data/secret/1.in", "submissions/wrong_answer/w.cpp"},
       {"P/submissions/accepted/: no accepted submission, which the format requires"},
       {}},
  };
  for (const Case& c : cases) {
    TempDir work;
    const std::string dir = work.file("P");
    for (const std::string& file : c.files) {
      std::filesystem::create_directories(std::filesystem::path(dir + "/" + file).parent_path());
      write_file(dir + "/" + file,
                 file.find("yaml") != std::string::npos ? "mixed:\n  permitted: [AC]\n" : "1\n");
    }
    judge::ShapeFindings found = judge::package_shape(dir);
    for (auto* list : {&found.errors, &found.warnings})
      for (std::string& line : *list) line.replace(0, work.path().size() + 1, "");
    EXPECT_EQ(found.errors, c.errors) << c.name;
    EXPECT_EQ(found.warnings, c.warnings) << c.name;
  }
  EXPECT_EQ(judge::nearest_name("wrong_anwser", judge::directory_names()), "wrong_answer");
  EXPECT_EQ(judge::nearest_name("solutions", judge::directory_names()), "");
}

TEST(Verify, ReportSaysWhatEachGotBesideWhatWasExpected) {
  const std::vector<judge::Submission> submissions = three_submissions();
  std::vector<judge::SourceResult> results(2);
  results[0].verdict = Verdict::AC;
  results[0].tests.resize(2);
  results[0].tests[0].name = "secret/1";
  results[0].tests[0].cpu_seconds = 0.25;
  results[0].tests[1].name = "secret/2";
  results[0].tests[1].cpu_seconds = 0.5;
  results[1].verdict = Verdict::AC;
  EXPECT_EQ(judge::verify_report(submissions, results),
            "p/submissions/accepted/a.cpp: AC, expected AC (submissions/accepted/): ok, slowest "
            "secret/2 0.5 s\n"
            "p/submissions/accepted/b.rs: skipped (not C, C++, Python 3, Java or Kotlin)\n"
            "p/submissions/wrong_answer/w.cpp: AC, expected WA (submissions/wrong_answer/): "
            "NOT AS EXPECTED\n"
            "1 of 2 submissions as expected, 1 skipped\n");
  EXPECT_FALSE(judge::all_as_expected(submissions, results));
  results[1].verdict = Verdict::WA;
  EXPECT_TRUE(judge::all_as_expected(submissions, results));
  // A judge error says why, its lines kept, once where every submission has the same.
  for (judge::SourceResult& result : results) {
    result.verdict = Verdict::JE;
    result.judge_error = "the package's validator does not compile:\nvalidate.cpp:1: error";
  }
  const std::string report = judge::verify_report(submissions, results);
  EXPECT_NE(report.find("  judge error: the package's validator does not compile:\n"
                        "validate.cpp:1: error\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("  judge error: as above\n"), std::string::npos) << report;
}

// The JSON a CI job reads: per submission what it should get, from where, whether it did, and
// the margin warnings that name it.
TEST(Verify, ExpectationsJsonSaysPerSubmissionWhetherItsPromiseHeld) {
  const std::vector<judge::Submission> submissions = three_submissions();
  std::vector<judge::SourceResult> results(2);
  results[0].verdict = Verdict::AC;
  results[1].verdict = Verdict::AC;
  const nlohmann::json json = judge::expectations_json(
      submissions, results,
      {"p/submissions/accepted/a.cpp: accepted, but its slowest test is close to the limit",
       "p/submissions/accepted/ab.cpp: another's"});
  ASSERT_EQ(json.size(), 3u) << json.dump();
  EXPECT_EQ(json[0]["expected"], nlohmann::json::array({"AC"}));
  EXPECT_EQ(json[0]["expected_from"], "submissions/accepted/");
  EXPECT_EQ(json[0]["met"], true);
  EXPECT_EQ(json[0]["margin_warnings"],
            nlohmann::json::array({"accepted, but its slowest test is close to the limit"}));
  EXPECT_EQ(json[1]["skipped"], "not C, C++, Python 3, Java or Kotlin");
  EXPECT_EQ(json[2]["verdict"], "AC");
  EXPECT_EQ(json[2]["met"], false);
  EXPECT_EQ(json[2]["broken"], "AC is not WA");
  EXPECT_TRUE(json[2]["margin_warnings"].empty());
}

// A test that every accepted submission fails points at the test: its answer may be wrong. One
// that a single accepted submission passes, or that only other submissions fail, does not.
TEST(Verify, ATestEveryAcceptedSubmissionFailsIsSuspect) {
  const auto result = [](std::vector<Verdict> verdicts) {
    judge::SourceResult r;
    for (size_t i = 0; i < verdicts.size(); ++i) {
      judge::TestResult test;
      test.name = "secret/" + std::to_string(i + 1);
      test.verdict = verdicts[i];
      r.tests.push_back(test);
    }
    r.verdict = judge::source_verdict(verdicts);
    return r;
  };
  std::vector<judge::Submission> submissions = three_submissions();
  submissions.insert(
      submissions.begin() + 2,
      {"p/submissions/accepted/c.cpp", {Verdict::AC}, "submissions/accepted/", "", {}});
  const std::vector<judge::SourceResult> results = {
      result({Verdict::AC, Verdict::WA, Verdict::WA}),
      result({Verdict::AC, Verdict::WA, Verdict::AC}),
      result({Verdict::WA, Verdict::WA, Verdict::WA})};
  EXPECT_EQ(judge::suspect_tests(submissions, results),
            std::vector<std::string>{"secret/2: every accepted submission fails it (2 of 2): its "
                                     "answer or its input may be wrong"});
}

// A CI view of --verify: a test case per submission, failed where its promise broke, skipped
// with why, and the layout's errors as one failed case.
TEST(Verify, JUnitHasACasePerSubmissionAndOneForTheLayout) {
  const std::vector<judge::Submission> submissions = three_submissions();
  std::vector<judge::SourceResult> results(2);
  results[0].verdict = Verdict::AC;
  results[1].verdict = Verdict::AC;
  const std::string xml =
      judge::verify_junit("p", submissions, results, {"p/data/secert/: did you mean secret/?"});
  EXPECT_NE(xml.find("<testsuite name=\"p\" tests=\"4\" failures=\"2\" errors=\"0\" "
                     "skipped=\"1\">"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<failure message=\"p/data/secert/: did you mean secret/?\"/>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<testcase name=\"p/submissions/accepted/b.rs\" classname=\"p\">\n"
                     "      <skipped message=\"not C, C++, Python 3, Java or Kotlin\"/>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<failure message=\"AC is not WA\">AC, expected from "
                     "submissions/wrong_answer/"),
            std::string::npos)
      << xml;
}

judge::SourceResult ran(Verdict verdict, std::vector<double> cpu) {
  judge::SourceResult result;
  result.verdict = verdict;
  for (size_t i = 0; i < cpu.size(); ++i) {
    judge::TestResult test;
    test.name = "t" + std::to_string(i);
    test.verdict = verdict;
    test.cpu_seconds = cpu[i];
    result.tests.push_back(test);
  }
  return result;
}

TEST(Verify, TimeLimitIsTheSlowestAcceptedRunTimesTheFactorRoundedUp) {
  judge::Problem problem;
  problem.ac_to_time_limit = 5;  // legacy
  const auto limit = judge::derive_time_limit(problem, {{"a.cpp", ran(Verdict::AC, {0.1, 0.41})},
                                                        {"b.cpp", ran(Verdict::AC, {0.2})},
                                                        {"c.cpp", ran(Verdict::WA, {3.0})}});
  ASSERT_TRUE(limit);
  EXPECT_DOUBLE_EQ(limit->seconds, 3);  // 0.41 x 5 = 2.05, rounded up
  EXPECT_EQ(limit->how, "time limit 3 s: slowest accepted 0.41 s (a.cpp, t1) x 5, rounded up");
  problem.ac_to_time_limit = 2;
  EXPECT_DOUBLE_EQ(
      judge::derive_time_limit(problem, {{"q.cpp", ran(Verdict::AC, {0.01})}})->seconds, 1)
      << "one resolution at least";
  problem.time_resolution = 0.5;
  EXPECT_DOUBLE_EQ(judge::derive_time_limit(problem, {{"q.cpp", ran(Verdict::AC, {0.3})}})->seconds,
                   1);
  EXPECT_DOUBLE_EQ(judge::derive_time_limit(problem, {{"q.cpp", ran(Verdict::AC, {0.9})}})->seconds,
                   2);
  EXPECT_FALSE(judge::derive_time_limit(problem, {{"w.cpp", ran(Verdict::WA, {0.1})}}));
}

// 2025-09's use_for_time_limit: which submissions' slowest runs set how low a derived limit may
// be. By default the accepted ones; "lower" adds one, false and "upper" take one away.
TEST(Verify, SubmissionsYamlSaysWhichSubmissionsSetTheTimeLimit) {
  TempDir work;
  const std::string dir = work.file("p");
  write_submissions(dir, {"accepted/fast.cpp", "accepted/reference.cpp", "accepted/upper.cpp",
                          "rejected/close.cpp", "time_limit_exceeded/t.cpp", "wrong_answer/w.cpp"});
  write_file(dir + "/submissions/submissions.yaml",
             "accepted/reference.cpp:\n  use_for_time_limit: false\n"
             "accepted/upper.cpp:\n  use_for_time_limit: upper\n"
             "rejected/close.cpp:\n  permitted: [AC, TLE]\n  use_for_time_limit: lower\n");
  const auto setting = [&](bool per_test) {
    std::map<std::string, bool> sets;
    for (const judge::Submission& s : judge::submissions_of(dir, per_test))
      sets[s.path.substr(dir.size() + 13)] = s.sets_time_limit;
    return sets;
  };
  EXPECT_EQ(setting(true), (std::map<std::string, bool>{{"accepted/fast.cpp", true},
                                                        {"accepted/reference.cpp", false},
                                                        {"accepted/upper.cpp", false},
                                                        {"rejected/close.cpp", true},
                                                        {"time_limit_exceeded/t.cpp", false},
                                                        {"wrong_answer/w.cpp", false}}));
  // A version without the key: the accepted ones, whatever the file says.
  EXPECT_EQ(setting(false).at("accepted/reference.cpp"), true);
  EXPECT_EQ(setting(false).at("rejected/close.cpp"), false);
  write_file(dir + "/submissions/submissions.yaml", "accepted:\n  use_for_time_limit: sometimes\n");
  try {
    judge::submissions_of(dir, true);
    ADD_FAILURE() << "a value the format does not know was taken";
  } catch (const judge::ProblemError& error) {
    EXPECT_NE(std::string(error.what())
                  .find("accepted: use_for_time_limit: must be false, lower or upper"),
              std::string::npos)
        << error.what();
  }
}

TEST(Verify, MarginsNameTheSubmissionTheTestAndBothTimes) {
  judge::Problem problem;
  problem.time_limit_seconds = 2;
  problem.ac_to_time_limit = 2;
  problem.time_limit_to_tle = 1.5;
  EXPECT_FALSE(judge::accepted_margin(problem, "fast.cpp", ran(Verdict::AC, {0.9})));
  EXPECT_EQ(judge::accepted_margin(problem, "close.cpp", ran(Verdict::AC, {0.5, 1.2})),
            "close.cpp: accepted, but its slowest test t1 took 1.2 s, which x 2 is past the 2 s "
            "limit");
  judge::SourceResult slow = ran(Verdict::TLE, {3.0});
  EXPECT_FALSE(judge::tle_margin(problem, "slow.cpp", slow));
  EXPECT_EQ(slow.verdict, Verdict::TLE);
  judge::SourceResult inside = ran(Verdict::AC, {0.5, 2.5});
  EXPECT_EQ(
      judge::tle_margin(problem, "inside.cpp", inside),
      "inside.cpp: over the 2 s limit, but inside its margin: its slowest test t1 took 2.5 s, "
      "under the limit x 1.5");
  EXPECT_EQ(inside.verdict, Verdict::TLE) << "at the limit itself it runs out of time";
  EXPECT_EQ(inside.tests[0].verdict, Verdict::AC);
  judge::SourceResult wrong = ran(Verdict::WA, {0.5});
  EXPECT_FALSE(judge::tle_margin(problem, "wrong.cpp", wrong));
  EXPECT_EQ(wrong.verdict, Verdict::WA);
}

}  // namespace

// Each way a sample is broken changes it, and the names say how; an input with nothing to break
// in some way (no space, one line) gets only the others.
TEST(BadInputs, EachMutationBreaksTheSampleInOneNamedWay) {
  const std::vector<judge::Mutation> two_lines = judge::mutations_of("3\n1 -20 3\n");
  std::map<std::string, std::string> by_name;
  for (const judge::Mutation& mutation : two_lines) {
    EXPECT_NE(mutation.text, "3\n1 -20 3\n") << mutation.what;
    EXPECT_TRUE(by_name.emplace(mutation.what, mutation.text).second) << mutation.what;
  }
  EXPECT_EQ(by_name["a trailing token"], "3\n1 -20 3\n1\n");
  EXPECT_EQ(by_name["a leading zero"], "03\n1 -20 3\n");
  EXPECT_EQ(by_name["no line end at the end"], "3\n1 -20 3");
  EXPECT_EQ(by_name["a space at the end of a line"], "3 \n1 -20 3\n");
  EXPECT_EQ(by_name["Windows line ends"], "3\r\n1 -20 3\r\n");
  EXPECT_EQ(by_name["a tab for a space"], "3\n1\t-20 3\n");
  EXPECT_EQ(by_name["a byte that is not ASCII"],
            "\xc3\xa9"
            "3\n1 -20 3\n");
  EXPECT_EQ(by_name["an empty input"], "");
  // A negative first integer gets its zero after the sign; a word is no integer.
  EXPECT_EQ(judge::mutations_of("name -7\n")[1].text, "name -07\n");
  const std::vector<judge::Mutation> word = judge::mutations_of("abc");
  for (const judge::Mutation& mutation : word) {
    EXPECT_NE(mutation.what, "a leading zero");
    EXPECT_NE(mutation.what, "Windows line ends");
    EXPECT_NE(mutation.what, "a tab for a space");
  }
  EXPECT_TRUE(judge::mutations_of("").empty());
}

// A bad input counts as accepted only when every validator that ran on it accepted it; the
// validations are left as if they had run over the package's tests alone.
TEST(BadInputs, AcceptedOnlyWhereEveryValidatorThatRanAccepts) {
  judge::Test sample{"sample/1", "/p/data/sample/1.in", "/p/data/sample/1.ans", {}, {}, {}};
  std::vector<judge::BadInput> bad;
  for (const char* what : {"a trailing token", "a leading zero", "an empty input"}) {
    judge::BadInput input{sample, what, "sample/1"};
    input.test.name = std::string("sample/1 with ") + what;
    bad.push_back(input);
  }
  judge::InputValidation format{"format.cpp", 5, {{"sample/1 with a trailing token", "43"}}, ""};
  judge::InputValidation range{
      "range.py", 5, {{"secret/1", "exit status 43"}, {"sample/1 with a leading zero", "43"}}, ""};
  // Stopped before the last bad input: it says nothing of that one.
  judge::InputValidation partial{"partial.py", 3, {}, "it ran on 3 of 5 inputs"};
  std::vector<judge::InputValidation> validations{format, range, partial};
  const std::vector<const judge::BadInput*> accepted = judge::accepted_by_all(validations, 2, bad);
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0]->mutation, "an empty input");
  EXPECT_EQ(validations[0].checked, 2u);
  EXPECT_TRUE(validations[0].invalid.empty());
  ASSERT_EQ(validations[1].invalid.size(), 1u);
  EXPECT_EQ(validations[1].invalid[0].first, "secret/1");
  EXPECT_EQ(validations[2].checked, 2u);
  // No validator ran on any: none is accepted.
  std::vector<judge::InputValidation> none{{"broken.cpp", 0, {}, "it does not build"}};
  EXPECT_TRUE(judge::accepted_by_all(none, 2, bad).empty());
}

// problem.yaml's keys by the types the formats give them: each wrong one an error naming the
// key; a required key left out a warning; a right package, in either version, nothing.
TEST(Metadata, KeysAreHeldToTheirTypes) {
  struct Case {
    const char* yaml;
    std::vector<std::string> errors, warnings;
  };
  const Case cases[] = {
      {"name: Sums\n", {}, {}},
      {"problem_format_version: 2025-09\nname: {en: Sums, nl: Sommen}\nuuid: 8ee7605a-a1\n"
       "license: cc by-sa\ntype: [pass-fail, interactive]\nkeywords: [sums]\n"
       "limits: {time_limit: 1.5, memory: 512, time_multipliers: {ac_to_time_limit: 2}}\n",
       {},
       {}},
      {"name: 2048\n", {"name must be a string"}, {}},
      {"name: {en: Sums}\n", {"name must be a string"}, {}},
      {"problem_format_version: 2025-09\nname: [Sums]\nuuid: 1a\n",
       {"name must be a string, or a map of languages to strings"},
       {}},
      {"problem_format_version: 2023-07\n", {}, {"no name", "no uuid"}},
      {"license: MIT\n", {"license must be one of"}, {}},
      {"type: pass-fail scoring\n", {}, {}},
      {"type: [pass-fail, scoring, speed]\n", {"type must be one or more of"}, {}},
      {"limits: {memory: 1.5g, time_limit: fast, time_multipliers: {ac_to_time_limit: two}}\n",
       {"limits.time_limit must be a number", "limits.memory must be a whole number",
        "limits.time_multipliers.ac_to_time_limit must be a number"},
       {}},
      {"keywords: {a: b}\nrights_owner: [a, b]\n",
       {"keywords must be a string or a list of strings", "rights_owner must be a string"},
       {}},
  };
  for (const Case& c : cases) {
    TempDir work;
    write_file(work.file("problem.yaml"), c.yaml);
    judge::ShapeFindings found;
    judge::check_metadata(work.path(), found);
    for (const auto& [expected, got] :
         {std::pair{&c.errors, &found.errors}, std::pair{&c.warnings, &found.warnings}}) {
      ASSERT_EQ(got->size(), expected->size()) << c.yaml << testing::PrintToString(*got);
      for (size_t i = 0; i < got->size(); ++i) {
        EXPECT_NE((*got)[i].find((*expected)[i]), std::string::npos) << c.yaml << (*got)[i];
        EXPECT_EQ((*got)[i].rfind(work.file("problem.yaml"), 0), 0u) << (*got)[i];
      }
    }
  }
}
