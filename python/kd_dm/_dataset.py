# SPDX-License-Identifier: Apache-2.0
"""Sweeps as xarray Datasets in the sweep layout of xradar and CfRadial 2."""

import numpy
import xarray
from xarray.backends import BackendArray
from xarray.core import indexing

from . import _core

#: The fields a fetch delivers: the Dataset's name, the DM's moment, and their attributes.
FIELDS = {
    "VRADH": ("V", {
        "standard_name": "radial_velocity_of_scatterers_away_from_instrument",
        "long_name": "radial velocity of scatterers away from instrument",
        "units": "m/s",
    }),
    "DSME": ("DSME", {
        # The DM does not say what its angle means: no standard name that would claim more.
        "long_name": "the DM's moment DSME, an angle in degrees from 0 to 360",
        "units": "degrees",
    }),
    "SNRH": ("SNR", {
        "long_name": "signal to noise ratio",
        "units": "dB",
    }),
}

_SWEEP_MODES = {"PPI": "azimuth_surveillance", "RHI": "rhi"}

_ATTRS = {
    "azimuth": {
        "standard_name": "ray_azimuth_angle",
        "long_name": "azimuth_angle_from_true_north",
        "units": "degrees",
        "axis": "radial_azimuth_coordinate",
    },
    "elevation": {
        "standard_name": "ray_elevation_angle",
        "long_name": "elevation_angle_from_horizontal_plane",
        "units": "degrees",
        "axis": "radial_elevation_coordinate",
    },
    "range": {
        "standard_name": "projection_range_coordinate",
        "long_name": "range_to_measurement_volume",
        "units": "meters",
        "axis": "radial_range_coordinate",
    },
    "time": {"standard_name": "time", "long_name": "time at the centre of each ray"},
    "latitude": {"standard_name": "latitude", "long_name": "latitude", "units": "degrees_north"},
    "longitude": {"standard_name": "longitude", "long_name": "longitude",
                  "units": "degrees_east"},
    "altitude": {"standard_name": "altitude", "long_name": "altitude", "units": "meters",
                 "positive": "up"},
    "x": {"standard_name": "projection_x_coordinate",
          "long_name": "metres east of the radar, along the ground", "units": "meters"},
    "y": {"standard_name": "projection_y_coordinate",
          "long_name": "metres north of the radar, along the ground", "units": "meters"},
    "z": {"long_name": "height above the radar (4/3 Earth radius model)", "units": "meters"},
    "gate_latitude": {"standard_name": "latitude", "long_name": "latitude of each gate",
                      "units": "degrees_north"},
    "gate_longitude": {"standard_name": "longitude", "long_name": "longitude of each gate",
                       "units": "degrees_east"},
}

_INSTRUMENT = "instrument_parameters"
_CALIBRATION = "radar_calibration"

#: The radar parameters a Dataset may carry, under CfRadial's names, and their attributes.
#: radar_beam_width_* and radar_antenna_gain_* come from a site information file; the others
#: from the DM's V reply, a site information file filling its gaps (docs/python.md).
RADAR_PARAMETERS = {
    "nyquist_velocity": {"long_name": "unambiguous doppler velocity", "units": "m/s",
                         "meta_group": _INSTRUMENT},
    "unambiguous_range": {"long_name": "unambiguous range", "units": "meters",
                          "meta_group": _INSTRUMENT},
    "n_samples": {"long_name": "number of samples used to compute moments",
                  "meta_group": _INSTRUMENT},
    "prt_mode": {"long_name": "transmit pulse mode", "options": "fixed, staggered, dual",
                 "meta_group": _INSTRUMENT},
    "prt": {"long_name": "pulse repetition time (the shortest)", "units": "seconds",
            "meta_group": _INSTRUMENT},
    "prt_ratio": {"long_name": "ratio of the pulse repetition times (shorter / longer)",
                  "meta_group": _INSTRUMENT},
    "pulse_width": {"long_name": "transmitter pulse width", "units": "seconds",
                    "meta_group": _INSTRUMENT},
    "frequency": {"long_name": "transmission frequency", "units": "s-1",
                  "meta_group": _INSTRUMENT},
    "polarization_mode": {"long_name": "polarization mode of the transmitter",
                          "options": "horizontal, vertical, hv_alt, hv_sim",
                          "meta_group": _INSTRUMENT},
    "radar_beam_width_h": {"long_name": "half power radar beam width horizontal channel",
                           "units": "degrees", "meta_group": "radar_parameters"},
    "radar_beam_width_v": {"long_name": "half power radar beam width vertical channel",
                           "units": "degrees", "meta_group": "radar_parameters"},
    "radar_antenna_gain_h": {"long_name": "nominal radar antenna gain horizontal channel",
                             "units": "dB", "meta_group": "radar_parameters"},
    "radar_antenna_gain_v": {"long_name": "nominal radar antenna gain vertical channel",
                             "units": "dB", "meta_group": "radar_parameters"},
    "radar_constant_h": {"long_name": "radar constant horizontal channel", "units": "dB",
                         "meta_group": _CALIBRATION},
    "radar_constant_v": {"long_name": "radar constant vertical channel", "units": "dB",
                         "meta_group": _CALIBRATION},
    "noise_hc": {"long_name": "calibrated radar receiver noise horizontal co-polar channel",
                 "units": "dBm", "meta_group": _CALIBRATION},
    "noise_vc": {"long_name": "calibrated radar receiver noise vertical co-polar channel",
                 "units": "dBm", "meta_group": _CALIBRATION},
    "current_noise_h": {"long_name": "receiver noise measured during the sweep, horizontal "
                        "channel (the DM's current noise)", "units": "dBm"},
    "current_noise_v": {"long_name": "receiver noise measured during the sweep, vertical "
                        "channel (the DM's current noise)", "units": "dBm"},
    "xmit_power_h": {"long_name": "transmit power horizontal channel at calibration (the DM's "
                     "calibration burst power)", "units": "dBm", "meta_group": _CALIBRATION},
    "xmit_power_v": {"long_name": "transmit power vertical channel at calibration (the DM's "
                     "calibration burst power)", "units": "dBm", "meta_group": _CALIBRATION},
}

