// docker-trelvik-judge: judges C++ sources against every test of a problem, each source in a
// throw-away container of its own, with the tool's image and sandbox.
//
//   docker-trelvik-judge [--time-limit S] [--memory-limit MIB] [--first-failure] [--json]
//                        [--junit FILE] [--jobs N] PROBLEM SOURCE...
//   docker-trelvik-judge --merge [--json] [--junit FILE] [--sources LIST] PART.json...
//
// --merge reports the parts, JSON reports of runs over parts of one batch, as one run over all
// their sources (see merge); with --sources, as one run over the sources LIST names, where a
// source no part reports is the judge's error.
// Every source is judged in a child process of its own (at most --jobs at once), which reports
// its result to this one as JSON in a file; results are printed in the order given. See session
// for one source, problem for the package, report for the formats.
//
// Exit status: 0 when every source is accepted on every test, 1 when one is not, 2 for a wrong
// command line or a problem that cannot be used, 3 when the judge itself failed (a JE).
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "container_client.h"
#include "file_snapshot.h"
#include "merge.h"
#include "problem.h"
#include "report.h"
#include "session.h"
#include "settings.h"
#include "stop_signals.h"
#include "verify.h"

const std::string docker = TRELVIK_DOCKER;
const bool verbose = TRELVIK_VERBOSE;
const std::string memory_total_mib = TRELVIK_MEMORY;
const std::string process_total = TRELVIK_PROCESSES;

namespace {

const char* const usage_text =
    "usage: docker-trelvik-judge [--time-limit S] [--memory-limit MIB] [--first-failure]\n"
    "                            [--json | --summary] [--junit FILE] [--html FILE] [--jobs N]\n"
    "                            PROBLEM SOURCE...\n"
    "       docker-trelvik-judge --verify [options] PROBLEM\n"
    "       docker-trelvik-judge --merge [--json | --summary] [--junit FILE] [--html FILE]\n"
    "                            [--sources LIST] PART.json...\n"
    "       docker-trelvik-judge --version\n"
    "Short forms: -t S, -m MIB, -j N, -h; --option=VALUE works for every option with a value;\n"
    "-- ends the options: every argument after it is a name (PROBLEM -- *.cpp).\n";

// The ranges the command line accepts.
constexpr double min_time_limit = 0.01, max_time_limit = judge::max_time_limit_seconds;
constexpr long max_jobs = 1024;
// --verify's first look at the accepted submissions, where the package gives no time limit.
constexpr double probe_time_limit_seconds = 60;

struct Options {
  judge::LimitOverrides overrides;
  bool first_failure = false;
  bool json = false;
  bool summary = false;
  bool verify = false;
  bool merge = false;
  std::string junit;
  std::string html;
  std::string batch_sources;  // --merge --sources
  long jobs = 0;
  std::string problem;
  std::vector<std::string> sources;
};

[[noreturn]] void command_line_error(const std::string& what) {
  std::fprintf(stderr, "docker-trelvik-judge: %s\n%s", what.c_str(), usage_text);
  std::exit(2);
}

// The number `text` of `option`, which must lie in [low, high]; said as `range` when it does not.
double number_in(const std::string& option, const std::string& text, double low, double high,
                 const std::string& range) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(value >= low && value <= high))
    command_line_error(option + " takes " + range + ", not \"" + text + "\"");
  return value;
}

// The processors this process may run on, as nproc counts them: a CPU set or an affinity mask
// (a CI job's container, taskset) leaves fewer than the machine has online.
long usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return sysconf(_SC_NPROCESSORS_ONLN);
}

// Whether `file` can be written: it is opened (made when missing) before the batch, so a report
// that cannot be written is found before any source is judged, not after all of them.
void check_writable(const std::string& option, const std::string& file) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) command_line_error(option + " " + file + ": " + std::strerror(errno));
  close(fd);
}

