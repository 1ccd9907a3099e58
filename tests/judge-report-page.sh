#!/bin/bash
# The judge's HTML page as a person's browser shows it: Debian's chromium, headless, renders the
# page the judge wrote for a small class; the DOM it rendered must hold the JSON's verdict in
# every cell, nothing a submission printed unescaped, no outside resource, and rows that sort by
# verdict. A screenshot of it is left for a person to look at.
#   report-page.sh TRACED_JUDGE SCREENSHOT
# Installs chromium when it is missing. Checks that every container of its own judge is gone.
set -euo pipefail
judge=$1 screenshot=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
project=$(cd "$here/.." && pwd)
if ! command -v chromium >/dev/null; then
  echo "installing chromium" >&2
  apt-get update -q >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y -q chromium >&2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp -r "$project/examples/judge/halves" "$project/examples/judge/halves.cpp" \
  "$project/examples/judge/halves-int.cpp" .
cat >spoof.cpp <<'SOURCE'
#include <cstdio>
#include <vector>
int main() {
  std::fputs("\x1b[2J\x1b[H<b>spoof.cpp: AC</b>\n", stderr);
  return std::vector<int>().at(3);
}
SOURCE
echo 'int main() { return nope; }' >broken.cpp
status=0
timeout 300 "$judge" --json --html page.html halves halves.cpp halves-int.cpp spoof.cpp broken.cpp \
  >report.json 2>trace.txt || status=$?
[ "$status" = 1 ] || { echo "the judge ended with $status"; cat trace.txt; exit 1; }
for id in $(sed -n 's/^docker_id: //p' trace.txt); do
  if docker container inspect "$id" >/dev/null 2>&1; then echo "container $id is left"; exit 1; fi
done

render() {
  timeout 60 chromium --headless --no-sandbox --disable-gpu "$@" 2>/dev/null
}
render --dump-dom "file://$work/page.html" >dom.html
render --dump-dom "file://$work/page.html#sort=verdict" >sorted.html
render --screenshot="$screenshot" --window-size=1000,420 "file://$work/page.html" >/dev/null
[ -s "$screenshot" ] || { echo "no screenshot"; exit 1; }

