// The judge against the real engine and image, on small problem packages written here: the
// default validator with a float tolerance (2025-09), a custom validator (legacy), a plain
// directory; every verdict, the figures, the reports and the exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>

#include "build_figures.h"
#include "support/judge_end_to_end.h"
#include "support/subprocess.h"

namespace {

using Args = std::vector<std::string>;
namespace fs = std::filesystem;

// Halves: each test's input is a number, its answer the number halved, to 1e-6.
void write_halves_package(const std::string& dir) {
  // The limits that the sources below are built to break: a spinning loop passes 1 s, a mapping of
  // 100 MiB passes 64, and an endless run of short lines passes 1 MiB of output. Change one here
  // and the expected verdicts and figures change with it.
  write_in(dir, "problem.yaml",
           "problem_format_version: 2025-09\nname: Halves\nlimits:\n  time_limit: 1\n"
           "  memory: 64\n  output: 1\n");
  // Placed in data/ itself, so it holds for sample and for both secret groups. Printing 1.5000000
  // for 1.5 passes under it, while a halving in whole numbers is off by 0.5 and cannot.
  write_in(dir, "data/test_group.yaml", "output_validator_args: [float_tolerance, 1e-6]\n");
  // The inputs are all odd, so integer division is wrong on every test: 3 gives 1, 5 gives 2, 7
  // gives 3.
  write_in(dir, "data/sample/1.in", "3\n");
  write_in(dir, "data/sample/1.ans", "1.5\n");
  write_in(dir, "data/secret/a/1.in", "5\n");
  write_in(dir, "data/secret/a/1.ans", "2.5\n");
  // Of the three inputs 7 alone is over 6, the bound at which slow_on_big_input starts to spin. It
  // is also in the last test, so that source shows two accepted tests before the one that runs out
  // of time.
  write_in(dir, "data/secret/b/2.in", "7\n");
  write_in(dir, "data/secret/b/2.ans", "3.5\n");
}

// The verdict of each row of a report is one its case allows ("MLE|RTE"); a case that allows
// none was not judged.
using AllowedVerdicts = std::vector<std::pair<std::string, std::string>>;
void expect_verdicts(const nlohmann::json& report, const AllowedVerdicts& expected) {
  ASSERT_EQ(report["submissions"].size(), expected.size()) << report.dump().substr(0, 4000);
  for (size_t i = 0; i < expected.size(); ++i) {
    const nlohmann::json& row = report["submissions"][i];
    if (expected[i].second.empty())
      EXPECT_TRUE(row["verdict"].is_null()) << row.dump();
    else
      EXPECT_NE(expected[i].second.find(row["verdict"].get<std::string>()), std::string::npos)
          << expected[i].first << ": " << row.dump().substr(0, 2000);
  }
}

// The judge's arguments for a class's sources under class/, in the order of `expected`.
Args class_args(const AllowedVerdicts& expected) {
  Args args = {"--json", "halves"};
  for (const auto& [name, verdict] : expected) args.push_back("class/" + name);
  return args;
}

// The report of a JVM language's class (its fourth source throwing, its tenth holding no main),
// each row's verdict one its case allows.
nlohmann::json jvm_class_report(const ProcessResult& result, const AllowedVerdicts& expected) {
  EXPECT_EQ(result.status, 1) << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);
  expect_verdicts(report, expected);
  EXPECT_NE(report["submissions"][3]["tests"][0]["stderr"].get<std::string>().find(
                "IllegalStateException: no halves today"),
            std::string::npos)
      << report["submissions"][3].dump();
  EXPECT_EQ(report["submissions"][9]["compile"]["messages"],
            "no class holds public static void main(String[])\n");
  return report;
}

// One program and what the judge must say of it. The name becomes the file name, with .cpp added,
// and so turns up again in the JSON and JUnit reports.
struct SourceCase {
  const char* name;
  const char* source;
  std::string verdict;
  std::vector<std::string> test_verdicts;  // in test order; empty: none ran
};

// The order is part of the tests: figures are read by position (2 for the slow one, 8 for the
// compile error, 9 for the flooded stderr), other tests borrow entries 0 to 3, and the JUnit text
// lists the sources in this order. A new source belongs at the end, with its line added to that
// text.
const std::vector<SourceCase> halves_sources = {
    {"accepted",
     "#include <cstdio>\nint main() { double n; std::scanf(\"%lf\", &n); "
     "std::printf(\"%.7f\\n\", n / 2); }\n",
     "AC",
     {"AC", "AC", "AC"}},
    {"rounds_the_last",
     "#include <cstdio>\nint main() { long n; std::scanf(\"%ld\", &n); "
     "std::printf(\"%ld\\n\", n / 2); }\n",
     "WA",
     {"WA", "WA", "WA"}},
    {"slow_on_big_input",
     "#include <cstdio>\nint main() { double n; std::scanf(\"%lf\", &n); "
     "if (n > 6) for (volatile long i = 0;; i = i + 1) {} "
     "std::printf(\"%f\\n\", n / 2); }\n",
     "TLE",
     {"AC", "AC", "TLE"}},
    {"crashes",
     "int main() { volatile int* p = nullptr; return *p; }\n",
     "RTE",
     {"RTE", "RTE", "RTE"}},
    {"exits_3", "int main() { return 3; }\n", "RTE", {"RTE", "RTE", "RTE"}},
    // Its pages all at once: touched one by one, the 64 MiB cost an emulated machine more than
    // the second of CPU time, and the time limit came first.
    {"takes_too_much_memory",
     "#include <sys/mman.h>\nint main() { void* p = mmap(nullptr, 100u << 20, PROT_READ | "
     "PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0); return p == MAP_FAILED; }\n",
     "MLE",
     {"MLE", "MLE", "MLE"}},
    {"writes_too_much",
     "#include <cstdio>\nint main() { for (;;) std::puts(\"0.5\"); }\n",
     "OLE",
     {"OLE", "OLE", "OLE"}},
    {"answers_then_closes_its_output",
     "#include <cstdio>\n#include <unistd.h>\nint main() { double n; std::scanf(\"%lf\", &n); "
     "std::printf(\"%.7f\\n\", n / 2); std::fclose(stdout); close(1); sleep(0); }\n",
     "AC",
     {"AC", "AC", "AC"}},
    {"does_not_compile", "int main() { return missing; }\n", "CE", {}},
    // Standard error counts toward no limit: 9 MiB of it under an output limit of 1 MiB.
    {"floods_its_stderr",
     "#include <cstdio>\n#include <string>\nint main() { std::string s(1 << 20, 'e'); "
     "for (int i = 0; i < 9; ++i) std::fputs(s.c_str(), stderr); double n; "
     "std::scanf(\"%lf\", &n); std::printf(\"%.7f\\n\", n / 2); }\n",
     "AC",
     {"AC", "AC", "AC"}},
    // The time limit outranks the process limit the program met on its way to it.
    {"forks_until_refused_then_spins",
     "#include <unistd.h>\nint main() { while (fork() > 0) {} for (volatile long i = 0;; i = i + "
     "1) "
     "{} }\n",
     "TLE",
     {"TLE", "TLE", "TLE"}},
};

TEST_F(JudgeEndToEnd, GivesEachSourceItsVerdictAndEveryTestItsFigures) {
  write_halves_package(work.file("halves"));
  Args args = {"--json", "--junit", "report.xml", "halves"};
  for (const SourceCase& c : halves_sources) {
    write_file(work.file(std::string(c.name) + ".cpp"), c.source);
    args.push_back(std::string(c.name) + ".cpp");
  }
  const ProcessResult result = judge_with(args);
  EXPECT_EQ(result.status, 1) << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);
  ASSERT_EQ(report["submissions"].size(), halves_sources.size());
  for (size_t i = 0; i < halves_sources.size(); ++i) {
    const SourceCase& c = halves_sources[i];
    const nlohmann::json& s = report["submissions"][i];
    EXPECT_EQ(s["source"], std::string(c.name) + ".cpp");
    EXPECT_EQ(s["verdict"], c.verdict) << c.name << ": " << s.dump();
    std::vector<std::string> verdicts, names;
    for (const auto& test : s["tests"]) {
      verdicts.push_back(test["verdict"]);
      names.push_back(test["name"]);
    }
    EXPECT_EQ(verdicts, c.test_verdicts) << c.name;
    if (!c.test_verdicts.empty()) {
      EXPECT_EQ(names, (std::vector<std::string>{"sample/1", "secret/a/1", "secret/b/2"}));
    }
    EXPECT_EQ(s["compile"]["status"], c.verdict == "CE" ? 1 : 0) << c.name;
  }
  // The figures below are read off the first tests of the first sources, which must be there.
  for (const size_t i : {0, 1, 2, 3, 4})
    ASSERT_EQ(report["submissions"][i]["tests"].size(), halves_sources[i].test_verdicts.size())
        << report["submissions"][i].dump();
  const nlohmann::json& accepted = report["submissions"][0]["tests"][0];
  EXPECT_EQ(accepted["exit_status"], 0);
  EXPECT_EQ(accepted["output_bytes"], 10);  // "1.5000000\n"
  EXPECT_LT(accepted["cpu_seconds"].get<double>(), scaled(0.5));
  EXPECT_GT(accepted["memory_mib"].get<double>(), 0.5);
  // Its limits are 1 s of CPU and 3 s of wall time; on a busy machine the wall limit can come
  // first. Either way the figure of the limit that stopped it stands at it: a CPU count sampled
  // at the kernel's ticks once stopped it at 0.98 s.
  const nlohmann::json& slow = report["submissions"][2]["tests"][2];
  EXPECT_TRUE(slow["cpu_seconds"].get<double>() >= 1.0 || slow["wall_seconds"].get<double>() >= 3.0)
      << slow.dump();
  const nlohmann::json& crash = report["submissions"][3]["tests"][0];
  EXPECT_EQ(crash["signal"], 11);
  EXPECT_EQ(report["submissions"][4]["tests"][0]["exit_status"], 3);
  // An OLE says which output went past what; the program wrote nothing on its standard error.
  const nlohmann::json& too_much = report["submissions"][6]["tests"].at(0);
  EXPECT_EQ(too_much["reason"], "stdout past 1 MiB") << too_much.dump();
  EXPECT_EQ(too_much["stderr"], "") << too_much.dump();
  EXPECT_NE(report["submissions"][1]["tests"][0]["feedback"].get<std::string>().find("\"1\""),
            std::string::npos)
      << "the validator's feedback names the token";
  const std::string messages = report["submissions"][8]["compile"]["messages"];
  EXPECT_NE(messages.find("missing"), std::string::npos) << messages;
  // The compiler names the source as the command line gave it.
  EXPECT_EQ(messages.find("submission.cpp"), std::string::npos) << messages;
  EXPECT_NE(messages.find("does_not_compile.cpp:1:"), std::string::npos) << messages;

  // A real JUnit reader sees a suite per source and a failure per test not accepted.
  // Debian's Python, which python3-junitparser serves.
  const ProcessResult junit =
      run_process({"/usr/bin/python3", "-c",
                   "import sys, junitparser\n"
                   "for suite in junitparser.JUnitXml.fromfile(sys.argv[1]):\n"
                   "    print(suite.name, suite.tests, suite.failures)\n",
                   work.file("report.xml")});
  EXPECT_EQ(junit.status, 0) << junit.err;
  EXPECT_EQ(
      junit.out,
      "accepted.cpp 3 0\nrounds_the_last.cpp 3 3\nslow_on_big_input.cpp 3 1\ncrashes.cpp 3 3\n"
      "exits_3.cpp 3 3\ntakes_too_much_memory.cpp 3 3\nwrites_too_much.cpp 3 3\n"
      "answers_then_closes_its_output.cpp 3 0\ndoes_not_compile.cpp 1 1\n"
      "floods_its_stderr.cpp 3 0\nforks_until_refused_then_spins.cpp 3 3\n");
  ASSERT_FALSE(report["submissions"][9]["tests"].empty()) << report["submissions"][9].dump();
  const std::string excerpt = report["submissions"][9]["tests"][0]["stderr"];
  EXPECT_GE(excerpt.size(), 4096u);
  EXPECT_LT(excerpt.size(), 4200u) << "the first 4 KiB of it";
  EXPECT_EQ(excerpt.substr(0, 4096), std::string(4096, 'e'));
}

