#!/usr/bin/env python3
"""Benchmark of docker-trelvik-judge against the real engine and image, beside its anchors.

    python3 bench/judge_bench.py [--rounds N] [--build DIR] [--earlier COMMIT | --earlier none]

Prints, as Markdown tables, each figure with the anchors measured in the same run:
  * the cost of one test: the judge's time for 200 tests less its time for 1, over 199, and
    for 400 less 200, over 200 (linear: both alike); beside the same binary on the same 200
    tests run natively (spawn, wait, token compare: the floor), under prlimit and unshare (new
    user, pid, net, ipc and uts namespaces), under prlimit and bubblewrap, one `docker run` per
    test, and one call of the tool per test. The judge's ratios to the floor and to unshare are
    paired round by round (their median).
  * sources per minute, 16 and 64 sources of 20 tests: the judge as it was at an earlier commit
    (--earlier, built with its own image by bench/earlier-judge.sh) with its default jobs, today's
    with --jobs 4 (the earlier default) and with its own default (one per processor it may run on),
    taken in turns and paired round by round.
  * the judge's own memory while it judges 16 sources that each make the compiler print about
    50 MB of messages: the peak resident size of any one of its processes, and of all of them
    together (proportional set size), polled.
Every run's output is checked: a judge that does not accept, an anchor whose output is wrong,
ends the benchmark.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PROJECT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ECHO = "#include <cstdio>\nint main() { int n; if (std::scanf(\"%d\", &n) == 1) std::printf(\"%d\\n\", n); }\n"
LIMITS = ["prlimit", "--cpu=1", "--fsize=8388608", "--nproc=64", "--"]


def plain_problem(directory, tests):
    os.makedirs(directory)
    for i in range(tests):
        with open(os.path.join(directory, "%03d.in" % i), "w") as f:
            f.write("%d\n" % i)
        with open(os.path.join(directory, "%03d.ans" % i), "w") as f:
            f.write("%d\n" % i)


def run(argv, cwd, check_out=None):
    start = time.monotonic()
    result = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    if result.returncode != 0 or (check_out is not None and not check_out(result.stdout)):
        sys.exit("judge_bench: %s failed (%d): %s %s" % (" ".join(argv[:4]), result.returncode,
                                                          result.stdout[-300:], result.stderr[-300:]))
    return seconds, result.stdout


def all_accepted(out):
    report = json.loads(out)
    return all(s["verdict"] == "AC" for s in report["submissions"])


def peak_memory_mib(argv, cwd, judge):
    """Runs argv (the judge); polls its processes (the judge and the children it forks, not the
    engine's clients) and returns, in MiB, the peak resident size of any one of them and the peak
    of their proportional set sizes together (pages shared between them counted once)."""
    peak_one, peak_all = [0], [0]
    process = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def kib(path, key):
        with open(path) as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
        return 0

    def poll():
        while process.poll() is None:
            together = 0
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    if os.readlink("/proc/%s/exe" % pid) != judge:
                        continue
                    peak_one[0] = max(peak_one[0], kib("/proc/%s/status" % pid, "VmRSS:"))
                    together += kib("/proc/%s/smaps_rollup" % pid, "Pss:")
                except OSError:
                    pass
            peak_all[0] = max(peak_all[0], together)
            time.sleep(0.05)

    watcher = threading.Thread(target=poll)
    watcher.start()
    out, err = process.communicate()
    watcher.join()
    if process.returncode != 1 or any(s["verdict"] != "CE" for s in json.loads(out)["submissions"]):
        sys.exit("judge_bench: the flood of compiler messages was not judged CE: %s" % err[-300:])
    return peak_one[0] / 1024, peak_all[0] / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--build", default=os.path.join(PROJECT, "build"))
    # The code of the day the judge's speed was first measured (172 sources a minute then).
    parser.add_argument("--earlier", default="f7a8708",
                        help="commit whose judge is the sources-per-minute anchor; none: no anchor")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    judge = os.path.join(build, "docker-trelvik-judge")
    earlier = None
    if args.earlier != "none":
        earlier = subprocess.run(["bash", os.path.join(PROJECT, "bench", "earlier-judge.sh"),
                                  args.earlier], stdout=subprocess.PIPE,
                                 check=True).stdout.decode().strip()
    tool = os.path.join(build, "docker-trelvik")
    image = subprocess.run(["bash", os.path.join(PROJECT, "scripts", "image-name.sh"), build],
                           stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    work = tempfile.mkdtemp(prefix="trelvik-judge-bench.")
    try:
        for name, tests in (("one", 1), ("many", 200), ("more", 400), ("twenty", 20)):
            plain_problem(os.path.join(work, name), tests)
        with open(os.path.join(work, "echo.cpp"), "w") as f:
            f.write(ECHO)
        shutil.copy(os.path.join(PROJECT, "docker-trelvik", "trelvik.sh"), work)
        echo = os.path.join(work, "echo")
        runner = os.path.join(work, "anchor_runner")
        subprocess.run(["g++", "-std=gnu++20", "-O2", "-o", echo, os.path.join(work, "echo.cpp")],
                       check=True)
        subprocess.run(["g++", "-std=c++17", "-O2", "-o", runner,
                        os.path.join(PROJECT, "bench", "anchor_runner.cpp")], check=True)
        many = os.path.join(work, "many")
        anchors = {
            "native (the floor)": ([], 200),
            "prlimit + unshare": (["unshare", "--user", "--map-root-user", "--pid", "--fork",
                                   "--net", "--ipc", "--uts"] + LIMITS, 200),
            "prlimit + bubblewrap": (["bwrap", "--unshare-all", "--die-with-parent", "--ro-bind",
                                      "/", "/", "--dev", "/dev", "--proc", "/proc"] + LIMITS, 200),
            "a `docker run` per test": (["docker", "run", "--rm", "-i", "--network", "none",
                                         "-v", echo + ":/echo:ro", image], 10),
        }
        # Debian's bubblewrap package; an anchor the machine lacks is left out, and said so.
        if shutil.which("bwrap") is None:
            print("judge_bench: no bwrap (apt-get install bubblewrap): that anchor is left out",
                  file=sys.stderr)
            del anchors["prlimit + bubblewrap"]
        per_test = {name: [] for name in ["judge (200 less 1)", "judge (400 less 200)"] + list(anchors)}
        to_floor, to_unshare = [], []
        for _ in range(args.rounds):
            one, _ = run([judge, "--json", "one", "echo.cpp"], work, all_accepted)
            two_hundred, _ = run([judge, "--json", "many", "echo.cpp"], work, all_accepted)
            four_hundred, _ = run([judge, "--json", "more", "echo.cpp"], work, all_accepted)
            per_test["judge (200 less 1)"].append((two_hundred - one) / 199)
            per_test["judge (400 less 200)"].append((four_hundred - two_hundred) / 200)
            for name, (prefix, tests) in anchors.items():
                target = "/echo" if prefix and prefix[0] == "docker" else echo
                _, out = run([runner, many, str(tests)] + prefix + ["--", target], work)
                per_test[name].append(float(out) / tests)
            to_floor.append(per_test["judge (200 less 1)"][-1] / per_test["native (the floor)"][-1])
            to_unshare.append(per_test["judge (200 less 1)"][-1] / per_test["prlimit + unshare"][-1])
        calls = [run([tool, "echo.cpp"], work)[0] for _ in range(5)]

        counts = (16, 64)
        judges = [("--jobs 4", [judge, "--jobs", "4"]), ("default", [judge])]
        if earlier:
            judges.insert(0, ("earlier", [earlier]))
        sources = ["s%02d.cpp" % i for i in range(max(counts))]
        for name in sources:
            shutil.copy(os.path.join(work, "echo.cpp"), os.path.join(work, name))
        minutes = {(count, label): [] for count in counts for label, _ in judges}
        for _ in range(args.rounds):
            for count in counts:
                for label, command in judges:
                    seconds = run(command + ["--json", "twenty"] + sources[:count], work,
                                  all_accepted)[0]
                    minutes[(count, label)].append(seconds / 60)

        flood = []
        # Each line an operator with no match: g++ lists every candidate it tried, about 18 KB.
        errors = "#include <iostream>\nstruct S {};\n" + "".join(
            "void f%d() { std::cout << S{}; }\n" % i for i in range(2800))
        for i in range(16):
            name = "flood%02d.cpp" % i
            with open(os.path.join(work, name), "w") as f:
                f.write(errors)
            flood.append(name)
        probe = subprocess.run(["g++", "-fsyntax-only", os.path.join(work, flood[0])],
                               stderr=subprocess.PIPE)
        flood_mb = len(probe.stderr) / 1e6
        one, together = peak_memory_mib([judge, "--json", "twenty"] + flood, work, judge)

        print("# docker-trelvik-judge benchmark (%s, %d cores, %d rounds)\n"
              % (time.strftime("%Y-%m-%d"), len(os.sched_getaffinity(0)), args.rounds))
        print("| per test | median ms |")
        print("|---|---|")
        for name, values in per_test.items():
            print("| %s | %.2f |" % (name, 1000 * statistics.median(values)))
        print("| the tool, a call per test | %.0f |" % (1000 * statistics.median(calls)))
        print("| judge / floor (paired) | %.2f x |" % statistics.median(to_floor))
        print("| judge / prlimit + unshare (paired) | %.2f x |" % statistics.median(to_unshare))

        names = {"earlier": "the judge of %s, its default jobs" % args.earlier,
                 "--jobs 4": "today's, --jobs 4", "default": "today's, its default jobs"}
        print("\n| sources of 20 tests | judge | per minute | today's default / this (paired) |")
        print("|---|---|---|---|")
        for count in counts:
            default = [count / m for m in minutes[(count, "default")]]
            for label, _ in judges:
                this = [count / m for m in minutes[(count, label)]]
                print("| %d | %s | %.0f | %.2f x |"
                      % (count, names[label], statistics.median(this),
                         statistics.median([d / t for d, t in zip(default, this)])))
        print("\n| the judge's own memory | value |")
        print("|---|---|")
        print("| 16 sources, each %.0f MB of compiler messages: the peak resident size of one "
              "of the judge's processes | %.1f MiB |" % (flood_mb, one))
        print("| the same: the peak of all the judge's processes together (proportional set "
              "size) | %.1f MiB |" % together)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
