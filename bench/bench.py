#!/usr/bin/python3
"""Velkaro's cost against the kernel's floor and against its peers.

Builds a realistic process table (T processes, K of them watched helpers with
threads, open files and private memory), runs Velkaro's console logger side by
side with the floor logger, pidstat and a psutil loop, measures the window's
refresh tick in process, counts system calls with strace, and prints one table
of ratios. With --check it exits with 1 when a goal is missed.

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
WATCHED = "vkbench"

GOALS = {
    "console": 1.5,        # Velkaro / floor, CPU per pass, at every T x K
    "tick": 2.0,           # refresh pass / floor's direct samples, 100 rows
    "tick_scaling": 1.3,   # refresh pass at T=1000 / at T=300
    "syscalls_slack": 10,  # opens + fstatat per pass above the floor's formula
    "pidstat": 3.0,        # pidstat / Velkaro at T=1000
    "psutil": 5.0,         # psutil loop / Velkaro at T=1000
    "rss_vs_pidstat": 1.5, # console logger's peak RSS / pidstat's
    "window_rss_mib": 60,  # the window's peak RSS with 100 rows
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


class Table:
    """The filler processes and the watched helpers, removed by pid at the end."""

    def __init__(self, bin_dir):
        self.bin_dir = bin_dir
        self.fillers = []
        self.helpers = []

    def _spawn(self, argv):
        return subprocess.Popen(argv, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def shape(self, total, watched):
        while len(self.helpers) < watched:
            self.helpers.append(self._spawn([os.path.join(self.bin_dir, "vkchild"), "--threads", "4",
                                             "--files", "40", "--mib", "4", "--name", WATCHED]))
        while len(self.helpers) > watched:
            self._end(self.helpers.pop())
        missing = total - table_size()
        for _ in range(max(0, missing)):
            self.fillers.append(self._spawn(["sleep", "100000"]))
        while table_size() > total and self.fillers:
            self._end(self.fillers.pop())
        deadline = time.time() + 30
        while time.time() < deadline:
            found = sum(1 for pid in os.listdir("/proc") if pid.isdigit() and self._comm(pid) == WATCHED)
            if found >= watched:
                break
            time.sleep(0.1)

    @staticmethod
    def _comm(pid):
        try:
            with open("/proc/%s/comm" % pid) as f:
                return f.read().strip()
        except OSError:
            return ""

    @staticmethod
    def _end(process):
        process.kill()
        process.wait()

    def close(self):
        for process in self.helpers + self.fillers:
            self._end(process)
        self.helpers, self.fillers = [], []


class Logger:
    """A logger under measurement; its standard output is dropped."""

    def __init__(self, name, argv):
        self.name = name
        self.process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        stdin=subprocess.DEVNULL)

    def stop(self):
        self.process.kill()
        self.process.wait()


def strace_counts(pid, seconds):
    """System calls per pass of a running logger: {syscall: calls per pass},
    over the whole passes seen while tracing. Every pass ends in one sleep."""
    out = tempfile.mktemp(prefix="vkstrace-")
    tracer = subprocess.Popen(["strace", "-o", out, "-p", str(pid)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    tracer.send_signal(signal.SIGINT)
    tracer.wait()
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


def pass_costs(pids, seconds, poll=0.01, quiet=0.25):
    """CPU time of each pass of each logger, in nanoseconds. A logger works in
    bursts a second apart: its CPU time is polled, and a burst ends when the
    time has not moved for a quarter of a second. The median of the passes is
    robust to the odd pass that another process disturbed."""
    last = [cpu_ns(pid) for pid in pids]
    burst = [0] * len(pids)
    still = [0.0] * len(pids)
    costs = [[] for _ in pids]
    end = time.time() + seconds
    while time.time() < end:
        time.sleep(poll)
        for i, pid in enumerate(pids):
            now = cpu_ns(pid)
            if now != last[i]:
                burst[i] += now - last[i]
                last[i] = now
                still[i] = 0.0
            else:
                still[i] += poll
                if burst[i] and still[i] >= quiet:
                    costs[i].append(burst[i])
                    burst[i] = 0
    return costs


def console_run(bin_dir, work, total, watched, seconds, strace_seconds):
    logs = {name: os.path.join(work, name + ".out") for name in ("velkaro", "floor", "pidstat", "psutil")}
    for path in logs.values():
        if os.path.exists(path):
            os.unlink(path)
    loggers = [
        Logger("velkaro", [os.path.join(bin_dir, "velkaro"), logs["velkaro"], WATCHED, "1000"]),
        Logger("floor", [os.path.join(bin_dir, "floor-logger"), WATCHED, logs["floor"], "1000"]),
        Logger("pidstat", ["pidstat", "-r", "-h", "-C", WATCHED, "1"]),
        Logger("psutil", ["/usr/bin/python3", os.path.join(HERE, "psutil_logger.py"), WATCHED, logs["psutil"], "1000"]),
    ]
    time.sleep(3)  # start-up is not a pass
    passes = pass_costs([l.process.pid for l in loggers], seconds)
    result = {}
    for l, costs in zip(loggers, passes):
        result[l.name] = {"cpu_per_pass_ms": statistics.median(costs) / 1e6 if costs else float("nan"),
                          "passes": len(costs), "rss_kb": peak_rss_kb(l.process.pid)}
    by_name = {l.name: l for l in loggers}
    if strace_seconds > 0 and shutil.which("strace"):
        for name in ("velkaro", "floor"):
            result[name]["syscalls"] = strace_counts(by_name[name].process.pid, strace_seconds)
    for l in loggers:
        l.stop()
    return result


def tick_run(bin_dir, work, ticks, runs=3):
    """The window tick and the floor's direct samples, each the least of the
    medians of a few runs: noise from the rest of the machine only adds."""
    results = []
    for _ in range(runs):
        out = subprocess.run([os.path.join(bin_dir, "tickbench"), WATCHED, str(ticks), work], capture_output=True,
                             text=True, check=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        fields = out.stdout.split()
        values = dict(zip(fields[0::2], fields[1::2]))
        results.append({"rows": int(values["rows"]), "pass_ms": int(values["pass_ns"]) / 1e6,
                        "tick_ms": int(values["tick_ns"]) / 1e6,
                        "floor_ms": int(values["floor_ns"]) / 1e6, "rss_kb": int(values["hwm_kb"])})
    return {"rows": results[0]["rows"], "pass_ms": min(r["pass_ms"] for r in results),
            "tick_ms": min(r["tick_ms"] for r in results),
            "floor_ms": min(r["floor_ms"] for r in results), "rss_kb": max(r["rss_kb"] for r in results)}


def machine():
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            model = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "")
    except OSError:
        pass
    return "%s, %d cores, Linux %s" % (model or platform.machine(), os.cpu_count(), platform.release())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True, help="folder of the built programs")
    parser.add_argument("--check", action="store_true", help="exit with 1 when a goal is missed")
    parser.add_argument("--seconds", type=int, default=20, help="measuring time per table (at least 20 for --check)")
    parser.add_argument("--tables", default="300x1,300x10,300x100,1000x1,1000x10,1000x100",
                        help="comma-separated TxK")
    args = parser.parse_args()

    for tool in ("pidstat", "strace"):
        if not shutil.which(tool):
            sys.exit("bench: %s is missing (bench/run.sh installs it)" % tool)
    work = tempfile.mkdtemp(prefix="velkaro-bench-")
    table = Table(args.bin)
    rows, misses = [], []
    ticks = {}
    try:
        for spec in args.tables.split(","):
            total, watched = (int(x) for x in spec.split("x"))
            table.shape(total, watched)
            actual = table_size()
            result = console_run(args.bin, work, actual, watched, args.seconds, 5)
            rows.append((actual, watched, result))
            if watched == 100:
                ticks[total] = tick_run(args.bin, work, 40)
    finally:
        table.close()
        shutil.rmtree(work, ignore_errors=True)

    print("Velkaro benchmark, %s, %s" % (machine(), datetime.date.today().isoformat()))
    print("CPU per pass of a console logger at 1000 ms, T processes in the table, K watched (%d s each)" % args.seconds)
    print()
    print("| T | K | floor ms | Velkaro ms | Velkaro / floor | pidstat / Velkaro | psutil / Velkaro "
          "| opens+fstatat per pass (formula) | all syscalls per pass: Velkaro, floor |")
    print("|---|---|---|---|---|---|---|---|---|")
    for total, watched, r in rows:
        v, f = r["velkaro"]["cpu_per_pass_ms"], r["floor"]["cpu_per_pass_ms"]
        calls = r["velkaro"].get("syscalls", {})
        floor_calls = r["floor"].get("syscalls", {})
        opens = calls.get("openat", 0) + calls.get("open", 0)
        fstatat = calls.get("newfstatat", 0) + calls.get("statx", 0)
        formula = 1 + total + 2 * watched + watched + watched  # + K fstatat, + one open per line
        ratio = v / f
        print("| %d | %d | %.2f | %.2f | %.2f | %.1f | %.1f | %.0f (%d) | %.0f, %.0f |" % (
            total, watched, f, v, ratio, r["pidstat"]["cpu_per_pass_ms"] / v, r["psutil"]["cpu_per_pass_ms"] / v,
            opens + fstatat, formula, sum(calls.values()), sum(floor_calls.values())))
        if ratio > GOALS["console"]:
            misses.append("console %dx%d: %.2f x the floor" % (total, watched, ratio))
        if calls and opens + fstatat > formula + GOALS["syscalls_slack"]:
            misses.append("syscalls %dx%d: %.0f > %d" % (total, watched, opens + fstatat, formula + 10))
        if total >= 1000:
            if r["pidstat"]["cpu_per_pass_ms"] / v < GOALS["pidstat"]:
                misses.append("pidstat %dx%d only %.1f x Velkaro" % (total, watched, r["pidstat"]["cpu_per_pass_ms"] / v))
            if r["psutil"]["cpu_per_pass_ms"] / v < GOALS["psutil"]:
                misses.append("psutil %dx%d only %.1f x Velkaro" % (total, watched, r["psutil"]["cpu_per_pass_ms"] / v))
    rss = [(r["velkaro"]["rss_kb"], r["pidstat"]["rss_kb"]) for _, _, r in rows]
    worst = max(v / p for v, p in rss)
    print()
    print("Peak resident size: console logger %d KiB, pidstat %d KiB (worst ratio %.2f)" % (
        max(v for v, _ in rss), max(p for _, p in rss), worst))
    if worst > GOALS["rss_vs_pidstat"]:
        misses.append("console RSS %.2f x pidstat's" % worst)
    if ticks:
        print()
        print("| 100 rows | refresh pass ms | floor's 100 direct samples ms | pass / floor "
              "| window tick ms (pass + view) | view's update ms | peak RSS MiB |")
        print("|---|---|---|---|---|---|---|")
        for total in sorted(ticks):
            t = ticks[total]
            print("| T = %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f |" % (
                total, t["pass_ms"], t["floor_ms"], t["pass_ms"] / t["floor_ms"], t["tick_ms"],
                max(0.0, t["tick_ms"] - t["pass_ms"]), t["rss_kb"] / 1024))
            if t["pass_ms"] / t["floor_ms"] > GOALS["tick"]:
                misses.append("refresh pass at T=%d: %.2f x the floor" % (total, t["pass_ms"] / t["floor_ms"]))
            if t["rss_kb"] / 1024 >= GOALS["window_rss_mib"]:
                misses.append("window RSS %.1f MiB" % (t["rss_kb"] / 1024))
        if 300 in ticks and 1000 in ticks:
            scaling = ticks[1000]["pass_ms"] / ticks[300]["pass_ms"]
            print("Tick at T=1000 / at T=300: %.2f" % scaling)
            if scaling > GOALS["tick_scaling"]:
                misses.append("tick scaling %.2f" % scaling)
    print()
    if misses:
        print("Goals missed: " + "; ".join(misses))
    else:
        print("All goals met.")
    if args.check and (misses or args.seconds < 20):
        sys.exit(1)


if __name__ == "__main__":
    main()
