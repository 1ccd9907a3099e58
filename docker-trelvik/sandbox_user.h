// The user id under which one call's compiler and program run inside the container.
//
// The kernel counts some resources per user id across the whole host, whatever the container:
// pipe buffers, inotify instances, message queues, the fallback process limit. Calls that shared
// one id could starve each other of them, so every call under way on an engine has an id of its
// own. The engine itself keeps the calls apart: a call names its container after its id, and the
// engine refuses a second container of the same name, so two calls (from this host or another
// that shares the engine) never hold the same id at once.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// The ids calls take: 478 of them, inside the 65536 that rootless and remapped engines map, and
// between the ranges that hosts hand out (regular users end at 60000, systemd's greeter users at
// 60705, its dynamic users begin at 61184).
constexpr uid_t first_sandbox_uid = 60706;
constexpr uid_t last_sandbox_uid = 61183;

// `count` distinct ids of the range in an order that differs from call to call.
std::vector<uid_t> sandbox_uid_candidates(size_t count);

// The run options that give a container the id `uid`: its name, and the variable through which
// the companion script learns the id.
std::vector<std::string> sandbox_user_run_options(uid_t uid);
// Each of the two: the name that holds `uid` on the engine, and the variable ("TRELVIK_UID=N").
std::string sandbox_container_name(uid_t uid);
std::string sandbox_uid_variable(uid_t uid);
// The id that run options hold as sandbox_user_run_options gives it; none where they hold none.
std::optional<uid_t> sandbox_uid_in(const std::vector<std::string>& run_options);

// Whether the client's message says that the container's name is taken.
bool name_is_taken(const std::string& client_message);
