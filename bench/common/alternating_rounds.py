# SPDX-License-Identifier: Apache-2.0
"""Times commands side by side: ROUNDS rounds, each running every command once in turn, so
that all of them see the same machine. Prints one line per command: the median, lowest and
highest wall time in seconds, and the largest peak resident memory in KiB, read from the
kernel's accounting of that child alone.

  alternating_rounds.py ROUNDS SPEC...

Each SPEC is a file: its first line a directory emptied (removed) before every run of the
command, or an empty line; every further line one argument of the command.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time


def main():
    rounds = int(sys.argv[1])
    specs = []
    for path in sys.argv[2:]:
        lines = open(path).read().split("\n")[:-1]
        specs.append((lines[0], lines[1:]))
    walls = [[] for _ in specs]
    peaks = [0 for _ in specs]
    for _ in range(rounds):
        for i, (fresh, command) in enumerate(specs):
            if fresh:
                shutil.rmtree(fresh, ignore_errors=True)
            start = time.perf_counter()
            child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            _, status, usage = os.wait4(child.pid, 0)
            walls[i].append(time.perf_counter() - start)
            if status != 0:
                sys.exit(f"{command[0]} failed: {child.stderr.read().decode()}")
            child.stderr.close()
            peaks[i] = max(peaks[i], usage.ru_maxrss)
    for wall, peak in zip(walls, peaks):
        print(f"{statistics.median(wall):.4f} {min(wall):.4f} {max(wall):.4f} {peak}")


main()
