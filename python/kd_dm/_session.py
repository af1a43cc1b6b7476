# SPDX-License-Identifier: Apache-2.0
"""kd_dm.Session: a connection to one DM."""

import numbers
import os
import re
import threading

from . import _core
from ._errors import DMError, InvalidArgumentError
from ._records import Scan, Site, Volume
from ._times import window_nanos

#: The library's defaults: connect_timeout and stall_timeout (seconds), retries, parallel.
_DEFAULTS = _core.default_options()
# The bounds kd-dm puts on --timeout, --retries and --jobs, the same for the same words.
_LONGEST_WAIT = 86400
_MOST_RETRIES = 100
_MOST_PARALLEL = 64
# A header name is an HTTP token; a value holds no line break or NUL.
_HEADER_NAME = re.compile(r"[!#$%&'*+.^_`|~0-9A-Za-z-]+")
_HEADER_VALUE = re.compile(r"[^\r\n\0]*")


def _header_pairs(headers):
    if hasattr(headers, "items"):
        return list(headers.items())
    if isinstance(headers, str):
        headers = [headers]
    pairs = []
    for line in headers:
        if not isinstance(line, str):
            raise TypeError(f"a header must be a 'Name: value' str, not {type(line).__name__}")
        if ":" not in line:
            raise InvalidArgumentError(f"{line!r} is no header: headers are {{name: value}} or "
                                       "'Name: value' lines")
        name, value = line.split(":", 1)
        pairs.append((name.strip(), value))
    return pairs


def _header_lines(headers):
    """The headers as "Name: value" lines, each checked."""
    if headers is None:
        return []
    lines = []
    for name, value in _header_pairs(headers):
        if not isinstance(name, str):
            raise TypeError(f"a header name must be a str, not {type(name).__name__}")
        if not _HEADER_NAME.fullmatch(name):
            raise InvalidArgumentError(f"{name!r} is no header name")
        value = str(value).strip()
        if not _HEADER_VALUE.fullmatch(value):
            raise InvalidArgumentError(f"the value of header {name} holds a line break or NUL")
        lines.append(f"{name}: {value}")
    return lines


def _seconds(value, what):
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{what} must be a number of seconds, not {type(value).__name__}")
    if not 0 < value <= _LONGEST_WAIT:
        raise InvalidArgumentError(f"{what} must be a number of seconds above 0 and up to "
                                   f"{_LONGEST_WAIT}, not {value}")
    return float(value)


def _count(value, what, least, most):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if not least <= value <= most:
        raise InvalidArgumentError(f"{what} must be from {least} to {most}, not {value}")
    return int(value)


def site_information(site_info):
    """`site_info` as a kd_dm.SiteInformationFile: one is taken as it is, a path is read, None
    stays None."""
    if site_info is None or isinstance(site_info, _core.SiteInformationFile):
        return site_info
    if isinstance(site_info, (str, os.PathLike)):
        return _core.SiteInformationFile(os.fsdecode(site_info))
    raise TypeError("site_info must be a path or a kd_dm.SiteInformationFile, not "
                    f"{type(site_info).__name__}")


def _checked_options(timeout, connect_timeout, stall_timeout, deadline, retries, parallel,
                     headers):
    """The Session's options as kd_dm.Session takes them, checked, with `timeout` resolved into
    connect_timeout and stall_timeout (None: the library's default)."""
    timeout = _seconds(timeout, "timeout")
    connect_timeout = _seconds(connect_timeout, "connect_timeout")
    stall_timeout = _seconds(stall_timeout, "stall_timeout")
    return {
        "connect_timeout": connect_timeout if connect_timeout is not None else timeout,
        "stall_timeout": stall_timeout if stall_timeout is not None else timeout,
        "deadline": _seconds(deadline, "deadline"),
        "retries": _count(retries, "retries", 0, _MOST_RETRIES),
        "parallel": _count(parallel, "parallel", 1, _MOST_PARALLEL),
        "headers": _header_lines(headers),
    }


