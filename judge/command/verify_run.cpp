#include "verify_run.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <utility>

#include "bad_inputs.h"
#include "messages.h"
#include "metadata.h"
#include "output.h"
#include "package_shape.h"
#include "scheduler.h"
#include "stop_signals.h"
#include "verify.h"

namespace judge {
namespace {

// --verify's first look at the accepted submissions, where the package gives no time limit.
constexpr double probe_time_limit_seconds = 60;

// Judges `sources` against `problem` with its own bundle in `work`/`tag`, counted in `span`;
// empty when a stop signal came or the bundle could not be written (said on stderr).
std::vector<SourceResult> judge_sources(const Options& options,
                                        const std::vector<std::string>& sources,
                                        const Problem& problem, const SessionSettings& settings,
                                        const std::string& work, const std::string& tag,
                                        ProgressSpan* span) {
  if (sources.empty()) return {};
  const std::string dir = work + "/" + tag;
  std::filesystem::create_directories(dir);
  std::string bundle;
  try {
    bundle = write_bundle(problem, settings, dir);
  } catch (const std::exception& error) {
    fail(2, error.what());
    return {};
  }
  Options some = options;
  some.sources = sources;
  return all_of(judge_all(some, problem, settings, bundle, dir, span));
}

// The submissions of the package that are judged: none skipped, each a source the judge takes.
// Empty, with a line, where the package cannot be checked (the status into `status`).
std::vector<const Submission*> judged_submissions(const Options& options,
                                                  const std::vector<Submission>& all, int& status) {
  std::vector<const Submission*> judged;
  for (const Submission& submission : all) {
    if (!submission.skipped.empty()) continue;
    if (const std::string why = source_problem(submission.path); !why.empty()) {
      status = fail(2, why);
      return {};
    }
    judged.push_back(&submission);
  }
  if (judged.empty())
    status = fail(
        2, options.problem + ": no " + language_names("or") + " submission under submissions/");
  return judged;
}

// What the check found beside the results: the margins missed.
struct Findings {
  std::map<std::string, SourceResult> results;  // by path
  std::vector<std::string> notes;
};

// Whether `submission` is promised no AC and more than a TLE: one whose verdict may hang on the
// time limit, and is judged at the margin too.
bool rejected_apart_from_time(const Submission& submission) {
  return submission.expected.count(Verdict::AC) == 0 && !promises_only(submission, Verdict::TLE);
}

// The problem at its limit times time_limit_to_tle.
Problem at_the_margin(const Problem& problem) {
  Problem margin = problem;
  margin.time_limit_seconds =
      std::min(max_time_limit_seconds, problem.time_limit_seconds * problem.time_limit_to_tle);
  return margin;
}

// The sources that `judge_the_rest` judges: what the accepted ones left, and the rejected ones
// again at the margin.
struct RestOfTheCheck {
  std::vector<std::string> at_the_limit, at_the_margin, sensitivity;
};

RestOfTheCheck rest_of_the_check(const std::vector<const Submission*>& judged,
                                 const Findings& found) {
  RestOfTheCheck rest;
  for (const Submission* s : judged) {
    if (found.results.count(s->path) == 0)
      (promises_only(*s, Verdict::TLE) ? rest.at_the_margin : rest.at_the_limit).push_back(s->path);
    if (rejected_apart_from_time(*s)) rest.sensitivity.push_back(s->path);
  }
  return rest;
}

// A warning where a rejected submission's verdict at the margin is not its verdict at the limit.
std::optional<std::string> sensitivity_warning(const Problem& problem, const std::string& path,
                                               const SourceResult& at_limit,
                                               const SourceResult& at_margin) {
  if (!judged(at_limit) || !judged(at_margin) || has_judge_error(at_limit) ||
      has_judge_error(at_margin) || at_limit.verdict == at_margin.verdict)
    return std::nullopt;
  char limits[96];
  std::snprintf(limits, sizeof limits, " at the %g s limit but %s at %g s",
                problem.time_limit_seconds, word_of(at_margin.verdict),
                at_the_margin(problem).time_limit_seconds);
  return terminal_line(path) + ": " + word_of(at_limit.verdict) + limits +
         " (the limit x time_limit_to_tle): its verdict depends on the time limit";
}

// Judges what the accepted ones left: a time-limit-exceeded one at the limit times its margin,
// which is all it needs, stopping at its first failure (the rest would only wait out their
// limits too); every other one at the limit; and each rejected one at the margin too, up to its
// first failure, which is its verdict there.
void judge_the_rest(const Options& options, const Problem& problem, const RestOfTheCheck& rest,
                    const SessionSettings& settings, const std::string& work, Findings& found,
                    ProgressSpan& span) {
  SessionSettings up_to_a_failure = settings;
  up_to_a_failure.first_failure = true;
  const Problem margin = at_the_margin(problem);
  const std::vector<SourceResult> plain =
      judge_sources(options, rest.at_the_limit, problem, settings, work, "limit", &span);
  const std::vector<SourceResult> slow =
      judge_sources(options, rest.at_the_margin, margin, up_to_a_failure, work, "margin", &span);
  for (size_t i = 0; i < plain.size(); ++i) found.results[rest.at_the_limit[i]] = plain[i];
  for (size_t i = 0; i < slow.size(); ++i) {
    SourceResult result = slow[i];
    if (const auto warning = tle_margin(problem, rest.at_the_margin[i], result))
      found.notes.push_back(*warning);
    found.results[rest.at_the_margin[i]] = std::move(result);
  }
  const std::vector<SourceResult> longer =
      judge_sources(options, rest.sensitivity, margin, up_to_a_failure, work, "sensitivity", &span);
  for (size_t i = 0; i < longer.size(); ++i) {
    const auto at_limit = found.results.find(rest.sensitivity[i]);
    if (at_limit == found.results.end()) continue;
    if (const auto warning =
            sensitivity_warning(problem, rest.sensitivity[i], at_limit->second, longer[i]))
      found.notes.push_back(*warning);
  }
}

// The results in the package's order, each judged submission's (a JE "not judged" where a stop
// left one out), with the accepted ones' margins noted.
std::vector<SourceResult> in_package_order(const Problem& problem,
                                           const std::vector<const Submission*>& judged,
                                           Findings& found) {
  std::vector<SourceResult> in_order;
  for (const Submission* s : judged) {
    const auto ran = found.results.find(s->path);
    SourceResult result = ran != found.results.end() ? ran->second : SourceResult{};
    if (ran == found.results.end()) {
      result.source = s->path;
      result.judge_error = "not judged";
    }
    if (promises_only(*s, Verdict::AC))
      if (const auto warning = accepted_margin(problem, s->path, result))
        found.notes.push_back(*warning);
    in_order.push_back(std::move(result));
  }
  return in_order;
}

// What the package's own validators made of its tests, and of the inputs made to be refused.
struct TestChecks {
  std::vector<InputValidation> inputs;
  std::vector<BadInput> bad;
  std::vector<const BadInput*> bad_accepted;  // by every input validator
  std::optional<InputValidation> answers;     // where the output validator is the package's
};

// Every input through every input validator, each in a container of its own, the bad inputs made
// from the samples after the package's own; then, where the package has an output validator and
// the problem is not interactive, every answer through it as a team's output.
TestChecks check_tests(const Problem& problem, const SessionSettings& settings,
                       const std::string& work) {
  TestChecks checks;
  Problem with_bad = problem;
  if (!problem.input_validators.empty()) {
    try {
      checks.bad = bad_inputs_of(problem, work + "/bad-inputs");
    } catch (const std::exception& error) {
      warn(std::string("no bad inputs tried: ") + error.what());
    }
  }
  for (const BadInput& bad : checks.bad) with_bad.tests.push_back(bad.test);
  for (size_t i = 0; i < problem.input_validators.size() && caught_stop_signal() == 0; ++i)
    checks.inputs.push_back(validate_inputs(with_bad, problem.input_validators[i], settings,
                                            work + "/input-" + std::to_string(i)));
  checks.bad_accepted = accepted_by_all(checks.inputs, problem.tests.size(), checks.bad);
  if (!problem.validator_files.empty() && !problem.interactive && caught_stop_signal() == 0)
    checks.answers = validate_answers(problem, settings, work + "/answers");
  return checks;
}

// Whether a validation could not run on every test.
bool unfinished(const InputValidation& validation) { return !validation.judge_error.empty(); }

}  // namespace

std::string settle_time_limit(const Options& options, Problem& problem,
                              const std::vector<std::string>& accepted,
                              const SessionSettings& settings, const std::string& work,
                              std::map<std::string, SourceResult>& results, ProgressSpan* span) {
  if (!problem.time_limit_from.empty()) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", problem.time_limit_seconds);
    return std::string("time limit ") + seconds + " s, from " + problem.time_limit_from;
  }
  Problem probe = problem;
  probe.time_limit_seconds = probe_time_limit_seconds;
  const std::vector<SourceResult> ran =
      judge_sources(options, accepted, probe, settings, work, "accepted", span);
  std::vector<std::pair<std::string, SourceResult>> runs;
  for (size_t i = 0; i < ran.size(); ++i) runs.emplace_back(accepted[i], ran[i]);
  const auto derived = derive_time_limit(problem, runs);
  if (!derived && runs.empty())
    return "time limit 1 s: the package gives none, and no accepted submission ran";
  if (!derived)
    return "time limit 1 s: the package gives none, and none of the " +
           std::to_string(runs.size()) + " accepted submissions that ran was accepted";
  problem.time_limit_seconds = derived->seconds;
  for (const auto& [path, result] : runs) results[path] = result;
  return derived->how;
}

