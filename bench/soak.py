#!/usr/bin/env python3
"""Soak run of docker-trelvik: a mix of calls, many at once, against the real engine and image,
with callers that go away and an engine restart in the middle. Prints what held, what survived
and what was lost; with --check, ends non-zero when any of the must-be-zero figures is not.

    python3 bench/soak.py --tool build/tests/docker-trelvik-traced [--calls N | --seconds S]
                          [--concurrency C] [--restarts R] [--check]

Kinds of call: correct programs with known output (small, and streams of a few MiB each way),
programs that do not compile, exit non-zero or die of a signal, hostile programs of each kind the
sandbox stops, a reader that closes early, and a tool sent SIGINT, SIGTERM or SIGKILL at a random
moment. The engine is restarted through scripts/engine.sh --restart; a call under way then must
end non-zero with a message on stderr, and none may hang. A progress line goes to stderr.
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PROJECT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BOUND_SECONDS = 90  # no call may take longer: the longest limit is 30 s of compiling + 20 s

GREETER = r"""#include <iostream>
#include <string>
int main() { std::string s; std::getline(std::cin, s); std::cout << "hello, " << s << "\n"; }
"""
COPIER = r"""#include <unistd.h>
int main() {
  static char buffer[1 << 16];
  for (ssize_t n; (n = read(0, buffer, sizeof buffer)) > 0;)
    for (ssize_t done = 0; done < n;) done += write(1, buffer + done, n - done);
}
"""
WRITER = r"""#include <cstdio>
int main() {
  static char line[1 << 20];
  for (int i = 0; i < 3; ++i) { for (auto& c : line) c = 'a' + i; std::fwrite(line, 1, sizeof line, stdout); }
}
"""
YES = "#include <cstdio>\nint main() { for (;;) std::puts(\"y\"); }\n"
PAUSER = r"""#include <cstdio>
#include <unistd.h>
int main() { std::puts("started"); std::fflush(stdout); sleep(2 + RANDOM_SECONDS); std::puts("done"); }
"""


class Kind:
    def __init__(self, name, source, stdin=b"", out=None, status=0, err=None, weight=1,
                 caller=None):
        self.name, self.source, self.stdin = name, source, stdin
        self.out, self.status, self.err = out, status, err  # expected; None: not checked
        self.weight, self.caller = weight, caller


STREAM = random.Random(7).randbytes(3 << 20)
KINDS = [
    Kind("greeting", GREETER, b"soak\n", b"hello, soak\n", weight=6),
    Kind("stream_in_out", COPIER, STREAM, STREAM, weight=2),
    Kind("stream_out", WRITER, b"", b"a" * (1 << 20) + b"b" * (1 << 20) + b"c" * (1 << 20)),
    Kind("compile_error", "int main() { return missing; }\n", status=1, err="error"),
    Kind("exit_7", "int main() { return 7; }\n", status=7, err=""),
    Kind("segfault", "int main() { volatile int* p = nullptr; return *p; }\n", status=139,
         err="killed by signal SIGSEGV"),
    # On a loaded machine with few cores the wall clock may run out before the CPU time.
    Kind("cpu_hog", "int main() { for (volatile long i = 0;; i = i + 1) {} }\n", status=(152, 137),
         err="time limit exceeded: ", weight=0.3),
    Kind("fork_bomb", "#include <unistd.h>\nint main() { for (;;) fork(); }\n", status=(152, 137),
         err="process limit exceeded", weight=0.3),
    Kind("memory_bomb", "#include <cstring>\nint main() { for (;;) std::memset(new char[1 << 20], 1, 1 << 20); }\n",
         status=137, err="memory limit exceeded", weight=0.5),
    Kind("endless_file", "#include <cstdio>\nint main() { static char b[1 << 16]; FILE* f = std::fopen(\"x\", \"w\"); for (;;) std::fwrite(b, 1, sizeof b, f); }\n",
         status=153, err="file size limit exceeded", weight=0.5),
    Kind("reader_closes_early", YES, out=b"y\ny\ny\n", caller="head"),
    Kind("sigint", PAUSER, status=130, caller="SIGINT"),
    Kind("sigterm", PAUSER, status=143, caller="SIGTERM"),
    Kind("sigkill", PAUSER, status=-9, caller="SIGKILL", weight=0.5),
]


def split_trace(err, client):
    """A traced tool's stderr less its trace, and the containers the trace names."""
    launch = "exec: %s " % client
    kept, containers = [], []
    for line in err.splitlines(keepends=True):
        if line.startswith("docker_id: "):
            containers.append(line[len("docker_id: "):].strip())
        elif launch in line:
            kept.append(line[:line.index(launch)])  # may follow output that ended no line
        else:
            kept.append(line)
    return "".join(kept), containers


