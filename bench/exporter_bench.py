"""velkaro-exporter's cost per scrape, side by side with a console pass over
the same processes and with Debian's prometheus-process-exporter.

For each K (helpers of one name, 4 threads, 40 open files and 4 MiB of
private memory each), four contenders run together: the console logger
(velkaro LOG NAME 20), velkaro-exporter over HTTP, velkaro-exporter over
TLS (--web.config.file with a tls_server_config; a P-256 certificate made by
openssl for the run) and prometheus-process-exporter (-procnames NAME
-children=false -threads=false -gather-smaps=false: its cheapest settings). Before the measure the exporter is scraped 1440 times,
so that every process holds a day of history at one point a minute (the
watch core's bounded history, full). The exporter judges a history again
only once min(5 min, a twentieth of its span) has passed; the day is filled
in seconds of wall time, so here a history is judged every 0.1 to 2 s, one
scrape in 5 to 100 (scraped every 15 s, a day's history is judged at one
scrape in 20). Then rounds of four
slots in a turning order: the console logger passes every 20 ms; each
exporter is scraped every 20 ms, through one kept-alive connection (over TLS
the handshake is made once, as Prometheus makes it), with the Accept header
Prometheus sends. A slot's cost is the CPU time of the whole
process over the slot (every thread's schedstat, in ns; utime + stime of
/proc/PID/stat if a thread came or went) over its passes (the logger's:
lines written / K). Each contender's cost is the median of its slots.

The peak resident size (VmHWM) of the exporter with 100 processes is read
after the day of history has been filled and the rounds scraped.
"""
import http.client
import os
import signal
import socket
import ssl
import statistics
import subprocess
import tempfile
import time

NAME = "vkscrape"
INTERVAL_S = 0.02
ACCEPT = ("application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
          "text/plain;version=0.0.4;q=0.5,*/*;q=0.1")
DAY = 1440
GOALS = {
    "console": 1.2,     # velkaro-exporter's scrape / console pass, at every K
    "peer": 2.0,        # process-exporter's scrape / velkaro-exporter's, at every K
}
HZ = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_ns(pid):
    """The CPU time of a whole process so far, and its threads: every
    thread's schedstat summed (ns), and utime + stime (clock ticks)."""
    tids = tuple(sorted(os.listdir("/proc/%d/task" % pid)))
    total = 0
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except OSError:
            tids = None
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    return total, tids, ticks


def cpu_delta(before, after):
    (ns0, tids0, ticks0), (ns1, tids1, ticks1) = before, after
    if tids0 is not None and tids0 == tids1:
        return ns1 - ns0
    return (ticks1 - ticks0) * 1e9 / HZ


def peak_rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def start(argv):
    return subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)


def stop(process):
    if process.poll() is None:
        process.kill()
    process.wait()


class Scraper:
    """GET /metrics on one kept-alive connection, as Prometheus does."""

    def __init__(self, port, context=None):
        self.port = port
        self.context = context
        self.connection = None
        deadline = time.time() + 30
        while True:
            try:
                self.scrape()
                return
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.05)

    def scrape(self):
        for attempt in (0, 1):
            try:
                if self.connection is None and self.context is not None:
                    self.connection = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=30,
                                                                  context=self.context)
                elif self.connection is None:
                    self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
                self.connection.request("GET", "/metrics", headers={"Accept": ACCEPT})
                response = self.connection.getresponse()
                body = response.read()
                if response.status != 200:
                    raise OSError("status %d" % response.status)
                return body
            except (OSError, http.client.HTTPException):
                self.close()
                if attempt:
                    raise
        return b""

    def close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None


def paced(action, seconds):
    """Runs action every INTERVAL_S for seconds; returns how often it ran."""
    count, next_at = 0, time.monotonic()
    end = next_at + seconds
    while next_at < end:
        action()
        count += 1
        next_at += INTERVAL_S
        delay = next_at - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    return count


