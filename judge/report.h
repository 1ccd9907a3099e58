// The judge's reports: a table for people, JSON for programs, JUnit XML for CI systems.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "results.h"

namespace judge {

nlohmann::json to_json(const SourceResult& result);
SourceResult from_json(const nlohmann::json& json);

// {"submissions": [...]} of `results`, in the order given.
nlohmann::json json_report(const std::vector<SourceResult>& results);

// A table per source (test, verdict, time, memory) and a summary line.
std::string table_report(const std::vector<SourceResult>& results);

// A test suite per source, a test case per test, a failure for each test not accepted.
std::string junit_report(const std::vector<SourceResult>& results);

}  // namespace judge
