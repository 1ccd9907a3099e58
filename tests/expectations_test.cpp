// 2025-09's expectations of a package's submissions: the default directories, submissions.yaml
// globs over submissions and test groups, and which results keep or break them.
#include "expectations.h"

#include <gtest/gtest.h>

#include <ostream>

#include "problem.h"

namespace {

using judge::Verdict;

TEST(Glob, MatchesANameOrADirectoryAboveItWithinOneNamePerStar) {
  EXPECT_TRUE(judge::glob_matches("accepted", "accepted/a.cpp"));
  EXPECT_TRUE(judge::glob_matches("accepted/*", "accepted/a.cpp"));
  EXPECT_TRUE(judge::glob_matches("*/a.cpp", "accepted/a.cpp"));
  EXPECT_TRUE(judge::glob_matches("secret/*-easy", "secret/03-easy/1"));
  EXPECT_TRUE(judge::glob_matches("author.{py,cpp}", "author.cpp"));
  // An alternative in braces may itself hold a slash: secret/g1 spans two names, and 4 lies below
  // it.
  EXPECT_TRUE(judge::glob_matches("{sample,secret/g1}", "secret/g1/4"));
  EXPECT_FALSE(judge::glob_matches("*.cpp", "accepted/a.cpp")) << "a star stays within a name";
  EXPECT_FALSE(judge::glob_matches("accepted/*.py", "accepted/a.cpp"));
  EXPECT_FALSE(judge::glob_matches("secret/*-easy", "secret/03-hard/1"));
  EXPECT_FALSE(judge::glob_matches("accept", "accepted/a.cpp"));
}

// The result's verdict is derived from the tests by source_verdict rather than set by hand, so the
// two cannot disagree in a case.
judge::SourceResult ran(const std::vector<std::pair<std::string, Verdict>>& tests) {
  judge::SourceResult result;
  std::vector<Verdict> verdicts;
  for (const auto& [name, verdict] : tests) {
    judge::TestResult test;
    test.name = name;
    test.verdict = verdict;
    // Gives the message cases a text to search: "got 8" occurs in it and "got 9" does not.
    test.feedback = verdict == Verdict::WA ? "expected 7, got 8\n" : "";
    result.tests.push_back(test);
    verdicts.push_back(verdict);
  }
  result.verdict = judge::source_verdict(verdicts);
  return result;
}

struct RuleCase {
  const char* name;
  const char* path;  // under submissions/
  const char* yaml;  // submissions.yaml
  std::vector<std::pair<std::string, Verdict>> tests;
  const char* broken;  // a part of the reason; "": kept
};

// Lets a failing case print its name; without it the test library would dump the struct's bytes.
std::ostream& operator<<(std::ostream& out, const RuleCase& c) { return out << c.name; }

class Rules : public testing::TestWithParam<RuleCase> {};

TEST_P(Rules, AreKeptOrBrokenTestByTest) {
  const RuleCase& c = GetParam();
  const std::vector<judge::Rule> rules = judge::rules_for(c.path, c.yaml, "submissions.yaml");
  const std::string why = judge::broken_rule(rules, ran(c.tests));
  // A kept rule needs a comparison of its own, because find("") succeeds at 0 in any text and
  // would let a broken rule pass.
  if (std::string(c.broken).empty())
    EXPECT_EQ(why, "");
  else
    EXPECT_NE(why.find(c.broken), std::string::npos) << why;
}

const std::pair<std::string, Verdict> ac1{"secret/1", Verdict::AC};
const std::pair<std::string, Verdict> wa2{"secret/2", Verdict::WA};
const std::pair<std::string, Verdict> tle3{"secret/3", Verdict::TLE};

// In glob_adds_a_rule the key with a star is a rule beside the directory's own, so the AC of
// secret/1 breaks it by the glob's name. In directory_overridden_key_by_key the bare directory
// name replaces the permitted list, which lets WA through. In per_group_requirement_missed the TLE
// of 01-easy does not count, since the requirement looks at *-hard alone.
INSTANTIATE_TEST_SUITE_P(
    Judge, Rules,
    testing::Values(
        RuleCase{"accepted_all_ac", "accepted/a.cpp", "", {ac1}, ""},
        RuleCase{"accepted_one_wa",
                 "accepted/a.cpp",
                 "",
                 {ac1, wa2},
                 "secret/2 is WA, which accepted/ does not permit ([AC])"},
        RuleCase{"wrong_answer_then_tle", "wrong_answer/w.cpp", "", {wa2, tle3}, "secret/3 is TLE"},
        RuleCase{"wrong_answer_all_ac", "wrong_answer/w.cpp", "", {ac1}, "no test is [WA]"},
        RuleCase{"rejected_any_failure", "rejected/r.cpp", "", {ac1, tle3}, ""},
        RuleCase{"brute_force_wrong", "brute_force/b.cpp", "", {tle3, wa2}, "secret/2 is WA"},
        RuleCase{"directory_overridden_key_by_key",
                 "time_limit_exceeded/t.cpp",
                 "time_limit_exceeded:\n  permitted: [AC, WA, TLE]\n",
                 {wa2, tle3},
                 ""},
        RuleCase{"glob_adds_a_rule",
                 "time_limit_exceeded/t.cpp",
                 "time_limit_exceeded/*:\n  permitted: [TLE]\n",
                 {ac1, tle3},
                 "secret/1 is AC, which submissions.yaml time_limit_exceeded/* does not permit"},
        RuleCase{"per_group",
                 "mixed/solves_easy.cpp",
                 "mixed/solves_easy.cpp:\n  sample:\n    permitted: [AC]\n"
                 "  secret/*-hard:\n    permitted: [AC, TLE]\n    required: [TLE]\n",
                 {{"sample/1", Verdict::AC},
                  {"secret/01-easy", Verdict::AC},
                  {"secret/02-hard", Verdict::TLE}},
                 ""},
        RuleCase{"per_group_requirement_missed",
                 "mixed/solves_easy.cpp",
                 "mixed/solves_easy.cpp:\n  secret/*-hard:\n    required: [TLE]\n",
                 {{"secret/01-easy", Verdict::TLE}, {"secret/02-hard", Verdict::AC}},
                 "no test is [TLE]"},
        RuleCase{"message_found",
                 "wrong_answer/w.cpp",
                 "wrong_answer/w.cpp:\n  message: got 8\n",
                 {wa2},
                 ""},
        RuleCase{"message_missing",
                 "wrong_answer/w.cpp",
                 "wrong_answer/w.cpp:\n  message: got 9\n",
                 {wa2},
                 "feedback says \"got 9\""}),
    [](const auto& info) { return std::string(info.param.name); });

// With no test there is no verdict to object to, yet the rules must not count as kept. The
// parameterised cases run as suite Judge/Rules, so this plain test can use the name Rules without
// their fixture.
TEST(Rules, ASourceThatRanNoTestBreaksThem) {
  judge::SourceResult compile_error;
  compile_error.verdict = Verdict::CE;
  EXPECT_NE(judge::broken_rule(judge::rules_for("accepted/a.cpp", "", "f"), compile_error), "");
}

// Three different faults end in the same exception: a word that is no verdict, YAML that does not
// parse, and YAML that parses to the wrong shape.
TEST(Rules, UnknownVerdictsAndMalformedFilesAreThePackagesFault) {
  EXPECT_THROW(judge::rules_for("accepted/a.cpp", "accepted:\n  permitted: [OK]\n", "f"),
               judge::ProblemError);
  EXPECT_THROW(judge::rules_for("accepted/a.cpp", "accepted: [\n", "f"), judge::ProblemError);
  // Valid YAML, but a list at the top where a map from pattern to rule is needed.
  EXPECT_THROW(judge::rules_for("accepted/a.cpp", "- accepted\n", "f"), judge::ProblemError);
}

}  // namespace
