// Starting a call's container under a sandbox user id of its own (see sandbox_user): shared by
// the tool and the judge.
#pragma once

#include <string>

// Starts a detached container of `image` that sleeps `keep_alive_seconds`, under a sandbox user
// id that no other container on the engine has; returns its identifier, or empty when none
// started, after the client or this function said why on standard error. Never stopped
// half-way: a container that is being started must be known, to be removed.
std::string start_sandbox_container(const std::string& image,
                                    const std::string& keep_alive_seconds);
