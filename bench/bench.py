#!/usr/bin/python3
"""Velkaro's cost against the kernel's floor and against its peers.

Builds a realistic process table (T processes, K of them watched helpers with
threads, open files and private memory) and measures, for each T x K, the CPU
time per pass of Velkaro's console logger, the floor logger, pidstat and a
psutil loop. Each logger runs alone for a slot of a few seconds, in rounds
that interleave the loggers (A B C D, then D C B A), so that a disturbance of
the machine falls on all of them alike; each logger's cost is the median over
all its passes, printed with its quartiles. A table whose rounds disagree by
more than the passes' own spread allows is measured once more. Then the
window: the watch list's refresh pass with 100 and 1000 rows against the
floor's direct samples, the view's update of 1000 changed rows, the drop-down
filled with 10000 names, and the window's peak resident size; and
velkaro-report on a generated day and week of logs. With --check it exits
with 1 when a goal is missed.

Run through bench/run.sh, which builds the programs first.
"""
import argparse
import datetime
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import report_bench  # noqa: E402

WATCHED = "vkbench"
LOGGERS = ("velkaro", "floor", "pidstat", "psutil")

GOALS = {
    "console": 1.1,         # Velkaro / floor, median CPU per pass, at every T x K
    "pidstat": 3.0,         # pidstat / Velkaro, at K <= 10
    "psutil": 5.0,          # psutil loop / Velkaro, at K <= 10
    "scale": 1.2,           # Velkaro's cost per process in the table, T=10000 / T=1000
    "syscalls_slack": 10,   # Velkaro's opens + fstatat per pass above the floor's
    "rss_vs_pidstat": 1.5,  # console logger's peak RSS / pidstat's
    "pass": 1.5,            # refresh pass / floor's direct samples, 100 and 1000 rows
    "row_scaling": 1.2,     # refresh pass per row, 1000 rows / 100 rows
    "names": 3.0,           # filling the drop-down / reading the names, 10000 names
    "window_rss_mib": 60,   # the window's peak RSS with 1000 rows
}


def table_size():
    return sum(1 for name in os.listdir("/proc") if name.isdigit())


def cpu_ns(pid):
    """CPU time of a process's main thread, in nanoseconds."""
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0])


def peak_rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def quartiles(values):
    q = statistics.quantiles(values, n=4, method="inclusive") if len(values) > 1 else values * 3
    return q[0], statistics.median(values), q[2]


class Fillers:
    """A group of sleeping processes from vkfill, ended with it."""

    def __init__(self, bin_dir, count, name, numbered=True):
        argv = [os.path.join(bin_dir, "vkfill"), str(count), name] + (["--numbered"] if numbered else [])
        self.count = count
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        ready = self.process.stdout.readline().split()
        if len(ready) != 2 or int(ready[1]) != count:
            self.close()
            raise RuntimeError("vkfill started %s of %d processes (the machine's limits?)" % (ready, count))

    def close(self):
        self.process.terminate()
        self.process.wait()


class Table:
    """The fillers and the watched helpers, removed at the end."""

    def __init__(self, bin_dir):
        self.bin_dir = bin_dir
        self.fillers = []
        self.helpers = []

    def shape(self, total, watched):
        while len(self.helpers) < watched:
            self.helpers.append(subprocess.Popen(
                [os.path.join(self.bin_dir, "vkchild"), "--threads", "4", "--files", "40", "--mib", "4",
                 "--name", WATCHED], stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL))
        while len(self.helpers) > watched:
            helper = self.helpers.pop()
            helper.kill()
            helper.wait()
        deadline = time.time() + 30
        while time.time() < deadline and self._watched() < watched:
            time.sleep(0.1)
        while table_size() > total and self.fillers:
            self.fillers.pop().close()
        missing = total - table_size()
        if missing > 0:
            self.fillers.append(Fillers(self.bin_dir, missing, "vkf"))

    @staticmethod
    def _watched():
        found = 0
        for pid in os.listdir("/proc"):
            if pid.isdigit():
                try:
                    with open("/proc/%s/comm" % pid) as f:
                        found += f.read().strip() == WATCHED
                except OSError:
                    pass
        return found

    def close(self):
        for helper in self.helpers:
            helper.kill()
            helper.wait()
        for group in self.fillers:
            group.close()
        self.helpers, self.fillers = [], []


