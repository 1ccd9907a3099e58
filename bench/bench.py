#!/usr/bin/env python3
"""Benchmark of docker-trelvik. Prints figures; never fails on a timing.

    python3 bench/bench.py [--runs N] [--tool PATH]

Compares, as medians over N runs with the ratios of the same run:
  * the tool against a one-shot `docker run --rm -i` of a stock Debian g++ image (built here
    from the same Debian packages, without the project's additions) and against g++ on the host,
    for a <bits/stdc++.h> program and an <iostream> hello world;
  * the time of each of the six client steps of a call;
  * the throughput of 64 MiB piped through a copying program against `docker exec -i` of cat;
  * calls per minute with 1, 4 and 16 calls at once.
It needs a running engine and the image ferrowin/build-essential (scripts/engine.sh,
sandbox/build-image.sh) and the tool built (scripts/quickstart.sh builds build/docker-trelvik).
"""
import argparse
import concurrent.futures
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PROJECT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IMAGE = "ferrowin/build-essential"
STOCK = "trelvik-bench/stock-gxx"
FLAGS = ["-std=gnu++20", "-O2", "-pipe"]  # the companion script's, but for the linker

BITS = """#include <bits/stdc++.h>
using namespace std;
int main() {
  int n; cin >> n;
  vector<long long> v(n); iota(v.begin(), v.end(), 1);
  map<int, int> m; for (int i = 0; i < n; ++i) m[i % 7]++;
  cout << accumulate(v.begin(), v.end(), 0LL) << " " << m.size() << "\\n";
}
"""
HELLO = """#include <iostream>
int main() { int n; std::cin >> n; std::cout << "hello " << n << "\\n"; }
"""
COPIER = """#include <unistd.h>
int main() {
  static char buffer[1 << 17];  // as large as cat's
  for (ssize_t n; (n = read(0, buffer, sizeof buffer)) > 0;)
    for (ssize_t done = 0; done < n;) done += write(1, buffer + done, n - done);
}
"""