// Accepted, a source is one line of the table; --every-test shows its tests.
TEST_F(JudgeEndToEnd, AcceptedEverywhereEndsWithZeroAndATable) {
  write_halves_package(work.file("halves"));
  write_file(work.file("a.cpp"), halves_sources[0].source);
  const ProcessResult result = judge_with({"halves", "a.cpp"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "a.cpp: AC, 3 of 3 tests passed\n1 of 1 sources accepted\n");
  const ProcessResult every = judge_with({"--every-test", "halves", "a.cpp"});
  EXPECT_EQ(every.status, 0) << every.err;
  EXPECT_NE(every.out.find("a.cpp: AC, 3 of 3 tests passed\n"), std::string::npos) << every.out;
  EXPECT_NE(every.out.find("secret/b/2"), std::string::npos) << every.out;
}

// The source chosen fails all three tests, so a run to the end would list three. One listed test
// can only mean that the judge stopped at the first.
TEST_F(JudgeEndToEnd, FirstFailureStopsASourceThere) {
  write_halves_package(work.file("halves"));
  write_file(work.file("wa.cpp"), halves_sources[1].source);
  const ProcessResult result = judge_with({"--first-failure", "--json", "halves", "wa.cpp"});
  EXPECT_EQ(result.status, 1) << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);
  // The tests that were not run are left out of the list, not reported with some verdict of their
  // own.
  EXPECT_EQ(report["submissions"][0]["tests"].size(), 1u);
}

// The verdicts, the sources and the tests' names of a JSON report: what a merge must keep of
// one run, beside figures that vary from run to run.
std::vector<std::string> verdicts_of(const nlohmann::json& report) {
  // One flat list: a line for the source, such as "wa.cpp WA", followed by its tests, such as
  // "sample/1 WA". Comparing two such lists checks the order of sources and tests along with the
  // verdicts.
  std::vector<std::string> verdicts;
  for (const auto& submission : report["submissions"]) {
    verdicts.push_back(submission["source"].get<std::string>() + " " +
                       submission["verdict"].get<std::string>());
    for (const auto& test : submission["tests"])
      verdicts.push_back(test["name"].get<std::string>() + " " +
                         test["verdict"].get<std::string>());
  }
  return verdicts;
}

// Judges three sources in one run and again in two parts, saves the parts' JSON output as files,
// and holds the merge of those files to the one run.
TEST_F(JudgeEndToEnd, PartsJudgedApartMergeIntoWhatOneRunReports) {
  write_halves_package(work.file("halves"));
  for (const char* name : {"a.cpp", "wa.cpp", "b.cpp"})
    write_file(work.file(name), halves_sources[std::string(name) == "wa.cpp" ? 1 : 0].source);
  // The wrong source stands in the middle, and the parts are cut after it. Joining first and
  // second in that order gives a, wa, b again, which the comparison of the lists depends on.
  const ProcessResult whole = judge_with({"--json", "halves", "a.cpp", "wa.cpp", "b.cpp"});
  const ProcessResult first = judge_with({"--json", "halves", "a.cpp", "wa.cpp"});
  const ProcessResult second = judge_with({"--json", "halves", "b.cpp"});
  // The whole run is the measure for the merge, so the test ends here if that run did not go as
  // planned. Status 1 is right for it, as wa.cpp is among its sources.
  ASSERT_EQ(whole.status, 1) << whole.err;
  // The report on standard output is the very file that --merge reads; nothing is changed or added
  // on the way.
  write_file(work.file("first.json"), first.out);
  write_file(work.file("second.json"), second.out);
  const ProcessResult merged =
      judge_with({"--merge", "--json", "--junit", "merged.xml", "first.json", "second.json"});
  // A merge ends with the status that one run would have had: wa.cpp in the first part makes it 1,
  // though the second part alone was accepted throughout.
  EXPECT_EQ(merged.status, 1) << merged.err;
  const nlohmann::json one = nlohmann::json::parse(whole.out);
  const nlohmann::json both = nlohmann::json::parse(merged.out);
  EXPECT_EQ(verdicts_of(both), verdicts_of(one));
  // The problem's part of the report must come through equal in full, limits included. It is by
  // this part that the merge tells whether two reports belong together, as the refusal below
  // shows.
  EXPECT_EQ(both["problem"], one["problem"]);
  EXPECT_NE(read_file(work.file("merged.xml")).find("wa.cpp"), std::string::npos);
  // The table of the merge, as a run's.
  const ProcessResult table = judge_with({"--merge", "first.json", "second.json"});
  // The count runs over both parts: a.cpp from the first and b.cpp from the second are accepted,
  // wa.cpp is not.
  EXPECT_NE(table.out.find("2 of 3 sources accepted\n"), std::string::npos) << table.out;
  // A part judged under another memory limit is refused, and named.
  const ProcessResult other = judge_with({"--json", "--memory-limit", "128", "halves", "b.cpp"});
  // The part comes from the same package and a correct source, so the memory limit given on the
  // command line is the difference that the refusal must name.
  write_file(work.file("other.json"), other.out);
  const ProcessResult refused = judge_with({"--merge", "first.json", "other.json"});
  // A merge that cannot be made counts as wrong input, status 2, and not as a source that failed.
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("other.json: judged with problem.memory_limit 128, where "),
            std::string::npos)
      << refused.err;
}

// Legacy: a custom validator that accepts any divisor of the input other than 1 and itself.
void write_divisor_package(const std::string& dir, const std::string& validator) {
  // No problem_format_version, which is what makes this the legacy format; validation: custom then
  // sends the output to the package's own validator in place of the default one.
  write_in(dir, "problem.yaml", "name: Divisor\nvalidation: custom\n");
  // The limit comes from a file of its own here, not from problem.yaml, so nothing has to be
  // derived from accepted submissions.
  write_in(dir, ".timelimit", "2\n");
  write_in(dir, "output_validators/check/check.cpp", validator);
  // The two inputs are chosen for the program that always answers 2: it divides 12 and not 35, so
  // that program passes the first test and fails the second.
  write_in(dir, "data/secret/1.in", "12\n");
  // The validator below works from the input and the program's output and never opens the answer.
  // The file has to be there all the same, as each input is paired with one.
  write_in(dir, "data/secret/1.ans", "unused\n");
  write_in(dir, "data/secret/2.in", "35\n");
  write_in(dir, "data/secret/2.ans", "unused\n");
}

// The validator gets the input's path as argv[1] and the feedback directory as argv[3], and reads
// the program's output on standard input. It ends with 42 to accept and 43 to reject. The file
// name is joined straight onto argv[3], so that path has to end in a slash. With unreadable output
// d stays 0, which the test for d <= 1 rejects before n % d could divide by zero.
const char* const divisor_validator = R"(
#include <fstream>
#include <iostream>
#include <string>
int main(int, char** argv) {
  long n = 0, d = 0;
  std::ifstream(argv[1]) >> n;
  if (!(std::cin >> d) || d <= 1 || d >= n || n % d != 0) {
    std::ofstream(std::string(argv[3]) + "judgemessage.txt") << d << " does not divide " << n << "\n";
    return 43;
  }
  return 42;
}
)";

// Shows that the validator's decision counts, not a comparison with the answer: correct output
// here, 2 or 5, never equals the answer file's text.
TEST_F(JudgeEndToEnd, CustomValidatorDecidesAndItsFeedbackIsReported) {
  write_divisor_package(work.file("divisor"), divisor_validator);
  // Tries divisors from 2 upwards, so it prints 2 for 12 and 5 for 35. Both inputs are composite,
  // so the loop ends before it reaches n itself.
  write_file(work.file("smallest.cpp"),
             "#include <iostream>\nint main() { long n; std::cin >> n; "
             "for (long d = 2;; ++d) if (n % d == 0) { std::cout << d << \"\\n\"; return 0; } }\n");
  write_file(work.file("two.cpp"), "#include <cstdio>\nint main() { std::puts(\"2\"); }\n");
  const ProcessResult result = judge_with({"--json", "divisor", "smallest.cpp", "two.cpp"});
  EXPECT_EQ(result.status, 1) << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report["submissions"][0]["verdict"], "AC") << report.dump();
  EXPECT_EQ(report["submissions"][1]["verdict"], "WA") << report.dump();
  // The second test is the input 35. The text is what the validator wrote to judgemessage.txt,
  // with its final newline kept.
  EXPECT_EQ(report["submissions"][1]["tests"][1]["feedback"], "2 does not divide 35\n");
}

// C is C, by the extension, as the formats say: valid C that is no C++.
TEST_F(JudgeEndToEnd, CSourcesAreCompiledAsC) {
  write_halves_package(work.file("halves"));
  write_file(work.file("half.c"),
             "#include <stdio.h>\n#include <stdlib.h>\nint main(void) { double n; int *new = "
             "malloc(sizeof *new); scanf(\"%lf\", &n); printf(\"%.7f\\n\", n / 2); free(new); "
             "return 0; }\n");
  const ProcessResult result = judge_with({"--json", "halves", "half.c"});
  EXPECT_EQ(result.status, 0) << result.err << result.out;
}