def logger_argv(bin_dir, name, log):
    return {
        "velkaro": [os.path.join(bin_dir, "velkaro"), log, WATCHED, "1000"],
        "floor": [os.path.join(bin_dir, "floor-logger"), WATCHED, log, "1000"],
        "pidstat": ["pidstat", "-r", "-h", "-C", WATCHED, "1"],
        "psutil": ["/usr/bin/python3", os.path.join(HERE, "psutil_logger.py"), WATCHED, log, "1000"],
    }[name]


def start(argv):
    return subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)


def stop(process):
    process.kill()
    process.wait()


def passes_alone(argv, seconds, poll=0.01, quiet=0.25):
    """Runs a logger alone for seconds: the CPU time of each of its passes in
    nanoseconds, and its peak resident size. A logger works in bursts a second
    apart: its CPU time is polled, and a burst ends when the time has not moved
    for a quarter of a second. The first burst (the start) is not a pass."""
    process = start(argv)
    costs, burst, still, last, bursts = [], 0, 0.0, 0, 0
    end = time.time() + seconds
    try:
        last = cpu_ns(process.pid)
        burst = last
        while time.time() < end:
            time.sleep(poll)
            now = cpu_ns(process.pid)
            if now != last:
                burst += now - last
                last = now
                still = 0.0
            else:
                still += poll
                if burst and still >= quiet:
                    if bursts > 0:
                        costs.append(burst)
                    bursts += 1
                    burst = 0
        rss = peak_rss_kb(process.pid)
    finally:
        stop(process)
    return costs, rss


