#include "sandbox_user.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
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

std::string sandbox_uid_variable(uid_t uid) { return "TRELVIK_UID=" + std::to_string(uid); }

std::vector<std::string> sandbox_user_run_options(uid_t uid) {
  return {"--name", sandbox_container_name(uid), "--env", sandbox_uid_variable(uid)};
}

bool name_is_taken(const std::string& client_message) {
  // Docker: 'Conflict. The container name "/x" is already in use by container ...';
  // podman: 'the container name "x" is already in use by ...'.
  return client_message.find("is already in use") != std::string::npos;
}
