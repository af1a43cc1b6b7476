#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Reads ODIM_H5 files back with h5py and compares them with what the export test expects.

    read_odim.py EXPECTED_JSON

EXPECTED_JSON lists cases, each with the file, the site, scan and volume, the rays in the DM's
order, the ranges and the legacy table's V, DSME and SNR columns (raw float64 files, rays x
bins, the table's no-data marker where a bin has no value). The row order is checked from the
file's own per-row angles and times, not taken from the writer. Prints one line per problem and
exits 1 when there is any.
"""
import sys

import h5py
import numpy as np

from readback import Problems, run

TOLERANCE = 1e-9  # values, angles, ranges
TIME_TOLERANCE = 1e-6  # seconds: epoch seconds in a double keep microseconds
QUANTITIES = {"VRADH": "V", "SNRH": "SNR", "DSME": "DSME"}


class Checker(Problems):
    def string(self, obj, name, expected=None):
        if not self.check(name in obj.attrs, f"{obj.name} has no attribute {name}"):
            return None
        kind = obj.attrs.get_id(name).get_type()
        self.check(isinstance(kind, h5py.h5t.TypeStringID) and not kind.is_variable_str()
                   and kind.get_strpad() == h5py.h5t.STR_NULLTERM,
                   f"{obj.name}/{name} is not a fixed-length null-terminated string")
        value = obj.attrs[name]
        value = value.decode("ascii") if isinstance(value, bytes) else str(value)
        if expected is not None:
            self.check(value == expected, f"{obj.name}/{name} is {value!r}, not {expected!r}")
        return value

    def number(self, obj, name, dtype, expected=None, tolerance=0.0):
        if not self.check(name in obj.attrs, f"{obj.name} has no attribute {name}"):
            return None
        value = obj.attrs[name]
        self.check(np.asarray(value).dtype == np.dtype(dtype) and np.ndim(value) == 0,
                   f"{obj.name}/{name} is {np.asarray(value).dtype} {np.shape(value)}, not a "
                   f"scalar {dtype}")
        if expected is not None:
            self.check(abs(value - expected) <= tolerance,
                       f"{obj.name}/{name} is {value!r}, not {expected!r}")
        return value

    def array(self, obj, name, length):
        if not self.check(name in obj.attrs, f"{obj.name} has no attribute {name}"):
            return np.zeros(length)
        value = obj.attrs[name]
        self.check(value.dtype == np.float64 and value.shape == (length,),
                   f"{obj.name}/{name} is {value.dtype} {value.shape}, not float64 ({length},)")
        return np.asarray(value, dtype=np.float64)


def compact_date_time(text):
    """'2024-06-01T12:00:03.412Z' -> ('20240601', '120003')."""
    date, time = text.rstrip("Z").split("T")
    return date.replace("-", ""), time.split(".")[0].replace(":", "")


def expected_rows(c, rays, how, mode):
    """The row order the file must have, from its own per-row angles: the ray of each row."""
    start_t = c.array(how, "startazT", len(rays))
    start_az = c.array(how, "startazA", len(rays))
    start_el = c.array(how, "startelA", len(rays))
    ray_start = np.array([r["start_ns"] for r in rays]) / 1e9
    order = []
    for row in range(len(rays)):
        ray = int(np.argmin(np.abs(ray_start - start_t[row])))
        c.check(abs(ray_start[ray] - start_t[row]) <= TIME_TOLERANCE
                and abs(rays[ray]["azimuth"][0] - start_az[row]) <= TOLERANCE
                and abs(rays[ray]["elevation"][0] - start_el[row]) <= TOLERANCE,
                f"row {row} matches no ray")
        order.append(ray)
    c.check(sorted(order) == list(range(len(rays))), "the rows are not the rays, once each")
    if mode == "RHI":
        centres = [rays[k]["elevation"][1] for k in order]
        c.check(all(a <= b for a, b in zip(centres, centres[1:])), "RHI rows do not go up")
        return order
    astart = c.number(how, "astart", np.float64)
    starts = [rays[k]["azimuth"][0] % 360.0 for k in range(len(rays))]
    crossing = [rays[k]["azimuth"][0] % 360.0 for k in range(len(rays))
                if 0 < rays[k]["azimuth"][2] % 360.0 < rays[k]["azimuth"][0] % 360.0]
    expected_astart = crossing[0] - 360.0 if crossing else min(starts)
    c.check(astart is not None and abs(astart - expected_astart) <= TOLERANCE,
            f"how/astart is {astart}, not {expected_astart}")
    c.check(abs(start_az[0] % 360.0 - expected_astart % 360.0) <= TOLERANCE,
            f"row 0 starts at {start_az[0]}, not at {expected_astart}")
    clockwise = [(start_az[row] - expected_astart) % 360.0 for row in range(len(rays))]
    c.check(all(a <= b for a, b in zip(clockwise, clockwise[1:])),
            "rows do not go clockwise from row 0")
    return order


def check_case(case):
    c = Checker(case["name"])
    rays, ranges = case["rays"], np.array(case["ranges"])
    nrays, nbins = len(rays), len(ranges)
    mode, site, volume = case["mode"], case["site"], case["volume"]
    with h5py.File(case["odim"], "r") as f:
        c.string(f, "Conventions", "ODIM_H5/V2_4")
        what, where, how = f["what"], f["where"], f["how"]
        date, time = compact_date_time(volume["started"])
        c.string(what, "object", "ELEV" if mode == "RHI" else "PVOL")
        c.string(what, "version", "H5rad 2.4")
        c.string(what, "date", date)
        c.string(what, "time", time)
        # The identifiers themselves are read_radar_metadata.py's to check; never the DM's id.
        source = c.string(what, "source")
        c.check(source is not None and site["id"] not in source,
                f"what/source {source!r} holds the DM's site id")
        c.number(where, "lon", np.float64, site["longitude"])
        c.number(where, "lat", np.float64, site["latitude"])
        c.number(where, "height", np.float64, site["altitude"])
        c.string(how, "software", "kd_dm_export")
        c.string(how, "sw_version")
        c.number(how, "startepochs", np.float64, volume["started_ns"] / 1e9, TIME_TOLERANCE)
        c.number(how, "endepochs", np.float64, volume["finished_ns"] / 1e9, TIME_TOLERANCE)

        dataset = f["dataset1"]
        d_what, d_where, d_how = dataset["what"], dataset["where"], dataset["how"]
        c.string(d_what, "product", "RHI" if mode == "RHI" else "SCAN")
        first_start = min(r["start_ns"] for r in rays)
        last_end = max(max(r["start_ns"], r["end_ns"]) for r in rays)
        for name in ("startdate", "starttime", "enddate", "endtime"):
            c.string(d_what, name)
        c.number(d_how, "startepochs", np.float64, first_start / 1e9, TIME_TOLERANCE)
        c.number(d_how, "endepochs", np.float64, last_end / 1e9, TIME_TOLERANCE)
        if mode == "RHI":
            c.number(d_where, "az_angle", np.float64, case["scan"]["fixed_angle"])
            c.array(d_where, "angles", nrays)
        else:
            c.number(d_where, "elangle", np.float64, case["scan"]["fixed_angle"])
        rscale = case["scan"]["range_step"]
        c.number(d_where, "nbins", np.int64, nbins)
        c.number(d_where, "nrays", np.int64, nrays)
        c.number(d_where, "rscale", np.float64, rscale, TOLERANCE)
        # rstart is where the first bin begins: its centre less half a bin, in metres.
        c.number(d_where, "rstart", np.float64, ranges[0] - rscale / 2, TOLERANCE)
        if nbins > 1:
            c.check(np.all(np.abs(np.diff(ranges) - rscale) <= TOLERANCE),
                    "ranges are not rscale apart")

        order = expected_rows(c, rays, d_how, mode)
        by_row = [rays[k] for k in order]
        per_row = {
            "startazA": [r["azimuth"][0] for r in by_row],
            "stopazA": [r["azimuth"][2] for r in by_row],
            "startelA": [r["elevation"][0] for r in by_row],
            "stopelA": [r["elevation"][2] for r in by_row],
            "elangles": [r["elevation"][1] for r in by_row],
        }
        for name, expected in per_row.items():
            values = c.array(d_how, name, nrays)
            c.check(np.all(np.abs(values - expected) <= TOLERANCE), f"dataset1/how/{name} differs")
        stop_t = c.array(d_how, "stopazT", nrays)
        c.check(np.all(np.abs(stop_t - [max(r["start_ns"], r["end_ns"]) / 1e9 for r in by_row])
                       <= TIME_TOLERANCE), "dataset1/how/stopazT differs")
        start_t = c.array(d_how, "startazT", nrays)
        a1gate = c.number(d_where, "a1gate", np.int64)
        c.check(a1gate == int(np.argmin(start_t)), f"a1gate {a1gate} is not the row radiated first")

        seen = set()
        for group in sorted(k for k in dataset if k.startswith("data")):
            data = dataset[group]
            quantity = c.string(data["what"], "quantity")
            field = QUANTITIES.get(quantity)
            if not c.check(field is not None, f"{group} holds an unknown quantity {quantity!r}"):
                continue
            seen.add(field)
            gain = c.number(data["what"], "gain", np.float64)
            offset = c.number(data["what"], "offset", np.float64)
            nodata = c.number(data["what"], "nodata", np.float64)
            undetect = c.number(data["what"], "undetect", np.float64)
            samples = data["data"]
            c.string(samples, "CLASS", "IMAGE")
            c.string(samples, "IMAGE_VERSION", "1.2")
            c.check(samples.dtype == np.dtype("<u2") and samples.shape == (nrays, nbins),
                    f"{group}/data is {samples.dtype} {samples.shape}")
            c.check(samples.chunks is not None and samples.compression == "gzip"
                    and samples.shuffle,
                    f"{group}/data is not in shuffled, deflated chunks")
            raw = samples[...].astype(np.int64)
            table = np.fromfile(case["table"][field], dtype="<f8").reshape(nrays, nbins)[order]
            none = table == case["no_data"]
            c.check(np.all(raw[none] == nodata), f"{quantity}: bins without a value are not nodata")
            c.check(not np.any(raw[~none] == nodata) and not np.any(raw == undetect),
                    f"{quantity}: a value is stored as nodata or undetect")
            error = np.abs(offset + gain * raw[~none] - table[~none])
            c.check(error.size == 0 or error.max() <= TOLERANCE,
                    f"{quantity}: values differ by up to {error.max() if error.size else 0}")
        c.check(seen == {"V", "SNR", "DSME"}, f"the fields are {sorted(seen)}")
    return c.problems


if __name__ == "__main__":
    sys.exit(run("read_odim", check_case))
