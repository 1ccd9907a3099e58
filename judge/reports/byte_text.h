// Text that a submission, a package or a file system made: any bytes, UTF-8 or not. How the
// reports carry it (JSON: exactly, in valid UTF-8) and show it to people (escaped, one look per
// byte string).
#pragma once

#include <cstddef>
#include <string>

namespace judge {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at `i` of `text`, or 0 where
// none does: overlong forms, surrogates and code points past U+10FFFF are none.
size_t utf8_length_at(const std::string& text, size_t i);

// `bytes` as valid UTF-8 from which bytes_of gives them back exactly: well-formed UTF-8 stays as
// it is, and every other byte B (0x80 to 0xff) becomes the private-use character U+10FF00 + B.
// The characters U+10FF80 to U+10FFFF that `bytes` itself holds are carried byte by byte the same
// way, so no carried text stands for two byte strings.
std::string carried(const std::string& bytes);
// The bytes that `text`, made by carried, stands for.
std::string bytes_of(const std::string& text);

// `bytes` as a terminal or a page may show them: valid UTF-8 but for control characters, written
// as \xNN (C0, DEL) or \u{NN} (C1), and bytes that are no UTF-8, written as \xNN. Line ends and
// tabs stay where `keep_lines` says so. Nothing a submission or a package wrote can move the
// cursor, change colours or retitle the window.
std::string shown(const std::string& bytes, bool keep_lines);
// A name (a source's, a test's) as shown on one line, its backslashes doubled: two names that
// differ in a byte never look the same ("l\xe8a.cpp" is the byte 0xe8, "l\\xe8a.cpp" the four
// characters).
std::string shown_name(const std::string& name);

}  // namespace judge
