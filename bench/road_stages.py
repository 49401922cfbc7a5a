#!/usr/bin/python3
"""Times each stage of one `stemdesk-cli separate` command, run RUNS times:
the moment each of its step headings arrives on standard output marks the
end of one stage and the start of the next, and the whole process is timed
from its start to its exit. Prints every run, then a table of the medians.
Used by bench/run_road_bench.sh.

Usage: road_stages.py RUNS OUT_ROOT CLI ARG...
    each run gets a fresh OUT_ROOT/run<N> as its --out folder.
"""

import os
import re
import statistics
import subprocess
import sys
import time

# The step headings in the order they come (after the song's "[1/1] ").
STEPS = [
    ("start-up", None),
    ("intake", re.compile(r"^Loading |^Fetching ")),
    ("separation (copying stand-in)", re.compile(r"^Separating ")),
    ("repair", re.compile(r"^Repairing kick ducking")),
    ("drum details", re.compile(r"^Deriving drum details")),
    ("end", re.compile(r"^Stems in ")),
]
SEPARATION = "separation (copying stand-in)"


def one_run(command):
    """Seconds per stage, and the whole process's seconds."""
    marks = {}
    started = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
    for line in child.stdout:
        now = time.monotonic()
        text = re.sub(r"^\[\d+/\d+\] ", "", line.rstrip("\n"))
        for name, pattern in STEPS[1:]:
            if pattern and name not in marks and pattern.search(text):
                marks[name] = now
    errors = child.stderr.read()
    child.wait()
    whole = time.monotonic() - started
    if child.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({child.returncode}):\n{errors}")
    times = {}
    previous = started
    for (name, _), (following, _) in zip(STEPS, STEPS[1:]):
        if following not in marks:
            sys.exit(f"no '{following}' step in the output")
        times[name] = marks[following] - previous
        previous = marks[following]
    times["exit"] = started + whole - previous
    return times, whole


def main():
    runs, out_root, command = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    names = [name for name, _ in STEPS[:-1]] + ["exit"]
    table = {name: [] for name in names + ["around the separator", "whole process"]}
    for i in range(runs):
        out = os.path.join(out_root, f"run{i + 1}")
        times, whole = one_run(command[:1] + ["separate", "--out", out] + command[1:])
        times["whole process"] = whole
        times["around the separator"] = whole - times[SEPARATION]
        for name, seconds in times.items():
            table[name].append(seconds)
        print(f"run {i + 1}: " + ", ".join(f"{name} {times[name]:.2f} s" for name in table), flush=True)
    print()
    print(f"| Stage | Median of {runs} |")
    print("|---|---|")
    for name, values in table.items():
        print(f"| {name} | {statistics.median(values):.2f} s |")


if __name__ == "__main__":
    main()
