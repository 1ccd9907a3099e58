#include "format_version.h"

namespace judge {
namespace {

constexpr FormatTraits versions[] = {
    {FormatVersion::legacy, "legacy", "output_validators", "output_validator", false, 5, 2, false},
    {FormatVersion::v2023_07, "2023-07", "output_validator", "output_validators", true, 2, 1.5,
     false},
    {FormatVersion::v2025_09, "2025-09", "output_validator", "output_validators", true, 2, 1.5,
     true},
};
static_assert(sizeof versions / sizeof versions[0] == 3, "a row for each version");

}  // namespace

const FormatTraits& traits_of(FormatVersion version) { return versions[static_cast<int>(version)]; }

FormatVersion format_version_of(const std::string& value, bool& known) {
  known = true;
  if (value.empty() || value == "legacy" || value == "legacy-icpc") return FormatVersion::legacy;
  if (value == "2023-07" || value == "2023-07-draft") return FormatVersion::v2023_07;
  if (value == "2025-09" || value == "draft") return FormatVersion::v2025_09;
  known = false;
  return value >= "2025" ? FormatVersion::v2025_09 : FormatVersion::v2023_07;
}

}  // namespace judge