// Applies one option with its value; false when `name` takes none.
void take_option(const std::string& name, const std::string& value, Options& options) {
  const long host_mib = judge::host_memory_mib();
  if (name == "--time-limit" || name == "-t") {
    options.overrides.time_limit_seconds =
        number_in(name, value, min_time_limit, max_time_limit, "seconds from 0.01 to 3600");
  } else if (name == "--memory-limit" || name == "-m") {
    options.overrides.memory_mib =
        static_cast<long>(number_in(name, value, 16, static_cast<double>(host_mib),
                                    "MiB from 16 to this host's " + std::to_string(host_mib)));
  } else if (name == "--jobs" || name == "-j") {
    const double jobs = number_in(name, value, 1, max_jobs, "a whole number from 1 to 1024");
    if (jobs != static_cast<double>(static_cast<long>(jobs)))
      command_line_error(name + " takes a whole number from 1 to 1024, not \"" + value + "\"");
    options.jobs = static_cast<long>(jobs);
  } else if (name == "--junit" || name == "--html") {
    (name == "--junit" ? options.junit : options.html) = value;
  } else if (name == "--sources") {
    options.batch_sources = value;
  } else {
    command_line_error("unknown option " + name);
  }
}

// Whether `a` and `b` name the same file: the same one where both exist, else the same path.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error)) return true;
  return std::filesystem::weakly_canonical(a, error) == std::filesystem::weakly_canonical(b, error);
}

// A report is written over no problem, part or source of the command line (a file named like
// "--junit=x.cpp" in a glob would otherwise be read as the option and overwrite x.cpp), nor
// inside a problem's directory; then opened, so that one that cannot be written is found before
// any source is judged, not after all of them.
void check_reports(const Options& options, const std::vector<std::string>& positional) {
  for (const auto& [option, file] :
       {std::pair<std::string, std::string>{"--junit", options.junit}, {"--html", options.html}}) {
    if (file.empty()) continue;
    for (const std::string& name : positional) {
      std::error_code error;
      const bool inside =
          std::filesystem::is_directory(name, error) &&
          std::filesystem::weakly_canonical(file, error)
                  .string()
                  .rfind(std::filesystem::weakly_canonical(name, error).string() + "/", 0) == 0;
      if (same_file(file, name) || inside)
        command_line_error(option + " " + file + ": would be written over " + name +
                           " of the command line (end the options with -- before names)");
    }
    check_writable(option, file);
  }
  if (!options.junit.empty() && same_file(options.junit, options.html))
    command_line_error("--junit and --html name the same file");
}

