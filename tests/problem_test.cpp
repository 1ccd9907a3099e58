// The problem loader on packages written here, in each layout the formats allow, and on the
// packages it must refuse: no engine, no container.
#include "problem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "support/subprocess.h"

namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::pair<std::string, std::string>>;

class Loader : public testing::Test {
 protected:
  // Writes `files` under the package's directory: "-> TARGET" makes a link, "sparse MIB" a file
  // of that many MiB, all holes; anything else is the file's content.
  void make(const Files& files) {
    fs::create_directories(dir);
    for (const auto& [name, content] : files) {
      const fs::path path = dir + "/" + name;
      fs::create_directories(path.parent_path());
      if (content.rfind("-> ", 0) == 0) {
        fs::create_symlink(content.substr(3), path);
      } else if (content.rfind("sparse ", 0) == 0) {
        write_file(path.string(), "");
        fs::resize_file(path, std::stoull(content.substr(7)) << 20);
      } else {
        write_file(path.string(), content);
      }
    }
  }
  std::vector<std::string> names(const judge::Problem& problem) {
    std::vector<std::string> names;
    for (const judge::Test& test : problem.tests) names.push_back(test.name);
    return names;
  }
  TempDir work;
  const std::string dir = work.file("p");
};

TEST_F(Loader, PackageOf2025WithGroupsLimitsAndFlags) {
  make({{"problem.yaml",
         "problem_format_version: 2025-09\nname: X\nlimits:\n  time_limit: 2.5\n"
         "  memory: 512\n  output: 4\n  validation_time: 10\n  compilation_time: 90\n"},
        {"data/test_group.yaml", "output_validator_args: [float_tolerance, 1e-6]\n"},
        {"data/secret/b/test_group.yaml", "output_validator_args: [case_sensitive]\n"},
        {"data/sample/1.in", ""},
        {"data/sample/1.ans", ""},
        {"data/secret/b/2.in", ""},
        {"data/secret/b/2.ans", ""},
        {"data/secret/a/1.in", ""},
        {"data/secret/a/1.ans", ""},
        {"data/secret/a/.hidden.in", ""}});
  const judge::Problem problem = judge::load_problem(dir, {});
  EXPECT_EQ(names(problem), (std::vector<std::string>{"sample/1", "secret/a/1", "secret/b/2"}));
  EXPECT_DOUBLE_EQ(problem.time_limit_seconds, 2.5);
  EXPECT_EQ(problem.memory_mib, 512);
  EXPECT_EQ(problem.output_mib, 4);
  EXPECT_DOUBLE_EQ(problem.validation_seconds, 10);
  EXPECT_DOUBLE_EQ(problem.compilation_seconds, 90);
  EXPECT_EQ(problem.tests[1].validator_args, (std::vector<std::string>{"float_tolerance", "1e-6"}));
  EXPECT_EQ(problem.tests[2].validator_args, (std::vector<std::string>{"case_sensitive"}));
  EXPECT_TRUE(problem.validator_files.empty());
  EXPECT_FALSE(problem.interactive);
}

TEST_F(Loader, LegacyPackageWithTimelimitAndAValidatorDirectory) {
  make({{"problem.yaml", "name: X\nvalidation: custom\nvalidator_flags: a b\n"},
        {".timelimit", "3\n"},
        {"output_validators/check/check.cpp", "int main() {}\n"},
        {"output_validators/check/lib/util.h", ""},
        {"data/secret/1.in", ""},
        {"data/secret/1.ans", ""}});
  const judge::Problem problem = judge::load_problem(dir, {});
  EXPECT_DOUBLE_EQ(problem.time_limit_seconds, 3);
  EXPECT_EQ(problem.memory_mib, judge::default_memory_mib());
  ASSERT_EQ(problem.validator_files.size(), 2u);
  EXPECT_EQ(problem.validator_files[0].first, "check.cpp");
  EXPECT_EQ(problem.validator_files[1].first, "lib/util.h");
  EXPECT_EQ(problem.validator_files[0].second,
            fs::canonical(dir + "/output_validators/check/check.cpp").string());
  EXPECT_EQ(problem.tests[0].validator_args, (std::vector<std::string>{"a", "b"}));
}

