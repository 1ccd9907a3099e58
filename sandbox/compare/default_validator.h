// The problem package format's default output validator: compares a program's output with the
// answer token by token, with the flags the format defines. Pure: the bytes in, the judgement
// out.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace judge {

struct ValidatorFlags {
  bool case_sensitive = false;
  bool space_change_sensitive = false;
  std::optional<double> relative_tolerance;
  std::optional<double> absolute_tolerance;
};

// The flags of `args` ("case_sensitive", "float_tolerance 1e-6", ...); an unknown word, a
// tolerance without a number, or one given twice sets `error` and returns what was read.
ValidatorFlags parse_validator_flags(const std::vector<std::string>& args, std::string& error);

struct Judgement {
  bool accepted = false;
  std::string message;  // why not, for the judge: the first difference
};

Judgement compare_output(const std::string& output, const std::string& answer,
                         const ValidatorFlags& flags);

}  // namespace judge