python3 - report.json dom.html sorted.html page.html <<'CHECK'
import html.parser, json, sys
report = json.load(open(sys.argv[1]))
class Cells(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.rows, self.row = [], None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "tr" and "data-source" in a:
            self.row = {"source": a["data-source"], "verdict": a["data-verdict"], "cells": {}, "whole": None}
            self.rows.append(self.row)
        elif tag == "td" and self.row is not None and "cell" in a.get("class", ""):
            if "data-test" in a:
                self.row["cells"][a["data-test"]] = a.get("data-verdict")
            else:
                self.row["whole"] = a["class"].split()[-1]
def parse(path):
    cells = Cells()
    cells.feed(open(path).read())
    return cells.rows
rows = parse(sys.argv[2])
failed = []
if [r["source"] for r in rows] != [s["source"] for s in report["submissions"]]:
    failed.append("rows: %s" % [r["source"] for r in rows])
for row, sub in zip(rows, report["submissions"]):
    if row["verdict"] != sub["verdict"]:
        failed.append("%s: %s, the JSON says %s" % (sub["source"], row["verdict"], sub["verdict"]))
    for test in sub["tests"]:
        if row["cells"].get(test["name"]) != test["verdict"]:
            failed.append("%s %s: cell %s, the JSON says %s" % (sub["source"], test["name"], row["cells"].get(test["name"]), test["verdict"]))
    if not sub["tests"] and row["whole"] != sub["verdict"]:
        failed.append("%s: its one cell says %s" % (sub["source"], row["whole"]))
dom = open(sys.argv[2]).read()
if "\x1b" in dom or "<b>spoof" in dom:
    failed.append("what the submission printed reached the page unescaped")
if "\\x1b[2J" not in dom:
    failed.append("the escape is not shown")
page = open(sys.argv[4]).read()
if "http://" in page or "https://" in page or " src=" in page:
    failed.append("the page loads something from outside")
order = [r["verdict"] for r in parse(sys.argv[3])]
if order != ["CE", "RTE", "WA", "AC"]:
    failed.append("sorted by verdict: %s" % order)
print("\n".join(failed) if failed else "the page holds the JSON's verdict in all %d rows" % len(rows))
sys.exit(1 if failed else 0)
CHECK
# A class as a teacher has it, 40 sources by 30 tests, made as the judge's own JSON (and
# merged by it, which checks every figure against its verdict) rather than judged: the page's
# layout is what is tested here. Scrolled to the far corner, the source column and the header
# row stay in view; the heading names the problem and its limits; the rows sort by passed; an
# opened cell's details fill a panel as wide as the window; on a phone's width the grid scrolls
# inside the page instead of widening it.
python3 - >class.json <<'CLASS'
import json
verdicts = ["AC", "WA", "TLE", "RTE", "AC"]
submissions = []
for s in range(40):
    tests = []
    for t in range(30):
        v = "AC" if (s + t) % 7 else verdicts[s % 5]
        test = {"name": "secret/%02d" % t, "verdict": v, "cpu_seconds": 0.01, "wall_seconds": 0.02,
                "memory_mib": 3.0, "exit_status": 0, "signal": 0, "output_bytes": 2, "cause": "",
                "reason": "", "feedback": "", "stderr": "", "output": "", "answer": ""}
        if v == "TLE":
            test.update(cpu_seconds=1.01, cause="cpu", exit_status=-1, signal=9, reason="CPU")
        if v == "RTE":
            test.update(exit_status=-1, signal=6, cause="signal", reason="SIGABRT",
                        stderr="terminate called after throwing an instance of 'std::out_of_range'\n" * 8)
        if v == "WA":
            test.update(feedback="token 1: \"1\", the answer is \"3\"\n", output="1\n" * 40,
                        answer="3\n")
        tests.append(test)
    first = next((t["verdict"] for t in tests if t["verdict"] != "AC"), "AC")
    submissions.append({"source": "%02d_student_with_a_long_name.cpp" % s, "verdict": first,
                        "compile": {"status": 0, "seconds": 0.5, "messages": ""}, "tests": tests})
print(json.dumps({"problem": {"name": "distinct", "time_limit": 1, "time_limit_from": "given",
                              "memory_limit": 256, "output_limit": 8, "tests": 30,
                              "first_failure": False, "digest": "fnv1a64:0"},
                  "submissions": submissions}))
CLASS
status=0
"$judge" --merge --html class.html class.json >/dev/null 2>trace.txt || status=$?
[ "$status" = 1 ] || { echo "the class's merge ended with $status"; cat trace.txt; exit 1; }
cat >check.js <<'CHECK'
// Run in the page once it has loaded: what a person scrolling to the far corner would see. Each
// finding on its own, so that one that fails says so without hiding the others.
const r = {};
const check = (name, finding) => {
  try { r[name] = finding(); } catch (error) { r[name] = "error: " + error.message; }
};
setTimeout(() => {
  const wrap = document.querySelector(".wrap");
  wrap.scrollLeft = 1e6;
  wrap.scrollTop = 1e6;
  const w = wrap.getBoundingClientRect();
  check("scrolled", () => wrap.scrollLeft > 0 && wrap.scrollTop > 0);
  check("source_in_view", () => {
    const rows = document.querySelectorAll("#grid tbody tr");
    const source = rows[rows.length - 1].querySelector("th").getBoundingClientRect();
    return Math.abs(source.left - w.left) < 3 && source.bottom <= w.bottom + 1;
  });
  check("header_in_view", () => {
    const header = [...document.querySelectorAll("#grid thead th")].pop().getBoundingClientRect();
    return Math.abs(header.top - w.top) < 3 && header.right <= w.right + 1;
  });
  check("page_fits", () => document.documentElement.scrollWidth <= window.innerWidth + 1);
  check("heading", () => document.getElementById("problem").textContent + " / " +
                         document.getElementById("limits").textContent);
  check("sorted_by_passed", () => {
    sortBy("passed");
    const passed = [...document.querySelectorAll("#grid tbody tr")].map(t => +t.dataset.passed);
    return passed.every((p, i) => i == 0 || passed[i - 1] >= p);
  });
  check("opened", () => { document.querySelector("#grid td[data-verdict=WA] details").open = true; return true; });
  setTimeout(() => {
    check("panel_wide", () => {
      const panel = document.getElementById("panel");
      return !panel.hidden && panel.getBoundingClientRect().width >= window.innerWidth * 0.9 &&
             panel.textContent.includes("the answer is");
    });
    document.body.dataset.check = JSON.stringify(r);
  }, 200);
}, 200);
CHECK
python3 -c 'import sys; page = open("class.html").read(); js = open("check.js").read()
open("check.html", "w").write(page.replace("</body>", "<script>" + js + "</script></body>"))'
failed=0
for size in 1400,900 390,844; do
  render --virtual-time-budget=5000 --window-size="$size" --dump-dom "file://$work/check.html" \
    >"check-$size.html"
  checked=$(sed -n 's/.*data-check="\([^"]*\)".*/\1/p' "check-$size.html" | sed 's/&quot;/"/g')
  expected='{"scrolled":true,"source_in_view":true,"header_in_view":true,"page_fits":true,"heading":"distinct / time limit 1 s, memory 256 MiB, output 8 MiB, 30 tests","sorted_by_passed":true,"opened":true,"panel_wide":true}'
  if [ "$checked" != "$expected" ]; then
    echo "at $size the page's layout: ${checked:-nothing checked}"
    failed=1
  fi
done
render --screenshot="${screenshot%.png}-class.png" --window-size=1400,900 \
  "file://$work/class.html#sort=passed" >/dev/null
render --screenshot="${screenshot%.png}-phone.png" --window-size=390,844 \
  "file://$work/class.html" >/dev/null
[ "$failed" = 0 ] || exit 1
echo "the class of 40 by 30 keeps its names in view, at 1400 px and at a phone's 390"
echo "screenshot: $screenshot"