# The site information file's members that are radar parameters: its name, the Dataset's.
_SITE_PARAMETERS = {"beam_width_h": "radar_beam_width_h", "beam_width_v": "radar_beam_width_v",
                    "antenna_gain_h": "radar_antenna_gain_h",
                    "antenna_gain_v": "radar_antenna_gain_v"}


def _parameter(name, dims, value, derived=False):
    attrs = dict(RADAR_PARAMETERS[name])
    if derived:
        attrs["comment"] = "derived from the pulse repetition and the frequency"
    return xarray.Variable(dims, value, attrs)


def _per_ray(name, values):
    """Per-ray values (float64, NaN where a ray has none) as one scalar where every ray has the
    same, else as they are; a count every ray has as integers."""
    if numpy.isnan(values).any():
        return values
    if name == "n_samples":
        values = values.astype("int64")
    return values[0] if bool((values == values[0]).all()) else values


def site_parameter_coords(site, site_info):
    """The antenna's parameters as scalar coordinates, from the entry of `site_info` (a
    SiteInformationFile or None) for `site`: what the entry does not give is not there."""
    information = site_info.find(site) if site_info is not None else None
    if information is None:
        return {}
    return {name: _parameter(name, (), information[member])
            for member, name in _SITE_PARAMETERS.items() if member in information}


def radar_coords(sweep, site, site_info, ray_dim):
    """The radar parameters of a decoded sweep as coordinates: the DM's (with the gaps filled
    by the site's entry of `site_info`, a SiteInformationFile or None) and the entry's
    antenna; scalars, or along `ray_dim` where the rays' own values differ. What neither
    gives is not there."""
    sweep_values = sweep.radar_parameters(site_info)
    ray_values = sweep.ray_parameters(site_info) or {}
    derived = sweep_values.get("nyquist_velocity_derived", False)
    coords = {}
    for name, value in sweep_values.items():
        if name in RADAR_PARAMETERS and name not in ray_values:
            coords[name] = _parameter(name, (), value, name == "nyquist_velocity" and derived)
    for name, values in ray_values.items():
        value = _per_ray(name, values)
        coords[name] = _parameter(name, (ray_dim,) if numpy.ndim(value) else (), value,
                                  name == "nyquist_velocity" and derived)
    coords.update(site_parameter_coords(site, site_info))
    return coords


# Each georeferencing coordinate and the array of Sweep.georeference() it holds.
_GEOREFERENCE = {"x": "x", "y": "y", "z": "z", "gate_latitude": "latitude",
                 "gate_longitude": "longitude"}

#: The coordinate that describes the projection x and y are in (CF's grid mapping variable),
#: named by each field's grid_mapping attribute in a georeferenced Dataset.
GRID_MAPPING = "crs"


class FieldArray(BackendArray):
    """A field of a decoded sweep, decoded from its 16-bit samples when it is read.

    The Dataset keeps the compact samples; every read decodes (without the GIL) what it asks
    for. Dataset.load() keeps the decoded values instead. Pickled (for a file, another process
    or a Dask worker) it becomes its decoded values, a plain numpy array, so nothing of the C++
    sweep has to travel.
    """

    def __init__(self, sweep, moment):
        self.sweep = sweep
        self.moment = moment
        self.shape = (sweep.rays, sweep.bins)
        self.dtype = numpy.dtype("float64")

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(key, self.shape,
                                                  indexing.IndexingSupport.BASIC, self._read)

    def __reduce__(self):
        return indexing.NumpyIndexingAdapter, (self.sweep.values(self.moment),)

    def _read(self, key):
        return self.sweep.values(self.moment)[key]