class Session:
    """A connection to one DM, kept across calls: bounded waits, retries, errors that say what
    happened (kd_dm.DMError and its subclasses), and fetches that decode volumes in C++ while
    Python works on the ones already delivered.

    Args:
        url: the DM's base URL: scheme (http or https), host, port and path prefix if any.
        timeout: seconds that connecting to the DM, and a transfer receiving nothing, may
            each last: connect_timeout and stall_timeout at once, as kd-dm's --timeout.
        connect_timeout: seconds that connecting to the DM may take (default 10); given
            with timeout, it wins for the connection.
        stall_timeout: seconds a transfer may go without receiving anything (default 30);
            given with timeout, it wins for transfers. A DM that trickles bytes is not
            stalled; see deadline.
        deadline: when given, seconds one request may take in all, retries and their waits
            included (default: none).
        retries: further attempts after a connection failure, a connection reset, a 5xx or a
            429 reply, with growing random waits, from 0 to 100 (default 2). Other 4xx
            replies and timeouts are not retried.
        parallel: transfers in flight at once during a fetch, from 1 to 64 (default 4); kd-dm
            calls it --jobs.
        headers: extra request headers, as {name: value} or "Name: value" lines (an
            Authorization header, for instance).
        site_info: a site information file (docs/site-information.md), as its path or a
            kd_dm.SiteInformationFile, for the facts the DM does not send of its sites: the
            Datasets of fetch() carry its entry's values, and the DM's where both give one.

    Every time is a number of seconds above 0 and up to 86400. A wait that runs out raises
    kd_dm.TimeoutError. A value out of range, a header with a line break, or a URL that is not
    http or https raises kd_dm.InvalidArgumentError (also a ValueError) before any request; a
    value of the wrong type raises TypeError.

    Every call blocks until it has its answer, without holding the GIL, and Ctrl-C
    (KeyboardInterrupt) cancels it at once. A Session may be shared by threads; it serves one
    call or fetch at a time and the others wait their turn. A fetch holds the Session until it
    has delivered its last volume or is closed.
    """

    def __init__(self, url, *, timeout=None, connect_timeout=None, stall_timeout=None,
                 deadline=None, retries=_DEFAULTS["retries"], parallel=_DEFAULTS["parallel"],
                 headers=None, site_info=None):
        if not isinstance(url, str):
            raise TypeError(f"url must be a str, not {type(url).__name__}")
        self._options = _checked_options(timeout, connect_timeout, stall_timeout, deadline,
                                         retries, parallel, headers)
        self._site_info = site_information(site_info)
        self._core = _core.Session(url, **self._options)
        self._url = url

    @property
    def url(self):
        """The DM's base URL as given (a trailing "/" is ignored by the requests)."""
        return self._url

    def __repr__(self):
        return f"kd_dm.Session({self._url!r})"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Lets the Session go: its connections close once no fetch it started runs any more.
        Calls made afterwards raise ValueError."""
        self._core = None

    def _session(self):
        if self._core is None:
            raise ValueError("this Session is closed")
        return self._core

    def _options_for_workers(self):
        return dict(self._options, site_info=self._site_info)

    @property
    def site_info(self):
        """The Session's site information file (a kd_dm.SiteInformationFile), or None."""
        return self._site_info

    def sources(self):
        """The DM's radar sites, in its order: a list of kd_dm.Site."""
        return self._session().sites()

    def site(self, site):
        """The Site named `site` (the last of several of that name); a Site is returned as it is.
        Raises kd_dm.NotFoundError when the DM has none of that name."""
        if isinstance(site, Site):
            return site
        if not isinstance(site, str):
            raise TypeError(f"site must be a Site or a site's name, not {type(site).__name__}")
        return self._session().find_site(site)

    def scans(self, site):
        """The scan programmes of `site` (a Site or a site's name): a list of kd_dm.Scan."""
        site = self.site(site)
        return self._session().scans(site)

    def scan(self, site, scan):
        """The Scan of `site` named `scan` (the first of several); a Scan of the site is
        returned as it is. Raises kd_dm.NotFoundError when the site has none of that name."""
        site = self.site(site)
        if isinstance(scan, Scan):
            if scan.site_id != site.id:
                raise InvalidArgumentError(f"scan {scan.name!r} belongs to site id {scan.site_id}, "
                                 f"not to {site.name!r} ({site.id})")
            return scan
        if not isinstance(scan, str):
            raise TypeError(f"scan must be a Scan or a scan's name, not {type(scan).__name__}")
        return self._session().find_scan(site, scan)

    def volumes(self, site, scan, start, end):
        """The volumes of `scan` acquired from `start` up to, not including, `end`, sorted by
        acquisition start: a list of kd_dm.Volume.

        site and scan are records or names; start and end are datetime (naive ones are UTC),
        numpy.datetime64, ISO text such as "2024-06-01T12:00:00Z" (also with a fraction) or
        "2024-06-01T14:00:00+02:00", or a date alone ("2024-06-01", a datetime.date, a
        numpy.datetime64 of days): the start of that UTC day as start, its end as end, so
        that volumes(site, scan, "2024-06-01", "2024-06-01") lists the whole day, as kd-dm
        does. Raises kd_dm.InvalidArgumentError, before any request, for what is no time and
        for an end before the start.
        """
        start_ns, end_ns = window_nanos(start, end)
        site = self.site(site)
        scan = self.scan(site, scan)
        return self._session().volumes(site, scan, start_ns, end_ns)

    def refresh_volume_list(self):
        """Reads the DM's volume list again at the next volumes() (it is read once per Session
        and again only when a window names a volume it lacks)."""
        self._session().refresh_volume_list()

    def fetch(self, volumes, georef=False, order="acquisition", site_info=None):
        """An iterator of xarray.Dataset, one per volume of `volumes` (kd_dm.Volume records, as
        volumes() returns them), in their order.

        Each Dataset is a sweep in the layout of xradar and CfRadial 2: dimensions azimuth x
        range (elevation x range for an RHI); coordinates azimuth, elevation (degrees, ray
        centres), time (datetime64[ns], ray centres), range (metres, bin centres), latitude,
        longitude, altitude of the site, sweep_mode, sweep_fixed_angle, and with georef=True
        x, y, z of every bin (metres east, north and above the radar, 4/3 Earth radius model);
        variables VRADH (m/s), DSME (degrees) and SNRH (dB), float64 with NaN where a bin has
        no value, decoded from the DM's 16-bit samples when they are read (Dataset.load()
        keeps them decoded); attributes site, site_id, scan, scan_id, volume_id, sweep_id,
        time_coverage_start/end. A Dataset behaves as one built from numpy arrays: it pickles
        (its fields as their decoded values), deep-copies, sorts and selects.

        order puts the rays in:
            "acquisition": the order the DM sent them (the default, as radar tools keep it);
            "azimuth": by centre azimuth, 0 to 360 degrees, so that a PPI's azimuth index is
                monotonic and ds.sel(azimuth=slice(0, 90)) or
                ds.sel(azimuth=90, method="nearest") work;
            "elevation": by centre elevation, the same for an RHI's elevation index.
        Rays of equal angle (a sweep of more than 360 degrees, repeated azimuths) are all
        kept, in acquisition order: a slice selects them all, and method="nearest" needs
        ds.drop_duplicates("azimuth", keep="last") first (the latest ray of each azimuth).

        The radar parameters the DM sends with the sweep (nyquist_velocity, prt, pulse_width,
        frequency, radar_constant_h, ...) are coordinates under their CfRadial names: scalars,
        or per ray where the rays' own values differ; what the DM does not send is not there
        (docs/python.md lists them). site_info (a path or a kd_dm.SiteInformationFile; by
        default the Session's) adds its entry's antenna (radar_beam_width_h, ...) and fills
        the DM's gaps (frequency, radar constants).

        Transfers and decoding run in C++ threads meanwhile. A volume that fails raises its
        kd_dm.DMError from next(), with .volume set; calling next() again goes on with the
        following volumes. Leaving the iteration early, close(), or dropping the iterator
        stops the fetch.
        """
        from ._dataset import RAY_ORDERS, sweep_dataset  # xarray is needed from here on only

        if not isinstance(order, str):
            raise TypeError(f"order must be a str, not {type(order).__name__}")
        if order not in RAY_ORDERS:
            raise InvalidArgumentError(f"order must be one of {', '.join(RAY_ORDERS)}, "
                                       f"not {order!r}")
        site_info = site_information(site_info)
        if site_info is None:
            site_info = self._site_info
        return _Delivery(self._session(), volumes, lambda sweep, volume: sweep_dataset(
            sweep, volume, georef, order, site_info))

    def tables(self, volumes):
        """An iterator of the legacy five-column tables of `volumes`, in their order.

        Each is a float64 numpy array of rays x bins rows (all bins of the first ray first)
        and the columns ray time (epoch seconds), V, range, DSME and SNR, with the largest
        double where a bin has no V value: bit for bit the table the C++ library decodes
        (SweepData::getDataMatrix()). The array is not a copy: it lies over the library's
        column-major matrix, which its base object owns. Errors as for fetch().
        """
        return _Delivery(self._session(), volumes, lambda sweep, volume: sweep.table())

    def sweeps(self, volumes):
        """An iterator of the decoded sweeps (kd_dm._core.Sweep) of `volumes`, for what fetch()
        and tables() do not cover: their 16-bit samples without a copy (samples(moment)),
        ray_arrays(), ranges(), values(moment), georeference(), rows_from_north(). Errors as
        for fetch()."""
        return _Delivery(self._session(), volumes, lambda sweep, volume: sweep)


