#!/usr/bin/env python3
"""Writes the example logs the README reads, into the current folder.

demo.csv     an hour's console log of four processes: a service that leaks
             2 MiB and 30 handles an hour under its noise, a second one that
             does not, a cache that fills in its first quarter of an hour, and
             a worker that runs for three minutes and twenty seconds
before.csv   an hour of a service leaking 2 MiB an hour, and of a worker
after.csv    the same two after the fix, recorded two hours: steady needs an
             hour without a step up, which an hour's run does not reach

The figures are made up, from a fixed seed: the same files every time.
Usage: python3 docs/demo-logs.py
"""
import math
import random

HEADER = "Time,ID,Priority,Name,MemorySize,Threads,Handles,PMemSize,VMemSize,MaxVMemSize\n"
MIB = 1024 * 1024


class Process:
    """One process's lines: its private memory in MiB at second s comes from
    memory(s, rng); the other figures follow from it."""

    def __init__(self, pid, name, memory, handles=lambda s, rng: 240, seconds=3600):
        self.pid, self.name, self.memory, self.handles = pid, name, memory, handles
        self.seconds, self.peak = seconds, 0

    def line(self, stamp, s, rng):
        private = int(self.memory(s, rng) * MIB)
        virtual = private + 200 * MIB
        self.peak = max(self.peak, virtual)
        return "%s,%d,Normal,%s,%d,12,%d,%d,%d,%d\n" % (
            stamp, self.pid, self.name, private, self.handles(s, rng),
            private + 20 * MIB, virtual, self.peak)


def write(path, processes, seed, start_hour):
    rng = random.Random(seed)
    with open(path, "w", encoding="utf-8", newline="\n") as log:
        log.write(HEADER)
        for s in range(max(p.seconds for p in processes)):
            stamp = "2026-12-13 %02d:%02d:%02d" % (start_hour + s // 3600, s // 60 % 60, s % 60)
            for process in processes:
                if s < process.seconds:
                    log.write(process.line(stamp, s, rng))


def noise(rng, mib=0.5):
    return rng.gauss(0, mib)


write("demo.csv", [
    Process(23073, "demo-service", lambda s, r: 180 + 2 * s / 3600 + noise(r),
            lambda s, r: 240 + int(30 * s / 3600) + r.randint(-1, 1)),
    Process(23074, "demo-service", lambda s, r: 150 + noise(r)),
    Process(23075, "demo-worker", lambda s, r: 20 + 20 * r.random(), seconds=200),
    Process(23076, "demo-cache", lambda s, r: 100 + 60 * (1 - math.exp(-s / 300)) + noise(r)),
], seed=1, start_hour=10)
write("before.csv", [
    Process(4101, "demo-service", lambda s, r: 180 + 2 * s / 3600 + noise(r)),
    Process(4102, "demo-worker", lambda s, r: 60 + noise(r)),
], seed=1, start_hour=9)
write("after.csv", [
    Process(4201, "demo-service", lambda s, r: 180 + noise(r), seconds=7200),
    Process(4202, "demo-worker", lambda s, r: 60 + noise(r), seconds=7200),
], seed=2, start_hour=14)
