// trelvik-compare: the default output validator of the problem package format, as a program
// that speaks the format's validator protocol.
//
//   trelvik-compare INPUT ANSWER FEEDBACK_DIR [FLAG...] < OUTPUT
//   trelvik-compare --serve
//
// Exit status: 42 when OUTPUT matches ANSWER under the flags, 43 when it does not (the first
// difference goes to FEEDBACK_DIR/judgemessage.txt), anything else when it could not judge.
//
// --serve judges one request after another, so that a judge's run of many tests starts it once:
// each request on standard input is the number of fields that follow, then OUTPUT, INPUT,
// ANSWER, FEEDBACK_DIR and the flags, each field ended by a NUL byte (so that any field, an
// empty one too, stands as it is); each answer on standard output is the status the call above
// would end with, on a line of its own. It ends at the end of its input, or at a request it
// cannot read (its caller then reads no answer and knows).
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

// Judges `output` against the answer file; `args` are INPUT ANSWER FEEDBACK_DIR [FLAG...].
int judge_output(std::istream& output_in, const std::vector<std::string>& args) {
  const std::string message_file = args[2] + "/judgemessage.txt";
  std::remove(message_file.c_str());  // one of an earlier test's must not pass for this one's
  std::string error;
  const judge::ValidatorFlags flags =
      judge::parse_validator_flags(std::vector<std::string>(args.begin() + 3, args.end()), error);
  if (!error.empty()) {
    std::fprintf(stderr, "trelvik-compare: %s\n", error.c_str());
    return failed;
  }
  std::ifstream answer_file(args[1], std::ios::binary);
  std::string answer, output;
  if (!answer_file || !read_all(answer_file, answer)) {
    std::fprintf(stderr, "trelvik-compare: %s: cannot be read\n", args[1].c_str());
    return failed;
  }
  if (!read_all(output_in, output)) {
    std::fprintf(stderr, "trelvik-compare: the output cannot be read\n");
    return failed;
  }
  const judge::Judgement judgement = judge::compare_output(output, answer, flags);
  if (judgement.accepted) return accepted;
  std::ofstream(message_file) << judgement.message << "\n";
  return wrong_answer;
}

// The next request's fields; false at the end of the input or for a request that is none.
bool next_request(std::vector<std::string>& fields) {
  fields.clear();
  std::string count;
  if (!std::getline(std::cin, count, '\0') || count.empty() || count.size() > 4 ||
      count.find_first_not_of("0123456789") != std::string::npos)
    return false;
  for (long left = std::stol(count); left > 0; --left) {
    std::string field;
    if (!std::getline(std::cin, field, '\0')) return false;
    fields.push_back(std::move(field));
  }
  return true;
}

int serve() {
  std::vector<std::string> fields;
  while (next_request(fields)) {
    int status = failed;
    if (fields.size() >= 4) {
      std::remove((fields[3] + "/judgemessage.txt").c_str());
      std::ifstream output(fields[0], std::ios::binary);
      if (output) status = judge_output(output, {fields.begin() + 1, fields.end()});
    }
    std::printf("%d\n", status);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  std::ios::sync_with_stdio(false);
  if (argc == 2 && std::string(argv[1]) == "--serve") return serve();
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: trelvik-compare INPUT ANSWER FEEDBACK_DIR [FLAG...] < OUTPUT\n"
                 "       trelvik-compare --serve\n");
    return failed;
  }
  return judge_output(std::cin, std::vector<std::string>(argv + 1, argv + argc));
}