// A class as it comes: every argument is a row, what the judge does not take a row not judged
// (with why) and the batch goes on; a directory is one submission, its sources of one language
// compiled together with the headers beside them.
TEST_F(JudgeEndToEnd, EveryArgumentIsARowAndADirectoryIsOneSubmission) {
  write_halves_package(work.file("halves"));
  const std::string half =
      "#include <cstdio>\n#include \"half.h\"\nint main() { double n; std::scanf(\"%lf\", &n); "
      "std::printf(\"%.7f\\n\", half(n)); }\n";
  write_in(work.file("kai"), "main.cpp", half);
  write_in(work.file("kai"), "half.h", "double half(double n);\n");
  write_in(work.file("kai"), "half.cc",
           "#include \"half.h\"\ndouble half(double n) { return n / 2; }\n");
  write_in(work.file("kai"), "notes.txt", "not a source\n");
  write_in(work.file("cai"), "main.c",
           "#include <stdio.h>\ndouble half(double);\nint main(void) { double n; "
           "scanf(\"%lf\", &n); printf(\"%.7f\\n\", half(n)); return 0; }\n");
  write_in(work.file("cai"), "half.c", "double half(double n) { return n / 2; }\n");
  write_in(work.file("mixed"), "a.c", "int main(void) { return 0; }\n");
  write_in(work.file("mixed"), "b.cpp", "int f() { return 0; }\n");
  write_in(work.file("empty"), "README", "nothing\n");
  // A directory that does not compile: its messages name its files under its name.
  write_in(work.file("broken"), "a.hpp", "int f();\n");
  write_in(work.file("broken"), "a.h", "int g();\n");
  write_in(work.file("broken"), "main.cpp",
           "#include \"a.h\"\n#include \"a.hpp\"\nint main() { return missing; }\n");
  write_file(work.file("half.rs"), "fn main() {}\n");
  write_file(work.file("Main.CPP"), "int main() {}\n");
  write_file(work.file("wrong.cpp"), "#include <cstdio>\nint main() { std::puts(\"1\"); }\n");
  write_file(work.file("huge.cpp"), "");
  fs::resize_file(work.file("huge.cpp"),
                  (std::uintmax_t{build_figures::source_limit_mib} << 20) + 1);
  const ProcessResult result =
      judge_with({"--json", "halves", "half.rs", "kai", "Main.CPP", "missing.cpp", "cai", "mixed",
                  "empty", "wrong.cpp", "huge.cpp", "broken"});
  EXPECT_EQ(result.status, 2) << "some were not judged\n" << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);
  struct Row {
    std::string source, verdict, not_judged;
  };
  const std::string taken =
      "(C: .c; C++: .cc .cpp .cxx .c++ .C; Python 3: .py; Java: .java; Kotlin: .kt)";
  const std::vector<Row> expected = {
      {"half.rs", "", "half.rs: .rs is no extension the judge takes " + taken},
      {"kai", "AC", ""},
      {"Main.CPP", "", "Main.CPP: .CPP is no extension the judge takes " + taken},
      {"missing.cpp", "", "missing.cpp: No such file or directory"},
      {"cai", "AC", ""},
      {"mixed", "", "mixed: holds both C and C++ sources; a submission is of one language"},
      {"empty", "", "empty: holds no source the judge takes " + taken},
      {"wrong.cpp", "WA", ""},
      {"huge.cpp", "",
       "huge.cpp: larger than " + std::to_string(build_figures::source_limit_mib) + " MiB"},
      {"broken", "CE", ""}};
  ASSERT_EQ(report["submissions"].size(), expected.size()) << result.out;
  for (size_t i = 0; i < expected.size(); ++i) {
    const nlohmann::json& row = report["submissions"][i];
    EXPECT_EQ(row["source"], expected[i].source);
    if (expected[i].verdict.empty()) {
      EXPECT_TRUE(row["verdict"].is_null()) << row.dump();
      EXPECT_EQ(row.value("not_judged", ""), expected[i].not_judged) << row.dump();
    } else {
      EXPECT_EQ(row["verdict"], expected[i].verdict) << row.dump();
    }
  }
  const std::string messages = report["submissions"][9]["compile"]["messages"];
  EXPECT_NE(messages.find("broken/main.cpp:3:"), std::string::npos) << messages;
  EXPECT_EQ(messages.find("./"), std::string::npos) << messages;
  // A wrong answer shows what the program printed beside the answer.
  const nlohmann::json& first = report["submissions"][7]["tests"][0];
  EXPECT_EQ(first["output"], "1\n") << first.dump();
  EXPECT_EQ(first["answer"], "1.5\n") << first.dump();
  // The table says the same, a line for each that was not judged.
  const ProcessResult table = judge_with({"halves", "half.rs", "wrong.cpp"});
  EXPECT_EQ(table.status, 2) << table.err;
  EXPECT_NE(table.out.find("half.rs: not judged: half.rs: .rs is no extension"), std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("0 of 2 sources accepted"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("sample/1 output:\n"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("sample/1 answer:\n"), std::string::npos) << table.out;
}

// A class of Python 3 files judged as C++ ones are, in the same sandbox: a syntax error is a CE
// before any test, an uncaught exception an RTE, the interpreter held to the problem's CPU and
// memory, a fork or thread bomb to the processes the jail allows; a directory runs from its
// __main__.py with its modules beside it.
TEST_F(JudgeEndToEnd, PythonSourcesAreJudgedInTheSameSandbox) {
  write_halves_package(work.file("halves"));
  const std::vector<std::pair<std::string, std::string>> files = {
      {"accepted.py", "print(float(input()) / 2)\n"},
      {"wrong.py", "print(1)\n"},
      {"syntax.py", "n = float(input())\nprint(n / 2\n"},
      {"raises.py", "raise ValueError('no halves today')\n"},
      {"spins.py", "while True:\n    pass\n"},
      {"hungry.py", "block = b'x' * (200 << 20)\nprint(len(block))\n"},
      {"forks.py", "import os\nwhile True:\n    os.fork()\n"},
      {"threads.py",
       "import threading, time\nwhile True:\n    threading.Thread(target=time.sleep, "
       "args=(60,), daemon=True).start()\n"},
      {"pkg/__main__.py", "from helper import half\nprint(half(float(input())))\n"},
      {"pkg/helper.py", "def half(n):\n    return n / 2\n"},
      {"two/a.py", "print(1)\n"},
      {"two/b.py", "print(2)\n"}};
  for (const auto& [name, text] : files) write_in(work.file("class"), name, text);
  const AllowedVerdicts expected = {
      {"accepted.py", "AC"}, {"wrong.py", "WA"},   {"syntax.py", "CE"},     {"raises.py", "RTE"},
      {"spins.py", "TLE"},   {"hungry.py", "MLE"}, {"forks.py", "RTE|TLE"}, {"threads.py", "RTE"},
      {"pkg", "AC"},         {"two", ""},          {"accepted.py", "AC"}};
  const ProcessResult result = judge_with(class_args(expected), 300);
  EXPECT_EQ(result.status, 2) << result.err;
  // A bomb's parent ends on its failed fork, or spends its CPU time first.
  const nlohmann::json report = nlohmann::json::parse(result.out);
  expect_verdicts(report, expected);
  EXPECT_EQ(report["submissions"][9].value("not_judged", ""),
            "class/two: holds several Python 3 files and no __main__.py to start from");
  // The compiler's message names the file as given, and its line.
  const std::string messages = report["submissions"][2]["compile"]["messages"];
  EXPECT_NE(messages.find("File \"class/syntax.py\", line 2"), std::string::npos) << messages;
  EXPECT_NE(messages.find("SyntaxError"), std::string::npos) << messages;
  // The traceback names the file as given, not the interpreter's copy of it.
  const std::string traceback = report["submissions"][3]["tests"][0]["stderr"];
  EXPECT_NE(traceback.find("File \"class/raises.py\", line 1, in <module>"), std::string::npos)
      << traceback;
  EXPECT_NE(traceback.find("ValueError: no halves today"), std::string::npos) << traceback;
  EXPECT_EQ(traceback.find("/opt/trelvik"), std::string::npos) << traceback;
  // What the bombs did is gone before the next source: the last one, the first again, is AC.
  EXPECT_EQ(report["submissions"][10]["verdict"], "AC");

  // With --pypy, PyPy compiles and runs them: Python 3.10's match is no syntax of its 3.9.
  write_in(work.file("class"), "match.py",
           "match float(input()):\n    case n:\n        print(n / 2)\n");
  const auto verdicts_of = [&](Args with) {
    with.insert(with.end(), {"halves", "class/accepted.py", "class/raises.py", "class/match.py"});
    const nlohmann::json runs = nlohmann::json::parse(judge_with(with, 120).out);
    std::vector<std::string> verdicts;
    for (const nlohmann::json& row : runs["submissions"]) verdicts.push_back(row["verdict"]);
    return std::pair{verdicts, runs};
  };
  EXPECT_EQ(verdicts_of({"--json"}).first, (std::vector<std::string>{"AC", "RTE", "AC"}));
  const auto [verdicts, pypy] = verdicts_of({"--json", "--pypy"});
  EXPECT_EQ(verdicts, (std::vector<std::string>{"AC", "RTE", "CE"})) << pypy.dump();
  EXPECT_EQ(pypy["problem"]["python"], "pypy3");
  EXPECT_NE(pypy["submissions"][0]["tests"].dump().find("\"verdict\":\"AC\""), std::string::npos);
}

// Java as contest judges run it, in the same sandbox: javac once (its messages naming the files
// as given), the class that holds main found whatever the file is called, the JVM's heap as
// large as the memory limit and its threads counted with the program's, so that what a Java
// program does to the limits it meets as a C++ one would.
TEST_F(JudgeEndToEnd, JavaSourcesAreJudgedInTheSameSandbox) {
  write_halves_package(work.file("halves"));
  write_in(work.file("halves"), "problem.yaml",
           "problem_format_version: 2025-09\nname: Halves\nlimits:\n  time_limit: 2\n"
           "  memory: 256\n  output: 1\n");
  const auto program = [](const std::string& name, const std::string& body) {
    return "import java.util.*;\npublic class " + name +
           " {\n  public static void main(String[] args) throws Exception {\n" + body +
           "\n  }\n}\n";
  };
  const std::vector<std::pair<std::string, std::string>> files = {
      {"Main.java",
       program("Main", "    System.out.println(new Scanner(System.in).nextDouble() / 2);")},
      {"Wrong.java", program("Wrong", "    System.out.println(1);")},
      {"Syntax.java", program("Syntax", "    int n = 1\n    System.out.println(n);")},
      {"Throws.java",
       program("Throws", "    throw new IllegalStateException(\"no halves today\");")},
      {"Spins.java", program("Spins", "    while (true) {}")},
      {"Hungry.java",
       program("Hungry",
               "    List<long[]> all = new ArrayList<>();\n    while (true) all.add(new "
               "long[1 << 17]);")},
      {"Threads.java", program("Threads",
                               "    while (true) new Thread(() -> { try { Thread.sleep(60000); } "
                               "catch (InterruptedException e) {} }).start();")},
      // Not named after its class, which is not public: found by what it holds.
      {"solution.java",
       "class Halver {\n  public static void main(String[] a) {\n    System.out.println(new "
       "java.util.Scanner(System.in).nextDouble() / 2);\n  }\n}\n"},
      {"multi/Main.java", program("Main",
                                  "    System.out.println(Helper.half(new Scanner(System.in)"
                                  ".nextDouble()));")},
      {"multi/Helper.java",
       "class Helper {\n  static double half(double n) { return n / 2; }\n}\n"},
      {"none/Util.java", "class Util {}\n"}};
  for (const auto& [name, text] : files) write_in(work.file("class"), name, text);
  const AllowedVerdicts expected = {{"Main.java", "AC"},
                                    {"Wrong.java", "WA"},
                                    {"Syntax.java", "CE"},
                                    {"Throws.java", "RTE"},
                                    {"Spins.java", "TLE"},
                                    {"Hungry.java", "MLE|RTE"},
                                    {"Threads.java", "RTE|TLE"},
                                    {"solution.java", "AC"},
                                    {"multi", "AC"},
                                    {"none", "CE"},
                                    {"Main.java", "AC"}};
  const nlohmann::json report = jvm_class_report(judge_with(class_args(expected), 300), expected);
  const std::string messages = report["submissions"][2]["compile"]["messages"];
  EXPECT_NE(messages.find("class/Syntax.java:4: error: ';' expected"), std::string::npos)
      << messages;
}

// Kotlin as contest judges run it: its compiler once (on the JVM, its messages naming the files
// as given), the class that holds main found as for Java (a file's functions are the class named
// after the file), and the program on the same JVM, in the same sandbox, with Kotlin's library.
TEST_F(JudgeEndToEnd, KotlinSourcesAreJudgedInTheSameSandbox) {
  write_halves_package(work.file("halves"));
  write_in(work.file("halves"), "problem.yaml",
           "problem_format_version: 2025-09\nname: Halves\nlimits:\n  time_limit: 2\n"
           "  memory: 256\n  output: 1\n");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"main.kt", "fun main() = println(readln().toDouble() / 2)\n"},
      {"wrong.kt", "fun main() = println(1)\n"},
      {"syntax.kt", "fun main() {\n  val n = readln().toDouble()\n  println(n /)\n}\n"},
      {"throws.kt", "fun main() { throw IllegalStateException(\"no halves today\") }\n"},
      {"spins.kt", "fun main() { while (true) {} }\n"},
      {"hungry.kt",
       "fun main() {\n  val all = ArrayList<LongArray>()\n  while (true) all.add(LongArray(1 shl "
       "17))\n}\n"},
      {"threads.kt", "fun main() { while (true) Thread { Thread.sleep(60000) }.start() }\n"},
      // An object's main in a file of another name, beside a class without one.
      {"solution.kt",
       "object Halver {\n  @JvmStatic fun main(args: Array<String>) = println(readln().toDouble() "
       "/ 2)\n}\nclass Unused\n"},
      // Two classes hold main: the one named after its file (a.kt's functions, AKt) runs.
      {"pair/a.kt", "fun main() = println(half(readln().toDouble()))\n"},
      {"pair/b.kt",
       "fun half(n: Double) = n / 2\nobject Other {\n  @JvmStatic fun main(args: Array<String>) = "
       "println(0)\n}\n"},
      {"none/util.kt", "fun half(n: Double) = n / 2\n"}};
  for (const auto& [name, text] : files) write_in(work.file("class"), name, text);
  const AllowedVerdicts expected = {{"main.kt", "AC"},
                                    {"wrong.kt", "WA"},
                                    {"syntax.kt", "CE"},
                                    {"throws.kt", "RTE"},
                                    {"spins.kt", "TLE"},
                                    {"hungry.kt", "MLE|RTE"},
                                    {"threads.kt", "RTE|TLE"},
                                    {"solution.kt", "AC"},
                                    {"pair", "AC"},
                                    {"none", "CE"},
                                    {"main.kt", "AC"}};
  const nlohmann::json report = jvm_class_report(judge_with(class_args(expected), 400), expected);
  const std::string messages = report["submissions"][2]["compile"]["messages"];
  EXPECT_EQ(messages.rfind("class/syntax.kt:3:", 0), 0u) << messages;
  EXPECT_NE(messages.find(": error: "), std::string::npos) << messages;
}

