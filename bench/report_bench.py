#!/usr/bin/python3
"""velkaro-report's throughput on long generated console logs.

Writes a day of ten processes at 1 s and a week of one hundred processes at
10 s with reportgen, runs velkaro-report on each (the text report to
/dev/null, the CSV summary to a file to check the verdicts), and measures the
child's CPU time (user + system), wall time and peak resident size. The
generated logs are deleted afterwards.

bench.py imports report_rows(); run alone it prints a markdown table:
    python3 bench/report_bench.py --bin build-bench/bin
"""
import argparse
import csv
import os
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024
SAMPLE_BYTES = 48  # what velkaro-report keeps of one line

# name, processes, seconds, interval; each log has one process leaking memory
# and, from twenty processes on, one more leaking handles.
CASES = [
    ("a day of 10 processes at 1 s", 10, 86400, 1),
    ("a week of 100 processes at 10 s", 100, 7 * 86400, 10),
]

# velkaro-report's exit status: 0 when nothing grows, 3 when something does.
EXIT_GROWING = 3


def expected_growing(processes):
    return 1 + (1 if processes >= 20 else 0)


def run_child(argv):
    """Runs argv with its output to /dev/null: exit status, wall seconds and rusage."""
    start = time.monotonic()
    child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)  # reaped here, not by Popen
    return child.returncode, wall, usage


def process_verdicts(csv_path):
    """The verdict of each process (growing if any figure grows, and so on) and the runs seen."""
    order = ["growing", "shrinking", "inconclusive", "steady"]
    verdicts = {}
    with open(csv_path, newline="") as f:
        for row in csv.DictReader(f):
            key = (row["process"], row["id"], row["run"])
            now = verdicts.get(key, "steady")
            if order.index(row["verdict"]) < order.index(now):
                now = row["verdict"]
            verdicts[key] = now
    return verdicts


def measure(bin_dir, work, name, processes, seconds, interval, repeats):
    log = os.path.join(work, "report-bench-%d-%d.csv" % (processes, interval))
    summary = os.path.join(work, "report-bench-summary.csv")
    try:
        subprocess.run([os.path.join(bin_dir, "reportgen"), log, str(processes), str(seconds),
                        str(interval)], check=True)
        lines = processes * ((seconds + interval - 1) // interval)
        size = os.path.getsize(log)
        cpus, walls, peaks, statuses = [], [], [], set()
        for _ in range(repeats):
            status, wall, usage = run_child(
                [os.path.join(bin_dir, "velkaro-report"), "--csv", summary, log])
            statuses.add(status)
            cpus.append(usage.ru_utime + usage.ru_stime)
            walls.append(wall)
            peaks.append(usage.ru_maxrss * 1024 / MIB)  # ru_maxrss is in KiB
        verdicts = process_verdicts(summary) if os.path.exists(summary) else {}
    finally:
        for path in (log, summary):
            if os.path.exists(path):
                os.remove(path)
    counts = {v: sum(1 for x in verdicts.values() if x == v)
              for v in ("growing", "shrinking", "inconclusive", "steady")}
    cpu = statistics.median(cpus)
    peak = max(peaks)
    sane = (statuses == {EXIT_GROWING} and len(verdicts) == processes
            and counts["growing"] == expected_growing(processes) and counts["shrinking"] == 0
            and all(run == "1" for _, _, run in verdicts))
    return {
        "log": name,
        "lines": lines,
        "file_mib": size / MIB,
        "cpu_s": cpu,
        "cpu_all_s": cpus,
        "wall_s": statistics.median(walls),
        "lines_per_cpu_s": lines / cpu if cpu > 0 else float("inf"),
        "peak_mib": peak,
        "peak_mib_per_mline": peak / (lines / 1e6),
        "samples_mib": lines * SAMPLE_BYTES / MIB,
        "exit": sorted(statuses),
        "verdicts": counts,
        "sane": sane,
    }


def report_rows(bin_dir, work, repeats=1):
    """One row per generated log; CPU and wall time are medians over repeats runs, the peak
    resident size the largest. "sane": velkaro-report exits with 3 (something grows), reads
    every process as one run, finds exactly the leaking processes growing and none
    shrinking."""
    return [measure(bin_dir, work, *case, repeats) for case in CASES]


def markdown(rows):
    out = ["| log | lines | file MiB | CPU s | wall s | lines per CPU s | peak MiB "
           "| peak MiB per million lines | samples MiB (48 B) | exit | growing / steady / "
           "inconclusive | sane |",
           "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---|---|"]
    for r in rows:
        v = r["verdicts"]
        out.append("| %s | %d | %.0f | %.2f | %.2f | %.0f | %.0f | %.1f | %.0f | %s | %d / %d / %d "
                   "| %s |" % (r["log"], r["lines"], r["file_mib"], r["cpu_s"], r["wall_s"],
                              r["lines_per_cpu_s"], r["peak_mib"], r["peak_mib_per_mline"],
                              r["samples_mib"], ",".join(map(str, r["exit"])), v["growing"],
                              v["steady"], v["inconclusive"], "yes" if r["sane"] else "NO"))
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="folder with velkaro-report and reportgen")
    parser.add_argument("--work", help="folder for the generated logs (default: a temporary one)")
    parser.add_argument("--repeats", type=int, default=1, help="runs of velkaro-report per log")
    args = parser.parse_args()
    if args.work:
        rows = report_rows(args.bin, args.work, args.repeats)
    else:
        with tempfile.TemporaryDirectory(prefix="velkaro-report-bench-") as work:
            rows = report_rows(args.bin, work, args.repeats)
    print(markdown(rows))
    return 0 if all(r["sane"] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
