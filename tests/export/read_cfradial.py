#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Reads CfRadial files back with netCDF4 and xarray and compares them with what the export
test expects.

    read_cfradial.py EXPECTED_JSON

EXPECTED_JSON is the one read_odim.py reads. Types, attributes and the fields' values as the
file's scaling gives them (in float64, the type of scale_factor) are read with netCDF4; the
fields' no-data bins, the ray times and the coordinates through xarray with CF decoding on.
Prints one line per problem and exits 1 when there is any.
"""
import sys

import netCDF4
import numpy as np

from readback import Problems, run
import xarray as xr

TOLERANCE = 1e-9
TIME_TOLERANCE_NS = 1000  # the DM's ray times are whole microseconds
GLOBALS = ("Conventions", "version", "title", "institution", "references", "source", "history",
           "comment", "instrument_name", "site_name", "scan_name", "time_coverage_start",
           "time_coverage_end")
FIELDS = {"VEL": "V", "SNR": "SNR", "DSME": "DSME"}
UNITS = {"VEL": "m/s", "SNR": "dB", "DSME": "degrees"}
VARIABLE_TYPES = {
    "volume_number": ("i4", ()), "time_coverage_start": ("S1", ("string_length",)),
    "time_coverage_end": ("S1", ("string_length",)), "latitude": ("f8", ()),
    "longitude": ("f8", ()), "altitude": ("f8", ()), "sweep_number": ("i4", ("sweep",)),
    "sweep_mode": ("S1", ("sweep", "string_length")), "fixed_angle": ("f8", ("sweep",)),
    "sweep_start_ray_index": ("i4", ("sweep",)), "sweep_end_ray_index": ("i4", ("sweep",)),
    "time": ("f8", ("time",)), "range": ("f8", ("range",)), "azimuth": ("f8", ("time",)),
    "elevation": ("f8", ("time",)),
}


class Checker(Problems):
    def close(self, values, expected, what, tolerance=TOLERANCE):
        values = np.asarray(values, dtype=np.float64)
        expected = np.asarray(expected, dtype=np.float64)
        self.check(values.shape == expected.shape
                   and np.all(np.abs(values - expected) <= tolerance),
                   f"{what} differs")


def check_file(c, case):
    rays, ranges = case["rays"], case["ranges"]
    site, scan = case["site"], case["scan"]
    with netCDF4.Dataset(case["cfradial"]) as nc:
        c.check(nc.data_model == "NETCDF4", f"the file is {nc.data_model}")
        for name in GLOBALS:
            c.check(isinstance(getattr(nc, name, None), str), f"global attribute {name} is no text")
        c.check(getattr(nc, "Conventions", "").startswith("CF/Radial"),
                "Conventions is not CF/Radial")
        c.check(getattr(nc, "version", "") == "1.4", "version is not 1.4")
        c.check(getattr(nc, "instrument_name", "") == site["name"],
                "instrument_name is not the site")
        c.check(getattr(nc, "site_name", "") == site["name"], "site_name is not the site")
        dims = {name: len(d) for name, d in nc.dimensions.items()}
        c.check(dims.get("time") == len(rays) and dims.get("range") == len(ranges)
                and dims.get("sweep") == 1, f"dimensions {dims}")
        for name, (kind, dimensions) in VARIABLE_TYPES.items():
            if c.check(name in nc.variables, f"no variable {name}"):
                v = nc.variables[name]
                c.check(v.dtype == np.dtype(kind) and v.dimensions == dimensions,
                        f"{name} is {v.dtype} {v.dimensions}, not {kind} {dimensions}")
        start_text = getattr(nc, "time_coverage_start", "")
        start_variable = nc.variables["time_coverage_start"][:].tobytes().rstrip(b"\0").decode()
        c.check(start_variable == start_text,
                "the time_coverage_start variable differs from the attribute")
        c.check(nc.variables["time"].units == "seconds since " + start_text,
                f"time units {nc.variables['time'].units!r}")
        c.check(nc.variables["range"].meters_to_center_of_first_gate == ranges[0],
                "meters_to_center_of_first_gate is not the first range")
        c.check(nc.variables["range"].meters_between_gates == scan["range_step"],
                "meters_between_gates is not the range step")
        for name in FIELDS:
            if not c.check(name in nc.variables, f"no field {name}"):
                continue
            v = nc.variables[name]
            c.check(v.dtype == np.int16 and v.dimensions == ("time", "range"),
                    f"{name} is {v.dtype} {v.dimensions}")
            for attribute, kind in (("scale_factor", np.float64), ("add_offset", np.float64),
                                    ("_FillValue", np.int16)):
                value = getattr(v, attribute, None)
                c.check(value is not None and np.asarray(value).dtype == kind,
                        f"{name}.{attribute} is not {np.dtype(kind)}")
            c.check(getattr(v, "units", None) == UNITS[name], f"{name} units")
            c.check(isinstance(getattr(v, "long_name", None), str), f"{name} has no long_name")
            filters = v.filters()
            c.check(filters.get("zlib") and filters.get("shuffle") and v.chunking() != "contiguous",
                    f"{name} is not in shuffled, deflated chunks: {filters}")
        c.check(getattr(nc.variables.get("VEL"), "standard_name", None)
                == "radial_velocity_of_scatterers_away_from_instrument", "VEL standard_name")


def table_of(case, field):
    shape = (len(case["rays"]), len(case["ranges"]))
    table = np.fromfile(case["table"][field], dtype="<f8").reshape(shape)
    return table, table == case["no_data"]


def check_scaled_values(c, case):
    """The fields as netCDF4 scales them (with the type of scale_factor, float64)."""
    with netCDF4.Dataset(case["cfradial"]) as nc:
        for name, field in FIELDS.items():
            values = nc.variables[name][:]
            table, none = table_of(case, field)
            c.check(values.dtype == np.float64, f"netCDF4 scales {name} to {values.dtype}")
            c.check(np.array_equal(np.ma.getmaskarray(values), none),
                    f"{name}: netCDF4 masks other bins than the table's no-data bins")
            error = np.abs(np.ma.getdata(values)[~none] - table[~none])
            c.check(error.size == 0 or error.max() <= TOLERANCE,
                    f"{name}: values differ by up to {error.max() if error.size else 0}")


def check_values(c, case):
    """The fields, times and coordinates as xarray's CF decoding gives them."""
    rays, ranges = case["rays"], case["ranges"]
    nrays = len(rays)
    site, scan = case["site"], case["scan"]
    with xr.open_dataset(case["cfradial"], engine="netcdf4", mask_and_scale=True,
                         decode_times=True) as ds:
        for name, field in FIELDS.items():
            # xarray 2023.01 (Debian 12's) masks a packed short into float32 before it scales,
            # so its values are the file's rounded to float32.
            values = ds[name].values
            table, none = table_of(case, field)
            c.check(np.array_equal(np.isnan(values), none),
                    f"{name}: xarray masks other bins than the table's no-data bins")
            expected = table[~none]
            offset = abs(ds[name].encoding["add_offset"])
            bound = 4 * np.finfo(values.dtype).eps * (np.abs(expected) + offset + 1.0)
            error = np.abs(values[~none].astype(np.float64) - expected)
            c.check(np.all(error <= bound), f"{name}: xarray's values differ by up to "
                    f"{error.max() if error.size else 0}")
        centres = [r["start_ns"] + (max(r["start_ns"], r["end_ns"]) - r["start_ns"]) // 2
                   for r in rays]
        times = ds["time"].values.astype("datetime64[ns]").astype(np.int64)
        c.check(np.all(np.abs(times - np.array(centres)) <= TIME_TOLERANCE_NS),
                "ray times are not the rays' centres")
        c.close(ds["azimuth"].values, [r["azimuth"][1] for r in rays], "azimuth")
        c.close(ds["elevation"].values, [r["elevation"][1] for r in rays], "elevation")
        c.close(ds["range"].values, ranges, "range")
        c.close([ds["latitude"].item(), ds["longitude"].item(), ds["altitude"].item()],
                [site["latitude"], site["longitude"], site["altitude"]], "the site's position")
        mode = ds["sweep_mode"].values[0]
        mode = mode.decode() if isinstance(mode, bytes) else str(mode)
        expected_mode = "rhi" if case["mode"] == "RHI" else "azimuth_surveillance"
        c.check(mode == expected_mode, f"sweep_mode is {mode!r}, not {expected_mode!r}")
        c.close(ds["fixed_angle"].values, [scan["fixed_angle"]], "fixed_angle")
        c.check(int(ds["sweep_number"].values[0]) == 0, "sweep_number")
        c.check(int(ds["sweep_start_ray_index"].values[0]) == 0
                and int(ds["sweep_end_ray_index"].values[0]) == nrays - 1,
                "the sweep's ray indices")


def check_case(case):
    c = Checker(case["name"])
    check_file(c, case)
    check_scaled_values(c, case)
    check_values(c, case)
    return c.problems


if __name__ == "__main__":
    sys.exit(run("read_cfradial", check_case))
