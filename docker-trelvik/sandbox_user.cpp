#include "sandbox_user.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <numeric>
#include <random>

std::vector<uid_t> sandbox_uid_candidates(size_t count) {
  std::vector<uid_t> ids(last_sandbox_uid - first_sandbox_uid + 1);
  std::iota(ids.begin(), ids.end(), first_sandbox_uid);
  // Calls started in the same instant differ in their process ids.
  std::seed_seq seed{
      static_cast<uint64_t>(getpid()),
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  std::mt19937_64 random(seed);
  std::shuffle(ids.begin(), ids.end(), random);
  ids.resize(std::min(count, ids.size()));
  return ids;
}

std::string sandbox_container_name(uid_t uid) { return "docker-trelvik-" + std::to_string(uid); }

namespace {
const std::string uid_variable = "TRELVIK_UID=";
}

std::string sandbox_uid_variable(uid_t uid) { return uid_variable + std::to_string(uid); }

std::vector<std::string> sandbox_user_run_options(uid_t uid) {
  return {"--name", sandbox_container_name(uid), "--env", sandbox_uid_variable(uid)};
}

std::optional<uid_t> sandbox_uid_in(const std::vector<std::string>& run_options) {
  for (size_t i = 0; i + 1 < run_options.size(); ++i) {
    const std::string& value = run_options[i + 1];
    if (run_options[i] != "--env" || value.rfind(uid_variable, 0) != 0) continue;
    char* end = nullptr;
    const unsigned long uid = std::strtoul(value.c_str() + uid_variable.size(), &end, 10);
    if (*end == '\0' && uid >= first_sandbox_uid && uid <= last_sandbox_uid)
      return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

bool name_is_taken(const std::string& client_message) {
  // Docker: 'Conflict. The container name "/x" is already in use by container ...';
  // podman: 'the container name "x" is already in use by ...'.
  return client_message.find("is already in use") != std::string::npos;
}