TEST_F(Loader, DomjudgeIniGivesTheTimeLimitWhereProblemYamlGivesNone) {
  const std::vector<std::pair<std::string, double>> lines = {
      {"timelimit = 10", 10}, {"timelimit='3.5'", 3.5}, {"timelimit=\"2\"", 2}};
  for (const auto& [line, seconds] : lines) {
    fs::remove_all(dir);
    make({{"domjudge-problem.ini", "probid='A'\n" + line + "\ncolor='#ff0000'\n"},
          {"data/secret/1.in", ""},
          {"data/secret/1.ans", ""}});
    EXPECT_DOUBLE_EQ(judge::load_problem(dir, {}).time_limit_seconds, seconds) << line;
  }
  // problem.yaml's limit, then .timelimit, come first.
  fs::remove_all(dir);
  make({{"problem.yaml", "limits:\n  time_limit: 4\n"},
        {".timelimit", "6\n"},
        {"domjudge-problem.ini", "timelimit = 10\n"},
        {"data/secret/1.in", ""},
        {"data/secret/1.ans", ""}});
  EXPECT_DOUBLE_EQ(judge::load_problem(dir, {}).time_limit_seconds, 4);
  fs::remove(dir + "/problem.yaml");
  EXPECT_DOUBLE_EQ(judge::load_problem(dir, {}).time_limit_seconds, 6);
}

TEST_F(Loader, UnknownKeysAreWarnedOfAndTheDefaultsHold) {
  make({{"problem.yaml",
         "problem_format_version: 2025-09\nname: X\nlimits:\n  time_limt: 0.1\n  memroy: 16\n"
         "  memory: 512\nmy_tool_setting: 3\n"},
        {"data/secret/1.in", ""},
        {"data/secret/1.ans", ""}});
  const judge::Problem problem = judge::load_problem(dir, {});
  EXPECT_EQ(problem.warnings,
            (std::vector<std::string>{dir + "/problem.yaml: unknown key my_tool_setting, ignored",
                                      dir + "/problem.yaml: unknown key limits.time_limt, ignored",
                                      dir + "/problem.yaml: unknown key limits.memroy, ignored"}));
  EXPECT_DOUBLE_EQ(problem.time_limit_seconds, 1);
  EXPECT_EQ(problem.memory_mib, 512);
}

TEST_F(Loader, ValidatorProgramInADirectoryOfItsOwn) {
  make({{"problem.yaml", "problem_format_version: 2023-07-draft\nvalidation: custom\n"},
        {"output_validator/validate/validate.cpp", "int main() {}\n"},
        {"output_validator/validate/validate.h", ""},
        {"data/secret/1.in", ""},
        {"data/secret/1.ans", ""}});
  const judge::Problem problem = judge::load_problem(dir, {});
  ASSERT_EQ(problem.validator_files.size(), 2u);
  EXPECT_EQ(problem.validator_files[0].first, "validate.cpp");
}

TEST_F(Loader, ValidatorArgumentsAreInheritedKeyByKeyAndATestsOwnYamlComesFirst) {
  make({{"problem.yaml", "problem_format_version: 2025-09\nname: X\n"},
        {"data/secret/test_group.yaml", "output_validator_args: [case_sensitive]\n"},
        {"data/secret/g/test_group.yaml", "max_score: 10\n"},
        {"data/secret/g/1.in", "1\n"},
        {"data/secret/g/1.ans", ""},
        {"data/secret/g/2.in", "2\n"},
        {"data/secret/g/2.ans", ""},
        {"data/secret/g/2.yaml", "output_validator_args: [space_change_sensitive]\n"},
        {"data/secret/g/3.in", "3\n"},
        {"data/secret/g/3.ans", ""},
        {"data/secret/g/3.yaml", "args: [--fast]\n"},
        {"data/secret/g/3.files/extra.txt", ""}});
  const judge::Problem problem = judge::load_problem(dir, {});
  ASSERT_EQ(problem.tests.size(), 3u);
  EXPECT_EQ(problem.tests[0].validator_args, (std::vector<std::string>{"case_sensitive"}));
  EXPECT_EQ(problem.tests[1].validator_args, (std::vector<std::string>{"space_change_sensitive"}));
  EXPECT_EQ(problem.tests[2].validator_args, (std::vector<std::string>{"case_sensitive"}));
  ASSERT_EQ(problem.warnings.size(), 2u);
  EXPECT_NE(problem.warnings[0].find("3.yaml: args"), std::string::npos) << problem.warnings[0];
  EXPECT_NE(problem.warnings[1].find("3.files: a test's files are not given"), std::string::npos)
      << problem.warnings[1];
}

