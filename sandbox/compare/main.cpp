// trelvik-compare: the default output validator of the problem package format, as a program
// that speaks the format's validator protocol.
//
//   trelvik-compare INPUT ANSWER FEEDBACK_DIR [FLAG...] < OUTPUT
//
// Exit status: 42 when OUTPUT matches ANSWER under the flags, 43 when it does not (the first
// difference goes to FEEDBACK_DIR/judgemessage.txt), anything else when it could not judge.
// The judge's run step judges in its own process with the same code (trelvik-run-tests).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "validator_protocol.h"

int main(int argc, char* argv[]) {
  std::ios::sync_with_stdio(false);
  if (argc < 4) {
    std::fprintf(stderr, "usage: trelvik-compare INPUT ANSWER FEEDBACK_DIR [FLAG...] < OUTPUT\n");
    return judge::validator_failed;
  }
  return judge::validate_output(std::cin, std::vector<std::string>(argv + 1, argv + argc));
}
