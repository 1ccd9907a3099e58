#include "merge.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>

#include "byte_text.h"
#include "report.h"
#include "run_report.h"
#include "verdict.h"

namespace judge {
namespace {

// How deep a part's arrays and objects may nest: a report of the judge's goes five deep. A
// deeper one is refused before it is parsed, whose recursion it could otherwise exhaust.
constexpr int max_part_depth = 32;

// The deepest nesting of arrays and objects in the JSON `text`, counted outside its strings.
int nesting_of(const std::string& text) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// The document in `part`: an object with "problem" and "submissions" (an array).
nlohmann::json read_part(const std::string& part) {
  std::ifstream in(part, std::ios::binary);
  if (!in) throw MergeError(part + ": cannot be read");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (nesting_of(text) > max_part_depth)
    throw MergeError(part + ": nested deeper than " + std::to_string(max_part_depth) +
                     ", which no report of the judge's is");
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    throw MergeError(part + ": no JSON document");
  }
  if (!document.is_object() || !document.contains("problem") || !document.contains("submissions") ||
      !document["submissions"].is_array())
    throw MergeError(part + ": no report of the judge's (--json)");
  if (document.contains("input_validation"))
    throw MergeError(part + ": a report of --verify, which judges no batch of sources");
  return document;
}

// "PART: judged with problem.KEY SHOWN".
std::string judged_with(const std::string& part, const std::string& key, const std::string& shown) {
  std::string why = part;
  why.append(": judged with problem.").append(key).append(" ").append(shown);
  return why;
}

// Why the head of `part` is not that of `first`: the first member that differs.
std::string difference(const nlohmann::json& head, const nlohmann::json& first,
                       const std::string& part, const std::string& first_part) {
  const nlohmann::json& problem = head["problem"];
  const nlohmann::json& expected = first["problem"];
  if (problem.is_object() && expected.is_object()) {
    // The settings a person gives first, the digest (which follows from them all) last.
    std::vector<std::string> keys = {"time_limit", "memory_limit", "first_failure", "tests"};
    for (const auto& item : expected.items())
      if (std::find(keys.begin(), keys.end(), item.key()) == keys.end() && item.key() != "digest")
        keys.push_back(item.key());
    keys.emplace_back("digest");
    for (const std::string& key : keys) {
      if (!expected.contains(key)) continue;
      const nlohmann::json& value = expected[key];
      if (!problem.contains(key) || problem[key] != value)
        return judged_with(part, key, problem.contains(key) ? problem[key].dump() : "missing")
            .append(", where ")
            .append(first_part)
            .append(" has ")
            .append(value.dump());
    }
    for (const auto& item : problem.items())
      if (!expected.contains(item.key()))
        return judged_with(part, item.key(), item.value().dump())
            .append(", which ")
            .append(first_part)
            .append(" has not");
  }
  return part + ": of another problem or other settings than " + first_part;
}

// Whether a test's run ended cleanly: exit 0, no signal, no limit.
bool ran_clean(const TestResult& test) {
  return test.exit_status == 0 && test.signal == 0 && test.cause == run_report::Cause::none;
}

// Why the figures of `test` contradict its verdict, or empty: AC needs a clean run and RTE a
// failed one, MLE and OLE their limits, TLE a clock's limit or its time past the limit.
std::string contradiction_in(const TestResult& test, double time_limit) {
  using run_report::Cause;
  const bool timed_out = test.cause == Cause::cpu || test.cause == Cause::wall ||
                         test.cpu_seconds >= time_limit || test.wall_seconds >= time_limit;
  switch (test.verdict) {
    case Verdict::AC:
      return ran_clean(test) ? "" : "AC for a run that did not end cleanly";
    case Verdict::RTE:
      return !ran_clean(test) ? "" : "RTE for a run that ended cleanly";
    case Verdict::MLE:
      return test.cause == Cause::memory ? "" : "MLE for a run that met no memory limit";
    case Verdict::OLE:
      return test.cause == Cause::file_size ? "" : "OLE for a run that met no output limit";
    case Verdict::TLE:
      return timed_out ? "" : "TLE for a run within its time";
    default:
      return "";
  }
}

// Checks one source's result of `part` against what the judge would have made of its figures:
// its verdict as decided from its compile and its tests, every test's verdict not contradicted by
// its figures, and as many tests as the problem has (fewer only where --first-failure stopped at
// a failure). Throws MergeError naming the part and the source.
void check_result(const SourceResult& result, const nlohmann::json& problem,
                  const std::string& part) {
  const auto refuse = [&](const std::string& why) {
    throw MergeError(part + ": " + shown_name(result.source) + ": " + why);
  };
  if (!problem.is_object() || !problem.contains("tests") || !problem["tests"].is_number_unsigned())
    throw MergeError(part + ": no problem's count of tests");
  const auto tests = problem["tests"].get<size_t>();
  if (!judged(result)) {
    if (!result.tests.empty() || result.compile_status != 0)
      refuse("figures of a source not judged");
    return;
  }
  const double time_limit = problem.value("time_limit", 0.0);
  const bool first_failure = problem.value("first_failure", false);
  Verdict decided = Verdict::JE;
  if (!result.judge_error.empty()) {
    decided = Verdict::JE;
  } else if (result.compile_status != 0) {
    if (!result.tests.empty()) refuse("tests run after a failed compile");
    decided = Verdict::CE;
  } else {
    std::vector<Verdict> verdicts;
    for (const TestResult& test : result.tests) {
      if (const std::string why = contradiction_in(test, time_limit); !why.empty())
        refuse("test " + shown_name(test.name) + ": " + why);
      verdicts.push_back(test.verdict);
    }
    const bool stopped_early = first_failure && !verdicts.empty() && verdicts.back() != Verdict::AC;
    if (verdicts.size() > tests || (verdicts.size() < tests && !stopped_early))
      refuse(std::to_string(verdicts.size()) + " tests where the problem has " +
             std::to_string(tests));
    decided = source_verdict(verdicts);
  }
  if (result.verdict != decided)
    refuse(std::string("its verdict ") + word_of(result.verdict) + " where its figures make " +
           word_of(decided));
}

// The verdict words of `submission` are the judge's and its tests' causes the jail's: an unknown
// verdict would read back as JE, an unknown cause as none.
void check_words(const nlohmann::json& submission, const std::string& part) {
  const auto unknown = [](const nlohmann::json& object) {
    return object.is_object() && object.contains("verdict") && object["verdict"].is_string() &&
           !verdict_of(object["verdict"].get<std::string>());
  };
  bool any_unknown = unknown(submission);
  std::string unknown_cause;
  if (submission.is_object() && submission.contains("tests") && submission["tests"].is_array())
    for (const nlohmann::json& test : submission["tests"]) {
      any_unknown = any_unknown || unknown(test);
      if (test.is_object() && test.contains("cause") && test["cause"].is_string() &&
          !run_report::cause_of(test["cause"].get<std::string>()))
        unknown_cause = test["cause"].get<std::string>();
    }
  if (any_unknown) throw MergeError(part + ": a verdict that is none of the judge's");
  if (!unknown_cause.empty())
    throw MergeError(part + ": an unknown cause \"" + unknown_cause + "\"");
}

// Adds the results of `document`, the part `part`, to `merged`, whose head is that of
// `first_part` unless `part` is the first.
void add_part(nlohmann::json document, const std::string& part, const std::string& first_part,
              MergedParts& merged) {
  nlohmann::json head = document;
  head.erase("submissions");
  if (part == first_part)
    merged.head = head;
  else if (head != merged.head)
    throw MergeError(difference(head, merged.head, part, first_part));
  for (const nlohmann::json& submission : document["submissions"]) {
    check_words(submission, part);
    SourceResult result;
    try {
      result = from_json(submission);
    } catch (const nlohmann::json::exception&) {
      throw MergeError(part + ": a submission that is no judge's result");
    }
    check_result(result, head["problem"], part);
    merged.results.push_back(std::move(result));
  }
}

}  // namespace

