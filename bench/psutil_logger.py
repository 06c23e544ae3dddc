"""The same reads as Velkaro's console logger, as a user would write them
with psutil: every process of one name, one CSV line each, once per interval."""
import sys
import time

import psutil

name, log, interval = sys.argv[1], sys.argv[2], int(sys.argv[3]) / 1000.0
while True:
    for process in psutil.process_iter(["name"]):
        if process.info["name"] != name:
            continue
        try:
            with process.oneshot():
                memory = process.memory_info()
                line = "%s,%d,%d,%s,%d,%d,%d,%d,%d,%d\n" % (
                    time.strftime("%x %X"), process.pid, process.nice(), name,
                    memory.data, process.num_threads(), process.num_fds(),
                    memory.rss, memory.vms, memory.vms)
            with open(log, "a") as out:
                out.write(line)
        except psutil.Error:
            break
    time.sleep(interval)
