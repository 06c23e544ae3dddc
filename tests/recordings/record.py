#!/usr/bin/env python3
"""Records real programs from Debian packages under a known, driven load.

Each recording is one program started as its own process under a name of its
own (a symlink to the packaged binary, so the console logger finds only this
instance), driven by a small loop in this script at a light, bounded rate, and
logged by the console logger into one CSV. How a program is driven decides what
its memory does, which is the recording's label in labels.csv.

    record.py start VELKARO OUTDIR [SECONDS] [INTERVAL_MS] [SET]
        starts every program of SET (a, b or c, default a; see SETS), its
        driver and its logger; each stops by itself after SECONDS (default 3600); the
        logger looks every INTERVAL_MS (default 5000)
    record.py stop
        stops whatever start left running
    record.py drive NAME SECONDS OUTDIR    (used by start) drives one program
    record.py target NAME SECONDS OUTDIR   (used by start) runs one Python program

Programs listen on 127.0.0.1 only. Working files go to /tmp/vrec. Each driver
writes NAME.events beside the CSV: the times, in seconds from its start, of
what it saw the program do (the first eviction of a cache, the last thread of
a pool), from which the labels take a fill's end.
"""

import mmap
import os
import random
import signal
import socket
import sqlite3
import subprocess
import sys
import threading
import time
from collections import OrderedDict

WORK = "/tmp/vrec"
BIN = os.path.join(WORK, "bin")
PIDS = os.path.join(WORK, "pids")
PYTHON = "/usr/bin/python3.11"
SCRIPT = os.path.abspath(__file__)

# Ports on loopback, one for each server.
PORTS = {
    "redis-leak": 26401,
    "redis-fill": 26402,
    "redis-idle": 26403,
    "mc-fill": 26411,
    "mc-stair": 26412,
    "mc-idle": 26413,
    "nginx": 26421,
    "redis-slow": 26404,
    "mc-fill12": 26414,
}

# The recordings of each set; a set is started at once, by "start": a holds
# one of each kind, b slower leaks, a staircase and a later fill, c noise that
# is held between looks.
SETS = {
    "a": ["redis-leak", "redis-fill", "redis-idle", "mc-fill", "mc-stair", "mc-idle",
          "nginx", "py-dict", "py-slowleak", "py-cache", "py-noise", "py-threads",
          "node-leak", "node-bound", "sql-mem", "sql-cache"],
    "b": ["redis-slow", "mc-fill12", "py-stair", "node-slow"],
    "c": ["py-hold"],
}


class Events:
    """Appends a line "seconds event" to OUTDIR/NAME.events."""

    def __init__(self, outdir, name):
        self.path = os.path.join(outdir, name + ".events")
        self.start = time.monotonic()
        self.once = set()

    def note(self, text, once=None):
        """Notes text; with once, only the first time a note of that kind comes."""
        if once is not None:
            if once in self.once:
                return
            self.once.add(once)
        with open(self.path, "a") as f:
            f.write("%.0f %s\n" % (time.monotonic() - self.start, text))


def paced(seconds, period):
    """Yields the tick count every period seconds until seconds have passed."""
    start = time.monotonic()
    tick = 0
    while True:
        now = time.monotonic()
        if now - start >= seconds:
            return
        yield tick
        tick += 1
        wait = start + tick * period - time.monotonic()
        if wait > 0:
            time.sleep(wait)


def connect(port):
    for _ in range(100):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            return s
        except OSError:
            time.sleep(0.2)
    raise SystemExit("cannot connect to port %d" % port)


# ---- redis: RESP over a socket -------------------------------------------

READERS = {}  # a buffered reader for each socket, by descriptor

def resp(sock, *args):
    out = b"*%d\r\n" % len(args)
    for a in args:
        a = a if isinstance(a, bytes) else str(a).encode()
        out += b"$%d\r\n%s\r\n" % (len(a), a)
    sock.sendall(out)
    if sock.fileno() not in READERS:
        READERS[sock.fileno()] = sock.makefile("rb")
    return read_reply(READERS[sock.fileno()])


def read_reply(f):
    line = f.readline()
    kind, rest = line[:1], line[1:-2]
    if kind == b"$":
        n = int(rest)
        if n < 0:
            return None
        data = f.read(n + 2)
        return data[:-2]
    if kind == b":":
        return int(rest)
    return rest


