// A block of the judge's run-step report: "WORDS BYTES", a line end, then BYTES bytes of a file
// the run step did not write itself (a jail's report, the program's standard error, a
// validator's feedback), and a line end.
#pragma once

#include <cstddef>
#include <string>

namespace runner {

// The block of `file`: at most `limit` of its first bytes, up to its first NUL byte (what a
// NUL ends is no text); nothing of a file that is missing, a link (never followed: the
// validator owns the directory of its feedback), or anything but a regular file (a FIFO there
// is not waited on).
std::string report_block(const std::string& words, const std::string& file, size_t limit);

// The first `limit` bytes that `fd` gives from its offset on (all of them, to its end, with
// std::string::npos).
std::string head_of(int fd, size_t limit);

// The block of `text`: at most `limit` of its first bytes, up to its first NUL byte.
std::string text_block(const std::string& words, const std::string& text, size_t limit);

}  // namespace runner
