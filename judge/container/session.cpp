#include "session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "build_figures.h"
#include "container_client.h"
#include "engine.h"
#include "file_snapshot.h"
#include "launcher.h"
#include "sandbox_user.h"
#include "step_channel.h"
#include "step_report.h"
#include "stop_signals.h"
#include "tar_stream.h"

namespace judge {
namespace {

namespace fs = std::filesystem;

const char* const script_name = "trelvik-judge.sh";
// The image's working directory (sandbox/build-image.sh): the files go there, the script runs
// there.
const char* const container_workdir = "/sandbox";
// The source's name in the container: its language is its extension's, as the formats say. A
// directory goes in as one archive of its files, whose name says the language.
std::string source_name_for(const SubmissionFiles& files) {
  const LanguageEntry& language = entry_of(files.language);
  const std::string name = language.container_name;
  return files.directory || language.keeps_file_name ? name + ".tar" : name;
}
// The user of a package's validator, beside the program's own: one of the ids that Debian
// reserves and hands out to nobody, outside the range the tool's calls take. Each container has
// its own processes, so validators of different containers never meet but for what the kernel
// counts per user. Its group alone may read the tests in the container.
constexpr int validator_uid = 65533;

// The program's writable place in the judge's containers: a file system of its own, mounted by
// the engine, whose bytes and files are bounded well under the memory total (its files are
// memory of the container's). A program that fills it meets its own limit (a full disk), and
// whatever it holds is emptied by the jail before the validator or the next test runs: the
// judge's side never finds the container's memory taken by what a program left.
const char* const program_workspace = "/dev/trelvik-program";
constexpr long workspace_files = 4096;
long workspace_mib(long memory_mib) { return std::clamp(memory_mib / 4, 4L, 64L); }
std::vector<std::string> workspace_mount(const Problem& problem) {
  return {"--tmpfs", std::string(program_workspace) +
                         ":size=" + std::to_string(workspace_mib(problem.memory_mib)) +
                         "m,nr_inodes=" + std::to_string(workspace_files) + ",mode=755"};
}

double now_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string index_of(size_t i) {
  char text[24];
  std::snprintf(text, sizeof text, "%05zu", i);
  return text;
}

std::vector<Verdict> verdicts_of(const SourceResult& result) {
  std::vector<Verdict> verdicts;
  for (const TestResult& test : result.tests) verdicts.push_back(test.verdict);
  return verdicts;
}

SourceResult failed(SourceResult result, const std::string& why) {
  result.verdict = Verdict::JE;
  result.judge_error = why;
  return result;
}

// The most of a step's report that is read: the script bounds what it writes (1 MiB of the
// compiler's messages, 64 KiB of feedback a test), this bounds what a fault could make of it.
constexpr std::uintmax_t report_limit_bytes = std::uintmax_t{256} << 20;

// Runs one step of the script, its report into the file `report`; the report, or empty. A stop
// signal ends the step at once (the launcher kills the client; the container's removal follows).
std::string run_step(const Engine& engine, const std::string& docker_id, const std::string& step,
                     const std::string& source_name, const std::string& report,
                     const std::string& python = "", const ExecPlace& place = {},
                     int channel = -1) {
  if (channel >= 0) {
    std::vector<std::string> words = {step, source_name, python.empty() ? "-" : python};
    words.insert(words.end(), place.env.begin(), place.env.end());
    return ask_step(channel, words, place.input, report_limit_bytes, STDERR_FILENO,
                    [] { return caught_stop_signal() != 0; })
        .value_or("");
  }
  std::vector<std::string> command = {
      "/bin/bash", std::string(container_workdir) + "/" + script_name, step, source_name};
  if (!python.empty()) command.push_back(python);
  exec_in(engine, docker_id, command, report, place);
  std::error_code error;
  const std::uintmax_t size = fs::file_size(report, error);
  if (error) return "";
  std::ifstream in(report, std::ios::binary);
  std::string text(static_cast<size_t>(std::min(size, report_limit_bytes)), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// What a step of a source's judging needs.
struct Container {
  const Engine& engine;
  std::string docker_id;
  std::string report;       // the host file each step's report goes through
  std::string source_name;  // the source's name in the container
  SubmissionFiles files;
  std::string python;     // the interpreter of a Python source: python3 or pypy3
  int served = 0;         // sources judged in the container before this one
  ExecPlace place;        // the steps' variables: none in a fresh container
  int channel = -1;       // the container's step server, or -1: each step an exec
  bool files_in = false;  // the first files went in with the step server
};

// The tar file of what the package adds to a submission in the language of `code`, beside the
// bundle.
fs::path included_tar(const std::string& bundle, const std::string& code) {
  return fs::path(bundle).parent_path() / ("include-" + code + ".tar");
}

// What a source's container needs, in the order it goes in: the script, the source (the image's
// early compile starts on the second file), the bundle and what the package adds to the source.
// A directory's archive, or a source of a language that compile does not take, is no source
// for it: the bundle goes first, and the second file is the script, which the compiler refuses
// at once.
std::vector<TarEntry> files_for(const Container& container, const FileSnapshot& script,
                                const std::string& code, const std::string& bundle) {
  const fs::path included = included_tar(bundle, entry_of(container.files.language).code);
  if (container.served > 0) {
    // The script and the tests are in from the first source: this one's own files alone.
    std::vector<TarEntry> entries = {{container.source_name, code}};
    if (fs::exists(included)) entries.push_back({"include.tar", included.string()});
    return entries;
  }
  std::vector<TarEntry> entries = {
      {script_name, snapshot_path(script)}, {container.source_name, code}, {"bundle.tar", bundle}};
  if (container.files.directory || !entry_of(container.files.language).compiled_early ||
      entry_of(container.files.language).keeps_file_name)
    std::rotate(entries.begin(), entries.begin() + 2, entries.end());
  if (fs::exists(included)) entries.push_back({"include.tar", included.string()});
  return entries;
}

// The directory `source`'s files as one archive at `tar`; why they could not be, or empty.
std::string pack_directory(const std::string& source, const SubmissionFiles& files,
                           const std::string& tar) {
  std::vector<FileSnapshot> snapshots;
  std::vector<TarEntry> entries;
  std::string problem;
  int64_t total = 0;
  for (const std::string& name : files.names) {
    snapshots.push_back(snapshot_file((fs::path(source) / name).string(), source_limit_bytes()));
    if (snapshots.back().fd < 0) {
      problem = snapshots.back().problem;
      break;
    }
    struct stat status {};
    if (fstat(snapshots.back().fd, &status) == 0) total += status.st_size;
    entries.push_back({name, snapshot_path(snapshots.back())});
  }
  if (problem.empty() && total > source_limit_bytes())
    problem = source + ": its files are larger than " + std::to_string(source_limit_bytes() >> 20) +
              " MiB";
  if (problem.empty()) {
    const int out = open(tar.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || !write_tar(out, entries)) problem = source + ": its files could not be packed";
    if (out >= 0) close(out);
  }
  for (const FileSnapshot& snapshot : snapshots)
    if (snapshot.fd >= 0) close(snapshot.fd);
  return problem;
}

// `messages` with the source's names as the command line gave them: the container's
// "./submission.cpp" (or `where`, the directory the names follow in the container) is `source`,
// a directory's "./NAME" is "DIR/NAME". Each `where` is followed by the longest name that fits
// there, so that "./a.h" never takes the start of "./a.hpp".
std::string named_as_given(const std::string& messages, const std::string& source,
                           const Container& container, const std::string& where = "./") {
  std::vector<std::pair<std::string, std::string>> names;  // in the container, as given
  if (container.files.directory) {
    for (const std::string& name : container.files.names)
      names.emplace_back(name, (fs::path(source) / name).string());
  } else if (entry_of(container.files.language).keeps_file_name) {
    names.emplace_back(fs::path(source).filename().string(), source);
  } else {
    names.emplace_back(container.source_name, source);
  }
  std::sort(names.begin(), names.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  std::string text;
  for (size_t at = 0; at < messages.size();) {
    const size_t found = messages.find(where, at);
    if (found == std::string::npos) {
      text.append(messages, at, std::string::npos);
      break;
    }
    text.append(messages, at, found - at);
    at = found + where.size();
    const auto name = std::find_if(names.begin(), names.end(), [&](const auto& entry) {
      return messages.compare(at, entry.first.size(), entry.first) == 0;
    });
    if (name == names.end()) {
      text += where;
      continue;
    }
    text += name->second;
    at += name->first.size();
  }
  return text;
}

// The compile step, or the judge step (the compile and, where it compiled, the run in one exec)
// where `run_report` is given, which then gets what the step wrote after the compile's record.
// Fills in the compile's figures; why the judge could not, or empty.
std::string compile(const Container& container, double started, SourceResult& result,
                    std::string* run_report, const ExecPlace& place) {
  const double step_started = now_seconds();
  const std::string text =
      run_step(container.engine, container.docker_id, run_report != nullptr ? "judge" : "compile",
               container.source_name, container.report,
               container.files.language == Language::python ? container.python : "", place,
               container.channel);
  const std::optional<CompileReport> compiled = read_compile_report(text);
  if (caught_stop_signal() != 0) return "stopped";
  if (!compiled) return "the compile step reported nothing";
  if (!compiled->failed.empty()) return "the compile step failed: " + compiled->failed;
  result.compile_status = compiled->status;
  result.compile_messages = named_as_given(compiled->messages, result.source, container);
  result.compile_seconds =
      compiled->seconds < 0 ? now_seconds() - started : step_started - started + compiled->seconds;
  if (result.compile_status == 126)
    return "the sandbox did not hold the compiler:\n" + result.compile_messages;
  if (run_report != nullptr) *run_report = text.substr(compiled->end);
  return "";
}

// The run step's report `ran` into `result`; why the judge could not, or empty.
std::string take_run_report(const Container& container, const Problem& problem,
                            const SessionSettings& settings, const std::string& ran,
                            SourceResult& result) {
  read_run_report(ran, problem, settings.first_failure, result);
  // A Python traceback names the files as the interpreter ran them, from their copy in the
  // container (the companion script's python_home): as the command line gave them instead.
  if (container.files.language == Language::python)
    for (TestResult& test : result.tests)
      test.stderr_excerpt =
          named_as_given(test.stderr_excerpt, result.source, container, "/opt/trelvik/python/");
  return result.judge_error;
}

// The run step, under the problem's memory total: every test; why the judge could not, or empty.
std::string run_tests(const Container& container, const Problem& problem,
                      const SessionSettings& settings, SourceResult& result) {
  const std::string why_not = set_memory_total(container.engine, container.docker_id,
                                               problem.memory_mib, container.report + ".update");
  if (!why_not.empty()) return "the engine did not take the memory limit: " + why_not;
  const std::string ran =
      run_step(container.engine, container.docker_id, "run", container.source_name,
               container.report, "", container.place, container.channel);
  if (caught_stop_signal() != 0) return "stopped";
  return take_run_report(container, problem, settings, ran, result);
}

// Writes `files` as one tar archive at `path`; whether it is whole.
bool write_files(const std::string& path, const std::vector<TarEntry>& files) {
  const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const bool written = out >= 0 && write_tar(out, files);
  if (out >= 0) close(out);
  return written;
}

// Judges in the started container; why the judge could not, or empty. The container starts
// with the tool's memory total, which the compile has; a problem whose limit is that total (the
// formats' default) needs no request to the engine between the compile and the run, which are
// then one exec.
std::string judge_in(const Container& container, const FileSnapshot& script,
                     const std::string& code, const Problem& problem, const std::string& bundle,
                     const SessionSettings& settings, SourceResult& result) {
  const double started = now_seconds();
  const std::vector<TarEntry> files = files_for(container, script, code, bundle);
  // A later source's files come on the compile's standard input (a copy request costs the
  // engine more than an exec); a fresh container's go in before (with its step server, or
  // copied), the early compile's cue.
  ExecPlace compile_place = container.place;
  std::string error;
  if (container.served > 0) {
    compile_place.input = container.report + ".files.tar";
    if (!write_files(compile_place.input, files)) error = "the source's files could not be packed";
  } else if (!container.files_in) {
    error = copy_in(container.engine, container.docker_id, files, container_workdir,
                    container.report + ".copy");
  }
  if (error.empty() && caught_stop_signal() != 0) error = "stopped";
  const bool at_once = problem.memory_mib == default_memory_mib();
  std::string ran;
  if (error.empty())
    error = compile(container, started, result, at_once ? &ran : nullptr, compile_place);
  if (error.empty() && result.compile_status == 0)
    error = at_once ? take_run_report(container, problem, settings, ran, result)
                    : run_tests(container, problem, settings, result);
  return error;
}

// `file` under `name` in `entries` with its own modes (a build script stays executable), after
// an entry for each of its directories not yet there.
void add_below(std::vector<TarEntry>& entries, std::set<std::string>& directories,
               const std::string& name, const std::string& file) {
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
    if (directories.insert(name.substr(0, slash)).second)
      entries.push_back({name.substr(0, slash), "", "", true});
  entries.push_back({name, file, "", false, true});
}

}  // namespace

std::string write_bundle(const Problem& problem, const SessionSettings& settings,
                         const std::string& dir) {
  // Written straight from the package's files: the loader has checked each (regular, inside the
  // package after links).
  std::vector<TarEntry> entries = {{"tests", "", "", true}};
  std::string list;
  for (size_t i = 0; i < problem.tests.size(); ++i) {
    const Test& test = problem.tests[i];
    const std::string index = index_of(i);
    entries.push_back({"tests/" + index + ".in", test.input});
    entries.push_back({"tests/" + index + ".ans", test.answer});
    std::string args;
    for (const std::string& arg : test.validator_args) args += arg + "\n";
    entries.push_back({"tests/" + index + ".args", "", std::move(args)});
    list += index + "\n";
  }
  entries.push_back({"tests/list", "", std::move(list)});
  std::set<std::string> directories;
  for (const auto& [name, file] : problem.validator_files)
    add_below(entries, directories, "validator/" + name, file);
  std::string bundle = (fs::path(dir) / "bundle.tar").string();
  for (const auto& [code, files] : problem.included) {
    std::vector<TarEntry> included;
    std::set<std::string> included_directories;
    for (const auto& [name, file] : files) add_below(included, included_directories, name, file);
    if (!write_files(included_tar(bundle, code).string(), included))
      throw ProblemError(problem.root, "its included files could not be bundled");
  }
  std::ostringstream values;
  values << "TIME_LIMIT=" << shell_quote(std::to_string(problem.time_limit_seconds)) << "\n"
         << "WALL_LIMIT=" << shell_quote(std::to_string(wall_limit_seconds(problem))) << "\n"
         << "OUTPUT_MIB=" << problem.output_mib << "\n"
         << "MEMORY_MIB=" << problem.memory_mib << "\n"
         << "VALIDATOR=" << (problem.validator_files.empty() ? "default" : "custom") << "\n"
         << "VALIDATOR_CPU=" << shell_quote(std::to_string(problem.validation_seconds)) << "\n"
         << "VALIDATOR_WALL=" << shell_quote(std::to_string(2 * problem.validation_seconds)) << "\n"
         << "VALIDATOR_BUILD_CPU=" << shell_quote(std::to_string(problem.compilation_seconds))
         << "\n"
         << "VALIDATOR_BUILD_WALL=" << shell_quote(std::to_string(2 * problem.compilation_seconds))
         << "\n"
         << "INTERACTIVE=" << (problem.interactive ? 1 : 0) << "\n"
         << "VALIDATOR_UID=" << validator_uid << "\n"
         << "FIRST_FAILURE=" << (settings.first_failure ? 1 : 0) << "\n"
         << "WORKSPACE=" << program_workspace << "\n";
  entries.push_back({"settings", "", values.str()});
  if (!write_files(bundle, entries))
    throw ProblemError(problem.root, "its tests could not be bundled");
  return bundle;
}

namespace {

// Runs `step` (validate or answers) of `checked`'s validator on every test of `checked`, in a
// container of its own, with a bundle in `dir`; what it found into `validation`.
void check_every_test(const Problem& checked, const char* step, const SessionSettings& settings,
                      const std::string& dir, InputValidation& validation) {
  std::string bundle;
  try {
    fs::create_directories(dir);
    bundle = write_bundle(checked, settings, dir);
  } catch (const std::exception& error) {
    validation.judge_error = error.what();
    return;
  }
  const FileSnapshot script = snapshot_file(settings.script, source_limit_bytes());
  if (script.fd < 0) {
    validation.judge_error = script.problem;
    return;
  }
  // The judge's bound for a source's container holds its build and every test at the
  // validator's limits.
  const double life = container_life_seconds(checked);
  const std::string docker_id =
      start_container(settings.engine, settings.image, std::to_string(static_cast<long>(life)), {});
  if (docker_id.empty()) {
    validation.judge_error = "the container did not start";
    return;
  }
  const std::string report = (fs::path(dir) / (std::string(step) + ".report")).string();
  validation.judge_error = copy_in(settings.engine, docker_id,
                                   {{script_name, snapshot_path(script)}, {"bundle.tar", bundle}},
                                   container_workdir, report + ".copy");
  if (validation.judge_error.empty() && caught_stop_signal() == 0)
    read_input_report(run_step(settings.engine, docker_id, step, "input.cpp", report), checked,
                      validation);
  hold_stop_signals();
  remove_container(settings.engine, docker_id);
  if (caught_stop_signal() != 0) validation.judge_error = "stopped";
}

}  // namespace

InputValidation validate_inputs(const Problem& problem, const InputValidator& validator,
                                const SessionSettings& settings, const std::string& dir) {
  InputValidation validation;
  validation.validator = validator.name;
  Problem checked = problem;
  checked.validator_files = validator.files;
  checked.validator_dir = validator.dir;
  checked.interactive = false;
  checked.included.clear();
  for (Test& test : checked.tests) test.validator_args = input_validator_args(test, validator.name);
  check_every_test(checked, "validate", settings, dir, validation);
  return validation;
}

InputValidation validate_answers(const Problem& problem, const SessionSettings& settings,
                                 const std::string& dir) {
  InputValidation validation;
  validation.validator = "output validator";
  Problem checked = problem;
  checked.included.clear();
  check_every_test(checked, "answers", settings, dir, validation);
  return validation;
}

double container_life_seconds(const Problem& problem) {
  // The compiles (the source's and the validator's build), then every test at its limits: the
  // program, the validator after it, the jails' cleanups; and a margin for a loaded engine.
  constexpr double compile_wall = 30, cleanup = 15, margin = 120;
  const double per_test = wall_limit_seconds(problem) + 2 * problem.validation_seconds + cleanup;
  return compile_wall + 2 * problem.compilation_seconds +
         static_cast<double>(problem.tests.size()) * per_test + margin;
}

int open_step_server(const Engine& engine, const std::string& id) {
  if (engine.socket.empty()) return -1;
  return open_step_channel(
      engine.socket, id,
      {"/bin/bash", std::string(container_workdir) + "/" + script_name, "serve"});
}

namespace {

// Starts the step server of a fresh container with its first files (the script, the source, the
// bundle, in files_for's order) on the server's input, which unpacks them into the working
// directory as the copy would (the image's early compile starts on the second file closed there)
// and then serves: a container's first source then costs the engine no copy and no exec of its
// own. Its channel, or -1 (the copy then puts the files in again).
int open_first_step_server(const Engine& engine, const std::string& id,
                           const std::vector<TarEntry>& files) {
  const std::optional<uint64_t> size = tar_size(files);
  if (engine.socket.empty() || !size) return -1;
  int archive = -1;
  const pid_t writer = start_tar_writer(files, &archive);
  if (writer < 0) return -1;
  const std::string unpack_and_serve =
      std::string("read -r size && head -c \"$size\" | tar -x --no-same-owner -C ") +
      container_workdir + " -f - && exec /bin/bash " + container_workdir + "/" + script_name +
      " serve";
  int channel =
      open_step_channel(engine.socket, id, {"/bin/bash", "-c", unpack_and_serve}, archive, *size);
  close(archive);
  int written = 1;
  while (waitpid(writer, &written, 0) < 0 && errno == EINTR) {
  }
  if (channel >= 0 && !(WIFEXITED(written) && WEXITSTATUS(written) == 0)) {
    close(channel);
    channel = -1;
  }
  return channel;
}

}  // namespace

SourceContainer start_source_container(const Problem& problem, const SessionSettings& settings) {
  const std::string life = std::to_string(
      static_cast<long>(std::ceil(container_life_seconds(problem) * sources_per_container)));
  uid_t uid = 0;
  SourceContainer started;
  started.id =
      start_container(settings.engine, settings.image, life, workspace_mount(problem), &uid);
  started.memory_mib = default_memory_mib();
  if (!started.id.empty() && uid != 0) started.users.push_back(uid);
  return started;
}

namespace {

// Makes a container that served sources before ready for the next one, as a fresh one would
// start it: a sandbox user id of its own (the container renamed to hold it, the engine refusing
// a name in use; none that an earlier source of the container had, noted in `given`) and the
// compiler's memory total. The steps' variables then (the id, and which
// later source this is: the companion script clears what the earlier ones left and gives this
// one a directory of its own), or nullopt where the container cannot serve (the caller removes
// it).
std::optional<ExecPlace> ready_for_next_source(const Engine& engine, SourceContainer& given) {
  constexpr size_t tries = 16;
  std::optional<ExecPlace> place;
  // Candidates enough for the tries left once the container's own earlier ids are passed over.
  for (const uid_t uid : sandbox_uid_candidates(tries + given.users.size())) {
    if (std::find(given.users.begin(), given.users.end(), uid) != given.users.end()) continue;
    if (rename_container(engine, given.id, sandbox_container_name(uid))) {
      given.users.push_back(uid);
      place = ExecPlace{
          {sandbox_uid_variable(uid), "TRELVIK_LATER_SOURCE=" + std::to_string(given.served)}, ""};
      break;
    }
    if (caught_stop_signal() != 0) return std::nullopt;
  }
  if (place && given.memory_mib != default_memory_mib() &&
      !set_memory_total(engine, given.id, default_memory_mib(), "/dev/null").empty())
    return std::nullopt;
  return place;
}

// Judges in `given`, or in a container of its own where `given` is none; the result, and the
// container where it may serve another source (else it is removed).
SourceResult judge_in_container(const std::string& source, const SubmissionFiles& files,
                                const FileSnapshot& script, const std::string& code_path,
                                const Problem& problem, const std::string& bundle,
                                const SessionSettings& settings, const std::string& report,
                                SourceContainer given, SourceContainer* left) {
  SourceResult result;
  result.source = source;
  std::optional<ExecPlace> place = ExecPlace{};
  if (given.served > 0) place = ready_for_next_source(settings.engine, given);
  if (!place) {
    remove_container(settings.engine, given.id);
    given = {};
    place = ExecPlace{};
  }
  if (given.id.empty()) given = start_source_container(problem, settings);
  if (given.id.empty()) return failed(result, "the container did not start");
  Container container{settings.engine,        given.id, report,
                      source_name_for(files), files,    settings.pypy ? "pypy3" : "python3",
                      given.served,           *place,   given.channel};
  // A fresh container of a batch gets its step server at once, its first files with it.
  if (given.served == 0 && given.channel < 0 && left != nullptr) {
    given.channel = open_first_step_server(settings.engine, given.id,
                                           files_for(container, script, code_path, bundle));
    container.channel = given.channel;
    container.files_in = given.channel >= 0;
  }
  std::string error = judge_in(container, script, code_path, problem, bundle, settings, result);
  hold_stop_signals();
  const bool judged_whole =
      error.empty() && caught_stop_signal() == 0 &&
      std::none_of(result.tests.begin(), result.tests.end(),
                   [](const TestResult& test) { return test.verdict == Verdict::JE; });
  if (left != nullptr && judged_whole && given.served + 1 < sources_per_container) {
    const bool ran = result.compile_status == 0 && problem.memory_mib != default_memory_mib();
    *left = {given.id, given.served + 1, ran ? problem.memory_mib : default_memory_mib(),
             given.channel, given.users};
  } else {
    remove_container(settings.engine, given.id);
  }
  if (caught_stop_signal() != 0) return failed(result, "stopped");
  // A container that served before and failed this source (its earlier source's leftovers
  // refused, or anything else): the source is judged again in a fresh one, which decides.
  if (!error.empty() && given.served > 0)
    return judge_in_container(source, files, script, code_path, problem, bundle, settings, report,
                              {}, left);
  if (!error.empty()) return failed(result, error);
  result.verdict = result.compile_status != 0 ? Verdict::CE : source_verdict(verdicts_of(result));
  return result;
}

}  // namespace

SourceResult judge_source(const std::string& source, const Problem& problem,
                          const std::string& bundle, const SessionSettings& settings,
                          const std::string& report, const SourceContainer& given,
                          SourceContainer* left) {
  SourceResult result;
  result.source = source;
  const SubmissionFiles files = submission_files(source);
  FileSnapshot code;
  std::string code_path = report + ".submission.tar", why_not = files.problem;
  if (why_not.empty() && files.directory) {
    why_not = pack_directory(source, files, code_path);
  } else if (why_not.empty() && entry_of(files.language).keeps_file_name) {
    // One file, under its own name, as a directory of it would go in.
    SubmissionFiles alone = files;
    alone.names = {fs::path(source).filename().string()};
    why_not = pack_directory(fs::path(source).parent_path().string(), alone, code_path);
  } else if (why_not.empty()) {
    code = snapshot_file(source, source_limit_bytes());
    why_not = code.problem;
    code_path = snapshot_path(code);
  }
  const FileSnapshot script = snapshot_file(settings.script, source_limit_bytes());
  if (why_not.empty()) why_not = script.problem;
  if (!why_not.empty()) {
    // The container did nothing for this source: it may serve the next one as it is.
    if (left != nullptr)
      *left = given;
    else if (!given.id.empty())
      remove_container(settings.engine, given.id);
    return failed(result, why_not);
  }
  return judge_in_container(source, files, script, code_path, problem, bundle, settings, report,
                            given, left);
}

}  // namespace judge