// An organiser's check: the package's own submissions, each against what its place promises.
// 2025-09's include/: a driver that holds main, per language (include/cpp) or for the others
// (include/default); the submission gives only the function. Python, Java and Kotlin take theirs
// too.
TEST_F(JudgeEndToEnd, IncludedFilesJoinEverySubmissionOfTheirLanguage) {
  const std::string dir = work.file("doubler");
  write_in(dir, "problem.yaml", "problem_format_version: 2025-09\nname: Doubler\n");
  write_in(dir, "data/secret/1.in", "21\n");
  write_in(dir, "data/secret/1.ans", "42\n");
  write_in(dir, "include/cpp/solve.h", "long solve(long n);\n");
  write_in(dir, "include/cpp/driver.cpp",
           "#include <iostream>\n#include \"solve.h\"\n"
           "int main() { long n; std::cin >> n; std::cout << solve(n) << '\\n'; }\n");
  write_in(dir, "include/default/solve.h", "long solve(long n);\n");
  write_in(dir, "include/default/driver.c",
           "#include <stdio.h>\n#include \"solve.h\"\n"
           "int main(void) { long n; scanf(\"%ld\", &n); printf(\"%ld\\n\", solve(n)); }\n");
  write_file(work.file("twice.cpp"),
             "#include \"solve.h\"\nlong solve(long n) { return 2 * n; }\n");
  write_file(work.file("twice.c"), "#include \"solve.h\"\nlong solve(long n) { return 2 * n; }\n");
  write_file(work.file("same.cpp"), "long solve(long n) { return n; }\n");
  // The other languages each their own: a module the program imports, a driver holding main.
  write_in(dir, "include/python3/grader.py", "def read():\n    return int(input())\n");
  write_file(work.file("twice.py"), "import grader\nprint(2 * grader.read())\n");
  write_in(dir, "include/java/Main.java",
           "public class Main {\n  public static void main(String[] a) {\n    long n = new "
           "java.util.Scanner(System.in).nextLong();\n    System.out.println(Solution.solve(n));\n"
           "  }\n}\n");
  write_file(work.file("Twice.java"),
             "class Solution {\n  static long solve(long n) { return 2 * n; }\n}\n");
  write_in(dir, "include/kotlin/driver.kt", "fun main() = println(solve(readln().toLong()))\n");
  write_file(work.file("twice.kt"), "fun solve(n: Long) = 2 * n\n");
  const ProcessResult result = judge_with({"--json", "doubler", "twice.cpp", "twice.c", "same.cpp",
                                           "twice.py", "Twice.java", "twice.kt"},
                                          180);
  EXPECT_EQ(result.status, 1) << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);
  const std::vector<std::string> expected = {"AC", "AC", "WA", "AC", "AC", "AC"};
  ASSERT_EQ(report["submissions"].size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(report["submissions"][i]["verdict"], expected[i]) << report["submissions"][i].dump();
}

TEST_F(JudgeEndToEnd, VerifyJudgesThePackagesSubmissionsAgainstTheirDirectories) {
  const std::string dir = work.file("halves");
  write_halves_package(dir);
  write_in(dir, "submissions/accepted/half.cpp", halves_sources[0].source);
  write_in(dir, "submissions/accepted/half.py", "print(float(input()) / 2)\n");
  write_in(dir, "submissions/accepted/half.kt",
           "fun main() = println(readLine()!!.toDouble() / 2)\n");
  write_in(dir, "submissions/accepted/half.rs", "fn main() {}\n");
  write_in(dir, "submissions/wrong_answer/rounds.cpp", halves_sources[1].source);
  write_in(
      dir, "submissions/time_limit_exceeded/marked.cpp",
      std::string("// @EXPECTED_RESULTS@: TIMELIMIT, WRONG-ANSWER\n") + halves_sources[2].source);
  write_in(dir, "submissions/run_time_error/crash.cpp", halves_sources[3].source);
  write_in(dir, "submissions/wrong_answer/actually_right.cpp", halves_sources[0].source);
  // 2025-09's submissions.yaml: a submission in a directory of its own, held test group by group.
  write_in(dir, "submissions/partial/slow.cpp", halves_sources[2].source);
  write_in(dir, "submissions/submissions.yaml",
           "partial/slow.cpp:\n  sample:\n    permitted: [AC]\n  secret/a:\n    permitted: [AC]\n"
           "  secret/b:\n    required: [TLE]\n");
  const ProcessResult result = judge_with({"--verify", "halves"});
  EXPECT_EQ(result.status, 1) << result.err;
  // Each judged line ends with its slowest test and that test's time, which vary.
  EXPECT_NE(
      result.out.find("rounds.cpp: WA, expected WA (submissions/wrong_answer/): ok, slowest "),
      std::string::npos)
      << result.out;
  EXPECT_EQ(std::regex_replace(result.out, std::regex(", slowest [^\n]*"), ""),
            "time limit 1 s, from limits.time_limit\n"
            "halves/submissions/accepted/half.cpp: AC, expected AC (submissions/accepted/): ok\n"
            "halves/submissions/accepted/half.kt: AC, expected AC (submissions/accepted/): ok\n"
            "halves/submissions/accepted/half.py: AC, expected AC (submissions/accepted/): ok\n"
            "halves/submissions/accepted/half.rs: skipped (not C, C++, Python 3, Java or Kotlin)\n"
            "halves/submissions/partial/slow.cpp: TLE, expected (submissions.yaml): ok\n"
            "halves/submissions/run_time_error/crash.cpp: RTE, expected RTE "
            "(submissions/run_time_error/): ok\n"
            "halves/submissions/time_limit_exceeded/marked.cpp: TLE, expected WA|TLE "
            "(@EXPECTED_RESULTS@): ok\n"
            "halves/submissions/wrong_answer/actually_right.cpp: AC, expected WA "
            "(submissions/wrong_answer/): NOT AS EXPECTED\n"
            "  no test is [WA], as wrong_answer/ requires\n"
            "halves/submissions/wrong_answer/rounds.cpp: WA, expected WA "
            "(submissions/wrong_answer/): ok\n"
            "7 of 8 submissions as expected, 1 skipped\n");
  EXPECT_EQ(judge_with({"--verify", "halves", "extra.cpp"}, 30).status, 2);
}

