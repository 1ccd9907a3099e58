#include "step_report.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <vector>

namespace judge {
namespace {

// Reads a report: lines of words, each of which may announce a block of raw bytes by its last.
class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}
  // The next line's words; false at the end.
  bool next(std::vector<std::string>& words) {
    if (at_ >= text_.size()) return false;
    const size_t end = text_.find('\n', at_);
    std::istringstream line(
        text_.substr(at_, end == std::string::npos ? std::string::npos : end - at_));
    words.assign(std::istream_iterator<std::string>(line), std::istream_iterator<std::string>());
    at_ = end == std::string::npos ? text_.size() : end + 1;
    return true;
  }
  // Where the reader is in the text.
  size_t at() const { return at_; }
  // The line the reader is at, from 1: where a report that is not as it should be went wrong.
  size_t line() const {
    return 1 + static_cast<size_t>(
                   std::count(text_.begin(), text_.begin() + static_cast<long>(at_), '\n'));
  }
  std::string bytes(size_t count) {
    std::string block = text_.substr(at_, count);
    at_ = std::min(text_.size(), at_ + count);
    return block;
  }
  // A block "NAME BYTES", its bytes and a line end; false when the next line is not NAME's.
  bool block(const std::string& name, std::string& content) {
    std::vector<std::string> words;
    if (!next(words) || words.size() != 2 || words[0] != name) return false;
    content = bytes(count_of(words[1]));
    bytes(1);
    return true;
  }
  static size_t count_of(const std::string& word) {
    try {
      return std::stoul(word);
    } catch (const std::exception&) {
      return 0;
    }
  }
  static int status_of(const std::string& word) {
    try {
      return std::stoi(word);
    } catch (const std::exception&) {
      return validator_did_not_run;
    }
  }

 private:
  const std::string& text_;
  size_t at_ = 0;
};

// As much of an answer as the run step shows of the output beside it.
constexpr size_t output_excerpt_bytes = 2000;

// The first `limit` bytes of the package's file `path`; empty where it cannot be read.
std::string head_of_file(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
  return text;
}

// A validator's build messages as the package names its files: the container's copy of them
// ("/dev/trelvik-validator-build/validate.cpp", where the run step builds it) is the package's
// directory ("output_validator/validate.cpp").
std::string in_package_terms(const std::string& messages, const Problem& problem) {
  const std::string stage = "/dev/trelvik-validator-build/";
  if (problem.validator_dir.empty()) return messages;
  std::string text;
  for (size_t at = 0;;) {
    const size_t found = messages.find(stage, at);
    text.append(messages, at, found == std::string::npos ? std::string::npos : found - at);
    if (found == std::string::npos) return text;
    text += problem.validator_dir;
    at = found + stage.size();
  }
}

// One test from its line's words and its blocks; false when the blocks are not there.
bool read_test(Reader& reader, const std::vector<std::string>& words, const Problem& problem,
               const std::string& answer, TestResult& test) {
  std::string program, validator, stderr_excerpt, output, feedback;
  if (!reader.block("program", program) || !reader.block("validator", validator) ||
      !reader.block("stderr", stderr_excerpt) || !reader.block("output", output) ||
      !reader.block("feedback", feedback))
    return false;
  TestOutcome outcome;
  outcome.program = run_report::parse(program);
  outcome.validator = Reader::status_of(words[2]);
  outcome.interactive = problem.interactive;
  if (!validator.empty()) outcome.validator_jail = run_report::parse(validator);
  outcome.cpu_limit_seconds = problem.time_limit_seconds;
  outcome.wall_limit_seconds = wall_limit_seconds(problem);
  outcome.output_limit_mib = problem.output_mib;
  const Decision decision = decide(outcome);
  test.verdict = decision.verdict;
  test.reason = decision.reason;
  if (outcome.program) {
    const run_report::RunReport& ran = *outcome.program;
    test.cpu_seconds = ran.cpu_seconds;
    test.wall_seconds = ran.wall_seconds;
    test.memory_mib = static_cast<double>(ran.max_rss_kib) / 1024;
    test.signal = ran.signalled ? ran.signal : 0;
    test.exit_status = ran.signalled ? -1 : ran.exit;
    // An interactive program's output goes to the validator, not to a file.
    test.output_bytes = static_cast<long>(std::max(0LL, ran.output_bytes));
    test.cause = ran.cause;
  } else {
    test.exit_status = -1;
  }
  test.feedback = feedback;
  test.stderr_excerpt = stderr_excerpt;
  // The jail says on the program's standard error which limit it met; for the output limit
  // that line is no word of the program's (which wrote to its standard output): the reason
  // says it.
  const std::string output_line =
      "file size limit exceeded: " + std::to_string(problem.output_mib) + " MiB\n";
  if (test.cause == run_report::Cause::file_size && stderr_excerpt.size() >= output_line.size() &&
      stderr_excerpt.compare(stderr_excerpt.size() - output_line.size(), output_line.size(),
                             output_line) == 0)
    test.stderr_excerpt.resize(stderr_excerpt.size() - output_line.size());
  test.output_excerpt = output;
  if (test.verdict == Verdict::WA && problem.validator_files.empty())
    test.answer_excerpt = head_of_file(answer, output_excerpt_bytes);
  if (test.verdict == Verdict::JE && test.feedback.empty()) test.feedback = decision.reason;
  return true;
}

// What a step's report says around its records: whether it got to its "end", the validator's
// build messages when the build failed (the step stops there), why the script itself failed
// (its "failed" record), or where the report stopped making sense.
struct StepOutline {
  bool ended = false;
  std::optional<std::string> build_failed;
  std::optional<std::string> failed;
  std::optional<size_t> malformed_at;
};

