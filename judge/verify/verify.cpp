#include "verify.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "byte_text.h"
#include "directories.h"
#include "report.h"
#include "report_parts.h"
#include "session.h"

namespace judge {
namespace {

namespace fs = std::filesystem;

// The words of "@EXPECTED_RESULTS@:" lines, as that judge system names its verdicts.
const std::map<std::string, Verdict> expected_words = {
    {"CORRECT", Verdict::AC},        {"WRONG-ANSWER", Verdict::WA},  {"TIMELIMIT", Verdict::TLE},
    {"RUN-ERROR", Verdict::RTE},     {"OUTPUT-LIMIT", Verdict::OLE}, {"MEMORY-LIMIT", Verdict::MLE},
    {"COMPILER-ERROR", Verdict::CE}, {"NO-OUTPUT", Verdict::WA}};

// A file of a language the judge takes, or a directory of them (one multi-file submission).
bool is_judged_language(const fs::path& submission) {
  return submission_files(submission.string()).language != Language::other;
}

// The verdicts a source's "@EXPECTED_RESULTS@: A, B" line names; empty when it has none. Of a
// directory, the first of its sources that has such a line.
std::set<Verdict> expected_in(const fs::path& file) {
  if (fs::is_directory(file)) {
    const SubmissionFiles files = submission_files(file.string());
    for (const std::string& name : files.names)
      if (language_of(name) == files.language)
        if (std::set<Verdict> named = expected_in(file / name); !named.empty()) return named;
    return {};
  }
  std::ifstream in(file);
  std::set<Verdict> verdicts;
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("@EXPECTED_RESULTS@:");
    if (at == std::string::npos) continue;
    std::string words = line.substr(at + 19);
    std::replace(words.begin(), words.end(), ',', ' ');
    std::istringstream list(words);
    for (std::string word; list >> word;)
      if (const auto found = expected_words.find(word); found != expected_words.end())
        verdicts.insert(found->second);
    break;
  }
  return verdicts;
}

// The words of `verdicts`, in the enum's order, for the JSON.
std::vector<std::string> word_list(const std::set<Verdict>& verdicts) {
  std::vector<std::string> list;
  list.reserve(verdicts.size());
  for (const Verdict verdict : verdicts) list.emplace_back(word_of(verdict));
  return list;
}

std::string words_of(const std::set<Verdict>& verdicts) {
  std::string text;
  for (const Verdict verdict : verdicts)
    text += (text.empty() ? "" : "|") + std::string(word_of(verdict));
  return text;
}

// The test that took the most CPU time; nullptr for none.
const TestResult* slowest_of(const SourceResult& result) {
  const auto slowest = std::max_element(
      result.tests.begin(), result.tests.end(),
      [](const TestResult& a, const TestResult& b) { return a.cpu_seconds < b.cpu_seconds; });
  return slowest == result.tests.end() ? nullptr : &*slowest;
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g s", value);
  return text;
}

}  // namespace

std::optional<DerivedLimit> derive_time_limit(
    const Problem& problem, const std::vector<std::pair<std::string, SourceResult>>& runs) {
  const TestResult* slowest = nullptr;
  std::string slowest_path;
  for (const auto& [path, result] : runs) {
    if (result.verdict != Verdict::AC) continue;
    const TestResult* test = slowest_of(result);
    if (test != nullptr && (slowest == nullptr || test->cpu_seconds > slowest->cpu_seconds)) {
      slowest = test;
      slowest_path = path;
    }
  }
  if (slowest == nullptr) return std::nullopt;
  const double steps =
      std::ceil(slowest->cpu_seconds * problem.ac_to_time_limit / problem.time_resolution - 1e-9);
  DerivedLimit limit;
  limit.seconds = std::max(1.0, steps) * problem.time_resolution;
  char factor[32];
  std::snprintf(factor, sizeof factor, "%g", problem.ac_to_time_limit);
  limit.how = "time limit " + seconds(limit.seconds) + ": slowest accepted " +
              seconds(slowest->cpu_seconds) + " (" + terminal_line(slowest_path) + ", " +
              terminal_line(slowest->name) + ") x " + factor + ", rounded up";
  return limit;
}

