# SPDX-License-Identifier: Apache-2.0
"""Ctrl-C: SIGINT to a Python process waiting in a fetch or a query raises KeyboardInterrupt
there, and leaves no thread of the fetch behind."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

CHILD = textwrap.dedent("""
    import os, sys, time
    import kd_dm

    url, call = sys.argv[1], sys.argv[2]
    # Nothing the DM does ends these calls soon: only the interrupt can.
    dm = kd_dm.Session(url, stall_timeout=3600, retries=0)
    threads = len(os.listdir("/proc/self/task"))
    try:
        if call == "fetch":
            volumes = dm.volumes("Harrowfield", "PPI_0.5", "2024-06-01", "2024-06-01")
            for i, sweep in enumerate(dm.fetch(volumes)):
                if i == 0:
                    print("waiting", flush=True)
        else:
            print("waiting", flush=True)
            dm.sources()
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
        print("threads", threads, len(os.listdir("/proc/self/task")), flush=True)
""")


@pytest.mark.parametrize("call", ["fetch", "query"])
def test_sigint_ends_the_call_with_keyboard_interrupt(call, emulator_url, silent_url):
    url = emulator_url if call == "fetch" else silent_url
    child = subprocess.Popen([sys.executable, "-c", CHILD, url, call], stdout=subprocess.PIPE,
                             text=True, env=os.environ)
    try:
        assert child.stdout.readline() == "waiting\n"
        time.sleep(0.3)  # well inside the call
        interrupted_at = time.monotonic()
        child.send_signal(signal.SIGINT)
        first = child.stdout.readline()
        print(f"{call}: KeyboardInterrupt {time.monotonic() - interrupted_at:.3f} s after SIGINT")
        output = first + child.stdout.read()
        child.wait()
    finally:
        child.kill()
        child.wait()
        child.stdout.close()
    lines = output.splitlines()
    assert lines[0] == "interrupted", output
    _, before, after = lines[1].split()
    assert after == before, "threads left running"
    assert child.returncode == 0