def redis_info(sock, field):
    info = resp(sock, "INFO", "stats") + resp(sock, "INFO", "memory")
    for line in info.decode().splitlines():
        if line.startswith(field + ":"):
            return line.split(":", 1)[1]
    return None


def drive_redis(name, seconds, outdir, period, size):
    ev = Events(outdir, name)
    sock = connect(PORTS[name])
    ev.note("driving: SET of a new key with %d random bytes every %d ms" % (size, period * 1000))
    for tick in paced(seconds, period):
        resp(sock, "SET", "key:%d" % tick, os.urandom(size // 2).hex())
        if tick % 50 == 0:
            evicted = int(redis_info(sock, "evicted_keys") or 0)
            if evicted > 0:
                ev.note("first eviction (maxmemory reached), keys set %d" % tick, once="eviction")
            if tick % 600 == 0:
                ev.note("used_memory %s keys set %d evicted %d" %
                        (redis_info(sock, "used_memory"), tick, evicted))


def drive_redis_idle(name, seconds, outdir):
    ev = Events(outdir, name)
    sock = connect(PORTS[name])
    ev.note("driving: none; a PING every 60 s only to see that it lives")
    for _ in paced(seconds, 60):
        resp(sock, "PING")


# ---- memcached: the text protocol -----------------------------------------

def mc_stats(sock):
    sock.sendall(b"stats\r\n")
    data = b""
    while not data.endswith(b"END\r\n"):
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    stats = {}
    for line in data.decode().splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] == "STAT":
            stats[parts[1]] = parts[2]
    return stats


def drive_memcached(name, seconds, outdir, period, size):
    ev = Events(outdir, name)
    sock = connect(PORTS[name])
    ev.note("driving: set of a new key with %d random bytes every %d ms" % (size, period * 1000))
    f = sock.makefile("rb")
    for tick in paced(seconds, period):
        value = os.urandom(size // 2).hex().encode()
        sock.sendall(b"set key:%d 0 0 %d\r\n%s\r\n" % (tick, len(value), value))
        f.readline()
        if tick % 50 == 0:
            stats = mc_stats(sock)
            evictions = int(stats.get("evictions", 0))
            if evictions > 0:
                ev.note("first eviction (-m reached), keys set %d" % tick, once="eviction")
            if tick % 600 == 0:
                ev.note("bytes %s limit_maxbytes %s total_malloced %s evictions %d" %
                        (stats.get("bytes"), stats.get("limit_maxbytes"),
                         stats.get("total_malloced"), evictions))


def drive_memcached_idle(name, seconds, outdir):
    ev = Events(outdir, name)
    sock = connect(PORTS[name])
    ev.note("driving: none; a version request every 60 s only to see that it lives")
    for _ in paced(seconds, 60):
        sock.sendall(b"version\r\n")
        sock.recv(100)


# ---- nginx: a static file over HTTP -----------------------------------------

def drive_nginx(name, seconds, outdir):
    ev = Events(outdir, name)
    ev.note("driving: GET of a 64 KiB static file every 200 ms, a new connection each")
    bad = 0
    for _ in paced(seconds, 0.2):
        try:
            s = connect(PORTS[name])
            s.sendall(b"GET /file.bin HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
            while s.recv(65536):
                pass
            s.close()
        except OSError:
            bad += 1
            ev.note("request failed (%d so far)" % bad)


# ---- sqlite3: the shell fed statements on its standard input ---------------

def drive_sqlite(name, seconds, outdir, database, period, size, cache_pages):
    ev = Events(outdir, name)
    shell = subprocess.Popen([os.path.join(BIN, "vr-" + name), database],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             text=True)
    with open(PIDS, "a") as f:
        f.write("%d\n" % shell.pid)
    # The driver's look at the file holds a lock for a moment: the shell waits.
    setup = "PRAGMA busy_timeout=2000;\nCREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB);\n"
    if cache_pages:
        setup = ("PRAGMA cache_size=%d;\nPRAGMA synchronous=OFF;\n" % cache_pages) + setup
    shell.stdin.write(setup)
    shell.stdin.flush()
    ev.note("driving: INSERT of a row with %d random bytes every %d ms into %s%s" %
            (size, period * 1000, database,
             ", page cache bounded to %d pages" % cache_pages if cache_pages else ""))
    for tick in paced(seconds, period):
        shell.stdin.write("INSERT INTO t(v) VALUES(randomblob(%d));\n" % size)
        shell.stdin.flush()
        if cache_pages and tick % 50 == 0:
            try:
                look = sqlite3.connect("file:%s?mode=ro" % database, uri=True, timeout=2)
                pages = look.execute("PRAGMA page_count").fetchone()[0]
                look.close()
                if pages >= cache_pages:
                    ev.note("file has as many pages as the cache holds (%d), rows %d" %
                            (pages, tick), once="pages")
            except sqlite3.Error:
                pass
    shell.stdin.write(".quit\n")
    shell.stdin.close()
    shell.wait(timeout=30)


# ---- Python programs, run as their own process ------------------------------

def target_py_dict(seconds, outdir, name):
    """A dict that only grows: a new key with 1000 bytes every 100 ms."""
    kept = {}
    for tick in paced(seconds, 0.1):
        kept["k%d" % tick] = os.urandom(1000)


def target_py_slowleak(seconds, outdir, name):
    """A list that only grows, slowly: 200 bytes every 200 ms."""
    kept = []
    for _ in paced(seconds, 0.2):
        kept.append(os.urandom(200))


def target_py_cache(seconds, outdir, name):
    """An LRU cache of at most 4000 entries of 2000 bytes, a new key every 100 ms."""
    ev = Events(outdir, name)
    cache = OrderedDict()
    for tick in paced(seconds, 0.1):
        cache["k%d" % tick] = os.urandom(2000)
        if len(cache) > 4000:
            cache.popitem(last=False)
            ev.note("cache full (4000 entries), evicting from here", once="full")


def target_py_noise(seconds, outdir, name):
    """Maps a fresh buffer of 0-4 MiB every second, writes it whole, unmaps it.
    Python maps it shared, so it shows in the working set, not in private memory."""
    rng = random.Random(36)
    piece = b"\x5a" * (64 << 10)
    for _ in paced(seconds, 1.0):
        size = rng.randrange(0, 4 << 20) + 1
        buf = mmap.mmap(-1, size)
        # Written in 64 KiB pieces, so nothing but the map itself is large.
        for offset in range(0, size, len(piece)):
            buf.write(piece[:size - offset])
        buf.close()


def target_py_hold(seconds, outdir, name):
    """Maps a fresh private buffer of 0-4 MiB every second, writes it whole and
    holds it until the next one is mapped, then unmaps it: one buffer is
    always held."""
    rng = random.Random(37)
    piece = b"\x5a" * (64 << 10)
    held = None
    for _ in paced(seconds, 1.0):
        size = rng.randrange(0, 4 << 20) + 1
        buf = mmap.mmap(-1, size, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
        for offset in range(0, size, len(piece)):
            buf.write(piece[:size - offset])
        if held is not None:
            held.close()
        held = buf


def target_py_threads(seconds, outdir, name):
    """Adds a thread with a 1 MiB stack every 15 s until the pool holds 40."""
    ev = Events(outdir, name)
    threading.stack_size(1 << 20)
    stop = threading.Event()

    def worker():
        # Touches 64 KiB of its stack through a local buffer held while it waits.
        local = bytearray(64 << 10)
        local[-1] = 1
        while not stop.wait(1.0):
            pass

    pool = []
    for _ in paced(seconds, 15):
        if len(pool) < 40:
            t = threading.Thread(target=worker, daemon=True)
            t.start()
            pool.append(t)
            if len(pool) == 40:
                ev.note("pool full (40 threads)")
    stop.set()


def target_py_stair(seconds, outdir, name):
    """Keeps a new 2 MiB buffer, written whole, every 6 minutes: flat between steps."""
    ev = Events(outdir, name)
    kept = []
    for _ in paced(seconds, 360):
        kept.append(bytearray(b"\x5a" * (2 << 20)))
        ev.note("step: %d buffers of 2 MiB kept" % len(kept))


PY_TARGETS = {
    "py-dict": target_py_dict,
    "py-slowleak": target_py_slowleak,
    "py-cache": target_py_cache,
    "py-noise": target_py_noise,
    "py-threads": target_py_threads,
    "py-stair": target_py_stair,
    "py-hold": target_py_hold,
}

# ---- node: arrays, with the collector's cycles ------------------------------

NODE_LEAK = r"""
const seconds = Number(process.argv[1]);
const kept = [];
let garbage = [];
let tick = 0;
const timer = setInterval(() => {
  // Retained: a new 1000-character string every 100 ms.
  kept.push(tick.toString(36).padStart(8, '0') + 'x'.repeat(992));
  // Short-lived: 2000 small objects that the next ticks drop.
  garbage = [];
  for (let i = 0; i < 2000; i++) garbage.push({ i, s: 'g' + i + ':' + tick });
  tick++;
}, 100);
setTimeout(() => { clearInterval(timer); }, seconds * 1000);
"""

NODE_BOUNDED = r"""
const seconds = Number(process.argv[1]);
const kept = new Array(2000).fill(null);
let garbage = [];
let tick = 0;
const timer = setInterval(() => {
  // A ring of 2000 strings of 1000 characters: full after 200 s, then replaced.
  kept[tick % kept.length] = tick.toString(36).padStart(8, '0') + 'x'.repeat(992);
  garbage = [];
  for (let i = 0; i < 2000; i++) garbage.push({ i, s: 'g' + i + ':' + tick });
  tick++;
}, 100);
setTimeout(() => { clearInterval(timer); }, seconds * 1000);
"""

NODE_SLOW = r"""
const seconds = Number(process.argv[1]);
const kept = [];
let garbage = [];
let tick = 0;
const timer = setInterval(() => {
  // Retained: a new 1000-character string every 500 ms.
  kept.push(tick.toString(36).padStart(8, '0') + 'x'.repeat(992));
  // Short-lived: 20000 small objects every 500 ms, which the next tick drops.
  garbage = [];
  for (let i = 0; i < 20000; i++) garbage.push({ i, s: 'g' + i + ':' + tick });
  tick++;
}, 500);
setTimeout(() => { clearInterval(timer); }, seconds * 1000);
"""


# ---- start and stop -------------------------------------------------------

def link(name, binary):
    path = os.path.join(BIN, "vr-" + name)
    if os.path.lexists(path):
        os.unlink(path)
    os.symlink(binary, path)
    return path


def spawn(argv, log=None):
    out = open(log, "ab") if log else subprocess.DEVNULL
    p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT,
                         stdin=subprocess.DEVNULL, start_new_session=True)
    with open(PIDS, "a") as f:
        f.write("%d\n" % p.pid)
    return p


def nginx_conf(port):
    root = os.path.join(WORK, "nginx")
    www = os.path.join(root, "www")
    os.makedirs(www, exist_ok=True)
    os.chmod(root, 0o755)
    os.chmod(www, 0o755)
    with open(os.path.join(www, "file.bin"), "wb") as f:
        f.write(random.Random(1).randbytes(64 << 10))
    os.chmod(os.path.join(www, "file.bin"), 0o644)
    conf = os.path.join(root, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""worker_processes 1;
pid %(root)s/nginx.pid;
error_log %(root)s/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path %(root)s/body;
  proxy_temp_path %(root)s/proxy;
  fastcgi_temp_path %(root)s/fastcgi;
  uwsgi_temp_path %(root)s/uwsgi;
  scgi_temp_path %(root)s/scgi;
  server {
    listen 127.0.0.1:%(port)d;
    root %(www)s;
  }
}
""" % {"root": root, "www": www, "port": port})
    return conf


def start(velkaro, outdir, seconds, interval_ms, which):
    os.makedirs(BIN, exist_ok=True)
    os.makedirs(outdir, exist_ok=True)
    servers = {}
    for name in ("redis-leak", "redis-fill", "redis-idle", "redis-slow"):
        data = os.path.join(WORK, name)
        os.makedirs(data, exist_ok=True)
        argv = [link(name, "/usr/bin/redis-server"), "--port", str(PORTS[name]),
                "--bind", "127.0.0.1", "--save", "", "--appendonly", "no",
                "--daemonize", "no", "--dir", data, "--logfile", ""]
        if name == "redis-fill":
            argv += ["--maxmemory", "4mb", "--maxmemory-policy", "allkeys-lru"]
        servers[name] = argv
    for name, megabytes in (("mc-fill", 8), ("mc-stair", 1024), ("mc-idle", 64),
                            ("mc-fill12", 12)):
        servers[name] = [link(name, "/usr/bin/memcached"), "-l", "127.0.0.1", "-p",
                         str(PORTS[name]), "-U", "0", "-m", str(megabytes), "-t", "2",
                         "-u", "nobody"]
    if "nginx" in SETS[which]:
        servers["nginx"] = [link("nginx", "/usr/sbin/nginx"), "-c", nginx_conf(PORTS["nginx"]),
                            "-g", "daemon off;"]
    for name in PY_TARGETS:
        servers[name] = [link(name, PYTHON), SCRIPT, "target", name, str(seconds), outdir]
    servers["node-leak"] = [link("node-leak", "/usr/bin/node"), "-e", NODE_LEAK, str(seconds)]
    servers["node-bound"] = [link("node-bound", "/usr/bin/node"), "-e", NODE_BOUNDED,
                             str(seconds)]
    servers["node-slow"] = [link("node-slow", "/usr/bin/node"), "-e", NODE_SLOW, str(seconds)]
    # The sqlite3 shells are started by their drivers, which feed their input.
    link("sql-mem", "/usr/bin/sqlite3")
    link("sql-cache", "/usr/bin/sqlite3")
    names = SETS[which]
    servers = {name: argv for name, argv in servers.items() if name in names}

    # Loggers first, so each recording holds its program's start.
    for name in names:
        spawn(["timeout", "--signal=INT", str(seconds + 30), velkaro,
               os.path.join(outdir, name + ".csv"), "vr-" + name, str(interval_ms)],
              os.path.join(WORK, name + ".logger.log"))
    for name, argv in servers.items():
        spawn(["timeout", str(seconds + 20)] + argv, os.path.join(WORK, name + ".log"))
    time.sleep(2)
    for name in [n for n in names if n in PORTS or n.startswith("sql-")]:
        spawn([PYTHON, SCRIPT, "drive", name, str(seconds), outdir],
              os.path.join(WORK, name + ".driver.log"))


def stop():
    if not os.path.exists(PIDS):
        return
    with open(PIDS) as f:
        pids = [int(line) for line in f if line.strip()]
    for pid in pids:
        for target in (-pid, pid):
            try:
                os.kill(target, signal.SIGTERM)
            except OSError:
                pass
    os.unlink(PIDS)


def drive(name, seconds, outdir):
    if name == "redis-leak":
        drive_redis(name, seconds, outdir, 0.1, 1000)
    elif name == "redis-fill":
        drive_redis(name, seconds, outdir, 0.1, 1000)
    elif name == "redis-slow":
        drive_redis(name, seconds, outdir, 0.3, 500)
    elif name == "redis-idle":
        drive_redis_idle(name, seconds, outdir)
    elif name == "mc-fill":
        drive_memcached(name, seconds, outdir, 0.1, 2000)
    elif name == "mc-stair":
        drive_memcached(name, seconds, outdir, 0.2, 1000)
    elif name == "mc-fill12":
        drive_memcached(name, seconds, outdir, 0.1, 2000)
    elif name == "mc-idle":
        drive_memcached_idle(name, seconds, outdir)
    elif name == "nginx":
        drive_nginx(name, seconds, outdir)
    elif name == "sql-mem":
        drive_sqlite(name, seconds, outdir, ":memory:", 0.2, 1000, 0)
    elif name == "sql-cache":
        db = os.path.join(WORK, "sql-cache.db")
        for suffix in ("", "-journal"):
            if os.path.exists(db + suffix):
                os.unlink(db + suffix)
        drive_sqlite(name, seconds, outdir, db, 0.1, 1000, 1000)
    else:
        raise SystemExit("no driver " + name)


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "start":
        seconds = int(sys.argv[4]) if len(sys.argv) > 4 else 3600
        interval = int(sys.argv[5]) if len(sys.argv) > 5 else 5000
        which = sys.argv[6] if len(sys.argv) > 6 else "a"
        start(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]), seconds, interval,
              which)
    elif len(sys.argv) == 2 and sys.argv[1] == "stop":
        stop()
    elif len(sys.argv) == 5 and sys.argv[1] == "drive":
        drive(sys.argv[2], float(sys.argv[3]), sys.argv[4])
    elif len(sys.argv) == 5 and sys.argv[1] == "target":
        PY_TARGETS[sys.argv[2]](float(sys.argv[3]), sys.argv[4], sys.argv[2])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
