#!/usr/bin/env python3
"""Benchmark of docker-trelvik. Prints figures; never fails on a timing.

    python3 bench/bench.py [--runs N] [--tool PATH]

Compares, as medians over N runs with the ratios of the same run:
  * the tool against a one-shot `docker run --rm -i` of a stock Debian g++ image (built here
    from the same Debian packages, without the project's additions) and against g++ on the host,
    for a <bits/stdc++.h> program and an <iostream> hello world;
  * the time of each of the six client steps of a call;
  * the throughput of 64 MiB piped through a copying program against `docker exec -i` of cat;
  * the cost of 20000 thread creations in the sandbox against native;
  * calls per minute with 1, 4, 16 and 32 calls at once, for the tool and for the one-shot
    container with the default network and with `--network none`.
Every timed run's output and status are checked: a failed or short run is reported and left out.
Contenders alternate in every round, in an order that changes from round to round; each ratio is
the median of the ratios of the same round.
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


def image_of_build(build):
    """The image the build in `build` was configured with (its TRELVIK_IMAGE)."""
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("TRELVIK_IMAGE:STRING="):
                return line.split("=", 1)[1].strip()
    sys.exit("bench: %s is not a configured build" % build)


IMAGE = None  # set from the tool's build in main()
STOCK = "trelvik-bench/stock-gxx"


def script_compiler_flags():
    """The words of the companion script's CXXFLAGS=(...) line: its flags, but for the linker."""
    with open(os.path.join(PROJECT, "docker-trelvik", "trelvik.sh")) as script:
        for line in script:
            if line.startswith("CXXFLAGS=("):
                return line[len("CXXFLAGS=("):line.index(")")].split()
    sys.exit("bench: the companion script has no CXXFLAGS line")


FLAGS = script_compiler_flags()
# What the one-shot container runs: the same compile, then the program.
ONE_SHOT_SCRIPT = "g++ %s -o /tmp/prog /src/prog.cpp && /tmp/prog" % " ".join(FLAGS)
# The options the tool starts its container with (docker-trelvik/container_client.cpp).
CONFINEMENT = ["--rm", "--network", "none", "--memory", "2048m", "--memory-swap", "2048m",
               "--pids-limit", "72", "--cap-drop", "ALL"] + sum(
    (["--cap-add", cap] for cap in
     ("CHOWN", "DAC_OVERRIDE", "FOWNER", "KILL", "SETGID", "SETUID", "SETPCAP")), []) + [
    "--security-opt", "no-new-privileges", "--ipc", "private",
    "--sysctl", "kernel.shm_rmid_forced=1"]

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


FAILED = []  # runs left out of the figures


