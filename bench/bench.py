#!/usr/bin/python3
"""Velkaro's cost against the kernel's floor and against its peers.

Builds a realistic process table (T processes, K of them watched helpers with
threads, open files and private memory) and measures, for each T x K, the CPU
time per pass of Velkaro's console logger, the floor logger, pidstat and a
psutil loop. Each table runs in rounds of three slots whose order turns from
round to round: Velkaro beside the floor, beside pidstat and beside psutil,
the two loggers of a slot taking turns half an interval apart (A B A B), so
that a disturbance of the machine falls on both alike. Velkaro / floor is the
median of the ratios of neighbouring passes; each logger's cost is the median
over all its passes, printed with its quartiles. A table whose rounds disagree
by more than the passes' own spread allows is measured for more rounds. Then
the window: the watch list's refresh pass with 100 and 1000 rows (taking
turns, every step with cold caches) against the floor's direct samples, the
view's update of 1000 changed rows, the drop-down filled with 10000 names, and
the window's peak resident size; velkaro-report on a generated day and
week of logs; and velkaro-exporter's CPU per scrape, over HTTP and over TLS,
beside a console pass and prometheus-process-exporter over the same K
processes, with its peak memory holding a day of history
(bench/exporter_bench.py). With --check it exits with 1 when a goal is missed.

Run as root, Velkaro's console logger follows the kernel's process events; the
tables above measure it scanning, started without CAP_NET_ADMIN. Beside them,
for each T x K, the logger following the events runs with the scanning logger
and the floor, the three taking turns a third of an interval apart; and under
a churn of short-lived processes (a thousand forks a second) the CPU a second
of the logger following events is set against the scanning logger's.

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
import exporter_bench  # noqa: E402
import report_bench  # noqa: E402

WATCHED = "vkbench"
LOGGERS = ("velkaro", "floor", "pidstat", "psutil")
# Started so, root's logger has no right to the process events and scans.
SCANNING = ["setpriv", "--bounding-set=-net_admin", "--inh-caps=-net_admin"] if os.geteuid() == 0 else []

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
    "events_floor": 0.05,   # Velkaro following the events / the floor, T=10000, K=1
    "events_scan": 1.0,     # Velkaro following the events / Velkaro scanning, at every T x K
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
                    # A name is bytes, not always UTF-8: compared as bytes.
                    with open("/proc/%s/comm" % pid, "rb") as f:
                        found += f.read().strip() == WATCHED.encode()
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


def logger_argv(bin_dir, name, log, interval_ms=1000):
    return {
        "velkaro": SCANNING + [os.path.join(bin_dir, "velkaro"), log, WATCHED, str(interval_ms)],
        "events": [os.path.join(bin_dir, "velkaro"), log, WATCHED, str(interval_ms)],
        "floor": [os.path.join(bin_dir, "floor-logger"), WATCHED, log, str(interval_ms)],
        "pidstat": ["pidstat", "-r", "-h", "-C", WATCHED, "1"],
        "psutil": ["/usr/bin/python3", os.path.join(HERE, "psutil_logger.py"), WATCHED, log, "1000"],
    }[name]


def start(argv):
    return subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)


def stop(process):
    process.kill()
    process.wait()


class Bursts:
    """The passes of a running logger, seen by polling its CPU time. A logger
    works in bursts a second apart: a burst ends when the time has not moved
    for a quarter of a second. Each burst is (start, end, CPU ns); the first
    one (the start of the program) is not a pass."""

    def __init__(self, process, quiet):
        self.process = process
        self.quiet = quiet
        self.last = cpu_ns(process.pid)
        self.cost = self.last
        self.first = self.moved = time.time()
        self.seen = 0
        self.passes = []

    def poll(self, now):
        cpu = cpu_ns(self.process.pid)
        if cpu != self.last:
            if not self.cost:
                self.first = now
            self.cost += cpu - self.last
            self.last = cpu
            self.moved = now
        elif self.cost and now - self.moved >= self.quiet:
            if self.seen > 0:
                self.passes.append((self.first, self.moved, self.cost))
            self.seen += 1
            self.cost = 0


def run_together(argvs, seconds, interval, poll=0.01):
    """Runs loggers side by side, each started 1/n of an interval after the
    one before, so that their passes take turns (A B A B) instead of colliding;
    measures for seconds after the last start. Returns each one's passes and
    peak resident size."""
    processes, bursts = [], []
    try:
        for argv in argvs:
            if processes:
                time.sleep(interval / len(argvs))
            processes.append(start(argv))
            bursts.append(Bursts(processes[-1], quiet=min(0.25, interval / 2.5)))
        end = time.time() + seconds
        while time.time() < end:
            time.sleep(poll)
            now = time.time()
            for b in bursts:
                b.poll(now)
        rss = [peak_rss_kb(p.pid) for p in processes]
    finally:
        for p in processes:
            stop(p)
    return [b.passes for b in bursts], rss


def apart(passes, others, margin=0.02):
    """The passes that did not run at the same time as any of the others."""
    return [p for p in passes if not any(o[0] - margin < p[1] and p[0] < o[1] + margin for o in others)]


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


def pair_ratios(mine, theirs, interval):
    """Each of Velkaro's passes over the floor's pass nearest to it in time."""
    ratios = []
    for start, _, cost in mine:
        near = min(theirs, key=lambda p: abs(p[0] - start), default=None)
        if near is not None and abs(near[0] - start) < interval:
            ratios.append(cost / near[2])
    return ratios


def floor_interval(total):
    """The interval of Velkaro and the floor side by side, in ms."""
    return 250 if total <= 1000 else 1000


def measure_table(bin_dir, work, total, rounds, slot):
    """Rounds of three slots, in turn: Velkaro beside the floor (for 2 x slot
    seconds: the goal that needs the most passes), beside pidstat and beside
    psutil. The slots' order turns from round to round. Velkaro's passes
    beside the floor, and the floor's, count only where the two did not run
    at the same time; there both run every 250 ms where a pass is short (T up
    to 1000), for four times the passes. {pair: [(velkaro's costs, partner's
    costs, ratios of neighbouring passes) per round]}, and each logger's peak
    resident size."""
    pairs = {"floor": [], "pidstat": [], "psutil": []}
    rss = {name: 0 for name in LOGGERS}
    order = list(pairs)
    for r in range(rounds):
        for partner in order[r % 3:] + order[:r % 3]:
            logs = [os.path.join(work, name + ".out") for name in ("velkaro", partner)]
            for log in logs:
                if os.path.exists(log):
                    os.unlink(log)
            interval = floor_interval(total) if partner == "floor" else 1000
            (mine, theirs), peaks = run_together(
                [logger_argv(bin_dir, "velkaro", logs[0], interval),
                 logger_argv(bin_dir, partner, logs[1], interval)],
                slot * 2 if partner == "floor" else slot, interval / 1000)
            ratios = []
            if partner == "floor":
                mine, theirs = apart(mine, theirs), apart(theirs, mine)
                ratios = pair_ratios(mine, theirs, interval / 1000)
            pairs[partner].append(([p[2] for p in mine], [p[2] for p in theirs], ratios))
            rss["velkaro"] = max(rss["velkaro"], peaks[0])
            rss[partner] = max(rss[partner], peaks[1])
    return pairs, rss


def stats(values):
    q1, median, q3 = quartiles(values) if values else (float("nan"),) * 3
    return {"ms": median / 1e6, "q1": q1 / 1e6, "q3": q3 / 1e6, "passes": len(values)}


def summarise(pairs, rss, before=None):
    """Medians and quartiles over all passes of every round (and of an earlier
    measurement of the same table, when the table was measured again)."""
    if before is not None:
        pairs = {k: before["pairs"][k] + pairs[k] for k in pairs}
        rss = {k: max(rss[k], before["rss"][k]) for k in rss}
    result = {"pairs": pairs, "rss": rss}
    for partner, rounds in pairs.items():
        result[partner] = stats([c for _, theirs, _ in rounds for c in theirs])
        result["velkaro_" + partner] = stats([c for mine, _, _ in rounds for c in mine])
        result[partner]["rss_kb"] = rss[partner]
    result["velkaro"] = result["velkaro_floor"]
    result["velkaro"]["rss_kb"] = rss["velkaro"]
    # Velkaro / the floor: the median of the ratios of neighbouring passes, so
    # that a change of the machine's pace over seconds falls on both alike.
    result["console"] = statistics.median([x for _, _, ratios in pairs["floor"] for x in ratios])
    # The floor's cost at the peers' pace, through Velkaro's beside them.
    for peer in ("pidstat", "psutil"):
        result[peer + "_ratio"] = result[peer]["ms"] / result["velkaro_" + peer]["ms"]
        result[peer + "_floor_ratio"] = result[peer + "_ratio"] * result["console"]
    return result


def round_ratios(result, partner):
    """Velkaro / the floor, or the peer / Velkaro, in each round."""
    if partner == "floor":
        return [statistics.median(ratios) for _, _, ratios in result["pairs"]["floor"] if ratios]
    return [statistics.median(theirs) / statistics.median(mine)
            for mine, theirs, _ in result["pairs"][partner] if mine and theirs]


def disagreement(result):
    """Why the rounds of a table disagree, or None: when their ratios of
    Velkaro to the floor spread wider than the passes' own spread allows (the
    interquartile range relative to the median, of both loggers together)."""
    ratios = round_ratios(result, "floor")
    if len(ratios) < 2:
        return "too few rounds with passes"
    spread = sum((result[n]["q3"] - result[n]["q1"]) / result[n]["ms"] for n in ("velkaro", "floor"))
    if (max(ratios) - min(ratios)) / result["console"] > spread:
        return "rounds %.2f to %.2f, passes' spread %.0f %%" % (min(ratios), max(ratios), 100 * spread)
    return None


def console_table(bin_dir, work, total, watched, rounds, slot):
    first = measure_table(bin_dir, work, total, rounds, slot)
    result = summarise(*first)
    why = disagreement(result)
    if why is not None:
        print("bench: %dx%d measured again: %s" % (total, watched, why), file=sys.stderr)
        result = summarise(*measure_table(bin_dir, work, total, rounds, slot),
                           before={"pairs": first[0], "rss": first[1]})
        result["rerun"] = why
    if shutil.which("strace"):
        seconds = 3 if total <= 1000 else 6
        for name in ("velkaro", "floor"):
            result[name]["syscalls"] = strace_counts(
                logger_argv(bin_dir, name, os.path.join(work, name + ".out")), seconds)
    return result


def events_table(bin_dir, work, total, rounds, slot):
    """Rounds of the logger following the events, the scanning logger and the
    floor side by side for 2 x slot seconds, their order turning from round to
    round. Each one's passes count where they met none of the others'."""
    names = ["events", "velkaro", "floor"]
    costs = {name: [] for name in names}
    interval = floor_interval(total)
    for r in range(rounds):
        order = names[r % 3:] + names[:r % 3]
        logs = [os.path.join(work, name + ".out") for name in order]
        for log in logs:
            if os.path.exists(log):
                os.unlink(log)
        passes, _ = run_together([logger_argv(bin_dir, name, log, interval) for name, log in zip(order, logs)],
                                 slot * 2, interval / 1000)
        seen = dict(zip(order, passes))
        for name in names:
            others = [p for other in names if other != name for p in seen[other]]
            costs[name] += [p[2] for p in apart(seen[name], others)]
    return {name: stats(costs[name]) for name in names}


def process_cpu_ns(pid):
    """CPU time of a whole process (user and system, all threads), in ns."""
    with open("/proc/%d/stat" % pid, "rb") as f:  # the name in it may be no UTF-8
        fields = f.read().rsplit(b")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1e9 / os.sysconf("SC_CLK_TCK")


def churn_table(bin_dir, work, rate, seconds):
    """The logger following the events and the scanning logger side by side,
    at 1000 ms: CPU a second of each, first on a quiet machine and then while
    vkchurn forks rate short-lived processes a second, for seconds each."""
    loggers = []
    result = {}
    try:
        for name in ("events", "velkaro"):
            if loggers:
                time.sleep(0.5)
            loggers.append((name, start(logger_argv(bin_dir, name, os.path.join(work, name + ".churn")))))
        time.sleep(2)  # past the start
        for phase in ("quiet", "churn"):
            before = {name: cpu_ns(p.pid) for name, p in loggers}
            began = time.time()
            if phase == "churn":
                out = subprocess.run([os.path.join(bin_dir, "vkchurn"), str(rate), str(seconds)],
                                     capture_output=True, text=True, check=True).stdout.split()
                result["forks_per_s"] = int(out[1]) / float(out[3])
            else:
                time.sleep(seconds)
            elapsed = time.time() - began
            for name, p in loggers:
                result[(name, phase)] = (cpu_ns(p.pid) - before[name]) / 1e6 / elapsed
    finally:
        for _, p in loggers:
            stop(p)
    return result


def print_events(rows, churn, misses):
    print()
    print("Velkaro following the process events beside Velkaro scanning and the floor, at the floor's interval, "
          "the three taking turns a third of an interval apart. CPU per pass, median over the passes that met "
          "none of the others' (quartiles)")
    print()
    print("| T | K | floor ms | scanning ms | events ms | events / floor | events / scanning |")
    print("|---|---|---|---|---|---|---|")
    for total, watched, r in rows:
        to_floor = r["events"]["ms"] / r["floor"]["ms"]
        to_scan = r["events"]["ms"] / r["velkaro"]["ms"]
        print("| %d | %d | %s | %s | %s | %.3f | %.3f |" % (
            total, watched, spread(r["floor"]), spread(r["velkaro"]), spread(r["events"]), to_floor, to_scan))
        if total == 10000 and watched == 1 and to_floor > GOALS["events_floor"]:
            misses.append("events at 10000x1: %.3f x the floor" % to_floor)
        if to_scan > GOALS["events_scan"]:
            misses.append("events at %dx%d: %.2f x the scan" % (total, watched, to_scan))
    if churn:
        print()
        print("CPU of the console logger a second (at 1000 ms), following the events and scanning side by side, "
              "on a quiet machine and while short-lived processes are forked")
        print()
        print("| T | K | forks/s | events, quiet ms/s | events, churn ms/s | scanning, quiet ms/s "
              "| scanning, churn ms/s |")
        print("|---|---|---|---|---|---|---|")
        for total, watched, c in churn:
            print("| %d | %d | %.0f | %.2f | %.2f | %.2f | %.2f |" % (
                total, watched, c["forks_per_s"], c[("events", "quiet")], c[("events", "churn")],
                c[("velkaro", "quiet")], c[("velkaro", "churn")]))
            if c[("events", "churn")] > c[("velkaro", "churn")]:
                misses.append("events under churn at %dx%d: %.2f ms/s, scanning %.2f" % (
                    total, watched, c[("events", "churn")], c[("velkaro", "churn")]))


def logger_mode(bin_dir, work, argv_of):
    """What the console logger says on standard error about how it runs."""
    log = os.path.join(work, "mode.out")
    argv = argv_of(bin_dir, log)
    out = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    return out.stderr.strip()


def tickbench_lines(bin_dir, *args):
    out = subprocess.run([os.path.join(bin_dir, "tickbench")] + [str(a) for a in args], capture_output=True,
                         text=True, check=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    lines = []
    for line in out.stdout.splitlines():
        fields = line.split()
        lines.append({key: int(value) for key, value in zip(fields[0::2], fields[1::2])})
    return lines


def tickbench(bin_dir, *args):
    return tickbench_lines(bin_dir, *args)[0]


def window_run(bin_dir, work, runs=3, ticks=40):
    """The refresh pass with 100 and 1000 rows of sleeping processes, the
    view's update of 1000 changed rows and the drop-down with 10000 names.
    The two sizes take turns within each run, every step with cold caches.
    Each cost is the least of the medians of a few runs (noise from the rest
    of the machine only adds); each ratio, the median of the runs' ratios,
    both sides of a ratio taken from the same run. The peak resident size
    is the largest, from the window alone."""
    result = {}
    groups = []
    try:
        for rows in (100, 1000):
            groups.append(Fillers(bin_dir, rows, "vkrow%d" % rows, numbered=False))
        runs_seen = []
        for i in range(runs):
            lines = tickbench_lines(bin_dir, "rows", ticks, os.path.join(work, "rows%d" % i), "vkrow100",
                                    "vkrow1000")
            runs_seen.append({line["rows"]: line for line in lines})
        memory = {rows: [tickbench(bin_dir, "memory", "vkrow%d" % rows, ticks, os.path.join(work, "memory%d" % rows))
                         for _ in range(runs)] for rows in (100, 1000)}
    finally:
        for group in groups:
            group.close()
    for rows in (100, 1000):
        seen = [r[rows] for r in runs_seen]
        result[rows] = {key: min(r[key] for r in seen) for key in ("rows", "pass_ns", "floor_ns", "tick_ns")}
        result[rows]["pass_floor"] = statistics.median(r["pass_ns"] / r["floor_ns"] for r in seen)
        result[rows]["hwm_kb"] = max(m["hwm_kb"] for m in memory[rows])
        result[rows]["history_kb"] = memory[rows][0]["history_kb"]
    for who in ("pass", "floor"):
        result["%s_row_scaling" % who] = statistics.median(
            (r[1000]["%s_ns" % who] / r[1000]["rows"]) / (r[100]["%s_ns" % who] / r[100]["rows"]) for r in runs_seen)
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
    print("CPU per pass of a console logger at 1000 ms, T processes in the table, K watched. %d rounds; in each, "
          "Velkaro runs beside the floor for %d s and beside pidstat and psutil for %d s each, the two taking "
          "turns half a second apart. Median over all passes (quartiles); Velkaro / floor counts only the passes "
          "that did not meet the other's" % (args.rounds, 2 * args.slot, args.slot))
    print()
    print("| T | K | floor ms | Velkaro ms | Velkaro / floor (rounds) | pidstat / Velkaro | psutil / Velkaro "
          "| pidstat / floor | psutil / floor | opens+fstatat per pass: Velkaro, floor | all syscalls per pass: "
          "Velkaro, floor |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for total, watched, r in rows:
        ratio = r["console"]
        rounds = round_ratios(r, "floor")
        calls = r["velkaro"].get("syscalls", {})
        floor_calls = r["floor"].get("syscalls", {})
        opens, floor_opens = files_touched(calls), files_touched(floor_calls)
        print("| %d | %d | %s | %s | %.2f (%.2f–%.2f)%s | %.1f | %.1f | %.1f | %.1f | %.0f, %.0f | %.0f, %.0f |" % (
            total, watched, spread(r["floor"]), spread(r["velkaro"]), ratio, min(rounds), max(rounds),
            " again" if "rerun" in r else "", r["pidstat_ratio"], r["psutil_ratio"], r["pidstat_floor_ratio"],
            r["psutil_floor_ratio"], opens, floor_opens, sum(calls.values()), sum(floor_calls.values())))
        if ratio > GOALS["console"]:
            misses.append("console %dx%d: %.2f x the floor" % (total, watched, ratio))
        if calls and floor_calls and opens > floor_opens + GOALS["syscalls_slack"]:
            misses.append("opens+fstatat %dx%d: %.0f, the floor's %.0f" % (total, watched, opens, floor_opens))
        if watched <= 10:
            if r["pidstat_ratio"] < GOALS["pidstat"]:
                misses.append("pidstat %dx%d only %.1f x Velkaro" % (total, watched, r["pidstat_ratio"]))
            if r["psutil_ratio"] < GOALS["psutil"]:
                misses.append("psutil %dx%d only %.1f x Velkaro" % (total, watched, r["psutil_ratio"]))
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

    rss = [(r["rss"]["velkaro"], r["rss"]["pidstat"]) for _, _, r in rows]
    worst = max(v / p for v, p in rss)
    print()
    print("Peak resident size: console logger %d KiB, pidstat %d KiB (worst ratio %.2f)" % (
        max(v for v, _ in rss), max(p for _, p in rss), worst))
    if worst > GOALS["rss_vs_pidstat"]:
        misses.append("console RSS %.2f x pidstat's" % worst)


def print_window(w, misses):
    print()
    print("The window: the watch list's refresh pass over sleeping processes against the floor's direct "
          "samples of the same processes, 100 and 1000 rows taking turns, each step with cold caches "
          "(costs: least of 3 medians of 40 passes; ratios: median of the 3 runs' ratios). Peak RSS: the window "
          "alone")
    print()
    print("| rows | refresh pass ms | floor's samples ms | pass / floor | pass per row µs | window tick ms "
          "| peak RSS MiB | histories when full MiB |")
    print("|---|---|---|---|---|---|---|---|")
    for rows in (100, 1000):
        t = w[rows]
        ratio = t["pass_floor"]
        print("| %d | %.2f | %.2f | %.2f | %.1f | %.2f | %.1f | %.0f |" % (
            t["rows"], t["pass_ns"] / 1e6, t["floor_ns"] / 1e6, ratio, t["pass_ns"] / t["rows"] / 1e3,
            t["tick_ns"] / 1e6, t["hwm_kb"] / 1024, t["history_kb"] / 1024))
        if ratio > GOALS["pass"]:
            misses.append("refresh pass with %d rows: %.2f x the floor" % (rows, ratio))
    per_row = w["pass_row_scaling"]
    print()
    print("Refresh pass per row, 1000 rows / 100 rows: %.2f (the floor's samples: %.2f)" % (
        per_row, w["floor_row_scaling"]))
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
    parser.add_argument("--rounds", type=int, default=3, help="rounds per table (at least 3 for --check)")
    parser.add_argument("--slot", type=int, default=5,
                        help="seconds Velkaro runs beside each peer per round (beside the floor: twice that)")
    parser.add_argument("--tables", default="300x1,300x10,300x100,1000x1,1000x10,1000x100,"
                        "10000x1,10000x10,10000x100", help="comma-separated TxK, in ascending T")
    parser.add_argument("--no-window", action="store_true", help="skip the window's figures")
    parser.add_argument("--no-report", action="store_true", help="skip velkaro-report's figures")
    parser.add_argument("--no-peers", action="store_true",
                        help="skip the tables of the scanning logger beside the floor, pidstat and psutil")
    parser.add_argument("--no-events", action="store_true", help="skip the figures of the process events")
    parser.add_argument("--no-exporter", action="store_true", help="skip velkaro-exporter's figures")
    parser.add_argument("--exporter-ks", default="1,10,100", help="comma-separated K of velkaro-exporter's figures")
    parser.add_argument("--exporter-slot", type=int, default=4, help="seconds of each slot of the exporter's rounds")
    parser.add_argument("--churn-tables", default="1000x1,10000x1", help="TxK where the churn is measured")
    parser.add_argument("--churn-rate", type=int, default=1000, help="forks a second of the churn")
    parser.add_argument("--churn-seconds", type=int, default=10, help="seconds of each churn phase")
    args = parser.parse_args()

    needed = (() if args.no_peers else ("pidstat", "strace")) + (() if args.no_exporter else
                                                              ("prometheus-process-exporter", "openssl"))
    for tool in needed:
        if not shutil.which(tool):
            sys.exit("bench: %s is missing (bench/run.sh installs it)" % tool)
    stray = Table._watched()
    if stray:
        sys.exit("bench: %d processes named %s run already (left from an earlier run?): end them first" % (
            stray, WATCHED))
    work = tempfile.mkdtemp(prefix="velkaro-bench-")
    table = Table(args.bin)
    rows, window, report, exporter = [], None, None, None
    event_rows, churn, modes = [], [], {}
    started = time.time()
    try:
        if not args.no_events:
            for name in ("events", "velkaro"):
                modes[name] = logger_mode(args.bin, work, lambda b, log: logger_argv(b, name, log, -1))
        for spec in args.tables.split(",") if not (args.no_peers and args.no_events) else []:
            total, watched = (int(x) for x in spec.split("x"))
            table.shape(total, watched)
            print("bench: %dx%d (%d processes)" % (total, watched, table_size()), file=sys.stderr)
            if not args.no_peers:
                rows.append((total, watched, console_table(args.bin, work, total, watched, args.rounds, args.slot)))
            if not args.no_events:
                event_rows.append((total, watched, events_table(args.bin, work, total, args.rounds, args.slot)))
                if spec in args.churn_tables.split(","):
                    print("bench: %dx%d under churn" % (total, watched), file=sys.stderr)
                    churn.append((total, watched, churn_table(args.bin, work, args.churn_rate, args.churn_seconds)))
        table.close()
        if not args.no_window:
            print("bench: the window", file=sys.stderr)
            window = window_run(args.bin, work)
        if not args.no_exporter:
            print("bench: velkaro-exporter", file=sys.stderr)
            exporter = exporter_bench.exporter_rows(args.bin, work, SCANNING,
                                                    [int(k) for k in args.exporter_ks.split(",")],
                                                    args.rounds, args.exporter_slot)
        if not args.no_report:
            print("bench: velkaro-report", file=sys.stderr)
            report = report_bench.report_rows(args.bin, work)
    finally:
        table.close()
        shutil.rmtree(work, ignore_errors=True)

    misses = []
    print("Velkaro benchmark, %s, %s (%.0f min)" % (machine(), datetime.date.today().isoformat(),
                                                    (time.time() - started) / 60))
    if rows:
        print()
        print_console(rows, misses, args)
    if event_rows:
        print()
        print("The logger following the events says: %s" % modes["events"])
        print("The scanning logger says: %s" % modes["velkaro"])
        print_events(event_rows, churn, misses)
    if window:
        print_window(window, misses)
    if report:
        print()
        print("velkaro-report on generated console logs (the text report to /dev/null)")
        print()
        print(report_bench.markdown(report))
        misses += ["velkaro-report's verdicts on %s" % r["log"] for r in report if not r["sane"]]
    if exporter:
        print()
        exporter_bench.print_rows(exporter, args.rounds, args.exporter_slot, misses)
    print()
    print("Goals missed: " + "; ".join(misses) if misses else "All goals met.")
    if args.check and (misses or args.rounds < 3):
        sys.exit(1)


if __name__ == "__main__":
    main()
