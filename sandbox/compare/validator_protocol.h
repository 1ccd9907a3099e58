// The default output validator as the problem package format's validator protocol has a
// validator work: the program's output on a stream, the input, the answer and the feedback
// directory by path, the flags after them; the verdict as an exit status.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace judge {

constexpr int validator_accepted = 42;
constexpr int validator_wrong_answer = 43;
constexpr int validator_failed = 1;

// Judges `output` against the answer; `args` are INPUT ANSWER FEEDBACK_DIR [FLAG...]. Returns
// 42 when it matches, 43 when not (the first difference in FEEDBACK_DIR/judgemessage.txt, which
// is removed first whatever the verdict, so an earlier test's never passes for this one's), 1
// with a line on standard error when it could not judge (bad flags, an unreadable answer).
int validate_output(std::istream& output, const std::vector<std::string>& args);

}  // namespace judge
