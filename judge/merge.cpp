/*
 * Joins the JSON reports of separately judged parts into one head and one list of results, along
 * two paths that share read_part and add_part. merge_parts appends the results part after part and
 * lets the first failure end the merge. merge_batch passes over parts that read_part rejects, then
 * deals the results out in the order of a given source list, such as read_batch_sources returns.
 * In both, the first part read sets the head that the later ones must equal, so it has to go
 * through add_part before them.
 */
#include "merge.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <map>

#include "report.h"

namespace judge {
namespace {

// The document in `part`: an object with "problem" and "submissions" (an array).
nlohmann::json read_part(const std::string& part) {
  std::ifstream in(part);
  if (!in) throw MergeError(part + ": cannot be read");
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception&) {
    throw MergeError(part + ": no JSON document");
  }
  // The checks rely on running left to right: [] is reached only once the document is an object
  // holding both members, since on a non-const object it would add a missing one as null.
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
    // If a.json has time_limit 2 and b.json has 3, this stops at "b.json: judged with
    // problem.time_limit 3, where a.json has 2", even when the digests differ too.
    for (const std::string& key : keys) {
      // [] on a const object requires the key to exist, so contains is asked first on both sides.
      if (!expected.contains(key)) continue;
      const nlohmann::json& value = expected[key];
      if (!problem.contains(key) || problem[key] != value)
        return judged_with(part, key, problem.contains(key) ? problem[key].dump() : "missing")
            .append(", where ")
            .append(first_part)
            .append(" has ")
            .append(value.dump());
    }
    // The loop above walks the first part's members, so one that only this part has is still to be
    // found.
    for (const auto& item : problem.items())
      if (!expected.contains(item.key()))
        return judged_with(part, item.key(), item.value().dump())
            .append(", which ")
            .append(first_part)
            .append(" has not");
  }
  // Reached when a "problem" is no object, or when both agree and the heads differ in some other
  // member.
  return part + ": of another problem or other settings than " + first_part;
}

// Adds the results of `document`, the part `part`, to `merged`, whose head is that of
// `first_part` unless `part` is the first.
void add_part(nlohmann::json document, const std::string& part, const std::string& first_part,
              MergedParts& merged) {
  nlohmann::json head = document;
  head.erase("submissions");
  // The first part is known by its name, so naming it again sets the same head and appends its
  // results once more.
  if (part == first_part)
    merged.head = head;
  else if (head != merged.head)
    throw MergeError(difference(head, merged.head, part, first_part));
  for (const nlohmann::json& submission : document["submissions"]) {
    try {
      merged.results.push_back(from_json(submission));
    } catch (const nlohmann::json::exception&) {
      throw MergeError(part + ": a submission that is no judge's result");
    }
  }
}

}  // namespace

MergedParts merge_parts(const std::vector<std::string>& parts) {
  MergedParts merged;
  // at(0) is evaluated inside the loop only, so an empty list gives an empty merge instead of
  // throwing.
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
    // Only the first tab splits: "a.cpp\ttask 2" gives "a.cpp" and "task 2". Without one,
    // substr(0, npos) takes the whole line as the path.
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
    // Outside the try on purpose: a part of another problem ends the merge and does not count as
    // unread.
    add_part(std::move(document), part, first_part, read);
  }
  // Each source's results in the order the parts give them: a source listed twice was judged
  // twice.
  std::map<std::string, std::deque<SourceResult>> by_source;
  for (SourceResult& result : read.results) by_source[result.source].push_back(std::move(result));
  MergedParts merged;
  merged.head = first_part.empty() ? nlohmann::json{{"problem", nullptr}} : read.head;
  for (const BatchSource& source : sources) {
    // [] leaves an empty queue for a source without results, which the last loop has to skip.
    std::deque<SourceResult>& results = by_source[source.path];
    // For a batch listing a, b, a and a single result for a, the first row takes it and the third
    // becomes a judge error.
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
  // Whatever is still queued found no row: with a.cpp listed once and reported twice, one result
  // remains and the merge fails rather than drop it.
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
