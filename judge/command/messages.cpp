#include "messages.h"

#include <cstdio>

namespace judge {

int fail(int status, const std::string& message) {
  say(message);
  return status;
}

void warn(const std::string& message) { say("warning: " + message); }

void say(const std::string& message) {
  std::fprintf(stderr, "docker-trelvik-judge: %s\n", message.c_str());
}

}  // namespace judge
