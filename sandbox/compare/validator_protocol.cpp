#include "validator_protocol.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "default_validator.h"

namespace judge {
namespace {

// Reads `in` whole; false when it cannot be read.
bool read_all(std::istream& in, std::string& text) {
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int validate_output(std::istream& output, const std::vector<std::string>& args) {
  if (args.size() < 3) {
    std::fprintf(stderr, "trelvik-compare: INPUT ANSWER FEEDBACK_DIR are wanted\n");
    return validator_failed;
  }
  const std::string message_file = args[2] + "/judgemessage.txt";
  std::remove(message_file.c_str());
  std::string error;
  const ValidatorFlags flags =
      parse_validator_flags(std::vector<std::string>(args.begin() + 3, args.end()), error);
  if (!error.empty()) {
    std::fprintf(stderr, "trelvik-compare: %s\n", error.c_str());
    return validator_failed;
  }
  std::ifstream answer_file(args[1], std::ios::binary);
  std::string answer, text;
  if (!answer_file || !read_all(answer_file, answer)) {
    std::fprintf(stderr, "trelvik-compare: %s: cannot be read\n", args[1].c_str());
    return validator_failed;
  }
  if (!read_all(output, text)) {
    std::fprintf(stderr, "trelvik-compare: the output cannot be read\n");
    return validator_failed;
  }
  const Judgement judgement = compare_output(text, answer, flags);
  if (judgement.accepted) return validator_accepted;
  std::ofstream(message_file) << judgement.message << "\n";
  return validator_wrong_answer;
}

}  // namespace judge