def timed(argv, data=b"", cwd=None, expect=None):
    """Seconds `argv` took, and its output; None for the seconds when it failed, or when its
    output is not `expect` (bytes, or a function of the output)."""
    start = time.monotonic()
    result = subprocess.run(argv, input=data, cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    elapsed = time.monotonic() - start
    right = expect is None or (expect(result.stdout) if callable(expect)
                               else result.stdout == expect)
    if result.returncode != 0 or not right:
        FAILED.append(" ".join(argv))
        sys.stderr.write("failed or short (%d): %s\n%s" % (
            result.returncode, " ".join(argv), result.stderr.decode(errors="replace")[-500:]))
        return None, result.stdout
    return elapsed, result.stdout


def rounds_in_turn(contenders, runs, measure):
    """measure(contender) for each contender in every round, the order turned each round; the
    first round warms up. Returns one list of figures per contender, None for a failed one."""
    samples = [[] for _ in contenders]
    for round_number in range(runs + 1):
        shift = round_number % len(contenders)
        order = list(range(len(contenders)))[shift:] + list(range(len(contenders)))[:shift]
        if round_number % 2:
            order.reverse()
        figures = {}
        for index in order:
            figures[index] = measure(contenders[index])
        if round_number > 0:
            for index in range(len(contenders)):
                samples[index].append(figures[index])
    return samples


def median_ratio(numerators, denominators):
    ratios = [a / b for a, b in zip(numerators, denominators) if a is not None and b is not None]
    return statistics.median(ratios) if ratios else float("nan")


def median_known(values):
    known = [v for v in values if v is not None]
    return statistics.median(known) if known else float("nan")


def gxx_version(image):
    return subprocess.run(["docker", "run", "--rm", "--network", "none", image, "g++", "-dumpfullversion"],
                          stdout=subprocess.PIPE, check=True).stdout.strip()


def stock_image_is_stock():
    """A reused stock image must hold the project's g++ and none of the project's files."""
    if gxx_version(STOCK) != gxx_version(IMAGE):
        return False
    return subprocess.run(["docker", "run", "--rm", "--network", "none", STOCK, "sh", "-c",
                           "test ! -e /usr/local/bin/trelvik-jail && test ! -e /opt/trelvik && "
                           "! find /usr/include -name '*.gch' | grep -q ."]).returncode == 0


def build_stock_image():
    """The stock image: Debian's g++ from the same mirror, nothing of the project's."""
    if subprocess.run(["docker", "image", "inspect", STOCK], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode == 0:
        if stock_image_is_stock():
            return
        print("%s is not the stock image; building it anew" % STOCK, file=sys.stderr)
        subprocess.run(["docker", "image", "rm", "-f", STOCK], stdout=subprocess.DEVNULL)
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
    for name, source, expected in (("<bits/stdc++.h> program", BITS, b"500500 7\n"),
                                   ("<iostream> hello world", HELLO, b"hello 1000\n")):
        work = workdir_with("prog.cpp", source)
        binary = os.path.join(work, "native")
        contenders = [
            ([tool, "prog.cpp"], work),
            (["docker", "run", "--rm", "-i", "-v", work + ":/src:ro", STOCK, "sh", "-c",
              ONE_SHOT_SCRIPT], None),
            (["sh", "-c", "g++ %s -o '%s' prog.cpp && '%s'" % (" ".join(FLAGS), binary, binary)],
             work),
        ]
        ours, one_shot, native = rounds_in_turn(
            contenders, runs, lambda c: timed(c[0], b"1000\n", c[1], expect=expected)[0])
        print("| %s | %.3f | %.3f | %.3f | %.2f | %.2f |" % (
            name, median_known(ours), median_known(one_shot), median_known(native),
            median_ratio(ours, one_shot), median_ratio(ours, native)))
        shutil.rmtree(work)


def steps_of_a_call(runs):
    """The six client command lines of one call, each timed on its own."""
    print("\n## The six steps of a call (median of %d, seconds)\n" % runs)
    work = workdir_with("prog.cpp", BITS)
    names = ["run -d", "copy script", "copy source", "chmod", "run script", "rm -f"]
    samples = {name: [] for name in names}
    for _ in range(runs + 1):
        start = time.monotonic()
        docker_id = subprocess.run(["docker", "run", "-d"] + CONFINEMENT + [IMAGE, "sleep", "1000"],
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
        value = median_known(samples[name][1:])
        total += value
        print("| %s | %.3f |" % (name, value))
    print("| all six | %.3f |" % total)
    shutil.rmtree(work)


def throughput(tool, runs):
    """What 64 MiB of input add to a call, as a rate: the tool with a copying program against
    `docker exec -i` of cat, in turns, each round's figure the difference between a call with
    the data and one without (both outputs checked)."""
    runs = max(runs, 9)
    print("\n## 64 MiB piped through (median of %d)\n" % runs)
    data = os.urandom(64 << 20)
    work = workdir_with("prog.cpp", COPIER)
    docker_id = subprocess.run(["docker", "run", "-d", IMAGE, "sleep", "1000"],
                               stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    contenders = [([tool, "prog.cpp"], work), (["docker", "exec", "-i", docker_id, "cat"], None)]

    def added_seconds(contender):
        argv, cwd = contender
        full = timed(argv, data, cwd, expect=data)[0]
        empty = timed(argv, b"", cwd, expect=b"")[0]
        if full is None or empty is None or full <= empty:
            return None  # a failed run, or a slow spell of the machine larger than the data's cost
        return full - empty

    ours, theirs = rounds_in_turn(contenders, runs, added_seconds)
    subprocess.run(["docker", "rm", "-f", docker_id], stdout=subprocess.DEVNULL)
    print("The time that 64 MiB add to a call, as a rate.\n")
    print("| path | MiB/s |")
    print("|---|---|")
    print("| docker-trelvik, copying program | %.0f |" % (64 / median_known(ours)))
    print("| docker exec -i cat | %.0f |" % (64 / median_known(theirs)))
    print("| ratio | %.2f |" % median_ratio(theirs, ours))
    shutil.rmtree(work)


def calls_per_minute(tool, runs):
    runs = max(3, runs // 2)
    print("\n## Calls per minute, hello world (median of %d rounds)\n" % runs)
    print("One-shot: `docker run --rm -i` of the stock image, compiling and running the same "
          "source.\n")
    print("| calls at once | docker-trelvik | one-shot | one-shot, --network none "
          "| tool / one-shot | tool / one-shot none |")
    print("|---|---|---|---|---|---|")
    work = workdir_with("prog.cpp", HELLO)
    one_shot = ["docker", "run", "--rm", "-i", "-v", work + ":/src:ro"]
    contenders = [
        lambda i: ([tool, "prog.cpp"], work),
        lambda i: (one_shot + [STOCK, "sh", "-c", ONE_SHOT_SCRIPT], None),
        lambda i: (one_shot[:4] + ["--network", "none"] + one_shot[4:] +
                   [STOCK, "sh", "-c", ONE_SHOT_SCRIPT], None),
    ]
    for at_once in (1, 4, 16, 32):
        calls = max(8, 2 * at_once)

        def rate(contender):
            def call(i):
                argv, cwd = contender(i)
                return timed(argv, b"%d\n" % i, cwd, expect=b"hello %d\n" % i)[0]
            start = time.monotonic()
            with concurrent.futures.ThreadPoolExecutor(at_once) as pool:
                results = list(pool.map(call, range(calls)))
            elapsed = time.monotonic() - start
            return None if None in results else calls * 60 / elapsed

        ours, theirs, theirs_none = rounds_in_turn(contenders, runs, rate)
        print("| %d | %.0f | %.0f | %.0f | %.2f | %.2f |" % (
            at_once, median_known(ours), median_known(theirs), median_known(theirs_none),
            median_ratio(ours, theirs), median_ratio(ours, theirs_none)))
    shutil.rmtree(work)


THREADS = """#include <iostream>
#include <thread>
int main() {
  long n; std::cin >> n;
  for (long i = 0; i < n; ++i) std::thread([] {}).join();
  std::cout << n << "\\n";
}
"""


def thread_creation(tool, runs):
    """What 20000 thread creations add to a run: in the sandbox, and natively."""
    print("\n## 20000 thread creations, one after another (median of %d)\n" % runs)
    work = workdir_with("prog.cpp", THREADS)
    binary = os.path.join(work, "native")
    subprocess.run(["g++"] + FLAGS + ["-pthread", "-o", binary, os.path.join(work, "prog.cpp")],
                   check=True)

    def cost(argv):
        def measure(_):
            many = timed(argv, b"20000\n", work, expect=b"20000\n")[0]
            none = timed(argv, b"0\n", work, expect=b"0\n")[0]
            return None if many is None or none is None else many - none
        return measure

    ours, native = rounds_in_turn([[tool, "prog.cpp"], [binary]], runs,
                                  lambda argv: cost(argv)(None))
    print("| where | seconds added by 20000 threads |")
    print("|---|---|")
    print("| docker-trelvik | %.3f |" % median_known(ours))
    print("| native | %.3f |" % median_known(native))
    print("| ratio | %.2f |" % median_ratio(ours, native))
    shutil.rmtree(work)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--tool", default=os.path.join(PROJECT, "build", "docker-trelvik"))
    parser.add_argument("--image", help="the tool's image; default: its build's TRELVIK_IMAGE")
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    global IMAGE
    IMAGE = args.image or image_of_build(os.path.dirname(tool))
    build_stock_image()
    print("# docker-trelvik benchmark (%d cores)" % os.cpu_count())
    compare_compile_and_run(tool, args.runs)
    steps_of_a_call(args.runs)
    throughput(tool, args.runs)
    thread_creation(tool, args.runs)
    calls_per_minute(tool, args.runs)
    if FAILED:
        print("\n%d runs failed or were short and are left out of the figures." % len(FAILED))


if __name__ == "__main__":
    main()
