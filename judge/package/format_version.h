// The versions of the problem package format, and what each one names differently: where the
// output validator lies, how the time factors are given, whether the submissions' directories
// promise verdicts test by test.
#pragma once

#include <string>

namespace judge {

enum class FormatVersion { legacy, v2023_07, v2025_09 };

struct FormatTraits {
  FormatVersion version;
  const char* name;
  // The output validator's directory as this version names it, and the other version's name,
  // which packages of this version are still found to use.
  const char* output_validator_dir;
  const char* other_output_validator_dir;
  // limits.time_multiplier and limits.time_safety_margin (legacy), or limits.time_multipliers
  // with ac_to_time_limit and time_limit_to_tle; and their defaults.
  bool time_factors_in_a_map;
  double ac_to_time_limit;
  double time_limit_to_tle;
  // Each test's verdict must be among the directory's permitted ones (2025-09), not only the
  // submission's.
  bool expects_per_test;
};

const FormatTraits& traits_of(FormatVersion version);

// problem.yaml's problem_format_version: none or "legacy" (also "legacy-icpc"); "2023-07" (also
// "2023-07-draft"); "2025-09", and what comes later or is named "draft". Another value is read
// as the version its name sorts with (before 2025: 2023-07), and `known` says it was not one
// of the formats' own.
FormatVersion format_version_of(const std::string& value, bool& known);

}  // namespace judge
