#!/usr/bin/python3
"""velkaro-exporter.exe under Wine, driven from Linux: Debian's Prometheus
scrapes it on loopback and finds the Windows helper's figures and verdict;
the HTTP server's refusals and bounds; the state kept across a restart.

  exporter_wine_test.py CASE EXPORTER_EXE HELPER_EXE

CASE is one of prometheus, http, state, options. Exit status 0: passed; 77:
skipped (the reason on standard output); anything else: failed."""
import gzip
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

SKIP = 77


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def wait_until(done, seconds, what):
    """Polls done until it gives something true, or fails after seconds."""
    deadline = time.monotonic() + seconds
    while True:
        got = done()
        if got:
            return got
        if time.monotonic() > deadline:
            raise Failed("never happened within %d s: %s" % (seconds, what))
        time.sleep(0.1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http_get(port, path, headers=None, timeout=10):
    """(status, headers, body) of GET; status 0 when nothing answered."""
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            return reply.status, dict(reply.headers), reply.read()
    except urllib.error.HTTPError as error:
        return error.code, dict(error.headers), error.read()
    except OSError:
        return 0, {}, b""


def windows_path(path):
    """A Linux path as Wine's Z: drive shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Helper:
    """The Windows helper under a name of its own, running under Wine; its
    Windows process identifier from its "ready" line."""

    def __init__(self, source, folder, name, *args):
        self.name = name
        exe = os.path.join(folder, name + ".exe")
        shutil.copyfile(source, exe)
        self.process = subprocess.Popen(["wine", exe, *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.line = None
        reader = threading.Thread(target=self._read, daemon=True)
        reader.start()
        wait_until(lambda: self.line is not None, 60, name + " says it is ready")
        check(self.line.startswith("ready "), "the helper said %r" % self.line)
        self.pid = self.line.split()[1]

    def _read(self):
        self.line = self.process.stdout.readline().decode(errors="replace").strip()

    def end(self):
        # Wine's process is the Windows process: killing it ends that.
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


class Exporter:
    """velkaro-exporter.exe under Wine on a free loopback port, its standard
    error kept in a file."""

    def __init__(self, exe, folder, names, options=(), host="127.0.0.1"):
        self.port = free_port()
        self.log = os.path.join(folder, "exporter-%d.log" % self.port)
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(
                ["wine", exe, "--listen", "%s:%d" % (host, self.port), *options, *names],
                stdout=subprocess.DEVNULL, stderr=log, stdin=subprocess.DEVNULL)
        wait_until(lambda: self.process.poll() is not None or http_get(self.port, "/")[0] == 200,
                   90, "the exporter answers")
        check(self.process.poll() is None, "the exporter ended: " + self.stderr())

    def stderr(self):
        with open(self.log, "rb") as f:
            return f.read().decode(errors="replace")

    def metrics(self):
        status, _, body = http_get(self.port, "/metrics")
        check(status == 200, "GET /metrics gave %d" % status)
        return body.decode()

    def stop(self):
        """Ctrl+C (Wine gives SIGINT to the console's handler); the exit
        status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            return self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failed("the exporter did not stop on Ctrl+C: " + self.stderr())


def value_of(metrics, series):
    """The value of one series (its name and labels as written), or None."""
    for line in metrics.splitlines():
        if line.startswith(series + " "):
            return float(line.split()[-1])
    return None


class Prometheus:
    def __init__(self, folder, target_port):
        self.port = free_port()
        config = os.path.join(folder, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: velkaro\n    static_configs:\n"
                    "      - targets: ['127.0.0.1:%d']\n" % target_port)
        self.log = open(os.path.join(folder, "prometheus.log"), "wb")
        self.process = subprocess.Popen(
            ["prometheus", "--config.file=" + config,
             "--storage.tsdb.path=" + os.path.join(folder, "data"),
             "--web.listen-address=127.0.0.1:%d" % self.port, "--log.level=warn"],
            stdout=subprocess.DEVNULL, stderr=self.log, stdin=subprocess.DEVNULL)
        wait_until(lambda: self.process.poll() is not None or
                   http_get(self.port, "/-/ready")[0] == 200, 120, "Prometheus is ready")
        check(self.process.poll() is None, "Prometheus ended")

    def query(self, expression):
        """{labels as name=...,id=...: value} of an instant query."""
        status, _, body = http_get(self.port, "/api/v1/query?query=" +
                                   urllib.parse.quote(expression))
        if status != 200:
            return {}
        answer = json.loads(body)
        if answer.get("status") != "success":
            return {}
        return {"name=%s,id=%s" % (s["metric"].get("name", ""), s["metric"].get("id", "")):
                float(s["value"][1]) for s in answer["data"]["result"]}

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def unique(stem):
    return stem + "%06x" % random.randrange(1 << 24)


def case_prometheus(exporter_exe, helper_exe, folder):
    """Prometheus scrapes the exporter under Wine: the helpers' figures as
    they are, the leaking one's private memory judged growing, the steady
    one's not, and the count of a name going 1 -> 0 -> 1 as its process ends
    and another starts."""
    if not shutil.which("prometheus"):
        print("SKIPPED: Debian's prometheus is not installed")
        return SKIP
    steady_name, leak_name = unique("vkws"), unique("vkwl")
    steady = Helper(helper_exe, folder, steady_name, "--threads", "3", "--mib", "8")
    leak = Helper(helper_exe, folder, leak_name, "--grow", "512")
    exporter = Exporter(exporter_exe, folder, [steady_name, leak_name])
    prometheus = Prometheus(folder, exporter.port)
    try:
        key = "name=%s,id=%s" % (steady_name, steady.pid)
        threads = wait_until(lambda: prometheus.query("velkaro_process_threads").get(key), 120,
                             "the steady helper's threads are scraped")
        check(threads == 4, "the helper has its 3 threads and its main one, not %s" % threads)
        memory = prometheus.query("velkaro_process_private_memory_bytes").get(key)
        check(memory is not None and memory >= 8 << 20,
              "the helper's 8 MiB are in its private memory: %s" % memory)
        for family in ("velkaro_process_handles", "velkaro_process_working_set_bytes",
                       "velkaro_process_virtual_memory_bytes",
                       "velkaro_process_start_time_seconds"):
            value = prometheus.query(family).get(key)
            check(value is not None and value > 0, "%s is %s" % (family, value))
        check(len(prometheus.query('velkaro_build_info{platform="windows"}')) == 1,
              "the build says it is Windows's")

        growing = ('velkaro_process_verdict{name="%s",figure="private_memory",'
                   'velkaro_process_verdict="growing"} == 1')
        wait_until(lambda: prometheus.query(growing % leak_name), 240,
                   "the leaking helper's private memory is growing\n" + exporter.metrics())
        check(not prometheus.query(growing % steady_name), "the steady helper is not growing")

        names = "velkaro_name_processes{name=\"%s\"}" % steady_name
        check(prometheus.query(names).get("name=%s,id=" % steady_name) == 1,
              "one process of the steady name")
        steady.end()
        wait_until(lambda: prometheus.query(names).get("name=%s,id=" % steady_name) == 0, 60,
                   "no process of the steady name once it ended")
        again = Helper(helper_exe, folder, steady_name)
        try:
            wait_until(lambda: prometheus.query(names).get("name=%s,id=" % steady_name) == 1, 60,
                       "one process of the name again once it starts again")
        finally:
            again.end()
        check(exporter.stop() == 0, "the exporter's exit status after Ctrl+C")
    finally:
        prometheus.stop()
        exporter.stop()
        steady.end()
        leak.end()
    return 0


def raw_exchange(port, data, seconds=30, head_only=True):
    """Sends the bytes on a fresh connection; what comes back until the
    server closes it, or (head_only) until the answer's head is in."""
    got = b""
    with socket.create_connection(("127.0.0.1", port), timeout=seconds) as s:
        try:
            s.sendall(data)
        except OSError:
            pass  # refused before all of it was sent: the answer may still be in
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                chunk = s.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
            if head_only and b"\r\n\r\n" in got:
                break
    return got


def case_http(exporter_exe, helper_exe, folder):
    """What is not a scrape gets its refusal, one connection carries several
    scrapes, gzip is given to who takes it, and a stalled or trickling client
    is dropped while others are served."""
    exporter = Exporter(exporter_exe, folder, [unique("vkwh")])
    try:
        many = b"GET /metrics HTTP/1.1\r\nHost: x\r\n" + b"".join(
            b"X-%d: y\r\n" % i for i in range(200)) + b"\r\n"
        cases = [
            ("POST", b"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab", "405"),
            ("HEAD", b"HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "405"),
            ("other path", b"GET /etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", "404"),
            ("long request line",
             b"GET /metrics?" + b"a" * 20000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", "414"),
            ("long header", b"GET /metrics HTTP/1.1\r\nX: " + b"a" * 20000 + b"\r\n\r\n", "431"),
            ("many headers", many, "431"),
            ("no version", b"GET /metrics\r\n\r\n", "400"),
            ("binary", b"\0\xff\xfe\r\n\r\n", "400"),
            ("body", b"GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999\r\n\r\nab",
             "413"),
            ("HTTP/1.1 without Host", b"GET /metrics HTTP/1.1\r\n\r\n", "400"),
            ("two Host lines", b"GET /metrics HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", "400"),
            ("HTTP/2", b"GET /metrics HTTP/2.0\r\n\r\n", "505"),
        ]
        for what, data, status in cases:
            reply = raw_exchange(exporter.port, data)
            check(reply.startswith(b"HTTP/1.1 " + status.encode() + b" "),
                  "%s: %r" % (what, reply[:200]))
        # HTTP/1.0 with keep-alive: told that the connection stays, and it
        # does, for a second request.
        reply = raw_exchange(exporter.port, b"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
                             b"GET / HTTP/1.0\r\n\r\n", head_only=False)
        check(reply.count(b"HTTP/1.1 200 OK\r\n") == 2 and
              reply.count(b"\r\nConnection: keep-alive\r\n") == 1,
              "HTTP/1.0 kept alive: %r" % reply)
        reply = raw_exchange(exporter.port, b"DELETE / HTTP/1.1\r\nHost: x\r\n\r\n")
        check(b"\r\nAllow: GET\r\n" in reply, "405 says what is allowed: %r" % reply)

        # A flood of header lines (96 MB) is refused without being held:
        # Wine's process is the exporter's, and its peak memory hardly moves.
        def peak_kib():
            with open("/proc/%d/cmdline" % exporter.process.pid, "rb") as f:
                check(b"velkaro-exporter" in f.read(), "the exporter's own process is measured")
            with open("/proc/%d/status" % exporter.process.pid) as f:
                return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
        before = peak_kib()
        line = b"X-Flood: " + b"a" * 8000 + b"\r\n"
        reply = raw_exchange(exporter.port, b"GET /metrics HTTP/1.1\r\n" + line * 12000 + b"\r\n",
                             120)
        check(reply.startswith(b"HTTP/1.1 431 "), "a flood of headers: %r" % reply[:100])
        check(peak_kib() - before < 16 * 1024, "the flood was held: peak %d kB after %d kB" %
              (peak_kib(), before))

        # Three requests on one connection, sent at once; the last one ends it.
        three = (b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n" * 2 +
                 b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        replies = raw_exchange(exporter.port, three, head_only=False)
        check(replies.count(b"HTTP/1.1 200 OK\r\n") == 3,
              "three answers on one connection: %r" % replies[:300])

        status, headers, body = http_get(exporter.port, "/metrics", {"Accept-Encoding": "gzip"})
        check(status == 200 and headers.get("Content-Encoding") == "gzip",
              "gzip is given: %s %s" % (status, headers))
        check(b"velkaro_build_info{" in gzip.decompress(body), "the gzipped body is the metrics")

        # A stalled client and a trickling one are both dropped; a scrape
        # meanwhile is answered.
        stalled = socket.create_connection(("127.0.0.1", exporter.port))
        stalled.sendall(b"GET /metrics HTTP/1.1\r\nHost: x")
        trickling = socket.create_connection(("127.0.0.1", exporter.port))
        trickling.sendall(b"GET /metrics HTTP/1.1\r\n")
        check(http_get(exporter.port, "/metrics")[0] == 200, "a scrape beside the slow ones")

        def dropped(s, keep_sending):
            s.settimeout(0.2)
            try:
                if keep_sending:
                    s.sendall(b"X-Slow: y\r\n")
                return s.recv(1) == b""
            except socket.timeout:
                return False
            except OSError:
                return True
        # The trickling one sends a line at each look, so silence never ends
        # it: only the time a whole head has does.
        gone = {}

        def both_dropped():
            gone["stalled"] = gone.get("stalled") or dropped(stalled, False)
            gone["trickling"] = gone.get("trickling") or dropped(trickling, True)
            return gone["stalled"] and gone["trickling"]
        wait_until(both_dropped, 60, "the stalled and the trickling client are dropped")
        stalled.close()
        trickling.close()

        # Clients that send many scrapes at once and never take the answers,
        # which pile up in the system's buffers: a scrape beside them is
        # answered all the same, even behind thousands of connections opened
        # and closed at once, all waiting to be accepted before it.
        piling = []
        try:
            for _ in range(400):
                each = socket.socket()
                piling.append(each)
                each.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
                each.connect(("127.0.0.1", exporter.port))
                each.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n" * 50)
            check(http_get(exporter.port, "/metrics")[0] == 200,
                  "a scrape beside clients that leave their answers")
            for _ in range(3000):
                socket.create_connection(("127.0.0.1", exporter.port)).close()
            check(http_get(exporter.port, "/metrics")[0] == 200,
                  "a scrape behind a flood of connections, beside clients that leave their "
                  "answers")
        finally:
            for each in piling:
                each.close()

        # More idle connections than it holds: the oldest make room, and a
        # scrape still gets in.
        crowd = []
        try:
            for _ in range(600):
                crowd.append(socket.create_connection(("127.0.0.1", exporter.port)))
            check(http_get(exporter.port, "/metrics")[0] == 200, "a scrape beside the crowd")
            wait_until(lambda: dropped(crowd[0], False), 60, "the oldest idle one made room")
        finally:
            for each in crowd:
                each.close()
        check(exporter.process.poll() is None, "the exporter goes on")
        check(exporter.stop() == 0, "the exporter's exit status after Ctrl+C")
    finally:
        exporter.stop()
    return 0


def case_state(exporter_exe, helper_exe, folder):
    """--state-dir across a restart: the helper's history goes on where it
    was, saved when Ctrl+C stops the exporter; a damaged file is set aside
    and said, never read."""
    name = unique("vkwt")
    helper = Helper(helper_exe, folder, name)
    state = os.path.join(folder, "state")
    options = ["--state-dir", windows_path(state)]
    samples = 'velkaro_process_history_samples{name="%s",id="%s"}' % (name, helper.pid)
    try:
        exporter = Exporter(exporter_exe, folder, [name], options)
        for _ in range(5):
            exporter.metrics()
        before = value_of(exporter.metrics(), samples)
        check(before == 6, "six scrapes, six samples: %s" % before)
        check(exporter.stop() == 0, "the exporter's exit status after Ctrl+C")
        check(os.path.exists(os.path.join(state, "histories.state")), "the state was saved")

        again = Exporter(exporter_exe, folder, [name], options)
        after = value_of(again.metrics(), samples)
        check(after == before + 1, "the history goes on: %s samples after %s" % (after, before))
        check(again.stop() == 0, "the exporter's exit status after Ctrl+C")

        # Cut short: set aside under a name of its own, and the history
        # starts afresh.
        path = os.path.join(state, "histories.state")
        with open(path, "rb") as f:
            whole = f.read()
        with open(path, "wb") as f:
            f.write(whole[:len(whole) // 2])
        damaged = Exporter(exporter_exe, folder, [name], options)
        check(value_of(damaged.metrics(), samples) == 1, "a damaged state gives nothing")
        aside = [f for f in os.listdir(state) if f.startswith("histories.state.damaged-")]
        check(len(aside) == 1, "the damaged file is set aside: %s" % os.listdir(state))
        with open(os.path.join(state, aside[0]), "rb") as f:
            check(f.read() == whole[:len(whole) // 2], "the damaged file is kept as it was")
        check("is damaged and was not read" in damaged.stderr(), damaged.stderr())
        check(damaged.stop() == 0, "the exporter's exit status after Ctrl+C")
    finally:
        helper.end()
    return 0


def case_options(exporter_exe, helper_exe, folder):
    """--version and --help, :PORT for every address, and the refusals with
    status 2 and a reason: --web.config.file, a port already taken, a bad
    address."""
    def run(*args):
        done = subprocess.run(["wine", exporter_exe, *args], capture_output=True, timeout=120,
                              stdin=subprocess.DEVNULL)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    status, out, _ = run("--version")
    check(status == 0 and out.startswith("velkaro-exporter "), "--version: %d %r" % (status, out))
    status, out, _ = run("--help")
    check(status == 0 and "--state-dir" in out and "--web.config.file" not in out,
          "--help: %d %r" % (status, out))
    status, _, err = run("--web.config.file", "web.yml", "x")
    check(status == 2 and "not offered on Windows" in err and err.count("\n") == 1,
          "--web.config.file: %d %r" % (status, err))
    status, _, err = run("--listen", "nowhere", "x")
    check(status == 2 and "--listen needs ADDRESS:PORT" in err, "bad --listen: %d %r" %
          (status, err))
    every = Exporter(exporter_exe, folder, ["x"], host="")
    check("serving http://[::]:%d/metrics" % every.port in every.stderr() or
          "serving http://0.0.0.0:%d/metrics" % every.port in every.stderr(),
          ":PORT listens on every address: " + every.stderr())
    check(every.stop() == 0, "the exporter's exit status after Ctrl+C")
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        status, _, err = run("--listen", "127.0.0.1:%d" % port, "x")
        check(status == 2 and ("cannot listen on 127.0.0.1:%d: " % port) in err and
              len(err.strip()) > len("cannot listen on 127.0.0.1:%d: " % port) + 20,
              "a port in use: %d %r" % (status, err))
    return 0


def main():
    cases = {"prometheus": case_prometheus, "http": case_http, "state": case_state,
             "options": case_options}
    if len(sys.argv) != 4 or sys.argv[1] not in cases:
        print(__doc__)
        return 2
    if not shutil.which("wine"):
        print("SKIPPED: wine is not installed")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="vkwine") as folder:
        try:
            return cases[sys.argv[1]](sys.argv[2], sys.argv[3], folder)
        except Failed as failure:
            print("FAILED: %s" % failure)
            return 1


if __name__ == "__main__":
    sys.exit(main())
