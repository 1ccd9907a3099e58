// The container commands the tool needs, each one run of the engine's client at the path in the
// setting `docker`. No operation examines the client's outcome beyond the status it returns; the
// client's own messages on standard error are the report of what went wrong inside it.
#pragma once

#include <string>
#include <vector>

// Lets every later start of the client run without its garbage collector, unless the caller's
// environment already sets GOGC or GOMEMLIMIT. The client is a Go program that lives a fraction
// of a second with a few MiB of heap: collecting costs it about as much CPU as everything else it
// does, and frees nothing that matters. A memory limit brings the collector back should a client
// ever grow that far.
void prefer_no_client_collector();

// Starts a detached container from image `container` running `cmd` with `args`, labelled as the
// tool's (container_label), confined as engine_confinement() says, with the further run options
// `options`; returns its identifier: what the client printed, less trailing white space (empty
// when it printed none). The client reads nothing from the caller's standard input. Its standard
// error is the tool's, or, when `err` is given, returned in *err.
std::string docker_run(std::string container, std::string cmd, std::vector<std::string> args,
                       std::vector<std::string> options = {}, std::string* err = nullptr);

// The label every container of the tool carries: `docker ps --filter label=docker-trelvik`.
extern const char* const container_label;

// The run options that confine a call's container: no network, the memory and process totals of
// the settings, only the capabilities the companion script uses, and a container that removes
// itself once its command has ended.
std::vector<std::string> engine_confinement();

// Every run option docker_run gives the client before the image: the label, the confinement,
// then `options`.
std::vector<std::string> container_run_options(std::vector<std::string> options);

// Runs `args` (the command first) inside the container; returns the client's exit status.
// A non-empty `in` names the host file the command reads instead of the caller's standard input.
int docker_exec(std::string docker_id, std::vector<std::string> args, std::string in = "");

// Copies the host file `source` byte for byte to `target` inside the container, which is created
// or truncated, and its directory with it. `target` is resolved against the container's working
// directory. Returns the client's exit status.
int docker_cp(std::string docker_id, std::string source, std::string target);

// Removes the container, running or not. Writes nothing on standard output.
void docker_rm(std::string docker_id);

// `text` less its trailing spaces, line feeds, carriage returns and tabs.
std::string trim_trailing_whitespace(std::string text);

// `word` in single quotes for a POSIX shell, each ' inside written as '\''.
std::string shell_quote(const std::string& word);
