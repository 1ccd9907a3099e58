// A run's writable place, made anew for every run: nothing an earlier run left is there, and
// root never follows a link the program could have put in its way.
#pragma once

#include <sys/types.h>

#include <string>

namespace workspace {

// Removes `path` with everything in it and creates it again empty, mode 700, owned by `uid`.
// Every directory on the way to it must be root's and writable by root alone, so the program
// can neither rename it nor put a link in its place; nothing is followed on the way down or
// inside it. Returns the reason it could not, or empty.
std::string make_fresh(const std::string& path, uid_t uid);

// Removes everything inside `path`, the workspace of a run whose processes have all ended, so
// that nothing the program left takes room (a tmpfs's files are memory) while the validator or
// the next step runs. The same walk as make_fresh's: nothing is followed. Returns the reason it
// could not, or empty.
std::string empty_out(const std::string& path);

}  // namespace workspace