def data_lines(log):
    try:
        with open(log, "rb") as f:
            return sum(1 for line in f if line.endswith(b"\n") and b"," in line and not line.startswith(b"Time,"))
    except OSError:
        return 0


def console_slot(bin_dir, work, scanning, seconds, watched):
    """CPU per pass of the console logger over the same processes."""
    log = os.path.join(work, "console.csv")
    process = start(scanning + [os.path.join(bin_dir, "velkaro"), log, NAME, str(int(INTERVAL_S * 1000))])
    try:
        time.sleep(0.5)
        lines0, cpu0 = data_lines(log), cpu_ns(process.pid)
        time.sleep(seconds)
        lines1, cpu1 = data_lines(log), cpu_ns(process.pid)
    finally:
        stop(process)
    passes = (lines1 - lines0) / watched
    return cpu_delta(cpu0, cpu1) / passes if passes else float("nan")


def scrape_slot(process, scraper, seconds):
    cpu0 = cpu_ns(process.pid)
    scrapes = paced(scraper.scrape, seconds)
    return cpu_delta(cpu0, cpu_ns(process.pid)) / scrapes


def tls_files(work):
    """A web configuration with a tls_server_config, and a client context
    that trusts its certificate."""
    cert, key, web = (os.path.join(work, name) for name in ("exporter.crt", "exporter.key", "web.yml"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext",
                    "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    with open(web, "w") as f:
        f.write("tls_server_config:\n  cert_file: %s\n  key_file: %s\n" % (cert, key))
    return web, ssl.create_default_context(cafile=cert)


def measure(bin_dir, work, watched, rounds, slot, scanning):
    """The four contenders' costs per pass at K = watched, and the peaks."""
    helpers = []
    exporters = []
    try:
        for _ in range(watched):
            helpers.append(start([os.path.join(bin_dir, "vkchild"), "--threads", "4", "--files", "40", "--mib",
                                  "4", "--name", NAME]))
        web, context = tls_files(work)
        ports = free_port(), free_port(), free_port()
        exporters.append(start(scanning + [os.path.join(bin_dir, "velkaro-exporter"), "--listen",
                                           "127.0.0.1:%d" % ports[0], NAME]))
        exporters.append(start(scanning + [os.path.join(bin_dir, "velkaro-exporter"), "--listen",
                                           "127.0.0.1:%d" % ports[1], "--web.config.file", web, NAME]))
        exporters.append(start(["prometheus-process-exporter", "-procnames", NAME, "-children=false",
                                "-threads=false", "-gather-smaps=false",
                                "-web.listen-address=127.0.0.1:%d" % ports[2]]))
        scrapers = [Scraper(ports[0]), Scraper(ports[1], context), Scraper(ports[2])]
        deadline = time.time() + 30
        for scraper in scrapers[:2]:
            while scraper.scrape().count(b'velkaro_process_threads{') < watched:
                if time.time() > deadline:
                    raise RuntimeError("velkaro-exporter does not see the %d helpers" % watched)
                time.sleep(0.1)
        # A day of history: 1440 points a process, as many scrapes; the
        # first 100 (back to back) give the cost with a short history. The
        # two velkaro-exporters are scraped in turn, so that their histories
        # span alike.
        cpu0 = cpu_ns(exporters[0].pid)
        for _ in range(100):
            scrapers[0].scrape()
            scrapers[1].scrape()
        fresh = cpu_delta(cpu0, cpu_ns(exporters[0].pid)) / 100
        for _ in range(DAY - 100):
            scrapers[0].scrape()
            scrapers[1].scrape()
        samples = scrapers[0].scrape()
        scrapers[1].scrape()
        costs = {"console": [], "velkaro": [], "tls": [], "peer": []}
        order = list(costs)
        index = {"velkaro": 0, "tls": 1, "peer": 2}
        for r in range(rounds):
            for who in order[r % len(order):] + order[:r % len(order)]:
                if who == "console":
                    costs[who].append(console_slot(bin_dir, work, scanning, slot, watched))
                else:
                    costs[who].append(scrape_slot(exporters[index[who]], scrapers[index[who]], slot))
        result = {who: statistics.median(values) / 1e6 for who, values in costs.items()}
        result["spread"] = {who: (min(values) / 1e6, max(values) / 1e6) for who, values in costs.items()}
        result["fresh"] = fresh / 1e6
        result["history"] = history_samples(samples)
        result["rss_kb"] = peak_rss_kb(exporters[0].pid)
        result["peer_rss_kb"] = peak_rss_kb(exporters[2].pid)
        result["bytes"] = len(samples)
        for scraper in scrapers:
            scraper.close()
        return result
    finally:
        for process in exporters + helpers:
            stop(process)


def history_samples(body):
    values = [float(line.rsplit(b" ", 1)[1]) for line in body.splitlines()
              if line.startswith(b"velkaro_process_history_samples{")]
    return min(values) if values else 0


def exporter_rows(bin_dir, work, scanning, ks=(1, 10, 100), rounds=3, slot=4):
    stray = subprocess.run(["pgrep", "-x", NAME], capture_output=True).stdout.split()
    if stray:
        raise RuntimeError("%d processes named %s run already: end them first" % (len(stray), NAME))
    return [(k, measure(bin_dir, work, k, rounds, slot, scanning)) for k in ks]


def print_rows(rows, rounds, slot, misses):
    print("CPU per scrape of velkaro-exporter, over HTTP and over TLS, K helpers of one name, against a console "
          "pass over the same processes and a scrape of prometheus-process-exporter (-children=false -threads=false "
          "-gather-smaps=false). Every process holds a day of history (1440 points, filled by 1440 scrapes first); "
          "%d rounds of %d s slots in turning order, each pass or scrape every 20 ms; CPU of the whole process "
          "(all threads' schedstat), median of the slots (least–most)" % (rounds, slot))
    print()
    print("| K | console pass ms | velkaro-exporter scrape ms | exporter / console | over TLS ms "
          "| over TLS / console | process-exporter scrape ms "
          "| process-exporter / velkaro-exporter | exporter scrape, history under 100 points ms "
          "| reply KiB |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for k, r in rows:
        s = r["spread"]
        to_console = r["velkaro"] / r["console"]
        tls_to_console = r["tls"] / r["console"]
        to_peer = r["peer"] / r["velkaro"]
        print("| %d | %.3f (%.3f–%.3f) | %.3f (%.3f–%.3f) | %.2f | %.3f (%.3f–%.3f) | %.2f | %.3f (%.3f–%.3f) "
              "| %.1f | %.3f | %.1f |" % (
                  k, r["console"], *s["console"], r["velkaro"], *s["velkaro"], to_console, r["tls"], *s["tls"],
                  tls_to_console, r["peer"], *s["peer"], to_peer, r["fresh"], r["bytes"] / 1024))
        if to_console > GOALS["console"]:
            misses.append("exporter scrape at K=%d: %.2f x a console pass" % (k, to_console))
        if tls_to_console > GOALS["console"]:
            misses.append("exporter scrape over TLS at K=%d: %.2f x a console pass" % (k, tls_to_console))
        if to_peer < GOALS["peer"]:
            misses.append("process-exporter at K=%d only %.1f x velkaro-exporter" % (k, to_peer))
    by_k = dict(rows)
    if 100 in by_k:
        r = by_k[100]
        print()
        print("Peak resident size (VmHWM) of velkaro-exporter with 100 processes and a day of history "
              "(filled to %d points each by as many scrapes, then scraped through the rounds; %d points each "
              "at the end): %.1f MiB; prometheus-process-exporter's: %.1f MiB" % (
                  DAY, r["history"], r["rss_kb"] / 1024, r["peer_rss_kb"] / 1024))
