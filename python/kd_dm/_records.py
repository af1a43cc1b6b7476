# SPDX-License-Identifier: Apache-2.0
"""What the DM lists, as plain immutable records: frozen, hashable, comparable and picklable
(open_volumes ships them to Dask workers). kd_dm._core reads and builds them by field name."""

from dataclasses import dataclass, field

import numpy

__all__ = ["Site", "Scan", "Volume"]


@dataclass(frozen=True)
class Site:
    """A radar site (the DM calls it a source)."""

    id: str
    name: str
    type: str
    model: str
    latitude: float  #: degrees north
    longitude: float  #: degrees east
    altitude: float  #: metres above sea level


@dataclass(frozen=True)
class Scan:
    """A scan programme of a site (the DM calls it a volume configuration) and the geometry of
    its one sweep."""

    id: str
    name: str
    site_id: str
    mode: str  #: "PPI", "RHI", "MANUAL", "POINTING" or "COPLANE"
    fixed_angle: float  #: degrees: the elevation of a PPI, the azimuth of an RHI
    rays: int  #: per sweep
    bins: int  #: range bins per ray
    range_start: float  #: metres, the range of the first bin's centre
    range_step: float  #: metres between bins
    moments: tuple  #: the moments the DM lists for it


@dataclass(frozen=True)
class Volume:
    """One acquired volume of a scan, as Session.volumes() lists it.

    start and finish are numpy.datetime64 in nanoseconds (UTC). The record carries the site
    and scan it was listed for, so that Session.fetch() needs nothing else.
    """

    id: str
    start: numpy.datetime64  #: acquisition start
    finish: numpy.datetime64  #: acquisition end
    sweep_id: str  #: the sweep whose moments a fetch reads
    site: Site = field(repr=False)
    scan: Scan = field(repr=False)
