#!/usr/bin/env python3
"""Benchmark of docker-trelvik-judge --verify on packages of each kind, beside a native check.

    python3 bench/verify_bench.py [--rounds N] [--build DIR]

Writes three 2025-09 packages of its own, each with 30 tests and 20 submissions (10 accepted,
4 wrong answers, 3 that run out of time, 3 that crash): one judged by the default validator,
one by a custom validator, one interactive. Prints the wall time of --verify on each (median of
the rounds), beside a native check of the same package: every submission compiled with g++
and run on every test directly on the host, one after the other, the validator run after each
(an interactive one joined to the submission by two pipes), a run that is out of time killed at
the limit, and a time-limit-exceeded submission stopped at its first such test, as an
unsandboxed checker does. Every --verify must find every submission as expected.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PROJECT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TESTS = 30
LIMIT = 1.0

SOLVE = {
    "accepted": "long s = 0; for (long i = 0; i < n; ++i) s += a[i]; std::cout << s << '\\n';",
    "wrong_answer": "long s = 1; for (long i = 0; i < n; ++i) s += a[i]; std::cout << s << '\\n';",
    "time_limit_exceeded": "volatile long s = 0; for (;;) s = s + 1;",
    "run_time_error": "std::vector<long> v; std::cout << v.at(n) << '\\n';",
}
BATCH = """#include <iostream>
#include <vector>
int main() {{ long n = 0; std::cin >> n; std::vector<long> a(n); for (long& x : a) std::cin >> x;
  {variant} // {tag}
  {solve} }}
"""
# Interactive: the validator sends n and the numbers, the submission answers with their sum.
INTERACTIVE = """#include <iostream>
#include <vector>
int main() {{ long n = 0; std::cin >> n; std::vector<long> a(n); for (long& x : a) std::cin >> x;
  {variant} // {tag}
  {solve} std::cout.flush(); }}
"""
CUSTOM_VALIDATOR = """#include <fstream>
#include <iostream>
int main(int, char** argv) { long want = 0, got = 0; std::ifstream(argv[2]) >> want;
  return (std::cin >> got) && got == want ? 42 : 43; }
"""
INTERACTIVE_VALIDATOR = """#include <fstream>
#include <iostream>
int main(int, char** argv) { std::ifstream in(argv[1]); long n = 0, x = 0, want = 0, got = 0;
  in >> n; std::cout << n << '\\n'; for (long i = 0; i < n; ++i) { in >> x; std::cout << x << ' '; }
  std::cout << std::endl; std::ifstream(argv[2]) >> want;
  return (std::cin >> got) && got == want ? 42 : 43; }
"""


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def make_package(root, kind):
    write(os.path.join(root, "problem.yaml"),
          "problem_format_version: 2025-09\nname: Bench\n%slimits:\n  time_limit: %g\n"
          % ("type: interactive\n" if kind == "interactive" else "", LIMIT))
    for t in range(TESTS):
        numbers = [(t * 7919 + i * 104729) % 1000003 for i in range(1000)]
        write(os.path.join(root, "data", "secret", "%02d.in" % t),
              "%d\n%s\n" % (len(numbers), " ".join(map(str, numbers))))
        write(os.path.join(root, "data", "secret", "%02d.ans" % t), "%d\n" % sum(numbers))
    if kind == "custom":
        write(os.path.join(root, "output_validator", "check.cpp"), CUSTOM_VALIDATOR)
    if kind == "interactive":
        write(os.path.join(root, "output_validator", "check.cpp"), INTERACTIVE_VALIDATOR)
    template = INTERACTIVE if kind == "interactive" else BATCH
    for directory, count in (("accepted", 10), ("wrong_answer", 4), ("time_limit_exceeded", 3),
                             ("run_time_error", 3)):
        for i in range(count):
            write(os.path.join(root, "submissions", directory, "s%02d.cpp" % i),
                  template.format(variant="long unused%d = 0; (void)unused%d;" % (i, i),
                                  tag=directory, solve=SOLVE[directory]))


def native_check(root, kind, work):
    """Every submission compiled and run natively, one after the other; seconds."""
    start = time.monotonic()
    validator = None
    if kind != "default":
        validator = os.path.join(work, "validator")
        subprocess.run(["g++", "-O2", "-o", validator,
                        os.path.join(root, "output_validator", "check.cpp")], check=True)
    tests = sorted(f[:-3] for f in os.listdir(os.path.join(root, "data", "secret")) if f.endswith(".in"))
    for directory in sorted(os.listdir(os.path.join(root, "submissions"))):
        for source in sorted(os.listdir(os.path.join(root, "submissions", directory))):
            binary = os.path.join(work, "program")
            subprocess.run(["g++", "-std=gnu++20", "-O2", "-o", binary,
                            os.path.join(root, "submissions", directory, source)], check=True)
            for test in tests:
                base = os.path.join(root, "data", "secret", test)
                if kind == "interactive":
                    v = subprocess.Popen([validator, base + ".in", base + ".ans", work + "/"],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                    p = subprocess.Popen([binary], stdin=v.stdout, stdout=v.stdin,
                                         stderr=subprocess.DEVNULL)
                    v.stdin.close()
                    v.stdout.close()
                    try:
                        p.wait(timeout=LIMIT)
                    except subprocess.TimeoutExpired:
                        p.kill()
                        p.wait()
                    v.wait()
                    failed = p.returncode != 0 or v.returncode != 42
                else:
                    with open(base + ".in") as stdin:
                        try:
                            r = subprocess.run([binary], stdin=stdin, stdout=subprocess.PIPE,
                                               stderr=subprocess.DEVNULL, timeout=LIMIT)
                            failed = r.returncode != 0
                        except subprocess.TimeoutExpired:
                            failed = True
                            r = None
                    if not failed and validator:
                        failed = subprocess.run([validator, base + ".in", base + ".ans", work + "/"],
                                                input=r.stdout).returncode != 42
                    elif not failed:
                        failed = r.stdout.split() != open(base + ".ans").read().split()
                if failed and directory == "time_limit_exceeded":
                    break
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--build", default=os.path.join(PROJECT, "build"))
    args = parser.parse_args()
    judge = os.path.join(os.path.abspath(args.build), "docker-trelvik-judge")
    work = tempfile.mkdtemp(prefix="trelvik-verify-bench.")
    try:
        rows = []
        for kind in ("default", "custom", "interactive"):
            root = os.path.join(work, kind)
            make_package(root, kind)
            verify, native = [], []
            for _ in range(args.rounds):
                start = time.monotonic()
                result = subprocess.run([judge, "--verify", kind], cwd=work, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
                verify.append(time.monotonic() - start)
                if result.returncode != 0 or b"20 of 20 submissions as expected" not in result.stdout:
                    sys.exit("verify_bench: --verify of the %s package: %s %s"
                             % (kind, result.stdout[-600:], result.stderr[-300:]))
                native.append(native_check(root, kind, work))
            rows.append((kind, statistics.median(verify), statistics.median(native)))
        print("# docker-trelvik-judge --verify benchmark (%s, %d cores, %d rounds)\n"
              % (time.strftime("%Y-%m-%d"), os.cpu_count(), args.rounds))
        print("| package (20 submissions, %d tests) | --verify s | native check s | ratio |" % TESTS)
        print("|---|---|---|---|")
        for kind, verify, native in rows:
            print("| %s | %.1f | %.1f | %.2f |" % (kind, verify, native, verify / native))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