def timed(argv, data=b"", cwd=None):
    start = time.monotonic()
    result = subprocess.run(argv, input=data, cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    elapsed = time.monotonic() - start
    if result.returncode != 0:
        sys.stderr.write("failed (%d): %s\n%s" % (result.returncode, " ".join(argv),
                                                  result.stderr.decode(errors="replace")))
    return elapsed, result.stdout


def median_of(runs, argv, data=b"", cwd=None):
    timed(argv, data, cwd)  # warm-up: caches, the engine's first start of the image
    return statistics.median(timed(argv, data, cwd)[0] for _ in range(runs))


def build_stock_image():
    """The stock image: Debian's g++ from the same mirror, nothing of the project's."""
    if subprocess.run(["docker", "image", "inspect", STOCK], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode == 0:
        return
    print("building %s (once)" % STOCK, file=sys.stderr)
    # The same mirror as the project's image, from this machine's apt configuration.
    script = os.path.join(PROJECT, "bench", "stock-image.sh")
    subprocess.run(["bash", script, STOCK], check=True)


def workdir_with(source_name, source):
    work = tempfile.mkdtemp(prefix="trelvik-bench.")
    shutil.copy(os.path.join(PROJECT, "docker-trelvik", "trelvik.sh"), work)
    with open(os.path.join(work, source_name), "w") as out:
        out.write(source)
    return work


def compare_compile_and_run(tool, runs):
    print("\n## Compile and run (median of %d, seconds)\n" % runs)
    print("The three are timed in turns, so that a slow spell of the machine hits them alike.\n")
    print("| program | docker-trelvik | one-shot docker run | native g++ | tool / one-shot | tool / native |")
    print("|---|---|---|---|---|---|")
    for name, source in (("<bits/stdc++.h> program", BITS), ("<iostream> hello world", HELLO)):
        work = workdir_with("prog.cpp", source)
        binary = os.path.join(work, "native")
        contenders = [
            ([tool, "prog.cpp"], work),
            (["docker", "run", "--rm", "-i", "-v", work + ":/src:ro", STOCK, "sh", "-c",
              "g++ %s -o /tmp/prog /src/prog.cpp && /tmp/prog" % " ".join(FLAGS)], None),
            (["sh", "-c", "g++ %s -o '%s' prog.cpp && '%s'" % (" ".join(FLAGS), binary, binary)],
             work),
        ]
        samples = [[] for _ in contenders]
        for round_number in range(runs + 1):
            for column, (argv, cwd) in enumerate(contenders):
                seconds = timed(argv, b"1000\n", cwd)[0]
                if round_number > 0:  # the first round only warms up
                    samples[column].append(seconds)
        ours, one_shot, native = (statistics.median(column) for column in samples)
        print("| %s | %.3f | %.3f | %.3f | %.2f | %.2f |" % (
            name, ours, one_shot, native, ours / one_shot, ours / native))
        shutil.rmtree(work)


def steps_of_a_call(runs):
    """The six client command lines of one call, each timed on its own."""
    print("\n## The six steps of a call (median of %d, seconds)\n" % runs)
    work = workdir_with("prog.cpp", BITS)
    names = ["run -d", "copy script", "copy source", "chmod", "run script", "rm -f"]
    samples = {name: [] for name in names}
    for _ in range(runs + 1):
        start = time.monotonic()
        docker_id = subprocess.run(["docker", "run", "-d", IMAGE, "sleep", "1000"],
                                   stdout=subprocess.PIPE, check=True).stdout.decode().strip()
        times = [time.monotonic() - start]
        steps = [
            (["docker", "exec", "-i", docker_id, "/bin/bash", "-c", "cat > 'trelvik.sh'"],
             open(os.path.join(work, "trelvik.sh"), "rb").read()),
            (["docker", "exec", "-i", docker_id, "/bin/bash", "-c", "cat > 'prog.cpp'"],
             BITS.encode()),
            (["docker", "exec", "-i", docker_id, "chmod", "700", "trelvik.sh"], b""),
            (["docker", "exec", "-i", docker_id, "./trelvik.sh", "prog.cpp"], b"1000\n"),
            (["docker", "rm", "-f", docker_id], b""),
        ]
        for argv, data in steps:
            times.append(timed(argv, data)[0])
        for name, seconds in zip(names, times):
            samples[name].append(seconds)
    print("| step | seconds |")
    print("|---|---|")
    total = 0
    for name in names:
        value = statistics.median(samples[name][1:])
        total += value
        print("| %s | %.3f |" % (name, value))
    print("| all six | %.3f |" % total)
    shutil.rmtree(work)


def extra_time(runs, argv, data, cwd=None):
    """Median over runs of how much longer `argv` takes with `data` than with no input; the
    two are timed in turns, so that a slow spell of the machine hits both alike."""
    timed(argv, data, cwd)
    return statistics.median(timed(argv, data, cwd)[0] - timed(argv, b"", cwd)[0]
                             for _ in range(runs))


def throughput(tool, runs):
    runs = max(runs, 9)
    print("\n## 64 MiB piped through (median of %d)\n" % runs)
    data = os.urandom(64 << 20)
    work = workdir_with("prog.cpp", COPIER)
    ours = 64 / extra_time(runs, [tool, "prog.cpp"], data, work)
    docker_id = subprocess.run(["docker", "run", "-d", IMAGE, "sleep", "1000"],
                               stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    theirs = 64 / extra_time(runs, ["docker", "exec", "-i", docker_id, "cat"], data)
    subprocess.run(["docker", "rm", "-f", docker_id], stdout=subprocess.DEVNULL)
    print("The time that 64 MiB add to a call, as a rate.\n")
    print("| path | MiB/s |")
    print("|---|---|")
    print("| docker-trelvik, copying program | %.0f |" % ours)
    print("| docker exec -i cat | %.0f |" % theirs)
    print("| ratio | %.2f |" % (ours / theirs))
    shutil.rmtree(work)


def calls_per_minute(tool):
    print("\n## Calls per minute, hello world\n")
    print("| calls at once | calls | seconds | calls per minute |")
    print("|---|---|---|---|")
    work = workdir_with("prog.cpp", HELLO)
    for at_once in (1, 4, 16):
        calls = max(8, 2 * at_once)
        start = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(at_once) as pool:
            list(pool.map(lambda i: timed([tool, "prog.cpp"], b"%d\n" % i, work), range(calls)))
        elapsed = time.monotonic() - start
        print("| %d | %d | %.1f | %.0f |" % (at_once, calls, elapsed, calls * 60 / elapsed))
    shutil.rmtree(work)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--tool", default=os.path.join(PROJECT, "build", "docker-trelvik"))
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    build_stock_image()
    print("# docker-trelvik benchmark (%d cores)" % os.cpu_count())
    compare_compile_and_run(tool, args.runs)
    steps_of_a_call(args.runs)
    throughput(tool, args.runs)
    calls_per_minute(tool)


if __name__ == "__main__":
    main()