def strace_counts(argv, seconds):
    """System calls per pass of a logger: {syscall: calls per pass}, over the
    whole passes seen while tracing. Every pass ends in one sleep."""
    process = start(argv)
    time.sleep(1.5)
    out = tempfile.mktemp(prefix="vkstrace-")
    tracer = subprocess.Popen(["strace", "-o", out, "-p", str(process.pid)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    tracer.send_signal(signal.SIGINT)
    tracer.wait()
    stop(process)
    passes, current = [], None
    with open(out) as f:
        for line in f:
            match = re.match(r"([a-z_0-9]+)\(", line)
            if not match:
                continue
            name = match.group(1)
            if name in ("clock_nanosleep", "nanosleep", "restart_syscall"):
                if current is not None:
                    passes.append(current)
                current = {}
            elif current is not None:
                current[name] = current.get(name, 0) + 1
    os.unlink(out)
    if not passes:
        return {}
    names = set().union(*passes)
    return {name: sum(p.get(name, 0) for p in passes) / len(passes) for name in names}


def files_touched(calls):
    """Opens and fstatat per pass: the floor's are 1 + T + 2K + K + K (the
    folder, comm of every process, stat and status of each match, its
    descriptor count, one open per CSV line)."""
    return sum(calls.get(name, 0) for name in ("openat", "open", "newfstatat", "statx"))


def round_ratios(rounds, numerator, denominator):
    return [statistics.median(a) / statistics.median(b)
            for a, b in zip(rounds[numerator], rounds[denominator]) if a and b]


def measure_table(bin_dir, work, rounds, slot):
    """Every logger alone, in interleaved rounds: {logger: [passes of each round]} and peak RSS."""
    per_round = {name: [] for name in LOGGERS}
    rss = {name: 0 for name in LOGGERS}
    for r in range(rounds):
        for name in (LOGGERS if r % 2 == 0 else tuple(reversed(LOGGERS))):
            log = os.path.join(work, name + ".out")
            if os.path.exists(log):
                os.unlink(log)
            costs, peak = passes_alone(logger_argv(bin_dir, name, log), slot)
            per_round[name].append(costs)
            rss[name] = max(rss[name], peak)
    return per_round, rss


def summarise(per_round, rss):
    result = {"rounds": per_round}
    for name in LOGGERS:
        passes = [c for costs in per_round[name] for c in costs]
        q1, median, q3 = quartiles(passes) if passes else (float("nan"),) * 3
        result[name] = {"ms": median / 1e6, "q1": q1 / 1e6, "q3": q3 / 1e6, "passes": len(passes),
                        "rss_kb": rss[name]}
    return result


def disagreement(result, watched):
    """Why the rounds of a table disagree, or None. They disagree when their
    ratios of Velkaro to the floor spread wider than the passes' own spread
    (the interquartile range relative to the median, of both loggers
    together), or when one round meets a goal that another misses."""
    rounds = result["rounds"]
    ratios = round_ratios(rounds, "velkaro", "floor")
    if len(ratios) < 2:
        return "too few rounds with passes"
    spread = sum((result[n]["q3"] - result[n]["q1"]) / result[n]["ms"] for n in ("velkaro", "floor"))
    pooled = result["velkaro"]["ms"] / result["floor"]["ms"]
    if (max(ratios) - min(ratios)) / pooled > spread:
        return "rounds %.2f to %.2f, passes' spread %.0f %%" % (min(ratios), max(ratios), 100 * spread)
    checks = [(ratios, GOALS["console"], True)]
    if watched <= 10:
        checks.append((round_ratios(rounds, "pidstat", "velkaro"), GOALS["pidstat"], False))
        checks.append((round_ratios(rounds, "psutil", "velkaro"), GOALS["psutil"], False))
    for values, goal, at_most in checks:
        met = [(v <= goal) if at_most else (v >= goal) for v in values]
        if any(met) and not all(met):
            return "rounds %s on both sides of %.1f" % (" ".join("%.2f" % v for v in values), goal)
    return None


def console_table(bin_dir, work, total, watched, rounds, slot):
    result = summarise(*measure_table(bin_dir, work, rounds, slot))
    why = disagreement(result, watched)
    if why is not None:
        print("bench: %dx%d measured again: %s" % (total, watched, why), file=sys.stderr)
        result = summarise(*measure_table(bin_dir, work, rounds, slot))
        result["rerun"] = why
    if shutil.which("strace"):
        seconds = 3 if total <= 1000 else 8
        for name in ("velkaro", "floor"):
            result[name]["syscalls"] = strace_counts(
                logger_argv(bin_dir, name, os.path.join(work, name + ".out")), seconds)
    return result


def tickbench(bin_dir, *args):
    out = subprocess.run([os.path.join(bin_dir, "tickbench")] + [str(a) for a in args], capture_output=True,
                         text=True, check=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    fields = out.stdout.split()
    return {key: int(value) for key, value in zip(fields[0::2], fields[1::2])}


def window_run(bin_dir, work, runs=3, ticks=40):
    """The refresh pass with 100 and 1000 rows of sleeping processes, the
    view's update of 1000 changed rows and the drop-down with 10000 names;
    each figure the least of the medians of a few runs (noise from the rest of
    the machine only adds), the peak resident size the largest."""
    result = {}
    for rows in (100, 1000):
        group = Fillers(bin_dir, rows, "vkrow%d" % rows, numbered=False)
        try:
            runs_seen = [tickbench(bin_dir, "rows", "vkrow%d" % rows, ticks, os.path.join(work, "rows%d" % rows))
                         for _ in range(runs)]
        finally:
            group.close()
        result[rows] = {key: min(r[key] for r in runs_seen) for key in ("rows", "pass_ns", "floor_ns", "tick_ns")}
        result[rows]["hwm_kb"] = max(r["hwm_kb"] for r in runs_seen)
        result[rows]["history_kb"] = runs_seen[0]["history_kb"]
    views = [tickbench(bin_dir, "view", 1000, 20, os.path.join(work, "view%d" % i)) for i in range(runs)]
    result["view"] = {key: min(v[key] for v in views) for key in ("rows", "pass_ns", "view_ns")}
    missing = 10000 - table_size()
    group = Fillers(bin_dir, missing, "vkname") if missing > 0 else None
    try:
        names = [tickbench(bin_dir, "names", 5) for _ in range(runs)]
    finally:
        if group:
            group.close()
    result["names"] = {key: min(n[key] for n in names) for key in ("names", "read_ns", "fill_ns")}
    return result


def machine():
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            model = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "")
    except OSError:
        pass
    return "%s, %d cores, Linux %s" % (model or platform.machine(), os.cpu_count(), platform.release())


def spread(r):
    return "%.2f (%.2f–%.2f)" % (r["ms"], r["q1"], r["q3"])


def print_console(rows, misses, args):
    print("CPU per pass of a console logger at 1000 ms, T processes in the table, K watched: each logger "
          "alone, %d interleaved rounds of %d s; median over all passes (quartiles)" % (args.rounds, args.slot))
    print()
    print("| T | K | floor ms | Velkaro ms | Velkaro / floor (rounds) | pidstat / Velkaro | psutil / Velkaro "
          "| pidstat / floor | psutil / floor | opens+fstatat per pass: Velkaro, floor | all syscalls per pass: "
          "Velkaro, floor |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for total, watched, r in rows:
        v, f = r["velkaro"]["ms"], r["floor"]["ms"]
        pidstat, psutil = r["pidstat"]["ms"], r["psutil"]["ms"]
        ratios = round_ratios(r["rounds"], "velkaro", "floor")
        calls = r["velkaro"].get("syscalls", {})
        floor_calls = r["floor"].get("syscalls", {})
        opens, floor_opens = files_touched(calls), files_touched(floor_calls)
        print("| %d | %d | %s | %s | %.2f (%.2f–%.2f)%s | %.1f | %.1f | %.1f | %.1f | %.0f, %.0f | %.0f, %.0f |" % (
            total, watched, spread(r["floor"]), spread(r["velkaro"]), v / f, min(ratios), max(ratios),
            " rerun" if "rerun" in r else "", pidstat / v, psutil / v, pidstat / f, psutil / f,
            opens, floor_opens, sum(calls.values()), sum(floor_calls.values())))
        if v / f > GOALS["console"]:
            misses.append("console %dx%d: %.2f x the floor" % (total, watched, v / f))
        if calls and floor_calls and opens > floor_opens + GOALS["syscalls_slack"]:
            misses.append("opens+fstatat %dx%d: %.0f, the floor's %.0f" % (total, watched, opens, floor_opens))
        if watched <= 10:
            if pidstat / v < GOALS["pidstat"]:
                misses.append("pidstat %dx%d only %.1f x Velkaro" % (total, watched, pidstat / v))
            if psutil / v < GOALS["psutil"]:
                misses.append("psutil %dx%d only %.1f x Velkaro" % (total, watched, psutil / v))
    reruns = [(t, k, r["rerun"]) for t, k, r in rows if "rerun" in r]
    print()
    print("Tables measured again because their rounds disagreed: %s" % (
        "; ".join("%dx%d (%s)" % rerun for rerun in reruns) if reruns else "none"))

    by_table = {(t, k): r for t, k, r in rows}
    scaled = [k for t, k, _ in rows if t == 10000 and (1000, k) in by_table]
    if scaled:
        print()
        print("| K | Velkaro per process in the table, T = 1000, µs | T = 10000, µs | T = 10000 / T = 1000 |")
        print("|---|---|---|---|")
        for k in scaled:
            small = by_table[(1000, k)]["velkaro"]["ms"] * 1000 / 1000
            large = by_table[(10000, k)]["velkaro"]["ms"] * 1000 / 10000
            print("| %d | %.2f | %.2f | %.2f |" % (k, small, large, large / small))
            if large / small > GOALS["scale"]:
                misses.append("per process at T=10000, K=%d: %.2f x T=1000" % (k, large / small))

    rss = [(r["velkaro"]["rss_kb"], r["pidstat"]["rss_kb"]) for _, _, r in rows]
    worst = max(v / p for v, p in rss)
    print()
    print("Peak resident size: console logger %d KiB, pidstat %d KiB (worst ratio %.2f)" % (
        max(v for v, _ in rss), max(p for _, p in rss), worst))
    if worst > GOALS["rss_vs_pidstat"]:
        misses.append("console RSS %.2f x pidstat's" % worst)


def print_window(w, misses):
    print()
    print("The window: the watch list's refresh pass over sleeping processes against the floor's direct "
          "samples of the same processes (least of 3 medians of 40 passes)")
    print()
    print("| rows | refresh pass ms | floor's samples ms | pass / floor | pass per row µs | window tick ms "
          "| peak RSS MiB | histories when full MiB |")
    print("|---|---|---|---|---|---|---|---|")
    for rows in (100, 1000):
        t = w[rows]
        ratio = t["pass_ns"] / t["floor_ns"]
        print("| %d | %.2f | %.2f | %.2f | %.1f | %.2f | %.1f | %.0f |" % (
            t["rows"], t["pass_ns"] / 1e6, t["floor_ns"] / 1e6, ratio, t["pass_ns"] / t["rows"] / 1e3,
            t["tick_ns"] / 1e6, t["hwm_kb"] / 1024, t["history_kb"] / 1024))
        if ratio > GOALS["pass"]:
            misses.append("refresh pass with %d rows: %.2f x the floor" % (rows, ratio))
    per_row = (w[1000]["pass_ns"] / w[1000]["rows"]) / (w[100]["pass_ns"] / w[100]["rows"])
    print()
    print("Refresh pass per row, 1000 rows / 100 rows: %.2f" % per_row)
    if per_row > GOALS["row_scaling"]:
        misses.append("pass per row at 1000 rows: %.2f x at 100" % per_row)
    if w[1000]["hwm_kb"] / 1024 >= GOALS["window_rss_mib"]:
        misses.append("window RSS with 1000 rows %.1f MiB" % (w[1000]["hwm_kb"] / 1024))
    v = w["view"]
    print("View's update of %d rows whose figures all changed: %.2f ms (the refresh pass over them: %.2f ms)" % (
        v["rows"], v["view_ns"] / 1e6, v["pass_ns"] / 1e6))
    n = w["names"]
    ratio = n["fill_ns"] / n["read_ns"]
    print("Drop-down of %d names: reading them %.1f ms, filling the drop-down (reading, sorting, listing) "
          "%.1f ms, %.2f x" % (n["names"], n["read_ns"] / 1e6, n["fill_ns"] / 1e6, ratio))
    if ratio > GOALS["names"]:
        misses.append("drop-down fill %.2f x reading the names" % ratio)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True, help="folder of the built programs")
    parser.add_argument("--check", action="store_true", help="exit with 1 when a goal is missed")
    parser.add_argument("--rounds", type=int, default=3, help="interleaved rounds per table (at least 3 for --check)")
    parser.add_argument("--slot", type=int, default=6, help="seconds each logger runs alone per round")
    parser.add_argument("--tables", default="300x1,300x10,300x100,1000x1,1000x10,1000x100,"
                        "10000x1,10000x10,10000x100", help="comma-separated TxK, in ascending T")
    parser.add_argument("--no-window", action="store_true", help="skip the window's figures")
    parser.add_argument("--no-report", action="store_true", help="skip velkaro-report's figures")
    args = parser.parse_args()

    for tool in ("pidstat", "strace"):
        if not shutil.which(tool):
            sys.exit("bench: %s is missing (bench/run.sh installs it)" % tool)
    work = tempfile.mkdtemp(prefix="velkaro-bench-")
    table = Table(args.bin)
    rows, window, report = [], None, None
    started = time.time()
    try:
        for spec in args.tables.split(","):
            total, watched = (int(x) for x in spec.split("x"))
            table.shape(total, watched)
            print("bench: %dx%d (%d processes)" % (total, watched, table_size()), file=sys.stderr)
            rows.append((total, watched, console_table(args.bin, work, total, watched, args.rounds, args.slot)))
        table.close()
        if not args.no_window:
            print("bench: the window", file=sys.stderr)
            window = window_run(args.bin, work)
        if not args.no_report:
            print("bench: velkaro-report", file=sys.stderr)
            report = report_bench.report_rows(args.bin, work)
    finally:
        table.close()
        shutil.rmtree(work, ignore_errors=True)

    misses = []
    print("Velkaro benchmark, %s, %s (%.0f min)" % (machine(), datetime.date.today().isoformat(),
                                                    (time.time() - started) / 60))
    print()
    print_console(rows, misses, args)
    if window:
        print_window(window, misses)
    if report:
        print()
        print("velkaro-report on generated console logs (the text report to /dev/null)")
        print()
        print(report_bench.markdown(report))
        misses += ["velkaro-report's verdicts on %s" % r["log"] for r in report if not r["sane"]]
    print()
    print("Goals missed: " + "; ".join(misses) if misses else "All goals met.")
    if args.check and (misses or args.rounds < 3):
        sys.exit(1)


if __name__ == "__main__":
    main()
