// Inputs that the input validators must refuse: each a sample's input broken in one way that a
// strict format never allows (a token more, a leading zero, no final line end, a byte that is
// not ASCII, ...). A validator that accepts one checks less than the problem says.
#pragma once

#include <string>
#include <vector>

#include "problem.h"
#include "step_report.h"

namespace judge {

struct Mutation {
  std::string what;  // "a trailing token", ...
  std::string text;  // the broken input
};

// The ways `input` can be broken, each different from it; none where `input` is empty.
std::vector<Mutation> mutations_of(const std::string& input);

// A bad input made from a test: the test as it is but for its input (a file under `dir`) and
// its name, "NAME with WHAT".
struct BadInput {
  Test test;
  std::string mutation;  // what was broken
  std::string from;      // the test it was made from
};

// The bad inputs made from the first `samples` samples of `problem` (from its first test where
// it has none), every mutation of each, written under `dir`. Throws std::runtime_error when one
// cannot be written.
std::vector<BadInput> bad_inputs_of(const Problem& problem, const std::string& dir,
                                    size_t samples = 3);

// The bad inputs that every input validator accepted: `validations` each ran over the problem's
// `tests` tests and then `bad`, in that order. Each validation is left as if it had run over the
// problem's tests alone. A validator that could not run on a bad input says nothing of it.
std::vector<const BadInput*> accepted_by_all(std::vector<InputValidation>& validations,
                                             size_t tests, const std::vector<BadInput>& bad);

}  // namespace judge
