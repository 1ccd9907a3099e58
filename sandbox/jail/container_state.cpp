#include "container_state.h"

#include <sys/stat.h>

#include <fstream>

namespace container_state {

std::string problem(const std::string& proc, const std::string& dev) {
  std::ifstream comm(proc + "/1/comm");
  std::string first;
  std::getline(comm, first);
  if (first != "trelvik-init")
    return "the container's first process is " + (first.empty() ? "unknown" : first) +
           ", not trelvik-init: orphans would not be reaped, nor an abandoned container ended";
  // Pseudo-terminals and message queues are counted for the whole host.
  for (const char* name : {"/pts/ptmx", "/mqueue"}) {
    const std::string path = dev + name;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
      return path + " is open to every user";
  }
  return "";
}

}  // namespace container_state
