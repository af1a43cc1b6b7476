# SPDX-License-Identifier: Apache-2.0
"""kd_dm.open_volumes: many volumes of one scan as one lazy, Dask-backed Dataset."""

import numbers
import operator

import numpy

from ._errors import InvalidArgumentError
from ._session import Session

#: What one chunk of a variable holds at most when `chunks` is not given: about 64 MiB.
_CHUNK_BYTES = 64 << 20

# The per-ray arrays a chunk delivers besides the fields: name, dtype.
_RAY_ARRAYS = (("time", "datetime64[ns]"), ("elevation", "float64"), ("ray_azimuth", "float64"))


def grid_rows(rays, volume):
    """The ray of each row of open_volumes' azimuth grid (numpy intp) for a sweep's
    ray_arrays(): its rays by centre azimuth (ray_order), row i nominally centred at
    (i + 0.5) * 360 / rays. Raises InvalidArgumentError when a ray lies a row width or more
    from its row's nominal centre: a sector scan, a gap or repeated azimuths do not stack."""
    from ._dataset import ray_order

    rows = ray_order(rays, "azimuth")
    width = 360.0 / max(len(rows), 1)
    nominal = (numpy.arange(len(rows)) + 0.5) * width
    offset = numpy.abs((rays["azimuth"][rows] - nominal + 180.0) % 360.0 - 180.0)
    off_grid = numpy.flatnonzero(offset >= width)
    if len(off_grid):
        row = int(off_grid[0])
        raise InvalidArgumentError(
            f"volume {volume.id} of scan {volume.scan.name!r} does not fit open_volumes' "
            f"azimuth grid: its ray {row} by azimuth is centred at "
            f"{rays['azimuth'][rows][row]:.2f} degrees, row {row} at {nominal[row]:.2f}; "
            "a sector scan, a gap or repeated azimuths cannot be stacked")
    return rows


def fetch_chunk(url, options, volumes):
    """The arrays of one chunk: for each name of FIELDS, volumes x rays x bins, and for each of
    _RAY_ARRAYS, volumes x rays; every sweep's rays in the rows of the azimuth grid
    (grid_rows). Runs where Dask runs it (a worker, for dask.distributed)."""
    from ._dataset import FIELDS, ray_times

    scan = volumes[0].scan
    shape = (len(volumes), scan.rays, scan.bins)
    chunk = {name: numpy.empty(shape) for name in FIELDS}
    chunk.update({name: numpy.empty(shape[:2], dtype) for name, dtype in _RAY_ARRAYS})
    with Session(url, **options) as dm:
        for i, sweep in enumerate(dm.sweeps(volumes)):
            rays = sweep.ray_arrays()
            rows = grid_rows(rays, volumes[i])
            for name, (moment, _) in FIELDS.items():
                chunk[name][i] = sweep.values(moment)[rows]
            chunk["time"][i] = ray_times(rays)[rows]
            chunk["elevation"][i] = rays["elevation"][rows]
            chunk["ray_azimuth"][i] = rays["azimuth"][rows]
    return chunk


def _requested_volumes_per_chunk(chunks):
    """The volumes per chunk that `chunks` (open_volumes' argument) asks for; None for the
    automatic size."""
    if isinstance(chunks, dict):
        unknown = set(chunks) - {"volume_time"}
        if unknown:
            raise InvalidArgumentError(f"chunks can only divide volume_time (a chunk holds "
                                       f"whole sweeps), not {sorted(unknown)}")
        chunks = chunks.get("volume_time", "auto")
    if chunks is None or chunks == "auto":
        return None
    if isinstance(chunks, bool) or not isinstance(chunks, (numbers.Integral, str)):
        raise TypeError(f"chunks must be an int, a dict, 'auto' or None, not "
                        f"{type(chunks).__name__}")
    if isinstance(chunks, str) or chunks < 1:
        raise InvalidArgumentError(f"chunks must be a number of volumes (>= 1), "
                                   f"{{'volume_time': n}}, 'auto' or None, not {chunks!r}")
    return int(chunks)


