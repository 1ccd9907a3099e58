#include "scheduler.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "container_client.h"
#include "stop_signals.h"

namespace judge {
namespace {

// Removes the container `id` in a child, so that no place waits on the engine (here, when no
// child can be made); the judge, the subreaper of all its descendants, waits for it before it
// ends.
void remove_aside(const judge::Engine& engine, const std::string& id) {
  const pid_t remover = fork();
  if (remover > 0) return;
  if (remover == 0) hold_stop_signals();
  judge::remove_container(engine, id);
  if (remover == 0) _exit(0);
}

// The file beside a source's result in which its child hands on the container it judged in,
// where that may serve another source.
std::string container_file(const std::string& file) { return file + ".container"; }

// The container's step server goes back with it: its connection, sent by the child over a
// socket the judge made for it (the child may have opened it itself), as one byte that carries
// the descriptor.
struct ChannelMessage {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  ChannelMessage() {
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  ChannelMessage(const ChannelMessage&) = delete;
  ChannelMessage& operator=(const ChannelMessage&) = delete;
};

void send_channel(int socket, int channel) {
  ChannelMessage sent;
  cmsghdr* header = CMSG_FIRSTHDR(&sent.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &channel, sizeof(int));
  while (sendmsg(socket, &sent.message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// The connection a child sent on `socket`, or -1 where it sent none.
int received_channel(int socket) {
  ChannelMessage got;
  if (recvmsg(socket, &got.message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) <= 0) return -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&got.message);
  if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
      header->cmsg_len != CMSG_LEN(sizeof(int)))
    return -1;
  int channel = -1;
  std::memcpy(&channel, CMSG_DATA(header), sizeof(int));
  return channel;
}

// Judges `source` in a child that writes its result to `file`, in the container `given` when
// there is one for it (none: the child starts its own), and sends the step server of the
// container it hands on on `hand_back`; returns the child's id.
pid_t judge_in_child(const std::string& source, const judge::Problem& problem,
                     const std::string& bundle, const judge::SessionSettings& settings,
                     const std::string& file, const judge::SourceContainer& given, int hand_back) {
  const pid_t child = fork();
  if (child != 0) return child;
  judge::SourceContainer left;
  const judge::SourceResult result =
      judge::judge_source(source, problem, bundle, settings, file + ".report", given, &left);
  std::ofstream(file) << judge::to_json(result).dump();
  if (!left.id.empty() && left.channel >= 0) send_channel(hand_back, left.channel);
  if (!left.id.empty()) {
    std::ofstream out(container_file(file));
    out << nlohmann::json{{"id", left.id},
                          {"served", left.served},
                          {"memory_mib", left.memory_mib},
                          {"users", left.users}}
               .dump();
    // A container the judge cannot be told of is removed here, not lost.
    if (!out.flush()) judge::remove_container(settings.engine, left.id);
  }
  std::fflush(nullptr);
  _exit(0);
}

// The container a child handed on in `file`'s container file; none where it handed on none.
judge::SourceContainer handed_on(const std::string& file) {
  judge::SourceContainer container;
  try {
    std::ifstream in(container_file(file));
    if (!in) return container;
    const nlohmann::json kept = nlohmann::json::parse(in);
    container = {kept.at("id").get<std::string>(), kept.at("served").get<int>(),
                 kept.at("memory_mib").get<long>(), -1, kept.at("users").get<std::vector<uid_t>>()};
  } catch (const std::exception&) {
    container = {};
  }
  return container;
}

// Waits for every child still running: the removals of containers that judged sources left.
void wait_for_removals() {
  for (;;) {
    if (waitpid(-1, nullptr, 0) < 0 && errno != EINTR) return;
  }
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

// The row of a source that is not judged, written to its `file` as a judged one would be.
judge::SourceResult not_judged(const std::string& file, const std::string& source,
                               const std::string& why) {
  judge::SourceResult result;
  result.source = source;
  result.not_judged = why;
  std::ofstream(file) << judge::to_json(result).dump();
  return result;
}

// After the first stop signal, which stops every source and leaves the reports of those done to
// be written, a second one ends the judge at once: its work directory goes (by a process of its
// own: nothing else may be called in a signal handler), the containers go with the children
// that judged in them.
std::string work_to_remove;
void end_now(int) {
  const char* const argv[] = {"rm", "-rf", "--", work_to_remove.c_str(), nullptr};
  if (fork() == 0) {
    execv("/bin/rm", const_cast<char* const*>(argv));
    _exit(127);
  }
  _exit(128 + caught_stop_signal());
}
void end_at_next_signal(const std::string& work) {
  if (!work_to_remove.empty()) return;
  work_to_remove = work;
  struct sigaction action {};
  action.sa_handler = end_now;
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction previous {};
    if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

// A line for a source that is done, where no terminal shows a progress line: a batch's log
// then says how far it got.
void log_done(const judge::SourceResult& result, size_t done, size_t total) {
  std::string line = "judged " + std::to_string(done) + " of " + std::to_string(total) + ": " +
                     judge::source_table(result);
  line = line.substr(0, line.find('\n'));
  std::fprintf(stderr, "%s\n", line.c_str());
}

// The progress line on a terminal: how far the batch is, the tally of its verdicts so far, and
// what is under way, the longest-running source by name, so that one that holds the batch shows.
class Progress {
 public:
  // `before` of the `total` were done before this batch.
  Progress(size_t before, size_t total, const std::vector<std::string>& sources)
      : total_(total), done_(before), sources_(sources) {}
  void started(size_t index) { started_[index] = std::chrono::steady_clock::now(); }
  size_t done_count() const { return done_; }
  void done(size_t index, const judge::SourceResult& result) {
    started_.erase(index);
    ++done_;
    ++tally_[judged(result) ? word_of(result.verdict) : "not judged"];
  }
  // Redraws the line, cut to the terminal's width less one column (no wrap, no scroll).
  void show() const {
    std::string line =
        "judging: " + std::to_string(done_) + " of " + std::to_string(total_) + " done";
    std::string tally;
    for (const auto& [word, count] : tally_)
      tally += (tally.empty() ? "" : ", ") + std::to_string(count) + " " + word;
    if (!tally.empty()) line += " (" + tally + ")";
    if (!started_.empty()) {
      const auto oldest =
          std::min_element(started_.begin(), started_.end(),
                           [](const auto& a, const auto& b) { return a.second < b.second; });
      const std::chrono::duration<double> age = std::chrono::steady_clock::now() - oldest->second;
      line += "; " + std::to_string(started_.size()) + " under way, longest " +
              judge::terminal_line(sources_[oldest->first]) + " " +
              std::to_string(static_cast<long>(age.count())) + " s";
    }
    winsize size{};
    const size_t width =
        ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 79;
    if (line.size() > width) line.resize(width);
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
  }

 private:
  size_t total_, done_ = 0;
  const std::vector<std::string>& sources_;
  std::map<size_t, std::chrono::steady_clock::time_point> started_;
  std::map<std::string, size_t> tally_;
};

// The next child to end; on a terminal the progress line is redrawn while it waits. -1 with
// errno as waitpid sets it.
pid_t next_ended(const Progress* progress) {
  if (progress == nullptr) return waitpid(-1, nullptr, 0);
  for (;;) {
    const pid_t ended = waitpid(-1, nullptr, WNOHANG);
    if (ended != 0 || caught_stop_signal() != 0) return ended == 0 ? (errno = EINTR, -1) : ended;
    progress->show();
    const timespec pause{0, 200L * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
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

// The containers that judged a source and may serve another (see judge::SourceContainer): each
// goes to the next source that takes a place, so that most sources find theirs up and none waits
// on the engine to start or remove one.
class ServingContainers {
 public:
  explicit ServingContainers(const judge::Engine& engine) : engine_(engine) {}
  // Keeps `container` (none: nothing), with a step server started where it has none.
  void keep(judge::SourceContainer container) {
    if (container.id.empty()) return;
    if (container.channel < 0) container.channel = judge::open_step_server(engine_, container.id);
    kept_.push_back({container, std::chrono::steady_clock::now()});
  }
  bool empty() const { return kept_.empty(); }
  // The one kept last, handed over; none where none is kept. One kept so long that the image's
  // init may end it before the source's first step begins there (it ends a container 20 s after
  // its last step) is removed aside, and so is every older one.
  judge::SourceContainer take() {
    if (kept_.empty()) return {};
    const Kept newest = kept_.back();
    kept_.pop_back();
    const std::chrono::duration<double> age = std::chrono::steady_clock::now() - newest.since;
    if (age.count() <= fresh_seconds) return newest.container;
    kept_.push_back(newest);
    discard();
    return {};
  }
  // Removes every one kept, aside.
  void discard() {
    for (const Kept& kept : kept_) {
      if (kept.container.channel >= 0) close(kept.container.channel);
      remove_aside(engine_, kept.container.id);
    }
    kept_.clear();
  }

 private:
  static constexpr double fresh_seconds = 10;
  struct Kept {
    judge::SourceContainer container;
    std::chrono::steady_clock::time_point since;
  };
  const judge::Engine& engine_;
  std::vector<Kept> kept_;
};

// The container of the next source to start, started by a child of the judge while the running
// sources are judged: a source that takes a free place finds its container up (the engine's
// slowest step), and the judge never waits on the engine to fill a place.
class SpareContainer {
 public:
  explicit SpareContainer(const judge::Engine& engine) : engine_(engine) {}
  // Starts one, unless one is up or on its way.
  void start(const judge::Problem& problem, const judge::SessionSettings& settings) {
    if (starter_ > 0 || !id_.empty()) return;
    started_ = std::chrono::steady_clock::now();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
      close(ends[0]);
      // Its identifier, and its sandbox user id after a space.
      const judge::SourceContainer started = judge::start_source_container(problem, settings);
      const std::string told = started.id.empty() || started.users.empty()
                                   ? started.id
                                   : started.id + " " + std::to_string(started.users.front());
      const bool written =
          write(ends[1], told.data(), told.size()) == static_cast<ssize_t>(told.size());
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
    std::string told;
    char buffer[128];
    for (ssize_t n; (n = read(from_, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      told.append(buffer, static_cast<size_t>(n));
    }
    close(from_);
    const size_t space = told.find(' ');
    id_ = told.substr(0, space);
    users_.clear();
    if (space != std::string::npos)
      users_.push_back(static_cast<uid_t>(std::strtoul(told.c_str() + space + 1, nullptr, 10)));
    return true;
  }
  // The spare's identifier, handed over; empty when none is up, or when it has waited so long
  // that its first process may end it before the source's first step begins there (the image's
  // init ends a container in which no step began within 30 s of its start): that one is removed
  // aside, and the source starts its own.
  judge::SourceContainer take() {
    const std::chrono::duration<double> age = std::chrono::steady_clock::now() - started_;
    if (!id_.empty() && age.count() > fresh_seconds) {
      remove_aside(engine_, std::exchange(id_, ""));
      return {};
    }
    judge::SourceContainer spare;
    spare.id = std::exchange(id_, "");
    spare.memory_mib = judge::default_memory_mib();
    if (!spare.id.empty()) spare.users = std::exchange(users_, {});
    return spare;
  }
  // Waits for a starter under way, and removes a spare that no source took.
  void discard() {
    const pid_t starter = starter_;
    if (starter > 0) {
      while (waitpid(starter, nullptr, 0) < 0 && errno == EINTR) {
      }
      ended(starter);  // reaped here, or already by a wait for any child: its pipe holds the id
    }
    if (!id_.empty()) judge::remove_container(engine_, std::exchange(id_, ""));
  }

 private:
  // Half the init's 30 s: the other half is for the copy, before the first step.
  static constexpr double fresh_seconds = 15;

  const judge::Engine& engine_;
  pid_t starter_ = -1;
  int from_ = -1;
  std::string id_;
  std::vector<uid_t> users_;  // its sandbox user id, where the starter told it
  // When the spare's start was asked for: its container is younger.
  std::chrono::steady_clock::time_point started_;
};

}  // namespace

Batch judge_all(const Options& options, const Problem& problem, const SessionSettings& settings,
                const std::string& bundle, const std::string& work, ProgressSpan* span) {
  const size_t total = options.sources.size();
  std::map<pid_t, size_t> running;
  std::vector<std::string> files;
  std::vector<std::optional<judge::SourceResult>> read(total);
  for (size_t i = 0; i < total; ++i) {
    files.push_back(work + "/result-" + std::to_string(i) + ".json");
    // An argument the judge does not take is a row of its own; the batch goes on.
    if (const std::string why = source_problem(options.sources[i]); !why.empty())
      read[i] = not_judged(files[i], options.sources[i], why);
  }
  const auto to_judge = static_cast<size_t>(
      std::count_if(read.begin(), read.end(), [](const auto& result) { return !result; }));
  const bool terminal = isatty(STDERR_FILENO) != 0;
  const size_t before = span != nullptr ? span->done : 0;
  const size_t of_all = span != nullptr ? std::max(span->total, before + to_judge) : to_judge;
  Progress progress(before, of_all, options.sources);
  size_t next = 0;
  const auto skip_not_judged = [&] {
    while (next < total && read[next]) ++next;
  };
  skip_not_judged();
  SpareContainer spare(settings.engine);
  ServingContainers serving(settings.engine);
  // The container each running source was given: a step server's channel stays the batch's,
  // and goes on with the container where the source hands it on.
  std::map<size_t, judge::SourceContainer> given_to;
  std::map<size_t, int> hand_backs;  // the judge's end of each running source's socket
  const auto take_back = [&](size_t index) {
    judge::SourceContainer kept = handed_on(files[index]);
    const judge::SourceContainer given = given_to[index];
    given_to.erase(index);
    const int hand_back = hand_backs[index];
    hand_backs.erase(index);
    const int sent = hand_back >= 0 ? received_channel(hand_back) : -1;
    if (hand_back >= 0) close(hand_back);
    if (given.channel >= 0) close(given.channel);
    kept.channel = -1;
    if (kept.id.empty() && sent >= 0) close(sent);
    if (!kept.id.empty()) kept.channel = sent;
    return kept;
  };
  // A container no source is left for, or one a stop left: removed aside.
  const auto let_go = [&](const judge::SourceContainer& container) {
    if (container.channel >= 0) close(container.channel);
    if (!container.id.empty()) remove_aside(settings.engine, container.id);
  };
  const auto container_for_next = [&] {
    judge::SourceContainer container = serving.take();
    if (container.id.empty()) container = spare.take();
    return container;
  };
  while (next < total || !running.empty()) {
    while (caught_stop_signal() == 0 && next < total &&
           static_cast<long>(running.size()) < options.jobs) {
      given_to[next] = container_for_next();
      int hand[2] = {-1, -1};
      if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, hand) != 0) hand[0] = hand[1] = -1;
      hand_backs[next] = hand[0];
      running[judge_in_child(options.sources[next], problem, bundle, settings, files[next],
                             given_to[next], hand[1])] = next;
      if (hand[1] >= 0) close(hand[1]);
      progress.started(next);
      ++next;
      skip_not_judged();
    }
    if (caught_stop_signal() == 0 && next < total && serving.empty())
      spare.start(problem, settings);
    if (terminal) progress.show();
    if (caught_stop_signal() != 0) {
      end_at_next_signal(work);
      std::vector<size_t> stopped;
      stopped.reserve(running.size());
      for (const auto& child : running) stopped.push_back(child.second);
      stop_all(running, caught_stop_signal());
      hold_stop_signals();
      // A child may have handed its container on just before it ended.
      for (const size_t index : stopped) let_go(take_back(index));
      spare.discard();
      serving.discard();
      break;
    }
    const pid_t ended = next_ended(terminal ? &progress : nullptr);
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) break;
    if (spare.ended(ended)) continue;
    const auto child = running.find(ended);
    if (child == running.end()) continue;
    const size_t index = child->second;
    if (next < total)
      serving.keep(take_back(index));
    else
      let_go(take_back(index));
    judge::SourceResult result = result_in(files[index], options.sources[index]);
    progress.done(index, result);
    if (!terminal) log_done(result, progress.done_count(), of_all);
    read[index] = judge::outline_of(std::move(result));
    running.erase(child);
  }
  if (terminal) std::fputs("\r\033[K", stderr);
  if (span != nullptr) span->done = progress.done_count();
  spare.discard();
  serving.discard();
  wait_for_removals();
  // What a stop left undone, or cut short, is not judged; what was done stands.
  for (size_t i = 0; i < total; ++i)
    if (!read[i]) read[i] = not_judged(files[i], options.sources[i], "interrupted");
  judge::Batch batch;
  for (size_t i = 0; i < total; ++i) batch.outlines.push_back(*read[i]);
  batch.full = [files, sources = options.sources](size_t i) {
    return result_in(files[i], sources[i]);
  };
  return batch;
}

std::vector<judge::SourceResult> all_of(const judge::Batch& batch) {
  std::vector<judge::SourceResult> results;
  for (size_t i = 0; i < batch.outlines.size(); ++i) results.push_back(batch.full(i));
  return results;
}

}  // namespace judge
