// trelvik-compare: the default output validator of the problem package format, as a program
// that speaks the format's validator protocol.
//
//   trelvik-compare INPUT ANSWER FEEDBACK_DIR [FLAG...] < OUTPUT
//
// Exit status: 42 when OUTPUT matches ANSWER under the flags, 43 when it does not (the first
// difference goes to FEEDBACK_DIR/judgemessage.txt), anything else when it could not judge.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "default_validator.h"

namespace {

constexpr int accepted = 42;
constexpr int wrong_answer = 43;
constexpr int failed = 1;

// Reads `in` whole; false when it cannot be read.
bool read_all(std::istream& in, std::string& text) {
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: trelvik-compare INPUT ANSWER FEEDBACK_DIR [FLAG...] < OUTPUT\n");
    return failed;
  }
  const std::string message_file = std::string(argv[3]) + "/judgemessage.txt";
  std::remove(message_file.c_str());  // one of an earlier test's must not pass for this one's
  std::string error;
  const judge::ValidatorFlags flags =
      judge::parse_validator_flags(std::vector<std::string>(argv + 4, argv + argc), error);
  if (!error.empty()) {
    std::fprintf(stderr, "trelvik-compare: %s\n", error.c_str());
    return failed;
  }
  std::ifstream answer_file(argv[2], std::ios::binary);
  std::string answer, output;
  if (!answer_file || !read_all(answer_file, answer)) {
    std::fprintf(stderr, "trelvik-compare: %s: cannot be read\n", argv[2]);
    return failed;
  }
  std::ios::sync_with_stdio(false);
  if (!read_all(std::cin, output)) {
    std::fprintf(stderr, "trelvik-compare: the output cannot be read\n");
    return failed;
  }
  const judge::Judgement judgement = judge::compare_output(output, answer, flags);
  if (judgement.accepted) return accepted;
  std::ofstream(message_file) << judgement.message << "\n";
  return wrong_answer;
}
