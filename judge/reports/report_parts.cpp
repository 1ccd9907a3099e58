#include "report_parts.h"

#include <cstdio>

#include "byte_text.h"

namespace judge::report_parts {

std::string xml_escaped(const std::string& text) {
  std::string escaped;
  for (const unsigned char c : text) {
    if (c == '&')
      escaped += "&amp;";
    else if (c == '<')
      escaped += "&lt;";
    else if (c == '>')
      escaped += "&gt;";
    else if (c == '"')
      escaped += "&quot;";
    else if (c < 0x20 && c != '\n' && c != '\t')
      escaped += "?";  // not allowed in XML 1.0
    else
      escaped += static_cast<char>(c);
  }
  return escaped;
}

std::string one_line(const std::string& text) { return shown(text, false); }
std::string lines(const std::string& text) { return shown(text, true); }

std::array<NamedExcerpt, 3> excerpts_of(const TestResult& test) {
  return {{{"stderr", &test.stderr_excerpt},
           {"output", &test.output_excerpt},
           {"answer", &test.answer_excerpt}}};
}

std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace judge::report_parts
