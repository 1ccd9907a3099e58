#!/usr/bin/env python3
"""A batch of small sources judged beside the machine's physical limit, in the same run.

    python3 bench/batch_bench.py --judge BUILD/docker-trelvik-judge [--earlier COMMIT]
                                 [--sources 64,256] [--rounds 3]

For each size, SOURCES trivial C++ sources of 20 tests each are judged by today's judge (its
default --jobs), by the judge of an earlier commit (bench/earlier-judge.sh builds it and its
image once), and by the native batch: the same compiles (the companion script's flags) and the
same 20 runs of each, every output compared byte for byte with its answer, a shell a source,
in parallel on all cores with no container, no sandbox and no engine. The contenders take turns round by round (bench.py's
rounds_in_turn); every figure is a median over the rounds, and each ratio the median of the
rounds' own ratios. Per contender: sources a minute, and the machine's CPU a source (all of
/proc/stat's busy time over the batch, so the engine, the runtime and the kernel count too:
run it on a quiet machine).
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile
import time

import bench

TESTS = 20
LINKER = ["-fuse-ld=gold"]


def busy_ticks():
    """The machine's busy time so far, in clock ticks: user, nice, system, irq, softirq."""
    with open("/proc/stat") as stat:
        fields = stat.readline().split()
    return sum(int(fields[i]) for i in (1, 2, 3, 6, 7))


def write_batch(work, count):
    """COUNT sources that echo their input, and a package of TESTS tests; the sources' paths."""
    tests = os.path.join(work, "twenty", "data", "secret")
    os.makedirs(tests)
    with open(os.path.join(work, "twenty", "problem.yaml"), "w") as problem:
        problem.write("problem_format_version: 2025-09\nname: Twenty\nlimits:\n  time_limit: 1\n")
    for i in range(TESTS):
        for extension in ("in", "ans"):
            with open(os.path.join(tests, "%02d.%s" % (i, extension)), "w") as test:
                test.write("%d\n" % i)
    sources = []
    for i in range(count):
        path = os.path.join(work, "s%d.cpp" % i)
        with open(path, "w") as source:
            source.write("#include <cstdio>\n// %d\nint main() { int n; if (std::scanf(\"%%d\", "
                         "&n) == 1) std::printf(\"%%d\\n\", n); }\n" % i)
        sources.append(path)
    return sources


def judged(judge, work, sources):
    """Today's or an earlier judge on the batch; None where a source was not accepted."""
    result = subprocess.run([judge, "--json", os.path.join(work, "twenty")] + sources,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=work)
    try:
        verdicts = [s.get("verdict") for s in json.loads(result.stdout)["submissions"]]
    except (ValueError, KeyError):
        verdicts = []
    if len(verdicts) != len(sources) or any(v != "AC" for v in verdicts):
        sys.stderr.write("batch_bench: %s did not accept every source\n" % judge)
        return False
    return True


def natively(work, sources):
    """The same compiles and runs with nothing around them, on every core at once: a shell for
    each source, which compiles it and runs its tests, each output compared with its answer."""
    tests = os.path.join(work, "twenty", "data", "secret")
    script = ('g++ %s -o "$1.native" "$1" || exit 1\n'
              'for t in "$2"/*.in; do "$1.native" <"$t" | cmp -s - "${t%%.in}.ans" || exit 1; done'
              % " ".join(bench.FLAGS + LINKER))

    def one(source):
        return subprocess.run(["bash", "-c", script, "native", source, tests]).returncode == 0

    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        return all(pool.map(one, sources))


def measured(run):
    """(sources a minute, CPU seconds a source) of one batch, or None where it failed."""
    ticks, started = busy_ticks(), time.monotonic()
    ok, count = run()
    seconds = time.monotonic() - started
    time.sleep(2)  # the engine's removals, which the batch caused, still count
    cpu = (busy_ticks() - ticks) / os.sysconf("SC_CLK_TCK")
    return (count * 60 / seconds, cpu / count) if ok else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--judge", required=True)
    parser.add_argument("--earlier", help="a commit whose judge runs beside today's")
    parser.add_argument("--sources", default="64,256")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    judge = os.path.realpath(args.judge)
    contenders = [("today's judge", judge)]
    if args.earlier:
        earlier = subprocess.run(["bash", os.path.join(bench.PROJECT, "bench", "earlier-judge.sh"),
                                  args.earlier], stdout=subprocess.PIPE, check=True)
        contenders.append(("judge of " + args.earlier, earlier.stdout.decode().strip()))
    contenders.append(("native batch", None))
    print("%d cores; %d tests a source; medians of %d rounds, turns interleaved" % (
        os.cpu_count(), TESTS, args.rounds))
    for count in (int(n) for n in args.sources.split(",")):
        with tempfile.TemporaryDirectory() as work:
            sources = write_batch(work, count)

            def measure(contender):
                path = contender[1]
                if path is None:
                    return measured(lambda: (natively(work, sources), count))
                return measured(lambda: (judged(path, work, sources), count))

            samples = bench.rounds_in_turn(contenders, args.rounds, measure)
        rates = [[s[0] if s else None for s in column] for column in samples]
        cpus = [[s[1] if s else None for s in column] for column in samples]
        print("\n%d sources\n" % count)
        print("| | sources a minute | CPU a source (s) | rate / today's judge | rate / native |")
        print("|---|---|---|---|---|")
        for index, (name, _) in enumerate(contenders):
            print("| %s | %.0f | %.3f | %.2f | %.3f |" % (
                name, bench.median_known(rates[index]), bench.median_known(cpus[index]),
                bench.median_ratio(rates[index], rates[0]),
                bench.median_ratio(rates[index], rates[-1])))
    if bench.FAILED:
        sys.exit("batch_bench: some runs failed")


if __name__ == "__main__":
    main()
