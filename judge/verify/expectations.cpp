#include "expectations.h"

#include <fnmatch.h>
#include <yaml-cpp/yaml.h>

#include "directories.h"
#include "problem.h"

namespace judge {
namespace {

// The keys of a rule; any other key of a glob's map names test groups.
const std::set<std::string> rule_keys = {"permitted", "required", "message", "score",
                                         "use_for_time_limit"};
// Keys about the submission, not what it must show.
const std::set<std::string> submission_keys = {"language", "entrypoint", "authors",
                                               "model_solution"};

// `glob` with each {a,b} spelt out.
std::vector<std::string> expand_braces(const std::string& glob) {
  const size_t open = glob.find('{');
  const size_t close = open == std::string::npos ? open : glob.find('}', open);
  if (close == std::string::npos) return {glob};
  std::vector<std::string> expanded;
  const std::string head = glob.substr(0, open), tail = glob.substr(close + 1);
  const std::string choices = glob.substr(open + 1, close - open - 1);
  for (size_t start = 0;;) {
    const size_t comma = choices.find(',', start);
    for (const std::string& rest : expand_braces(tail))
      expanded.push_back(std::string(head).append(choices, start, comma - start).append(rest));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return expanded;
}

std::set<Verdict> verdicts_in(const YAML::Node& node, const std::string& file,
                              const std::string& key) {
  std::set<Verdict> verdicts;
  try {
    for (const std::string& word : node.as<std::vector<std::string>>()) {
      const std::optional<Verdict> verdict = verdict_of(word);
      if (!verdict)
        throw ProblemError(file,
                           std::string(key).append(": ").append(word).append(" is no verdict"));
      verdicts.insert(*verdict);
    }
  } catch (const YAML::Exception&) {
    throw ProblemError(file, key + " must be a list of verdicts");
  }
  return verdicts;
}

// Sets what `node` (a glob's map, or a group's within it) says over `rule`.
void read_rule(const YAML::Node& node, const std::string& file, const std::string& where,
               Rule& rule) {
  if (node["permitted"]) rule.permitted = verdicts_in(node["permitted"], file, where + "permitted");
  if (node["required"]) rule.required = verdicts_in(node["required"], file, where + "required");
  if (node["message"]) rule.message = node["message"].as<std::string>();
}

// submissions.yaml's text as YAML; nothing for an empty file.
YAML::Node loaded(const std::string& yaml_text, const std::string& file) {
  try {
    return yaml_text.empty() ? YAML::Node() : YAML::Load(yaml_text);
  } catch (const YAML::Exception& error) {
    throw ProblemError(file, std::string("malformed: ") + error.what());
  }
}

std::string words_of(const std::set<Verdict>& verdicts) {
  std::string text;
  for (const Verdict verdict : verdicts)
    text += (text.empty() ? "" : ", ") + std::string(word_of(verdict));
  return "[" + text + "]";
}

}  // namespace

Verdict as_promised(Verdict verdict, const std::set<Verdict>& promised) {
  if (verdict == Verdict::MLE && promised.count(Verdict::MLE) == 0 &&
      promised.count(Verdict::RTE) != 0)
    return Verdict::RTE;
  return verdict;
}

bool glob_matches(const std::string& glob, const std::string& path) {
  for (const std::string& pattern : expand_braces(glob))
    for (size_t end = 0; end != std::string::npos;) {
      end = path.find('/', end + 1);
      if (fnmatch(pattern.c_str(), path.substr(0, end).c_str(), FNM_PATHNAME | FNM_PERIOD) == 0)
        return true;
    }
  return false;
}

std::vector<Rule> rules_for(const std::string& path, const std::string& yaml_text,
                            const std::string& file) {
  const YAML::Node yaml = loaded(yaml_text, file);
  if (yaml && !yaml.IsNull() && !yaml.IsMap()) throw ProblemError(file, "is not a map");
  std::vector<Rule> rules;
  const std::string directory = path.substr(0, path.find('/'));
  if (const DirectoryPromise* promised = promise_of(directory); promised != nullptr) {
    Rule rule{"", promised->permitted, promised->required, "", directory + "/"};
    if (yaml && yaml[directory]) {
      read_rule(yaml[directory], file, directory + ": ", rule);
      rule.from = "submissions.yaml " + directory;
    }
    rules.push_back(rule);
  }
  if (!yaml || !yaml.IsMap()) return rules;
  for (const auto& entry : yaml) {
    const std::string glob = entry.first.as<std::string>();
    if (glob == directory || !glob_matches(glob, path)) continue;
    if (!entry.second.IsMap()) throw ProblemError(file, glob + ": is not a map");
    Rule whole{"", {}, {}, "", "submissions.yaml " + glob};
    read_rule(entry.second, file, glob + ": ", whole);
    if (!whole.permitted.empty() || !whole.required.empty() || !whole.message.empty())
      rules.push_back(whole);
    for (const auto& group : entry.second) {
      const std::string key = group.first.as<std::string>();
      if (rule_keys.count(key) != 0 || submission_keys.count(key) != 0) continue;
      const std::string where = std::string(glob).append(": ").append(key).append(": ");
      if (!group.second.IsMap()) throw ProblemError(file, where + "is not a map");
      Rule rule{
          key, {}, {}, "", std::string("submissions.yaml ").append(glob).append(" ").append(key)};
      read_rule(group.second, file, where, rule);
      rules.push_back(rule);
    }
  }
  return rules;
}

std::optional<bool> sets_time_limit(const std::string& path, const std::string& yaml_text,
                                    const std::string& file) {
  const YAML::Node yaml = loaded(yaml_text, file);
  std::optional<bool> said;
  if (!yaml || !yaml.IsMap()) return said;
  for (const auto& entry : yaml) {
    const std::string glob = entry.first.as<std::string>();
    if (!glob_matches(glob, path) || !entry.second.IsMap()) continue;
    const YAML::Node use = entry.second["use_for_time_limit"];
    if (!use) continue;
    const std::string value = use.IsScalar() ? use.Scalar() : "";
    if (value == "lower")
      said = true;
    else if (value == "upper" || value == "false")
      said = false;
    else
      throw ProblemError(file, glob + ": use_for_time_limit: must be false, lower or upper");
  }
  return said;
}

std::string broken_rule(const std::vector<Rule>& rules, const SourceResult& result) {
  for (const Rule& rule : rules) {
    if (result.tests.empty())
      return std::string("it ran no test (") + word_of(result.verdict) + "), which " + rule.from +
             " does not allow";
    bool any = false, required_met = false, message_met = false;
    for (const TestResult& test : result.tests) {
      if (!rule.tests.empty() && !glob_matches(rule.tests, test.name)) continue;
      any = true;
      if (!rule.permitted.empty() &&
          rule.permitted.count(as_promised(test.verdict, rule.permitted)) == 0)
        return test.name + " is " + word_of(test.verdict) + ", which " + rule.from +
               " does not permit (" + words_of(rule.permitted) + ")";
      required_met =
          required_met || rule.required.count(as_promised(test.verdict, rule.required)) != 0;
      message_met = message_met || test.feedback.find(rule.message) != std::string::npos;
    }
    if (any && !rule.required.empty() && !required_met)
      return "no test is " + words_of(rule.required) + ", as " + rule.from + " requires";
    if (any && !rule.message.empty() && !message_met)
      return "no test's feedback says \"" + rule.message + "\", as " + rule.from + " requires";
  }
  return "";
}

}  // namespace judge
