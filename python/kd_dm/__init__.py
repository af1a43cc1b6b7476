# SPDX-License-Identifier: Apache-2.0
"""kd_dm: the radar data manager (DM) from Python, over the C++ client library.

    import kd_dm

    dm = kd_dm.Session("http://127.0.0.1:8080")
    volumes = dm.volumes("Harrowfield", "PPI_0.5", "2024-06-01T12:00:00Z",
                         "2024-06-01T13:00:00Z")
    for sweep in dm.fetch(volumes):          # xarray.Dataset, azimuth x range
        print(sweep.attrs["volume_id"], float(sweep.VRADH.mean()))

    # A lazy Dataset over many volumes (volume_time x azimuth x range), computed by Dask:
    ds = kd_dm.open_volumes("http://127.0.0.1:8080", "Harrowfield", "PPI_0.5",
                            "2024-06-01", "2024-06-01")
    mean_velocity = ds.VRADH.mean("volume_time").compute()

    # A fetched sweep as the ODIM_H5 or CfRadial file kd-dm writes for it:
    kd_dm.to_odim(sweep, "volumes/")

Errors are kd_dm.DMError and its subclasses, one per kind of failure.
"""

from . import _errors
from ._core import SiteInformationFile
from ._core import __version__  # the version of libkd_dm_client the package is built with
from ._errors import *  # noqa: F401,F403 -- the error classes, as _errors.__all__ lists them
from ._export import to_cfradial, to_odim
from ._lazy import open_volumes
from ._records import Scan, Site, Volume
from ._session import Session

__all__ = ["Session", "open_volumes", "to_odim", "to_cfradial", "SiteInformationFile", "Site",
           "Scan", "Volume", *_errors.__all__]