class Soak:
    def __init__(self, tool, client):
        self.tool = tool
        self.client = client
        self.containers = []  # every container the calls started, from the tool's trace
        self.lock = threading.Lock()
        self.results = []  # (kind, seconds, verdict) with verdict in ok/wrong/silent/hung/fault
        self.restart_windows = []  # (start, end) of each engine restart
        self.restart_failures = []
        self.lowest_available = available_mib()

    def workdir(self, kind):
        work = tempfile.mkdtemp(prefix="trelvik-soak.")
        shutil.copy(os.path.join(PROJECT, "docker-trelvik", "trelvik.sh"), work)
        with open(os.path.join(work, "prog.cpp"), "w") as out:
            out.write(kind.source.replace("RANDOM_SECONDS", str(random.randint(0, 3))))
        return work

    def call(self, kind):
        work = self.workdir(kind)
        start = time.monotonic()
        try:
            out, err, status, hung = self.run(kind, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        seconds = time.monotonic() - start
        err, containers = split_trace(err, self.client)
        verdict = self.judge(kind, out, err, status, hung, start, start + seconds)
        with self.lock:
            self.containers.extend(containers)
            self.results.append((kind.name, seconds, verdict, status, err[-300:]))

    def run(self, kind, work):
        if kind.caller == "head":
            argv = ["/bin/bash", "-c", "'%s' prog.cpp | head -n 3" % self.tool]
        else:
            argv = [self.tool, "prog.cpp"]
        process = subprocess.Popen(argv, cwd=work, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=True)
        if kind.caller in ("SIGINT", "SIGTERM", "SIGKILL"):
            timer = threading.Timer(random.uniform(0.2, 3.0), lambda: process.send_signal(
                getattr(signal, kind.caller)) if process.poll() is None else None)
            timer.start()
        try:
            out, err = process.communicate(kind.stdin, timeout=BOUND_SECONDS)
            hung = False
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, err = process.communicate()
            hung = True
        return out, err.decode(errors="replace"), process.returncode, hung

    def during_restart(self, start, end):
        return any(s <= end and start <= (e if e else time.monotonic()) for s, e in self.restart_windows)

    def judge(self, kind, out, err, status, hung, start, end):
        if hung:
            return "hung"
        if self.during_restart(start, end):
            # The engine went away under it: a right result, or a failure the client explains
            # (behind a pipe the status is the reader's).
            failed = status != 0 or (kind.caller == "head" and out != kind.out)
            if failed and err.strip():
                return "fault"
        if kind.caller in ("SIGINT", "SIGTERM", "SIGKILL"):
            # The signal may come after the call's end: then the program's own result stands.
            finished = status == 0 and out == b"started\ndone\n"
            return "ok" if status == kind.status or finished else "wrong"
        if kind.out is not None and out != kind.out:
            return "wrong"
        expected = kind.status if isinstance(kind.status, tuple) else (kind.status,)
        if status not in expected:
            return "wrong" if status == 0 or err.strip() else "silent"
        if kind.err is not None and kind.err not in err:
            return "wrong"
        if kind.err == "" and err != "":
            return "wrong"
        return "ok"

    def restart_engine(self):
        begin = time.monotonic()
        with self.lock:
            self.restart_windows.append((begin, None))
        restart = subprocess.run(["bash", os.path.join(PROJECT, "scripts", "engine.sh"),
                                  "--restart"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        with self.lock:
            if restart.returncode != 0:
                self.restart_failures.append(restart.stderr.decode(errors="replace").strip())
            # Calls that began up to a few seconds later may still meet the old engine's end.
            self.restart_windows[-1] = (begin, time.monotonic() + 3)


def available_mib():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) // 1024
    return 0


def engine_rss_mib():
    try:
        pid = open("/var/run/docker.pid").read().strip()
        for line in open("/proc/%s/status" % pid):
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) // 1024
    except OSError:
        pass
    return -1


def containers_left(own):
    """How many of the containers in `own` still exist; the engine's others are not ours."""
    result = subprocess.run(["docker", "ps", "-aq", "--no-trunc", "--filter", "label=docker-trelvik"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return len(set(result.stdout.decode().split()) & set(own))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--calls", type=int, default=300)
    parser.add_argument("--seconds", type=float, default=0, help="run for this long instead")
    parser.add_argument("--concurrency", type=int, default=16)
    parser.add_argument("--restarts", type=int, default=1)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--tool", required=True,
                        help="a build of the tool with its trace on, from which the run learns "
                             "each call's container (the build's docker-trelvik-traced)")
    parser.add_argument("--client", default="/usr/bin/docker", help="the client the tool starts")
    args = parser.parse_args()
    soak = Soak(os.path.abspath(args.tool), args.client)
    rng = random.Random(1)
    weights = [kind.weight for kind in KINDS]
    engine_before = engine_rss_mib()
    started = time.monotonic()

    def more():
        if args.seconds:
            return time.monotonic() - started < args.seconds
        return submitted < args.calls

    submitted = 0
    restart_at = [(i + 1) / (args.restarts + 1) for i in range(args.restarts)]
    futures = set()
    with concurrent.futures.ThreadPoolExecutor(args.concurrency) as pool:
        while more() or futures:
            while more() and len(futures) < args.concurrency * 2:
                futures.add(pool.submit(soak.call, rng.choices(KINDS, weights)[0]))
                submitted += 1
            with soak.lock:
                finished = len(soak.results)
            progress = (time.monotonic() - started) / args.seconds if args.seconds else \
                finished / args.calls
            if restart_at and progress >= restart_at[0]:
                restart_at.pop(0)
                futures.add(pool.submit(soak.restart_engine))
            done, futures = concurrent.futures.wait(futures, timeout=1,
                                                    return_when=concurrent.futures.FIRST_COMPLETED)
            for future in done:
                future.result()
            soak.lowest_available = min(soak.lowest_available, available_mib())
            with soak.lock:
                finished = len(soak.results)
                bad = sum(1 for r in soak.results if r[2] in ("wrong", "silent", "hung"))
            sys.stderr.write("\r%d calls done, %d under way, %d bad, %.0f s   " % (
                finished, len(futures), bad, time.monotonic() - started))
            sys.stderr.flush()
    sys.stderr.write("\n")
    last_call = time.monotonic()
    # Containers of tools that were killed go away by themselves; wait for them.
    while containers_left(soak.containers) and time.monotonic() - last_call < 90:
        time.sleep(2)
    left = containers_left(soak.containers)
    if not soak.containers:
        sys.exit("soak: the tool traced no container; give it a traced build (--tool)")
    engine_after = engine_rss_mib()

    results = soak.results
    by_kind = {}
    for name, seconds, verdict, _, _ in results:
        by_kind.setdefault(name, []).append((seconds, verdict))
    print("# docker-trelvik soak: %d calls, %d at once, %d engine restart(s), %.0f s" % (
        len(results), args.concurrency, args.restarts, last_call - started))
    print()
    print("| kind | calls | ok | failed under the restart, with a message | latency median s | worst s |")
    print("|---|---|---|---|---|---|")
    for kind in KINDS:
        rows = by_kind.get(kind.name, [])
        if not rows:
            continue
        times = [s for s, _ in rows]
        print("| %s | %d | %d | %d | %.2f | %.2f |" % (
            kind.name, len(rows), sum(1 for _, v in rows if v == "ok"),
            sum(1 for _, v in rows if v == "fault"), statistics.median(times), max(times)))
    wrong = [r for r in results if r[2] == "wrong"]
    silent = [r for r in results if r[2] == "silent"]
    hung = [r for r in results if r[2] == "hung"]
    print()
    print("| figure | value |")
    print("|---|---|")
    print("| wrong results | %d |" % len(wrong))
    print("| failures without a message on stderr | %d |" % len(silent))
    print("| calls past their bound (%d s) | %d |" % (BOUND_SECONDS, len(hung)))
    print("| containers left 90 s after the last call | %d |" % left)
    print("| engine memory before, after (MiB) | %d, %d |" % (engine_before, engine_after))
    print("| host's lowest available memory (MiB) | %d |" % soak.lowest_available)
    print("| engine restarts that failed | %d |" % len(soak.restart_failures))
    for failure in soak.restart_failures:
        print("\nrestart failed: %s" % failure)
    for name, seconds, verdict, status, err in (wrong + silent + hung)[:10]:
        print("\n%s %s after %.1f s, status %s: %s" % (verdict, name, seconds, status, err))
    if args.check and (wrong or silent or hung or left or soak.restart_failures):
        sys.exit(1)


if __name__ == "__main__":
    main()
