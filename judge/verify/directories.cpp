#include "directories.h"

#include <array>

namespace judge {
namespace {

using V = Verdict;

const std::array<DirectoryPromise, 8> promises = {{
    {"accepted", {V::AC}, {}, {V::AC}},
    {"wrong_answer", {V::AC, V::WA}, {V::WA}, {V::WA}},
    {"time_limit_exceeded", {V::AC, V::TLE}, {V::TLE}, {V::TLE}},
    {"run_time_error", {V::AC, V::RTE}, {V::RTE}, {V::RTE}},
    {"rejected", {}, {V::RTE, V::TLE, V::WA}, {V::WA, V::TLE, V::RTE, V::OLE, V::MLE}},
    {"brute_force", {V::AC, V::RTE, V::TLE}, {V::RTE, V::TLE}, {V::AC, V::TLE}},
    // Named by the format's earlier versions: the same pattern for their verdicts.
    {"output_limit_exceeded", {V::AC, V::OLE}, {V::OLE}, {V::OLE}},
    {"memory_limit_exceeded", {V::AC, V::MLE}, {V::MLE}, {V::MLE}},
}};

}  // namespace

const DirectoryPromise* promise_of(const std::string& name) {
  for (const DirectoryPromise& promise : promises)
    if (name == promise.name) return &promise;
  return nullptr;
}

std::vector<std::string> directory_names() {
  std::vector<std::string> names;
  names.reserve(promises.size());
  for (const DirectoryPromise& promise : promises) names.emplace_back(promise.name);
  return names;
}

}  // namespace judge
