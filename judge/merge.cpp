#include "merge.h"

#include <algorithm>
#include <fstream>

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

}  // namespace

MergedParts merge_parts(const std::vector<std::string>& parts) {
  MergedParts merged;
  for (size_t i = 0; i < parts.size(); ++i) {
    nlohmann::json document = read_part(parts[i]);
    nlohmann::json head = document;
    head.erase("submissions");
    if (i == 0)
      merged.head = head;
    else if (head != merged.head)
      throw MergeError(difference(head, merged.head, parts[i], parts[0]));
    for (const nlohmann::json& submission : document["submissions"]) {
      try {
        merged.results.push_back(from_json(submission));
      } catch (const nlohmann::json::exception&) {
        throw MergeError(parts[i] + ": a submission that is no judge's result");
      }
    }
  }
  return merged;
}

}  // namespace judge
