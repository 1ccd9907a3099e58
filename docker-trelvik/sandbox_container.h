// Starting a call's container under a sandbox user id of its own (see sandbox_user): shared by
// the tool and the judge.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Starts a container as docker_run does, with the further run options `user_options` (those of
// one sandbox user id); returns its identifier, or empty with the engine's message in *message.
using ContainerStarter =
    std::function<std::string(const std::vector<std::string>& user_options, std::string* message)>;

// Starts a detached container of `image` that sleeps `keep_alive_seconds`, under a sandbox user
// id that no other container on the engine has; returns its identifier, or empty when none
// started, after the client or this function said why on standard error. Never stopped
// half-way: a container that is being started must be known, to be removed. `start` starts it
// for one user id; by default, the client's run.
std::string start_sandbox_container(const std::string& image, const std::string& keep_alive_seconds,
                                    const ContainerStarter& start = nullptr);
