#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""kd_dm.Session.fetch against the pure-Python client (pure_client.py) on the same 20 volumes
of dm-emulator, in alternating rounds of fresh processes; prints the medians' ratios.

    bench/python/fetch_bench.py [--build BUILD] [--rounds N] [--volumes N]

Each round runs each client in a process of its own, which fetches the volumes to
xarray.Datasets, holds them all and reads every variable's values once; it reports the wall
time of that and its peak resident memory above what it held before (VmHWM, reset first).
A third process holds the tables() of the same volumes. Fresh processes pay for every page
they touch first; a last process therefore runs both clients in alternating rounds of its own,
dropping each round's Datasets, for the wall times of a process that has its memory already.
Before the rounds the two clients' Datasets are compared value for value (which also puts the
volumes in the emulator's cache).
"""

import argparse
import gc
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
SITE, SCAN = "Harrowfield", "PPI_0.5"
START = "2024-06-01T12:00:00Z"
VARIABLES = ("VRADH", "DSME", "SNRH")


def memory_kib(field):
    for line in pathlib.Path("/proc/self/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def measure(work):
    """Wall seconds of work() and the peak resident memory it added, in bytes."""
    gc.collect()
    pathlib.Path("/proc/self/clear_refs").write_text("5")  # resets VmHWM to VmRSS
    before = memory_kib("VmRSS")
    started = time.perf_counter()
    kept = work()
    wall = time.perf_counter() - started
    peak = memory_kib("VmHWM") - before
    del kept
    return wall, peak * 1024


def read_all(datasets):
    """Reads every variable's values once (kd_dm decodes them when they are read)."""
    for ds in datasets:
        for name in VARIABLES:
            ds[name].values  # pylint: disable=pointless-statement
    return datasets


def pure_work(job, schema_dir):
    """The pure-Python client's work, warmed up."""
    sys.path.insert(0, str(HERE))
    import pure_client

    pure = pure_client.PureClient(job["url"], pure_client.generate_modules(schema_dir))
    site, scan = job["site"], job["scan"]
    volumes = job["volumes"]
    read_all([pure.fetch(site, scan, volumes[0])])  # warm-up: imports, connection
    return lambda: read_all([pure.fetch(site, scan, v) for v in volumes])


def warm_rounds(job, schema_dir, rounds):
    """Both clients in one process, alternating, each round's Datasets dropped."""
    import kd_dm

    dm = kd_dm.Session(job["url"])
    volumes = dm.volumes(SITE, SCAN, job["start"], job["end"])
    works = {"kd_dm": lambda: read_all(list(dm.fetch(volumes))),
             "pure": pure_work(job, schema_dir)}
    walls = {client: [] for client in works}
    for _ in range(rounds + 1):
        for client, work in works.items():
            walls[client].append(measure(work)[0])
    # The first round touches the memory the others reuse.
    print(json.dumps({client: statistics.median(w[1:]) for client, w in walls.items()}))


def child(client, job_path, schema_dir, rounds=1):
    import kd_dm

    job = json.loads(pathlib.Path(job_path).read_text())
    if client == "warm":
        warm_rounds(job, schema_dir, rounds)
        return
    if client == "pure":
        work = pure_work(job, schema_dir)
    else:
        dm = kd_dm.Session(job["url"])
        volumes = dm.volumes(SITE, SCAN, job["start"], job["end"])
        read_all(list(dm.fetch(volumes[:1])))  # warm-up: imports, connection
        list(dm.tables(volumes[:1]))
        if client == "kd_dm":
            def work():
                return read_all(list(dm.fetch(volumes)))
        elif client == "kd_dm-loaded":
            def work():
                return [ds.load() for ds in dm.fetch(volumes)]
        else:
            def work():
                return list(dm.tables(volumes))
    wall, peak = measure(work)
    print(json.dumps({"wall": wall, "peak": peak}))


def run_child(client, job_path, schema_dir, rounds=1):
    output = subprocess.run([sys.executable, __file__, "--child", client, job_path, schema_dir,
                             str(rounds)], check=True, capture_output=True, text=True).stdout
    return json.loads(output.splitlines()[-1])