MergedParts merge_parts(const std::vector<std::string>& parts) {
  MergedParts merged;
  for (const std::string& part : parts) add_part(read_part(part), part, parts.at(0), merged);
  return merged;
}

std::vector<BatchSource> read_batch_sources(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw MergeError(file + ": cannot be read");
  std::vector<BatchSource> sources;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    const size_t tab = line.find('\t');
    sources.push_back({line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1)});
  }
  if (sources.empty()) throw MergeError(file + ": lists no source");
  return sources;
}

MergedParts merge_batch(const std::vector<BatchSource>& sources,
                        const std::vector<std::string>& parts, std::vector<std::string>& unread) {
  MergedParts read;
  std::string first_part;
  for (const std::string& part : parts) {
    nlohmann::json document;
    try {
      document = read_part(part);
    } catch (const MergeError& error) {
      unread.emplace_back(error.what());
      continue;
    }
    if (first_part.empty()) first_part = part;
    add_part(std::move(document), part, first_part, read);
  }
  // Each source's results in the order the parts give them: a source listed twice was judged
  // twice.
  std::map<std::string, std::deque<SourceResult>> by_source;
  for (SourceResult& result : read.results) by_source[result.source].push_back(std::move(result));
  MergedParts merged;
  merged.head = first_part.empty() ? nlohmann::json{{"problem", nullptr}} : read.head;
  for (const BatchSource& source : sources) {
    std::deque<SourceResult>& results = by_source[source.path];
    if (!results.empty()) {
      merged.results.push_back(std::move(results.front()));
      results.pop_front();
      continue;
    }
    SourceResult missing;
    missing.source = source.path;
    missing.judge_error = "no part reports it";
    if (!source.where.empty()) missing.judge_error.append(": ").append(source.where);
    merged.results.push_back(std::move(missing));
  }
  for (const auto& entry : by_source) {
    if (entry.second.empty()) continue;
    const std::string& path = entry.first;
    const bool listed = std::any_of(sources.begin(), sources.end(),
                                    [&path](const BatchSource& s) { return s.path == path; });
    throw MergeError(
        "a part reports " + path +
        (listed ? " more often than the batch lists it" : ", which the batch does not list"));
  }
  return merged;
}

}  // namespace judge
