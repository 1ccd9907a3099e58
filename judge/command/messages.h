// The judge's own lines on standard error: every one starts with its name, a warning says so.
#pragma once

#include <string>

namespace judge {

// Says "docker-trelvik-judge: MESSAGE" and returns `status`, for `return fail(2, ...)`.
int fail(int status, const std::string& message);
// Says "docker-trelvik-judge: warning: MESSAGE".
void warn(const std::string& message);
// Says "docker-trelvik-judge: MESSAGE": what the judge did, no fault.
void say(const std::string& message);

}  // namespace judge
