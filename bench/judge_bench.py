#!/usr/bin/env python3
"""Benchmark of docker-trelvik-judge against the real engine and image.

    python3 bench/judge_bench.py [--rounds N] [--build DIR]

Prints, as Markdown tables:
  * the cost of one test: the judge's time for 200 tests less its time for 1, over 199 (median of
    the rounds, each round timing both in turns);
  * the same 200 tests through the tool, one call each: measured on --tool-calls calls, the
    total for 200 is 200 times their median, beside the judge's;
  * 16 sources at once on one engine, 20 tests each: sources per minute, beside the tool's calls
    per minute at 16 at once.
Every run's output is checked: a judge that does not accept, or a call whose output is wrong,
ends the benchmark.
"""
import argparse
import concurrent.futures
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PROJECT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ECHO = "#include <cstdio>\nint main() { int n; if (std::scanf(\"%d\", &n) == 1) std::printf(\"%d\\n\", n); }\n"


def plain_problem(directory, tests):
    os.makedirs(directory)
    for i in range(tests):
        with open(os.path.join(directory, "%03d.in" % i), "w") as f:
            f.write("%d\n" % i)
        with open(os.path.join(directory, "%03d.ans" % i), "w") as f:
            f.write("%d\n" % i)


def timed(argv, cwd, expect_out=None):
    start = time.monotonic()
    result = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    if result.returncode != 0 or (expect_out is not None and result.stdout.decode() != expect_out):
        sys.exit("judge_bench: %s failed (%d): %s %s" % (argv[0], result.returncode,
                                                          result.stdout[-300:], result.stderr[-300:]))
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--tool-calls", type=int, default=20)
    parser.add_argument("--build", default=os.path.join(PROJECT, "build"))
    args = parser.parse_args()
    judge = os.path.join(os.path.abspath(args.build), "docker-trelvik-judge")
    tool = os.path.join(os.path.abspath(args.build), "docker-trelvik")
    work = tempfile.mkdtemp(prefix="trelvik-judge-bench.")
    try:
        plain_problem(os.path.join(work, "one"), 1)
        plain_problem(os.path.join(work, "many"), 200)
        plain_problem(os.path.join(work, "twenty"), 20)
        with open(os.path.join(work, "echo.cpp"), "w") as f:
            f.write(ECHO)
        shutil.copy(os.path.join(PROJECT, "docker-trelvik", "trelvik.sh"), work)

        one, many = [], []
        for _ in range(args.rounds):
            one.append(timed([judge, "one", "echo.cpp"], work))
            many.append(timed([judge, "many", "echo.cpp"], work))
        per_test = [(m - o) / 199 for m, o in zip(many, one)]

        calls = []
        for _ in range(args.tool_calls):
            start = time.monotonic()
            result = subprocess.run([tool, "echo.cpp"], cwd=work, input=b"7\n",
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            calls.append(time.monotonic() - start)
            if result.returncode != 0 or result.stdout != b"7\n":
                sys.exit("judge_bench: a call of the tool failed: %s" % result.stderr[-300:])
        tool_200 = 200 * statistics.median(calls)

        sources = []
        for i in range(16):
            name = "s%02d.cpp" % i
            shutil.copy(os.path.join(work, "echo.cpp"), os.path.join(work, name))
            sources.append(name)
        start = time.monotonic()
        result = subprocess.run([judge, "--jobs", "16", "--json", "twenty"] + sources, cwd=work,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        judge_minutes = (time.monotonic() - start) / 60
        report = json.loads(result.stdout)
        if result.returncode != 0 or any(s["verdict"] != "AC" for s in report["submissions"]):
            sys.exit("judge_bench: 16 sources at once were not all accepted")

        def one_call(_):
            r = subprocess.run([tool, "echo.cpp"], cwd=work, input=b"7\n", stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
            if r.returncode != 0 or r.stdout != b"7\n":
                sys.exit("judge_bench: a call of the tool failed")
        start = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(16) as pool:
            list(pool.map(one_call, range(32)))
        tool_minutes = (time.monotonic() - start) / 60

        print("# docker-trelvik-judge benchmark (%d cores, %d rounds)\n" % (os.cpu_count(), args.rounds))
        print("| figure | value |")
        print("|---|---|")
        print("| judge, 1 test (median s) | %.2f |" % statistics.median(one))
        print("| judge, 200 tests (median s) | %.2f |" % statistics.median(many))
        print("| cost of one test (median of rounds, ms) | %.1f |" % (1000 * statistics.median(per_test)))
        print("| tool, one call (median of %d, s) | %.2f |" % (args.tool_calls, statistics.median(calls)))
        print("| 200 tests through 200 calls of the tool (s) | %.0f |" % tool_200)
        print("| judge faster by | %.0f x |" % (tool_200 / statistics.median(many)))
        print("| 16 sources at once, 20 tests each: sources per minute | %.0f |" % (16 / judge_minutes))
        print("| the tool, 16 calls at once: calls per minute | %.0f |" % (32 / tool_minutes))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