def lazy_field(sweep, moment):
    """The data of a field's variable: decoded when read, and copied on the first write, as
    xarray does for an opened file: the sweep never changes, so a deep copy shares it until
    either copy is written to."""
    return indexing.CopyOnWriteArray(indexing.LazilyIndexedArray(FieldArray(sweep, moment)))


#: How Session.fetch() can order a sweep's rays: as the DM acquired them, or by their centre
#: azimuth or elevation, lowest first (rays of equal angle in acquisition order).
RAY_ORDERS = ("acquisition", "azimuth", "elevation")


def ray_order(rays, order):
    """The index of each row's ray (numpy intp) for `order` (one of RAY_ORDERS) from the
    sweep's ray_arrays(); None for the acquisition order."""
    if order == "acquisition":
        return None
    return numpy.argsort(rays[order], kind="stable")


def ray_times(rays):
    """The centre of each ray, datetime64[ns]."""
    start, end = rays["start_ns"], rays["end_ns"]
    return (start + (end - start) // 2).view("datetime64[ns]")


def site_coords(site):
    """The site's position as scalar coordinates."""
    return {name: xarray.Variable((), getattr(site, name), _ATTRS[name])
            for name in ("latitude", "longitude", "altitude")}


def field_variable(dims, data, name, georef):
    """A field's variable with its attributes; georeferenced, they name its grid mapping."""
    attrs = dict(FIELDS[name][1])
    if georef:
        attrs["grid_mapping"] = GRID_MAPPING
    return xarray.Variable(dims, data, attrs)


def grid_mapping(site):
    """The grid mapping of a georeferenced Dataset's x and y: the azimuthal equidistant
    projection centred on the site, on the sphere the library's geometry puts each gate's
    latitude and longitude on (x and y are the ground distance along the great circle from the
    site, east and north)."""
    return xarray.Variable((), 0, {
        "grid_mapping_name": "azimuthal_equidistant",
        "latitude_of_projection_origin": site.latitude,
        "longitude_of_projection_origin": site.longitude,
        "false_easting": 0.0,
        "false_northing": 0.0,
        "earth_radius": _core.EARTH_RADIUS,
        "long_name": "azimuthal equidistant projection centred on the radar",
    })


def sweep_dataset(sweep, volume, georef, order, site_info):
    """The Dataset of one decoded sweep (a kd_dm._core.Sweep) of `volume`, its rays in `order`
    (one of RAY_ORDERS), with the entry of `site_info` (a SiteInformationFile or None) for its
    site."""
    site, scan = volume.site, volume.scan
    # An RHI's rays go up, not round: xradar names their dimension elevation.
    ray_dim = "elevation" if scan.mode == "RHI" else "azimuth"
    dims = (ray_dim, "range")
    rays = sweep.ray_arrays()
    range_attrs = dict(_ATTRS["range"], meters_to_center_of_first_gate=scan.range_start,
                       meters_between_gates=scan.range_step)
    coords = {
        "azimuth": xarray.Variable((ray_dim,), rays["azimuth"], _ATTRS["azimuth"]),
        "elevation": xarray.Variable((ray_dim,), rays["elevation"], _ATTRS["elevation"]),
        "time": xarray.Variable((ray_dim,), ray_times(rays), _ATTRS["time"]),
        "range": xarray.Variable(("range",), sweep.ranges(), range_attrs),
        "sweep_mode": xarray.Variable((), _SWEEP_MODES.get(scan.mode, scan.mode.lower())),
        "sweep_fixed_angle": xarray.Variable((), scan.fixed_angle, {"units": "degrees"}),
        **site_coords(site),
        **radar_coords(sweep, site, site_info, ray_dim),
    }
    if georef:
        where = sweep.georeference()
        for name, key in _GEOREFERENCE.items():
            coords[name] = xarray.Variable(dims, where[key], _ATTRS[name])
        coords[GRID_MAPPING] = grid_mapping(site)
    data_vars = {
        name: field_variable(dims, lazy_field(sweep, moment), name, georef)
        for name, (moment, _) in FIELDS.items()
    }
    attrs = {
        "site": site.name,
        "site_id": site.id,
        "scan": scan.name,
        "scan_id": scan.id,
        "volume_id": volume.id,
        "sweep_id": volume.sweep_id,
        "instrument_name": site.name,
        "time_coverage_start": _core.format_time(int(volume.start.astype("int64"))),
        "time_coverage_end": _core.format_time(int(volume.finish.astype("int64"))),
    }
    dataset = xarray.Dataset(data_vars, coords, attrs)
    rows = ray_order(rays, order)
    return dataset if rows is None else dataset.isel({ray_dim: rows})
