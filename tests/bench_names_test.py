#!/usr/bin/python3
"""The benchmark script beside a process whose name is not UTF-8: it counts
the watched helpers and reads a process's CPU time without stopping."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
import bench  # noqa: E402


def main():
    with tempfile.TemporaryDirectory() as folder:
        # comm is the executable's file name: bytes that are no UTF-8.
        odd = os.path.join(os.fsencode(folder), b"vk\xff\xfename")
        os.symlink(b"/bin/sleep", odd)
        child = subprocess.Popen([odd, "60"])
        try:
            deadline = time.monotonic() + 20
            while True:
                with open("/proc/%d/comm" % child.pid, "rb") as f:
                    if f.read().startswith(b"vk\xff"):
                        break
                if time.monotonic() > deadline:
                    print("the helper never took its name")
                    return 1
                time.sleep(0.05)
            found = bench.Table._watched()
            assert isinstance(found, int), found
            assert bench.process_cpu_ns(child.pid) >= 0
        finally:
            child.kill()
            child.wait()
    print("read past a name that is not UTF-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
