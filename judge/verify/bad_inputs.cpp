#include "bad_inputs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace judge {
namespace fs = std::filesystem;
namespace {

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Where the first token that is an integer starts, or npos.
size_t first_integer(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_space(text[at])) ++at;
    size_t end = at;
    while (end < text.size() && !is_space(text[end])) ++end;
    size_t digits = at + (text[at] == '-' ? 1 : 0);
    bool integer = digits < end;
    for (size_t i = digits; i < end; ++i)
      integer = integer && std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (integer) return digits;
    at = end;
  }
  return std::string::npos;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<Mutation> mutations_of(const std::string& input) {
  if (input.empty()) return {};
  std::vector<Mutation> all;
  const size_t line_end = input.find('\n');
  all.push_back({"a trailing token", input + (input.back() == '\n' ? "" : "\n") + "1\n"});
  if (const size_t at = first_integer(input); at != std::string::npos)
    all.push_back({"a leading zero", input.substr(0, at) + "0" + input.substr(at)});
  if (input.back() == '\n')
    all.push_back({"no line end at the end", input.substr(0, input.size() - 1)});
  else
    all.push_back({"an empty line at the end", input + "\n\n"});
  all.push_back({"a space at the start", " " + input});
  if (line_end != std::string::npos)
    all.push_back(
        {"a space at the end of a line", input.substr(0, line_end) + " " + input.substr(line_end)});
  if (line_end != std::string::npos) {
    std::string crlf;
    for (const char c : input) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    all.push_back({"Windows line ends", crlf});
  }
  if (const size_t space = input.find(' '); space != std::string::npos)
    all.push_back({"a tab for a space", input.substr(0, space) + "\t" + input.substr(space + 1)});
  // Bytes past ASCII: a byte order mark, as editors on other systems write, and a character of
  // another alphabet in the first token.
  all.push_back({"a UTF-8 byte order mark", "\xef\xbb\xbf" + input});
  const size_t token = input.find_first_not_of(" \n\t\r");
  if (token != std::string::npos)
    all.push_back(
        {"a byte that is not ASCII", input.substr(0, token) + "\xc3\xa9" + input.substr(token)});
  all.push_back({"an empty input", ""});
  return all;
}

std::vector<BadInput> bad_inputs_of(const Problem& problem, const std::string& dir,
                                    size_t samples) {
  std::vector<const Test*> sources;
  for (const Test& test : problem.tests)
    if (test.name.rfind("sample/", 0) == 0 && sources.size() < samples) sources.push_back(&test);
  if (sources.empty() && !problem.tests.empty()) sources.push_back(&problem.tests.front());
  std::vector<BadInput> bad;
  fs::create_directories(dir);
  for (const Test* source : sources) {
    for (const Mutation& mutation : mutations_of(read_all(source->input))) {
      BadInput input{*source, mutation.what, source->name};
      input.test.name = source->name + " with " + mutation.what;
      input.test.input = (fs::path(dir) / (std::to_string(bad.size()) + ".in")).string();
      std::ofstream out(input.test.input, std::ios::binary);
      out << mutation.text;
      out.close();
      if (!out) throw std::runtime_error(input.test.input + ": a bad input could not be written");
      bad.push_back(std::move(input));
    }
  }
  return bad;
}

std::vector<const BadInput*> accepted_by_all(std::vector<InputValidation>& validations,
                                             size_t tests, const std::vector<BadInput>& bad) {
  // Of each bad input, how many validators ran on it and how many of them accepted it.
  std::vector<size_t> ran(bad.size(), 0), accepted(bad.size(), 0);
  for (InputValidation& validation : validations) {
    std::set<std::string> refused;
    auto& invalid = validation.invalid;
    for (auto entry = invalid.begin(); entry != invalid.end();) {
      const bool made = std::any_of(bad.begin(), bad.end(), [&](const BadInput& input) {
        return input.test.name == entry->first;
      });
      if (made) {
        refused.insert(entry->first);
        entry = invalid.erase(entry);
      } else {
        ++entry;
      }
    }
    for (size_t i = 0; i < bad.size() && tests + i < validation.checked; ++i) {
      ++ran[i];
      if (refused.count(bad[i].test.name) == 0) ++accepted[i];
    }
    if (validation.checked > tests) validation.checked = tests;
  }
  std::vector<const BadInput*> all_accepted;
  for (size_t i = 0; i < bad.size(); ++i)
    if (ran[i] > 0 && accepted[i] == ran[i]) all_accepted.push_back(&bad[i]);
  return all_accepted;
}

}  // namespace judge
