#include "results.h"

namespace judge {
namespace {

std::string fact(const std::map<std::string, std::string>& facts, const std::string& key) {
  const auto found = facts.find(key);
  return found == facts.end() ? "" : found->second;
}

}  // namespace

std::string test_verdict(const std::map<std::string, std::string>& facts) {
  const std::string status = fact(facts, "status");
  if (status.empty() || status == "126") return "JE";  // the sandbox did not hold
  const std::string cause = fact(facts, "cause");
  if (cause == "cpu" || cause == "wall") return "TLE";
  if (cause == "memory") return "MLE";
  if (cause == "file_size") return "OLE";
  if (!cause.empty() || fact(facts, "exit") != "0") return "RTE";
  const std::string validator = fact(facts, "validator");
  if (validator == "42") return "AC";
  if (validator == "43") return "WA";
  return "JE";
}

std::string source_verdict(const std::vector<TestResult>& tests) {
  for (const TestResult& test : tests)
    if (test.verdict != "AC") return test.verdict;
  return "AC";
}

}  // namespace judge