// A package that gives no time limit: it is derived from the accepted submissions as the format
// says, and the time-limit-exceeded ones are held to its margin.
// A teacher's call on a package that states no limit: its accepted submissions set it first.
TEST_F(JudgeEndToEnd, JudgingAPackageWithoutALimitDerivesItFromItsAcceptedSubmissions) {
  // Runs the same student's program under three limits: the derived one, one given on the command
  // line, and the fallback once the accepted submissions are gone.
  const std::string dir = work.file("busy");
  write_in(dir, "problem.yaml", "problem_format_version: 2025-09\nname: Busy\n");
  write_in(dir, "data/secret/1.in", "");
  write_in(dir, "data/secret/1.ans", "done\n");
  // Burns 1.2 s of CPU time, since clock() counts CPU and not wall time. The figure is picked to
  // separate the cases: doubled it is 2.4, rounded up to 3 s, under which it passes, while it is
  // over both the given 1 s and the fallback of 1 s.
  const std::string busy =
      "#include <cstdio>\n#include <ctime>\nint main() { while (std::clock() < 1.2 * "
      "CLOCKS_PER_SEC) {} std::puts(\"done\"); }\n";
  write_in(dir, "submissions/accepted/busy.cpp", busy);
  write_file(work.file("student.cpp"), busy);
  const ProcessResult derived = judge_with({"--json", "busy", "student.cpp"});
  // Zero already shows that the limit was derived before the student's program was judged: at the
  // fallback of 1 s the program would have been stopped.
  EXPECT_EQ(derived.status, 0) << derived.err;
  // The derivation is announced on standard error, so standard output stays pure JSON and can be
  // parsed below. The slowest time is matched to one decimal only, as the rest varies.
  EXPECT_NE(derived.err.find("docker-trelvik-judge: time limit 3 s: slowest accepted 1.2"),
            std::string::npos)
      << derived.err;
  const nlohmann::json report = nlohmann::json::parse(derived.out);
  EXPECT_EQ(report["problem"]["time_limit"], 3);
  // The report carries the same explanation, for a reader who has the JSON but not the messages. A
  // find from the back at position 0 asks whether the text begins so.
  EXPECT_EQ(report["problem"]["time_limit_from"].get<std::string>().rfind("time limit 3 s", 0), 0u);
  EXPECT_EQ(report["submissions"].size(), 1u) << "the accepted submission is not reported";
  EXPECT_EQ(report["submissions"][0]["verdict"], "AC") << report.dump();

  // --time-limit skips the derivation; a package without accepted submissions keeps 1 s.
  const ProcessResult given = judge_with({"--json", "--time-limit", "1", "busy", "student.cpp"});
  // The program that was accepted under 3 s now needs 1.2 s of a 1 s limit, so the status turns to
  // 1.
  EXPECT_EQ(given.status, 1) << given.err;
  EXPECT_EQ(given.err.find("slowest accepted"), std::string::npos) << given.err;
  EXPECT_EQ(nlohmann::json::parse(given.out)["submissions"][0]["verdict"], "TLE");
  // Takes away what the limit was derived from. The rest of the package stays, so the warning and
  // the fallback are due to this alone.
  fs::remove_all(dir + "/submissions");
  const ProcessResult bare = judge_with({"busy", "student.cpp"});
  // The fallback is a real limit and not just a warning: under 1 s the 1.2 s program fails again.
  EXPECT_EQ(bare.status, 1) << bare.err;
  EXPECT_NE(bare.err.find("warning: time limit 1 s: the package gives none, and no accepted "
                          "submission ran"),
            std::string::npos)
      << bare.err;
}

// Every input through every input validator, in the sandbox, with the arguments its group
// gives each validator by name.
TEST_F(JudgeEndToEnd, VerifyRunsTheInputValidatorsOnEveryInput) {
  const std::string dir = work.file("ranged");
  write_in(dir, "problem.yaml",
           "problem_format_version: 2025-09\nname: Ranged\nlimits:\n  time_limit: 1\n");
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"sample/1", "3"},
                                                        {"secret/a/1", "50"},
                                                        {"secret/b/1", "700"},
                                                        {"secret/b/2", "2000"}}) {
    write_in(dir, "data/" + name + ".in", value + "\n");
    write_in(dir, "data/" + name + ".ans", value + "\n");
  }
  write_in(dir, "data/secret/b/test_group.yaml",
           "input_validator_args:\n  check.py: [--max, '1000']\n");
  write_in(dir, "input_validators/check.py",
           "import sys\nlimit = int(sys.argv[2]) if sys.argv[1:2] == ['--max'] else 100\n"
           "n = int(sys.stdin.read())\nif 1 <= n <= limit:\n    sys.exit(42)\n"
           "print(f'{n} is over {limit}')\nsys.exit(43)\n");
  write_in(dir, "input_validators/format.cpp",
           "#include <iostream>\n#include <string>\nint main() { std::string line, rest; "
           "if (!std::getline(std::cin, line) || line.empty() || std::getline(std::cin, rest)) "
           "return 43; return 42; }\n");
  write_in(dir, "input_validators/spec.ctd", "INT(1, 100) NEWLINE\n");
  write_in(dir, "submissions/accepted/echo.cpp",
           "#include <iostream>\nint main() { long n; std::cin >> n; std::cout << n << '\\n'; }\n");
  const ProcessResult result = judge_with({"--verify", "ranged"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.out.find("input validator check.py: 3 of 4 inputs valid\n"
                            "  secret/b/2: not valid, exit status 43: 2000 is over 1000\n"
                            "input validator format.cpp: 4 of 4 inputs valid\n"
                            "input validator spec.ctd: 2 of 4 inputs valid\n"
                            "  secret/b/1: not valid, exit status 43: input line 1, column 1: the "
                            "integer 700 is outside [1, 100] (program line 1)\n"),
            std::string::npos)
      << result.out;
  // The inputs made from the sample to be refused are: the checktestdata script is strict.
  EXPECT_EQ(result.err.find("every input validator accepts"), std::string::npos) << result.err;
  const ProcessResult json = judge_with({"--verify", "--json", "ranged"});
  const nlohmann::json report = nlohmann::json::parse(json.out);
  ASSERT_EQ(report["input_validation"].size(), 3u) << json.out;
  EXPECT_EQ(report["input_validation"][0]["checked"], 4);
  EXPECT_EQ(report["input_validation"][0]["invalid"][0]["test"], "secret/b/2");
  EXPECT_TRUE(report["bad_inputs_accepted"].empty()) << report["bad_inputs_accepted"].dump();

  // Without it, what the other two let through is named; a script that does not read is the
  // judge's error with its line, in the package's terms.
  fs::remove(dir + "/input_validators/spec.ctd");
  write_in(dir, "input_validators/typo.ctd", "INT(1, 100)\nNEWLNE\n");
  const ProcessResult loose = judge_with({"--verify", "--json", "ranged"});
  EXPECT_EQ(loose.status, 3) << loose.err;
  for (const char* mutation : {"a leading zero", "no line end at the end", "a space at the start"})
    EXPECT_NE(loose.err.find(std::string("warning: sample/1 with ") + mutation +
                             ": every input validator accepts it"),
              std::string::npos)
        << mutation << "\n"
        << loose.err;
  EXPECT_EQ(loose.err.find("sample/1 with a trailing token"), std::string::npos) << loose.err;
  const nlohmann::json loose_report = nlohmann::json::parse(loose.out);
  EXPECT_EQ(loose_report["bad_inputs_accepted"][0],
            (nlohmann::json{{"test", "sample/1"}, {"mutation", "a leading zero"}}));
  EXPECT_EQ(loose_report["input_validation"][2]["judge_error"],
            "it does not build:\ninput_validators/typo.ctd: line 2: \"NEWLNE\" is no command\n")
      << loose_report["input_validation"].dump();
}

// The answers through the package's output validator as a team's output, as the formats ask of
// a judge's answer: the one it rejects is named with its feedback, and fails the check.
TEST_F(JudgeEndToEnd, VerifyRunsTheAnswersThroughTheOutputValidator) {
  const std::string dir = work.file("divisor");
  write_divisor_package(dir, divisor_validator);
  write_in(dir, "data/secret/1.ans", "3\n");
  write_in(dir, "data/secret/2.ans", "4\n");
  write_in(dir, "submissions/accepted/smallest.cpp",
           "#include <iostream>\nint main() { long n; std::cin >> n; "
           "for (long d = 2;; ++d) if (n % d == 0) { std::cout << d << \"\\n\"; return 0; } }\n");
  const ProcessResult result = judge_with({"--verify", "--json", "divisor"});
  EXPECT_EQ(result.status, 1) << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report["expectations"][0]["met"], true) << report["expectations"].dump();
  EXPECT_EQ(report["answer_validation"]["checked"], 2) << report["answer_validation"].dump();
  EXPECT_EQ(report["answer_validation"]["invalid"],
            (nlohmann::json::array(
                {{{"test", "secret/2"}, {"why", "exit status 43: 4 does not divide 35"}}})));
  EXPECT_NE(result.err.find("warning: divisor: no input validators in input_validators/"),
            std::string::npos)
      << result.err;
  const ProcessResult text = judge_with({"--verify", "divisor"});
  EXPECT_NE(text.out.find("output validator on the answers: 1 of 2 accepted as a team's output\n"
                          "  secret/2: answer rejected, exit status 43: 4 does not divide 35\n"),
            std::string::npos)
      << text.out;
}

// The README's organiser's check, on the package it shows.
TEST_F(JudgeEndToEnd, VerifyOfTheExamplePackageHoldsAsTheReadmeShows) {
  fs::copy(EXAMPLES_DIR "/verify/sums", work.file("sums"), fs::copy_options::recursive);
  const ProcessResult result = judge_with({"--verify", "sums"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out.rfind("time limit 1 s: slowest accepted ", 0), 0u) << result.out;
  EXPECT_NE(result.out.find("sums/submissions/time_limit_exceeded/counts_up.cpp: TLE, expected TLE "
                            "(submissions/time_limit_exceeded/): ok, slowest "),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("9 of 9 submissions as expected, 0 skipped\n"
                            "input validator validate.py: 3 of 3 inputs valid\n"),
            std::string::npos)
      << result.out;
}

// The same package with its accepted/ misspelt: the check fails with a line naming the
// directory and the name it meant, in the JSON too, though every submission it did judge held.
TEST_F(JudgeEndToEnd, VerifyOfAMisspeltLayoutFailsNamingTheDirectory) {
  fs::copy(EXAMPLES_DIR "/verify/sums", work.file("sums"), fs::copy_options::recursive);
  fs::rename(work.file("sums/submissions/accepted"), work.file("sums/submissions/acepted"));
  const ProcessResult result = judge_with({"--verify", "--json", "--junit", "verify.xml", "sums"});
  EXPECT_EQ(result.status, 1) << result.err;
  // A CI's JUnit reader sees a case per submission and one for the layout, which failed.
  const ProcessResult junit =
      run_process({"/usr/bin/python3", "-c",
                   "import sys, junitparser\n"
                   "for suite in junitparser.JUnitXml.fromfile(sys.argv[1]):\n"
                   "    print(suite.tests, suite.failures, suite.skipped)\n"
                   "    for case in suite:\n"
                   "        print(case.name, [type(r).__name__ for r in case.result])\n",
                   work.file("verify.xml")});
  EXPECT_EQ(junit.status, 0) << junit.err;
  EXPECT_EQ(junit.out.substr(0, junit.out.find('\n')), "10 1 5") << junit.out;
  EXPECT_NE(junit.out.find("layout ['Failure', 'Failure']"), std::string::npos) << junit.out;
  EXPECT_NE(junit.out.find("sums/submissions/acepted/sum.cpp ['Skipped']"), std::string::npos)
      << junit.out;
  EXPECT_NE(result.err.find("docker-trelvik-judge: error: sums/submissions/acepted/: no version of "
                            "the format knows this directory, nor does submissions.yaml name it; "
                            "its submissions are skipped (did you mean accepted/?)"),
            std::string::npos)
      << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report["package"]["errors"].size(), 2u) << report["package"].dump();
  // Per submission, what a CI job needs: the misspelt directory's skipped, the rest met.
  size_t skipped = 0;
  for (const nlohmann::json& entry : report["expectations"]) {
    if (entry.contains("skipped")) {
      ++skipped;
      continue;
    }
    EXPECT_EQ(entry["met"], true) << entry.dump();
    EXPECT_FALSE(entry["expected"].empty()) << entry.dump();
  }
  EXPECT_EQ(skipped, 5u) << report["expectations"].dump();
}