def _runs(volumes):
    """The volumes as consecutive runs of one site and scan: [(site, scan, [volume...])]."""
    if isinstance(volumes, Volume):
        volumes = [volumes]
    runs = []
    for volume in volumes:
        if not isinstance(volume, Volume):
            raise TypeError(f"volumes must be kd_dm.Volume records, not {type(volume).__name__}")
        if runs and runs[-1][0] == volume.site and runs[-1][1] == volume.scan:
            runs[-1][2].append(volume)
        else:
            runs.append((volume.site, volume.scan, [volume]))
    return runs


class _Delivery:
    """The iterator fetch(), tables() and sweeps() return."""

    def __init__(self, core, volumes, convert):
        self._core = core
        self._runs = _runs(volumes)
        self._convert = convert
        self._lock = threading.Lock()
        self._stream = None
        self._run = -1
        self._delivered = 0  # of the current run
        self._start_next_run()

    def _start_next_run(self):
        self._stream = None
        self._run += 1
        self._delivered = 0
        if self._run < len(self._runs):
            site, scan, volumes = self._runs[self._run]
            self._stream = self._core.fetch(site, scan, volumes)

    def __iter__(self):
        return self

    def __next__(self):
        with self._lock:
            while self._stream is not None:
                volumes = self._runs[self._run][2]
                try:
                    sweep = next(self._stream)
                except StopIteration:
                    self._start_next_run()
                    continue
                except DMError as error:
                    if getattr(error, "_volume_id", None) is None:
                        self.close()  # the whole fetch failed
                        raise
                    del error._volume_id
                    error.volume = volumes[self._delivered]
                    self._delivered += 1
                    raise
                except BaseException:
                    self.close()
                    raise
                volume = volumes[self._delivered]
                self._delivered += 1
                return self._convert(sweep, volume)
            raise StopIteration

    def close(self):
        """Stops the fetch: its transfers end and its threads are joined."""
        if self._stream is not None:
            self._stream.close()
        self._stream = None
        self._run = len(self._runs)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
