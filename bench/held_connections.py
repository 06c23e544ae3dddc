#!/usr/bin/env python3
"""Times scrapes of a running velkaro-exporter while other clients hold
connections to it: silent ones (connect, send nothing) or trickling ones (a
byte of a never-ending request every few seconds). A held connection the
exporter closes is opened again, so the number held stays the same.

  held_connections.py PORT [--silent N] [--trickle N] [--every S] [--scrapes K]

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


def hold(port, silent, trickle, every, stop):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    sel = selectors.DefaultSelector()
    sockets = {}

    def open_one(kind):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            return
        sockets[s] = [kind, 0]
        sel.register(s, selectors.EVENT_READ)

    for _ in range(silent):
        open_one("silent")
    for _ in range(trickle):
        open_one("trickle")
    request = b"GET /metrics HTTP/1.1\r\nX-Slow: " + b"a" * 100000
    last_trickle = 0.0
    while not stop.is_set():
        for key, _ in sel.select(timeout=0.2):
            s = key.fileobj
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            if not data:
                kind = sockets.pop(s)[0]
                sel.unregister(s)
                s.close()
                open_one(kind)
        if time.monotonic() - last_trickle >= every:
            last_trickle = time.monotonic()
            for s, state in list(sockets.items()):
                if state[0] == "trickle":
                    try:
                        s.send(request[state[1]:state[1] + 1])
                        state[1] += 1
                    except OSError:
                        pass
        # Keep the count: sockets refused at connect are tried again.
        for kind, want in (("silent", silent), ("trickle", trickle)):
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
    parser.add_argument("--every", type=float, default=4.0)
    parser.add_argument("--scrapes", type=int, default=20)
    args = parser.parse_args()
    stop = threading.Event()
    holder = threading.Thread(target=hold, args=(args.port, args.silent, args.trickle,
                                                 args.every, stop))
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
    held = f"silent {args.silent:4d} trickling {args.trickle:3d}"
    if times:
        print(f"{held}: min {min(times):.3f} s, median {statistics.median(times):.3f} s, "
              f"max {max(times):.3f} s, failed {failed}/{args.scrapes}")
    else:
        print(f"{held}: failed {failed}/{args.scrapes}")


if __name__ == "__main__":
    main()