TEST_F(JudgeEndToEnd, VerifyDerivesTheTimeLimitAndChecksTheMargins) {
  const std::string dir = work.file("spin");
  write_in(dir, "problem.yaml", "problem_format_version: 2025-09\nname: Spin\n");
  write_in(dir, "data/secret/1.in", "");
  write_in(dir, "data/secret/1.ans", "done\n");
  const auto spinning = [](const std::string& seconds) {
    return "#include <cstdio>\n#include <ctime>\nint main() { while (std::clock() < " + seconds +
           " * CLOCKS_PER_SEC) {} std::puts(\"done\"); }\n";
  };
  write_in(dir, "submissions/accepted/quick.cpp", spinning("0.3"));
  // Over the derived 1 s, but under 1 s x 1.5: inside the margin.
  write_in(dir, "submissions/time_limit_exceeded/close.cpp", spinning("1.2"));
  write_in(dir, "submissions/time_limit_exceeded/never.cpp", spinning("1e9"));
  const ProcessResult result = judge_with({"--verify", "spin"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.rfind("time limit 1 s: slowest accepted 0.3", 0), 0u) << result.out;
  EXPECT_NE(result.out.find("(spin/submissions/accepted/quick.cpp, secret/1) x 2, rounded up\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("close.cpp: TLE, expected TLE"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("never.cpp: TLE, expected TLE"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("warning: spin/submissions/time_limit_exceeded/close.cpp: over the 1 s "
                            "limit, but inside its margin: its slowest test secret/1 took 1.2"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("never.cpp: over"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("depends on the time limit"), std::string::npos) << result.err;

  // A wrong answer that comes after 1.2 s: TLE at the limit, its own verdict at the margin.
  write_in(dir, "submissions/wrong_answer/late.cpp",
           "#include <cstdio>\n#include <ctime>\nint main() { while (std::clock() < 1.2 * "
           "CLOCKS_PER_SEC) {} std::puts(\"wrong\"); }\n");
  const ProcessResult late = judge_with({"--verify", "spin"});
  EXPECT_EQ(late.status, 1) << late.err;
  EXPECT_NE(late.err.find("warning: spin/submissions/wrong_answer/late.cpp: TLE at the 1 s limit "
                          "but WA at 1.5 s (the limit x time_limit_to_tle): its verdict depends "
                          "on the time limit"),
            std::string::npos)
      << late.err;
}

// The report between the container and the judge counts bytes, whatever the locale: a feedback
// of multi-byte characters arrives whole up to its 64 KiB, cut there and no later; a NUL ends it;
// a compiler's quotes (UTF-8) leave the next source's heading on its own line.
TEST_F(JudgeEndToEnd, ReportsArriveByteForByte) {
  // Rejects every output, so both tests bring feedback. In this raw string the backslashes are
  // left for the inner compiler, which turns them into the bytes. The NUL is written as a single
  // character, since a string literal would end at it. For the input 35 it writes 40000 characters
  // of two bytes, 80000 bytes, which is more than the 65536 that may arrive.
  write_divisor_package(work.file("divisor"), R"(
#include <fstream>
#include <string>
int main(int, char** argv) {
  std::string n;
  std::ifstream(argv[1]) >> n;
  std::ofstream feedback(std::string(argv[3]) + "judgemessage.txt", std::ios::binary);
  if (n == "12") {
    feedback << "caf\xc3\xa9 \xe2\x80\x98x\xe2\x80\x99" << '\0' << "hidden";
  } else {
    for (int i = 0; i < 40000; ++i) feedback << "\xc3\xa9";
  }
  return 43;
}
)");
  write_file(work.file("two.cpp"), "#include <cstdio>\nint main() { std::puts(\"2\"); }\n");
  // Judged before two.cpp, so that its compile messages come directly ahead of another source's
  // heading in the table.
  write_file(work.file("broken.cpp"), "int main() { return missing; }\n");
  const ProcessResult result = judge_with({"--json", "divisor", "broken.cpp", "two.cpp"});
  EXPECT_EQ(result.status, 1) << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);
  const std::string messages = report["submissions"][0]["compile"]["messages"];
  // The compiler puts the name between curly quotes of three bytes each. Had they been replaced or
  // cut by a locale that does not know them, this search would fail.
  EXPECT_NE(messages.find("\xe2\x80\x98missing\xe2\x80\x99 was not declared"), std::string::npos)
      << messages;
  // The messages keep their last newline, and the table relies on it to start the next heading on
  // a fresh line.
  EXPECT_EQ(messages.back(), '\n');
  const auto& tests = report["submissions"][1]["tests"];
  ASSERT_EQ(tests.size(), 2u);
  // Ends before the NUL: the word written after it must not appear.
  EXPECT_EQ(tests[0]["feedback"], "caf\xc3\xa9 \xe2\x80\x98x\xe2\x80\x99");
  std::string capped;
  // 32768 characters of two bytes make exactly 65536 bytes. The cut falls between two characters,
  // so the expected text is still valid UTF-8, as JSON needs.
  for (int i = 0; i < 32768; ++i) capped += "\xc3\xa9";
  EXPECT_EQ(tests[1]["feedback"], capped);
  // And the table: the compile messages, then the next source's heading on a line of its own.
  const ProcessResult table = judge_with({"divisor", "broken.cpp", "two.cpp"});
  // The carets and tildes are the compiler's last line, under the undeclared name; one newline has
  // to part it from the heading, no more and no less.
  EXPECT_NE(table.out.find("^~~~~~~\ntwo.cpp: WA, 0 of 2 tests passed\n"), std::string::npos)
      << table.out;
}

// The validator as each of the formats' program layouts gives it, in 2025-09's
// output_validator/: the divisor check of write_divisor_package.
struct ValidatorLayoutCase {
  // Each case is a set of files for the validator's directory and the verdicts that two known
  // programs must then get. A star at the end of a name marks the file as executable and is taken
  // off before it is written.
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // an executable one ends in "*"
  std::vector<std::string> verdicts;                       // of smallest.cpp, then two.cpp
};

// GoogleTest prints a failing parameter through this operator. Without it the message would show
// the object's raw contents in place of the case's name.
std::ostream& operator<<(std::ostream& out, const ValidatorLayoutCase& c) { return out << c.name; }

// The text starts right at the parenthesis, since a script is run by its first line only if #! are
// its first two characters. Anything that is not all digits becomes 0 before the numeric tests,
// which would otherwise report an error. The test for d above 1 comes before n % d and so keeps
// zero from being a divisor. read also fails on a last line without a newline, so the output has
// to end with one.
const char* const divisor_script = R"(#!/bin/sh
read -r d || d=0
n=$(cat "$1")
case $d in ''|*[!0-9]*) d=0 ;; esac
if [ "$d" -gt 1 ] && [ "$d" -lt "$n" ] && [ $((n % d)) -eq 0 ]; then exit 42; fi
echo "$d does not divide $n" >"${3}judgemessage.txt"
exit 43
)";

// Defines the check without calling it, which lets two layouts share it: one appends a call at the
// end of the same file, the other imports it from a second file. The text ends in a newline, so
// the appended call starts a line of its own, and the import of sys at the top serves that call
// too.
const char* const divisor_python = R"(import sys
def judge(n, words, feedback):
    d = int(words[0]) if words and words[0].isdigit() else 0
    if 1 < d < n and n % d == 0:
        sys.exit(42)
    with open(feedback + "judgemessage.txt", "w") as out:
        out.write(f"{d} does not divide {n}\n")
    sys.exit(43)
)";

// The end-to-end fixture with a parameter added: every layout gets its own run of the test body
// below.
class ValidatorLayout : public JudgeEndToEnd,
                        public testing::WithParamInterface<ValidatorLayoutCase> {};