// Why a step could not be read to its end, for the source's row; empty when it could.
std::string trouble_of(const StepOutline& outline, const char* step) {
  if (outline.failed) return std::string("the ") + step + " step failed: " + *outline.failed;
  if (outline.malformed_at)
    return std::string("the ") + step + " step's report is malformed at line " +
           std::to_string(*outline.malformed_at);
  return "";
}

using Words = std::vector<std::string>;

// Reads the report's lines up to "end": the validator's build line, and each line of three words
// that starts with `record`, handed to `read_record` (which reads its blocks), until that
// returns false.
StepOutline read_records(Reader& reader, const char* record,
                         const std::function<bool(const Words&)>& read_record) {
  StepOutline outline;
  Words words;
  for (size_t line = reader.line(); reader.next(words); line = reader.line()) {
    if (words.size() == 1 && words[0] == "end") {
      outline.ended = true;
      break;
    }
    if (words.size() == 2 && words[0] == "failed") {
      outline.failed = reader.bytes(Reader::count_of(words[1]));
      break;
    }
    if (words.size() == 3 && words[0] == "validator") {
      const std::string messages = reader.bytes(Reader::count_of(words[2]));
      if (words[1] != "0") {
        outline.build_failed = messages;
        break;
      }
      continue;
    }
    if (words.size() == 3 && words[0] == record && read_record(words)) continue;
    outline.malformed_at = line;
    break;
  }
  return outline;
}

}  // namespace

std::optional<CompileReport> read_compile_report(const std::string& text) {
  Reader reader(text);
  std::vector<std::string> words;
  if (!reader.next(words)) return std::nullopt;
  CompileReport report;
  if (words.size() == 2 && words[0] == "failed") {
    report.status = 126;
    report.failed = reader.bytes(Reader::count_of(words[1]));
    return report;
  }
  if (words.size() != 3 || words[0] != "compile") return std::nullopt;
  report.status = Reader::status_of(words[1]);
  report.messages = reader.bytes(Reader::count_of(words[2]));
  report.end = reader.at();
  if (reader.next(words) && words.size() == 2 && words[0] == "compiled") {
    report.seconds = static_cast<double>(Reader::count_of(words[1])) / 1e6;
    report.end = reader.at();
  }
  return report;
}

void read_input_report(const std::string& text, const Problem& problem,
                       InputValidation& validation) {
  Reader reader(text);
  const StepOutline outline = read_records(reader, "input", [&](const Words& words) {
    const size_t index = Reader::count_of(words[1]);
    std::string jail, message;
    if (index != validation.checked || index >= problem.tests.size() ||
        !reader.block("validator", jail) || !reader.block("message", message))
      return false;
    ++validation.checked;
    const std::optional<run_report::RunReport> ran = run_report::parse(jail);
    const int status = Reader::status_of(words[2]);
    if (!ran || ran->cause == run_report::Cause::sandbox) {
      validation.judge_error =
          "the sandbox failed on " + problem.tests[index].name + (ran ? ": " + ran->message : "");
      return false;
    }
    if (status == validator_accepted) return true;
    std::string why =
        ran->cause != run_report::Cause::none
            ? std::string("stopped at its limits (") + run_report::word_of(ran->cause) + ")"
            : "exit status " + std::to_string(status);
    if (const size_t end = message.find('\n'); end != std::string::npos) message.resize(end);
    if (!message.empty()) why += ": " + message;
    validation.invalid.emplace_back(problem.tests[index].name, why);
    return true;
  });
  if (outline.build_failed) {
    validation.judge_error =
        "it does not build:\n" + in_package_terms(*outline.build_failed, problem);
  } else if (const std::string trouble = trouble_of(outline, "validate");
             !trouble.empty() && validation.judge_error.empty()) {
    validation.judge_error = trouble;
  } else if (validation.judge_error.empty() &&
             (!outline.ended || validation.checked != problem.tests.size())) {
    validation.judge_error = "it ran on " + std::to_string(validation.checked) + " of " +
                             std::to_string(problem.tests.size()) + " inputs";
  }
}

void read_run_report(const std::string& text, const Problem& problem, bool first_failure,
                     SourceResult& result) {
  Reader reader(text);
  const StepOutline outline = read_records(reader, "test", [&](const Words& words) {
    const size_t index = Reader::count_of(words[1]);
    // In order, each once: the index is the test's place in the problem.
    if (index != result.tests.size() || index >= problem.tests.size()) return false;
    TestResult test;
    test.name = problem.tests[index].name;
    if (!read_test(reader, words, problem, problem.tests[index].answer, test)) return false;
    result.tests.push_back(std::move(test));
    return true;
  });
  if (outline.build_failed) {
    result.judge_error = "the package's validator does not compile:\n" +
                         in_package_terms(*outline.build_failed, problem);
    return;
  }
  if (const std::string trouble = trouble_of(outline, "run"); !trouble.empty()) {
    result.judge_error = trouble;
    return;
  }
  const bool ended = outline.ended;
  const bool stopped_at_a_failure =
      first_failure && !result.tests.empty() && result.tests.back().verdict != Verdict::AC;
  if (!ended || (result.tests.size() != problem.tests.size() && !stopped_at_a_failure))
    result.judge_error = "the run ended after " + std::to_string(result.tests.size()) + " of " +
                         std::to_string(problem.tests.size()) + " tests";
}

}  // namespace judge