std::optional<std::string> accepted_margin(const Problem& problem, const std::string& path,
                                           const SourceResult& result) {
  const TestResult* slowest = slowest_of(result);
  if (result.verdict != Verdict::AC || slowest == nullptr ||
      slowest->cpu_seconds * problem.ac_to_time_limit <= problem.time_limit_seconds)
    return std::nullopt;
  char factor[32];
  std::snprintf(factor, sizeof factor, "%g", problem.ac_to_time_limit);
  return terminal_line(path) + ": accepted, but its slowest test " + terminal_line(slowest->name) +
         " took " + seconds(slowest->cpu_seconds) + ", which x " + factor + " is past the " +
         seconds(problem.time_limit_seconds) + " limit";
}

std::optional<std::string> tle_margin(const Problem& problem, const std::string& path,
                                      SourceResult& result) {
  const TestResult* slowest = slowest_of(result);
  if (result.verdict == Verdict::TLE || slowest == nullptr ||
      slowest->cpu_seconds <= problem.time_limit_seconds)
    return std::nullopt;
  char factor[32];
  std::snprintf(factor, sizeof factor, "%g", problem.time_limit_to_tle);
  std::string warning = terminal_line(path) + ": over the " + seconds(problem.time_limit_seconds) +
                        " limit, but inside its margin: its slowest test " +
                        terminal_line(slowest->name) + " took " + seconds(slowest->cpu_seconds) +
                        ", under the limit x " + factor;
  std::vector<Verdict> verdicts;
  for (TestResult& test : result.tests) {
    if (test.cpu_seconds > problem.time_limit_seconds) test.verdict = Verdict::TLE;
    verdicts.push_back(test.verdict);
  }
  result.verdict = source_verdict(verdicts);
  return warning;
}

bool expects_per_test(const Problem& problem) { return traits_of(problem.format).expects_per_test; }

bool promises_only(const Submission& submission, Verdict verdict) {
  return submission.expected == std::set<Verdict>{verdict};
}

std::string unexpected(const Submission& submission, const SourceResult& result) {
  if (!submission.rules.empty()) return broken_rule(submission.rules, result);
  if (submission.expected.count(as_promised(result.verdict, submission.expected)) != 0) return "";
  return std::string(word_of(result.verdict)) + " is not " + words_of(submission.expected);
}