def check_same_arrays(url, job, schema_dir):
    import numpy

    import kd_dm
    sys.path.insert(0, str(HERE))
    import pure_client

    pure = pure_client.PureClient(url, pure_client.generate_modules(schema_dir))
    dm = kd_dm.Session(url)
    volumes = dm.volumes(SITE, SCAN, job["start"], job["end"])
    for ds, volume in zip(dm.fetch(volumes), job["volumes"], strict=True):
        other = pure.fetch(job["site"], job["scan"], volume)
        for name in (*VARIABLES, "azimuth", "elevation", "time", "range"):
            if not numpy.array_equal(ds[name].values, other[name].values, equal_nan=True):
                raise SystemExit(f"the clients differ in {name} of volume {volume['id']}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--volumes", type=int, default=20)
    parser.add_argument("--child", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        client, job_path, schema_dir, rounds = args.child
        child(client, job_path, schema_dir, int(rounds))
        return
    build = pathlib.Path(args.build).resolve()
    os.environ["PYTHONPATH"] = os.pathsep.join(
        filter(None, [str(build / "python"), os.environ.get("PYTHONPATH")]))
    sys.path.insert(0, str(build / "python"))
    import kd_dm

    # The emulator gets no preloaded library: in a sanitizer build the tests preload the
    # sanitizer runtime into Python, and the emulator carries its own.
    emulator = subprocess.Popen([str(build / "dm_emulator" / "dm-emulator"), "--port", "0"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                env={k: v for k, v in os.environ.items() if k != "LD_PRELOAD"})
    try:
        url = emulator.stdout.readline().strip()
        dm = kd_dm.Session(url)
        end = f"2024-06-01T{12 + (5 * args.volumes) // 60:02d}:{(5 * args.volumes) % 60:02d}:00Z"
        volumes = dm.volumes(SITE, SCAN, START, end)[:args.volumes]
        site, scan = volumes[0].site, volumes[0].scan
        job = {
            "url": url, "start": START, "end": end,
            "site": {"name": site.name, "latitude": site.latitude,
                     "longitude": site.longitude, "altitude": site.altitude},
            "scan": {"name": scan.name, "rays": scan.rays, "bins": scan.bins,
                     "fixed_angle": scan.fixed_angle, "range_start": scan.range_start,
                     "range_step": scan.range_step},
            "volumes": [{"id": v.id, "sweep_id": v.sweep_id} for v in volumes],
        }
        with tempfile.TemporaryDirectory() as scratch:
            job_path = str(pathlib.Path(scratch) / "job.json")
            pathlib.Path(job_path).write_text(json.dumps(job))
            schema_dir = str(pathlib.Path(scratch) / "schema")
            os.mkdir(schema_dir)
            check_same_arrays(url, job, schema_dir)

            results = {client: [] for client in ("kd_dm", "pure", "kd_dm-loaded", "tables")}
            for _ in range(args.rounds):
                for client in results:
                    results[client].append(run_child(client, job_path, schema_dir))
            warm = run_child("warm", job_path, schema_dir, args.rounds)
    finally:
        emulator.terminate()
        emulator.wait()

    def median(client, key):
        return statistics.median(r[key] for r in results[client])

    mib = 1 << 20
    table_bytes = len(volumes) * scan.rays * scan.bins * 5 * 8
    print(f"{len(volumes)} volumes of {scan.rays} x {scan.bins} bins to xarray, held, each "
          f"variable read once; medians of {args.rounds} alternating rounds:")
    for client, label in (("kd_dm", "kd_dm.Session.fetch"), ("pure", "pure-Python client"),
                          ("kd_dm-loaded", "kd_dm, Dataset.load()")):
        print(f"  {label:24s} wall {median(client, 'wall'):7.3f} s   "
              f"peak +{median(client, 'peak') / mib:7.1f} MiB")
    print(f"  fetch / pure-Python: wall {median('kd_dm', 'wall') / median('pure', 'wall'):.2f} "
          f"(target <= 0.2), peak memory "
          f"{median('kd_dm', 'peak') / median('pure', 'peak'):.2f} (target <= 0.5)")
    print(f"  in one process with its memory touched before (Datasets dropped each round): "
          f"kd_dm {warm['kd_dm']:.3f} s, pure-Python {warm['pure']:.3f} s, "
          f"wall {warm['kd_dm'] / warm['pure']:.2f}")
    print(f"tables() of the {len(volumes)} volumes held together: peak "
          f"+{median('tables', 'peak') / mib:.1f} MiB over {table_bytes / mib:.1f} MiB of tables, "
          f"ratio {median('tables', 'peak') / table_bytes:.3f} (target <= 1.15)")


if __name__ == "__main__":
    main()
