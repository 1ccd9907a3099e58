#include "report.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "byte_text.h"
#include "report_parts.h"

namespace judge {

using report_parts::one_line;

std::string terminal_line(const std::string& text) { return one_line(text); }

size_t tests_passed(const SourceResult& result) {
  return static_cast<size_t>(
      std::count_if(result.tests.begin(), result.tests.end(),
                    [](const TestResult& t) { return t.verdict == Verdict::AC; }));
}

bool has_judge_error(const SourceResult& result) {
  if (!judged(result)) return false;
  return result.verdict == Verdict::JE ||
         std::any_of(result.tests.begin(), result.tests.end(),
                     [](const TestResult& t) { return t.verdict == Verdict::JE; });
}

nlohmann::json to_json(const SourceResult& result) {
  nlohmann::json tests = nlohmann::json::array();
  for (const TestResult& test : result.tests)
    tests.push_back({{"name", carried(test.name)},
                     {"verdict", word_of(test.verdict)},
                     {"cpu_seconds", test.cpu_seconds},
                     {"wall_seconds", test.wall_seconds},
                     {"memory_mib", test.memory_mib},
                     {"exit_status", test.exit_status},
                     {"signal", test.signal},
                     {"output_bytes", test.output_bytes},
                     {"cause", run_report::word_of(test.cause)},
                     {"reason", test.reason},
                     {"feedback", carried(test.feedback)},
                     {"stderr", carried(test.stderr_excerpt)},
                     {"output", carried(test.output_excerpt)},
                     {"answer", carried(test.answer_excerpt)}});
  nlohmann::json json = {{"source", carried(result.source)},
                         {"verdict", judged(result) ? nlohmann::json(word_of(result.verdict))
                                                    : nlohmann::json(nullptr)},
                         {"compile",
                          {{"status", result.compile_status},
                           {"seconds", result.compile_seconds},
                           {"messages", carried(result.compile_messages)}}},
                         {"tests", tests}};
  if (!result.judge_error.empty()) json["judge_error"] = carried(result.judge_error);
  if (!judged(result)) json["not_judged"] = carried(result.not_judged);
  return json;
}

SourceResult from_json(const nlohmann::json& json) {
  SourceResult result;
  result.source = bytes_of(json.at("source"));
  const nlohmann::json& verdict = json.at("verdict");
  result.verdict = verdict.is_null() ? Verdict::JE : verdict_of(verdict).value_or(Verdict::JE);
  result.not_judged = bytes_of(json.value("not_judged", ""));
  if (verdict.is_null() && result.not_judged.empty()) result.not_judged = "no verdict";
  result.compile_status = json.at("compile").at("status");
  result.compile_seconds = json.at("compile").at("seconds");
  result.compile_messages = bytes_of(json.at("compile").at("messages"));
  result.judge_error = bytes_of(json.value("judge_error", ""));
  for (const auto& test : json.at("tests")) {
    TestResult t;
    t.name = bytes_of(test.at("name"));
    t.verdict = verdict_of(test.at("verdict")).value_or(Verdict::JE);
    t.cpu_seconds = test.at("cpu_seconds");
    t.wall_seconds = test.at("wall_seconds");
    t.memory_mib = test.at("memory_mib");
    t.exit_status = test.at("exit_status");
    t.signal = test.at("signal");
    t.output_bytes = test.at("output_bytes");
    t.cause = run_report::cause_of(test.value("cause", "")).value_or(run_report::Cause::none);
    t.reason = test.value("reason", "");
    t.feedback = bytes_of(test.at("feedback"));
    t.stderr_excerpt = bytes_of(test.value("stderr", ""));
    t.output_excerpt = bytes_of(test.value("output", ""));
    t.answer_excerpt = bytes_of(test.value("answer", ""));
    result.tests.push_back(std::move(t));
  }
  return result;
}

namespace {

// Empties `text` and gives its memory back: assigning an empty string would keep the capacity,
// and an outline is kept for the whole batch.
void release(std::string& text) { std::string().swap(text); }

}  // namespace

SourceResult outline_of(SourceResult result) {
  release(result.compile_messages);
  for (TestResult& test : result.tests) {
    release(test.feedback);
    release(test.stderr_excerpt);
    release(test.output_excerpt);
    release(test.answer_excerpt);
  }
  return result;
}

Batch batch_of(const std::vector<SourceResult>& results) {
  Batch batch;
  for (const SourceResult& result : results) batch.outlines.push_back(outline_of(result));
  batch.full = [&results](size_t i) { return results[i]; };
  return batch;
}

nlohmann::json json_report(const std::vector<SourceResult>& results) {
  nlohmann::json submissions = nlohmann::json::array();
  for (const SourceResult& result : results) submissions.push_back(to_json(result));
  return {{"submissions", submissions}};
}

namespace {

std::string dumped(const nlohmann::json& json) {
  return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `text` with `indent` before each of its lines but the first; JSON as dump() writes it holds no
// line end inside a string, so this indents the document and nothing else.
std::string indented(const std::string& text, const std::string& indent) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    result += c;
    if (c == '\n') result += indent;
  }
  return result;
}

}  // namespace

void write_json(std::ostream& out, const nlohmann::json& head, const Batch& batch) {
  out << "{\n";
  for (const auto& member : head.items())
    out << "  " << dumped(member.key()) << ": " << indented(dumped(member.value()), "  ") << ",\n";
  out << "  \"submissions\": ";
  if (batch.outlines.empty()) {
    out << "[]\n}";
    return;
  }
  out << "[";
  for (size_t i = 0; i < batch.outlines.size(); ++i)
    out << (i == 0 ? "\n    " : ",\n    ") << indented(dumped(to_json(batch.full(i))), "    ");
  out << "\n  ]\n}";
}

}  // namespace judge