TEST_F(Loader, StrayAnswersEmptyGroupsAndDuplicateTestsAreWarnedOf) {
  make({{"problem.yaml", "problem_format_version: 2025-09\nname: X\n"},
        {"data/sample/1.in", "1 2\n"},
        {"data/sample/1.ans", "3\n"},
        {"data/secret/a/1.in", "1 2\n"},
        {"data/secret/a/1.ans", "3\n"},
        {"data/secret/a/2.in", "1 2\n"},
        {"data/secret/a/2.ans", "4\n"},
        {"data/secret/a/3.ans", "5\n"},
        {"data/secret/a/2.files/extra.txt", ""},
        {"data/secret/empty/notes.txt", ""}});
  const judge::Problem problem = judge::load_problem(dir, {});
  std::string all;
  for (const std::string& warning : problem.warnings) all += warning + "\n";
  EXPECT_NE(all.find("secret/a/3.ans: an answer without a test"), std::string::npos) << all;
  EXPECT_NE(all.find("secret/empty: a directory without tests"), std::string::npos) << all;
  EXPECT_NE(all.find("secret/a/1: the same test as sample/1\n"), std::string::npos) << all;
  EXPECT_EQ(all.find("secret/a/2: the same"), std::string::npos) << "its answer differs";
  EXPECT_EQ(all.find("2.files: a directory"), std::string::npos) << "a test's files";
  // A test reused by a link is the package's choice, not a repeat: no warning.
  std::filesystem::create_directories(dir + "/data/secret/b");
  std::filesystem::create_symlink("../../sample/1.in", dir + "/data/secret/b/1.in");
  std::filesystem::create_symlink("../../sample/1.ans", dir + "/data/secret/b/1.ans");
  std::string linked;
  for (const std::string& warning : judge::load_problem(dir, {}).warnings) linked += warning + "\n";
  EXPECT_EQ(linked.find("secret/b/1: the same test"), std::string::npos) << linked;
  EXPECT_NE(linked.find("secret/a/1: the same test as sample/1\n"), std::string::npos) << linked;
}

// Tests of a fixed format: hundreds of the same sizes, two of them alike, one alike but for a
// byte of its answer; the warnings come in test order, one each.
TEST_F(Loader, DuplicatesAmongManyTestsOfTheSameSizeAreFoundEachOnce) {
  Files files = {{"problem.yaml", "problem_format_version: 2025-09\nname: X\n"}};
  for (int i = 100; i < 400; ++i) {
    files.push_back({"data/secret/" + std::to_string(i) + ".in", std::to_string(i) + "\n"});
    files.push_back({"data/secret/" + std::to_string(i) + ".ans", std::to_string(i + 1) + "\n"});
  }
  files.push_back({"data/secret/x1.in", "123\n"});
  files.push_back({"data/secret/x1.ans", "124\n"});
  files.push_back({"data/secret/x2.in", "307\n"});
  files.push_back({"data/secret/x2.ans", "309\n"});
  files.push_back({"data/secret/x3.in", "250\n"});
  files.push_back({"data/secret/x3.ans", "251\n"});
  make(files);
  const judge::Problem problem = judge::load_problem(dir, {});
  EXPECT_EQ(problem.warnings, (std::vector<std::string>{"secret/x1: the same test as secret/123",
                                                        "secret/x3: the same test as secret/250"}));
}

