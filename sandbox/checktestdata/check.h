// Checks an input against a checktestdata program, exactly as the language says: no whitespace
// but what the program matches, integers without leading zeros or a plus, the whole input read.
#pragma once

#include <string>

#include "program.h"

namespace checktestdata {

struct Verdict {
  bool valid = false;
  std::string why;  // where the input and the program parted: its line and column, and the
                    // program's line
};

// Runs `program` over `input`. Throws ProgramError for a fault of the program that the input
// reached (a type mismatch, a division by zero, an unset variable, a bad regular expression).
Verdict check(const Block& program, const std::string& input);

}  // namespace checktestdata