std::vector<Submission> submissions_of(const std::string& problem, bool per_test) {
  std::vector<Submission> submissions;
  const fs::path root = fs::path(problem) / "submissions";
  if (!fs::is_directory(root)) return submissions;
  std::string rules_text;
  const fs::path rules_file = root / "submissions.yaml";
  if (per_test && fs::exists(rules_file)) {
    std::ifstream in(rules_file);
    rules_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Each entry of a directory under submissions/ is one submission, as the formats say: a file,
  // or a directory whose files are compiled together. A file beside the directories is listed
  // too (and skipped: no directory promises it anything).
  std::vector<fs::path> files;
  for (const fs::directory_entry& top : fs::directory_iterator(root)) {
    if (top.path() == rules_file) continue;
    if (top.is_regular_file()) files.push_back(top.path());
    if (!top.is_directory()) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(top.path()))
      if (entry.is_regular_file() || entry.is_directory()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    Submission submission;
    submission.path = file.string();
    const std::string directory = fs::relative(file, root).begin()->string();
    const DirectoryPromise* promised = promise_of(directory);
    const std::set<Verdict> named = expected_in(file);
    if (!is_judged_language(file)) {
      submission.skipped = "not " + language_names("or");
    } else if (!named.empty()) {
      submission.expected = named;
      submission.expected_from = "@EXPECTED_RESULTS@";
    } else {
      if (per_test)
        submission.rules =
            rules_for(fs::relative(file, root).string(), rules_text, rules_file.string());
      if (promised != nullptr) {
        submission.expected = promised->source;
        submission.expected_from = "submissions/" + directory + "/";
      } else if (!submission.rules.empty()) {
        submission.expected_from = "submissions.yaml";
      } else {
        submission.skipped = "in submissions/" + directory + "/, which promises no verdict";
      }
    }
    submission.sets_time_limit =
        submission.skipped.empty() && promises_only(submission, Verdict::AC);
    if (per_test && submission.skipped.empty())
      submission.sets_time_limit =
          sets_time_limit(fs::relative(file, root).string(), rules_text, rules_file.string())
              .value_or(submission.sets_time_limit);
    submissions.push_back(std::move(submission));
  }
  return submissions;
}

namespace {

// `name`'s line for one validator's run over `tests` tests: why it could not run (a build's
// messages keeping their lines, each escaped as any text of the package's), or how many of them
// it passed (`passed`: "inputs valid") and a line per one it did not (`failed`: "not valid").
std::string validation_report(const std::string& name, const InputValidation& validation,
                              size_t tests, const char* passed, const char* failed) {
  if (!validation.judge_error.empty()) {
    std::string why = shown(validation.judge_error, true);
    if (why.empty() || why.back() != '\n') why += '\n';
    return name + ": JE, " + why;
  }
  std::string text = name + ": " + std::to_string(tests - validation.invalid.size()) + " of " +
                     std::to_string(tests) + " " + passed + "\n";
  for (const auto& [test, why] : validation.invalid)
    text += "  " + terminal_line(test) + ": " + failed + ", " + terminal_line(why) + "\n";
  return text;
}

}  // namespace

std::string input_report(const std::vector<InputValidation>& validations, size_t tests) {
  std::string text;
  for (const InputValidation& validation : validations)
    text += validation_report("input validator " + terminal_line(validation.validator), validation,
                              tests, "inputs valid", "not valid");
  return text;
}

nlohmann::json input_json(const std::vector<InputValidation>& validations) {
  nlohmann::json list = nlohmann::json::array();
  for (const InputValidation& validation : validations) {
    nlohmann::json invalid = nlohmann::json::array();
    for (const auto& [test, why] : validation.invalid)
      invalid.push_back({{"test", test}, {"why", why}});
    list.push_back({{"validator", validation.validator},
                    {"checked", validation.checked},
                    {"invalid", invalid},
                    {"judge_error", validation.judge_error}});
  }
  return list;
}

std::string answer_report(const InputValidation& answers, size_t tests) {
  return validation_report("output validator on the answers", answers, tests,
                           "accepted as a team's output", "answer rejected");
}

std::string bad_input_warning(const BadInput& bad) {
  return terminal_line(bad.from) + " with " + bad.mutation +
         ": every input validator accepts it; the input format may be checked too loosely";
}

nlohmann::json bad_inputs_json(const std::vector<const BadInput*>& accepted) {
  nlohmann::json list = nlohmann::json::array();
  for (const BadInput* bad : accepted)
    list.push_back({{"test", bad->from}, {"mutation", bad->mutation}});
  return list;
}

bool all_as_expected(const std::vector<Submission>& submissions,
                     const std::vector<SourceResult>& results) {
  size_t next = 0;
  for (const Submission& submission : submissions) {
    if (!submission.skipped.empty()) continue;
    if (next >= results.size() || !unexpected(submission, results[next++]).empty()) return false;
  }
  return true;
}

std::vector<std::string> suspect_tests(const std::vector<Submission>& submissions,
                                       const std::vector<SourceResult>& results) {
  std::vector<std::string> order;                           // the tests, as they first come
  std::map<std::string, std::pair<size_t, size_t>> counts;  // test: (failed, ran)
  size_t next = 0;
  for (const Submission& submission : submissions) {
    if (!submission.skipped.empty()) continue;
    if (next >= results.size()) break;
    const SourceResult& result = results[next++];
    if (submission.expected != std::set<Verdict>{Verdict::AC} || !result.judge_error.empty())
      continue;
    for (const TestResult& test : result.tests) {
      auto [count, added] = counts.try_emplace(test.name, 0, 0);
      if (added) order.push_back(test.name);
      count->second.first += test.verdict != Verdict::AC;
      ++count->second.second;
    }
  }
  std::vector<std::string> lines;
  for (const std::string& name : order)
    if (const auto [failed, ran] = counts[name]; ran > 0 && failed == ran)
      lines.push_back(terminal_line(name) + ": every accepted submission fails it (" +
                      std::to_string(failed) + " of " + std::to_string(ran) +
                      "): its answer or its input may be wrong");
  return lines;
}

std::string verify_junit(const std::string& package, const std::vector<Submission>& submissions,
                         const std::vector<SourceResult>& results,
                         const std::vector<std::string>& layout_errors) {
  using report_parts::xml_escaped;
  const auto escaped = [](const std::string& text) { return xml_escaped(shown(text, true)); };
  std::string cases;
  size_t count = 1, failures = layout_errors.empty() ? 0 : 1, skipped = 0, next = 0;
  cases += "    <testcase name=\"layout\" classname=\"" + escaped(package) + "\">\n";
  for (const std::string& error : layout_errors)
    cases += "      <failure message=\"" + escaped(error) + "\"/>\n";
  cases += "    </testcase>\n";
  for (const Submission& submission : submissions) {
    ++count;
    cases += "    <testcase name=\"" + escaped(submission.path) + "\" classname=\"" +
             escaped(package) + "\">\n";
    if (!submission.skipped.empty()) {
      ++skipped;
      cases += "      <skipped message=\"" + escaped(submission.skipped) + "\"/>\n";
    } else if (next < results.size()) {
      const SourceResult& result = results[next++];
      if (const std::string why = unexpected(submission, result); !why.empty()) {
        ++failures;
        cases += "      <failure message=\"" + escaped(why) + "\">" +
                 escaped(std::string(word_of(result.verdict)) + ", expected from " +
                         submission.expected_from + "\n" + result.judge_error) +
                 "</failure>\n";
      }
    }
    cases += "    </testcase>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n  <testsuite name=\"" +
         escaped(package) + "\" tests=\"" + std::to_string(count) + "\" failures=\"" +
         std::to_string(failures) + "\" errors=\"0\" skipped=\"" + std::to_string(skipped) +
         "\">\n" + cases + "  </testsuite>\n</testsuites>\n";
}

nlohmann::json expectations_json(const std::vector<Submission>& submissions,
                                 const std::vector<SourceResult>& results,
                                 const std::vector<std::string>& notes) {
  nlohmann::json list = nlohmann::json::array();
  size_t next = 0;
  for (const Submission& submission : submissions) {
    nlohmann::json entry = {{"path", carried(submission.path)}};
    if (!submission.skipped.empty()) {
      entry["skipped"] = submission.skipped;
      list.push_back(entry);
      continue;
    }
    if (next >= results.size()) break;
    const SourceResult& result = results[next++];
    const std::string why = unexpected(submission, result);
    const std::string named = terminal_line(submission.path) + ": ";
    nlohmann::json warnings = nlohmann::json::array();
    for (const std::string& note : notes)
      if (note.rfind(named, 0) == 0) warnings.push_back(note.substr(named.size()));
    entry["expected"] = word_list(submission.expected);
    entry["expected_from"] = submission.expected_from;
    nlohmann::json rules = nlohmann::json::array();
    for (const Rule& rule : submission.rules) {
      rules.push_back({{"tests", rule.tests},
                       {"permitted", word_list(rule.permitted)},
                       {"required", word_list(rule.required)},
                       {"message", rule.message},
                       {"from", rule.from}});
    }
    if (!rules.empty()) entry["rules"] = rules;
    entry["verdict"] = word_of(result.verdict);
    entry["met"] = why.empty();
    entry["broken"] = why;
    entry["margin_warnings"] = warnings;
    list.push_back(entry);
  }
  return list;
}

std::string verify_report(const std::vector<Submission>& submissions,
                          const std::vector<SourceResult>& results) {
  std::string text, last_error;
  size_t next = 0, as_expected = 0, judged = 0, skipped = 0;
  for (const Submission& submission : submissions) {
    if (!submission.skipped.empty()) {
      text += terminal_line(submission.path) + ": skipped (" + terminal_line(submission.skipped) +
              ")\n";
      ++skipped;
      continue;
    }
    if (next >= results.size()) break;
    const SourceResult& result = results[next++];
    const std::string why = unexpected(submission, result);
    as_expected += why.empty();
    ++judged;
    const std::string expected =
        submission.expected.empty() ? "" : " " + words_of(submission.expected);
    const TestResult* slowest = slowest_of(result);
    text += terminal_line(submission.path) + ": " + word_of(result.verdict) + ", expected" +
            expected + " (" + submission.expected_from +
            "): " + (why.empty() ? "ok" : "NOT AS EXPECTED");
    if (slowest != nullptr)
      text += ", slowest " + terminal_line(slowest->name) + " " + seconds(slowest->cpu_seconds);
    text += "\n";
    if (!why.empty() && !submission.rules.empty()) text += "  " + terminal_line(why) + "\n";
    // Why the judge could not, once in full: a validator that does not build fails them all.
    if (!result.judge_error.empty()) {
      std::string error = shown(result.judge_error, true);
      if (error.back() != '\n') error += '\n';
      text += "  judge error: " + (error == last_error ? std::string("as above\n") : error);
      last_error = error;
    }
  }
  text += std::to_string(as_expected) + " of " + std::to_string(judged) +
          " submissions as expected, " + std::to_string(skipped) + " skipped\n";
  return text;
}

}  // namespace judge