TEST_F(Loader, IncludedFilesOfALanguageOverTheDefaultOnes) {
  make({{"problem.yaml", "problem_format_version: 2025-09\nname: X\n"},
        {"data/secret/1.in", ""},
        {"data/secret/1.ans", ""},
        {"include/default/driver.c", "int main(void) {}\n"},
        {"include/default/lib/solve.h", ""},
        {"include/cpp/driver.cpp", "int main() {}\n"}});
  fs::create_directories(dir + "/include/c");  // empty: the default's files hold
  const judge::Problem problem = judge::load_problem(dir, {});
  ASSERT_EQ(problem.included.at("cpp").size(), 1u);
  EXPECT_EQ(problem.included.at("cpp")[0].first, "driver.cpp");
  // Every other language has the default's files.
  for (const char* code : {"c", "python3", "java", "kotlin"}) {
    ASSERT_EQ(problem.included.at(code).size(), 2u) << code;
    EXPECT_EQ(problem.included.at(code)[0].first, "driver.c");
    EXPECT_EQ(problem.included.at(code)[1].first, "lib/solve.h");
  }
}

TEST_F(Loader, InteractiveOf2023AndTheCommandLinesLimits) {
  make({{"problem.yaml", "problem_format_version: 2023-07-draft\ntype: interactive\n"},
        {"output_validator/v.cpp", ""},
        {"data/secret/1.in", ""},
        {"data/secret/1.ans", ""}});
  judge::LimitOverrides overrides;
  overrides.time_limit_seconds = 4;
  overrides.memory_mib = 64;
  const judge::Problem problem = judge::load_problem(dir, overrides);
  EXPECT_TRUE(problem.interactive);
  EXPECT_DOUBLE_EQ(problem.time_limit_seconds, 4);
  EXPECT_EQ(problem.memory_mib, 64);
}

TEST_F(Loader, PlainDirectoryWithLinksInsideAndALoopReadOnce) {
  make({{"one.in", "1"},
        {"one.out", "1"},
        {"deeper/two.in", "2"},
        {"deeper/two.ans", "2"},
        {"again", "-> deeper"},
        {"loop", "-> ."},
        {"linked.in", "-> one.in"},
        {"linked.ans", "-> one.out"}});
  const judge::Problem problem = judge::load_problem(dir, {});
  // "again" and "deeper" are one directory: its test is read once, under whichever name came
  // first; "loop" is the package itself.
  ASSERT_EQ(problem.tests.size(), 3u) << testing::PrintToString(names(problem));
  EXPECT_EQ(problem.tests.back().name, "one");
  EXPECT_EQ(problem.tests[1].input, fs::canonical(dir + "/one.in").string());
}

struct BadProblemCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // of the problem directory
  std::string message;                                     // after the problem's path
};

std::ostream& operator<<(std::ostream& out, const BadProblemCase& c) { return out << c.name; }

class BadProblem : public Loader, public testing::WithParamInterface<BadProblemCase> {};

