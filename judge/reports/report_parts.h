// What the report writers share and nobody else needs: figures with a fixed number of decimals,
// text escaped for one line or many, and for XML.
#pragma once

#include <array>
#include <string>

#include "results.h"

namespace judge::report_parts {

std::string fixed(double value, int decimals);
// Text as shown on one line, or keeping its lines (see byte_text's shown).
std::string one_line(const std::string& text);
std::string lines(const std::string& text);
// Text for XML 1.0: its five specials escaped, and the control characters it cannot carry.
std::string xml_escaped(const std::string& text);

// What a test kept of the program's run, each named as the reports name it, in their order: its
// standard error, its output, the answer beside it.
struct NamedExcerpt {
  const char* name;
  const std::string* text;
};
std::array<NamedExcerpt, 3> excerpts_of(const TestResult& test);

}  // namespace judge::report_parts
