#include "options.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "build_figures.h"

namespace judge {
namespace {

// The ranges the command line accepts.
constexpr double min_time_limit = 0.01;
constexpr long max_jobs = 1024;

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

void time_limit(Options& options, const std::string& name, const std::string& value) {
  options.overrides.time_limit_seconds =
      number_in(name, value, min_time_limit, max_time_limit_seconds, "seconds from 0.01 to 3600");
}

void memory_limit(Options& options, const std::string& name, const std::string& value) {
  const long host_mib = host_memory_mib();
  options.overrides.memory_mib =
      static_cast<long>(number_in(name, value, 16, static_cast<double>(host_mib),
                                  "MiB from 16 to this host's " + std::to_string(host_mib)));
}

void jobs(Options& options, const std::string& name, const std::string& value) {
  const std::string range = "a whole number from 1 to " + std::to_string(max_jobs);
  const double jobs = number_in(name, value, 1, max_jobs, range);
  if (jobs != static_cast<double>(static_cast<long>(jobs)))
    command_line_error(name + " takes " + range + ", not \"" + value + "\"");
  options.jobs = static_cast<long>(jobs);
}

// One option: its names, the word for its value in the usage text (none: a flag), what it does,
// and how it is taken.
struct OptionSpec {
  const char* name;
  const char* short_name;  // "" for none
  const char* value;       // nullptr for a flag
  const char* help;
  void (*take)(Options& options, const std::string& name, const std::string& value);
};

const OptionSpec option_table[] = {
    {"--time-limit", "-t", "S", "CPU seconds per test, over the package's (0.01 to 3600)",
     time_limit},
    {"--memory-limit", "-m", "MIB", "memory per test, over the package's (16 to the host's)",
     memory_limit},
    {"--first-failure", "", nullptr, "stop a source at its first test not accepted",
     [](Options& o, const std::string&, const std::string&) { o.first_failure = true; }},
    {"--json", "", nullptr, "one JSON document instead of the tables",
     [](Options& o, const std::string&, const std::string&) { o.json = true; }},
    {"--summary", "", nullptr, "a line per source instead of the tables",
     [](Options& o, const std::string&, const std::string&) { o.summary = true; }},
    {"--every-test", "", nullptr, "the tables with every test of accepted sources too",
     [](Options& o, const std::string&, const std::string&) { o.every_test = true; }},
    {"--junit", "", "FILE", "also write JUnit XML to FILE",
     [](Options& o, const std::string&, const std::string& v) { o.junit = v; }},
    {"--html", "", "FILE", "also write one self-contained HTML page to FILE",
     [](Options& o, const std::string&, const std::string& v) { o.html = v; }},
    {"--jobs", "-j", "N", "sources judged at once (1 to 1024; default: the usable processors)",
     jobs},
    {"--pypy", "", nullptr, "Python 3 sources run by PyPy, as contests do, not CPython",
     [](Options& o, const std::string&, const std::string&) { o.pypy = true; }},
    {"--verify", "", nullptr, "the organiser's check of PROBLEM's own submissions",
     [](Options& o, const std::string&, const std::string&) { o.verify = true; }},
    {"--merge", "", nullptr, "the --json reports of a batch's parts as one run",
     [](Options& o, const std::string&, const std::string&) { o.merge = true; }},
    {"--sources", "", "LIST", "with --merge: the batch's sources, one per line",
     [](Options& o, const std::string&, const std::string& v) { o.batch_sources = v; }},
};

const OptionSpec* spec_named(const std::string& name) {
  for (const OptionSpec& spec : option_table)
    if (name == spec.name || (*spec.short_name != '\0' && name == spec.short_name)) return &spec;
  return nullptr;
}

// Whether `a` and `b` name the same file: the same one where both exist, else the same path.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error)) return true;
  return std::filesystem::weakly_canonical(a, error) == std::filesystem::weakly_canonical(b, error);
}

// A report is written over no problem, part or source of the command line (a file named like
// "--junit=x.cpp" in a glob would otherwise be read as the option and overwrite x.cpp); then
// opened, so that one that cannot be written is found before
// any source is judged, not after all of them.
void check_reports(const Options& options, const std::vector<std::string>& positional) {
  for (const auto& [option, file] :
       {std::pair<std::string, std::string>{"--junit", options.junit}, {"--html", options.html}}) {
    if (file.empty()) continue;
    std::string said = option;
    said.append(" ").append(file).append(": ");
    for (const std::string& name : positional)
      if (same_file(file, name))
        command_line_error(said.append("would be written over ")
                               .append(name)
                               .append(" of the command line (end the options with -- before "
                                       "names)"));
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) command_line_error(said.append(std::strerror(errno)));
    close(fd);
  }
  if (!options.junit.empty() && same_file(options.junit, options.html))
    command_line_error("--junit and --html name the same file");
}