// Writes the package with the layout's files in output_validator/, judges the program that is
// always right and the one that is right once, and reads from the verdicts whether the validator
// was built, run and believed.
TEST_P(ValidatorLayout, IsBuiltAndRunAsTheFormatsSay) {
  const std::string dir = work.file("divisor");
  write_in(dir, "problem.yaml",
           "problem_format_version: 2025-09\nname: Divisor\nlimits:\n  time_limit: 2\n");
  write_in(dir, "data/secret/1.in", "12\n");
  write_in(dir, "data/secret/1.ans", "unused\n");
  write_in(dir, "data/secret/2.in", "35\n");
  write_in(dir, "data/secret/2.ans", "unused\n");
  // Binds to a copy of the pair, so the star can be taken off the name without touching the shared
  // parameter.
  for (auto [name, content] : GetParam().files) {
    const bool executable = name.back() == '*';
    if (executable) name.pop_back();
    write_in(dir, "output_validator/" + name, content);
    // Adds the owner's execute bit and leaves the other bits as they are. Without the add option
    // the file would be left with that bit alone and could not be read.
    if (executable)
      fs::permissions(dir + "/output_validator/" + name, fs::perms::owner_exec,
                      fs::perm_options::add);
  }
  write_file(work.file("smallest.cpp"),
             "#include <iostream>\nint main() { long n; std::cin >> n; "
             "for (long d = 2;; ++d) if (n % d == 0) { std::cout << d << \"\\n\"; return 0; } }\n");
  write_file(work.file("two.cpp"), "#include <cstdio>\nint main() { std::puts(\"2\"); }\n");
  // Always 2 is right for 12 and wrong for 35, so a working validator must give AC to the first
  // source and WA to the second. A validator that accepts or rejects everything would miss one of
  // them.
  const ProcessResult result = judge_with({"--json", "divisor", "smallest.cpp", "two.cpp"});
  EXPECT_FALSE(result.timed_out);
  const nlohmann::json report = nlohmann::json::parse(result.out);
  ASSERT_EQ(report["submissions"].size(), 2u);
  for (size_t i = 0; i < 2; ++i)
    EXPECT_EQ(report["submissions"][i]["verdict"], GetParam().verdicts[i])
        << report["submissions"][i].dump();
  // The second verdict tells the two kinds of layout apart. WA means the validator works, so its
  // feedback is checked too; otherwise the case expects JE for both sources.
  if (GetParam().verdicts[1] == "WA") {
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(report["submissions"][1]["tests"][1]["feedback"], "2 does not divide 35\n");
  } else {
    // A judge's error has its own status, 3, so that a broken package is not taken for a wrong
    // submission.
    EXPECT_EQ(result.status, 3) << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Judge, ValidatorLayout,
    testing::Values(
        ValidatorLayoutCase{"build_script_then_run",
                            {{"build*", "#!/bin/sh\nset -e\nc++ -O2 -o run check.cpp\n"},
                             {"check.cpp", divisor_validator}},
                            {"AC", "WA"}},
        ValidatorLayoutCase{"run_script", {{"run*", divisor_script}}, {"AC", "WA"}},
        // A script that keeps its work in /tmp, as published validators do: /tmp is its own.
        ValidatorLayoutCase{"run_script_in_tmp",
                            {{"run*", std::string("#!/bin/sh\nt=$(mktemp /tmp/check.XXXXXX) && "
                                                  "cat >\"$t\" && exec /bin/sh \"$0.sh\" \"$@\" "
                                                  "<\"$t\"\n")},
                             {"run.sh", divisor_script}},
                            {"AC", "WA"}},
        ValidatorLayoutCase{"python_file",
                            {{"check.py", std::string(divisor_python) +
                                              "judge(int(open(sys.argv[1]).read()), "
                                              "sys.stdin.read().split(), sys.argv[3])\n"}},
                            {"AC", "WA"}},
        ValidatorLayoutCase{"python_module",
                            {{"__init__.py", ""},
                             {"rules.py", divisor_python},
                             {"__main__.py",
                              "import sys\nfrom rules import judge\n"
                              "judge(int(open(sys.argv[1]).read()), sys.stdin.read().split(), "
                              "sys.argv[3])\n"}},
                            {"AC", "WA"}},
        ValidatorLayoutCase{
            "c_file",
            {{"check.c",
              "#include <stdio.h>\n#include <string.h>\n"
              "int main(int argc, char** argv) { long n = 0, d = 0; "
              "FILE* in = fopen(argv[1], \"r\"); fscanf(in, \"%ld\", &n); "
              "if (scanf(\"%ld\", &d) == 1 && d > 1 && d < n && n % d == 0) "
              "return 42; char path[4096]; snprintf(path, sizeof path, "
              "\"%sjudgemessage.txt\", argv[3]); FILE* out = fopen(path, \"w\"); "
              "fprintf(out, \"%ld does not divide %ld\\n\", d, n); return 43; }\n"}},
            {"AC", "WA"}},
        ValidatorLayoutCase{"build_that_makes_no_run",
                            {{"build*", "#!/bin/sh\ntrue\n"}, {"check.cpp", divisor_validator}},
                            {"JE", "JE"}},
        ValidatorLayoutCase{
            "another_language", {{"Check.java", "class Check {}\n"}}, {"JE", "JE"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A validator's source that goes wrong in one particular way. The submission it is tried on stays
// the same for every case.
struct BrokenValidatorCase {
  const char* name;
  const char* validator;
};

std::ostream& operator<<(std::ostream& out, const BrokenValidatorCase& c) { return out << c.name; }

class BrokenValidator : public JudgeEndToEnd,
                        public testing::WithParamInterface<BrokenValidatorCase> {};

// The program judged compiles, runs and answers 2, which is right for the first input. Nothing
// about it can explain a failure, so the verdict must name the judge's side.
TEST_P(BrokenValidator, IsTheJudgesErrorNeverTheSubmissions) {
  write_divisor_package(work.file("divisor"), GetParam().validator);
  write_file(work.file("two.cpp"), "#include <cstdio>\nint main() { std::puts(\"2\"); }\n");
  const ProcessResult result = judge_with({"--json", "divisor", "two.cpp"}, 300);
  // One of the validators writes for ever, so the judge itself has to stop it; a run ended from
  // outside would not prove that.
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 3) << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report["submissions"][0]["verdict"], "JE") << report.dump();
}

// The ways to go wrong: a crash, a status that is neither 42 nor 43, a source that does not
// compile, and feedback without end. The second matters most in practice, as 0 usually means
// success and must not be read as accepted here.
INSTANTIATE_TEST_SUITE_P(
    Judge, BrokenValidator,
    testing::Values(BrokenValidatorCase{"crashes",
                                        "int main() { volatile int* p = nullptr; return *p; }\n"},
                    BrokenValidatorCase{"exits_0", "int main() { return 0; }\n"},
                    BrokenValidatorCase{"does_not_compile", "int main() { return nope; }\n"},
                    BrokenValidatorCase{"writes_a_huge_feedback", R"(
#include <cstdio>
#include <string>
int main(int, char** argv) {
  FILE* f = std::fopen((std::string(argv[3]) + "judgemessage.txt").c_str(), "w");
  static char block[1 << 16];
  for (;;) std::fwrite(block, 1, sizeof block, f);
}
)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two tests with the same answer and the same output, under different flags, must come to
// different verdicts.
TEST_F(JudgeEndToEnd, LegacyFlagsComeFromProblemYamlUnlessTestdataYamlSaysOtherwise) {
  const std::string dir = work.file("yesno");
  // Holds where no testdata.yaml says otherwise, which is the sample. There YES matches yes, as
  // case is ignored by default, and 1.05 is 0.05 away from 1.0, within the 0.1 allowed.
  write_in(dir, "problem.yaml", "name: Yes\nvalidator_flags: float_tolerance 0.1\n");
  write_in(dir, "data/sample/1.in", "");
  write_in(dir, "data/sample/1.ans", "yes 1.0\n");
  // Replaces the flags for the secret group and does not add to them. The tolerance is gone along
  // with it, so the output now fails on the case of YES and on 1.05 as well.
  write_in(dir, "data/secret/testdata.yaml", "output_validator_flags: case_sensitive\n");
  write_in(dir, "data/secret/1.in", "");
  write_in(dir, "data/secret/1.ans", "yes 1.0\n");
  write_file(work.file("yes.cpp"), "#include <cstdio>\nint main() { std::puts(\"YES 1.05\"); }\n");
  const ProcessResult result = judge_with({"--json", "yesno", "yes.cpp"});
  EXPECT_EQ(result.status, 1) << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);
  const auto& tests = report["submissions"][0]["tests"];
  ASSERT_EQ(tests.size(), 2u);
  EXPECT_EQ(tests[0]["verdict"], "AC") << "case ignored, 1.05 within 0.1 of 1.0";
  EXPECT_EQ(tests[1]["verdict"], "WA") << "case_sensitive, and no tolerance";
}

// No problem.yaml and no data/ directory: the tests are whatever input files have an answer beside
// them, at any depth.
TEST_F(JudgeEndToEnd, PlainDirectoryOfInputsAndOutputs) {
  write_in(work.file("plain"), "one.in", "1 2\n");
  // The answer may end in .out or in .ans; the two tests use one each.
  write_in(work.file("plain"), "one.out", "3\n");
  write_in(work.file("plain"), "deeper/two.in", "5 5\n");
  write_in(work.file("plain"), "deeper/two.ans", "10\n");
  // Prints no newline at the end, while the answers have one. The default validator compares
  // tokens, so the output is accepted even so.
  write_file(
      work.file("sum.cpp"),
      "#include <iostream>\nint main() { int a, b; std::cin >> a >> b; std::cout << a + b; }\n");
  const ProcessResult result = judge_with({"--json", "plain", "sum.cpp"});
  EXPECT_EQ(result.status, 0) << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);
  // Both tests must be found; a search that did not go into deeper/, or knew one ending only,
  // would list a single one.
  ASSERT_EQ(report["submissions"][0]["tests"].size(), 2u);
  // Names are paths inside the directory without the ending, and they are in name order:
  // deeper/two comes before one, although one.in was written first.
  EXPECT_EQ(report["submissions"][0]["tests"][0]["name"], "deeper/two");
  EXPECT_EQ(report["submissions"][0]["tests"][1]["name"], "one");
}

TEST_F(JudgeEndToEnd, ASourceAfterALongOneGetsALiveContainer) {
  // With one place, the second source's container is started while the first is judged, which
  // takes longer than a container waits for its first step before its first process ends it:
  // that spare must not be the second source's.
  for (int i = 0; i < 12; ++i) {
    // Twelve tests of 2.7 s each keep the first source busy for more than 32 s, which is the time
    // the waiting container has to grow stale.
    write_in(work.file("slow"), std::to_string(i) + ".in", "1\n");
    write_in(work.file("slow"), std::to_string(i) + ".ans", "1\n");
  }
  // Sleeps and so uses hardly any CPU time, which lets it stay within a limit of 2 s while 2.7 s
  // go by on the clock. The sleep must also stay below the wall limit, or the test would end early
  // with TLE.
  write_file(work.file("waits.cpp"),
             "#include <cstdio>\n#include <unistd.h>\nint main() { usleep(2700000); "
             "std::puts(\"1\"); }\n");
  write_file(work.file("quick.cpp"), "#include <cstdio>\nint main() { std::puts(\"1\"); }\n");
  // One job at a time is what makes the second source wait for the whole of the first.
  const ProcessResult result =
      judge_with({"--json", "--jobs", "1", "--time-limit", "2", "slow", "waits.cpp", "quick.cpp"});
  EXPECT_EQ(result.status, 0) << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);
  ASSERT_EQ(report["submissions"].size(), 2u);
  EXPECT_EQ(report["submissions"][0]["verdict"], "AC") << report["submissions"][0].dump();
  // The second source is trivially right, so anything but AC here would come from the container
  // that it was given.
  EXPECT_EQ(report["submissions"][1]["verdict"], "AC") << report["submissions"][1].dump();
}

// The loader's refusals have a table of their own (problem_test); here, what the command does.
TEST_F(JudgeEndToEnd, UnusablePackageIsRefusedWithOneLineAndStatusTwo) {
  // An answer is there, so the package is complete apart from the link in place of the input.
  write_in(work.file("p"), "data/secret/1.ans", "");
  fs::create_symlink("/etc/hostname", work.file("p/data/secret/1.in"));
  write_file(work.file("a.cpp"), "int main() {}\n");
  const ProcessResult result = judge_with({"p", "a.cpp"}, 60);
  // The program need not be right, or even read its input: the package is refused before it would
  // be compiled.
  EXPECT_EQ(result.status, 2);
  // Compared in full and not searched, so a second line of any kind would fail the test. The path
  // is given as typed on the command line, not made absolute.
  EXPECT_EQ(result.err, "docker-trelvik-judge: p/data/secret/1.in: leads out of the problem\n");
  EXPECT_TRUE(own_containers().empty()) << "nothing started";
}

// One command line and the message that it must bring, without the program's name in front, which
// the test adds.
struct CommandLineCase {
  Args args;
  std::string error;  // its first line
};

TEST_F(JudgeEndToEnd, WrongCommandLinesEndWithTwoBeforeAnyContainer) {
  write_file(work.file("a.cpp"), "int main() {}\n");
  const std::string range = "--time-limit takes seconds from 0.01 to 3600";
  for (const CommandLineCase& c : std::vector<CommandLineCase>{
           {{}, "a problem and at least one source are needed"},
           {{"nowhere", "a.cpp"}, "nowhere: not a directory"},
           {{"--time-limit", "zero", ".", "a.cpp"}, range + ", not \"zero\""},
           {{"--time-limit", "1e-9", ".", "a.cpp"}, range + ", not \"1e-9\""},
           {{"--time-limit=1e9", ".", "a.cpp"}, range + ", not \"1e9\""},
           {{"-j", "0", ".", "a.cpp"}, "-j takes a whole number from 1 to 1024, not \"0\""},
           {{"--junit", work.file("no/such/dir/r.xml"), ".", "a.cpp"},
            "--junit " + work.file("no/such/dir/r.xml") + ": No such file or directory"},
           // Options as people type them, taken: the package is what is wrong here.
           {{"--time-limit=2", "-j", "2", "-t", "3", "-m", "64", "--jobs=3", "nowhere", "a.cpp"},
            "nowhere: not a directory"}}) {
    const ProcessResult result = judge_with(c.args, 30);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), "docker-trelvik-judge: " + c.error);
    EXPECT_TRUE(own_containers().empty());
  }
  const ProcessResult version = judge_with({"--version"}, 30);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("docker-trelvik-judge ", 0), 0u) << version.out;
}

