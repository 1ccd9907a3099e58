// trelvik-checktestdata PROGRAM        checks standard input against the checktestdata program
//                                      PROGRAM: 42 when it is valid, else 43 with where and why
//                                      on standard output, as an input validator answers
// trelvik-checktestdata --check PROGRAM  reads PROGRAM only: 0, or 1 with its fault
// A fault of the program (its syntax, or one the input reaches) is status 1 and its line.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "check.h"

namespace {

constexpr int input_valid = 42, input_invalid = 43, program_fault = 1;

bool read_file(std::istream& in, std::string& text) {
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return !in.bad();
}

}  // namespace

int main(int argc, char* argv[]) {
  const bool check_only = argc == 3 && std::string(argv[1]) == "--check";
  if (argc != 2 && !check_only) {
    std::fprintf(stderr, "usage: trelvik-checktestdata [--check] PROGRAM < INPUT\n");
    return 2;
  }
  const std::string path = argv[argc - 1];
  std::ifstream file(path, std::ios::binary);
  std::string text, input;
  if (!file || !read_file(file, text)) {
    std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
    return program_fault;
  }
  try {
    const checktestdata::Block program = checktestdata::parse(text);
    if (check_only) return 0;
    if (!read_file(std::cin, input)) {
      std::fprintf(stderr, "the input cannot be read\n");
      return program_fault;
    }
    const checktestdata::Verdict verdict = checktestdata::check(program, input);
    if (verdict.valid) return input_valid;
    std::printf("%s\n", verdict.why.c_str());
    return input_invalid;
  } catch (const checktestdata::ProgramError& error) {
    std::printf("%s: %s\n", path.c_str(), error.what());
    return program_fault;
  }
}
