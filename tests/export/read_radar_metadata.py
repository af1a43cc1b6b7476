#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Reads the radar's and the site's metadata back from ODIM_H5 (h5py) and CfRadial (netCDF4)
files and compares it with what dm-emulator sent (emulator_world.py, from docs/emulator.md)
and with the site information entry the file was written with; checks each file against its
standard's own list (tests/standards), where the ODIM_H5 file may lack exactly the mandatory
attributes UnfilledAttributes named. A site whose DM sends no radar parameters must leave no
trace of them.

    read_radar_metadata.py EXPECTED_JSON

EXPECTED_JSON is read_odim.py's, whose cases here also hold "site_information" (the entry, or
null) and "unfilled_odim". Prints one line per problem and exits 1 when there is any."""
import math
import os
import sys

import h5py
import netCDF4
import numpy as np

from emulator_world import (NYQUIST_TOLERANCE, PROGRAMMES, RADARS, RANGE_TOLERANCE, per_ray,
                            rates)
from readback import Problems, run

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standards"))
import check_standard_file  # noqa: E402

SOURCE_ORDER = ("NOD", "WMO", "WIGOS", "RAD", "PLC", "ORG", "CTY", "CMT")
# What ODIM_H5 files hold of the DM's radar parameters, and CfRadial's variables of them.
ODIM_DM_ATTRIBUTES = ("NI", "pulsewidth", "highprf", "lowprf", "Vsamples", "nsampleH",
                      "nsampleV")
SPEED_OF_LIGHT = 299792458.0
CFRADIAL_DM_VARIABLES = ("pulse_width", "prt_mode", "prt", "prt_ratio", "polarization_mode",
                         "nyquist_velocity", "unambiguous_range", "n_samples",
                         "r_calib_xmit_power_h", "r_calib_xmit_power_v", "r_calib_noise_hc",
                         "r_calib_noise_vc")
SITE_FACTS = {"beamwH": "beam_width_h", "beamwV": "beam_width_v",
              "antgainH": "antenna_gain_h", "antgainV": "antenna_gain_v",
              "RXlossH": "rx_loss_h", "RXlossV": "rx_loss_v",
              "TXlossH": "tx_loss_h", "TXlossV": "tx_loss_v"}
CFRADIAL_SITE_FACTS = {"radar_antenna_gain_h": "antenna_gain_h",
                       "radar_antenna_gain_v": "antenna_gain_v",
                       "radar_beam_width_h": "beam_width_h", "radar_beam_width_v": "beam_width_v"}


class Checker(Problems):
    def near(self, value, expected, tolerance, what):
        ok = value is not None and abs(float(value) - expected) <= tolerance
        return self.check(ok, f"{what} is {value!r}, not {expected!r} (within {tolerance})")

    def absent(self, container, name, what):
        return self.check(name not in container, f"{what} {name} is there, but nothing gave it")


def text(value):
    if isinstance(value, np.ndarray):
        value = value.tobytes()
    return value.rstrip(b"\0").decode() if isinstance(value, bytes) else str(value)


def expected_source(case):
    entry = case["site_information"]
    given = dict(entry.get("source", {})) if entry else {}
    given.setdefault("PLC", case["site"]["name"])
    return ",".join(f"{key}:{given[key].replace(',', ' ')}" for key in SOURCE_ORDER
                    if key in given)


def problem_key(problem):
    """The attribute a problem of the ODIM_H5 list is about, as UnfilledAttributes names it."""
    if problem.startswith("how/"):
        return problem.split(":")[0]
    if problem.startswith("/what/source:"):
        return "what/source NOD"
    return problem


def sent(case):
    """What the emulator sent for the case's site and programme: (radar, programme), each None
    where it sent none (or the record was built by the test)."""
    if not case["from_emulator"]:
        return None, None
    key = (case["site"]["name"], case["scan"]["name"])
    return RADARS.get(key[0]), PROGRAMMES.get(key)


def merged(case):
    """The radar's figures as the DM sent them, the site information filling gaps."""
    radar = sent(case)[0]
    entry = case["site_information"] or {}
    figures = dict(radar) if radar else {}
    if "frequency" not in figures and "frequency" in entry:
        figures["frequency"] = entry["frequency"]
    if "radconst" not in figures and ("radar_constant_h" in entry or "radar_constant_v" in entry):
        figures["radconst"] = (entry.get("radar_constant_h"), entry.get("radar_constant_v"))
    return figures