std::vector<std::string> accepted_submissions(const std::string& dir, const Problem& problem) {
  std::vector<Submission> all;
  try {
    all = submissions_of(dir, expects_per_test(problem));
  } catch (const ProblemError&) {
    all = submissions_of(dir);  // --verify says what is wrong with submissions.yaml
  }
  std::vector<std::string> accepted;
  for (const Submission& submission : all)
    if (submission.sets_time_limit && source_problem(submission.path).empty())
      accepted.push_back(submission.path);
  return accepted;
}

int verify(const Options& options, Problem problem, const SessionSettings& settings,
           const std::string& work) {
  // The layout first: a misspelt directory changes what everything after it means.
  ShapeFindings shape = package_shape(options.problem);
  check_metadata(options.problem, shape);
  for (const std::string& error : shape.errors) fail(1, "error: " + error);
  for (const std::string& warning : shape.warnings) warn(warning);
  std::vector<Submission> all;
  try {
    all = submissions_of(options.problem, expects_per_test(problem));
  } catch (const ProblemError& error) {
    return fail(2, error.what());
  }
  int status = 0;
  const std::vector<const Submission*> judged = judged_submissions(options, all, status);
  if (judged.empty()) return status;
  Findings found;
  std::vector<std::string> accepted;
  for (const Submission* s : judged)
    if (s->sets_time_limit) accepted.push_back(s->path);
  // One count over the whole check: every submission once, the rejected ones twice.
  ProgressSpan span{0, judged.size() + static_cast<size_t>(std::count_if(
                                           judged.begin(), judged.end(), [](const Submission* s) {
                                             return rejected_apart_from_time(*s);
                                           }))};
  const std::string limit_line =
      settle_time_limit(options, problem, accepted, settings, work, found.results, &span);
  if (caught_stop_signal() != 0) return 128 + caught_stop_signal();
  // The report on stdout starts with it; where that is JSON, a person reads it here.
  if (options.json) say(limit_line);
  judge_the_rest(options, problem, rest_of_the_check(judged, found), settings, work, found, span);
  if (caught_stop_signal() != 0) return 128 + caught_stop_signal();
  const std::vector<SourceResult> in_order = in_package_order(problem, judged, found);
  const std::vector<std::string> suspects = suspect_tests(all, in_order);
  const TestChecks checks = check_tests(problem, settings, work);
  if (caught_stop_signal() != 0) return 128 + caught_stop_signal();
  std::vector<std::string> input_warnings;
  if (problem.input_validators.empty())
    input_warnings.push_back(options.problem +
                             ": no input validators in input_validators/: no input is checked");
  for (const BadInput* bad : checks.bad_accepted) input_warnings.push_back(bad_input_warning(*bad));

  const nlohmann::json head = {
      {"problem", problem_json(problem, limit_line, settings)},
      {"package", {{"errors", shape.errors}, {"warnings", shape.warnings}}},
      {"expectations", expectations_json(all, in_order, found.notes)},
      {"suspect_tests", suspects},
      {"input_validation", input_json(checks.inputs)},
      {"bad_inputs_accepted", bad_inputs_json(checks.bad_accepted)},
      {"answer_validation", checks.answers ? input_json({*checks.answers}).front() : nullptr}};
  const bool written = write_reports(
      options, head, batch_of(in_order),
      [&](std::ostream& out) {
        out << limit_line << "\n"
            << verify_report(all, in_order) << input_report(checks.inputs, problem.tests.size());
        if (checks.answers) out << answer_report(*checks.answers, problem.tests.size());
      },
      [&](std::ostream& out) {
        out << verify_junit(options.problem, all, in_order, shape.errors);
      });
  for (const std::string& note : found.notes) warn(note);
  for (const std::string& suspect : suspects) warn(suspect);
  for (const std::string& warning : input_warnings) warn(warning);
  if (!written) return 3;
  const bool judge_error = std::any_of(in_order.begin(), in_order.end(), has_judge_error) ||
                           std::any_of(checks.inputs.begin(), checks.inputs.end(), unfinished) ||
                           (checks.answers && unfinished(*checks.answers));
  const bool tests_valid =
      std::none_of(checks.inputs.begin(), checks.inputs.end(),
                   [](const InputValidation& v) { return !v.invalid.empty(); }) &&
      (!checks.answers || checks.answers->invalid.empty());
  return exit_status(judge_error,
                     all_as_expected(all, in_order) && tests_valid && shape.errors.empty());
}

}  // namespace judge
