# SPDX-License-Identifier: Apache-2.0
"""The DM read in pure Python (requests, protobuf, lz4, numpy), as a user without kd_dm would
write it: the benchmark's yardstick for kd_dm.Session.fetch. Gives the same Datasets as
Session.fetch, value for value.

The protobuf modules are generated from specs/acqmsg/*.proto by protoc at run time (see
generate_modules); nothing generated is kept.
"""

import importlib
import pathlib
import subprocess
import sys

import lz4.block
import numpy
import requests
import xarray

SPECS = pathlib.Path(__file__).resolve().parents[2] / "specs" / "acqmsg"
MOMENT_PATH = "/zenda-dm/api/v2/volumes/{volume}/sweeps/{sweep}/moments/{moment}"
FIELD_ATTRS = {
    "VRADH": {"standard_name": "radial_velocity_of_scatterers_away_from_instrument",
              "long_name": "radial velocity of scatterers away from instrument", "units": "m/s"},
    "DSME": {"long_name": "direction of the horizontal wind (the DM's moment DSME)",
             "units": "degrees"},
    "SNRH": {"long_name": "signal to noise ratio", "units": "dB"},
}


def generate_modules(folder):
    """Generates the schema's Python modules into `folder` and imports comp_sweep_pb2."""
    protos = sorted(str(p.name) for p in SPECS.glob("*.proto"))
    subprocess.run(["protoc", f"--python_out={folder}", f"-I{SPECS}", *protos], check=True,
                   stderr=subprocess.DEVNULL)
    sys.path.insert(0, str(folder))
    return importlib.import_module("comp_sweep_pb2")


class PureClient:
    """Fetches volumes one moment reply after the other over one keep-alive connection."""

    def __init__(self, url, schema):
        self.url = url.rstrip("/")
        self.http = requests.Session()
        self.schema = schema

    def _sweep(self, volume, moment, count):
        reply = self.http.get(self.url + MOMENT_PATH.format(
            volume=volume["id"], sweep=volume["sweep_id"], moment=moment), timeout=30)
        reply.raise_for_status()
        sweep = self.schema.Sweep()
        sweep.ParseFromString(reply.content)
        buffer = sweep.sweep_moment[0].data
        raw = lz4.block.decompress(buffer.data, uncompressed_size=buffer.uncompressed_size)
        return sweep, numpy.frombuffer(raw, "<u2", count=count)

    @staticmethod
    def _centre(interval, wrap):
        if interval.HasField("between"):
            return interval.between
        span = interval.stop - interval.start
        if wrap and span < 0:
            span += 360.0
        centre = interval.start + span / 2
        return centre % 360.0 if wrap else centre

    def fetch(self, site, scan, volume):
        """The Dataset of one volume (dicts as the benchmark passes them)."""
        rays, bins = scan["rays"], scan["bins"]
        count = rays * bins
        v_sweep, v = self._sweep(volume, "V", count)
        _, dsme = self._sweep(volume, "DSME", count)
        _, snr = self._sweep(volume, "SNR", count)
        valued = v != 0
        values = {
            "VRADH": numpy.where(valued, (v - 32768.0) / 100.0, numpy.nan),
            "DSME": numpy.where(valued, 360.0 * ((dsme - 1.0) / 65534), numpy.nan),
            "SNRH": (32.0 + (snr - 32768.0) / 100.0) / 2 - 32.0 - 8,
        }
        ray_list = v_sweep.ray[:rays]
        azimuth = numpy.array([self._centre(r.az_range, True) for r in ray_list])
        elevation = numpy.array([self._centre(r.el_range, False) if r.HasField("el_range")
                                 else scan["fixed_angle"] for r in ray_list])
        start = numpy.array([r.start_time.esec * 10**9 + r.start_time.usec * 1000
                             for r in ray_list], numpy.int64)
        end = numpy.array([r.end_time.esec * 10**9 + r.end_time.usec * 1000 for r in ray_list],
                          numpy.int64)
        ranges = scan["range_step"] * numpy.arange(bins, dtype=numpy.float64) + scan["range_start"]
        dims = ("azimuth", "range")
        coords = {
            "azimuth": ("azimuth", azimuth, {"units": "degrees"}),
            "elevation": ("azimuth", elevation, {"units": "degrees"}),
            "time": ("azimuth", (start + (end - start) // 2).view("datetime64[ns]")),
            "range": ("range", ranges, {"units": "meters"}),
            "latitude": site["latitude"],
            "longitude": site["longitude"],
            "altitude": site["altitude"],
        }
        data_vars = {name: (dims, values[name].reshape(rays, bins), FIELD_ATTRS[name])
                     for name in FIELD_ATTRS}
        return xarray.Dataset(data_vars, coords, {"site": site["name"], "scan": scan["name"],
                                                  "volume_id": volume["id"]})