def check_odim(c, case):
    problems = {problem_key(p) for p in check_standard_file.problems(case["odim"])}
    c.check(problems == set(case["unfilled_odim"]),
            f"ODIM_H5 list: the file lacks {sorted(problems)}, "
            f"UnfilledAttributes says {sorted(case['unfilled_odim'])}")
    entry = case["site_information"]
    figures = merged(case)
    radar, programme = sent(case)
    with h5py.File(case["odim"], "r") as f:
        source = text(f["what"].attrs["source"])
        c.check(source == expected_source(case),
                f"what/source is {source!r}, not {expected_source(case)!r}")
        c.check(case["site"]["id"] not in source, "what/source holds the DM's site id")
        how, dataset_how = f["how"].attrs, f["dataset1/how"].attrs
        for name, member in SITE_FACTS.items():
            if entry and member in entry:
                c.near(how.get(name), entry[member], 1e-12, f"how/{name}")
            else:
                c.absent(how, name, "how/")
        if entry and "simulated" in entry:
            c.check(text(how.get("simulated", b"")) == ("True" if entry["simulated"] else "False"),
                    "how/simulated differs from the site information")
        else:
            c.absent(how, "simulated", "how/")
        if entry and "nominal_power" in entry:
            c.near(how.get("nomTXpower"), entry["nominal_power"] / 1e3, 1e-9, "how/nomTXpower")
        c.check(int(dataset_how.get("scan_index", 0)) == 1
                and int(dataset_how.get("scan_count", 0)) == 1, "scan_index / scan_count")
        if "frequency" in figures:
            c.near(dataset_how.get("frequency"), figures["frequency"], 1e-3, "how/frequency")
            c.near(dataset_how.get("wavelength"), SPEED_OF_LIGHT / figures["frequency"] * 100,
                   1e-9, "how/wavelength (cm)")
        else:
            c.absent(dataset_how, "frequency", "dataset1/how/")
            c.absent(dataset_how, "wavelength", "dataset1/how/")
        for name, k in (("radconstH", 0), ("radconstV", 1)):
            if "radconst" in figures and figures["radconst"][k] is not None:
                c.near(dataset_how.get(name), figures["radconst"][k], 1e-9, f"how/{name}")
            else:
                c.absent(dataset_how, name, "dataset1/how/")
        if programme is None or radar is None:
            for name in ODIM_DM_ATTRIBUTES:
                c.absent(dataset_how, name, "dataset1/how/")
            return
        c.near(dataset_how.get("NI"), programme["nyquist"], NYQUIST_TOLERANCE, "how/NI")
        c.near(dataset_how.get("pulsewidth"), programme["pulse_width"] * 1e6, 1e-9,
               "how/pulsewidth (microseconds)")
        high, low = rates(programme)
        c.near(dataset_how.get("highprf"), high, 1e-6, "how/highprf")
        c.near(dataset_how.get("lowprf"), low, 1e-6, "how/lowprf")
        if isinstance(programme["n_samples"], int):
            c.check(int(dataset_how.get("Vsamples", -1)) == programme["n_samples"],
                    "how/Vsamples is not the pulses per ray")
        else:
            c.absent(dataset_how, "Vsamples", "dataset1/how/ (the sweep sends no pulse count)")


def check_cfradial(c, case):
    for problem in check_standard_file.problems(case["cfradial"]):
        c.check(False, f"CfRadial list: {problem}")
    entry = case["site_information"]
    figures = merged(case)
    radar, programme = sent(case)
    rays = len(case["rays"])
    with netCDF4.Dataset(case["cfradial"]) as nc:
        nc.set_auto_mask(False)
        variables = nc.variables
        for name, value in (("instrument_type", "radar"), ("platform_type", "fixed"),
                            ("primary_axis", "axis_z")):
            c.check(name in variables and text(variables[name][:]) == value,
                    f"{name} is not {value!r}")
        minutes = math.floor(case["volume"]["started_ns"] / 60e9)
        c.check(int(variables["volume_number"][...]) == minutes,
                "volume_number is not the start in minutes since 1970")
        dsme = variables["DSME"]
        c.check("standard_name" not in dsme.ncattrs() and dsme.units == "degrees"
                and "DSME" in dsme.long_name and "360" in dsme.long_name,
                "DSME is not described as the DM's DSME moment in degrees 0-360")
        for name, member in CFRADIAL_SITE_FACTS.items():
            if entry and member in entry:
                c.near(variables[name][...] if name in variables else None, entry[member],
                       1e-12, name)
            else:
                c.absent(variables, name, "variable")
        if "frequency" in figures:
            c.near(variables["frequency"][0] if "frequency" in variables else None,
                   figures["frequency"], 1e-3, "frequency")
        else:
            c.absent(variables, "frequency", "variable")
        for name, k in (("r_calib_radar_constant_h", 0), ("r_calib_radar_constant_v", 1)):
            if "radconst" in figures and figures["radconst"][k] is not None:
                c.near(variables[name][0] if name in variables else None,
                       figures["radconst"][k], 1e-9, name)
            else:
                c.absent(variables, name, "variable")
        if programme is None or radar is None:
            for name in CFRADIAL_DM_VARIABLES:
                c.absent(variables, name, "variable")
            return
        for name, value in (("prt_mode", programme["prt_mode"]),
                            ("polarization_mode", radar["transmit"])):
            c.check(name in variables and text(variables[name][0]) == value,
                    f"{name} is not {value!r}")
        for name, k, figure in (("r_calib_noise_hc", 0, "noise"), ("r_calib_noise_vc", 1, "noise"),
                                ("r_calib_xmit_power_h", 0, "burst"),
                                ("r_calib_xmit_power_v", 1, "burst")):
            c.near(variables[name][0] if name in variables else None, radar[figure][k], 1e-9,
                   name)
        expected = {
            "nyquist_velocity": (per_ray(programme["nyquist"], rays), NYQUIST_TOLERANCE),
            "unambiguous_range": (per_ray(programme["unambiguous_range"], rays),
                                  RANGE_TOLERANCE),
            "pulse_width": (per_ray(programme["pulse_width"], rays), 1e-15),
            "n_samples": (per_ray(programme["n_samples"], rays), 0),
            "prt": (per_ray(programme.get("ray_prt", 1.0 / rates(programme)[0]), rays), 1e-12),
        }
        for name, (values, tolerance) in expected.items():
            if not c.check(name in variables, f"no variable {name}"):
                continue
            have = np.asarray(variables[name][:], dtype=np.float64)
            c.check(have.shape == (rays,)
                    and np.all(np.abs(have - np.asarray(values, dtype=np.float64)) <= tolerance),
                    f"{name} differs from the emulator's, ray by ray")


def check_case(case):
    c = Checker(case["name"])
    check_odim(c, case)
    check_cfradial(c, case)
    return c.problems


if __name__ == "__main__":
    sys.exit(run("read_radar_metadata", check_case))
