#!/usr/bin/env python3
"""Times scrapes of a running velkaro-exporter while other clients hold
connections to it: silent ones (connect, send nothing), trickling ones (a
byte of a never-ending request every few seconds) or slow readers (a whole
request, then its answer taken a byte at a time through a small receive
window). A held connection the exporter closes is opened again, so the
number held stays the same.

  held_connections.py PORT [--silent N] [--trickle N] [--slow N] [--every S]
                      [--read-every S] [--scrapes K]

Prints one line: the held connections, then the scrape times (curl -m 15,
one scrape a second) as min/median/max and how many failed. Loopback only.
"""
import argparse
import resource
import selectors
import socket
import statistics
import subprocess
import threading
import time

# The least receive buffer the system gives (it rounds 1 up to its floor,
# some 2 KiB on Linux): the answer comes no faster than it is read.
SMALL_RECEIVE_BUFFER = 1
# Segments of an Ethernet link's size, as a client across a network has:
# over loopback's 64 KiB segments the system would take a whole answer of
# some hundred processes into its buffers at once, and the exporter would
# be done with it at once.
ETHERNET_SEGMENT = 1460
SLOW_REQUEST = b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"


def hold(port, counts, every, read_every, stop):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    sel = selectors.DefaultSelector()
    sockets = {}  # socket: [kind, bytes sent of the trickle, request sent]

    def open_one(kind):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if kind == "slow":
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SMALL_RECEIVE_BUFFER)
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, ETHERNET_SEGMENT)
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            return
        sockets[s] = [kind, 0, False]
        # A slow reader's request goes once it is connected; its answer is
        # read on the clock below, never as it comes.
        sel.register(s, selectors.EVENT_WRITE if kind == "slow" else selectors.EVENT_READ)

    def reopen(s):
        kind = sockets.pop(s)[0]
        sel.unregister(s)
        s.close()
        open_one(kind)

    for kind, want in counts.items():
        for _ in range(want):
            open_one(kind)
    request = b"GET /metrics HTTP/1.1\r\nX-Slow: " + b"a" * 100000
    last_trickle = last_read = 0.0
    while not stop.is_set():
        for key, events in sel.select(timeout=0.2):
            s = key.fileobj
            state = sockets[s]
            if state[0] == "slow":
                try:
                    s.send(SLOW_REQUEST)
                    state[2] = True
                    sel.modify(s, selectors.EVENT_READ)
                except OSError:
                    reopen(s)
                continue
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            if not data:
                reopen(s)
        now = time.monotonic()
        if now - last_trickle >= every:
            last_trickle = now
            for s, state in list(sockets.items()):
                if state[0] == "trickle":
                    try:
                        s.send(request[state[1]:state[1] + 1])
                        state[1] += 1
                    except OSError:
                        pass
        if now - last_read >= read_every:
            last_read = now
            for s, state in list(sockets.items()):
                if state[0] != "slow" or not state[2]:
                    continue
                try:
                    if not s.recv(1):
                        reopen(s)
                except BlockingIOError:
                    pass
                except OSError:
                    reopen(s)
        # Keep the count: sockets refused at connect are tried again.
        for kind, want in counts.items():
            have = sum(1 for v in sockets.values() if v[0] == kind)
            for _ in range(want - have):
                open_one(kind)
    for s in sockets:
        s.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--silent", type=int, default=0)
    parser.add_argument("--trickle", type=int, default=0)
    parser.add_argument("--slow", type=int, default=0,
                        help="slow readers: a whole request, its answer read a byte at a time")
    parser.add_argument("--every", type=float, default=4.0, help="seconds between trickled bytes")
    parser.add_argument("--read-every", type=float, default=1.0,
                        help="seconds between the bytes a slow reader takes")
    parser.add_argument("--scrapes", type=int, default=20)
    args = parser.parse_args()
    counts = {"silent": args.silent, "trickle": args.trickle, "slow": args.slow}
    stop = threading.Event()
    holder = threading.Thread(target=hold, args=(args.port, counts, args.every, args.read_every,
                                                 stop))
    holder.start()
    time.sleep(2)
    times, failed = [], 0
    for _ in range(args.scrapes):
        start = time.monotonic()
        done = subprocess.run(["curl", "-s", "-o", "/dev/null", "-m", "15", "-w", "%{http_code}",
                               f"http://127.0.0.1:{args.port}/metrics"],
                              capture_output=True, text=True)
        took = time.monotonic() - start
        if done.stdout != "200":
            failed += 1
        else:
            times.append(took)
        time.sleep(max(0.0, 1.0 - took))
    stop.set()
    holder.join()
    held = f"silent {args.silent:4d} trickling {args.trickle:3d} slow {args.slow:4d}"
    if times:
        print(f"{held}: min {min(times):.3f} s, median {statistics.median(times):.3f} s, "
              f"max {max(times):.3f} s, failed {failed}/{args.scrapes}")
    else:
        print(f"{held}: failed {failed}/{args.scrapes}")


if __name__ == "__main__":
    main()
