#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The standards' checker catches what a file lacks or holds wrongly: small files made here with
h5py and netCDF4, each with known faults, against the problems the checker must report."""
import os
import sys
import tempfile

import h5py
import netCDF4
import numpy as np

import check_standard_file


def odim_file(path, faults):
    """A one-dataset PVOL meeting the list, but for `faults`."""
    def string(obj, name, value):
        obj.attrs.create(name, np.bytes_(value))

    with h5py.File(path, "w") as f:
        string(f, "Conventions", "ODIM_H5/V2_4")
        what, where, how = f.create_group("what"), f.create_group("where"), f.create_group("how")
        string(what, "object", "PVOL")
        string(what, "version", "H5rad 2.4")
        string(what, "date", "20240601")
        string(what, "time", "120000")
        string(what, "source", "PLC:Harrowfield" if "no node" in faults else "NOD:zzhar")
        for name, value in (("lon", 24.87), ("lat", 60.9), ("height", 139.0)):
            where.attrs[name] = value
        string(how, "simulated", "True")
        for name in ("frequency", "RXlossH", "RXlossV", "antgainH", "antgainV", "beamwH",
                     "beamwV", "radconstH", "radconstV", "NI"):
            if not (name == "NI" and "no NI" in faults):
                how.attrs[name] = 1.0
        how.attrs["scan_index"] = 1.0 if "real scan_index" in faults else np.int64(1)
        how.attrs["scan_count"] = np.int64(1000 if "scan_count 1000" in faults else 1)
        dataset = f.create_group("dataset1")
        d_what, d_where = dataset.create_group("what"), dataset.create_group("where")
        string(d_what, "product", "SCAN")
        for name, value in (("startdate", "20240601"), ("starttime", "120000"),
                            ("enddate", "20240601"), ("endtime", "120030")):
            string(d_what, name, value)
        d_where.attrs["elangle"] = 0.5
        for name in ("a1gate", "nbins", "nrays"):
            d_where.attrs[name] = np.int64(1)
        d_where.attrs["rstart"] = 0.0
        d_where.attrs["rscale"] = 250.0
        data = dataset.create_group("data1")
        data_what = data.create_group("what")
        string(data_what, "quantity", "VRADH")
        for name in ("gain", "offset", "nodata", "undetect"):
            data_what.attrs[name] = 1.0
        if "no data" not in faults:
            data.create_dataset("data", data=np.zeros((1, 1), dtype="<u2"))


def cfradial_file(path, faults):
    """A one-sweep CfRadial file meeting the list, but for `faults`."""
    with netCDF4.Dataset(path, "w") as nc:
        for name in ("Conventions", "title", "institution", "references", "source", "history",
                     "comment", "instrument_name"):
            if not (name == "history" and "no history" in faults):
                nc.setncattr(name, "x")
        nc.createDimension("time", 2)
        nc.createDimension("range", 3)
        nc.createDimension("sweep", 1)
        nc.createDimension("string_length", 32)

        def variable(name, kind, dims, units=None, standard_name=None):
            v = nc.createVariable(name, kind, dims)
            if units:
                v.units = units
            if standard_name:
                v.standard_name = standard_name
            return v

        for name in ("time_coverage_start", "time_coverage_end"):
            variable(name, "S1", ("string_length",))
        variable("time", "f8", ("time",), "seconds since 2024-06-01T12:00:00Z", "time")
        rng = variable("range", "f8", ("range",), "meters", "projection_range_coordinate")
        rng.spacing_is_constant = "true"
        rng.meters_to_center_of_first_gate = 125.0
        rng.axis = "radial_range_coordinate"
        variable("azimuth", "f8", ("time",), "degrees", "ray_azimuth_angle")
        variable("elevation", "f8", ("time",), "degrees", "ray_elevation_angle")
        variable("latitude", "f8", (), "degrees_north", "latitude")
        variable("longitude", "f8", (), "degrees_east", "longitude")
        variable("altitude", "f8", (), "meters", "altitude")
        variable("sweep_number", "i4", ("sweep",))
        variable("sweep_mode", "S1", ("sweep", "string_length"))
        variable("fixed_angle", "f8", ("sweep",), "degrees",
                 None if "fixed_angle unnamed" in faults else "target_fixed_angle")
        variable("sweep_start_ray_index", "i4", ("sweep",))
        variable("sweep_end_ray_index", "i4", ("sweep",))
        variable("nyquist_velocity", "f8", ("time",),
                 "knots" if "nyquist in knots" in faults else "m s-1",
                 "unambiguous_doppler_velocity")
        variable("n_samples", "f8" if "real n_samples" in faults else "i4", ("time",), None,
                 "number_of_samples_used_to_compute_moments")


CASES = [
    ("a sound ODIM_H5 file", odim_file, set(), []),
    ("ODIM_H5 faults", odim_file, {"no node", "no NI", "real scan_index", "scan_count 1000",
                                   "no data"},
     ["/what/source: 'PLC:Harrowfield' does not match",
      "how/NI: missing for dataset1",
      "/how/scan_index: integer expected, found float",
      "/how/scan_count: 1000 is outside >0&&<=999",
      "/dataset1/data1/data: missing dataset"]),
    ("a sound CfRadial file", cfradial_file, set(), []),
    ("CfRadial faults", cfradial_file, {"no history", "fixed_angle unnamed", "nyquist in knots",
                                        "real n_samples"},
     ["global attribute history: missing",
      "variable fixed_angle: standard_name 'target_fixed_angle' expected, found None",
      "variable nyquist_velocity: units 'm s-1|meters per second|meters/second' expected, "
      "found 'knots'",
      "variable n_samples: int expected, found float64"]),
]


def main():
    failures = []
    with tempfile.TemporaryDirectory() as directory:
        for name, make, faults, expected in CASES:
            path = os.path.join(directory, "f" + (".h5" if make is odim_file else ".nc"))
            make(path, faults)
            found = check_standard_file.problems(path)
            unmatched = [e for e in expected if not any(p.startswith(e) for p in found)]
            extra = [p for p in found if not any(p.startswith(e) for e in expected)]
            if unmatched or extra:
                failures.append(f"{name}: not reported {unmatched}; reported besides {extra}")
            os.remove(path)
    for failure in failures:
        print(failure)
    if not failures:
        print(f"checker_test: {len(CASES)} files judged as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