// Failures as a person reads them: the signal by its name, the message of the exception, and the
// limit that was hit, with control characters from the program made harmless to the display.
TEST_F(JudgeEndToEnd, TableSaysWhyATestFailedAndShowsNothingRaw) {
  write_halves_package(work.file("halves"));
  // An uncaught exception, its message on stderr, and escapes that would repaint a terminal.
  write_file(work.file("throws.cpp"),
             "#include <cstdio>\n#include <vector>\nint main() { std::fputs(\"\\x1b[2J\\x1b[H"
             "throws.cpp: AC\\n\", stderr); return std::vector<int>().at(3); }\n");
  // Sleeping uses no CPU time, so the 1 s limit on it is never reached and the wall limit of 3 s
  // ends the program first. That is why the table must speak of the wall clock.
  write_file(work.file("sleeps.cpp"), "#include <unistd.h>\nint main() { sleep(5); }\n");
  const ProcessResult result = judge_with({"halves", "throws.cpp", "sleeps.cpp"});
  EXPECT_EQ(result.status, 1) << result.err;
  // The escape character must not appear anywhere in the table as a byte. The check further down
  // for the same sequence spelled out shows that it was rewritten, not dropped.
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
  // The heading is the judge's own. The line that the program wrote in imitation of one, claiming
  // AC, must not stand in its place.
  EXPECT_NE(result.out.find("throws.cpp: RTE, 0 of 3 tests passed\n"), std::string::npos)
      << result.out;
  // vector::at throws for an index past the end. Nothing catches it, so the runtime prints the
  // exception's type on stderr and aborts, which explains both this name and the next.
  EXPECT_NE(result.out.find("SIGABRT"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("std::out_of_range"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\\x1b[2J"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("wall clock"), std::string::npos) << result.out;
  // Where stderr is no terminal, a line per source as it is done.
  EXPECT_NE(result.err.find("judged 1 of 2: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("judged 2 of 2: "), std::string::npos) << result.err;
}

// Builds a program that finds a number from 1 to 1000 by halving. For 777 it asks 500, 750, 875,
// 812, 781, 765, 773 and 777: eight questions, within the ten that the validator allows. The
// statement passed in runs on the answer = and has to end the program, or the search would go on
// as if the number were larger. With flush false each question stays in the buffer, because stdout
// is a pipe here.
std::string guesser(const std::string& after_found, bool flush = true) {
  return "#include <cstdio>\n#include <cstdlib>\nint main() { long low = 1, high = 1000; for (;;) {"
         " long guess = (low + high) / 2; std::printf(\"? %ld\\n\", guess); " +
         std::string(flush ? "std::fflush(stdout); " : "") +
         "char answer = 0; if (std::scanf(\" %c\", &answer) != 1) return 1;"
         " if (answer == '=') { " +
         after_found +
         " } if (answer == '<') high = guess - 1;"
         " else low = guess + 1; } }\n";
}

// Five programs talk to one validator, each showing a different way for a conversation to end:
// found, a malformed question, a crash after success, silence, and too many questions.
TEST_F(JudgeEndToEnd, InteractiveProblemsAreJudgedAsContestJudgesDo) {
  const std::string dir = work.file("guess");
  write_in(dir, "problem.yaml",
           "problem_format_version: 2025-09\nname: Guess\ntype: interactive\n"
           "limits:\n  time_limit: 1\n");
  write_in(dir, "output_validator/validator.cpp", guessing_validator());
  write_in(dir, "data/sample/1.in", "1\n");
  write_in(dir, "data/sample/1.ans", "\n");
  // A sample conversation for the problem's statement. It fits the input 1: the first guess of 500
  // is answered with <, since the number is smaller.
  write_in(dir, "data/sample/1.interaction", "> ? 500\n< <\n");
  // The secret number is far enough up that counting from 1 runs out of questions, while the
  // sample's 1 is found at the first guess.
  write_in(dir, "data/secret/1.in", "777\n");
  write_in(dir, "data/secret/1.ans", "\n");
  // The order is that of the expected verdicts below. The third matters for precedence: the
  // validator has seen the right number by then, yet the abort that follows makes it RTE. The
  // fourth waits for an answer to a question that never left its buffer.
  const std::vector<std::pair<std::string, std::string>> sources = {
      {"finds_it", guesser("return 0;")},
      {"asks_nonsense",
       "#include <cstdio>\nint main() { std::puts(\"what?\"); std::fflush(stdout); "
       "char c; while (std::scanf(\" %c\", &c) == 1) {} }\n"},
      {"crashes_after_finding_it", guesser("std::abort();")},
      {"never_flushes", guesser("return 0;", false)},
      {"asks_too_many",
       "#include <cstdio>\nint main() { for (long guess = 1;; ++guess) { std::printf(\"? %ld\\n\", "
       "guess); std::fflush(stdout); char a = 0; if (std::scanf(\" %c\", &a) != 1 || a == '=') "
       "return 0; } }\n"},
  };
  Args args = {"--json", "guess"};
  for (const auto& [name, source] : sources) {
    write_file(work.file(name + ".cpp"), source);
    args.push_back(name + ".cpp");
  }
  const ProcessResult result = judge_with(args);
  // A conversation can hang with each side waiting for the other. The judge has to end such a test
  // by its own limits, and this shows that it did.
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 1) << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);
  const std::vector<std::string> expected = {"AC", "WA", "RTE", "TLE", "WA"};
  ASSERT_EQ(report["submissions"].size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(report["submissions"][i]["verdict"], expected[i])
        << sources[i].first << ": " << report["submissions"][i].dump();
  const auto& found = report["submissions"][0]["tests"];
  ASSERT_EQ(found.size(), 2u) << "the sample runs too; its .interaction is for statements";
  EXPECT_LT(found[1]["cpu_seconds"].get<double>(), 0.5) << "the validator's time is its own";
  // This program passes the sample and fails here, on the second test, once it has asked its
  // eleventh question.
  EXPECT_EQ(report["submissions"][4]["tests"][1]["feedback"], "more than 10 questions\n");
  // The program that never flushes uses almost no CPU time; it is the time on the clock that ends
  // it, at no less than the limit.
  EXPECT_GE(report["submissions"][3]["tests"][0]["wall_seconds"].get<double>(), 1.0);
}

// The validator writes to a program that the jail has stopped: its writes fail, it is not
// killed, and the program's TLE stands.
TEST_F(JudgeEndToEnd, InteractiveValidatorOutlivesTheProgramItTalksTo) {
  const std::string dir = work.file("chatty");
  // A short limit, so the program is stopped while the validator still has most of its text to
  // write.
  write_in(dir, "problem.yaml",
           "problem_format_version: 2025-09\nname: Chatty\ntype: interactive\n"
           "limits:\n  time_limit: 0.5\n");
  // 200000 lines of 9 bytes are 1.8 MB, far more than a pipe holds, and the program never reads.
  // The validator is therefore in the middle of a write when the program is stopped. It would end
  // with 43, a rejection, which must not replace the time limit's verdict.
  write_in(dir, "output_validator/validator.cpp",
           "#include <cstdio>\nint main() { for (int i = 0; i < 200000; ++i) "
           "std::fputs(\"question\\n\", stdout); std::fflush(stdout); return 43; }\n");
  write_in(dir, "data/secret/1.in", "1\n");
  write_in(dir, "data/secret/1.ans", "\n");
  write_file(work.file("spins.cpp"), "int main() { for (volatile long i = 0;; i = i + 1) {} }\n");
  const ProcessResult result = judge_with({"--json", "chatty", "spins.cpp"}, 120);
  EXPECT_FALSE(result.timed_out);
  const nlohmann::json report = nlohmann::json::parse(result.out);
  // Two wrong outcomes are ruled out: JE, if the failed writes had killed the validator and that
  // were held against it, and WA, if its status 43 had been taken.
  EXPECT_EQ(report["submissions"][0]["tests"][0]["verdict"], "TLE") << report.dump();
  // Status 1 and not 3: the fault is the submission's, however the validator came to its end.
  EXPECT_EQ(result.status, 1) << result.err;
}

// Both sides wait and neither uses CPU time, so the case has to be told apart from a submission
// that is too slow.
TEST_F(JudgeEndToEnd, InteractiveValidatorThatWaitsForEverIsTheJudgesError) {
  const std::string dir = work.file("stuck");
  // validation_time bounds the validator, apart from the time limit of the program. At 2 s it is
  // short enough for the duration check at the end to mean something.
  write_in(dir, "problem.yaml",
           "problem_format_version: 2025-09\nname: Stuck\ntype: interactive\n"
           "limits:\n  time_limit: 1\n  validation_time: 2\n");
  // pause returns when a signal has been handled, so the loop puts it back to waiting; the
  // validator neither asks, answers nor ends.
  write_in(dir, "output_validator/validator.cpp",
           "#include <unistd.h>\nint main() { for (;;) pause(); }\n");
  write_in(dir, "data/secret/1.in", "1\n");
  write_in(dir, "data/secret/1.ans", "\n");
  // Waits for a character that will not come. It is the validator's turn, so the wait must not be
  // charged to this program as TLE.
  write_file(work.file("waits.cpp"),
             "#include <cstdio>\nint main() { char c; return std::scanf(\" %c\", &c) == 1; }\n");
  const ProcessResult result = judge_with({"--json", "stuck", "waits.cpp"}, 120);
  EXPECT_FALSE(result.timed_out);
  // As with the other broken validators, the run as a whole reports the judge's error and not a
  // failed submission.
  EXPECT_EQ(result.status, 3) << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report["submissions"][0]["tests"][0]["verdict"], "JE") << report.dump();
  EXPECT_LT(result.seconds, 60) << "the validator's own limit, not the default's";
}

}  // namespace
