// What the report writers share and nobody else needs: how a test's end is said in a few words,
// figures with a fixed number of decimals, text escaped for one line or many and for XML.
#pragma once

#include <string>

#include "results.h"

namespace judge::report_parts {

// Why a test that was not accepted ended as it did, in a few words: the exit status or the
// signal of a run-time error, the clock of a time limit.
std::string reason_of(const TestResult& test);
std::string fixed(double value, int decimals);
// Text as shown on one line, or keeping its lines (see byte_text's shown).
std::string one_line(const std::string& text);
std::string lines(const std::string& text);
// Text for XML 1.0: its five specials escaped, and the control characters it cannot carry.
std::string xml_escaped(const std::string& text);

}  // namespace judge::report_parts