TEST_P(BadProblem, IsRefusedNamingTheFileAndTheFault) {
  make(GetParam().files);
  try {
    judge::load_problem(dir, {});
    ADD_FAILURE() << "loaded";
  } catch (const judge::ProblemError& error) {
    const std::string expected = dir + GetParam().message;
    EXPECT_EQ(std::string(error.what()).substr(0, expected.size()), expected);
    EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Judge, BadProblem,
    testing::Values(
        BadProblemCase{"NoTests", {{"problem.yaml", "name: x\n"}}, ": has no tests (no NAME.in)"},
        BadProblemCase{"MultiPass",
                       {{"problem.yaml", "problem_format_version: 2025-09\ntype: multi-pass\n"},
                        {"data/secret/1.in", ""},
                        {"data/secret/1.ans", ""}},
                       "/problem.yaml: a problem of type multi-pass is not judged here"},
        BadProblemCase{"InputWithoutAnswer",
                       {{"data/secret/1.in", "1\n"}},
                       "/data/secret/1.in: has no answer file (1.ans)"},
        BadProblemCase{"IniTimeLimitNoNumber",
                       {{"domjudge-problem.ini", "timelimit = soon\n"},
                        {"data/secret/1.in", ""},
                        {"data/secret/1.ans", ""}},
                       "/domjudge-problem.ini: timelimit is no number"},
        BadProblemCase{"MalformedYaml",
                       {{"problem.yaml", "name: [unclosed\n"},
                        {"data/secret/1.in", ""},
                        {"data/secret/1.ans", ""}},
                       "/problem.yaml: malformed: "},
        BadProblemCase{"UnknownValidatorFlag",
                       {{"problem.yaml", "validator_flags: sort_tokens\n"},
                        {"data/secret/1.in", ""},
                        {"data/secret/1.ans", ""}},
                       "/data/secret/1.in: validator flags: unknown validator flag "
                       "\"sort_tokens\""},
        BadProblemCase{"LinkOutOfThePackage",
                       {{"data/secret/1.in", "-> /etc/hostname"}, {"data/secret/1.ans", ""}},
                       "/data/secret/1.in: leads out of the problem"},
        // A validator's file is copied into every container, and its compiler's messages shown.
        BadProblemCase{"ValidatorFileLinkedOut",
                       {{"problem.yaml", "validation: custom\n"},
                        {"output_validators/check.cpp", "-> /etc/hostname"},
                        {"data/secret/1.in", ""},
                        {"data/secret/1.ans", ""}},
                       "/output_validators/check.cpp: leads out of the problem"},
        BadProblemCase{
            "DirectoryLinkedOut",
            {{"data/secret/1.in", ""}, {"data/secret/1.ans", ""}, {"data/secret/etc", "-> /etc"}},
            "/data/secret/etc: leads out of the problem"},
        BadProblemCase{"MemoryPastTheHost",
                       {{"problem.yaml", "limits:\n  memory: 100000000\n"},
                        {"data/secret/1.in", ""},
                        {"data/secret/1.ans", ""}},
                       "/problem.yaml: the memory limit must be 16 MiB to this host's "},
        // 4 GiB of holes: nothing on the package's disk, 4 GiB in every container.
        BadProblemCase{"SparseHugeInput",
                       {{"data/secret/1.in", "sparse 4096"}, {"data/secret/1.ans", ""}},
                       ": its tests and validator hold 4096 MiB, more than the 1024 MiB a problem "
                       "may"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST_F(Loader, DigestChangesWithWhatAVerdictDependsOnAlone) {
  const Files package = {{"problem.yaml", "problem_format_version: 2025-09\nname: X\n"},
                         {"data/secret/1.in", "1\n"},
                         {"data/secret/1.ans", "1\n"},
                         {"data/secret/2.in", "2\n"},
                         {"data/secret/2.ans", "2\n"}};
  make(package);
  const std::string digest = judge::problem_digest(judge::load_problem(dir, {}));
  EXPECT_EQ(digest.rfind("fnv1a64:", 0), 0u);
  EXPECT_EQ(digest.size(), 8u + 16u);
  EXPECT_EQ(judge::problem_digest(judge::load_problem(dir, {})), digest);
  // The same bytes under another name of the package's directory judge alike.
  fs::rename(dir, work.file("q"));
  EXPECT_EQ(judge::problem_digest(judge::load_problem(work.file("q"), {})), digest);
  fs::rename(work.file("q"), dir);
  // One byte of an answer, a test's name, a limit: each a different problem to judge against.
  write_file(dir + "/data/secret/2.ans", "3\n");
  EXPECT_NE(judge::problem_digest(judge::load_problem(dir, {})), digest);
  write_file(dir + "/data/secret/2.ans", "2\n");
  fs::rename(dir + "/data/secret/2.in", dir + "/data/secret/3.in");
  fs::rename(dir + "/data/secret/2.ans", dir + "/data/secret/3.ans");
  EXPECT_NE(judge::problem_digest(judge::load_problem(dir, {})), digest);
  fs::rename(dir + "/data/secret/3.in", dir + "/data/secret/2.in");
  fs::rename(dir + "/data/secret/3.ans", dir + "/data/secret/2.ans");
  EXPECT_EQ(judge::problem_digest(judge::load_problem(dir, {})), digest);
  judge::LimitOverrides more_memory;
  more_memory.memory_mib = 512;
  EXPECT_NE(judge::problem_digest(judge::load_problem(dir, more_memory)), digest);
}
