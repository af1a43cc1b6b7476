#!/usr/bin/env python3
"""Runs commands in alternating rounds and prints, per command, the median wall time in
seconds and the largest peak resident memory in KiB, one line each: "<seconds> <kib>".

    alternate.py ROUNDS COMMAND_FILE...

Each COMMAND_FILE holds one command, one argument per line. Alternating rounds let every
command see the same machine; the kernel's accounting of each child alone gives its peak
memory. A command that fails ends the run with its standard error.
"""
import os
import statistics
import subprocess
import sys
import time

rounds = int(sys.argv[1])
commands = [open(path).read().split("\n")[:-1] for path in sys.argv[2:]]
walls = [[] for _ in commands]
peaks = [0 for _ in commands]
for _ in range(rounds):
    for i, command in enumerate(commands):
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(child.pid, 0)
        walls[i].append(time.perf_counter() - start)
        if status != 0:
            sys.exit(f"{command[0]} failed: {child.stderr.read().decode()}")
        child.stderr.close()
        peaks[i] = max(peaks[i], usage.ru_maxrss)
for wall, peak in zip(walls, peaks):
    print(f"{statistics.median(wall):.4f} {peak}")