def _volumes_per_chunk(requested, scan):
    """The volumes per chunk asked for, else as many as make about _CHUNK_BYTES a variable."""
    return requested or max(1, _CHUNK_BYTES // (8 * max(1, scan.rays * scan.bins)))


def _dask_arrays(url, options, volumes, per_chunk, scan):
    """The Dask arrays of every name of FIELDS and _RAY_ARRAYS: one task fetches a chunk's
    volumes once, and each array's block picks its part of that."""
    import dask.array
    from dask.base import tokenize

    from ._dataset import FIELDS
    from dask.highlevelgraph import HighLevelGraph

    groups = [volumes[i:i + per_chunk] for i in range(0, len(volumes), per_chunk)]
    token = tokenize(url, sorted(options.items()), [v.id for v in volumes], per_chunk,
                     scan)
    fetch_name = f"kd_dm-fetch-{token}"
    fetch_layer = {(fetch_name, i): (fetch_chunk, url, options, group)
                   for i, group in enumerate(groups)}
    counts = tuple(len(group) for group in groups)
    arrays = {}
    for name, dtype, rest in [(n, "float64", (scan.rays, scan.bins)) for n in FIELDS] + [
            (n, dtype, (scan.rays,)) for n, dtype in _RAY_ARRAYS]:
        array_name = f"kd_dm-{name}-{token}"
        zeros = (0,) * len(rest)
        layer = {(array_name, i, *zeros): (operator.getitem, (fetch_name, i), name)
                 for i in range(len(groups))}
        graph = HighLevelGraph({fetch_name: fetch_layer, array_name: layer},
                               {fetch_name: set(), array_name: {fetch_name}})
        chunks = (counts, *((size,) for size in rest))
        arrays[name] = dask.array.Array(graph, array_name, chunks, dtype=numpy.dtype(dtype),
                                        meta=numpy.empty((0,) * (1 + len(rest)), dtype))
    return arrays


def open_volumes(url, site, scan, start, end, *, chunks=None, **session_options):
    """The volumes of `scan` acquired from `start` up to, not including, `end` as one lazy
    xarray.Dataset stacked over volume time, its arrays Dask arrays whose chunks fetch their
    volumes when they are computed: with a dask.distributed Client, on the cluster's workers.

    Args:
        url: the DM's base URL, as for kd_dm.Session; every worker must reach it.
        site, scan: names or records (kd_dm.Site, kd_dm.Scan) of a PPI scan.
        start, end: as for Session.volumes().
        chunks: volumes per chunk along volume_time, as an int or {"volume_time": n}; None or
            "auto" for chunks of about 64 MiB per variable. A chunk always holds whole sweeps.
        session_options: timeout, connect_timeout, stall_timeout, deadline, retries,
            parallel, headers, site_info, as for kd_dm.Session, for the Session that lists
            the volumes here and each chunk's.

    The Dataset has the dimensions volume_time x azimuth x range; the coordinates volume_time
    (each volume's acquisition start), volume_id, azimuth, range, latitude, longitude,
    altitude, sweep_mode, sweep_fixed_angle, and, per volume and row, time (the ray's centre),
    elevation and ray_azimuth (the ray's own centre azimuth); the variables VRADH, DSME and
    SNRH as Session.fetch() gives them. With site_info, the site's antenna parameters from
    its entry (radar_beam_width_h, ...) as scalars; the DM's radar parameters, which may
    change from volume to volume, are those of Session.fetch()'s Datasets.

    The DM's rays start anywhere, so rows are aligned across volumes by the rule of
    Session.fetch(order="azimuth"): each sweep's rays sorted by centre azimuth, 0 to 360
    degrees. Row i is each volume's i-th ray; the azimuth coordinate is the row's nominal
    centre, (i + 0.5) * 360 / rays, a monotonic index; each volume's own centres are in
    ray_azimuth.

    The scan programme fixes rays, bins and ranges for all its volumes. A volume whose sweep
    does not match them (fewer rays, another number of bins) fails to decode, and a sweep
    whose rays do not fit the grid (a ray centred a row width or more from its row's nominal
    centre: a sector scan, a gap, repeated azimuths) cannot be stacked: computing the chunk
    that holds it raises kd_dm.MalformedReplyError or kd_dm.InvalidArgumentError, naming the
    volume, as does any other failure of a volume's fetch. Volumes are listed when
    open_volumes is called; a volume the DM adds later is not in the Dataset.
    """
    import xarray

    from ._dataset import _ATTRS, FIELDS, site_coords, site_parameter_coords

    requested = _requested_volumes_per_chunk(chunks)
    with Session(url, **session_options) as dm:
        site = dm.site(site)
        scan = dm.scan(site, scan)
        if scan.mode != "PPI":
            raise InvalidArgumentError(f"scan {scan.name!r} is a {scan.mode} scan: open_volumes "
                                       "stacks PPI sweeps on a fixed azimuth grid")
        volumes = dm.volumes(site, scan, start, end)
        options = dm._options_for_workers()
    per_chunk = _volumes_per_chunk(requested, scan)
    dims = ("volume_time", "azimuth", "range")
    if volumes:
        arrays = _dask_arrays(url, options, volumes, per_chunk, scan)
    else:
        arrays = {name: numpy.empty((0, scan.rays, scan.bins)) for name in FIELDS}
        arrays.update({name: numpy.empty((0, scan.rays), dtype) for name, dtype in _RAY_ARRAYS})
    range_attrs = dict(_ATTRS["range"], meters_to_center_of_first_gate=scan.range_start,
                       meters_between_gates=scan.range_step)
    azimuth_attrs = dict(_ATTRS["azimuth"],
                         comment="nominal centre of the row: row i holds each volume's i-th ray by "
                         "centre azimuth")
    coords = {
        "volume_time": xarray.Variable(
            ("volume_time",), numpy.array([v.start for v in volumes], "datetime64[ns]"),
            {"long_name": "acquisition start of the volume"}),
        "volume_id": xarray.Variable(("volume_time",),
                                     numpy.array([v.id for v in volumes], dtype=object)),
        "azimuth": xarray.Variable(("azimuth",),
                                   (numpy.arange(scan.rays) + 0.5) * (360.0 / max(scan.rays, 1)),
                                   azimuth_attrs),
        "range": xarray.Variable(
            ("range",), scan.range_step * numpy.arange(scan.bins, dtype="float64") +
            scan.range_start, range_attrs),
        "time": xarray.Variable(dims[:2], arrays["time"], _ATTRS["time"]),
        "elevation": xarray.Variable(dims[:2], arrays["elevation"], _ATTRS["elevation"]),
        "ray_azimuth": xarray.Variable(dims[:2], arrays["ray_azimuth"], dict(
            _ATTRS["azimuth"], long_name="centre azimuth of the volume's ray in this row")),
        "sweep_mode": xarray.Variable((), "azimuth_surveillance"),
        "sweep_fixed_angle": xarray.Variable((), scan.fixed_angle, {"units": "degrees"}),
        **site_coords(site),
        **site_parameter_coords(site, options["site_info"]),
    }
    data_vars = {name: xarray.Variable(dims, arrays[name], dict(attrs))
                 for name, (_, attrs) in FIELDS.items()}
    attrs = {"site": site.name, "site_id": site.id, "scan": scan.name, "scan_id": scan.id,
             "instrument_name": site.name, "dm_url": url}
    return xarray.Dataset(data_vars, coords, attrs)