Options parse(int argc, char* argv[]) {
  Options options;
  std::vector<std::string> positional;
  const std::vector<std::string> with_value = {"--time-limit", "-t",     "--memory-limit",
                                               "-m",           "--jobs", "-j",
                                               "--junit",      "--html", "--sources"};
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // After "--" every argument is a name, whatever it looks like: a glob's files are never
    // options.
    if (options_ended || arg == "--") {
      if (options_ended) positional.push_back(arg);
      options_ended = true;
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.rfind("--", 0) == 0 ? arg.substr(0, equals) : arg;
    if (std::find(with_value.begin(), with_value.end(), name) != with_value.end()) {
      if (equals != std::string::npos && name.size() == equals) {
        take_option(name, arg.substr(equals + 1), options);
      } else {
        if (i + 1 >= argc) command_line_error(arg + " needs a value");
        take_option(name, argv[++i], options);
      }
    } else if (arg == "--first-failure") {
      options.first_failure = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--summary") {
      options.summary = true;
    } else if (arg == "--verify") {
      options.verify = true;
    } else if (arg == "--merge") {
      options.merge = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(usage_text, stdout);
      std::exit(0);
    } else if (arg == "--version") {
      std::printf("docker-trelvik-judge %s\n", TRELVIK_VERSION);
      std::exit(0);
    } else if (arg.size() > 1 && arg[0] == '-') {
      command_line_error("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  check_reports(options, positional);
  if (options.merge) {
    if (options.verify || options.first_failure || options.jobs != 0 ||
        options.overrides.time_limit_seconds || options.overrides.memory_mib)
      command_line_error("--merge takes the parts' reports and options for the reports alone");
    // A batch whose every part was lost still has its sources' rows.
    if (positional.empty() && options.batch_sources.empty())
      command_line_error("--merge takes at least one part");
    if (options.json && options.summary)
      command_line_error("--json and --summary exclude each other");
    options.sources = positional;
    return options;
  }
  if (!options.batch_sources.empty()) command_line_error("--sources goes with --merge");
  // --verify's sources are the package's own, which verify() lists.
  if (options.verify && positional.size() != 1)
    command_line_error("--verify takes a problem and no source");
  if (!options.verify && positional.size() < 2)
    command_line_error("a problem and at least one source are needed");
  if (options.json && options.summary)
    command_line_error("--json and --summary exclude each other");
  options.problem = positional[0];
  options.sources.assign(positional.begin() + 1, positional.end());
  // About one source per processor: throughput rises up to there and flattens past it. Each
  // source's programs run one at a time, with a wall limit twice their CPU limit and more.
  if (options.jobs == 0) options.jobs = std::max(1L, usable_processors());
  return options;
}

// Removes the container `id` in a child, so that no place waits on the engine (here, when no
// child can be made); the judge, the subreaper of all its descendants, waits for it before it
// ends.
void remove_aside(const std::string& id) {
  const pid_t remover = fork();
  if (remover > 0) return;
  if (remover == 0) hold_stop_signals();
  docker_rm(id);
  if (remover == 0) _exit(0);
}

// Judges `source` in a child that writes its result to `file`, in the container `docker_id`
// when one was started for it (empty: the child starts its own); returns the child's id.
pid_t judge_in_child(const std::string& source, const judge::Problem& problem,
                     const std::string& bundle, const judge::SessionSettings& settings,
                     const std::string& file, const std::string& docker_id) {
  const pid_t child = fork();
  if (child != 0) return child;
  std::string left;
  const judge::SourceResult result =
      judge::judge_source(source, problem, bundle, settings, file + ".report", docker_id, &left);
  std::ofstream(file) << judge::to_json(result).dump();
  std::fflush(nullptr);
  // The result is in, and the source's place frees now: its container goes aside.
  if (!left.empty()) remove_aside(left);
  _exit(0);
}

// Waits for every child still running: the removals of containers that judged sources left.
void wait_for_removals() {
  for (;;) {
    if (waitpid(-1, nullptr, 0) < 0 && errno != EINTR) return;
  }
}

// Why `source` cannot be judged at all, or empty: the judge refuses it before any container
// starts, as the tool does.
std::string source_problem(const std::string& source) {
  if (judge::language_of(source) == judge::Language::other)
    return source + ": neither C (.c) nor C++ (.cc .cpp .cxx .c++ .C) by its extension";
  const FileSnapshot snapshot = snapshot_file(source, judge::source_limit_bytes());
  if (snapshot.fd < 0) return snapshot.problem;
  close(snapshot.fd);
  return "";
}

// The result a child wrote to `file`, or a JE that says it wrote none.
judge::SourceResult result_in(const std::string& file, const std::string& source) {
  judge::SourceResult result;
  try {
    std::ifstream in(file);
    result = judge::from_json(nlohmann::json::parse(in));
  } catch (const std::exception&) {
    result.source = source;
    result.verdict = judge::Verdict::JE;
    result.judge_error = "the judge of this source ended without a result";
  }
  return result;
}

// A line for a source that is done, where no terminal shows a progress line: a batch's log
// then says how far it got.
void log_done(const judge::SourceResult& result, size_t done, size_t total) {
  std::string line = "judged " + std::to_string(done) + " of " + std::to_string(total) + ": " +
                     judge::source_table(result);
  line = line.substr(0, line.find('\n'));
  std::fprintf(stderr, "%s\n", line.c_str());
}

// Stops every running child: each stops its step and removes its container (a terminal's
// signal reached them too, or this one does).
void stop_all(std::map<pid_t, size_t>& running, int sig) {
  for (const auto& child : running) kill(child.first, sig);
  while (!running.empty()) {
    const pid_t ended = waitpid(-1, nullptr, 0);
    if (ended > 0) running.erase(ended);
    if (ended < 0 && errno != EINTR) break;
  }
}

// The container of the next source to start, started by a child of the judge while the running
// sources are judged: a source that takes a free place finds its container up (the engine's
// slowest step), and the judge never waits on the engine to fill a place.
class SpareContainer {
 public:
  // Starts one, unless one is up or on its way.
  void start(const judge::Problem& problem, const judge::SessionSettings& settings) {
    if (starter_ > 0 || !id_.empty()) return;
    started_ = std::chrono::steady_clock::now();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
      close(ends[0]);
      const std::string id = judge::start_source_container(problem, settings);
      const bool written = write(ends[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
      _exit(written ? 0 : 1);
    }
    close(ends[1]);
    if (pid < 0) {
      close(ends[0]);
      return;
    }
    starter_ = pid;
    from_ = ends[0];
  }
  // Whether `pid`, which has ended, was the starter: its container is then the spare.
  bool ended(pid_t pid) {
    if (pid != starter_ || starter_ <= 0) return false;
    starter_ = -1;
    char buffer[128];
    for (ssize_t n; (n = read(from_, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      id_.append(buffer, static_cast<size_t>(n));
    }
    close(from_);
    return true;
  }
  // The spare's identifier, handed over; empty when none is up, or when it has waited so long
  // that its first process may end it before the source's first step begins there (the image's
  // init ends a container in which no step began within 30 s of its start): that one is removed
  // aside, and the source starts its own.
  std::string take() {
    const std::chrono::duration<double> age = std::chrono::steady_clock::now() - started_;
    if (!id_.empty() && age.count() > fresh_seconds) {
      remove_aside(std::exchange(id_, ""));
      return "";
    }
    return std::exchange(id_, "");
  }
  // Waits for a starter under way, and removes a spare that no source took.
  void discard() {
    const pid_t starter = starter_;
    if (starter > 0) {
      while (waitpid(starter, nullptr, 0) < 0 && errno == EINTR) {
      }
      ended(starter);  // reaped here, or already by a wait for any child: its pipe holds the id
    }
    if (!id_.empty()) docker_rm(std::exchange(id_, ""));
  }

 private:
  // Half the init's 30 s: the other half is for the copy, before the first step.
  static constexpr double fresh_seconds = 15;

  pid_t starter_ = -1;
  int from_ = -1;
  std::string id_;
  // When the spare's start was asked for: its container is younger.
  std::chrono::steady_clock::time_point started_;
};

// Judges every source, --jobs at once, each in a child of its own; the results in the order
// given, each in its file under `work` and read from there when a report comes to it (the
// batch holds their outlines alone). Empty when a stop signal came.
judge::Batch judge_all(const Options& options, const judge::Problem& problem,
                       const judge::SessionSettings& settings, const std::string& bundle,
                       const std::string& work) {
  const size_t total = options.sources.size();
  std::map<pid_t, size_t> running;
  std::vector<std::string> files;
  std::vector<std::optional<judge::SourceResult>> read(total);
  const bool terminal = isatty(STDERR_FILENO) != 0;
  size_t next = 0, done = 0;
  SpareContainer spare;
  while (done < total) {
    while (caught_stop_signal() == 0 && next < total &&
           static_cast<long>(running.size()) < options.jobs) {
      files.push_back(work + "/result-" + std::to_string(next) + ".json");
      running[judge_in_child(options.sources[next], problem, bundle, settings, files.back(),
                             spare.take())] = next;
      ++next;
    }
    if (caught_stop_signal() == 0 && next < total) spare.start(problem, settings);
    if (terminal)
      std::fprintf(stderr, "\rjudging: %zu of %zu sources done, %zu under way ", done, total,
                   running.size());
    if (caught_stop_signal() != 0) {
      stop_all(running, caught_stop_signal());
      hold_stop_signals();
      spare.discard();
      break;
    }
    const pid_t ended = waitpid(-1, nullptr, 0);
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) break;
    if (spare.ended(ended)) continue;
    const auto child = running.find(ended);
    if (child == running.end()) continue;
    ++done;
    const size_t index = child->second;
    judge::SourceResult result = result_in(files[index], options.sources[index]);
    if (!terminal) log_done(result, done, total);
    read[index] = judge::outline_of(std::move(result));
    running.erase(child);
  }
  if (terminal) std::fputs("\r\033[K", stderr);
  spare.discard();
  wait_for_removals();
  judge::Batch batch;
  if (caught_stop_signal() != 0) return batch;
  for (size_t i = 0; i < total; ++i)
    batch.outlines.push_back(read[i] ? *read[i]
                                     : judge::outline_of(result_in(files[i], options.sources[i])));
  batch.full = [files, sources = options.sources](size_t i) {
    return result_in(files[i], sources[i]);
  };
  return batch;
}

// Every result of `batch` in full.
std::vector<judge::SourceResult> all_of(const judge::Batch& batch) {
  std::vector<judge::SourceResult> results;
  for (size_t i = 0; i < batch.outlines.size(); ++i) results.push_back(batch.full(i));
  return results;
}

// Writes the report `writer` makes of `batch` to `file` unless `file` is empty; false, with a
// line, when it cannot.
bool write_report(const std::string& file, const judge::Batch& batch,
                  void (*writer)(std::ostream&, const judge::Batch&)) {
  if (file.empty()) return true;
  std::ofstream out(file);
  writer(out, batch);
  if (out.flush()) return true;
  std::fprintf(stderr, "docker-trelvik-judge: %s: cannot be written\n", file.c_str());
  return false;
}

// The JSON report's "problem" member: the time limit in force and how it came about, and what
// else the verdicts depend on (the memory limit, the tests, --first-failure, the digest of all
// of it): parts of a batch judged apart are merged only where they agree on every member.
nlohmann::json problem_json(const judge::Problem& problem, const std::string& limit_line,
                            const judge::SessionSettings& settings) {
  return {{"time_limit", problem.time_limit_seconds}, {"time_limit_from", limit_line},
          {"memory_limit", problem.memory_mib},       {"tests", problem.tests.size()},
          {"first_failure", settings.first_failure},  {"digest", judge::problem_digest(problem)}};
}

// 0 when every source is accepted on every test, 1 when one is not, 3 when any source or test
// is the judge's error.
int exit_status_of(const std::vector<judge::SourceResult>& results) {
  int status = 0;
  for (const judge::SourceResult& result : results) {
    if (judge::has_judge_error(result)) return 3;
    if (result.verdict != judge::Verdict::AC) status = 1;
  }
  return status;
}

// Writes the reports of `batch` as the options ask, the JSON with `head`; the exit status.
int report_batch(const Options& options, const nlohmann::json& head, const judge::Batch& batch) {
  if (options.json) {
    judge::write_json(std::cout, head, batch);
    std::cout << "\n";
  } else if (options.summary) {
    std::cout << judge::summary_report(batch.outlines, true);
  } else {
    judge::write_table(std::cout, batch);
  }
  std::cout.flush();
  if (!write_report(options.junit, batch, judge::write_junit) ||
      !write_report(options.html, batch, judge::write_html))
    return 3;
  return exit_status_of(batch.outlines);
}

// Judges `sources` against `problem` with its own bundle in `work`/`tag`; empty when a stop
// signal came or the bundle could not be written (said on stderr).
std::vector<judge::SourceResult> judge_sources(const Options& options,
                                               const std::vector<std::string>& sources,
                                               const judge::Problem& problem,
                                               const judge::SessionSettings& settings,
                                               const std::string& work, const std::string& tag) {
  if (sources.empty()) return {};
  const std::string dir = work + "/" + tag;
  std::filesystem::create_directories(dir);
  std::string bundle;
  try {
    bundle = judge::write_bundle(problem, settings, dir);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "docker-trelvik-judge: %s\n", error.what());
    return {};
  }
  Options some = options;
  some.sources = sources;
  return all_of(judge_all(some, problem, settings, bundle, dir));
}

// The time limit where the package gives none: derived from the runs of its `accepted`
// submissions, judged first under the probe's limit (their results into `results`, by path).
// How the limit came about, for the reports; a package without an accepted submission that
// ran keeps 1 s, and the line says so.
std::string settle_time_limit(const Options& options, judge::Problem& problem,
                              const std::vector<std::string>& accepted,
                              const judge::SessionSettings& settings, const std::string& work,
                              std::map<std::string, judge::SourceResult>& results) {
  if (!problem.time_limit_from.empty()) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", problem.time_limit_seconds);
    return std::string("time limit ") + seconds + " s, from " + problem.time_limit_from;
  }
  judge::Problem probe = problem;
  probe.time_limit_seconds = probe_time_limit_seconds;
  const std::vector<judge::SourceResult> ran =
      judge_sources(options, accepted, probe, settings, work, "accepted");
  std::vector<std::pair<std::string, judge::SourceResult>> runs;
  for (size_t i = 0; i < ran.size(); ++i) runs.emplace_back(accepted[i], ran[i]);
  const auto derived = judge::derive_time_limit(problem, runs);
  if (!derived) return "time limit 1 s: the package gives none, and no accepted submission ran";
  problem.time_limit_seconds = derived->seconds;
  for (const auto& [path, result] : runs) results[path] = result;
  return derived->how;
}

// Whether `submission` promises `verdict` and nothing else.
bool promises_only(const judge::Submission& submission, judge::Verdict verdict) {
  return submission.expected == std::set<judge::Verdict>{verdict};
}

// The package's accepted C and C++ submissions that can be judged, by path.
std::vector<std::string> accepted_submissions(const std::string& problem) {
  std::vector<std::string> accepted;
  for (const judge::Submission& submission : judge::submissions_of(problem))
    if (submission.skipped.empty() && promises_only(submission, judge::Verdict::AC) &&
        source_problem(submission.path).empty())
      accepted.push_back(submission.path);
  return accepted;
}

// The organiser's check (--verify): the accepted submissions first where the package gives no
// time limit (the limit derived from their runs), then every other one, a time-limit-exceeded
// one only as long as its margin needs; a line per submission and a warning per margin missed.
int verify(const Options& options, judge::Problem problem, const judge::SessionSettings& settings,
           const std::string& work) {
  std::vector<judge::Submission> all;
  try {
    all = judge::submissions_of(options.problem, judge::expects_per_test(problem));
  } catch (const judge::ProblemError& error) {
    std::fprintf(stderr, "docker-trelvik-judge: %s\n", error.what());
    return 2;
  }
  std::vector<const judge::Submission*> judged;
  for (const judge::Submission& submission : all) {
    if (!submission.skipped.empty()) continue;
    if (const std::string why = source_problem(submission.path); !why.empty()) {
      std::fprintf(stderr, "docker-trelvik-judge: %s\n", why.c_str());
      return 2;
    }
    judged.push_back(&submission);
  }
  if (judged.empty()) {
    std::fprintf(stderr, "docker-trelvik-judge: %s: no C or C++ submission under submissions/\n",
                 options.problem.c_str());
    return 2;
  }
  std::map<std::string, judge::SourceResult> results;
  std::vector<std::string> notes;
  std::vector<std::string> accepted;
  for (const judge::Submission* s : judged)
    if (promises_only(*s, judge::Verdict::AC)) accepted.push_back(s->path);
  const std::string limit_line =
      settle_time_limit(options, problem, accepted, settings, work, results);
  if (caught_stop_signal() != 0) return 128 + caught_stop_signal();
  std::fprintf(stderr, "docker-trelvik-judge: %s\n", limit_line.c_str());
  // The rest: a time-limit-exceeded one at the limit times its margin, which is all it needs.
  std::vector<std::string> at_the_limit, at_the_margin;
  for (const judge::Submission* s : judged)
    if (results.count(s->path) == 0)
      (promises_only(*s, judge::Verdict::TLE) ? at_the_margin : at_the_limit).push_back(s->path);
  // A submission that must run out of time has shown it at its first test that does: the rest
  // would only wait out their limits too.
  judge::SessionSettings up_to_a_failure = settings;
  up_to_a_failure.first_failure = true;
  judge::Problem margin = problem;
  margin.time_limit_seconds = std::min(judge::max_time_limit_seconds,
                                       problem.time_limit_seconds * problem.time_limit_to_tle);
  const std::vector<judge::SourceResult> plain =
      judge_sources(options, at_the_limit, problem, settings, work, "limit");
  const std::vector<judge::SourceResult> slow =
      judge_sources(options, at_the_margin, margin, up_to_a_failure, work, "margin");
  if (caught_stop_signal() != 0) return 128 + caught_stop_signal();
  for (size_t i = 0; i < plain.size(); ++i) results[at_the_limit[i]] = plain[i];
  for (size_t i = 0; i < slow.size(); ++i) {
    judge::SourceResult result = slow[i];
    if (const auto warning = judge::tle_margin(problem, at_the_margin[i], result))
      notes.push_back(*warning);
    results[at_the_margin[i]] = result;
  }
  std::vector<judge::SourceResult> in_order;
  for (const judge::Submission* s : judged) {
    judge::SourceResult result =
        results.count(s->path) != 0 ? results[s->path] : judge::SourceResult{};
    if (results.count(s->path) == 0) {
      result.source = s->path;
      result.judge_error = "not judged";
    }
    if (promises_only(*s, judge::Verdict::AC))
      if (const auto warning = judge::accepted_margin(problem, s->path, result))
        notes.push_back(*warning);
    in_order.push_back(std::move(result));
  }
  // Every input through every input validator, each in a container of its own.
  std::vector<judge::InputValidation> inputs;
  for (size_t i = 0; i < problem.input_validators.size() && caught_stop_signal() == 0; ++i)
    inputs.push_back(judge::validate_inputs(problem, problem.input_validators[i], settings,
                                            work + "/input-" + std::to_string(i)));
  if (caught_stop_signal() != 0) return 128 + caught_stop_signal();
  const judge::Batch batch = judge::batch_of(in_order);
  if (options.json) {
    const nlohmann::json head = {{"problem", problem_json(problem, limit_line, settings)},
                                 {"input_validation", judge::input_json(inputs)}};
    judge::write_json(std::cout, head, batch);
    std::cout << "\n";
    std::cout.flush();
  } else {
    std::fputs((limit_line + "\n").c_str(), stdout);
    std::fputs(judge::verify_report(all, in_order).c_str(), stdout);
    std::fputs(judge::input_report(inputs, problem.tests.size()).c_str(), stdout);
  }
  for (const std::string& note : notes)
    std::fprintf(stderr, "docker-trelvik-judge: warning: %s\n", note.c_str());
  if (!write_report(options.junit, batch, judge::write_junit) ||
      !write_report(options.html, batch, judge::write_html))
    return 3;
  const auto failed = [](const judge::InputValidation& v) { return !v.judge_error.empty(); };
  const auto invalid = [](const judge::InputValidation& v) { return !v.invalid.empty(); };
  if (std::any_of(in_order.begin(), in_order.end(), judge::has_judge_error) ||
      std::any_of(inputs.begin(), inputs.end(), failed))
    return 3;
  return judge::all_as_expected(all, in_order) &&
                 std::none_of(inputs.begin(), inputs.end(), invalid)
             ? 0
             : 1;
}

// Judges the sources of the command line against `problem`, and reports; the exit status.
int judge_given(const Options& options, judge::Problem problem,
                const judge::SessionSettings& settings, const std::string& work) {
  // A package that gives no time limit: its accepted submissions set it, judged once for this
  // command (their own results are not reported; the given sources are judged anew).
  std::map<std::string, judge::SourceResult> accepted_runs;
  const bool derive = problem.time_limit_from.empty();
  const std::string limit_line = settle_time_limit(
      options, problem, derive ? accepted_submissions(options.problem) : std::vector<std::string>{},
      settings, work, accepted_runs);
  if (derive && caught_stop_signal() == 0)
    std::fprintf(stderr, "docker-trelvik-judge: %s%s\n", accepted_runs.empty() ? "warning: " : "",
                 limit_line.c_str());
  std::string bundle;
  try {
    if (caught_stop_signal() == 0) bundle = judge::write_bundle(problem, settings, work);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "docker-trelvik-judge: %s\n", error.what());
    return 2;
  }
  const judge::Batch batch =
      bundle.empty() ? judge::Batch{} : judge_all(options, problem, settings, bundle, work);
  if (const int sig = caught_stop_signal(); sig != 0) return 128 + sig;

  // Each report a source at a time: the judge holds one source's texts at once, however much
  // its sources printed.
  const nlohmann::json head =
      options.json ? nlohmann::json{{"problem", problem_json(problem, limit_line, settings)}}
                   : nlohmann::json::object();
  return report_batch(options, head, batch);
}

// --merge: the parts' reports as one run over all their sources.
int merge(const Options& options) {
  judge::MergedParts merged;
  try {
    if (options.batch_sources.empty()) {
      merged = judge::merge_parts(options.sources);
    } else {
      std::vector<std::string> unread;
      merged = judge::merge_batch(judge::read_batch_sources(options.batch_sources), options.sources,
                                  unread);
      for (const std::string& part : unread)
        std::fprintf(stderr, "docker-trelvik-judge: warning: %s\n", part.c_str());
    }
  } catch (const judge::MergeError& error) {
    std::fprintf(stderr, "docker-trelvik-judge: %s\n", error.what());
    return 2;
  }
  return report_batch(options, merged.head, judge::batch_of(merged.results));
}

}  // namespace

int main(int argc, char* argv[]) {
  const Options options = parse(argc, argv);
  if (options.merge) {
    try {
      return merge(options);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "docker-trelvik-judge: %s\n", error.what());
      return 3;
    }
  }
  for (const std::string& source : options.sources)
    if (const std::string problem = source_problem(source); !problem.empty())
      command_line_error(problem);
  judge::Problem problem;
  try {
    problem = judge::load_problem(options.problem, options.overrides);
  } catch (const judge::ProblemError& error) {
    std::fprintf(stderr, "docker-trelvik-judge: %s\n", error.what());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "docker-trelvik-judge: %s: %s\n", options.problem.c_str(), error.what());
    return 2;
  }
  for (const std::string& warning : problem.warnings)
    std::fprintf(stderr, "docker-trelvik-judge: warning: %s\n", warning.c_str());
  prefer_no_client_collector();
  // The removals that judged sources leave behind are reparented here, and waited for.
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  // From here on a stop signal stops every source's step, removes every container and the work
  // directory, and ends the judge with 128 + signal (the children inherit the handler).
  catch_stop_signals();
  char work_template[] = "/tmp/docker-trelvik-judge.XXXXXX";
  const char* work = mkdtemp(work_template);
  if (work == nullptr) {
    std::perror("docker-trelvik-judge: mkdtemp");
    return 3;
  }
  const judge::SessionSettings settings{TRELVIK_IMAGE, TRELVIK_JUDGE_SCRIPT, options.first_failure};
  int status = 3;
  try {
    status = options.verify ? verify(options, problem, settings, work)
                            : judge_given(options, problem, settings, work);
  } catch (const std::exception& error) {
    // A fault of the judge's own (a report that cannot be written, memory): said, and the
    // batch is the judge's error, never a pass.
    std::fprintf(stderr, "docker-trelvik-judge: %s\n", error.what());
  }
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  return status;
}