// The arguments of `argv` that are no options, every option applied to `options`.
std::vector<std::string> take_options(int argc, char* argv[], Options& options) {
  std::vector<std::string> positional;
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
    if (arg == "-h" || arg == "--help") {
      std::fputs(usage_text().c_str(), stdout);
      std::exit(0);
    }
    if (arg == "--version") {
      std::printf("docker-trelvik-judge %s\n", build_figures::version);
      std::exit(0);
    }
    if (arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    const size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, equals);
    const OptionSpec* spec = spec_named(name);
    if (spec == nullptr || (spec->value == nullptr && equals != std::string::npos))
      command_line_error("unknown option " + arg);
    if (spec->value == nullptr) {
      spec->take(options, name, "");
    } else if (equals != std::string::npos) {
      spec->take(options, name, arg.substr(equals + 1));
    } else {
      if (i + 1 >= argc) command_line_error(arg + " needs a value");
      spec->take(options, name, argv[++i]);
    }
  }
  return positional;
}

// The checks of --merge's command line; its positional arguments are the parts.
void check_merge(Options& options, std::vector<std::string> positional) {
  if (options.verify || options.first_failure || options.jobs != 0 ||
      options.overrides.time_limit_seconds || options.overrides.memory_mib)
    command_line_error("--merge takes the parts' reports and options for the reports alone");
  // A batch whose every part was lost still has its sources' rows.
  if (positional.empty() && options.batch_sources.empty())
    command_line_error("--merge takes at least one part");
  options.sources = std::move(positional);
}

}  // namespace

[[noreturn]] void command_line_error(const std::string& what) {
  std::fprintf(stderr, "docker-trelvik-judge: %s\n%s", what.c_str(), usage_text().c_str());
  std::exit(2);
}

std::string usage_text() {
  std::string text =
      "usage: docker-trelvik-judge [options] [--] PROBLEM SOURCE...\n"
      "       docker-trelvik-judge --verify [options] [--] PROBLEM\n"
      "       docker-trelvik-judge --merge [--json | --summary] [--junit FILE] [--html FILE]\n"
      "                            [--sources LIST] [--] PART.json...\n"
      "       docker-trelvik-judge --version\n"
      "Options (--option=VALUE works for every option with a value; -- ends the options, so\n"
      "that every argument after it is a name: PROBLEM -- *.cpp):\n";
  for (const OptionSpec& spec : option_table) {
    std::string names = std::string("  ") + spec.name;
    if (spec.value != nullptr) names += std::string(" ") + spec.value;
    if (*spec.short_name != '\0')
      names += std::string(", ") + spec.short_name + (spec.value != nullptr ? " " : "") +
               (spec.value != nullptr ? spec.value : "");
    names.resize(std::max<size_t>(names.size() + 1, 26), ' ');
    text += names + spec.help + "\n";
  }
  return text + "  -h, --help                show this text\n";
}

Options parse_command_line(int argc, char* argv[]) {
  Options options;
  std::vector<std::string> positional = take_options(argc, argv, options);
  check_reports(options, positional);
  if (options.json && options.summary)
    command_line_error("--json and --summary exclude each other");
  if (options.merge) {
    check_merge(options, std::move(positional));
    return options;
  }
  if (!options.batch_sources.empty()) command_line_error("--sources goes with --merge");
  // --verify's sources are the package's own, which verify lists.
  if (options.verify && positional.size() != 1)
    command_line_error("--verify takes a problem and no source");
  if (!options.verify && positional.size() < 2)
    command_line_error("a problem and at least one source are needed");
  options.problem = positional[0];
  options.sources.assign(positional.begin() + 1, positional.end());
  // About one source per processor: throughput rises up to there and flattens past it. Each
  // source's programs run one at a time, with a wall limit twice their CPU limit and more.
  if (options.jobs == 0) options.jobs = std::max(1L, usable_processors());
  return options;
}

}  // namespace judge
